#include "products/imager/dagui/fxq_da_graph_view.h"

#include <algorithm>

#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/da_objects.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_layout.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"

using Processor::AutoRef;
using Processor::QueryFrom;

namespace {

constexpr FXColor kText = 0xFF560000u;  // dark blue
constexpr FXColor kBlockBack = 0xFFF6F2F0u;
constexpr FXColor kDiskBack = 0xFFE6DCD6u, kFrame = 0xFF8C7F78u;
constexpr FXColor kUsedBar = 0xFF80D8F8u;  // pale yellow
constexpr FXColor kErrorMark = 0xFF2020E0u;

int32_t disk_column_width = 0;  // shared by every graph, GUI thread only

FXString Text(Processor::Interface* object, uint32_t column) {
    AutoRef<Processor::TextInterface> t = QueryFrom<Processor::TextInterface>(object);
    Processor::String out;
    if (!t || !t->GetText(column, out, 0)) return FXString();
    return FXString(out);
}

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

bool Accepts(Processor::Interface* o) {
    // Partitions, free space and unsupported regions become blocks; the
    // boot record and the partition tables are parts of no block.
    return QueryFrom<DaProcessor::Partition>(o) || QueryFrom<DaProcessor::FreeSpace>(o) ||
           QueryFrom<DaProcessor::UnknownDiskSpace>(o);
}

}  // namespace

FXIMPLEMENT(FXQDaGraphView, FXWindow, nullptr, 0)

FXQDaGraphView::FXQDaGraphView(FXWindow* parent, uint32_t options, int32_t x, int32_t y,
                               int32_t width, int32_t height)
    : FXWindow(parent, options, x, y, width, height) {
    flags_ |= WINFLAG_SHOWN;
}

FXQDaGraphView::~FXQDaGraphView() = default;

FXFont* FXQDaGraphView::font() const {
    return getApp()->getFont0();
}

int32_t FXQDaGraphView::diskColumnWidth() {
    return disk_column_width;
}

void FXQDaGraphView::resetDiskColumnWidth() {
    disk_column_width = 0;
}

int32_t FXQDaGraphView::lineHeight() const {
    return 2 * font()->getFontHeight() + 28;
}

