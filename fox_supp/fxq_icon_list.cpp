/*
 * Shows a browser's items in one of several view modes, with a column header, groups, sorting,
 * renaming in place and saved settings. Messages come in through kListMap; their handlers change
 * state and ask for a new layout or a repaint, and layout() then places header, groups, editor and
 * corner picture. The cell size is cached and holds only while cellsDirty_ is clear. Columns
 * belong to the header and are found by id, and the items key their cells by the same ids. Several
 * handlers pass clones to the browser, because its notices may rebuild the items.
 */
#include "fox_supp/fxq_icon_list.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "fox_supp/fxq_choose_details.h"
#include "fox_supp/fxq_icon_formatted.h"
#include "processor/catalogue.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_menu_cascade.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_text.h"
#include "toolkit/fx_visual.h"
#include "toolkit/fx_window_settings.h"

namespace {

using L = FXQIconList;

// Binds a message type with an id, or a range of ids, to a handler. Some handlers serve several
// types, such as onSetChanged() and onHeaderChanged(), and tell them apart by the type in the
// selector.
const FXMapEntry kListMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, L, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, L, onKeyRelease),
    FXMAPFUNC(MsgLeftButtonPress, 0, L, onLeftPress),
    FXMAPFUNC(MsgMotion, 0, L, onMotion),
    FXMAPFUNC(MsgLeave, 0, L, onLeave),
    FXMAPFUNC(MsgFocusSelf, 0, L, onFocusSelf),
    FXMAPFUNC(MsgFocusIn, 0, L, onFocusIn),
    FXMAPFUNC(FXQBrowser::NotifyEnteredSet, FXQDocument::kNotifyId, L, onSetChanged),
    FXMAPFUNC(FXQBrowser::NotifyLeftSet, FXQDocument::kNotifyId, L, onSetChanged),
    FXMAPFUNC(MsgFocusOut, 0, L, onFocusOut),
    FXMAPFUNC(MsgClicked, 0, L, onListClicked),
    FXMAPFUNC(MsgCommand, L::HeaderId, L, onHeaderCommand),
    FXMAPFUNC(MsgChanged, L::HeaderId, L, onHeaderChanged),
    FXMAPFUNC(MsgInserted, L::HeaderId, L, onHeaderChanged),
    FXMAPFUNC(MsgDeleted, L::HeaderId, L, onHeaderChanged),
    FXMAPFUNC(MsgUpdate, L::HeaderId, L, onHeaderUpdate),
    FXMAPFUNCS(MsgUpdate, L::ModeFirst, L::ModeLast, L, onUpdMode),
    FXMAPFUNCS(MsgCommand, L::ModeFirst, L::ModeLast, L, onCmdMode),
    FXMAPFUNCS(MsgUpdate, FXQColumnMenuIds::kSortFirst, FXQColumnMenuIds::kSortLast, L, onUpdSort),
    FXMAPFUNCS(MsgCommand, FXQColumnMenuIds::kSortFirst, FXQColumnMenuIds::kSortLast, L, onCmdSort),
    FXMAPFUNCS(MsgUpdate, FXQColumnMenuIds::kGroupFirst, FXQColumnMenuIds::kGroupLast, L,
               onUpdGroup),
    FXMAPFUNCS(MsgCommand, FXQColumnMenuIds::kGroupFirst, FXQColumnMenuIds::kGroupLast, L,
               onCmdGroup),
    FXMAPFUNC(MsgCommand, L::CmdContextMenu, L, onCmdContextMenu),
    FXMAPFUNC(MsgCommand, L::CmdRefresh, L, onCmdRefresh),
    FXMAPFUNC(MsgCommand, L::CmdChooseDetails, L, onCmdChooseDetails),
    FXMAPFUNCS(MsgCommand, L::CmdCheckAll, L::CmdUncheckAll, L, onCmdCheckAll),
    FXMAPFUNCS(MsgUpdate, L::CmdCheckAll, L::CmdUncheckAll, L, onUpdCheckAll),
    FXMAPFUNC(MsgCommand, L::CmdToggleExpansion, L, onCmdToggleExpansion),
    FXMAPFUNC(MsgChanged, L::EditorId, L, onEditorChanged),
    FXMAPFUNC(MsgCommand, L::CmdCommitEdit, L, onCmdCommitEdit),
    FXMAPFUNC(MsgCommand, FXQBrowserView::CmdItemClicked, L, onItemClicked),
    FXMAPFUNC(MsgCommand, FXQBrowserView::CmdGroupClicked, L, onGroupClicked),
    FXMAPFUNC(MsgCommand, FXQBrowserView::CmdToggleGroupCheck, L, onCmdToggleGroupCheck),
    FXMAPFUNCS(MsgCommand, FXQBrowserView::CmdItemChecked, FXQBrowserView::CmdItemUnchecked, L,
               onCmdItemCheckChanged),
    FXMAPFUNCS(MsgCommand, FXQBrowserView::CmdGroupChecked, FXQBrowserView::CmdGroupUnchecked, L,
               onCmdGroupCheck),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, L, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, L, onQueryHelp),
    FXMAPFUNC(MsgDisplayChanged, 0, L, onDisplayChanged),
    FXMAPFUNC(MsgScreenEvents, 0, L, onDisplayChanged),
};

namespace Key {
constexpr int32_t Escape = 0xff1b;
constexpr int32_t Delete = 0xff1c;
constexpr int32_t KpDelete = 0x7f9f;
constexpr int32_t Insert = 0xff63;
constexpr int32_t KpInsert = 0x7f9e;
}  // namespace Key

// Space pressed with this modifier is not used by onKeyPress() and is answered with 0.
constexpr uint32_t kAltMask = 0x8;

// Packs an opaque colour with red in the lowest byte: Rgb(10, 36, 106) is 0xFF6A240A.
// paintGroupBackground() takes colours apart in the same order.
FXColor Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return 0xFF000000u | (b << 16) | (g << 8) | r;
}

// Reads back a small integer that a message carries in its data pointer, such as the header's
// column index.
int32_t IntOf(void* data) {
    return int32_t(reinterpret_cast<intptr_t>(data));
}

// A text of the program's catalogue; the built-in text while none is loaded.
FXString Text(uint32_t n, const char16_t* fallback) {
    // An empty catalogue entry counts as absent too, so a caption does not come out blank.
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

}  // namespace

FXIMPLEMENT(FXQIconList, FXQBrowserView, kListMap, sizeof(kListMap) / sizeof(kListMap[0]))

FXQIconList::FXQIconList(FXWindow* parent, FXQBrowser* browser, uint32_t options, int32_t x,
                         int32_t y, int32_t width, int32_t height)
    : FXQBrowserView(parent, browser, options, x, y, width, height), options_(options) {
    FXApp* app = getApp();
    defaultStyle_.font = app ? app->getFont(0) : nullptr;
    defaultStyle_.boldFont = app ? app->getFont(1) : nullptr;
    // Group captions are drawn only when boldFont is set, so the normal font takes its place where
    // the application has no bold one.
    if (!defaultStyle_.boldFont) defaultStyle_.boldFont = defaultStyle_.font;
    const FXColor back = app ? app->getBackColor().color() : 0xFFFFFFFFu;
    const FXColor fore = app ? app->getColor(6).color() : 0xFF000000u;
    const FXColor selBack = Rgb(10, 36, 106), base = Rgb(212, 208, 200);
    // By index: 0 background, 1 text, 2 group text, 3 and 5 background and text of a selection
    // with the focus, 4 and 6 the same without it, 7 and 8 background and text of the editor's
    // selection, 9 disabled text.
    const FXColor defaults[10] = {back,        fore,
                                  fore,        selBack,
                                  base,        0xFFFFFFFFu,
                                  fore,        Rgb(96, 96, 96),
                                  0xFFFFFFFFu, Rgb(128, 128, 128)};
    std::copy(defaults, defaults + 10, defaultStyle_.colors);
    style_ = defaultStyle_;
    header_ = new FXQHeader(this, this, HeaderId,
                            (options & ICONLIST_NO_HEADER_MENU) ? 0x20400u : 0x28400u);
    header_->hide();
    FXQIconListStyle category = defaultStyle_;
    // Category draws its item labels in bold and has its own colours. As the only entry put into
    // modeStyles_ here, it leaves the other modes on defaultStyle_.
    category.font = defaultStyle_.boldFont;
    const FXColor blue = Rgb(99, 117, 214), white = 0xFFFFFFFFu;
    const FXColor cat[10] = {blue, white,   Rgb(214, 223, 245), blue, blue, white, white,
                             base, selBack, Rgb(200, 200, 200)};
    std::copy(cat, cat + 10, category.colors);
    modeStyles_[Category] = category;
    // Header and editor are made once and hidden; layout() shows the header in the details mode,
    // and the editor while a name is being edited.
    editor_ = new FXText(this, this, EditorId, 0x253000u);
    editor_->hide();
}

FXQIconList::~FXQIconList() {
    delete menu_;
    delete editItem_;
    // cornerBuffer_ may be the corner picture itself, which the list does not own; only a composed
    // copy is deleted.
    if (cornerBuffer_ != corner_) delete cornerBuffer_;
}

void FXQIconList::create() {
    FXQBrowserView::create();
    // The standard columns are added only to an empty header, so columns put in before create()
    // are kept and nothing is doubled.
    if (options_ & ICONLIST_STANDARD_COLUMNS && header_->getNumItems() == 0) {
        for (int32_t id : {COLUMN_NAME_ID, COLUMN_DETAILS_ID}) {
            FXQColumn c;
            c.id = id;
            describeColumn(c);
            header_->appendColumn(c);
        }
    }
    // The settings refer to columns by name, so they are read once the columns are there; any
    // earlier, the saved order and visibility would match nothing.
    loadSettings();
    // Items made before this point get what their renderers draw with.
    for (auto p = begin(); !p.atEnd; p = next(p))
        if (auto* item = dynamic_cast<FXQIconItem*>(iteratorItem(p))) item->createResources();
}

// ---- view modes and styles ---------------------------------------------------

FXString FXQIconList::getViewModeName(int32_t mode) {
    // These names are stored by saveSettings() and matched by setViewModeByName(), so changing one
    // makes settings already saved with it fail to match. An unknown mode gives an empty name.
    switch (mode) {
        case List:
            return FXString(u"LIST");
        case Details:
            return FXString(u"DETAILS");
        case Icons:
            return FXString(u"ICONS");
        case Thumbnails:
            return FXString(u"THUMBNAILS");
        case Tiles:
            return FXString(u"TILES");
        case Category:
            return FXString(u"CATEGORY");
        default:
            return FXString();
    }
}

// The index into the three icon sizes of a cell: 0 for List and Details, 1 for Icons, 2 for the
// rest. The range test depends on the order in which the modes are declared.
int32_t FXQIconList::iconSizeOf(int32_t mode) {
    if (mode == Icons) return 1;
    if (mode >= Thumbnails && mode <= Category) return 2;
    return 0;
}

// style_ is a copy, so after a change in modeStyles_ or defaultStyle_ this has to run before the
// list shows it. A mode without a style of its own takes the default.
void FXQIconList::applyStyle() {
    auto it = modeStyles_.find(viewMode_);
    style_ = it != modeStyles_.end() ? it->second : defaultStyle_;
    if (header_ && style_.font) header_->setFont(style_.font);
}

void FXQIconList::setViewMode(int32_t mode, bool notify) {
    // Setting the current mode again does nothing, and the target hears nothing.
    if (mode == viewMode_) return;
    viewMode_ = mode;
    // The style comes before the new layout, since the cells are measured with its font.
    applyStyle();
    // A composed corner picture is blended with the old style's background, so it has to be made
    // again.
    dropCornerBuffer();
    if (notify && getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), nullptr);
    cellsDirty_ = true;
    // The items are about to be made again, and hot_ would be left pointing at one that is gone.
    hot_ = nullptr;
    markPending(FXQBrowser::UpdRoot);
    relayout(true);
    update();
}

// Setting the pointer to null makes the next paintBackgroundArea() compose the picture afresh.
void FXQIconList::dropCornerBuffer() {
    if (cornerBuffer_ != corner_) delete cornerBuffer_;
    cornerBuffer_ = nullptr;
}

