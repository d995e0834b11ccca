/*
 * Keeps one list item's cells, measures them, places them and paints them. A cell comes into being
 * when a text, an icon or a renderer is first set for its column; those setters mark the item for
 * layout. layout() then turns the list's mode and column rectangles into an icon and a text
 * rectangle per cell, and paint() draws from these stored rectangles, so a layout has to come
 * between a change and its painting. Mode, style, selection and focus are read from the owning
 * list on each call.
 */
#include "fox_supp/fxq_icon_item.h"

#include <algorithm>

#include "fox_supp/fxq_icon_formatted.h"
#include "fox_supp/fxq_icon_list.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_skin.h"

FXIMPLEMENT(FXQIconItem, FXQBrowserViewItem, nullptr, 0)

FXQIconItem::FXQIconItem(FXQContainer* parent, FXQBrowserItem* item)
    : FXQBrowserViewItem(parent, item) {}

FXQIconItem::~FXQIconItem() = default;

void FXQIconItem::create() {
    if (!(flags_ & kCreated)) {
        // All three sizes are created, not just the one the present mode shows, so that a change
        // of mode finds its icons ready to draw.
        for (auto& [column, c] : cells_) {
            (void)column;
            for (auto& sizes : c.icons)
                for (FXIcon* icon : sizes)
                    if (icon) icon->create();
        }
        createResources();
    }
    FXQBrowserViewItem::create();
}

// Null while the item's window is not an icon list. The other methods test for that; paintCell()
// alone relies on paint() having tested it.
FXQIconList* FXQIconItem::getList() const {
    return dynamic_cast<FXQIconList*>(getWindow());
}

// Null for a column that has no cell. Cells sit in a std::map, so the pointer stays good while
// other columns are added.
const FXQIconItem::Cell* FXQIconItem::cell(int32_t column) const {
    auto it = cells_.find(column);
    return it == cells_.end() ? nullptr : &it->second;
}

// Mark-up wins when a column carries both the mark-up and the progress flag. Without a list the
// flags count as 0, which gives a plain text cell.
void FXQIconItem::setColumnRenderer(int32_t column) {
    FXQIconList* list = getList();
    const uint32_t flags = list ? list->columnFlags(column) : 0;
    const bool markup = (flags & COLUMN_MARKUP) != 0;
    const bool progress = (flags & COLUMN_PROGRESS) && !markup;
    // The index operator makes the cell when it is missing, so after this call the column has an
    // entry and a renderer.
    Cell& c = cells_[column];
    FXQIconItemText* now = c.renderer.get();
    const bool isProgress = dynamic_cast<FXQIconItemProgress*>(now) != nullptr;
    // A renderer of the right kind is kept with its text; only the layout is asked for again, as
    // the column's alignment flags may have changed.
    if (now && now->isFormatted() == markup && isProgress == progress) {
        flags_ |= kNeedsLayout;
        return;
    }
    // A cell that changes kind keeps what it showed: plain text becomes
    // protected mark-up (it shows the same characters, never a tag), and
    // mark-up becomes its plain text.
    FXString text;
    // The text is read out before c.renderer is assigned, because that assignment destroys the
    // object that now and f point to.
    if (auto* f = dynamic_cast<FXQIconItemFormatted*>(now))
        text = markup ? f->markup() : f->sortText();
    else if (now)
        text = markup ? FXQBrowser::plainInMarkup(now->getText()) : now->getText();
    FXApp* app = list ? list->getApp() : nullptr;
    if (markup)
        c.renderer = std::make_unique<FXQIconItemFormatted>(list);
    else if (progress)
        c.renderer = std::make_unique<FXQIconItemProgress>(app);
    else
        c.renderer = std::make_unique<FXQIconItemTextSimple>(app);
    if (!text.empty()) c.renderer->setText(text);
    flags_ |= kNeedsLayout;
}