FXString FXQDaGraphView::partitionTitle(const FXString& label, uint8_t letter) {
    FXString l;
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

void FXQDaGraphView::measureDisk(Item& disk) {
    FXFont* f = font();
    const int32_t c = Width(f, disk.line1);
    const int32_t e = std::max(c + 9, Width(f, disk.line2)) + 10;
    disk_column_width = std::max(disk_column_width, e);
}

void FXQDaGraphView::rebuild() {
    lines_.clear();
    DaProcessor::DaBrowser browser;
    for (auto disks = browser.CreateIterator(static_cast<Processor::Interface*>(nullptr));
         disks->HasCurrent(); disks->StepForward()) {
        AutoRef<Processor::Interface> d = disks->Current();
        AutoRef<DaProcessor::Disk> disk = QueryFrom<DaProcessor::Disk>(d.Raw());
        if (!disk) continue;
        Line line;
        Item column;
        column.isDisk = true;
        column.object = QueryFrom<Processor::BrowserItem>(d.Raw());
        if (disk->IsEasyVolumes()) {
            column.line2 = FXString(u"Dynamic");
        } else {
            if (disk->IsInArchive()) column.line1 = Text(d.Raw(), 9);
            column.line2 = Text(d.Raw(), 8);
        }
        FXString tip;
        const FXString number = Text(d.Raw(), 9);
        if (!number.empty()) tip = Join(FXString(u"Disk"), FXString(u" "), number);
        const FXString size = Text(d.Raw(), 8);
        if (!size.empty())
            tip = Join(tip, FXString(u"\n"), Join(FXString(u"Total Size:"), FXString(u" "), size));
        tip = Join(tip, FXString(u"\n"), Text(d.Raw(), 11));
        column.tip = tip;
        measureDisk(column);
        line.items.push_back(column);

        DaProcessor::BrowserIterator regions(column.object.Raw());
        for (int guard = 0; regions.HasCurrent() && guard < 4096; regions.Next(), ++guard) {
            AutoRef<Processor::Interface> r = regions.Current();
            if (!Accepts(r.Raw())) continue;
            AutoRef<DaProcessor::DiskSpace> space = QueryFrom<DaProcessor::DiskSpace>(r.Raw());
            Item block;
            block.object = QueryFrom<Processor::BrowserItem>(r.Raw());
            block.first = space->FirstSector();
            block.size = space->SectorCount();
            block.colourClass = FXQDaColors::classOf(r.Raw());
            const FXString type = Text(r.Raw(), 5), sizeText = Text(r.Raw(), 8);
            if (AutoRef<DaProcessor::Partition> p = QueryFrom<DaProcessor::Partition>(r.Raw())) {
                block.isPartition = true;
                block.freeSectors = p->FreeSectors();
                block.fsError = p->FileSystemError() != 0;
                block.line1 = partitionTitle(FXString(p->Label()), p->Letter());
                block.line2 = Join(sizeText, FXString(u" "), type);
                block.tip =
                    Join(block.line1, FXString(u"\n"), Join(type, FXString(u" "), sizeText));
            } else {
                block.line1 = type;
                block.line2 = sizeText;
                block.tip = Join(type, FXString(u" "), sizeText);
            }
            line.items.push_back(block);
        }
        lines_.push_back(std::move(line));
    }
    shownColours_.clear();
    for (const Line& l : lines_)
        for (const Item& i : l.items)
            if (!i.isDisk) shownColours_.push_back(FXQDaColors::colorOf(i.colourClass));
    layout();
    update();
}

bool FXQDaGraphView::refreshColors() {
    bool changed = false;
    size_t k = 0;
    for (const Line& l : lines_)
        for (const Item& i : l.items) {
            if (i.isDisk) continue;
            const FXColor now = FXQDaColors::colorOf(i.colourClass);
            if (k < shownColours_.size() && shownColours_[k] != now) {
                shownColours_[k] = now;
                changed = true;
            }
            ++k;
        }
    if (changed) update();
    return changed;
}

int32_t FXQDaGraphView::getDefaultWidth() {
    int32_t widest = 0;
    for (const Line& l : lines_) {
        int32_t w = 0;
        for (const Item& i : l.items)
            w += i.isDisk ? disk_column_width : FXQDaGraphLayout::kMinBlockWidth;
        widest = std::max(widest, w);
    }
    return widest;
}

int32_t FXQDaGraphView::getDefaultHeight(int32_t) {
    return lineHeight() * int32_t(lines_.size());
}

void FXQDaGraphView::layoutLine(Line& line, int32_t width) {
    if (line.items.empty()) return;
    const bool hasDisk = line.items.front().isDisk;
    std::vector<uint64_t> sizes;
    for (size_t i = hasDisk ? 1 : 0; i < line.items.size(); ++i)
        sizes.push_back(line.items[i].size);
    const std::vector<int32_t> widths =
        FXQDaGraphLayout::lineWidths(width, hasDisk ? disk_column_width : -1, sizes);
    int32_t x = 0;
    for (size_t i = 0; i < line.items.size() && i < widths.size(); ++i) {
        line.items[i].x = x;
        line.items[i].width = widths[i];
        x += widths[i];
    }
}

void FXQDaGraphView::layout() {
    const int32_t width = std::max(getWidth(), getDefaultWidth());
    for (Line& l : lines_) layoutLine(l, width);
    FXWindow::layout();
}

FXString FXQDaGraphView::tipAt(int32_t x, int32_t y) const {
    const int32_t h = lineHeight();
    if (y < 0 || h <= 0 || x < 0) return FXString();
    const size_t n = size_t(y / h);
    if (n >= lines_.size()) return FXString();
    for (const Item& i : lines_[n].items)
        if (x >= i.x && x < i.x + i.width) return i.tip;
    return FXString();
}

void FXQDaGraphView::drawDisk(FXPaintDevice* d, const Item& item, int32_t y, int32_t h) {
    FXFont* f = font();
    const int32_t x = item.x, w = item.width;
    d->setForeground(kDiskBack);
    d->fillRectangle(x + 1, y + 1, w - 2, h - 2);
    d->setForeground(kFrame);
    d->drawRectangle(x, y, w - 1, h - 1);
    const int32_t fh = f->getFontHeight(), ascent = f->getFontAscent();
    const int32_t textX = x + 5, textY = y + (h - 2 * fh) / 2;
    d->setForeground(kText);
    DrawText(d, textX + 9, ascent + textY, item.line1);
    DrawText(d, textX, ascent + textY + fh + 1, item.line2);
}

void FXQDaGraphView::drawBlock(FXPaintDevice* d, const Item& item, int32_t y, int32_t h) {
    FXFont* f = font();
    const int32_t x = item.x, w = item.width;
    if (w <= 0) return;
    d->setForeground(kBlockBack);
    d->fillRectangle(x + 1, y + 1, w - 2, h - 2);
    d->setForeground(kFrame);
    d->drawRectangle(x, y, w - 1, h - 1);
    const FXColor colour = FXQDaColors::colorOf(item.colourClass);
    if ((colour >> 24) != 0 && w > 6) {
        d->setForeground(colour);
        d->fillRectangle(x + 2, y + 1, w - 6, 14);
    }
    if (item.isPartition && item.fsError) {
        d->setForeground(kErrorMark);
        d->fillRectangle(x + 4, y + 4, 8, 8);
    }
    if (item.isPartition) {
        const int32_t used = FXQDaGraphLayout::usedBarWidth(w, item.size, item.freeSectors);
        if (used > 0) {
            d->setForeground(kUsedBar);
            d->fillRectangle(x + 3, y + 16, used, h - 22);
        }
    }
    d->setClipRectangle(x + 6, y + 19, std::max(w - 12, 0), std::max(h - 22, 0));
    d->setTextFont(f);
    d->setForeground(kText);
    const int32_t room = w - 16, ascent = f->getFontAscent(), fh = f->getFontHeight();
    bool cut = false;
    FXString l1 = Fit(f, item.line1, room, &cut);
    if (item.isPartition && cut) {
        // A label that does not fit gives way to the letter alone.
        AutoRef<DaProcessor::Partition> p = QueryFrom<DaProcessor::Partition>(item.object.Raw());
        const uint8_t letter = p ? p->Letter() : 0;
        if (letter >= 'A' && letter <= 'Z') l1 = Fit(f, partitionTitle(FXString(), letter), room);
    }
    DrawText(d, x + 6, y + ascent + 19, l1);
    DrawText(d, x + 6, y + ascent + 19 + fh, Fit(f, item.line2, room));
    d->clearClipRegion();
}

void FXQDaGraphView::paint(FXPaintDevice* device, const FXRectangle&) {
    device->setForeground(0xFFFFFFFFu);
    device->fillRectangle(0, 0, getWidth(), getHeight());
    device->setTextFont(font());
    const int32_t h = lineHeight();
    for (size_t n = 0; n < lines_.size(); ++n) {
        const int32_t y = int32_t(n) * h;
        for (const Item& i : lines_[n].items) {
            if (i.isDisk)
                drawDisk(device, i, y, h);
            else
                drawBlock(device, i, y, h);
        }
    }
}
