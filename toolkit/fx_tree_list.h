// FXTreeList: a scrolled tree of items drawn with indentation, dotted
// connecting lines, plus/minus boxes and optional check boxes. It keeps a
// current item (the keyboard cursor), an anchor and extent for range
// selection and a selection in one of five modes, expands and collapses
// through a hook that subclasses use to fill items in late, finds items
// by typing their first letters within the typing speed, sorts siblings
// stably with a caller's comparison, starts drags from selected draggable
// items, pans with the right button and answers the tip query with the
// label of the item under the pointer. Items belong to the list.
//
// A null item or font is a fatal toolkit error naming the operation.
// Removing an item forgets it everywhere the list points at it: current,
// anchor and extent move to a sibling, and the item under the pointer
// (read by the next tip query) is dropped with the tip state.
#pragma once

#include <cstdint>

#include "toolkit/fx_scroll_area.h"
#include "toolkit/fx_tree_item.h"

class FXFont;
class FXImage;

constexpr uint32_t TREELIST_SELECT_NONE = 0;
constexpr uint32_t TREELIST_EXTENDEDSELECT = 0x100000;
constexpr uint32_t TREELIST_SINGLESELECT = 0x200000;
constexpr uint32_t TREELIST_BROWSESELECT = 0x300000;
constexpr uint32_t TREELIST_MULTIPLESELECT = 0x400000;
constexpr uint32_t TREELIST_SELECT_MASK = 0x700000;
// Every item counts as expanded, the pointer makes the item under it
// current, a release completes the choice (drop-down trees).
constexpr uint32_t TREELIST_TRACKING = 0x800000;
constexpr uint32_t TREELIST_SHOWS_LINES = 0x1000000;
constexpr uint32_t TREELIST_SHOWS_BOXES = 0x2000000;
// Lines and boxes for the root items too (the tree moves right).
constexpr uint32_t TREELIST_ROOT_BOXES = 0x4000000;
constexpr uint32_t TREELIST_CHECKBOXES = 0x8000000;
constexpr uint32_t TREELIST_STYLE_MASK = 0x7F00000;

// Find flags (as the item list's).
constexpr uint32_t TREESEARCH_BACKWARD = 0x1;
constexpr uint32_t TREESEARCH_WRAP = 0x2;
constexpr uint32_t TREESEARCH_NOCASE = 0x4;
constexpr uint32_t TREESEARCH_PREFIX = 0x10;

class FXTreeList : public FXScrollArea {
    FXDECLARE(FXTreeList)
public:
    using SortFunction = int32_t (*)(const FXTreeItem* a, const FXTreeItem* b, void* sortData);
    enum : uint32_t { TipTimer = 62, LookupTimer = 63 };
    // Flags bits beside the window's.
    static constexpr uint32_t kPressed = 0x2000;
    static constexpr uint32_t kTryDrag = 0x20000;
    static constexpr uint32_t kDragging = 0x40000;
    static constexpr uint32_t kPanning = 0x80000;
    // The current item expands: Return belongs to the tree, not to the
    // default button.
    static constexpr uint32_t kExpandable = WINFLAG_BUTTON;

    FXTreeList(FXWindow* parent, int32_t visibleItems = 0, FXObject* target = nullptr,
               uint32_t id = 0, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
               int32_t width = 0, int32_t height = 0);
    ~FXTreeList() override;

    // Virtual operations subclasses take over.
    virtual FXTreeItem* createItem(const FXString& text, FXIcon* openIcon, FXIcon* closedIcon,
                                   void* data);
    // Viewport coordinates; null below the last visible item.
    virtual FXTreeItem* getItemAt(int32_t x, int32_t y) const;
    virtual void deleteItem(FXTreeItem* item);
    // Asked before an item expands (fill its children here); false keeps
    // it collapsed.
    virtual bool expansionHook(FXTreeItem* item, bool notify);
    virtual bool hasCheckBoxes() const;