void FXQIconItem::setColumnText(int32_t column, const FXString& text) {
    auto it = cells_.find(column);
    if (it == cells_.end() || !it->second.renderer) {
        setColumnRenderer(column);
        // setColumnRenderer() has just made the entry, so this second lookup cannot miss.
        it = cells_.find(column);
    }
    FXQIconItemText* r = it->second.renderer.get();
    // A mark-up cell is compared by its source, not by what it shows: two sources can show the
    // same characters and still look different, for instance in bold.
    if (auto* f = dynamic_cast<FXQIconItemFormatted*>(r)) {
        if (f->markup() == text) return;
    } else if (r->getText() == text) {
        return;
    }
    r->setText(text);
    repaint();
    flags_ |= kNeedsLayout;
    // The list's cell size and fitted columns can depend on this text, so the list is told as well
    // as the item.
    if (FXQIconList* list = getList()) list->markCells();
}

FXString FXQIconItem::getColumnText(int32_t column) const {
    const Cell* c = cell(column);
    return c && c->renderer ? c->renderer->getText() : FXString();
}

FXString FXQIconItem::getColumnSortText(int32_t column) const {
    const Cell* c = cell(column);
    return c && c->renderer ? c->renderer->sortText() : FXString();
}

void FXQIconItem::createResources() {
    for (auto& [column, c] : cells_) {
        (void)column;
        if (c.renderer) c.renderer->createResources();
    }
}

void FXQIconItem::setColumnIcon(int32_t column, size_t index, FXIcon* icon, int32_t size) {
    // The size picks one of the three slots of an entry; iconAt() and paintCell() choose the same
    // slot from the view mode. Other values are ignored before a cell is made.
    if (size < 0 || size > 2) return;
    Cell& c = cells_[column];
    if (!c.renderer) setColumnRenderer(column);
    // Entries skipped over are filled with null icons. Setting index 2 on an empty stack gives
    // three entries, and painting passes over the empty 0 and 1.
    if (c.icons.size() <= index) c.icons.resize(index + 1, std::array<FXIcon*, 3>{});
    c.icons[index][size_t(size)] = icon;
    // A row added to a list already on the screen is not created itself;
    // its icons are drawn all the same, so they are made now.
    if (icon && ((flags_ & kCreated) || (getWindow() && getWindow()->isCreated()))) icon->create();
    flags_ |= kNeedsLayout;
}

// Gives the icon in the size of the current mode, or null when the stack is too short or that size
// was never set. Without a list the first size is used.
FXIcon* FXQIconItem::iconAt(const Cell& c, size_t entry) const {
    FXQIconList* list = getList();
    const int32_t s = list ? FXQIconList::iconSizeOf(list->getViewMode()) : 0;
    return entry < c.icons.size() ? c.icons[entry][size_t(s)] : nullptr;
}

// The width a cell needs, used for the list mode and for columns that measure themselves. An icon
// 16 wide and a text 40 wide give 9 + 18 + 40 = 67; a column without a cell still takes 9, and the
// check column is a fixed 20.
int32_t FXQIconItem::columnWidth(int32_t column) {
    if (column == COLUMN_CHECK_ID) return 16 + 4;
    auto it = cells_.find(column);
    if (it == cells_.end()) return 9;
    FXQIconList* list = getList();
    FXFont* font = list ? list->getStyle().font : nullptr;
    int32_t w = 9;
    if (FXIcon* icon = iconAt(it->second, 0)) w += icon->getWidth() + 2;
    if (it->second.renderer) w += it->second.renderer->textWidth(font);
    return w;
}

