/*
 * Draws each disk as a horizontal line: a cell for the disk, then blocks for its regions, sized in
 * proportion. The browser view base asks for groups and elements; createGroup makes a line with
 * its disk cell, and createElement adds the blocks. Items read their texts and sizes from the disk
 * objects when they are built, and painting uses those stored values. Disk cells share one
 * process-wide column width, which they enlarge during layout before the lines divide their own
 * width. Keys move, select, scroll or start commands.
 */
#include "products/imager/dagui/fxq_da_graph_view.h"

#include <algorithm>
#include <vector>

#include "fox_supp/fxq_processor.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_layout.h"
#include "resizer/backup/errors_image.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_scrollbar.h"

using Processor::AutoRef;
using Processor::QueryFrom;

namespace {

constexpr FXColor kText = 0xFF560000u;  // dark blue
constexpr FXColor kBlockBack = 0xFFF6F2F0u, kBlockBackDisabled = 0xFFDCDCDCu;
constexpr FXColor kDiskBack = 0xFFE6DCD6u, kFrame = 0xFF8C7F78u;
constexpr FXColor kUsedBar = 0xFF80D8F8u;  // pale yellow
constexpr FXColor kErrorMark = 0xFF2020E0u;
constexpr FXColor kSelectionBar = 0xFFC06020u;
constexpr FXColor kMarker = 0xFF208020u;

// Only ever enlarged by growDiskColumn(); resetDiskColumnWidth() is the way to make it narrow
// again.
int32_t disk_column_width = 0;  // shared by every graph, GUI thread only

// A missing text interface and a failed GetText both give an empty string, which the callers treat
// as nothing to show.
FXString Text(Processor::Interface* object, uint32_t column) {
    AutoRef<Processor::TextInterface> t = QueryFrom<Processor::TextInterface>(object);
    Processor::String out;
    if (!t || !t->GetText(column, out, 0)) return FXString();
    return FXString(out);
}

// The separator appears only between two non-empty parts, so chained calls leave no stray blanks
// or empty lines.
FXString Join(const FXString& a, const FXString& between, const FXString& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    FXString out(a);
    out.appendString(between);
    out.appendString(b);
    return out;
}

int32_t Width(FXFont* f, const FXString& s) {
    return s.empty() ? 0 : f->getTextWidth(s.text(), s.length());
}

// The text fitted to `room` pixels with "..."; empty when nothing but the
// ellipsis would be left or even that does not fit.
FXString Fit(FXFont* f, const FXString& s, int32_t room, bool* cut = nullptr) {
    if (cut) *cut = false;
    if (s.empty() || room <= 0) return FXString();
    if (Width(f, s) <= room) return s;
    int32_t w = room;
    bool truncated = false;
    FXString fitted = FXFont::fitText(f, s, w, true, truncated);
    if (w > room || fitted.str() == icu::UnicodeString(u"...")) return FXString();
    if (cut) *cut = truncated;
    return fitted;
}

void DrawText(FXPaintDevice* d, int32_t x, int32_t y, const FXString& s) {
    if (!s.empty()) d->drawText(x, y, s.text(), uint32_t(s.length()));
}

bool IsKey(int32_t code, int32_t a, int32_t b) {
    return code == a || code == b;
}

constexpr int32_t kDelete = 0xFF1C, kKpDelete = 0x7F9F, kInsert = 0xFF63, kKpInsert = 0x7F9E;
constexpr uint32_t kControlOrAlt = 0x0C;
constexpr uint32_t kDeleteCommand = 66, kInsertCommand = 67;

}  // namespace

// ---- shared drawing -----------------------------------------------------------

int32_t FXQDaBaseGraphView::diskColumnWidth() {
    return disk_column_width;
}

void FXQDaBaseGraphView::resetDiskColumnWidth() {
    disk_column_width = 0;
}

// A narrower disk never shrinks the column: after 80, a request for 60 leaves it at 80.
void FXQDaBaseGraphView::growDiskColumn(int32_t width) {
    disk_column_width = std::max(disk_column_width, width);
}