void FXQIconList::setCornerPicture(FXImage* picture) {
    if (picture == corner_) return;
    // This must come before corner_ changes. The buffer may be the old picture itself, and
    // compared with the new one it would look like an owned copy and be deleted.
    dropCornerBuffer();
    corner_ = picture;
    recalc();
    update();
}

bool FXQIconList::showsCornerPicture() const {
    // Below 16 bits per pixel the picture would only be dithered noise.
    if (!corner_) return false;
    // With no application or no visual the depth is unknown and the picture is not shown.
    FXApp* app = getApp();
    const FXVisual* visual = app ? app->getDefaultVisual() : nullptr;
    return visual && visual->getDepth() >= 16;
}

// Sets cornerBuffer_ to what painting copies from: the picture itself when it has no alpha or no
// pixels at hand, otherwise an opaque blend of it with the background. corner_ must not be null.
void FXQIconList::composeCornerBuffer() {
    if (!corner_->isCreated() && getApp() && getApp()->isDisplayOpen()) corner_->create();
    if (!(corner_->getOptions() & IMAGE_ALPHA) || !corner_->hasPixels()) {
        cornerBuffer_ = corner_;
        return;
    }
    // The picture laid over the background once, so that painting is a
    // copy of opaque pixels.
    const int32_t w = corner_->getWidth(), h = corner_->getHeight();
    auto* buffer = new FXImage(getApp(), nullptr, IMAGE_OWNED | IMAGE_KEEP, w, h);
    const FXColor back = style_.colors[0];
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const FXColor p = corner_->getPixel(x, y);
            const uint32_t a = p >> 24;
            FXColor out = 0xFF000000u;
            for (uint32_t shift = 0; shift < 24; shift += 8) {
                const uint32_t f = (p >> shift) & 0xffu, b = (back >> shift) & 0xffu;
                // Blends one channel and rounds: 200 over 100 with alpha 128 gives (25600 + 12700
                // + 127) / 255 = 150. Alpha 255 keeps the picture's value and alpha 0 the
                // background's.
                out |= ((f * a + b * (255u - a) + 127u) / 255u) << shift;
            }
            buffer->setPixel(x, y, out);
        }
    // With no open display the buffer stays uncreated, and paintBackgroundArea() then leaves it at
    // the plain colour.
    if (getApp() && getApp()->isDisplayOpen()) buffer->create();
    cornerBuffer_ = buffer;
}

// The first mode allowed becomes the current one at once. The order of adding is also the order in
// the context menu.
void FXQIconList::addViewMode(int32_t mode) {
    const bool first = allowedModes_.empty();
    allowedModes_.push_back(mode);
    if (first) setViewMode(mode, true);
}

void FXQIconList::removeViewMode(int32_t mode) {
    // Takes out all entries equal to the mode. The current view mode is not touched, even when it
    // is the one removed.
    allowedModes_.erase(std::remove(allowedModes_.begin(), allowedModes_.end(), mode),
                        allowedModes_.end());
}

void FXQIconList::setViewStyle(int32_t mode, const FXQIconListStyle& style) {
    // A style for another mode is only stored; it takes effect when setViewMode() switches to that
    // mode.
    modeStyles_[mode] = style;
    if (mode == viewMode_) {
        applyStyle();
        relayout(true);
        update();
    }
}

void FXQIconList::setStyleColor(int32_t index, FXColor color) {
    // The indexes run from 0 to 9; anything else, or a colour already set, changes nothing.
    if (index < 0 || index >= 10 || style_.colors[index] == color) return;
    style_.colors[index] = color;
    // The colour also goes into the stored style that style_ was copied from; otherwise the next
    // applyStyle() would bring the old one back.
    auto it = modeStyles_.find(viewMode_);
    (it != modeStyles_.end() ? it->second : defaultStyle_).colors[index] = color;
    update();
}

void FXQIconList::setViewModeByName(const FXString& name) {
    // Only allowed modes are compared, so a saved mode that is no longer offered, or an unknown
    // name, leaves the view as it is.
    for (int32_t m : allowedModes_)
        if (getViewModeName(m) == name) {
            setViewMode(m, true);
            return;
        }
}

// ---- columns -------------------------------------------------------------------

bool FXQIconList::describeColumn(FXQColumn& c) {
    // Fills in a standard column by its id: name is the key used in the settings, caption the text
    // shown. Flags are added with or, so those the caller has set remain, and a column with
    // another id passes through unchanged.
    if (c.id == COLUMN_NAME_ID) {
        c.name = FXString(u"NAME");
        c.caption = Text(1569, u"Name");
        c.flags |= 0x10920;
    } else if (c.id == COLUMN_CHECK_ID) {
        c.name = FXString(u"CHECK");
        c.caption = FXString();
        c.flags |= 0x3924;
        // A check column starts hidden, unless it is already marked as hidden by grouping.
        // ensureCheckColumn() takes the hidden flag off again.
        if (!(c.flags & COLUMN_GROUPED_HIDDEN)) c.flags |= COLUMN_HIDDEN;
    } else if (c.id == COLUMN_DETAILS_ID) {
        c.name = FXString(u"DETAILS");
        c.caption = Text(1568, u"Details");
        c.flags |= 0x820;
    }
    return true;
}

// A column not in the header has no flags of its own. The list's mark-up switch, bit 0x2, adds
// COLUMN_MARKUP whatever the column, so cells, captions and renaming all agree on it.
uint32_t FXQIconList::columnFlags(int32_t column) const {
    const int32_t i = header_ ? header_->findColumnById(column) : -1;
    uint32_t f = i >= 0 ? header_->column(i)->flags : 0;
    if (listFlags_ & 0x2) f |= COLUMN_MARKUP;
    return f;
}

bool FXQIconList::showsColumn(int32_t column) const {
    const int32_t i = header_->findColumnById(column);
    return i >= 0 && header_->isItemShown(i);
}

FXQRect FXQIconList::columnRect(int32_t column) const {
    // Only x and width are set; callers fill in y and height for their row. A column not in the
    // header gives an empty rectangle.
    const int32_t i = header_->findColumnById(column);
    if (i < 0) return FXQRect{};
    return FXQRect{header_->getItemOffset(i), 0, header_->getColumnSize(i), 0};
}

// Gives each shown column its own size, a minimum and whether it stretches, lets FXQFitColumns()
// settle the widths for avail, and writes back those that changed. Hidden columns take part with a
// size of 0.
void FXQIconList::fitColumns(int32_t avail) {
    const int32_t n = header_->getNumItems();
    if (n == 0) return;
    std::vector<FXQFitColumn> cols(static_cast<size_t>(n));
    FXFont* font = header_->getFont() ? header_->getFont() : style_.font;
    for (int32_t i = 0; i < n; ++i) {
        const FXQColumn* c = header_->column(i);
        const bool shown = header_->isItemShown(i);
        FXQFitColumn& f = cols[size_t(i)];
        f.size = shown ? header_->getItemSize(i) : 0;
        f.stretch = shown && c && (c->flags & COLUMN_STRETCH);
        f.minimum = c ? c->minimumWidth : 0;
        // A negative minimum asks for measuring: the caption plus 8, or the widest cell if that is
        // wider. This visits each item once per such column, so it costs time on a long list.
        if (c && c->minimumWidth < 0 && shown) {
            int32_t m = font ? font->getTextWidth(c->caption.text(), c->caption.length()) + 8 : 0;
            for (auto p = begin(); !p.atEnd; p = next(p))
                if (auto* item = dynamic_cast<FXQIconItem*>(iteratorItem(p)))
                    m = std::max(m, item->columnWidth(c->id));
            f.minimum = m;
            // A column that has no width yet starts at its measured minimum, so its content can be
            // seen.
            if (f.size < 1) f.size = m;
        }
    }
    FXQFitColumns(cols, avail);
    for (int32_t i = 0; i < n; ++i)
        if (header_->isItemShown(i) && header_->getItemSize(i) != cols[size_t(i)].size)
            header_->setItemSize(i, cols[size_t(i)].size);
    // Remembered so that layout() and recalcCells() fit the columns again only for another view
    // width. Widths the user has dragged therefore survive an ordinary layout.
    fittedWidth_ = avail;
}

// Puts a check column first when the browser checks items by clicks. It is called on each
// applyChanges(), so a column already present, shown or hidden, is left alone.
void FXQIconList::ensureCheckColumn() {
    FXQBrowser* b = getBrowser();
    if (!b || !(b->getOptions() & FXQBrowser::OptClickChecks)) return;
    if (header_->findColumnById(COLUMN_CHECK_ID) >= 0) return;
    FXQColumn c;
    c.id = COLUMN_CHECK_ID;
    describeColumn(c);
    c.flags |= COLUMN_SORTABLE;
    // describeColumn() has hidden the column by default, and here it is wanted on the screen.
    c.flags &= ~COLUMN_HIDDEN;
    c.initialWidth = 20;
    header_->insertColumn(0, c);
    // The same 20 pixels that an item reports as the width of its check cell.
    header_->setItemSize(0, 20);
}

// ---- cells ---------------------------------------------------------------------

void FXQIconList::recalcCells() {
    // Cleared before measuring, so that a call of cellWidth() or cellHeight() on the way does not
    // start the work again.
    cellsDirty_ = false;
    const int32_t w = getViewWidth();
    FXFont* font = style_.font;
    const int32_t fh = font ? font->getFontHeight() : 13;
    // The columns are fitted first, since the row width below is taken from the header.
    if (viewMode_ == Details && w > 1 && w != fittedWidth_ && !isEmpty()) fitColumns(w);
    switch (viewMode_) {
        case List: {
            // All items in the list mode share the width of the widest name cell, and 1 is the
            // least.
            int32_t widest = 1;
            for (auto p = begin(); !p.atEnd; p = next(p))
                if (auto* item = dynamic_cast<FXQIconItem*>(iteratorItem(p)))
                    widest = std::max(widest, item->columnWidth(0));
            cellW_ = widest;
            // A font 13 high still gives rows of 20; one 24 high gives 24.
            cellH_ = std::max(fh, 20);
            break;
        }
        case Details:
            // Rows reach to the edge of the view when the columns are narrower, so that a
            // selection fills the whole line.
            cellW_ = std::max(header_->getDefaultWidth(), w);
            cellH_ = std::max(fh, 20);
            break;
        case Icons:
            // Seven letters M wide, but at least 72: an M of 11 gives 77, an M of 9 gives 72.
            cellW_ = std::max(72, font ? 7 * font->getTextWidth(u"M", 1) : 72);
            cellH_ = 72;
            break;
        case Tiles:
        case Category: {
            int32_t unit = font ? font->getTextWidth(u"x", 1) : 6;
            // A style can set the width in characters, counted as the width of an x: 30 of them at
            // 6 pixels give 180. Zero stands for the fixed width of 196.
            cellW_ = style_.tileWidthChars ? style_.tileWidthChars * unit : 196;
            cellH_ = 52;
            if (viewMode_ == Category && style_.columns > 0 && w > 1) {
                const int32_t c = style_.columns;
                // The view is shared out among the columns after a margin of 4 and a gap of 16 for
                // each: 420 pixels with 2 columns give (420 - 4 - 32) / 2 = 192.
                cellW_ = std::max(1, (w - 4 - 16 * c) / c);
                int32_t tallest = 0;
                // Every item gets the height of the tallest, which keeps the rows even. The width
                // must be set before, as the labels are wrapped to it.
                for (auto p = begin(); !p.atEnd; p = next(p))
                    if (auto* item = dynamic_cast<FXQIconItem*>(iteratorItem(p)))
                        tallest = std::max(tallest, item->heightForWidth(cellW_));
                cellH_ = std::max(tallest, 1);
            }
            break;
        }
        default:
            // Thumbnails falls in here and gets no cell size.
            cellW_ = cellH_ = 0;
            break;
    }
}

// The size is worked out when it is first asked for after a change. Code that reads cellW_
// directly could see an old value.
int32_t FXQIconList::cellWidth() {
    if (cellsDirty_) recalcCells();
    return cellW_;
}

int32_t FXQIconList::cellHeight() {
    if (cellsDirty_) recalcCells();
    return cellH_;
}

