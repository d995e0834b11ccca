// The widget base that shows one container of a browser (fxq_browser.h) as
// a scrollable set of elements: one item element per shown browser item,
// gathered into groups, in the container window's root (fxq_container.h).
// The view mirrors its browser: it registers as a listener, fills itself
// from the browser's child iterators, follows the browser's notifications
// (sets entered and left, items inserted, changed and removed), keeps its
// current element in step with the browser's current item, and turns
// clicks into selections, check toggles and a pop-up menu that the browser
// fills. Placing and painting the elements, grouping and sorting are the
// subclasses' part (the icon list, the disk graph).
//
// The browser's update notifications and the view's own pending marks are
// gathered into one word and applied by one chore of the view
// (applyChanges), so that many changes in one pass cost one rebuild.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_container.h"

class FXMenuPane;

// View options beside the scroll area's.
constexpr uint32_t BROWSERVIEW_READ_ONLY = 0x100000;     // no selecting, no focus mark
constexpr uint32_t BROWSERVIEW_BROWSE_INTO = 0x200000;   // activating a container opens it
constexpr uint32_t BROWSERVIEW_SHOW_CURRENT = 0x400000;  // show the current item's contents

// One shown browser item; owns its item.
class FXQBrowserViewItem : public FXQTerminal {
    FXDECLARE(FXQBrowserViewItem)
public:
    FXQBrowserViewItem() = default;
    FXQBrowserViewItem(FXQContainer* parent, FXQBrowserItem* item);
    ~FXQBrowserViewItem() override;
    virtual void refresh() {}
    const FXQBrowserItem* getItem() const { return item_; }

private:
    FXQBrowserItem* item_ = nullptr;
};

// A group of item elements, with an id and an owned group item (or none).
class FXQBrowserViewGroup : public FXQContainer {
    FXDECLARE(FXQBrowserViewGroup)
public:
    // Items without a group of their own, and the one group of a one-group
    // view.
    static constexpr int32_t kCommonGroup = 2147483647;

    FXQBrowserViewGroup() = default;
    FXQBrowserViewGroup(FXQContainer* parent, int32_t id, FXQBrowserItem* item);
    ~FXQBrowserViewGroup() override;
    virtual void refresh() {}
    int32_t getId() const { return id_; }
    const FXQBrowserItem* getItem() const { return item_; }

private:
    int32_t id_ = 0;
    FXQBrowserItem* item_ = nullptr;
};

class FXQBrowserView : public FXQContainerWindow {
    FXDECLARE(FXQBrowserView)
public:
    enum : uint32_t {
        CmdPopup = 35,
        CmdToggleCheck = 62,
        CmdToggleGroupCheck = 63,
        CmdItemChecked = 64,
        CmdItemUnchecked = 65,
        CmdGroupChecked = 66,
        CmdGroupUnchecked = 67,
        CmdItemClicked = 68,
        CmdGroupClicked = 69,
    };
    static constexpr uint32_t kApplyChoreId = 10067;

    // A place in the walk over the elements of all groups, in order.
    struct Position {
        bool atEnd = true;
        FXQBrowserViewGroup* group = nullptr;
        FXQTerminal* item = nullptr;
        bool differs(const Position& o) const {
            if (atEnd != o.atEnd) return true;
            return !atEnd && (group != o.group || item != o.item);
        }
    };

