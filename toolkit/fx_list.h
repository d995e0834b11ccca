// FXList: a scrolled single-column list of items (text with an optional
// icon). It keeps a current item (the keyboard cursor), an anchor for
// range selection and a selection in one of four modes, finds items by
// typing their first letters within the typing speed, sorts with a
// caller's comparison, starts drags from selected draggable items, shows
// the text of the item under the pointer as a tip, and tells its target
// of clicks, selection changes and commands. Items belong to the list.
//
// Every index an operation takes is checked; one out of range, a null
// item or a null font is a fatal toolkit error naming the operation, and
// nothing has changed before the check.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_list_item.h"
#include "toolkit/fx_scroll_area.h"

class FXFont;

constexpr uint32_t LISTSEL_EXTENDED = 0x000000;
constexpr uint32_t LISTSEL_SINGLE = 0x100000;
constexpr uint32_t LISTSEL_BROWSE = 0x200000;
constexpr uint32_t LISTSEL_MULTIPLE = 0x300000;
constexpr uint32_t LISTSEL_MASK = 0x300000;
constexpr uint32_t LIST_HOVER_SELECT = 0x800000;
constexpr uint32_t LIST_STYLE_MASK = 0xb00000;

// Find flags.
constexpr uint32_t SEARCH_BACKWARD = 0x1;
constexpr uint32_t SEARCH_WRAP = 0x2;
constexpr uint32_t SEARCH_CASE = 0x4;
constexpr uint32_t SEARCH_PREFIX = 0x10;

class FXList : public FXScrollArea {
    FXDECLARE(FXList)
public:
    using SortFunction = int32_t (*)(const FXListItem* a, const FXListItem* b);
    // Timer ids of the tip and the lookup.
    enum : uint32_t { TipTimer = 62, LookupTimer = 63 };
    // Flags bits of a press under way, a drag that may start, a drag under
    // way and the right-button pan.
    static constexpr uint32_t kPressed = 0x2000;
    static constexpr uint32_t kTryDrag = 0x20000;
    static constexpr uint32_t kDragging = 0x40000;
    static constexpr uint32_t kPanning = 0x80000;

    FXList(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
           uint32_t options = LISTSEL_BROWSE, int32_t x = 0, int32_t y = 0, int32_t width = 0,
           int32_t height = 0);
    ~FXList() override;

    void create() override;
    void detach() override;
    void layout() override;
    void recalc() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool canFocus() const override { return true; }
    void setFocus() override;
    void killFocus() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    // The window part, the items, the indices, colours, sizes, the font
    // reference and the help text; load reads the same, the font reference
    // included, so the two agree.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    // A new item with state 0.
    virtual FXListItem* createItem(const FXString& text, FXIcon* icon, void* data);

    int32_t getNumItems() const { return int32_t(items_.size()); }
    FXListItem* retrieveItem(int32_t index) const;
    int32_t replaceItem(int32_t index, FXListItem* item, bool notify = false);
    int32_t replaceItem(int32_t index, const FXString& text, FXIcon* icon = nullptr,
                        void* data = nullptr, bool notify = false);
    int32_t insertItem(int32_t index, FXListItem* item, bool notify = false);
    int32_t insertItem(int32_t index, const FXString& text, FXIcon* icon = nullptr,
                       void* data = nullptr, bool notify = false);
    int32_t appendItem(FXListItem* item, bool notify = false);
    int32_t appendItem(const FXString& text, FXIcon* icon = nullptr, void* data = nullptr,
                       bool notify = false);
    void removeItem(int32_t index, bool notify = false);
    void clearItems(bool notify = false);
    // Replaces this list's items by the other list's, which is left empty;
    // the current, anchor and extent items come along.
    void takeItemsFrom(FXList& other);
    int32_t findItem(const FXString& text, int32_t start = -1, uint32_t flags = SEARCH_WRAP) const;
    void sortItems();
    void setSortFunction(SortFunction f) { sortFunction_ = f; }
    SortFunction getSortFunction() const { return sortFunction_; }