int32_t FXQIconList::captionFontHeight(const FXQIconGroup*) const {
    // Captions are measured with boldFont because paintGroupBackground() draws them with it; the
    // two have to use the same font or the selected caption's fill would not fit the text. Without
    // a font the height is 13 and the width 0.
    return style_.boldFont ? style_.boldFont->getFontHeight() : 13;
}

int32_t FXQIconList::captionWidth(const FXQIconGroup* g) const {
    return style_.boldFont
               ? style_.boldFont->getTextWidth(g->getCaption().text(), g->getCaption().length())
               : 0;
}

int32_t FXQIconList::descriptionFontHeight() const {
    // Descriptions are measured and drawn with the normal font of the style.
    return style_.font ? style_.font->getFontHeight() : 13;
}

int32_t FXQIconList::descriptionWidth(const FXQIconGroup* g) const {
    return style_.font
               ? style_.font->getTextWidth(g->getDescription().text(), g->getDescription().length())
               : 0;
}

int32_t FXQIconList::detailsIndent() {
    // A row places its cells by the header's columns, shifted by its own
    // indent: a check column at the left edge would be pushed out of the
    // row. It lies under the group's box instead.
    const FXQRect check = columnRect(COLUMN_CHECK_ID);
    // A check column that is not in the header also gives x 0, so it must be shown as well before
    // the indent drops to 0. In all other cases rows stand in by 20.
    return showsColumn(COLUMN_CHECK_ID) && check.x == 0 ? 0 : 20;
}

int32_t FXQIconList::itemHeightForWidth(FXQTerminal* t, int32_t width) {
    auto* item = dynamic_cast<FXQIconItem*>(t);
    return item ? item->heightForWidth(width) : 0;
}

// The height of an item whose label is opened in full, or 0 when it keeps the cell height. Only
// the focused and selected item of the modes from Icons on opens up.
int32_t FXQIconList::expandedItemHeight(FXQTerminal* t, int32_t width) {
    if (viewMode_ < Icons || !isFocusedElement(t) || !isElementSelected(t)) return 0;
    auto* item = dynamic_cast<FXQIconItem*>(t);
    return item ? item->heightForWidth(width) : 0;
}

uint64_t FXQIconList::nowMs() {
    // The application's clock (monotonic; a test may drive it).
    return uint64_t(FXApp::now() / 1000);
}

void FXQIconList::waitMicros(uint32_t us) {
    // Blocks the calling thread, so no events are handled in the meantime.
    usleep(us);
}

void FXQIconList::animationStarted(FXQIconGroup*) {
    // The scroll bars are held while a group's height runs, so that they do not come and go
    // between steps. animationEnded() must follow to release them.
    holdScrollBars(true);
}

void FXQIconList::animationEnded(FXQIconGroup*) {
    holdScrollBars(false);
    recalc();
}

void FXQIconList::animationStep(FXQIconGroup*) {
    // The layout is done directly, not just asked for, so that each step has its new positions
    // before the flush.
    layout();
    update();
    if (FXApp* app = getApp()) app->flush();
}

// Paints a group behind its items, in the order background, check box, expander, description,
// caption, line and focus frame. area and the rectangles of the group are in the group's own
// coordinates.
void FXQIconList::paintGroupBackground(FXQIconGroup* g, FXPaintDevice* dc, const FXQRect& area) {
    const FXColor back = style_.colors[0];
    if (paintsBackgrounds()) {
        paintViewArea(g, dc, area);
    } else {
        dc->setForeground(back);
        dc->fillRectangle(area.x, area.y, area.w, area.h);
    }
    const FXQRect& band = g->bandRect();
    // A group that shows no band has nothing but its background.
    if (band.h <= 0) return;
    const bool selected = g->getItem() && isItemSelected(g->getItem());
    const bool focused = g == getCurrentElement() && hasFocus();
    // A group without an item, as made by grouping on a column, counts as enabled. One whose item
    // is disabled gets no box at all.
    if (g->hasCheckBox() && (!g->getItem() || isItemEnabled(g->getItem()))) {
        // Frame v + 4 s of the check strip, drawn in code.
        const FXQRect& r = g->checkRect();
        const int32_t s = g->getCheck() == 1 ? 1 : g->getCheck() == 2 ? 2 : 0;
        dc->setForeground(0xFFFFFFFFu);
        dc->fillRectangle(r.x + 1, r.y + 1, 13, 13);
        dc->setForeground(selected ? 0xFFD77800u : 0xFF404040u);
        dc->drawRectangle(r.x + 1, r.y + 1, 12, 12);
        dc->setForeground(0xFF000000u);
        // State 1 draws a tick in two strokes and state 2, partly checked, a filled square; any
        // other state leaves the box empty.
        if (s == 1) {
            dc->drawLine(r.x + 4, r.y + 7, r.x + 6, r.y + 10);
            dc->drawLine(r.x + 6, r.y + 10, r.x + 11, r.y + 4);
        } else if (s == 2) {
            dc->fillRectangle(r.x + 4, r.y + 4, 7, 7);
        }
    }
    if (g->hasExpander()) {
        // Frame 0 collapsed (a plus), 1 expanded (a minus).
        const FXQRect& r = g->expanderRect();
        dc->setForeground(0xFFFFFFFFu);
        dc->fillRectangle(r.x, r.y, r.w, r.h);
        dc->setForeground(0xFF808080u);
        dc->drawRectangle(r.x, r.y, r.w - 1, r.h - 1);
        dc->setForeground(0xFF000000u);
        // The horizontal stroke is there in both states, and the upright one below turns it into a
        // plus. In a box of 9 it starts 2 in, 4 down, and is 5 long.
        dc->fillRectangle(r.x + 2, r.y + r.h / 2, r.w - 4, 1);
        if (g->isCollapsed()) dc->fillRectangle(r.x + r.w / 2, r.y + 2, 1, r.h - 4);
    }
    FXColor text = style_.colors[2], bandBack = back;
    if (selected) {
        // A selected caption takes one pair of colours with the focus on this group and another
        // without it, as the items do.
        text = focused ? style_.colors[5] : style_.colors[6];
        bandBack = focused ? style_.colors[3] : style_.colors[4];
    }
    if (!g->getDescription().empty() && style_.font) {
        const FXQRect& r = g->descriptionRect();
        dc->setTextFont(style_.font);
        // The description keeps the group text colour even when the caption beside it is drawn as
        // selected.
        dc->setForeground(style_.colors[2]);
        dc->drawText(r.x, r.y + style_.font->getFontAscent(), g->getDescription().text(),
                     uint32_t(g->getDescription().length()));
    }
    if (!g->getCaption().empty() && style_.boldFont) {
        const FXQRect& r = g->captionRect();
        // Only a selected caption fills its background; otherwise a corner picture behind the band
        // stays visible.
        if (selected) {
            dc->setForeground(bandBack);
            dc->fillRectangle(r.x, r.y, r.w, r.h);
        }
        dc->setTextFont(style_.boldFont);
        dc->setForeground(text);
        dc->drawText(r.x, r.y + style_.boldFont->getFontAscent(), g->getCaption().text(),
                     uint32_t(g->getCaption().length()));
    }
    if (viewMode_ != Category) {
        // A line under the band fading from blue into the background.
        const uint32_t R = bandBack & 0xff, G = (bandBack >> 8) & 0xff, B = (bandBack >> 16) & 0xff;
        const int32_t y = band.y + band.h - 1;
        const int32_t n = std::min(300, band.w);
        for (int32_t i = 0; i < n; ++i) {
            // On a white band the first pixel is (0, 0, 200), the one at 150 is (127, 127, 227).
            // Blue is worked out with signed numbers, since a band with less than 200 blue makes
            // the difference negative.
            dc->setForeground(Rgb(uint32_t(i) * R / 300, uint32_t(i) * G / 300,
                                  uint32_t(200 + (int32_t(B) - 200) * i / 300)));
            dc->fillRectangle(band.x + i, y, 1, 1);
        }
    }
    if (focused) {
        dc->setForeground(style_.colors[1]);
        dc->drawFocusRectangle(band.x, band.y, band.w, band.h);
    }
}

bool FXQIconList::isFocusedElement(FXQTerminal* element) {
    if (!element || element != getCurrentElement()) return false;
    // A list without navigation never shows an item as focused, though it can hold the focus
    // itself.
    if (options_ & ICONLIST_NO_NAVIGATION) return false;
    // While a name is edited the focus is in the editor, and the item must keep its focused look
    // and its opened label.
    return hasFocus() || (editor_ && editor_->hasFocus());
}

// ---- layout and painting -------------------------------------------------------

void FXQIconList::layout() {
    // A scroll bar that came or went changes the width the columns fit.
    if (viewMode_ == Details && getViewWidth() > 1 && getViewWidth() != fittedWidth_)
        cellsDirty_ = true;
    // Done before the groups are placed, since their heights for a width build on the cell size.
    if (cellsDirty_) recalcCells();
    const int32_t w = std::max(getViewWidth(), 1);
    // In the details mode the header lies over the top, so the first group starts below it.
    int32_t y = viewMode_ == Details ? header_->getDefaultHeight(w) : 0;
    for (FXQTerminal* t : root().children()) {
        auto* g = dynamic_cast<FXQIconGroup*>(t);
        const int32_t h = g ? g->heightForWidth(w) : t->getHeight();
        // Groups are stacked in child order over the full width. A group's height is worked out
        // for this width; any other child keeps the height it has.
        t->position(0, y, w, h);
        if (g && (g->getFlags() & FXQTerminal::kNeedsLayout)) g->layout();
        // Items that carry no layout flag are passed over, which keeps a layout of a long list
        // cheap. Code that changes an item has to set the flag.
        for (FXQTerminal* e : g ? g->children() : std::vector<FXQTerminal*>{})
            if (e->getFlags() & FXQTerminal::kNeedsLayout) e->layout();
        y += h;
    }
    FXQBrowserView::layout();
    if (viewMode_ == Details) {
        const int32_t hw = std::max(header_->getDefaultWidth(), getViewWidth());
        // The header follows the sideways scrolling but keeps y at 0, so it stays in place when
        // the rows move up and down. It is as wide as the rows, so its last part covers the view.
        header_->position(-getScrollX(), 0, hw, header_->getDefaultHeight(hw));
        header_->show();
    } else {
        header_->hide();
    }
    if (isEditing()) {
        // The view item is looked up from the clone on each layout, so the editor follows it
        // through scrolling, sorting and a rebuild. When it is gone nothing is placed, and
        // applyChanges() ends the edit.
        auto* item = itemOf(editItem_);
        if (item) {
            FXQRect r = item->textRect();
            int64_t x = r.x, yy = r.y;
            item->toContent(x, yy);
            contentToWindow(x, yy);
            const int32_t pad = 1;
            // One pixel is added on each side, so that the text in the editor lies where the label
            // was.
            int32_t ew = r.w + 2 * pad;
            if (viewMode_ <= Details) ew = std::max(ew, editor_->getDefaultWidth());
            // The editor grows with the typed text only up to the right edge: at x 30 in a view of
            // 200 it may be 169 wide. The lower limit of 1 covers an item scrolled out to the
            // right.
            ew = std::min<int32_t>(ew, std::max<int32_t>(1, getViewWidth() - int32_t(x) - 1));
            const int32_t eh = std::max(r.h + 2 * pad, editor_->getDefaultHeight(ew));
            editor_->position(int32_t(x) - pad, int32_t(yy) - pad, ew, eh);
            editor_->show();
        }
    } else if (editor_->shown()) {
        editor_->hide();
    }
    if (corner_) {
        // The picture sits in the lower right corner of the window, whatever the scrolling: 100
        // wide in a window of 400 starts at 300. paintBackgroundArea() reads these members.
        cornerW_ = corner_->getWidth();
        cornerH_ = corner_->getHeight();
        cornerX_ = getWidth() - cornerW_;
        cornerY_ = getHeight() - cornerH_;
    }
}

int32_t FXQIconList::queryExtentWidth() {
    // Rows follow the columns, so the header alone decides how far the list scrolls sideways.
    if (viewMode_ == Details) return header_->getDefaultWidth();
    return FXQBrowserView::queryExtentWidth();
}