// Label "Data" with letter C gives "Data (C:)"; without a label it is "C:", and without a letter
// just "Data".
FXString FXQDaBaseGraphView::partitionTitle(const FXString& label, uint8_t letter) {
    FXString l;
    // Any other value, 0 and lower case included, counts as no letter.
    if (letter >= 'A' && letter <= 'Z') {
        const char16_t t[3] = {char16_t(letter), u':', 0};
        l = FXString(t);
    }
    if (label.empty()) return l;
    if (l.empty()) return label;
    FXString out(label);
    out.append(u" (");
    out.appendString(l);
    out.append(u")");
    return out;
}

FXQDaHolderFacts FXQDaBaseGraphView::readHolder(Processor::Interface* object) {
    FXQDaHolderFacts f;
    AutoRef<DaProcessor::DiskSpace> space = QueryFrom<DaProcessor::DiskSpace>(object);
    // An object that is not disk space yields the default facts.
    if (!space) return f;
    f.first = space->FirstSector();
    f.size = space->SectorCount();
    const FXString type = Text(object, 5), sizeText = Text(object, 8);
    if (AutoRef<DaProcessor::Partition> p = QueryFrom<DaProcessor::Partition>(object)) {
        f.isPartition = true;
        f.freeSectors = p->FreeSectors();
        // Marked red for damage only: a file system of a version the
        // processors do not read is sound, and copied whole.
        f.fsError = resizer::Err::FileSystemDamaged(p->FileSystemError());
        f.letter = p->Letter();
        f.line1 = partitionTitle(FXString(p->Label()), f.letter);
        f.line2 = Join(sizeText, FXString(u" "), type);
        // The tip puts the type before the size, the block's second line the size before the type.
        f.tip = Join(f.line1, FXString(u"\n"), Join(type, FXString(u" "), sizeText));
    } else {
        f.line1 = type;
        f.line2 = sizeText;
        f.tip = Join(type, FXString(u" "), sizeText);
    }
    return f;
}

// Paints from back to front: background and frame, colour strip, error mark, used bar, texts, then
// the selection, focus and marker signs. A later step may cover an earlier one, so the order
// matters.
void FXQDaBaseGraphView::drawHolder(const FXQDaHolderFacts& holder, FXPaintDevice* d, FXFont* f,
                                    bool enabled, bool selected, bool marked, bool focused,
                                    FXColor colour, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    d->setForeground(enabled ? kBlockBack : kBlockBackDisabled);
    d->fillRectangle(x + 1, y + 1, w - 2, h - 2);
    d->setForeground(kFrame);
    d->drawRectangle(x, y, w - 1, h - 1);
    // An alpha of 0 is the transparent class and draws no strip; the width test keeps the strip's
    // width, w - 6, above zero.
    if ((colour >> 24) != 0 && w > 6) {
        d->setForeground(colour);
        d->fillRectangle(x + 2, y + 1, w - 6, 14);
    }
    if (holder.isPartition && holder.fsError) {
        d->setForeground(kErrorMark);
        d->fillRectangle(x + 4, y + 4, 8, 8);
    }
    if (holder.isPartition) {
        // A block 106 wide with 1000 sectors, 750 of them free, has an inner width of 100 and gets
        // a bar of 250 * 100 / 1000 = 25 pixels.
        const int32_t used = FXQDaGraphLayout::usedBarWidth(w, holder.size, holder.freeSectors);
        if (used > 0) {
            d->setForeground(kUsedBar);
            // Starts below the colour strip, which covers y + 1 to y + 14.
            d->fillRectangle(x + 3, y + 16, used, h - 22);
        }
    }
    // Clips the texts only. The clamps keep a very small block from passing a negative size.
    d->setClipRectangle(x + 6, y + 19, std::max(w - 12, 0), std::max(h - 22, 0));
    d->setTextFont(f);
    d->setForeground(kText);
    // The text room is narrower than the block by 16, so a block of the minimum width 24 has 8
    // pixels for text.
    const int32_t room = w - 16, ascent = f->getFontAscent(), fh = f->getFontHeight();
    bool cut = false;
    FXString l1 = Fit(f, holder.line1, room, &cut);
    // A label that does not fit gives way to the letter alone.
    if (holder.isPartition && cut && holder.letter >= 'A' && holder.letter <= 'Z')
        l1 = Fit(f, partitionTitle(FXString(), holder.letter), room);
    DrawText(d, x + 6, y + ascent + 19, l1);
    DrawText(d, x + 6, y + ascent + 19 + fh, Fit(f, holder.line2, room));
    // Must come before the marks below, which reach outside the text area.
    d->clearClipRegion();
    if (selected) {
        d->setForeground(kSelectionBar);
        d->fillRectangle(x, y + h - 5, w, 4);
    }
    if (focused) {
        d->setForeground(0xFF000000u);
        d->drawFocusRectangle(x + 3, y + 2, w - 7, h - 7);
    }
    if (marked) {
        d->setForeground(kMarker);
        d->fillRectangle(x + w - 13 - 2, y + 2, 13, 13);
    }
}