    FXQBrowserView(FXWindow* parent, FXQBrowser* browser, uint32_t options = 0, int32_t x = 0,
                   int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXQBrowserView() override;

    void create() override;
    void destroy() override;
    void resize(int32_t width, int32_t height) override;
    void position(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void layout() override;
    bool canFocus() const override { return true; }
    void recalc() override;
    // Gathers the flags with the ones pending; the view's chore applies them.
    void markPending(uint32_t flags);
    virtual void applyChanges(uint32_t flags);

    // --- what subclasses replace ---
    virtual void clear();
    virtual bool fillPopup(FXMenuPane* popup, const FXQBrowserItem* item, uint32_t flag);
    virtual bool isItemSelected(const FXQBrowserItem* item);
    bool isElementSelected(FXQTerminal* element);
    virtual bool isItemEnabled(const FXQBrowserItem* item);
    bool isElementEnabled(FXQTerminal* element);
    virtual bool showsItemFocus(const FXQBrowserItem* item);
    bool showsElementFocus(FXQTerminal* element);
    virtual int32_t getItemCheckState(const FXQBrowserItem* item);
    int32_t getElementCheckState(FXQTerminal* element);
    virtual void makeVisible(FXQTerminal* element);
    virtual void relayout(bool all);
    virtual bool isRecursive() { return false; }
    virtual bool isGroupedByParent() { return false; }
    virtual bool isSingleGroup() { return false; }
    virtual int32_t getGroupId(const FXQBrowserItem*) { return FXQBrowserViewGroup::kCommonGroup; }
    virtual FXQBrowserViewGroup* createGroup(int32_t id, const FXQBrowserItem* item);
    virtual bool onEmptyContainer(const FXQBrowserItem*) { return false; }
    virtual FXQBrowserViewItem* createElement(FXQBrowserViewGroup* group, FXQBrowserItem* item);
    virtual void refreshElement(FXQBrowserViewItem* element);
    virtual void refreshGroup(FXQBrowserViewGroup* group);
    virtual bool isShown(const FXQBrowserItem* item);
    virtual void fill(const FXQBrowserItem* container, bool recursive);
    virtual void activate(const FXQBrowserItem* item, uint32_t trigger, uint32_t state);
    virtual bool setViewRoot(const FXQBrowserItem* item);
    virtual FXMenuPane* createPopup(const FXQBrowserItem* item);
    virtual int32_t compareItems(FXQBrowserViewItem*, FXQBrowserViewItem*, int32_t) { return 0; }
    virtual int32_t compareGroups(FXQBrowserViewGroup*, FXQBrowserViewGroup*) { return 0; }
    virtual bool isSorted() { return false; }
    virtual void setCurrentFor(const FXQBrowserItem* item);
    virtual const FXQBrowserItem* getShownContainer();
    virtual void activateElement(FXQTerminal* element, uint32_t trigger, uint32_t state);
    virtual const FXQBrowserItem* getElementItem(FXQTerminal* element);

    // --- interfaces ---
    void setSort(int32_t column, int32_t direction) {
        sortColumn_ = column;
        sortDirection_ = direction;
    }
    void setSortValue(int32_t value) { sortValue_ = value; }
    int32_t getSortColumn() const { return sortColumn_; }
    int32_t getSortDirection() const { return sortDirection_; }
    FXQTerminal* insertItem(FXQBrowserItem* item);
    // The item element of the same item; else the group of that item.
    FXQTerminal* terminalFor(const FXQBrowserItem* item);
    void sort();
    Position begin();
    Position end() const { return Position{}; }
    Position next(const Position& p);
    Position previous(const Position& p);
    FXQTerminal* iteratorItem(const Position& p) const { return p.atEnd ? nullptr : p.item; }
    Position positionOf(FXQTerminal* element);
    // The next or previous element, from the current one, whose item is
    // enabled; null when there is none.
    FXQTerminal* nextEnabled();
    FXQTerminal* previousEnabled();
    FXQBrowser* getBrowser() const { return browser_.get(); }
    FXQTerminal* getCurrentElement() const { return current_; }
    const FXQBrowserItem* getViewRoot() const { return viewRoot_; }
    FXMenuPane* getPopup() const { return popup_; }
    size_t elementCount();
    bool isEmpty();
    uint32_t getDeferredScrolling() const { return deferred_; }
    void clearDeferredScrolling() { deferred_ &= ~1u; }
    bool isLayoutPending() const { return layoutPending_; }
    bool isReadOnly() const { return (options_ & BROWSERVIEW_READ_ONLY) != 0; }

    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onEntered(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeft(FXObject* sender, FXSelector sel, void* data);
    int32_t onRemoved(FXObject* sender, FXSelector sel, void* data);
    int32_t onInserted(FXObject* sender, FXSelector sel, void* data);
    int32_t onChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPopup(FXObject* sender, FXSelector sel, void* data);
    int32_t onClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onDoubleClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdToggleCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdToggleGroupCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdItemClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGroupClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRedraw(FXObject* sender, FXSelector sel, void* data);
    int32_t onApplyChore(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQBrowserView() = default;
    // The element under a window point (the innermost item or group).
    // The element under a window point (the view's hit test).
    virtual FXQTerminal* elementAt(int32_t x, int32_t y);
    void redraw(FXQTerminal* element);
    void deleteElement(FXQTerminal* element);

private:
    FXQBrowserViewGroup* findGroup(const FXQBrowserItem* item);
    FXQBrowserViewGroup* firstGroup(size_t from);
    void forgetCurrentIfInside(FXQTerminal* element);

    FXQTerminal* current_ = nullptr;
    FXQBrowserItem* viewRoot_ = nullptr;
    FXQBrowserRef browser_;
    FXMenuPane* popup_ = nullptr;
    // The item the pop-up's commands carry: it lives as long as the pop-up.
    FXQBrowserItem* popupItem_ = nullptr;
    int32_t sortColumn_ = 0;
    int32_t sortValue_ = 0;
    int32_t sortDirection_ = 1;
    uint32_t deferred_ = 1;
    uint32_t pending_ = 0;
    bool layoutPending_ = true;
    bool registered_ = false;
};