int32_t FXQIconList::queryExtentHeight() {
    const int32_t w = std::max(getViewWidth(), 1);
    const int32_t top = viewMode_ == Details ? header_->getDefaultHeight(w) : 0;
    if (viewMode_ == List || viewMode_ == Details) {
        // Rows of one height: the height the next layout gives the groups,
        // not where the last one left them. The parent asks before it lays
        // the list out, and groups made since (not placed yet) or a band
        // grown since (a box came) count in the list's share of its frame.
        int64_t h = top;
        for (FXQTerminal* t : root().children()) {
            auto* g = dynamic_cast<FXQIconGroup*>(t);
            // Summed in 64 bits and cut to the largest int32_t on return, so a very long list does
            // not wrap round to a negative height.
            h += g ? g->heightForWidth(w) : t->getHeight();
        }
        return int32_t(std::min<int64_t>(h, INT32_MAX));
    }
    // The grid modes wrap labels for a width: the layout measures them.
    int32_t h = top;
    // Takes the lowest bottom edge among the groups as last placed, and at least the height of the
    // header.
    for (FXQTerminal* t : root().children()) h = std::max(h, t->getY() + t->getHeight());
    return h;
}

// Fills area, given in window coordinates, and copies in the part of the corner picture that falls
// inside it.
void FXQIconList::paintBackgroundArea(FXPaintDevice* dc, const FXQRect& area) {
    dc->setForeground(style_.colors[0]);
    dc->fillRectangle(area.x, area.y, area.w, area.h);
    if (!showsCornerPicture() || cornerW_ <= 0 || cornerH_ <= 0) return;
    // The overlap of area and picture. With the picture at 300, an area that starts at 320 copies
    // from column 20 of the picture on.
    const int32_t x0 = std::max(area.x, cornerX_), y0 = std::max(area.y, cornerY_);
    const int32_t x1 = std::min(area.x + area.w, cornerX_ + cornerW_);
    const int32_t y1 = std::min(area.y + area.h, cornerY_ + cornerH_);
    if (x1 <= x0 || y1 <= y0) return;
    // Composed on the first paint that needs it, and again after dropCornerBuffer().
    if (!cornerBuffer_) composeCornerBuffer();
    if (!cornerBuffer_ || !cornerBuffer_->isCreated()) return;
    dc->drawImage(FXRectangle(int16_t(x0), int16_t(y0), int16_t(x1 - x0), int16_t(y1 - y0)),
                  cornerBuffer_, x0 - cornerX_, y0 - cornerY_);
}

// Paints the list's background behind a group or item, with area in the node's own coordinates.
// The picture belongs to the window, so it must not move with the node.
void FXQIconList::paintViewArea(FXQTerminal* node, FXPaintDevice* dc, const FXQRect& area) {
    int64_t x = 0, y = 0;
    node->toContent(x, y);
    contentToWindow(x, y);
    // The origin is moved back from the node to the window, and restored by the opposite shift
    // afterwards; the two must match, or what the caller draws next is displaced. For a node at y
    // 40, area y 5 is painted as 45.
    dc->translateOrigin(int32_t(-x), int32_t(-y));
    paintBackgroundArea(dc, FXQRect{int32_t(area.x + x), int32_t(area.y + y), area.w, area.h});
    dc->translateOrigin(int32_t(x), int32_t(y));
}

void FXQIconList::paint(FXPaintDevice* dc, const FXRectangle& area) {
    FXQBrowserView::paint(dc, area);
    // Drawn after the base has painted, so that the notice for an empty list lies on top of the
    // background.
    if (isEmpty() && style_.font) {
        dc->setForeground(style_.colors[1]);
        dc->setTextFont(style_.font);
        const FXString text = Text(1975, u"No items to display");
        // Below the header when it shows, which would otherwise cover the text.
        const int32_t top = viewMode_ == Details && header_->shown() ? header_->getHeight() : 0;
        dc->drawText(5, top + style_.font->getFontAscent() + 5, text.text(),
                     uint32_t(text.length()));
    }
    if (isEditing() && editor_->shown()) {
        dc->setForeground(0xFF000000u);
        // A frame one pixel outside the editor, drawn by the list because it lies outside the
        // editor's own window.
        dc->drawRectangle(editor_->getX() - 1, editor_->getY() - 1, editor_->getWidth() + 1,
                          editor_->getHeight() + 1);
    }
}

// ---- groups and items ----------------------------------------------------------

FXQBrowserViewGroup* FXQIconList::createGroup(int32_t id, const FXQBrowserItem* item) {
    // The browser's own group item is used only when the list does not group by a column. It is
    // cloned, so the group has an item of its own.
    const FXQBrowserItem* gi = item && !isGroupingOn() ? item->getGroupItem() : nullptr;
    auto* g = new FXQIconGroup(&root(), id, gi ? gi->clone() : nullptr, this);
    if (isGroupingOn() && item) {
        // The caption is the plain text that getGroupId() compares, so a mark-up column does not
        // show its tags.
        g->setCaption(plainCellText(item, groupColumn_));
    }
    // The box starts with the state the browser has for the group's item, or unchecked without
    // one. syncGroupCheck() adjusts it later from the items.
    if (options_ & ICONLIST_GROUP_CHECKS)
        g->setCheck(gi && getBrowser() ? getBrowser()->getCheckState(gi) : 0);
    if (options_ & ICONLIST_GROUP_EXPANDERS) g->setExpanded(0, false);
    return g;
}

FXString FXQIconList::cellTextFor(const FXQBrowserItem* item, int32_t column) {
    // Just the name column has a text here. The others get an empty string, which itemAdded()
    // takes as a reason to make no cell.
    if (column != COLUMN_NAME_ID || !getBrowser()) return FXString();
    // The browser's item text is a name: plain text, also in a mark-up cell.
    const FXString text = getBrowser()->getItemText(item);
    return (columnFlags(column) & COLUMN_MARKUP) ? FXQBrowser::plainInMarkup(text) : text;
}

FXString FXQIconList::plainCellText(const FXQBrowserItem* item, int32_t column) {
    FXString text = cellTextFor(item, column);
    if (!(columnFlags(column) & COLUMN_MARKUP)) return text;
    // The characters the mark-up shows: what a caption draws and what
    // items group by.
    FXQIconItemFormatted cell(nullptr);
    cell.setText(text);
    return cell.sortText();
}

FXQBrowserViewItem* FXQIconList::createElement(FXQBrowserViewGroup* group, FXQBrowserItem* item) {
    auto* e = new FXQIconItem(group, item);
    // The cells are filled at once, so the new item can be measured before its first layout.
    itemAdded(e);
    return e;
}

void FXQIconList::itemAdded(FXQIconItem* item) {
    // The name cell is set even when its text is empty, because List, Icons, Tiles and Category
    // draw that cell alone.
    item->setColumnText(0, cellTextFor(item->getItem(), 0));
    for (int32_t i = 0; i < header_->getNumItems(); ++i) {
        const FXQColumn* c = header_->column(i);
        if (!c || c->id == COLUMN_NAME_ID) continue;
        // The check column gets a cell without text; its box is drawn from the check state.
        if (c->id == COLUMN_CHECK_ID) {
            item->setColumnRenderer(c->id);
            continue;
        }
        const FXString text = cellTextFor(item->getItem(), c->id);
        if (!text.empty()) item->setColumnText(c->id, text);
    }
    // A new item can be wider or higher than those measured so far.
    cellsDirty_ = true;
}

FXQIconItem* FXQIconList::itemOf(const FXQBrowserItem* item) {
    // Null when the item has no view in this list, or its view is no icon item.
    return item ? dynamic_cast<FXQIconItem*>(terminalFor(item)) : nullptr;
}

// Finds the group for an item by comparing its text with the first item of each group, and gives
// an id not yet in use when none matches. With no groups the first id is -1 + 1 = 0; after 0 and 1
// comes 2.
int32_t FXQIconList::getGroupId(const FXQBrowserItem* item) {
    if (!isGroupingOn()) return FXQBrowserViewGroup::kCommonGroup;
    const FXString sortText = plainCellText(item, groupColumn_);
    const bool numeric = (columnFlags(groupColumn_) & COLUMN_NUMERIC) != 0;
    int32_t top = -1;
    for (FXQTerminal* t : root().children()) {
        auto* g = dynamic_cast<FXQIconGroup*>(t);
        if (!g || g->getId() == FXQBrowserViewGroup::kCommonGroup) continue;
        // Counted before the test for children, so the id of a group that is empty just now is not
        // given out twice.
        top = std::max(top, g->getId());
        if (g->children().empty()) continue;
        auto* first = dynamic_cast<FXQIconItem*>(g->children().front());
        if (first &&
            FXQCompareCellTexts(first->getColumnSortText(groupColumn_), sortText, numeric) == 0)
            return g->getId();
    }
    return top + 1;
}

void FXQIconList::setCurrentFor(const FXQBrowserItem* item) {
    // The element is noted before the base moves it, since afterwards nothing tells which label
    // has to close.
    FXQTerminal* before = getCurrentElement();
    FXQBrowserView::setCurrentFor(item);
    if (viewMode_ >= Icons && before != getCurrentElement()) {
        // Labels expand on the current item: the rows change height.
        cellsDirty_ = true;
        relayout(false);
        for (FXQTerminal* t : {before, getCurrentElement()})
            if (t) {
                t->recalc();
                if (auto* c = t->getContainer()) c->recalc();
            }
    }
}

// Asks for new measures of the current item in the modes from Icons on. List and Details have rows
// of one height and need none.
void FXQIconList::remeasureCurrent() {
    FXQTerminal* t = getCurrentElement();
    if (viewMode_ < Icons || !t) return;
    // The label of the focused, selected item is shown in full: its row
    // changes height with the focus.
    cellsDirty_ = true;
    relayout(false);
    t->recalc();
    // The group is marked too, because its height is made up of those of its rows.
    if (auto* c = t->getContainer()) c->recalc();
}

int32_t FXQIconList::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    const int32_t answer = FXQBrowserView::onFocusIn(sender, sel, data);
    FXQTerminal* t = getCurrentElement();
    const FXQBrowserItem* item = t ? getElementItem(t) : nullptr;
    FXQBrowser* b = getBrowser();
    const FXQBrowserItem* bc = b ? b->getCurrentItem() : nullptr;
    // The view and the browser agree on the current item, so just its label opens now that the
    // focus is here. When they differ, ICONLIST_FOCUS_SELECTS makes the view's item current and
    // activates it.
    if (item && bc && item->isSameItem(bc)) {
        remeasureCurrent();
    } else if (item && (options_ & ICONLIST_FOCUS_SELECTS)) {
        // item belongs to a view element that the calls below may cause to be rebuilt; the clone
        // outlives that.
        FXQBrowserItem* held = item->clone();
        setCurrentFor(held);
        activate(held, 1, 0);
        delete held;
    }
    return answer;
}

// Treats the empty parts of a group as no element, so a click or a hover beside the caption does
// not hit the group. Items are returned as found.
FXQTerminal* FXQIconList::elementAt(int32_t x, int32_t y) {
    FXQTerminal* t = FXQBrowserView::elementAt(x, y);
    auto* g = dynamic_cast<FXQIconGroup*>(t);
    if (!g) return t;
    int64_t cx = x, cy = y;
    windowToContent(cx, cy);
    int64_t gx = 0, gy = 0;
    g->toContent(gx, gy);
    // The window point is turned into content coordinates and then taken relative to the group,
    // which is what hitPart() expects.
    return g->hitPart(int32_t(cx - gx), int32_t(cy - gy)) == FXQIconGroup::Outside ? nullptr : t;
}

int32_t FXQIconList::onSetChanged(FXObject* sender, FXSelector sel, void* data) {
    // A selection change of the current item grows or shrinks its label.
    FXQTerminal* t = getCurrentElement();
    const FXQBrowserItem* item = t ? getElementItem(t) : nullptr;
    FXQBrowser* b = getBrowser();
    // Only the selected set matters, since an opened label needs focus and selection together;
    // data is the item that changed.
    if (item && data && b && b->getChangeRecord().set == FXQBrowser::SetSelected &&
        item->isSameItem(static_cast<const FXQBrowserItem*>(data)))
        remeasureCurrent();
    // Entering and leaving share this handler, so the type decides which base handler goes on with
    // the notice.
    if (FXSELTYPE(sel) == FXQBrowser::NotifyEnteredSet)
        return FXQBrowserView::onEntered(sender, sel, data);
    return FXQBrowserView::onLeft(sender, sel, data);
}

