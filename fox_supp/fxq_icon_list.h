// The list that shows a browser's items in one of six view modes: a
// one-column list, a details table with a column header, large icons,
// thumbnails (named, not placed), tiles and a categorised tile view with
// coloured group bands. Items are FXQIconItem rows inside FXQIconGroup
// groups; the list adds per-mode styles, sorting and grouping by column,
// check boxes, keyboard navigation in two dimensions, renaming in place
// (an FXText editor), a context menu and view settings kept per window.
//
// Cells of a mark-up column (or of every column, with the list's mark-up
// option) are laid out by the text layout; the names the list takes from
// the browser go into them protected. With group check boxes and the sync
// option a group's box follows its rows (checked, mixed, unchecked) and
// checks or unchecks them all. A corner picture is drawn behind the items
// from 16 bits per pixel on.
//
// Column ids 0 (NAME), 0x7fffffff (CHECK) and 0x7ffffffe (DETAILS) mean
// the same in every list. The sort and group-by menus offer only columns
// 0 to 1000, so that no command lands in another command's range.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "fox_supp/fxq_browser_view.h"
#include "fox_supp/fxq_header.h"
#include "fox_supp/fxq_icon_columns.h"
#include "fox_supp/fxq_icon_group.h"
#include "fox_supp/fxq_icon_item.h"

class FXFont;
class FXMenuPane;
class FXText;

struct FXQIconListStyle {
    FXFont* font = nullptr;
    FXFont* boldFont = nullptr;
    // 0 background, 1 text, 2 group caption, 3 / 4 selection background
    // with / without the focus, 5 / 6 selected text with / without the
    // focus, 7 / 8 editor selection, 9 disabled text.
    FXColor colors[10] = {};
    int32_t columns = 0;
    int32_t tileWidthChars = 0;
    FXString caption;
};

// Window options of the list beside the browser view's.
constexpr uint32_t ICONLIST_NO_NAVIGATION = 0x00100000;
constexpr uint32_t ICONLIST_GROUP_CHECK_SYNC = 0x00800000;
constexpr uint32_t ICONLIST_NO_HEADER_MENU = 0x01000000;
constexpr uint32_t ICONLIST_GROUP_CHECKS = 0x04000000;
constexpr uint32_t ICONLIST_GROUP_EXPANDERS = 0x10000000;
constexpr uint32_t ICONLIST_FOCUS_SELECTS = 0x20000000;
constexpr uint32_t ICONLIST_STANDARD_COLUMNS = 0x40000000;

class FXQIconList : public FXQBrowserView, public FXQIconGroupHost {
    FXDECLARE(FXQIconList)
public:
    enum Mode {
        None = 0,
        List = 1,
        Details = 2,
        Icons = 3,
        Thumbnails = 4,
        Tiles = 5,
        Category = 6
    };
    enum : uint32_t {
        HeaderId = 70,
        ModeFirst = 71,
        ModeLast = 76,
        CmdContextMenu = 2079,
        CmdChooseDetails = 2080,
        CmdCheckAll = 2081,
        CmdUncheckAll = 2082,
        CmdRefresh = 2083,
        CmdToggleExpansion = 2084,
        EditorId = 2085,
        CmdCommitEdit = 2086,
        // Browser command handler commands.
        CmdDelete = 66,
        CmdInsert = 67,
    };