// Measures the name cell by wrapping its renderer to the given width, so the call changes the
// renderer's line breaks; layoutCell() wraps again for the final width. In Icons mode an icon 32
// high and a text 26 high give 36 + 2 + 30 = 68.
int32_t FXQIconItem::heightForWidth(int32_t width) {
    auto it = cells_.find(0);
    FXQIconList* list = getList();
    if (it == cells_.end() || !list || !it->second.renderer) return 0;
    Cell& c = it->second;
    FXFont* font = list->getStyle().font;
    const int32_t mode = list->getViewMode();
    FXIcon* icon = iconAt(c, 0);
    const int32_t iconPart = icon ? icon->getHeight() + 4 : 0;
    int32_t left = c.icon.x, iw = icon ? icon->getWidth() : 0;
    // c.icon.x comes from the last layout and is 0 before the first one. Category then measures
    // with a margin of 4, and with 48 for an absent icon, so the first height is already close to
    // the laid out one.
    if (mode == FXQIconList::Category) {
        if (left == 0) left = 4;
        if (iw == 0) iw = 48;
    }
    // In Icons mode the label has the whole width under the icon; in the others it shares the row
    // with it. A width of 196 with the icon at 2 and 48 wide leaves 196 - 2 - 48 - 8 = 138.
    const int32_t textW = mode == FXQIconList::Icons ? width - 4 : width - left - iw - 8;
    c.renderer->wrap(font, std::max(0, textW), 2, false);
    const int32_t textPart = c.renderer->heightForWidth(font, textW) + 4;
    // Icon and label stand one above the other here, so their heights add up; side by side, as
    // below, the taller one decides.
    if (mode == FXQIconList::Icons) return iconPart + 2 + textPart;
    int32_t h = std::max(iconPart, textPart);
    // A row or tile is never lower than the skin behind it.
    if (FXImage* skin = list->getHighlightSkin()) h = std::max(h, skin->getHeight() + 6);
    return h;
}

void FXQIconItem::layout() {
    FXQIconList* list = getList();
    // Without a list kNeedsLayout stays set, so the item still counts as not laid out.
    if (!list) return;
    if (list->getViewMode() == FXQIconList::Details) {
        for (auto& [column, c] : cells_) {
            (void)c;
            if (!list->showsColumn(column)) continue;
            FXQRect r = list->columnRect(column);
            // columnRect() counts from the left edge of the header, the cells from the left edge
            // of the item.
            r.x -= x_;
            // An indented row (a group with a check box) starts its first
            // column later.
            if (r.x < 0) {
                // With an indent of 20, a first column at 0 that is 100 wide comes out at -20; it
                // is cut to start at 0 with a width of 80, so its right edge still meets the
                // header's.
                r.w = std::max(0, r.w + r.x);
                r.x = 0;
            }
            r.y = 0;
            r.h = h_;
            layoutCell(column, r);
        }
    } else {
        // Outside the details mode just the name cell is placed, over the whole item; other cells
        // keep their old rectangles.
        layoutCell(0, FXQRect{0, 0, w_, h_});
    }
    flags_ &= ~kNeedsLayout;
}