int32_t FXQIconList::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    FXQTerminal* t = getCurrentElement();
    const FXQBrowserItem* item = t ? getElementItem(t) : nullptr;
    FXQBrowser* b = getBrowser();
    // Only the label of a selected item was open, so only then does losing the focus change a
    // height.
    if (item && b && b->isSelected(item)) remeasureCurrent();
    return FXQBrowserView::onFocusOut(sender, sel, data);
}

void FXQIconList::relayout(bool all) {
    cellsDirty_ = true;
    FXQBrowserView::relayout(all);
    for (FXQTerminal* g : root().children())
        if (auto* c = dynamic_cast<FXQContainer*>(g)) {
            // layout() passes over items whose flag is clear, so each group and each item is asked
            // for a new layout by itself.
            g->recalc();
            for (FXQTerminal* t : c->children()) t->recalc();
        }
}

void FXQIconList::applyChanges(uint32_t flags) {
    // The column has to exist before the base makes new items, because itemAdded() creates the
    // check cell from the header's columns.
    ensureCheckColumn();
    FXQBrowserView::applyChanges(flags);
    // The item being renamed may have disappeared from the browser; its edit is then dropped
    // without a commit.
    if (isEditing() && !itemOf(editItem_)) finishEdit(false);
    // The children are copied for the loop below, as syncGroupCheck() sends messages whose
    // handlers could change the list while it runs.
    if ((options_ & ICONLIST_GROUP_CHECKS) && (options_ & ICONLIST_GROUP_CHECK_SYNC))
        for (FXQTerminal* t : std::vector<FXQTerminal*>(root().children()))
            if (auto* g = dynamic_cast<FXQIconGroup*>(t)) syncGroupCheck(g);
}

// ---- group check boxes ---------------------------------------------------------

int32_t FXQIconList::aggregateCheck(FXQIconGroup* group) {
    // Gives 0 when nothing is checked, 1 when all items are, and 2 in between. One of three
    // checked gives 2, a single partly checked item also gives 2, and an empty group gives 0.
    size_t items = 0, checked = 0;
    bool partly = false;
    for (FXQTerminal* t : group->children()) {
        if (!dynamic_cast<FXQIconItem*>(t)) continue;
        ++items;
        const int32_t state = getElementCheckState(t);
        if (state == 1)
            ++checked;
        else if (state == 2)
            partly = true;
    }
    if (checked == 0 && !partly) return 0;
    return checked == items ? 1 : 2;
}

void FXQIconList::syncGroupCheck(FXQIconGroup* group) {
    // Groups without a box have no state to keep in step.
    if (!group || !group->hasCheckBox()) return;
    FXQBrowser* b = getBrowser();
    const FXQBrowserItem* own = group->getItem();
    // When the browser has the group's own item checked, the group counts as checked whatever its
    // items say; otherwise they decide.
    const int32_t want = own && b && b->getCheckState(own) == 1 ? 1 : aggregateCheck(group);
    // No message is sent when the box is right already, so targets hear of real changes only.
    if (group->getCheck() == want) return;
    handleMessage(this, FXSEL(MsgCommand, want == 1 ? CmdGroupChecked : CmdGroupUnchecked), group);
    // The messages know only checked and unchecked. A partly checked group is reported as
    // unchecked, which sets the box to 0, and the third state is put in afterwards.
    if (want == 2) group->setCheck(2);
}

int32_t FXQIconList::onCmdToggleGroupCheck(FXObject* sender, FXSelector sel, void* data) {
    auto* g = dynamic_cast<FXQIconGroup*>(static_cast<FXQBrowserViewGroup*>(data));
    FXQBrowser* b = getBrowser();
    // Without the sync option the items are left alone and the base does the toggling.
    if (!(options_ & ICONLIST_GROUP_CHECK_SYNC) || !g || !b)
        return FXQBrowserView::onCmdToggleGroupCheck(sender, sel, data);
    const int32_t before = g->getCheck();
    // A box that is empty or partly checked checks all items; only a fully checked one clears
    // them.
    const bool check = before != 1;
    // The items are told one by one; the group's box follows once, at the
    // end, not after every item.
    std::vector<FXQBrowserItem*> items;
    // The items are cloned before the first change, because each change sends notices that may
    // rebuild the view.
    for (FXQTerminal* t : g->children())
        if (dynamic_cast<FXQIconItem*>(t))
            if (const FXQBrowserItem* item = getElementItem(t)) items.push_back(item->clone());
    // While this is set, onCmdItemCheckChanged() redraws the item but does not work out the group
    // again.
    syncing_ = true;
    for (FXQBrowserItem* item : items) {
        b->setItemCheck(item, 0, true, check ? 1 : 0);
        delete item;
    }
    syncing_ = false;
    // An answer of 0 means that nobody took the change, and the box goes back to its former state.
    // Changes already made to the items stay.
    if (!handleMessage(this, FXSEL(MsgCommand, check ? CmdGroupChecked : CmdGroupUnchecked), g))
        g->setCheck(before);
    return 1;
}

int32_t FXQIconList::onCmdItemCheckChanged(FXObject*, FXSelector, void* data) {
    auto* t = static_cast<FXQTerminal*>(data);
    if (!t) return 1;
    // A single item has changed, so the box of its group may have to move to another state, such
    // as from checked to partly checked.
    if ((options_ & ICONLIST_GROUP_CHECK_SYNC) && !syncing_)
        syncGroupCheck(dynamic_cast<FXQIconGroup*>(t->getContainer()));
    redraw(t);
    return 1;
}

int32_t FXQIconList::onCmdGroupCheck(FXObject*, FXSelector sel, void* data) {
    auto* g = dynamic_cast<FXQIconGroup*>(static_cast<FXQTerminal*>(data));
    // The 0 for something that is not a group tells onCmdToggleGroupCheck() that the message was
    // not taken.
    if (!g) return 0;
    g->setCheck(FXSELID(sel) == CmdGroupChecked ? 1 : 0);
    redraw(g);
    return 1;
}

// ---- tips, help and the screen -------------------------------------------------

FXString FXQIconList::itemDescription(const FXQBrowserItem* item) {
    return getBrowser() ? getBrowser()->getTypeText(item) : FXString();
}

int32_t FXQIconList::onQueryTip(FXObject* sender, FXSelector sel, void* data) {
    // In CATEGORY the hovered item's description answers the help query
    // instead.
    if (viewMode_ == Category) return 0;
    return FXQBrowserView::onQueryTip(sender, sel, data);
}

int32_t FXQIconList::onQueryHelp(FXObject* sender, FXSelector sel, void* data) {
    if (viewMode_ != Category) return FXQBrowserView::onQueryHelp(sender, sel, data);
    // The item under the pointer answers, not the current one; with none under it the query stays
    // open.
    const FXQBrowserItem* item = hot_ ? getElementItem(hot_) : nullptr;
    if (!item || !sender) return 0;
    FXString text = itemDescription(item);
    // The text is passed by address and lives only during this call, so the sender has to copy
    // what it wants to keep.
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &text);
    return 1;
}

int32_t FXQIconList::onDisplayChanged(FXObject* sender, FXSelector sel, void* data) {
    // A new depth or screen: the corner picture is composed again (or no
    // longer shown) at the next paint.
    dropCornerBuffer();
    update();
    // Two messages share this handler. The screen events still need the window's own handling,
    // while the other one ends here.
    if (FXSELTYPE(sel) == MsgScreenEvents) return FXWindow::onScreenEvents(sender, sel, data);
    return 1;
}

// ---- sorting and grouping ------------------------------------------------------

void FXQIconList::setSortColumn(int32_t column, int32_t order) {
    // Notes column and order but does not put the items in order; sortByColumn() and
    // loadSettings() call sort() afterwards.
    sortOrder_ = order;
    setSort(column, order);
}

void FXQIconList::sortByColumn(int32_t column) {
    const int32_t i = header_->findColumnById(column);
    if (i < 0) return;
    auto* hi = dynamic_cast<FXQHeaderItem*>(header_->retrieveItem(i));
    if (!hi) return;
    int32_t dir = hi->column().sortDirection;
    // Choosing the sorted column again reverses it. Another column starts with the direction it
    // had last, or with 1 the first time: one click gives 1, a second -1, and coming back later
    // from another column gives -1 again.
    if (column == getSortColumn() && sortOrder_ != 0) {
        if (dir == 0) dir = sortOrder_;
        dir = -dir;
    } else if (dir == 0) {
        dir = 1;
    }
    // Kept in the column itself, so each one remembers its direction while another is sorted by.
    hi->column().sortDirection = dir;
    setSortColumn(column, dir);
    sort();
    for (int32_t k = 0; k < header_->getNumItems(); ++k) {
        const FXQColumn* c = header_->column(k);
        // Arrow 2 means none and goes to all columns but the sorted one, which gets 1 for order 1
        // and 0 otherwise. onHeaderUpdate() follows the same rule.
        header_->setArrowDir(k, c && c->id == getSortColumn() ? (sortOrder_ == 1 ? 1 : 0) : 2);
    }
    update();
}

int32_t FXQIconList::compareItems(FXQBrowserViewItem* a, FXQBrowserViewItem* b, int32_t column) {
    auto* x = dynamic_cast<FXQIconItem*>(a);
    auto* y = dynamic_cast<FXQIconItem*>(b);
    if (!x || !y) return 0;
    // A column that is not in the header orders nothing. The name column is excepted, so names
    // sort without a header.
    if (column != COLUMN_NAME_ID && header_->findColumnById(column) < 0) return 0;
    if (column == COLUMN_CHECK_ID) {
        // Unchecked comes first, then checked, then partly checked, after the states 0, 1 and 2.
        const int32_t d = getElementCheckState(x) - getElementCheckState(y);
        return d < 0 ? -1 : d > 0 ? 1 : 0;
    }
    const uint32_t flags = columnFlags(column);
    if (flags & COLUMN_ORDINAL) {
        const int64_t p = itemOrdinal(x->getItem()), q = itemOrdinal(y->getItem());
        // The values are compared, not subtracted, since the difference of two 64-bit numbers can
        // overflow.
        return p == q ? 0 : p > q ? 1 : -1;
    }
    return FXQCompareCellTexts(x->getColumnSortText(column), y->getColumnSortText(column),
                               (flags & COLUMN_NUMERIC) != 0);
}

int64_t FXQIconList::itemOrdinal(const FXQBrowserItem* item) {
    // The number that columns with COLUMN_ORDINAL sort by, with 0 for no item.
    return item ? int64_t(item->getValue()) : 0;
}

int32_t FXQIconList::compareGroups(FXQBrowserViewGroup* a, FXQBrowserViewGroup* b) {
    // Groups are compared by their first items, which is enough because the items of a group share
    // its text. Empty groups, and all groups when grouping is off, count as equal.
    if (!isGroupingOn() || a->children().empty() || b->children().empty()) return 0;
    return compareItems(dynamic_cast<FXQBrowserViewItem*>(a->children().front()),
                        dynamic_cast<FXQBrowserViewItem*>(b->children().front()), groupColumn_);
}

void FXQIconList::setGroupingAllowed(bool allowed) {
    // Changes the permission alone: the group column is kept, and nothing is laid out again here.
    listFlags_ = allowed ? (listFlags_ | 0x10u) : (listFlags_ & ~0x10u);
}

bool FXQIconList::isGroupingOn() const {
    // COLUMN_CHECK_ID as the group column means no grouping at all.
    return (listFlags_ & 0x10u) && groupColumn_ != COLUMN_CHECK_ID;
}

void FXQIconList::setListMarkup(bool on) {
    const uint32_t flags = on ? (listFlags_ | 0x2u) : (listFlags_ & ~0x2u);
    // Stops here when nothing changes, as the work below makes all items anew.
    if (flags == listFlags_) return;
    listFlags_ = flags;
    // Every cell changes kind: the items are made again from the browser.
    markPending(FXQBrowser::UpdRoot);
    relayout(true);
    update();
}