// Regions become holder items and anything else a disk item. The colour is asked for the item the
// new element holds; without a browser the element keeps its initial colour.
FXQDaGraphViewItem* FXQDaBaseGraphView::createItem(FXQDaBrowser* browser, FXQContainer* line,
                                                   FXQBrowserItem* item) {
    FXQDaGraphViewItem* made = nullptr;
    if (FXQDaBrowser::isDiskSpace(item))
        made = new FXQDaGraphHolderItem(line, item);
    else
        made = new FXQDaGraphDiskItem(line, item);
    if (browser) made->setColor(browser->itemColor(made->getItem()));
    return made;
}

// ---- items ----------------------------------------------------------------------

FXQDaGraphViewItem::FXQDaGraphViewItem(FXQContainer* line, FXQBrowserItem* item)
    : FXQBrowserViewItem(line, item) {}

// Null when the element's window is not a graph view; layout and painting then do nothing.
FXQDaGraphView* FXQDaGraphViewItem::view() const {
    return dynamic_cast<FXQDaGraphView*>(getWindow());
}

bool FXQDaGraphViewItem::setColor(FXColor colour) {
    // Repaints only on a real change, so a colour refresh does not redraw blocks of other classes.
    if (colour == colour_) return false;
    colour_ = colour;
    repaint();
    return true;
}

FXQDaGraphDiskItem::FXQDaGraphDiskItem(FXQContainer* line, FXQBrowserItem* item)
    : FXQDaGraphViewItem(line, item) {
    const auto* i = dynamic_cast<const FXQDaBrowserItem*>(getItem());
    DaProcessor::BrowserItem* o = i ? i->object() : nullptr;
    AutoRef<DaProcessor::Disk> disk =
        o ? QueryFrom<DaProcessor::Disk>(o) : AutoRef<DaProcessor::Disk>();
    // A dynamic-volumes disk shows only the word "Dynamic"; other disks show their size, and those
    // in an archive also their number on the first line.
    if (disk && disk->IsEasyVolumes()) {
        line2_ = FXString(u"Dynamic");
    } else if (o) {
        if (disk && disk->IsInArchive()) line1_ = Text(o, 9);
        line2_ = Text(o, 8);
    }
    // Builds up to three tip lines: "Disk" with the number, the total size, and the text of column
    // 11. Empty ones are dropped by Join.
    if (o) {
        const FXString number = Text(o, 9);
        if (!number.empty()) tip_ = Join(FXString(u"Disk"), FXString(u" "), number);
        const FXString size = Text(o, 8);
        if (!size.empty())
            tip_ =
                Join(tip_, FXString(u"\n"), Join(FXString(u"Total Size:"), FXString(u" "), size));
        tip_ = Join(tip_, FXString(u"\n"), Text(o, 11));
    }
    // Called here so that the shared column already covers this disk before any line is laid out.
    layout();
}

void FXQDaGraphDiskItem::layout() {
    FXQDaGraphView* v = view();
    // Leaves kNeedsLayout set, so getDefaultWidth() tries again later.
    if (!v) return;
    FXFont* f = v->getFont();
    const int32_t c = Width(f, line1_);
    // The 9 matches the indent paint() gives the first line. With texts of 20 and 60 pixels the
    // need is max(29, 60) + 10 = 70.
    needed_ = std::max(c + 9, Width(f, line2_)) + 10;
    FXQDaBaseGraphView::growDiskColumn(needed_);
    flags_ &= ~kNeedsLayout;
}

int32_t FXQDaGraphDiskItem::getDefaultWidth() {
    if (flags_ & kNeedsLayout) layout();
    // Answers the shared width, not needed_, so that the region blocks of all lines start at the
    // same x.
    return FXQDaBaseGraphView::diskColumnWidth();
}