    void setItemText(int32_t index, const FXString& text);
    FXString getItemText(int32_t index) const;
    void setItemIcon(int32_t index, FXIcon* icon);
    FXIcon* getItemIcon(int32_t index) const;
    void setItemData(int32_t index, void* data);
    void* getItemData(int32_t index) const;
    bool isItemSelected(int32_t index) const;
    bool isItemCurrent(int32_t index) const { return index == currentItem_; }
    bool isItemEnabled(int32_t index) const;
    bool isItemVisible(int32_t index) const;
    bool enableItem(int32_t index);
    bool disableItem(int32_t index);
    void makeItemVisible(int32_t index);
    int32_t getItemAt(int32_t x, int32_t y) const;
    int32_t hitItem(int32_t index, int32_t x, int32_t y) const;
    void updateItem(int32_t index);

    bool selectItem(int32_t index, bool notify = false);
    bool deselectItem(int32_t index, bool notify = false);
    bool toggleItem(int32_t index, bool notify = false);
    bool killSelection(bool notify = false);
    bool extendSelection(int32_t index, bool notify = false);
    void setCurrentItem(int32_t index, bool notify = false);
    int32_t getCurrentItem() const { return currentItem_; }
    void setAnchorItem(int32_t index);
    int32_t getAnchorItem() const { return anchorItem_; }
    int32_t getExtentItem() const { return extentItem_; }
    int32_t getCursorItem() const { return cursorItem_; }

    void setFont(FXFont* font);
    FXFont* getFont() const { return font_; }
    void setTextColour(FXColor c);
    FXColor getTextColour() const { return textColour_.color(); }
    void setSelBackColour(FXColor c);
    FXColor getSelBackColour() const { return selBackColour_.color(); }
    void setSelTextColour(FXColor c);
    FXColor getSelTextColour() const { return selTextColour_.color(); }
    void setHelpText(const FXString& text) { helpText_ = text; }
    const FXString& getHelpText() const { return helpText_; }
    void setListStyle(uint32_t style);
    uint32_t getListStyle() const { return options_ & LIST_STYLE_MASK; }
    void setNumVisible(int32_t count);
    int32_t getNumVisible() const { return visibleItems_; }
    int32_t getItemWidth() const { return itemWidth_; }
    int32_t getItemHeight() const { return itemHeight_; }
    const FXString& getLookup() const { return lookup_; }

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onAutoScroll(FXObject* sender, FXSelector sel, void* data);
    int32_t onTipTimer(FXObject* sender, FXSelector sel, void* data);
    int32_t onLookupTimer(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onPassToTarget(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);

protected:
    FXList() = default;
    // Widest and tallest item, when the measure flag asks for it.
    void measure();

private:
    void check(int32_t index, int32_t low, int32_t high, const char* operation) const;
    void tell(uint32_t type, int32_t index);
    void tellSelf(uint32_t type, int32_t index);
    // Item ops when the current item moved (notify) or took its place.
    void focusCurrent();
    uint32_t mode() const { return options_ & LISTSEL_MASK; }
    void startTipTimer();
    void stopTipTimer();

    std::vector<FXListItem*> items_;
    int32_t anchorItem_ = -1;
    int32_t currentItem_ = -1;
    int32_t extentItem_ = -1;
    int32_t cursorItem_ = -1;
    FXFont* font_ = nullptr;
    FXColorRef textColour_, selBackColour_, selTextColour_;
    int32_t itemWidth_ = 1;
    int32_t itemHeight_ = 1;
    int32_t visibleItems_ = 0;
    FXString helpText_;
    SortFunction sortFunction_ = nullptr;
    int32_t grabX_ = 0, grabY_ = 0;
    FXString lookup_;
    FXTimerHandle tipTimer_ = nullptr;
    FXTimerHandle lookupTimer_ = nullptr;
    uint8_t wasSelected_ = 0;
};