void FXQIconList::setGroupColumn(int32_t column) {
    if (column == groupColumn_) return;
    // Turning grouping off is possible at any time, while a real column needs the permission.
    if (column != COLUMN_CHECK_ID && !(listFlags_ & 0x10u)) return;
    const int32_t old = header_->findColumnById(groupColumn_);
    if (old >= 0) {
        auto* hi = dynamic_cast<FXQHeaderItem*>(header_->retrieveItem(old));
        // The former group column comes back only if grouping had hidden it. One the user had
        // hidden before stays hidden.
        if (hi && (hi->column().flags & COLUMN_GROUPED_HIDDEN)) {
            hi->column().flags &= ~COLUMN_GROUPED_HIDDEN;
            header_->showColumn(old, true);
        }
    }
    const int32_t now = header_->findColumnById(column);
    if (now >= 0) {
        auto* hi = dynamic_cast<FXQHeaderItem*>(header_->retrieveItem(now));
        // COLUMN_GROUPED_HIDDEN is set only on a column that was showing, which lets the step
        // above tell the two cases apart next time.
        if (hi && header_->isItemShown(now)) {
            header_->hideColumn(now, true);
            hi->column().flags |= COLUMN_GROUPED_HIDDEN;
        } else if (hi) {
            hi->column().flags &= ~COLUMN_GROUPED_HIDDEN;
        }
    }
    // Set before the rebuild, because getGroupId() and createGroup() read it for each item that is
    // placed.
    groupColumn_ = column;
    // Groups made for the old column cannot be used any more, so the list is emptied and filled
    // again.
    clear();
    markPending(FXQBrowser::UpdRoot);
    relayout(true);
}

// ---- menus ---------------------------------------------------------------------

bool FXQIconList::fillSortMenu(FXMenuPane* pane) {
    // Says whether anything was added, so that the caller can drop an empty pane.
    bool any = false;
    for (int32_t i = 0; i < header_->getNumItems(); ++i) {
        const FXQColumn* c = header_->column(i);
        if (!c || !(c->flags & COLUMN_SORTABLE) || (c->flags & COLUMN_NOT_IN_SORT_MENU)) continue;
        // Just the columns whose ids can be turned into a menu id are listed; onCmdSort() works
        // the column out again from that id.
        if (!FXQColumnMenuIds::offered(c->id)) continue;
        new FXMenuCommand(pane, c->caption, nullptr, this, FXQColumnMenuIds::sortId(c->id),
                          0x4000000u);
        any = true;
    }
    return any;
}

bool FXQIconList::fillGroupMenu(FXMenuPane* pane) {
    bool any = false;
    for (int32_t i = 0; i < header_->getNumItems(); ++i) {
        const FXQColumn* c = header_->column(i);
        // A column has to be sortable as well as groupable to be offered here.
        if (!c || !(c->flags & COLUMN_SORTABLE) || !(c->flags & COLUMN_GROUPABLE)) continue;
        if (!FXQColumnMenuIds::offered(c->id)) continue;
        new FXMenuCommand(pane, c->caption, nullptr, this, FXQColumnMenuIds::groupId(c->id),
                          0x4000000u);
        any = true;
    }
    return any;
}

bool FXQIconList::buildContextMenu(FXMenuPane* pane) {
    return buildContextMenu(pane, nullptr, 0);
}

bool FXQIconList::buildContextMenu(FXMenuPane* pane, const FXQBrowserItem* item, uint32_t flags) {
    if (!pane) return false;
    // The menu of an item is the browser's own.
    if (item) return fillPopup(pane, item, 3);
    // A single mode leaves nothing to choose, so no mode entries are made.
    if (allowedModes_.size() >= 2) {
        FXMenuPane* modes = pane;
        // With bit 0x2 the modes go into a submenu; otherwise they stand directly in the menu,
        // with a separator below in both cases.
        if (flags & 0x2u) modes = new FXMenuPane(this);
        for (int32_t m : allowedModes_) {
            auto it = modeStyles_.find(m);
            // A style may bring its own name for the mode, which goes before the catalogue's.
            FXString caption = it != modeStyles_.end() ? it->second.caption : FXString();
            if (caption.empty())
                caption = m == List      ? Text(2319, u"List")
                          : m == Details ? Text(2316, u"Details")
                          : m == Icons   ? Text(2318, u"Icons")
                                         : Text(2321, u"Tiles");
            // onUpdMode() and onCmdMode() subtract the same 70 to get the mode back, so the three
            // places have to change together.
            new FXMenuCommand(modes, caption, nullptr, this, uint32_t(70 + m), 0x4000000u);
        }
        if (modes != pane) new FXMenuCascade(pane, Text(12, u"&View"), nullptr, modes);
        new FXMenuSeparator(pane);
    }
    // The pane is built first, and only then is it known whether it has entries; an empty one is
    // deleted instead of attached.
    auto* sortPane = new FXMenuPane(this);
    if (fillSortMenu(sortPane))
        new FXMenuCascade(pane, Text(2314, u"Arrange Ic&ons by\t\tArrange Icons by"), nullptr,
                          sortPane);
    else
        delete sortPane;
    if (listFlags_ & 0x10u) {
        auto* groupPane = new FXMenuPane(this);
        if (fillGroupMenu(groupPane))
            new FXMenuCascade(pane, Text(2317, u"&Group by\t\tGroup items by"), nullptr, groupPane);
        else
            delete groupPane;
    }
    bool choosable = false;
    for (int32_t i = 0; i < header_->getNumItems(); ++i) {
        const FXQColumn* c = header_->column(i);
        // One column that can be shown or hidden is enough. Fixed columns do not count, nor do
        // those that are both hidden and undeletable.
        if (c && !(c->flags & COLUMN_FIXED) &&
            (c->flags & (COLUMN_HIDDEN | COLUMN_UNDELETABLE)) !=
                (COLUMN_HIDDEN | COLUMN_UNDELETABLE))
            choosable = true;
    }
    // Columns can be seen in the details mode only, so the choice is offered only where that mode
    // is allowed.
    if (choosable &&
        std::find(allowedModes_.begin(), allowedModes_.end(), Details) != allowedModes_.end())
        new FXMenuCommand(pane, Text(2315, u"Choose Columns...\t\tChoose Columns"), nullptr, this,
                          CmdChooseDetails, 0);
    new FXMenuCommand(pane, Text(2320, u"&Refresh"), nullptr, this, CmdRefresh, 0);
    return true;
}

int32_t FXQIconList::onUpdMode(FXObject* sender, FXSelector sel, void*) {
    // Puts the check mark on the entry of the current mode each time the menu asks.
    const bool on = int32_t(FXSELID(sel)) - 70 == viewMode_;
    sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Check : FXWindow::Uncheck),
                          nullptr);
    return 1;
}

int32_t FXQIconList::onCmdMode(FXObject*, FXSelector sel, void*) {
    setViewMode(int32_t(FXSELID(sel)) - 70, true);
    return 1;
}

int32_t FXQIconList::onUpdSort(FXObject* sender, FXSelector sel, void*) {
    // The mark goes by the list's sort column, which also covers sorting started from the header.
    const bool on = int32_t(FXSELID(sel) - FXQColumnMenuIds::kSortFirst) == getSortColumn();
    sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Check : FXWindow::Uncheck),
                          nullptr);
    return 1;
}

int32_t FXQIconList::onCmdSort(FXObject*, FXSelector sel, void*) {
    const int32_t column = int32_t(FXSELID(sel) - FXQColumnMenuIds::kSortFirst);
    // The flag is tested again because the message can come from somewhere other than the menu.
    if (columnFlags(column) & COLUMN_SORTABLE) sortByColumn(column);
    return 1;
}

int32_t FXQIconList::onUpdGroup(FXObject* sender, FXSelector sel, void*) {
    const bool on = int32_t(FXSELID(sel) - FXQColumnMenuIds::kGroupFirst) == groupColumn_;
    sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Check : FXWindow::Uncheck),
                          nullptr);
    return 1;
}

int32_t FXQIconList::onCmdGroup(FXObject*, FXSelector sel, void*) {
    const int32_t column = int32_t(FXSELID(sel) - FXQColumnMenuIds::kGroupFirst);
    // Choosing the column already grouped by turns grouping off, so the entry works as a switch.
    if (column == groupColumn_)
        setGroupColumn(COLUMN_CHECK_ID);
    else if (columnFlags(column) & COLUMN_GROUPABLE)
        setGroupColumn(column);
    return 1;
}

int32_t FXQIconList::onCmdContextMenu(FXObject*, FXSelector, void* data) {
    // The menu outlives the call that opens it; it goes when the next one is opened, or with the
    // list.
    delete menu_;
    menu_ = new FXMenuPane(this);
    buildContextMenu(menu_);
    menu_->create();
    const auto* ev = static_cast<const FXEventRecord*>(data);
    // Without an event record the menu opens at the origin of the screen.
    menu_->popup(nullptr, ev ? ev->rootX : 0, ev ? ev->rootY : 0);
    return 1;
}

int32_t FXQIconList::onCmdChooseDetails(FXObject*, FXSelector, void*) {
    FXQChooseDetailsDialog dialog(this, header_);
    dialog.execute();
    // Done however the dialog was left, since it works on the header directly.
    relayout(true);
    return 1;
}

int32_t FXQIconList::onCmdCheckAll(FXObject*, FXSelector sel, void*) {
    FXQBrowser* b = getBrowser();
    if (!b) return 1;
    const bool check = FXSELID(sel) == CmdCheckAll;
    // Clones first: every change notifies, and the view may rebuild its
    // objects while it is told.
    std::vector<FXQBrowserItem*> items;
    for (FXQTerminal* g : root().children())
        if (auto* c = dynamic_cast<FXQContainer*>(g))
            for (FXQTerminal* t : c->children())
                if (dynamic_cast<FXQIconItem*>(t))
                    if (const FXQBrowserItem* item = getElementItem(t))
                        items.push_back(item->clone());
    for (FXQBrowserItem* item : items) {
        // Checking leaves disabled items out, while clearing reaches all of them. Each clone is
        // deleted right after its use.
        if (!check || b->isEnabled(item)) b->setItemCheck(item, 0, true, check ? 1 : 0);
        delete item;
    }
    return 1;
}

int32_t FXQIconList::onUpdCheckAll(FXObject* sender, FXSelector, void*) {
    // The two commands stay enabled whatever the items' states are.
    if (sender) sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::Enable), nullptr);
    return 1;
}

int32_t FXQIconList::onCmdRefresh(FXObject*, FXSelector, void*) {
    if (FXQBrowser* b = getBrowser()) b->requestUpdate(FXQBrowser::UpdRoot);
    return 1;
}

int32_t FXQIconList::onCmdToggleExpansion(FXObject*, FXSelector, void* data) {
    auto* g = static_cast<FXQIconGroup*>(data);
    if (g) g->setExpanded(g->isCollapsed() ? 0 : 1, true);
    relayout(false);
    return 1;
}

// ---- header --------------------------------------------------------------------

int32_t FXQIconList::onHeaderCommand(FXObject*, FXSelector, void* data) {
    const FXQColumn* c = header_->column(IntOf(data));

    // A click on a column that cannot be sorted is taken but has no effect.
    if (c && (c->flags & COLUMN_SORTABLE)) sortByColumn(c->id);
    return 1;
}

int32_t FXQIconList::onHeaderChanged(FXObject*, FXSelector sel, void*) {
    // A column added or removed makes the last fit useless, and -1 matches no view width, so the
    // next layout fits again. A plain change, such as a dragged width, keeps the fit and with it
    // the user's width.
    if (FXSELTYPE(sel) != MsgChanged) fittedWidth_ = -1;
    relayout(true);
    return 1;
}