    FXQIconList(FXWindow* parent, FXQBrowser* browser, uint32_t options = 0, int32_t x = 0,
                int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXQIconList() override;

    void create() override;
    void layout() override;
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintBackgroundArea(FXPaintDevice* device, const FXQRect& area) override;

    // --- view modes and styles ---
    void setViewMode(int32_t mode, bool notify);
    int32_t getViewMode() const { return viewMode_; }
    void addViewMode(int32_t mode);
    void removeViewMode(int32_t mode);
    const std::vector<int32_t>& getAllowedModes() const { return allowedModes_; }
    void setViewStyle(int32_t mode, const FXQIconListStyle& style);
    const FXQIconListStyle& getStyle() const { return style_; }
    void setStyleColor(int32_t index, FXColor color);
    static FXString getViewModeName(int32_t mode);
    void setViewModeByName(const FXString& name);
    // A picture in the bottom-right corner of the window, behind the items
    // (not owned). It is shown at 16 bits per pixel and more only.
    void setCornerPicture(FXImage* picture);
    FXImage* getCornerPicture() const { return corner_; }
    bool showsCornerPicture() const;
    // The picture as it is drawn: the picture itself without an alpha
    // channel, else composed once over the background colour.
    FXImage* getCornerBuffer() const { return cornerBuffer_; }
    FXQRect cornerRect() const { return FXQRect{cornerX_, cornerY_, cornerW_, cornerH_}; }
    bool paintsBackgrounds() const override { return showsCornerPicture(); }
    void setHighlightSkin(FXImage* skin) { skin_ = skin; }
    bool hasHighlightSkin() const { return skin_ != nullptr; }
    FXImage* getHighlightSkin() const { return skin_; }
    static int32_t iconSizeOf(int32_t mode);

    // --- columns, sorting, grouping ---
    FXQHeader* getHeader() const { return header_; }
    // Appends a column described by `describeColumn` for the standard ids.
    static bool describeColumn(FXQColumn& column);
    void setSortColumn(int32_t column, int32_t order);
    int32_t getSortOrder() const { return sortOrder_; }
    void sortByColumn(int32_t column);
    int32_t compareItems(FXQBrowserViewItem* a, FXQBrowserViewItem* b, int32_t column) override;
    int32_t compareGroups(FXQBrowserViewGroup* a, FXQBrowserViewGroup* b) override;
    bool isSorted() override { return sortOrder_ != 0; }
    void setGroupingAllowed(bool allowed);
    bool isGroupingOn() const;
    void setGroupColumn(int32_t column);
    int32_t getGroupColumn() const { return groupColumn_; }
    // Every cell renders mark-up: item names from the browser go into it
    // protected.
    void setListMarkup(bool on);
    // The ordinal an item compares by in a column with COLUMN_ORDINAL.
    virtual int64_t itemOrdinal(const FXQBrowserItem* item);
    // Group check boxes: 0 when no item of the group is checked, 1 when all
    // are, 2 when some are; the group's box brought to the state its items
    // (or its own checked item) give.
    int32_t aggregateCheck(FXQIconGroup* group);
    void syncGroupCheck(FXQIconGroup* group);

    // --- cells ---
    void recalcCells();
    void markCells() { cellsDirty_ = true; }
    int32_t getCellWidth() { return cellWidth(); }
    int32_t getCellHeight() { return cellHeight(); }
    // The flags of a column (0 for an unknown one), the list's mark-up
    // option added.
    uint32_t columnFlags(int32_t column) const;
    bool showsColumn(int32_t column) const;
    FXQRect columnRect(int32_t column) const;
    bool isFocusedElement(FXQTerminal* element);
    FXQTerminal* getHotItem() const { return hot_; }

    // --- menus and settings ---
    bool fillSortMenu(FXMenuPane* pane);
    bool fillGroupMenu(FXMenuPane* pane);
    // With an item: the browser's menu of the item. Otherwise the list's
    // own entries; flags bit 1 puts the view modes into a "&View" submenu.
    bool buildContextMenu(FXMenuPane* pane, const FXQBrowserItem* item, uint32_t flags);
    bool buildContextMenu(FXMenuPane* pane);
    bool saveSettings() override;
    bool loadSettings() override;

    // --- renaming in place ---
    void startEdit(const FXQBrowserItem* item, int32_t column);
    void finishEdit(bool accept);
    bool isEditing() const { return (editFlags_ & 1u) != 0; }
    FXText* getEditor() const { return editor_; }

    // --- what owners replace ---
    // The description an item shows in CATEGORY as the help text (mark-up;
    // the browser's type text unless replaced).
    virtual FXString itemDescription(const FXQBrowserItem* item);
    // A new item was made: column 0 holds the browser's item text.
    virtual void itemAdded(FXQIconItem* item);
    // The text of an item's cell: the browser's item text in the name
    // column, none elsewhere unless the owner fills it.
    virtual FXString cellTextFor(const FXQBrowserItem* item, int32_t column);
    // The cell's text as plain text (the characters its mark-up shows).
    FXString plainCellText(const FXQBrowserItem* item, int32_t column);

    // --- the group host ---
    int32_t viewMode() const override { return viewMode_; }
    int32_t cellWidth() override;
    int32_t cellHeight() override;
    int32_t styleColumns() const override { return style_.columns; }
    int32_t captionFontHeight(const FXQIconGroup* group) const override;
    int32_t captionWidth(const FXQIconGroup* group) const override;
    int32_t descriptionFontHeight() const override;
    int32_t descriptionWidth(const FXQIconGroup* group) const override;
    int32_t detailsIndent() override;
    int32_t itemHeightForWidth(FXQTerminal* item, int32_t width) override;
    int32_t expandedItemHeight(FXQTerminal* item, int32_t width) override;
    uint64_t nowMs() override;
    void waitMicros(uint32_t us) override;
    void animationStep(FXQIconGroup* group) override;
    // A group animation freezes the scroll bars until it ends.
    void animationStarted(FXQIconGroup* group) override;
    void animationEnded(FXQIconGroup* group) override;
    void paintGroupBackground(FXQIconGroup* group, FXPaintDevice* dc, const FXQRect& area) override;

    // --- browser view slots ---
    FXQBrowserViewGroup* createGroup(int32_t id, const FXQBrowserItem* item) override;
    FXQBrowserViewItem* createElement(FXQBrowserViewGroup* group, FXQBrowserItem* item) override;
    int32_t getGroupId(const FXQBrowserItem* item) override;
    void setCurrentFor(const FXQBrowserItem* item) override;
    void relayout(bool all) override;
    void applyChanges(uint32_t flags) override;

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onHeaderCommand(FXObject* sender, FXSelector sel, void* data);
    int32_t onHeaderChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onHeaderUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdMode(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdMode(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdSort(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSort(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdGroup(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGroup(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdContextMenu(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRefresh(FXObject* sender, FXSelector sel, void* data);
    // 2081 checks every enabled item, 2082 clears every item (through the
    // browser, notified); their update query always enables the sender.
    int32_t onCmdCheckAll(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdCheckAll(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdChooseDetails(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdToggleExpansion(FXObject* sender, FXSelector sel, void* data);
    int32_t onEditorChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCommitEdit(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusSelf(FXObject* sender, FXSelector sel, void* data);
    int32_t onItemClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onGroupClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onListClicked(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdToggleGroupCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdItemCheckChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGroupCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);
    int32_t onDisplayChanged(FXObject* sender, FXSelector sel, void* data);
    // Focus in re-measures the current item when it is the browser's
    // current one (its label expands), else with ICONLIST_FOCUS_SELECTS
    // makes it the browser's current item; focus out re-measures a
    // selected current item (its label shrinks back).
    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    // Browser notifications of an item entering or leaving a set.
    int32_t onSetChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    // A group only on its caption band: a point between or beside the
    // items is empty space (a press there deselects the current item).
    FXQTerminal* elementAt(int32_t x, int32_t y) override;

public:
protected:
    FXQIconList() = default;

private:
    FXQIconItem* itemOf(const FXQBrowserItem* item);
    // The hover cursor of CATEGORY: default and drag cursor alike.
    void setHoverCursor(FXId* cursor);
    void fitColumns(int32_t avail);
    void applyStyle();
    void ensureCheckColumn();
    void moveToElement(FXQTerminal* element, uint32_t state);
    void remeasureCurrent();
    // Up / Down in DETAILS with group check boxes or expanders: the
    // neighbour among the shown bands and the enabled rows of groups that
    // are not collapsed; none past either end.
    FXQTerminal* detailsStop(FXQTerminal* from, bool up);
    void dropCornerBuffer();
    void composeCornerBuffer();
    // Paints the list's background under an area of a node (node
    // coordinates), the corner picture included.
    void paintViewArea(FXQTerminal* node, FXPaintDevice* dc, const FXQRect& area);

    FXQHeader* header_ = nullptr;
    FXText* editor_ = nullptr;
    int32_t cellW_ = 0, cellH_ = 0;
    bool cellsDirty_ = true;
    int32_t fittedWidth_ = -1;
    int32_t groupColumn_ = COLUMN_CHECK_ID;
    int32_t sortOrder_ = 0;
    int32_t viewMode_ = None;
    std::vector<int32_t> allowedModes_;
    std::map<int32_t, FXQIconListStyle> modeStyles_;
    FXQIconListStyle defaultStyle_, style_;
    FXImage* skin_ = nullptr;
    FXImage* corner_ = nullptr;
    FXImage* cornerBuffer_ = nullptr;
    int32_t cornerX_ = 0, cornerY_ = 0, cornerW_ = 0, cornerH_ = 0;
    FXQTerminal* hot_ = nullptr;
    FXMenuPane* menu_ = nullptr;
    FXQBrowserItem* editItem_ = nullptr;
    int32_t editColumn_ = 0;
    uint32_t editFlags_ = 0;
    uint32_t listFlags_ = 0;
    uint32_t options_ = 0;
    bool syncing_ = false;
};
