// The model behind every browsable collection: a tree produced on demand
// through iterators (fxq_browser_iter.h) and merged with the subtrees of
// delegate browsers, the current item, the location and six item sets that
// the views share, and one coalesced update chore per browser.
//
// Items are small value objects: the browser keeps clones and compares them
// only through the items' relation, never by address.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "fox_supp/fxq_document.h"
#include "processor/mutex.h"
#include "processor/object.h"

class FXQorvaneApp;
class FXQBrowser;
class FXQPreview;
class FXIcon;
class FXWindow;

// Makes the preview that suits an item, in a parent, for a browser.
using FXQPreviewFactory = FXQPreview* (*)(FXWindow* parent, FXQBrowser* browser);

// The object that answers and runs a browser's commands: the pop-up of a
// view offers command 62 when the processor accepts it, and sends it there.
class FXQBrowserProcessor : public FXObject {
public:
    static constexpr uint32_t kPopupCommand = 62;
    virtual bool acceptsCommand(uint32_t id) = 0;
};

// A counted reference to a browser. (The object model's typed reference
// serves interfaces; a browser is a plain counted object.)
class FXQBrowserRef {
public:
    FXQBrowserRef() = default;
    explicit FXQBrowserRef(FXQBrowser* p);
    FXQBrowserRef(const FXQBrowserRef& o) : FXQBrowserRef(o.p_) {}
    FXQBrowserRef& operator=(const FXQBrowserRef& o) {
        FXQBrowserRef copy(o);
        std::swap(p_, copy.p_);
        return *this;
    }
    ~FXQBrowserRef();
    FXQBrowser* get() const { return p_; }
    FXQBrowser* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    FXQBrowser* p_ = nullptr;
};

class FXQBrowserItem : public FXObject {
    FXDECLARE(FXQBrowserItem)
public:
    explicit FXQBrowserItem(int32_t owner = 0) : owner_(owner) {}
    FXQBrowserItem(const FXQBrowserItem&) = default;
    ~FXQBrowserItem() override = default;

    virtual FXString getName() const { return FXString(); }
    virtual FXString getFullName() const { return FXString(); }
    virtual intptr_t getValue() const { return 0; }
    // 0 unrelated, 1 the same item, 2 the other item lies inside this one.
    virtual int32_t getRelation(const FXQBrowserItem* other) const { return other == this ? 1 : 0; }
    virtual bool isSameItem(const FXQBrowserItem* other) const { return getRelation(other) == 1; }
    virtual FXQBrowserItem* clone() const { return new FXQBrowserItem(*this); }
    virtual bool isContainer() const { return false; }
    virtual bool testAttribute(int32_t) const { return false; }
    virtual int32_t getAvailability() const { return 1; }
    virtual void refresh() {}
    virtual void reload() {}
    virtual const FXQBrowserItem* getGroupItem() const { return nullptr; }

    int32_t getOwner() const { return owner_; }
    void setOwner(int32_t owner) { owner_ = owner; }

private:
    int32_t owner_;
    int32_t extra_ = 0;
};

// The interface every iterator of the widget layer derives from.
class FXQIterator {
public:
    class iterator {
    public:
        iterator() = default;
        iterator(const iterator&) = delete;
        iterator& operator=(const iterator&) = delete;
        virtual ~iterator() = default;
        virtual void hook() = 0;
        virtual void next() = 0;
        virtual bool hasMore() = 0;
    };
};

class FXQBrowser : public FXQDocument, public FXQIterator, public Processor::RefObject {
    FXDECLARE(FXQBrowser)
public:
    // Positioned iteration over the children of one item: while hasMore,
    // use current (owned by the iterator, valid until next), then next.
    class iterator : public FXQIterator::iterator {
    public:
        virtual bool first() = 0;
        virtual const FXQBrowserItem* current() = 0;
        virtual const FXQBrowserItem* currentItem() = 0;
        const FXQBrowserItem* getCurrent() { return current(); }
        const FXQBrowserItem* getCurrentItem() { return currentItem(); }
    };

    // A delegate browser's subtree shown below an attachment item (null:
    // at the top). Value bit 0 shows the root's children instead of the
    // root; with bit 1 too, a root without children is shown itself.
    struct DelegateEntry {
        FXQBrowserItem* attach = nullptr;
        FXQBrowserItem* root = nullptr;
        FXQBrowserRef browser;
        int32_t value = 0;
    };
    using DelegateTable = std::map<int32_t, DelegateEntry>;