void FXQDaGraphDiskItem::paint(FXPaintDevice* d, const FXQRect&) {
    FXQDaGraphView* v = view();
    if (!v) return;
    FXFont* f = v->getFont();
    const int32_t w = getWidth(), h = getHeight();
    d->setForeground(v->isElementEnabled(this) ? kDiskBack : kBlockBackDisabled);
    d->fillRectangle(1, 1, w - 2, h - 2);
    d->setForeground(kFrame);
    d->drawRectangle(0, 0, w - 1, h - 1);
    const int32_t fh = f->getFontHeight(), ascent = f->getFontAscent();
    // Centres two text lines: with a font height of 16 a line is 60 high and the text starts at
    // (60 - 32) / 2 = 14.
    const int32_t textX = 5, textY = (h - 2 * fh) / 2;
    d->setTextFont(f);
    d->setForeground(kText);
    DrawText(d, textX + 9, ascent + textY, line1_);
    DrawText(d, textX, ascent + textY + fh + 1, line2_);
    if (v->isElementSelected(this)) {
        d->setForeground(kSelectionBar);
        d->fillRectangle(0, h - 5, w, 4);
    }
    if (v->showsElementFocus(this)) {
        d->setForeground(0xFF000000u);
        d->drawFocusRectangle(3, 3, w - 9, h - 9);
    }
    if (v->isMarked(this)) {
        d->setForeground(kMarker);
        d->fillRectangle(w - 13 - 2, 2, 13, 13);
    }
}

FXQDaGraphHolderItem::FXQDaGraphHolderItem(FXQContainer* line, FXQBrowserItem* item)
    : FXQDaGraphViewItem(line, item) {
    const auto* i = dynamic_cast<const FXQDaBrowserItem*>(getItem());
    // Read once; paint() works from this copy and does not ask the object again.
    if (i && i->object()) facts_ = FXQDaBaseGraphView::readHolder(i->object());
}

int32_t FXQDaGraphHolderItem::getDefaultWidth() {
    // Only the minimum, used to find the narrowest line that fits. The real width comes from the
    // line's layout().
    return FXQDaGraphLayout::kMinBlockWidth;
}

void FXQDaGraphHolderItem::paint(FXPaintDevice* d, const FXQRect&) {
    FXQDaGraphView* v = view();
    if (!v) return;
    FXQDaBaseGraphView::drawHolder(
        facts_, d, v->getFont(), v->isElementEnabled(this), v->isElementSelected(this),
        v->isMarked(this), v->showsElementFocus(this), getColor(), 0, 0, getWidth(), getHeight());
}

// ---- lines ----------------------------------------------------------------------

FXQDaGraphViewLine::FXQDaGraphViewLine(FXQContainer* parent, int32_t id)
    : FXQBrowserViewGroup(parent, id, nullptr) {}

int32_t FXQDaGraphViewLine::getDefaultWidth() {
    int32_t w = 0;
    for (FXQTerminal* t : children()) w += t->getDefaultWidth();
    return w;
}

void FXQDaGraphViewLine::layout() {
    const std::vector<FXQTerminal*>& items = children();
    flags_ &= ~kNeedsLayout;
    if (items.empty()) return;
    // The disk cell is recognised only in first place, where createGroup puts it. A line without
    // one passes -1 as the column and shares its whole width among the regions.
    const bool hasDisk = dynamic_cast<FXQDaGraphDiskItem*>(items.front()) != nullptr;
    std::vector<uint64_t> sizes;
    for (size_t i = hasDisk ? 1 : 0; i < items.size(); ++i) {
        auto* g = dynamic_cast<FXQDaGraphViewItem*>(items[i]);
        sizes.push_back(g ? g->getSize() : 0);
    }
    const int32_t column = hasDisk ? items.front()->getDefaultWidth() : -1;
    // For width 570, column 70 and regions of 100 and 300 sectors, the spare is 500 - 72 + 24 =
    // 452. The first region gets 113 + 24 = 137, the last the remaining 363.
    const std::vector<int32_t> widths = FXQDaGraphLayout::lineWidths(getWidth(), column, sizes);
    int32_t x = 0;
    for (size_t i = 0; i < items.size() && i < widths.size(); ++i) {
        items[i]->position(x, 0, widths[i], getHeight());
        x += widths[i];
    }
}