// Sets c.icon and c.text for one cell inside r, in item coordinates, and wraps the renderer to the
// width that is left. paintCell(), textRect() and updateColumnArea() all work from these two
// rectangles.
void FXQIconItem::layoutCell(int32_t column, const FXQRect& r) {
    auto it = cells_.find(column);
    FXQIconList* list = getList();
    if (it == cells_.end() || !list) return;
    Cell& c = it->second;
    FXFont* font = list->getStyle().font;
    const int32_t fh = font ? font->getFontHeight() : 13;
    const int32_t mode = list->getViewMode();
    FXIcon* icon = iconAt(c, 0);
    const int32_t iw = icon ? icon->getWidth() : 0, ih = icon ? icon->getHeight() : 0;
    if (mode == FXQIconList::List || mode == FXQIconList::Details) {
        const int32_t x = r.x + 2;
        int32_t tx = r.x + 2;
        if (column == COLUMN_CHECK_ID) {
            c.icon = FXQRect{x, std::max(0, (r.h - 16) / 2), 16, 16};
            tx = r.x + 4 + 16;
        } else if (icon) {
            c.icon = FXQRect{x, std::max(0, (r.h - ih) / 2), iw, ih};
            tx = r.x + 4 + iw;
        } else {
            c.icon = FXQRect{x, 0, 0, 0};
        }
        // For a cell at 0 that is 100 wide with an icon 16 wide, the text starts at 20 and has 100
        // - 20 - 2 = 78 pixels.
        const int32_t avail = std::max(0, r.w - (tx - r.x) - 2);
        int32_t used = c.renderer ? c.renderer->wrap(font, avail, 1, true) : 0;
        const uint32_t flags = list->columnFlags(column);
        // Bit 1 centres the text and bit 2 moves it to the right edge; with both set it is
        // centred. With 78 pixels available and 30 used, the shift is 24 or 48.
        if (flags & 1)
            tx += std::max(0, (avail - used) / 2);
        else if (flags & 2)
            tx += std::max(0, avail - used);
        // A row shows a single line, centred by the font height: 13 in a row of 20 starts at y 3.
        c.text = FXQRect{tx, std::max(0, (r.h - fh) / 2), std::min(used, avail), fh};
    } else if (mode == FXQIconList::Icons) {
        c.icon = FXQRect{r.x + std::max(0, (r.w - iw) / 2), 2, iw, ih};
        const int32_t used = c.renderer ? c.renderer->wrap(font, r.w - 4, 2, false) : 0;
        // A label of one line, or that of the focused item, gets its full height. Others are held
        // to two font heights, so a long name does not run into the item below.
        const bool full =
            (c.renderer && c.renderer->lineCount() < 2) || list->isFocusedElement(this);
        const int32_t th = full && c.renderer ? c.renderer->contentHeight(font) : 2 * fh;
        c.text = FXQRect{2 + std::max(0, (r.w - 4 - used) / 2), c.icon.y + 2 + ih, used, th};
    } else if (mode == FXQIconList::Tiles || mode == FXQIconList::Category) {
        int32_t ix = r.x + 2, iy = r.y + 2;
        // An icon taller than the tile stays at the top margin instead of getting a negative
        // offset.
        if (ih < r.h) iy = r.y + (r.h - ih) / 2;
        if (list->hasHighlightSkin()) ix += 6;
        c.icon = FXQRect{ix, iy, iw, ih};
        const int32_t tx = ix + 4 + iw;
        const int32_t avail = std::max(0, r.w - ix - iw - 6);
        const int32_t used = c.renderer ? c.renderer->wrap(font, avail, 2, false) : 0;
        // Category rows are made as high as their tallest item, so the label may show in full
        // there. A tile opens up only when focused and selected, the same condition under which
        // the list's expandedItemHeight() grants it more room.
        const bool full = mode == FXQIconList::Category ||
                          (c.renderer && c.renderer->lineCount() < 2) ||
                          (list->isFocusedElement(this) && list->isElementSelected(this));
        const int32_t th = full && c.renderer ? c.renderer->contentHeight(font) : 2 * fh;
        c.text = FXQRect{tx, th < r.h ? (r.h - th) / 2 : 2, used, th};
    }
}

FXQRect FXQIconItem::textRect() {
    const Cell* c = cell(0);
    FXQIconList* list = getList();
    if (!c || !list) return FXQRect{};
    FXFont* font = list->getStyle().font;
    const int32_t fh = font ? font->getFontHeight() : 13;
    const int32_t mode = list->getViewMode();
    if (mode == FXQIconList::List || mode == FXQIconList::Details) {
        // The area starts from the icon's rectangle, not from c.text, which is only as wide as the
        // present name: an editor needs the room up to the item's edge. The cell has to be laid
        // out first.
        const int32_t x = c->icon.x + 2 + c->icon.w;
        return FXQRect{x, (h_ - fh) / 2, w_ - x - 2, fh};
    }
    if (mode == FXQIconList::Icons)
        return FXQRect{2, c->icon.y + 2 + c->icon.h, w_ - 4,
                       c->renderer ? c->renderer->contentHeight(font) : fh};
    return FXQRect{c->icon.x + 4 + c->icon.w, 2, w_ - c->icon.x - c->icon.w - 6, h_ - 2};
}