    void create() override;
    void detach() override;
    void layout() override;
    void recalc() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override { return getDefaultWidth(); }
    int32_t getHeightForWidth(int32_t width) override;
    bool canFocus() const override { return true; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    // The scroll-area part, first, last, anchor, current and extent (object
    // references), the font (object reference), six colours, treeWidth,
    // treeHeight, visibleItems, indent and the help text. A load that
    // finds the tree's links, counts or references unsound fails with a
    // format error and leaves the list empty.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    // --- items ---
    FXTreeItem* getFirstItem() const { return firstItem_; }
    FXTreeItem* getLastItem() const { return lastItem_; }
    int32_t getNumItems() const;
    int32_t getNumChildren(const FXTreeItem* item) const;
    FXTreeItem* addItemFirst(FXTreeItem* parent, FXTreeItem* item, bool notify = false);
    FXTreeItem* addItemFirst(FXTreeItem* parent, const FXString& text, FXIcon* openIcon = nullptr,
                             FXIcon* closedIcon = nullptr, void* data = nullptr,
                             bool notify = false);
    FXTreeItem* addItemLast(FXTreeItem* parent, FXTreeItem* item, bool notify = false);
    FXTreeItem* addItemLast(FXTreeItem* parent, const FXString& text, FXIcon* openIcon = nullptr,
                            FXIcon* closedIcon = nullptr, void* data = nullptr,
                            bool notify = false);
    FXTreeItem* addItemAfter(FXTreeItem* other, FXTreeItem* item, bool notify = false);
    FXTreeItem* addItemAfter(FXTreeItem* other, const FXString& text, FXIcon* openIcon = nullptr,
                             FXIcon* closedIcon = nullptr, void* data = nullptr,
                             bool notify = false);
    FXTreeItem* addItemBefore(FXTreeItem* other, FXTreeItem* item, bool notify = false);
    FXTreeItem* addItemBefore(FXTreeItem* other, const FXString& text, FXIcon* openIcon = nullptr,
                              FXIcon* closedIcon = nullptr, void* data = nullptr,
                              bool notify = false);
    void reparentItem(FXTreeItem* item, FXTreeItem* parent);
    void removeItem(FXTreeItem* item, bool notify = false);
    void removeItems(FXTreeItem* from, FXTreeItem* to, bool notify = false);
    void clearItems(bool notify = false);
    FXTreeItem* findItem(const FXString& text, FXTreeItem* start = nullptr,
                         uint32_t flags = TREESEARCH_WRAP) const;
    void sortRootItems();
    void sortItems(FXTreeItem* item);
    void setSortFunc(SortFunction f, void* sortData = nullptr) {
        sortFunc_ = f;
        sortData_ = sortData;
    }
    SortFunction getSortFunc() const { return sortFunc_; }
    static int32_t ascending(const FXTreeItem* a, const FXTreeItem* b, void*);
    static int32_t descending(const FXTreeItem* a, const FXTreeItem* b, void*);
    // Next in full pre-order; previous (the previous sibling's last
    // descendant, else the parent).
    static FXTreeItem* getItemBelow(const FXTreeItem* item);
    static FXTreeItem* getItemAbove(const FXTreeItem* item);

    void setItemText(FXTreeItem* item, const FXString& text);
    FXString getItemText(const FXTreeItem* item) const;
    void setItemOpenIcon(FXTreeItem* item, FXIcon* icon);
    FXIcon* getItemOpenIcon(const FXTreeItem* item) const;
    void setItemClosedIcon(FXTreeItem* item, FXIcon* icon);
    FXIcon* getItemClosedIcon(const FXTreeItem* item) const;
    void setItemData(FXTreeItem* item, void* data);
    void* getItemData(const FXTreeItem* item) const;
    bool isItemCurrent(const FXTreeItem* item) const;
    bool isItemLeaf(const FXTreeItem* item) const;
    bool isItemVisible(const FXTreeItem* item) const;
    bool isItemEnabled(const FXTreeItem* item) const;
    bool isItemSelected(const FXTreeItem* item) const;
    bool isItemOpen(const FXTreeItem* item) const;
    bool isItemExpanded(const FXTreeItem* item) const;
    bool enableItem(FXTreeItem* item);
    bool disableItem(FXTreeItem* item);
    bool selectItem(FXTreeItem* item, bool notify = false);
    bool deselectItem(FXTreeItem* item, bool notify = false);
    bool toggleItem(FXTreeItem* item, bool notify = false);
    bool openItem(FXTreeItem* item, bool notify = false);
    bool closeItem(FXTreeItem* item, bool notify = false);
    bool expandTree(FXTreeItem* item, bool notify = false);
    bool collapseTree(FXTreeItem* item, bool notify = false);
    // Expands the item and, below it, every child that has items (all
    // root items for null).
    void expandAll(FXTreeItem* item);
    bool killSelection(bool notify = false);
    bool extendSelection(FXTreeItem* item, bool notify = false);
    void setCurrentItem(FXTreeItem* item, bool notify = false);
    FXTreeItem* getCurrentItem() const { return currentItem_; }
    void setAnchorItem(FXTreeItem* item) { anchorItem_ = extentItem_ = item; }
    FXTreeItem* getAnchorItem() const { return anchorItem_; }
    FXTreeItem* getExtentItem() const { return extentItem_; }
    FXTreeItem* getCursorItem() const { return cursorItem_; }
    void makeItemVisible(FXTreeItem* item);
    // 0 nothing, 1 icon, 2 label, 3 box (viewport coordinates).
    int32_t hitItem(const FXTreeItem* item, int32_t x, int32_t y) const;
    // Repaints the item's row (from the check box on when asked).
    void updateItem(const FXTreeItem* item, bool withCheckBox = false);

    // --- looks ---
    void setFont(FXFont* font);
    FXFont* getFont() const { return font_; }
    void setTextColor(FXColor c);
    FXColor getTextColor() const { return textColor_.color(); }
    void setSelBackColor(FXColor c);
    FXColor getSelBackColor() const { return selbackColor_.color(); }
    void setSelTextColor(FXColor c);
    FXColor getSelTextColor() const { return selforeColor_.color(); }
    void setSelBackColorUnfocused(FXColor c);
    FXColor getSelBackColorUnfocused() const { return selbackUnfocused_.color(); }
    void setSelTextColorUnfocused(FXColor c);
    FXColor getSelTextColorUnfocused() const { return selforeUnfocused_.color(); }
    void setLineColor(FXColor c);
    FXColor getLineColor() const { return lineColor_.color(); }
    void setIndent(int32_t indent);
    int32_t getIndent() const { return indent_; }
    void setNumVisible(int32_t count);
    int32_t getNumVisible() const { return visibleItems_; }
    void setListStyle(uint32_t style);
    uint32_t getListStyle() const { return options_ & TREELIST_STYLE_MASK; }
    void setHelpText(const FXString& text) { help_ = text; }
    const FXString& getHelpText() const { return help_; }
    // Takes the new check strip (12 cells stacked), deleting the old one.
    void setCheckImage(FXImage* image);
    const FXImage* getCheckImage() const { return checkImage_; }
    const FXImage* getBoxImage() const { return boxImage_; }
    int32_t checkCellHeight() const;
    int32_t checkStripWidth() const;
    const FXString& getLookup() const { return lookup_; }

    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onAutoScroll(FXObject* sender, FXSelector sel, void* data);
    int32_t onTipTimer(FXObject* sender, FXSelector sel, void* data);
    int32_t onLookupTimer(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onPassToTarget(FXObject* sender, FXSelector sel, void* data);
    int32_t onExpanded(FXObject* sender, FXSelector sel, void* data);
    int32_t onDoubleClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onTripleClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);

protected:
    FXTreeList();

private:
    void tellSelf(uint32_t type, void* data) { handleMessage(this, FXSEL(type, 0), data); }
    uint32_t mode() const { return options_ & TREELIST_SELECT_MASK; }
    bool tracking() const { return (options_ & TREELIST_TRACKING) != 0; }
    // Links an unlinked item between prev and next under parent.
    void link(FXTreeItem* parent, FXTreeItem* prev, FXTreeItem* next, FXTreeItem* item);
    void unlink(FXTreeItem* item);
    FXTreeItem* added(FXTreeItem* item, FXTreeItem* oldCurrent, bool notify);
    // Pre-order over the items the layout shows.
    FXTreeItem* nextShown(const FXTreeItem* item) const;
    void doLayout();
    void makeStrips();
    void releaseStrips();
    void startTipTimer();
    void stopTipTimer();
    void moveTo(FXTreeItem* s, const FXEventRecord* e);
    void announce();
    // Whether Return belongs to the tree follows the current item.
    void noteExpandable();
    void trackTo(FXTreeItem* item);
    FXTreeItem* sortList(FXTreeItem* head, int32_t n);
    void sortSiblings(FXTreeItem*& first, FXTreeItem*& last);
    bool soundTree(FXTreeItem* first, FXTreeItem* last, FXTreeItem* parent, uint64_t& budget);

    FXTreeItem* firstItem_ = nullptr;
    FXTreeItem* lastItem_ = nullptr;
    FXTreeItem* anchorItem_ = nullptr;
    FXTreeItem* currentItem_ = nullptr;
    FXTreeItem* extentItem_ = nullptr;
    FXTreeItem* cursorItem_ = nullptr;
    FXFont* font_ = nullptr;
    SortFunction sortFunc_ = &FXTreeList::ascending;
    void* sortData_ = nullptr;
    FXColorRef textColor_, selbackColor_, selforeColor_, selbackUnfocused_, selforeUnfocused_,
        lineColor_;
    int32_t treeWidth_ = 0, treeHeight_ = 0;
    int32_t visibleItems_ = 0;
    int32_t indent_ = 8;
    int32_t grabX_ = 0, grabY_ = 0;
    FXString lookup_;
    FXTimerHandle tipTimer_ = nullptr;
    FXTimerHandle lookupTimer_ = nullptr;
    FXString help_;
    uint8_t pressedSelected_ = 0;
    FXImage* boxImage_ = nullptr;
    FXImage* checkImage_ = nullptr;
};