    enum : uint32_t {
        SetSelected = 0,
        SetChecked = 1,
        SetExcluded = 2,
        SetDisabled = 3,
        SetHidden = 4,
        SetChildless = 5,
        SetCount = 6,
    };
    enum : uint32_t {
        OptSingle = 0x1,
        OptAddSelected = 0x2,
        OptToggle = 0x4,
        OptExtended = 0x8,
        OptClickChecks = 0x10,
        OptTriState = 0x100,
    };
    enum : uint32_t {
        UpdEnabled = 0x10,
        UpdRoot = 0x11,
        UpdCurrent = 0x20,
        UpdSet = 0x40,
        UpdCheck = 0x80,
        UpdRefreshCurrent = 0x400,
        UpdNow = 0x800,
        UpdPrune = 0x1000,
    };
    enum : uint32_t { ChangeAdded = 1, ChangeRemoved = 2, ChangeCurrent = 3, ChangeLocation = 4 };
    // Notification types sent to the listeners (id FXQDocument::kNotifyId).
    enum : uint32_t {
        NotifyUpdate = 38,
        NotifyLeftSet = 40,
        NotifyEnteredSet = 41,
        NotifyInserted = 42,
        NotifyRemoved = 44,
    };
    static constexpr uint32_t kUpdateChoreId = 10066;

    struct ChangeRecord {
        const FXQBrowserItem* item = nullptr;
        uint32_t set = SetCount;
        uint32_t kind = 0;
    };

    explicit FXQBrowser(FXQorvaneApp* app);
    ~FXQBrowser() override;