int32_t FXQIconItem::checkFrame() {
    FXQIconList* list = getList();
    if (!list) return 0;
    const int32_t state = list->getElementCheckState(this);
    // State 2, partly checked, shows as checked here. A checked, focused row gives 4 + 1 = 5, and
    // a disabled, unchecked one gives 3.
    const int32_t c = state == 1 || state == 2 ? 1 : 0;
    const int32_t v = !list->isElementEnabled(this) ? 3 : list->isFocusedElement(this) ? 1 : 0;
    return 4 * c + v;
}

// Repaints just the two rectangles of the last layout, leaving the rest of the row alone. A column
// without a cell is ignored.
void FXQIconItem::updateColumnArea(int32_t column) {
    const Cell* c = cell(column);
    if (!c) return;
    repaint(c->text.x, c->text.y, c->text.w, c->text.h);
    repaint(c->icon.x, c->icon.y, c->icon.w, c->icon.h);
}

void FXQIconItem::paint(FXPaintDevice* dc, const FXQRect&) {
    FXQIconList* list = getList();
    if (!list) return;
    const FXQIconListStyle& st = list->getStyle();
    const bool sel = list->isElementSelected(this);
    const bool focus = list->hasFocus();
    const int32_t mode = list->getViewMode();
    FXColor back = st.colors[0];
    if (mode == FXQIconList::Details && sel) back = focus ? st.colors[3] : st.colors[4];
    // The highlight skin: behind a selected row, and behind the hot item
    // (the list without the focus) or the focused current item in CATEGORY.
    FXImage* skin = list->getHighlightSkin();
    bool skinned = false;
    if (skin && mode == FXQIconList::Details) skinned = sel;
    if (skin && mode == FXQIconList::Category)
        skinned = (this == list->getHotItem() && !focus) || list->isFocusedElement(this);
    // Over a corner picture an unmarked item lets the list's background
    // show through.
    const bool through = list->paintsBackgrounds() && !skinned && !sel;
    if (through) {
        paintThroughView(dc);
    } else {
        // Under a details skin the plain background is filled in, not the selection colour,
        // because the skin itself marks the row.
        dc->setForeground(skinned && mode == FXQIconList::Details ? st.colors[0] : back);
        dc->fillRectangle(0, 0, w_, h_);
    }
    if (skinned) {
        FXThemeXP::drawSkinRect(
            dc, FXRectangle(0, 0, int16_t(w_), int16_t(h_)), skin,
            FXRectangle(0, 0, int16_t(skin->getWidth()), int16_t(skin->getHeight())),
            FXThemeXP::SkinAll);
    }
    // The member keeps whether a skin was drawn. The local flag then also covers the corner
    // picture and goes to paintCell() as transparent, which keeps the plain text colours on a
    // skinned selected row.
    skinned_ = skinned;
    skinned = skinned || through;
    if (mode == FXQIconList::Details) {
        // The check box is drawn from the list's check state and needs no cell in the map, so it
        // is painted apart and skipped in the loop below.
        if (list->showsColumn(COLUMN_CHECK_ID)) {
            FXQRect r = list->columnRect(COLUMN_CHECK_ID);
            r.x -= x_;
            paintCell(dc, COLUMN_CHECK_ID, FXQRect{r.x, 0, r.w, h_}, skinned);
        }
        for (auto& [column, c] : cells_) {
            (void)c;
            if (column == COLUMN_CHECK_ID || !list->showsColumn(column)) continue;
            FXQRect r = list->columnRect(column);
            r.x -= x_;
            // The same cut as in layout(), so the painted area and the stored rectangles agree on
            // an indented row.
            if (r.x < 0) {
                r.w = std::max(0, r.w + r.x);
                r.x = 0;
            }
            paintCell(dc, column, FXQRect{r.x, 0, r.w, h_}, skinned);
        }
        // In the details mode the focus frame runs round the whole row; for the other modes
        // paintCell() draws it round the label.
        if (list->isFocusedElement(this)) {
            dc->setForeground(st.colors[1]);
            dc->drawFocusRectangle(0, 0, w_, h_);
        }
    } else if (mode != FXQIconList::Thumbnails) {
        paintCell(dc, 0, FXQRect{0, 0, w_, h_}, skinned);
    }
}