// ---- the view -------------------------------------------------------------------

namespace {
using G = FXQDaGraphView;
const FXMapEntry kGraphMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, G, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, G, onKeyRelease),
    FXMAPFUNC(MsgMotion, 0, G, onMotion),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, G, onGraphTip),
};
}  // namespace

FXIMPLEMENT(FXQDaGraphView, FXQBrowserView, kGraphMap, sizeof(kGraphMap) / sizeof(kGraphMap[0]))

FXQDaGraphView::FXQDaGraphView(FXWindow* parent, FXQDaBrowser* browser, uint32_t options)
    : FXQBrowserView(parent, browser, options) {
    flags_ |= WINFLAG_ENABLED | WINFLAG_SHOWN;
    if (getApp()) setBackColor(getApp()->getBaseColor());
}

FXQDaGraphView::~FXQDaGraphView() = default;

FXFont* FXQDaGraphView::getFont() const {
    return getApp()->getFont0();
}

int32_t FXQDaGraphView::lineHeight() const {
    // The texts start 19 pixels down in a block, so 28 leaves 9 below them for the selection bar
    // and frame.
    return 2 * getFont()->getFontHeight() + 28;
}

// Only regions pass this test as blocks; the disk's own cell comes from createGroup instead.
bool FXQDaGraphView::isShown(const FXQBrowserItem* item) {
    if (!item || !getBrowser() || !getBrowser()->isVisible(item)) return false;
    return FXQDaBrowser::isPartition(item) || FXQDaBrowser::isFreeSpace(item) ||
           FXQDaBrowser::isUnsupportedSpace(item);
}

// A region and its disk must give the same id, or they would land on different lines. The mask
// clears the top bit so the id is never negative: 0x80000080 becomes 0x80.
int32_t FXQDaGraphView::getGroupId(const FXQBrowserItem* item) {
    DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(item);
    if (!o) return FXQBrowserViewGroup::kCommonGroup;
    if (AutoRef<DaProcessor::DiskSpace> s = QueryFrom<DaProcessor::DiskSpace>(o))
        return int32_t(s->DiskId() & 0x7FFFFFFF);
    if (AutoRef<DaProcessor::Disk> d = QueryFrom<DaProcessor::Disk>(o))
        return int32_t(d->DiskId() & 0x7FFFFFFF);
    return FXQBrowserViewGroup::kCommonGroup;
}

FXQBrowserViewGroup* FXQDaGraphView::createGroup(int32_t id, const FXQBrowserItem* item) {
    auto* line = new FXQDaGraphViewLine(&root(), id);
    const auto* region = dynamic_cast<const FXQDaBrowserItem*>(item);
    const FXQBrowserItem* disk = region ? region->getParent() : nullptr;
    // Made before any region is added, since the line's layout looks for the disk cell in front.
    // The parent belongs to the region item, so the cell gets a clone.
    if (disk) createItem(daBrowser(), line, disk->clone());
    return line;
}

FXQBrowserViewItem* FXQDaGraphView::createElement(FXQBrowserViewGroup* group,
                                                  FXQBrowserItem* item) {
    return createItem(daBrowser(), group, item);
}

int32_t FXQDaGraphView::getDefaultWidth() {
    int32_t widest = 0;
    for (FXQTerminal* t : root().children()) widest = std::max(widest, t->getDefaultWidth());
    return widest;
}

int32_t FXQDaGraphView::getDefaultHeight(int32_t width) {
    int32_t h = queryExtentHeight();
    // Leaves room for the horizontal scrollbar when the offered width is less than the widest line
    // needs.
    if (width < getDefaultWidth() && horizontalScrollbar())
        h += horizontalScrollbar()->getDefaultHeight(0);
    return h;
}

int32_t FXQDaGraphView::queryExtentWidth() {
    return getDefaultWidth();
}

int32_t FXQDaGraphView::queryExtentHeight() {
    return lineHeight() * int32_t(root().children().size());
}

void FXQDaGraphView::positionGroups() {
    // Every line gets the same width, at least that of the widest one, so the right edges agree
    // even when the view has to scroll.
    const int32_t w = std::max(getViewWidth(), getDefaultWidth()), h = lineHeight();
    int32_t y = 0;
    for (FXQTerminal* t : root().children()) {
        t->position(0, y, w, h);
        // Called directly because the line shares out its new width among its items only in
        // layout().
        t->layout();
        y += h;
    }
}