    // --- overridable services ---
    virtual iterator* createChildIterator(const FXQBrowserItem* item, uint32_t flags);
    virtual bool isCheckable(const FXQBrowserItem* item);
    virtual bool isSelected(const FXQBrowserItem* item);
    virtual bool isEnabled(const FXQBrowserItem* item);
    virtual int32_t getCheckState(const FXQBrowserItem* item);
    virtual bool hasChildren(const FXQBrowserItem* item);
    // Whether a selector may take the item as its answer (a subclass may
    // refuse kinds it cannot serve).
    virtual bool acceptsItem(const FXQBrowserItem*) { return true; }
    virtual bool isVisible(const FXQBrowserItem* item);
    virtual bool isInSet(uint32_t index, const FXQBrowserItem* item);
    virtual void requestUpdate(uint32_t flags);
    virtual bool selectItem(const FXQBrowserItem* item, uint32_t trigger, uint32_t state,
                            bool notify);
    virtual bool setItemCheck(const FXQBrowserItem* item, intptr_t unused, bool notify,
                              uint32_t state);
    virtual FXQBrowserItem* storeCurrentItem(const FXQBrowserItem* item, bool notify,
                                             uint32_t flags);
    virtual void storeLocation(const FXQBrowserItem* item, bool notify);
    virtual void setItemInSet(uint32_t index, const FXQBrowserItem* item, bool on, bool notify);
    // The iterator over an item's own children (with the delegate table to
    // merge); the base browser has none.
    virtual iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                                  uint32_t flags);
    virtual FXQBrowserItem* getParentItem(const FXQBrowserItem* from, const FXQBrowserItem* item);
    virtual void onItemRemoved(const FXQBrowserItem*) {}
    virtual void applyUpdate(uint32_t flags);
    // Activation mode 1 toggles the check mark instead of selecting.
    virtual bool activateItem(const FXQBrowserItem* item, uint32_t trigger, uint32_t state,
                              bool notify);
    // Text columns of an item, answered by the browser that owns it. The
    // type text is mark-up (a preview shows it as such): whatever comes from
    // outside goes in through plainInMarkup.
    virtual FXString getDisplayText(const FXQBrowserItem* item);
    virtual FXString getItemText(const FXQBrowserItem* item);
    virtual FXString getTypeText(const FXQBrowserItem* item);
    // The text for the target's text field.
    virtual FXString getFieldText(const FXQBrowserItem* item);
    // Outside text (a name, a label, an extension) as it may stand in
    // mark-up: always plain text there, never a tag, a link or a verb.
    static FXString plainInMarkup(const FXString& text);
    // Icons and further item services, answered by the browser that owns
    // the item (none in the base).
    virtual FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t kind);
    virtual FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t kind);
    virtual intptr_t getItemValue(const FXQBrowserItem* item);
    virtual void* getItemResource(const FXQBrowserItem* item, intptr_t a, intptr_t b);
    // Fills a pop-up menu: the processor's command 62 when it accepts it,
    // carrying the data; answers 1 when something was added.
    virtual int32_t fillPopup(FXWindow* window, void* data);
    // What a view does when no pop-up came of a right click; 0: nothing.
    virtual int32_t handlePopup(const FXQBrowserItem*, FXWindow*, int32_t, int32_t) { return 0; }
    virtual int32_t refreshItem(FXQBrowserItem* item) {
        if (item) item->refresh();
        return 1;
    }
    // Order of two items by their shown texts: the owner of the first item
    // decides, else the owner of the second, else the texts (by code unit).
    virtual int32_t compareItems(const FXQBrowserItem* a, const FXString& textA,
                                 const FXQBrowserItem* b, const FXString& textB);
    // The preview that suits an item: the owner's, else the simple preview.
    virtual FXQPreviewFactory getPreviewFactory(const FXQBrowserItem* item);
    // The root an item is shown under (the root of the tree in the base).
    virtual const FXQBrowserItem* getRootFor(const FXQBrowserItem*) { return root_; }
    // An item from a path text below a parent; new (the caller owns it) or
    // null. The base knows no paths.
    virtual FXQBrowserItem* findItemByPath(const FXQBrowserItem*, const char16_t*) {
        return nullptr;
    }
    virtual FXQBrowserItem* findItemByPathString(const FXQBrowserItem*, const FXString&) {
        return nullptr;
    }
    // A subclass service reached through forwardToOwner.
    virtual intptr_t makeItem(const FXQBrowserItem*, intptr_t, intptr_t) { return 0; }
    // A copy of an item (the caller owns it).
    virtual FXQBrowserItem* copyItem(const FXQBrowserItem* item) {
        return item ? item->clone() : nullptr;
    }
    // An icon by name, through the application's picture cache.
    virtual FXIcon* loadIcon(const FXString& name, uint32_t options, uint32_t transparent);
    // Tells the listeners at once (0x800) and refreshes every window now.
    virtual void refreshNow();
    // The columns the browser offers its views, made again for the view
    // mode; the base browser offers none.
    virtual void rebuildColumns() {}

    // --- state ---
    void setTarget(FXObject* target, uint32_t id) {
        target_ = target;
        targetId_ = id;
    }
    FXObject* getTarget() const { return target_; }
    uint32_t getTargetId() const { return targetId_; }
    // Takes ownership of the processor (deleted with the browser).
    void setProcessor(FXQBrowserProcessor* processor);
    FXQBrowserProcessor* getProcessor() const { return processor_; }
    // The caption of the pop-up's command, the same in the whole program.
    static void setPopupCaption(const FXString& caption);
    static FXString getPopupCaption();
    void setOptions(uint32_t options);
    uint32_t getOptions() const { return options_; }
    FXQBrowserItem* setRoot(const FXQBrowserItem* item);
    const FXQBrowserItem* getRoot() const { return root_; }
    const FXQBrowserItem* setCurrentItem(const FXQBrowserItem* item, bool notify);
    const FXQBrowserItem* getCurrentItem() const { return current_; }
    void setLocation(const FXQBrowserItem* item, bool notify);
    // Another item becomes current as setCurrentItem does; the same item
    // has the views refresh its element.
    void refreshCurrentItem(const FXQBrowserItem* item, bool notify);
    void setActivationMode(uint32_t mode) { activation_ = mode; }
    // The mode the browser shows its items in (its meaning is the
    // subclass's; 0 at first). A new mode rebuilds the columns and opens
    // the current item again with notification, so that the views show it
    // the new way; the mode it already has changes nothing.
    void setViewMode(int32_t mode);
    int32_t getViewMode() const { return viewMode_; }
    const FXQBrowserItem* getLocation() const { return location_; }
    const ChangeRecord& getChangeRecord() const { return change_; }
    void setChangeRecord(uint32_t set, const FXQBrowserItem* item, uint32_t kind) {
        change_ = ChangeRecord{item, set, kind};
    }
    uint32_t pendingUpdate() const { return pending_; }

    // --- sets ---
    bool isSetEmpty(uint32_t index);
    size_t setSize(uint32_t index);
    // Clones of the members, in insertion order (the caller owns them).
    std::vector<FXQBrowserItem*> copySet(uint32_t index);
    void assignSet(uint32_t index, const std::vector<const FXQBrowserItem*>& items, bool notify);
    void clearSet(uint32_t index, bool notify);
    void markItem(const FXQBrowserItem* item, bool enable, bool notify);
    void removeItem(const FXQBrowserItem* item, bool notify);
    void setChildrenInSet(uint32_t index, const FXQBrowserItem* item, bool on, bool notify,
                          bool recursive);
    // Whether every child that may be checked is in the set (false for a
    // container without such children).
    bool allChildrenInSet(uint32_t index, const FXQBrowserItem* item);
    // In tri-state mode: a container whose every checkable child is checked
    // (or excluded) becomes checked (or excluded) itself, up to the root.
    void propagateChecks();
    // The current item when it is selected; else, with single selection,
    // the first selected item (null when none and selected items are
    // added); else the current item.
    const FXQBrowserItem* getActiveItem();
    // A copy of the first member, or null; the caller owns it.
    FXQBrowserItem* firstItemOfSet(uint32_t index);

    // --- delegates ---
    int32_t addDelegate(const FXQBrowserItem* attach, const FXQBrowserItem* root,
                        FXQBrowser* delegate, int32_t value);
    const DelegateEntry* findDelegate(const FXQBrowserItem* item) const;
    const DelegateTable& delegates() const { return delegates_; }
    void setHasChildren(const FXQBrowserItem* item, bool has);
    // The browser whose item it is: the owner delegates followed from
    // browser to browser.
    FXQBrowser* ownerOf(const FXQBrowserItem* item);
    intptr_t forwardToOwner(const FXQBrowserItem* item, intptr_t a, intptr_t b);
    // The owner's copy of the current item (the caller owns it), or null.
    FXQBrowserItem* copyCurrentItem();
    // The item of a path text: every delegate with a browser is asked in
    // key order (below its root, or below the parent when that relates to
    // the root), then this browser; the item found carries the owner key of
    // the delegate that found it. New (the caller owns it) or null.
    FXQBrowserItem* findItemByName(const FXQBrowserItem* parent, const char16_t* text);
    FXQBrowserItem* findItemByName(const FXQBrowserItem* parent, const FXString& text);
    // An icon of a size: 0 "_16.png", 1 "_32.png", 2 "_48.png", 3 none,
    // others the name as it is.
    FXIcon* loadSizedIcon(const FXString& name, uint32_t size);

    // --- walks ---
    iterator* createSetIterator(uint32_t index);
    using WalkCallback = bool (FXQBrowser::*)(const FXQBrowserItem*, void*);
    bool walk(const FXQBrowserItem* start, WalkCallback callback, void* argument, bool recursive);
    // Drops from the current item and the sets whatever the root no longer
    // reaches.
    void prune();

    static void updateAllBrowsers(uint32_t flags);
    static size_t liveBrowserCount();

    int32_t onSetCurrent(FXObject*, FXSelector, void* data);
    int32_t onClearCurrent(FXObject*, FXSelector, void* data);
    int32_t onUpdateChore(FXObject*, FXSelector, void* data);
    int32_t onDelegateUpdate(FXObject*, FXSelector, void* data);
    int32_t onCmdSelect(FXObject*, FXSelector, void* data);
    int32_t onCmdDeselect(FXObject*, FXSelector, void* data);
    int32_t onForward(FXObject*, FXSelector sel, void* data);
    int32_t onQueryField(FXObject* sender, FXSelector, void*);
    int32_t onQueryItemText(FXObject* sender, FXSelector, void*);