void FXQIconItem::paintCell(FXPaintDevice* dc, int32_t column, const FXQRect& r, bool transparent) {
    FXQIconList* list = getList();
    const FXQIconListStyle& st = list->getStyle();
    const bool sel = list->isElementSelected(this);
    const bool enabled = list->isElementEnabled(this);
    const bool focus = list->hasFocus();
    const int32_t mode = list->getViewMode();
    FXColor fore = st.colors[1], back = st.colors[0];
    // Selection colours apply only where paint() has filled the row with them; over a skin the
    // plain text colour stays. A disabled item overrides either one below.
    if (sel && !transparent) {
        fore = focus ? st.colors[5] : st.colors[6];
        back = focus ? st.colors[3] : st.colors[4];
    }
    if (!enabled) fore = st.colors[9];
    auto it = cells_.find(column);
    if (column == COLUMN_CHECK_ID) {
        // The check box drawn as the strip's frame would show it.
        const int32_t frame = checkFrame();
        // The remainder of the frame by 4 gives the look (3 disabled, 1 focused) and frames from 4
        // up carry the tick. In a row of 20 the box of 13 starts at y 3.
        const FXQRect b{r.x + 2, std::max(0, (r.h - 13) / 2), 13, 13};
        dc->setForeground(frame % 4 == 3 ? 0xFFC0C0C0u : 0xFFFFFFFFu);
        dc->fillRectangle(b.x, b.y, b.w, b.h);
        dc->setForeground(frame % 4 == 1 ? 0xFFD77800u : 0xFF404040u);
        dc->drawRectangle(b.x, b.y, b.w - 1, b.h - 1);
        if (frame >= 4) {
            dc->setForeground(frame % 4 == 3 ? 0xFF808080u : 0xFF000000u);
            dc->drawLine(b.x + 3, b.y + 6, b.x + 5, b.y + 9);
            dc->drawLine(b.x + 5, b.y + 9, b.x + 10, b.y + 3);
        }
        return;
    }
    if (it == cells_.end()) return;
    Cell& c = it->second;
    const size_t size = size_t(FXQIconList::iconSizeOf(mode));
    // All entries are drawn at the same place in stack order, so overlays land on top of entry 0.
    for (size_t i = 0; i < c.icons.size(); ++i) {
        FXIcon* icon = c.icons[i][size];
        if (!icon) continue;
        if (!enabled)
            dc->drawIconSunken(icon, c.icon.x, c.icon.y);
        else if (sel || this == list->getHotItem())
            dc->drawIconShaded(icon, c.icon.x, c.icon.y);
        else
            dc->drawIcon(icon, c.icon.x, c.icon.y);
    }
    // While the name is edited in place the editor stands where the label would be, so the label
    // is left out, and the focus frame with it.
    if (list->isEditing() && list->isFocusedElement(this) && column == 0) return;
    if (c.renderer) {
        dc->setForeground(fore);
        dc->setBackground(back);
        const bool expanded = enabled && sel && list->isFocusedElement(this);
        const bool underline = mode == FXQIconList::Category && this == list->getHotItem();
        c.renderer->paint(dc, st.font, c.text.x, c.text.y, std::max(c.text.w, 0),
                          std::max(c.text.h, 0), expanded, transparent, underline, mode);
    }
    if (mode != FXQIconList::Details && mode != FXQIconList::Category &&
        list->isFocusedElement(this)) {
        dc->setForeground(st.colors[1]);
        dc->drawFocusRectangle(c.text.x - 1, c.text.y - 1, c.text.w + 2, c.text.h + 2);
    }
    (void)r;
}