int32_t FXQIconList::onHeaderUpdate(FXObject*, FXSelector, void*) {
    for (int32_t k = 0; k < header_->getNumItems(); ++k) {
        const FXQColumn* c = header_->column(k);
        const uint8_t dir =
            c && c->id == getSortColumn() && sortOrder_ != 0 ? (sortOrder_ == 1 ? 1 : 0) : 2;
        // Updates arrive often; an arrow is set only when it differs, so the header is not
        // repainted for nothing.
        if (header_->getArrowDir(k) != dir) header_->setArrowDir(k, dir);
    }
    return 1;
}

// ---- keyboard ------------------------------------------------------------------

FXQTerminal* FXQIconList::detailsStop(FXQTerminal* from, bool up) {
    // The stops in display order: a band that shows (unless its own item
    // is disabled), then the enabled rows of a group that is not collapsed.
    std::vector<FXQTerminal*> stops;
    // With a band g followed by rows a and b, down from a gives b, and up from g gives null, on
    // which onKeyPress() scrolls instead.
    for (FXQTerminal* t : root().children()) {
        auto* g = dynamic_cast<FXQIconGroup*>(t);
        if (!g) continue;
        if (g->bandHeight() > 0 && isElementEnabled(g)) stops.push_back(g);
        if (g->isCollapsed()) continue;
        for (FXQTerminal* e : g->children())
            if (dynamic_cast<FXQIconItem*>(e) && isElementEnabled(e)) stops.push_back(e);
    }
    if (stops.empty()) return nullptr;
    auto at = std::find(stops.begin(), stops.end(), from);
    // Starting from nothing, or from an element that is no stop, down goes to the first stop and
    // up goes nowhere.
    if (!from || at == stops.end()) return up ? nullptr : stops.front();
    if (up) return at == stops.begin() ? nullptr : *std::prev(at);
    return std::next(at) == stops.end() ? nullptr : *std::next(at);
}

void FXQIconList::moveToElement(FXQTerminal* element, uint32_t state) {
    activateElement(element, 1, state);
}

int32_t FXQIconList::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev) return 0;
    const int32_t code = ev->code;
    if (isEditing()) {
        // Tab takes over the name and, unlike Return and Escape, runs on into the code below. No
        // branch there uses it, so it ends in 0, unless the target takes it, and remains free to
        // move the focus.
        if (code == FXKeys::Tab) {
            finishEdit(true);
        } else if (code == FXKeys::Return || code == FXKeys::KpEnter) {
            finishEdit(true);
            return 1;
        } else if (code == Key::Escape) {
            finishEdit(false);
            return 1;
        } else {
            // Every other key belongs to the editor while a name is being edited; the list and its
            // target do not see it.
            return editor_->handleMessage(sender, sel, data);
        }
    }
    if (!isEnabled()) return 0;
    // The target is asked first and can take any key away from the list.
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
        return 1;
    const bool up = code == FXKeys::Up || code == FXKeys::KpUp;
    const bool down = code == FXKeys::Down || code == FXKeys::KpDown;
    const bool left = code == FXKeys::Left || code == FXKeys::KpLeft;
    const bool right = code == FXKeys::Right || code == FXKeys::KpRight;
    // Without navigation the arrow keys move the view, not the current item.
    if (options_ & ICONLIST_NO_NAVIGATION) {
        if (left || right) {
            setPosition(getScrollX() + (left ? 10 : -10), getScrollY());
            return 1;
        }
        if (up || down) {
            setPosition(getScrollX(), up ? 0 : -queryExtentHeight());
            return 1;
        }
    }
    FXQTerminal* cur = getCurrentElement();
    FXQTerminal* found = nullptr;
    FXQBrowser* b = getBrowser();
    // Home, End and the page keys stop at enabled items only and pass over groups.
    auto enabled = [&](FXQTerminal* t) {
        return t && dynamic_cast<FXQIconItem*>(t) && isElementEnabled(t);
    };
    if (code == FXKeys::Home || code == FXKeys::KpHome) {
        for (auto p = begin(); !p.atEnd && !found; p = next(p))
            if (enabled(iteratorItem(p))) found = iteratorItem(p);
    } else if (code == FXKeys::End || code == FXKeys::KpEnd) {
        for (auto p = previous(end()); !p.atEnd; p = previous(p)) {
            if (enabled(iteratorItem(p))) {
                found = iteratorItem(p);
                break;
            }
            // At the first position previous() gives the same place again; without this test the
            // loop would not end when no item is enabled.
            if (!previous(p).differs(p)) break;
        }
    } else if ((up || down) && viewMode_ == Details &&
               (options_ & (ICONLIST_GROUP_CHECKS | ICONLIST_GROUP_EXPANDERS))) {
        // With boxes or expanders on the groups their bands must be reachable by keyboard, so the
        // stops include them.
        found = detailsStop(cur, up);
        if (!found) {
            // With no further stop the key scrolls to the end instead, which brings parts into
            // view that cannot become current.
            setPosition(getScrollX(), up ? 0 : -queryExtentHeight());
            return 1;
        }
    } else if (up || down) {
        // Rows in the details mode form one sequence. The other modes search by place, since the
        // item below need not be the next one.
        if (viewMode_ == Details || !cur)
            found = cur ? (up ? previousEnabled() : nextEnabled()) : nullptr;
        else
            found = findNeighbour(cur, up ? Up : Down);
        // With no current item, down starts at the first enabled one; up finds nothing and scrolls
        // to the top.
        if (!cur && down) {
            for (auto p = begin(); !p.atEnd && !found; p = next(p))
                if (enabled(iteratorItem(p))) found = iteratorItem(p);
        }
        if (!found) {
            setPosition(getScrollX(), up ? 0 : -queryExtentHeight());
            return 1;
        }
    } else if (left || right) {
        if (viewMode_ == Details) {
            // The rows have no neighbours at their sides, so left and right scroll by 10 pixels.
            setPosition(getScrollX() + (left ? 10 : -10), getScrollY());
            return 1;
        }
        found = cur ? findNeighbour(cur, left ? Left : Right) : nullptr;
        if (!found) return 1;
    } else if (code == FXKeys::PageUp || code == FXKeys::KpPageUp || code == FXKeys::PageDown ||
               code == FXKeys::KpPageDown) {
        if (!cur) return 0;
        const bool back = code == FXKeys::PageUp || code == FXKeys::KpPageUp;
        // The key goes to the first enabled item at least one view height away. With a view of 200
        // and rows of 20 that is the tenth row on; if the list ends before, the last enabled one
        // passed is taken.
        const int64_t page = std::max(1, getViewHeight());
        int64_t cx = 0, cy = 0;
        cur->toContent(cx, cy);
        FXQTerminal* last = nullptr;
        for (auto p = back ? previous(positionOf(cur)) : next(positionOf(cur)); !p.atEnd;) {
            FXQTerminal* t = iteratorItem(p);
            if (enabled(t)) {
                last = t;
                int64_t tx = 0, ty = 0;
                t->toContent(tx, ty);
                if (back ? cy - ty >= page : ty - cy >= page) {
                    found = t;
                    break;
                }
            }
            if (back) {
                auto q = previous(p);
                // The same stop at the first position as for End.
                if (!q.differs(p)) break;
                p = q;
            } else {
                p = next(p);
            }
        }
        if (!found) found = last;
        if (!found) return 1;
    } else if (code == FXKeys::Return || code == FXKeys::KpEnter) {
        if (cur && b && isElementEnabled(cur)) {
            const FXQBrowserItem* item = getElementItem(cur);
            const FXQBrowserItem* bc = b->getCurrentItem();
            // Return opens the item only when the browser has the same current item as the view,
            // so it does not open one the browser has left.
            if (item && bc && item->isSameItem(bc)) {
                FXQBrowserItem* held = item->clone();
                // The item opened may lead to a rebuild of the view, which is why the clone is
                // passed and deleted only afterwards.
                handleMessage(this, FXSEL(MsgDoubleClicked, 0), held);
                delete held;
            }
        }
        return 1;
    } else if (code == Key::Delete || code == Key::KpDelete || code == Key::Insert ||
               code == Key::KpInsert) {
        const uint32_t cmd = code == Key::Insert || code == Key::KpInsert ? CmdInsert : CmdDelete;
        FXQBrowserProcessor* proc = b ? b->getProcessor() : nullptr;
        // The processor says whether it takes the command. It may get a null item, as inserting
        // makes sense in an empty list too.
        if (proc && proc->acceptsCommand(cmd)) {
            FXQBrowserItem* held =
                cur && getElementItem(cur) ? getElementItem(cur)->clone() : nullptr;
            proc->handleMessage(this, FXSEL(MsgCommand, cmd), held);
            delete held;
            return 1;
        }
        return 0;
    } else if ((code == FXKeys::Space || code == FXKeys::KpSpace) && !(ev->state & kAltMask)) {
        if (viewMode_ == Details && cur && b) {
            const FXQBrowserItem* item = getElementItem(cur);
            if (item) {
                FXQBrowserItem* held = item->clone();
                // Where clicks check items, Space makes the same call as a click on the check
                // column; otherwise it activates the item with the keys held.
                if (b->getOptions() & FXQBrowser::OptClickChecks)
                    b->setItemCheck(held, 0, true, 2);
                else
                    activate(held, 32, ev->state);
                delete held;
                return 1;
            }
        }
        return 0;
    } else {
        return 0;
    }
    // Reached with nothing found when, for example, Home meets a list without an enabled item.
    if (!found) return 0;
    moveToElement(found, ev->state);
    return 1;
}

int32_t FXQIconList::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    // The editor got the press, so it gets the release as well.
    if (isEditing()) return editor_->handleMessage(sender, sel, data);
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev || !isEnabled()) return 0;
    switch (ev->code) {
        case FXKeys::Space:
        case FXKeys::Left:
        case FXKeys::Up:
        case FXKeys::Right:
        case FXKeys::Down:
        case FXKeys::PageUp:
        case FXKeys::PageDown:
        case FXKeys::KpLeft:
        case FXKeys::KpUp:
        case FXKeys::KpRight:
        case FXKeys::KpDown:
        case FXKeys::KpPageUp:
        case FXKeys::KpPageDown:
            // The releases of these navigation keys are claimed here and do nothing more.
            return 1;
        default:
            return 0;
    }
}

// ---- mouse ---------------------------------------------------------------------

int32_t FXQIconList::onLeftPress(FXObject* sender, FXSelector sel, void* data) {
    // A click outside the editor accepts the name and is used up by that, so it does not select
    // another item as well.
    if (isEditing()) {
        finishEdit(true);
        return 1;
    }
    if (options_ & ICONLIST_NO_NAVIGATION) {
        // Without navigation a click just gives the list the focus.
        handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
        return 1;
    }
    return FXQBrowserView::onLeftPress(sender, sel, data);
}

int32_t FXQIconList::onItemClicked(FXObject* sender, FXSelector sel, void* data) {
    const auto* ev = getApp() ? getApp()->getEvent() : nullptr;
    if (viewMode_ == Details && ev && data && getBrowser()) {
        const FXQRect r = columnRect(COLUMN_CHECK_ID);
        int64_t x = ev->winX, y = ev->winY;
        // The event is in window coordinates and the column in content ones; without this step a
        // list scrolled sideways would test the wrong place.
        windowToContent(x, y);
        // For a column 20 wide at 0 this takes x 0 to 19.
        if (showsColumn(COLUMN_CHECK_ID) && x >= r.x && x < r.x + r.w) {
            const auto* item = static_cast<const FXQBrowserItem*>(data);
            // A click on the box of a disabled item is used up without effect, so it does not
            // select the row instead.
            if (getBrowser()->isEnabled(item)) {
                FXQBrowserItem* held = item->clone();
                getBrowser()->setItemCheck(held, 0, true, 2);
                delete held;
            }
            return 1;
        }
    }
    return FXQBrowserView::onCmdItemClicked(sender, sel, data);
}