protected:
    FXQBrowser() = default;

private:
    friend class FXQCheckIterator;

    struct ItemSet {
        uint32_t index = 0;
        std::list<FXQBrowserItem*> items;
        Processor::Mutex* mutex = nullptr;
    };

    bool setContains(uint32_t index, const FXQBrowserItem* item);
    bool setContainsInside(uint32_t index, const FXQBrowserItem* item);
    const FXQBrowserItem* outermostContaining(uint32_t index, const FXQBrowserItem* item);
    const FXQBrowserItem* nearestContaining(uint32_t index, const FXQBrowserItem* item);
    void setAdd(uint32_t index, const FXQBrowserItem* item, bool notify);
    void setRemove(uint32_t index, const FXQBrowserItem* item, bool notify);
    void setKeepOnly(uint32_t index, const FXQBrowserItem* item, bool notify);
    void tellRemoved(uint32_t index, FXQBrowserItem* member, bool notify);
    void tellTarget(const FXQBrowserItem* item);
    bool reachable(const FXQBrowserItem* item);
    template <class Text>
    FXQBrowserItem* findByName(const FXQBrowserItem* parent, const Text& text);

    FXQorvaneApp* app_ = nullptr;
    FXQBrowserItem* root_ = nullptr;
    FXQBrowserItem* current_ = nullptr;
    FXQBrowserItem* location_ = nullptr;
    FXObject* target_ = nullptr;
    uint32_t targetId_ = 0;
    FXQBrowserProcessor* processor_ = nullptr;
    FXIcon* popupIcon_ = nullptr;
    uint32_t pending_ = 0;
    uint32_t options_ = OptAddSelected;
    uint32_t activation_ = 0;
    int32_t viewMode_ = 0;
    ItemSet sets_[SetCount];
    DelegateTable delegates_;
    ChangeRecord change_;
};