void FXQDaGraphView::layout() {
    // Comes first because positionGroups() reads the view width.
    FXQBrowserView::layout();
    positionGroups();
    if (horizontalScrollbar()) horizontalScrollbar()->setLine(FXQDaGraphLayout::kMinBlockWidth);
}

namespace {

// The layer walks the collecting disk of dynamic and GPT volumes only while
// its option is set: a graph whose browser shows that kind sets it for its
// own walk and gives the option back as it found it.
class EasyVolumesShown {
public:
    // The old value is pushed above a mark before it is overwritten; the destructor pops back to
    // that mark. Instances must therefore end in reverse order of their making, as nested locals
    // do.
    explicit EasyVolumesShown(bool show) {
        da_set_param(DaParam::kPush, DaParam::kStackMark);
        da_set_param(DaParam::kPush, DaParam::kEasyVolShow);
        da_set_param(DaParam::kEasyVolShow, show ? 1 : 0);
    }
    ~EasyVolumesShown() { da_set_param(DaParam::kPop, DaParam::kStackMark); }
    // A copy would pop the parameter stack a second time.
    EasyVolumesShown(const EasyVolumesShown&) = delete;
    EasyVolumesShown& operator=(const EasyVolumesShown&) = delete;
};

}  // namespace

void FXQDaGraphView::refresh(uint32_t mask) {
    // Recolours the existing blocks in place. isShown() also guards the daBrowser() use, as it is
    // false without a browser.
    if (mask & FXQDaBrowser::kColoursChanged) {
        for (FXQTerminal* g : root().children())
            if (auto* line = dynamic_cast<FXQContainer*>(g))
                for (FXQTerminal* t : line->children())
                    if (auto* item = dynamic_cast<FXQDaGraphViewItem*>(t))
                        if (isShown(item->getItem()))
                            item->setColor(daBrowser()->itemColor(item->getItem()));
    }
    FXQDaBrowser* b = daBrowser();
    // Must be a named local: the option has to stay set until applyChanges below has finished its
    // walk.
    EasyVolumesShown walk(b && !b->hiddenKinds().count(FXQDaKind::kCollecting));
    // Qualified on purpose: this class's own applyChanges() calls refresh(), so an unqualified
    // call would recurse without end.
    FXQBrowserView::applyChanges(mask);
}

void FXQDaGraphView::applyChanges(uint32_t flags) {
    refresh(flags);
}

// A partial mask loses the bits 0x01 and 0x10: 0x111 becomes 0x100, so colour changes still get
// through. The full mask passes untouched.
void FXQPreviewDaGraphView::refresh(uint32_t mask) {
    // The archive's disks do not follow the edited object; only the full
    // refresh the preview asks for once the archive is loaded fills it.
    FXQDaGraphView::refresh(mask == ~0u ? mask : mask & ~uint32_t(0x11));
}

FXString FXQDaGraphView::tipAt(int32_t x, int32_t y) {
    auto* item = dynamic_cast<FXQDaGraphViewItem*>(elementAt(x, y));
    return item ? item->getTip() : FXString();
}

// False means the command was not run, and onKeyPress then goes on to try the key's other
// meanings.
bool FXQDaGraphView::runCommand(uint32_t id) {
    if (!processor_ || !processor_->contains(id)) return false;
    processor_->onCommand(id, nullptr);
    return true;
}