int32_t FXQIconList::onGroupClicked(FXObject* sender, FXSelector sel, void* data) {
    auto* g = static_cast<FXQIconGroup*>(data);
    const auto* ev = getApp() ? getApp()->getEvent() : nullptr;
    if (g && ev) {
        int64_t x = ev->winX, y = ev->winY;
        windowToContent(x, y);
        int64_t gx = 0, gy = 0;
        g->toContent(gx, gy);
        const int32_t part = g->hitPart(int32_t(x - gx), int32_t(y - gy));
        // A part counts only when its option is on; otherwise the click goes on as one on the
        // group itself.
        if (part == FXQIconGroup::CheckBox && (options_ & ICONLIST_GROUP_CHECKS)) {
            handleMessage(this, FXSEL(MsgCommand, CmdToggleGroupCheck), g);
            return 1;
        }
        if (part == FXQIconGroup::Expander && (options_ & ICONLIST_GROUP_EXPANDERS)) {
            handleMessage(this, FXSEL(MsgCommand, CmdToggleExpansion), g);
            return 1;
        }
    }
    return FXQBrowserView::onCmdGroupClicked(sender, sel, data);
}

int32_t FXQIconList::onListClicked(FXObject* sender, FXSelector sel, void* data) {
    // In Category a single click opens the item, by way of the double-click message.
    if (viewMode_ == Category) return handleMessage(this, FXSEL(MsgDoubleClicked, 0), data);
    return FXQBrowserView::onClicked(sender, sel, data);
}

int32_t FXQIconList::onMotion(FXObject*, FXSelector, void* data) {
    // Only Category has a hot item; elsewhere the movement is left to others.
    if (viewMode_ != Category) return 0;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev) return 0;
    FXQTerminal* t = elementAt(ev->winX, ev->winY);
    // Groups and disabled items count as empty space.
    if (!dynamic_cast<FXQIconItem*>(t) || !isElementEnabled(t)) t = nullptr;
    if (t == hot_) return 1;
    FXQTerminal* was = hot_;
    // Set before both elements are redrawn, since painting compares the item with hot_.
    hot_ = t;
    if (was) redraw(was);
    FXApp* app = getApp();
    if (t) {
        // The cursor changes only on the way in from empty space; going straight from one item to
        // the next keeps it.
        if (!was && app) setHoverCursor(app->getDefaultCursor(1));
        activate(getElementItem(t), 1, 0);
        redraw(t);
    } else {
        if (app) setHoverCursor(app->getDefaultCursor(0));
        // With no item under the pointer the browser has no current item either, which is the
        // reverse of the activation above.
        if (FXQBrowser* b = getBrowser()) b->setCurrentItem(nullptr, true);
    }
    return 1;
}

void FXQIconList::setHoverCursor(FXId* cursor) {
    if (!cursor) return;
    // Both cursors are set, so that the pointer looks the same with a mouse button held down.
    setDefaultCursor(cursor);
    setDragCursor(cursor);
}

int32_t FXQIconList::onLeave(FXObject*, FXSelector, void*) {
    if (hot_) {
        // hot_ is cleared only after this call, which needs the pointer.
        redraw(hot_);
        hot_ = nullptr;
        // The hand goes with the hot item: coming back over empty space
        // must show the arrow.
        if (FXApp* app = getApp()) setHoverCursor(app->getDefaultCursor(0));
        if (viewMode_ == Category)
            if (FXQBrowser* b = getBrowser()) b->setCurrentItem(nullptr, true);
    }
    // The target hears that the pointer has left whether or not an item was hot.
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgLeave, getSelector()), nullptr);
    return 1;
}

int32_t FXQIconList::onFocusSelf(FXObject* sender, FXSelector sel, void* data) {
    // Giving the focus to the list from outside ends a running edit and keeps the name typed.
    if (isEditing()) finishEdit(true);
    if (isEnabled() && canFocus()) setFocus();
    (void)sender;
    (void)sel;
    (void)data;
    return 1;
}

// ---- renaming in place ---------------------------------------------------------

void FXQIconList::startEdit(const FXQBrowserItem* item, int32_t column) {
    // One edit at a time; a second request is ignored and the first goes on. So is one for an item
    // that has no view here.
    if (isEditing()) return;
    FXQIconItem* view = itemOf(item);
    if (!view) return;
    // The name as it reads, also from a mark-up cell.
    const FXString text = view->getColumnSortText(column);
    editor_->setText(text);
    // The whole name is selected, so typing replaces it.
    editor_->handleMessage(this, FXSEL(MsgCommand, FXText::SelectAll), nullptr);
    editor_->setBackColor(FXColorRef::makeColor(style_.colors[0]));
    editor_->setTextColor(style_.colors[1]);
    editor_->setSelBackColor(style_.colors[7]);
    editor_->setSelTextColor(style_.colors[8]);
    if (style_.font) editor_->setFont(style_.font);
    // Names wrap in the modes from Icons on, as their labels do, and stay on one line in rows.
    editor_->setTextStyle(viewMode_ > Details ? TEXT_WORDWRAP : 0);
    editFlags_ |= 1u;
    delete editItem_;
    // A clone, because the view item may be made again during the edit; layout() and finishEdit()
    // look the present one up from it.
    editItem_ = item->clone();
    editColumn_ = column;
    editor_->show();
    editor_->setFocus();
    // The editor gets its place and size from the layout asked for here.
    recalc();
}

void FXQIconList::finishEdit(bool accept) {
    if (!isEditing()) return;
    // Cleared first, so that whatever the commit sets off finds no edit running and does not
    // finish it a second time.
    editFlags_ &= ~1u;
    FXQIconItem* view = itemOf(editItem_);
    // A name is committed only while its item still has a view; otherwise the edit is dropped even
    // when accepted.
    if (accept && view)
        handleMessage(this, FXSEL(MsgCommand, CmdCommitEdit), view);
    else
        recalc();
    editor_->hide();
    // The focus goes back to the list, from where the keys move on.
    setFocus();
    // The clone is kept up to here because the commit runs while the edit still refers to it.
    delete editItem_;
    editItem_ = nullptr;
    update();
}

int32_t FXQIconList::onEditorChanged(FXObject*, FXSelector, void*) {
    // The editor's size follows its text, and layout() is where that is worked out.
    recalc();
    return 1;
}

int32_t FXQIconList::onCmdCommitEdit(FXObject*, FXSelector, void* data) {
    auto* view = static_cast<FXQIconItem*>(data);
    if (!view) return 0;
    const FXString now = editor_->getText();
    // An unchanged name is reported to nobody; the item is just painted again where the editor
    // was.
    if (now == view->getColumnSortText(editColumn_)) {
        view->repaint();
        return 1;
    }
    // What the user typed is plain text, also in a mark-up cell.
    const bool markup = (columnFlags(editColumn_) & COLUMN_MARKUP) != 0;
    const FXQIconItem::Cell* cell = view->cell(editColumn_);
    auto* formatted =
        cell ? dynamic_cast<const FXQIconItemFormatted*>(cell->renderer.get()) : nullptr;
    // Kept in the cell's own form, as source for a mark-up cell, so that putting it back restores
    // the formatting as well.
    const FXString old = formatted ? formatted->markup() : view->getColumnText(editColumn_);
    // The cell shows the new name before the target is asked, so a handler can read it from the
    // view it is given.
    view->setColumnText(editColumn_, markup ? FXQBrowser::plainInMarkup(now) : now);
    const int32_t taken =
        getTarget() ? getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()), view) : 0;
    // An answer of 0, and likewise a list without a target, refuses the name and brings the old
    // one back.
    if (!taken) {
        view->setColumnText(editColumn_, old);
        return 0;
    }
    return 1;
}

// ---- settings ------------------------------------------------------------------

bool FXQIconList::saveSettings() {
    FXWindowSettings s(this);
    if (!s.isValid()) return false;
    s.writeStringEntry(u"ViewStyle", getViewModeName(viewMode_));
    const int32_t n = header_->getNumItems();
    if (n > 0) {
        const int32_t si = header_->findColumnById(getSortColumn());
        // The sort column is stored by name, not by position, so it is still found after columns
        // have been moved. Nothing is written while the list is unsorted.
        if (si >= 0 && sortOrder_ != 0) {
            s.writeStringEntry(u"SortColumnN", header_->column(si)->name);
            s.writeIntEntry(u"SortOrder", sortOrder_);
        }
        if (isGroupingOn()) {
            const int32_t gi = header_->findColumnById(groupColumn_);
            if (gi >= 0) s.writeStringEntry(u"GroupColumnN", header_->column(gi)->name);
        }
        FXString vis, ord;
        for (int32_t i = 0; i < n; ++i) {
            const FXQColumn* c = header_->column(i);
            // Each name is followed by a comma, as in NAME,DETAILS, and SplitNames() ignores the
            // last one. ColOrd holds all columns in their order, ColVis those not hidden.
            const FXString entry(c->name.text(), u",");
            ord = FXString(ord.text(), entry.text());
            if (!(c->flags & COLUMN_HIDDEN)) vis = FXString(vis.text(), entry.text());
        }
        s.writeStringEntry(u"ColVis", vis);
        s.writeStringEntry(u"ColOrd", ord);
    }
    return true;
}

namespace {

// Splits at commas and keeps empty names in the middle: A,,B, gives A, an empty name and B. The
// comma at the end adds nothing, and an empty text gives an empty list.
std::vector<FXString> SplitNames(const FXString& text) {
    std::vector<FXString> out;
    int32_t start = 0;
    const int32_t n = text.length();
    for (int32_t i = 0; i <= n; ++i) {
        if (i == n || text[i] == u',') {
            if (i > start)
                out.push_back(FXString::fromUtf16(text.text() + start, i - start));
            else if (i < n)
                out.push_back(FXString());
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

bool FXQIconList::loadSettings() {
    FXWindowSettings s(this);
    if (!s.isValid()) return false;
    // The present mode is the fallback, so without a saved one nothing changes.
    setViewModeByName(s.readStringEntry(u"ViewStyle", getViewModeName(viewMode_)));
    const int32_t n = header_->getNumItems();
    if (n > 0) {
        const std::vector<FXString> order = SplitNames(s.readStringEntry(u"ColOrd", FXString()));
        int32_t pos = 0, read = 0;
        for (const FXString& name : order) {
            // An empty name ends the reading, and no more names are looked at than there are
            // columns.
            if (name.empty() || read >= n) break;
            ++read;
            const int32_t at = header_->findColumnByName(name);
            // pos is the next place to fill. A name that no longer exists is passed over without
            // using up a place.
            if (at < 0 || pos >= n) continue;
            // The column moves up by swaps with its neighbour, so the others keep their order.
            // With NAME, CHECK, DETAILS and a saved DETAILS, the swaps 2 with 1 and 1 with 0 give
            // DETAILS, NAME, CHECK; columns not named end up behind those that are.
            for (int32_t k = at; k > pos; --k) header_->exchangeItems(k, k - 1);
            for (int32_t k = at; k < pos; ++k) header_->exchangeItems(k, k + 1);
            ++pos;
        }
        const FXString visText = s.readStringEntry(u"ColVis", FXString());
        // An empty entry leaves the columns as they are; taken literally it would hide all of
        // them.
        if (!visText.empty()) {
            for (int32_t i = 0; i < n; ++i) header_->hideColumn(i);
            for (const FXString& name : SplitNames(visText)) {
                const int32_t at = name.empty() ? -1 : header_->findColumnByName(name);
                if (at >= 0) header_->showColumn(at);
            }
        }
        relayout(true);
        const FXString sortName = s.readStringEntry(u"SortColumnN", FXString());
        const int32_t si = sortName.empty() ? -1 : header_->findColumnByName(sortName);
        if (si >= 0) {
            const int32_t order = s.readIntEntry(u"SortOrder", sortOrder_);
            auto* hi = dynamic_cast<FXQHeaderItem*>(header_->retrieveItem(si));
            const int32_t id = header_->column(si)->id;
            // Only -1 stays as it is; any other number read becomes 1, so the order is always one
            // of the two that sorting knows.
            setSortColumn(id, order == -1 ? -1 : 1);
            // The column has to know its direction as well, or the next click on it would not
            // reverse the order shown.
            if (hi) hi->column().sortDirection = sortOrder_;
            sort();
        }
    }
    // Grouping comes last, because it hides its own column and the visibility step above could
    // show it again.
    if (listFlags_ & 0x10u) {
        const FXString g = s.readStringEntry(u"GroupColumnN", FXString());
        const int32_t gi = g.empty() ? -1 : header_->findColumnByName(g);
        if (gi >= 0) setGroupColumn(header_->column(gi)->id);
    }
    return true;
}