int32_t FXQDaGraphView::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!shown() || !isEnabled()) return 0;
    // The target is asked first; when it handles the key, nothing below runs.
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
        return 1;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev) return 0;
    const int32_t code = ev->code;
    const uint32_t state = ev->state;
    using K = FXQContainerWindow;
    if (IsKey(code, kDelete, kKpDelete) && runCommand(kDeleteCommand)) return 1;
    if (IsKey(code, kInsert, kKpInsert) && runCommand(kInsertCommand)) return 1;
    if (code == FXKeys::Space) {
        // Space selects (or ticks) the current block; with Control or Alt,
        // or without a current block, it is left to the browser view and
        // plans nothing.
        const FXQBrowserItem* current = getElementItem(getCurrentElement());
        if (!current || (state & kControlOrAlt))
            return FXQBrowserView::onKeyPress(sender, sel, data);
        // A clone stays valid whatever the selection does to the view's elements; it is released
        // here afterwards.
        FXQBrowserItem* held = current->clone();
        // Where a click ticks a block (the backup's sources), Space ticks
        // the current one as the click does: the disk's cell the disk.
        if (getBrowser()->getOptions() & FXQBrowser::OptClickChecks)
            getBrowser()->setItemCheck(held, 0, true, 2);
        else
            getBrowser()->selectItem(held, uint32_t(code), state, true);
        delete held;
        return 1;
    }
    int dir = -1;
    if (IsKey(code, FXKeys::Left, FXKeys::KpLeft)) dir = K::Left;
    if (IsKey(code, FXKeys::Right, FXKeys::KpRight)) dir = K::Right;
    if (IsKey(code, FXKeys::Up, FXKeys::KpUp)) dir = K::Up;
    if (IsKey(code, FXKeys::Down, FXKeys::KpDown)) dir = K::Down;
    // Scroll positions are 0 or negative, so moving left adds to x. From -500 with a view 300
    // wide, Left goes to -200, and the next one to 100, which is held at 0.
    if (dir >= 0 && (options_ & DAGRAPH_ARROWS_SCROLL)) {
        int32_t x = getScrollX(), y = getScrollY();
        if (dir == K::Left) x += getViewWidth();
        if (dir == K::Right) x -= getViewWidth();
        if (dir == K::Up) y += getViewHeight();
        if (dir == K::Down) y -= getViewHeight();
        setPosition(std::min(x, 0), std::min(y, 0));
        return 1;
    }
    if (dir >= 0) {
        FXQTerminal* at = getCurrentElement();
        FXQTerminal* to = nullptr;
        // Without a current block the first arrow key, whichever it is, picks the block
        // nextEnabled() finds.
        if (!at) {
            to = nextEnabled();
        } else {
            // Steps over disabled blocks in the same direction; when none is enabled, the current
            // block stays.
            for (FXQTerminal* t = findNeighbour(at, Direction(dir)); t;
                 t = findNeighbour(t, Direction(dir)))
                if (isElementEnabled(t)) {
                    to = t;
                    break;
                }
        }
        if (const FXQBrowserItem* item = getElementItem(to)) {
            FXQBrowserItem* held = item->clone();
            activate(held, uint32_t(code), state);
            setCurrentFor(held);
            delete held;
        }
        // The key counts as used even when there was nowhere to go.
        return 1;
    }
    if (IsKey(code, FXKeys::PageUp, FXKeys::KpPageUp)) {
        setPosition(getScrollX(), std::min(getScrollY() + getViewHeight(), 0));
        return 1;
    }
    if (IsKey(code, FXKeys::PageDown, FXKeys::KpPageDown)) {
        setPosition(getScrollX(), getScrollY() - getViewHeight());
        return 1;
    }
    return FXQBrowserView::onKeyPress(sender, sel, data);
}

int32_t FXQDaGraphView::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    // Left and right were used up on the press, so their release does not reach the browser view;
    // other keys' releases do.
    if (ev && (IsKey(ev->code, FXKeys::Left, FXKeys::KpLeft) ||
               IsKey(ev->code, FXKeys::Right, FXKeys::KpRight)))
        return 1;
    return FXQBrowserView::onKeyRelease(sender, sel, data);
}

// Reports the motion as handled without doing anything, which keeps it from the base view's
// handler.
int32_t FXQDaGraphView::onMotion(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXQDaGraphView::onGraphTip(FXObject* sender, FXSelector, void* data) {
    if (!sender) return 0;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    if (ev) {
        x = ev->winX;
        // Without event data the position is taken from the cursor; if that fails too, no tip is
        // given.
        y = ev->winY;
    } else if (!getCursorPosition(x, y, buttons)) {
        return 0;
    }
    FXString text = tipAt(x, y);
    if (text.empty()) return 0;
    // The tip can contain a volume label, which is free text, so it is converted before being
    // handed over.
    text = FXQBrowser::plainInMarkup(text);
    // Passes the address of a local string, valid only during this call.
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &text);
    return 1;
}
