/*
 * Describes the current browser item in a pane and draws its space as a pie. The panel's factory
 * makes the preview, whose setItem() sorts the item into partition, other disk space, other layer
 * object or plain item, then sets the labels, the legend and the graph to suit. The graph holds
 * its own clone of the item and turns sector counts into extents, where a full circle is 360 * 64
 * = 23040. From create() to destroy() it is registered with the browser, whose update messages
 * make it rebuild the pie from that clone when colours change.
 */
#include "products/imager/dagui/fxq_da_preview.h"

#include <algorithm>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_document.h"
#include "fox_supp/fxq_file_icons.h"
#include "processor/diskadm/da_objects.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_color_control.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_color_well.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"

using Processor::AutoRef;
using Processor::QueryFrom;

namespace {
using GV = FXQDaDiskGraphView;
const FXMapEntry kGraphMap[] = {
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, GV, onBrowserUpdate),
};

// An item of another class, or null, gives an empty string, so callers need not check the type
// first.
FXString Text(const FXQBrowserItem* item, uint32_t index) {
    const auto* i = dynamic_cast<const FXQDaBrowserItem*>(item);
    return i ? i->text(index) : FXString();
}

// The space is added only with a tail, so a missing size leaves "Total Size:" with nothing after
// it.
FXString Joined(const char16_t* head, const FXString& tail) {
    FXString s(head);
    if (!tail.empty()) {
        s.append(u" ");
        s.appendString(tail);
    }
    return s;
}
}  // namespace

FXIMPLEMENT(FXQDaDiskGraphView, FXQPieChart, kGraphMap, sizeof(kGraphMap) / sizeof(kGraphMap[0]))
FXIMPLEMENT(FXQDaPreview, FXQPreview, nullptr, 0)
FXIMPLEMENT(FXQDaPreviewPanel, FXQPreviewPanel, nullptr, 0)

// ---- the pie ------------------------------------------------------------------

FXQDaDiskGraphView::FXQDaDiskGraphView(FXWindow* parent, FXQDaBrowser* browser, uint32_t options)
    : FXQPieChart(parent, options), browser_(browser) {
    flags_ |= WINFLAG_SHOWN;
    if (parent) setBackgroundColor(parent->getBackColor());
}

FXQDaDiskGraphView::~FXQDaDiskGraphView() {
    // Covers a graph deleted without destroy(); listening_ keeps the browser from being told
    // twice. While it is set, the browser must still be alive here.
    if (listening_ && browser_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    delete object_;
}

void FXQDaDiskGraphView::create() {
    FXQPieChart::create();
    // listening_ makes a repeated create() register only once, and lets create() register again
    // after a destroy().
    if (browser_ && !listening_) {
        browser_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        listening_ = true;
    }
}

void FXQDaDiskGraphView::destroy() {
    if (browser_ && listening_) browser_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    listening_ = false;
    FXQPieChart::destroy();
}

// Rounding up keeps a small free share visible: 1 free sector of 1000 is 23.04 units and gives
// (23040 + 999) / 1000 = 24. No free sectors give 0, for which setObject() adds no slice.
uint32_t FXQDaDiskGraphView::freeExtent(uint64_t size, uint64_t freeSectors) {
    if (size == 0) return 0;
    const uint64_t f = std::min(freeSectors, size);
    // f * 23040 stays within 64 bits for any size below 2^49 sectors; above
    // that the share is taken in floating point.
    if (f < (uint64_t(1) << 49)) return uint32_t((f * uint64_t(kFullCircle) + size - 1) / size);
    // Adding just under one before the cut imitates the integer branch's rounding up.
    return uint32_t(double(f) / double(size) * kFullCircle + 0.999999);
}

// The extra 64 units are one degree, so even a tiny region can be seen. A quarter of the disk
// gives 5760 + 64 = 5824; the cap of 23104 is what a region as large as the disk gets.
uint32_t FXQDaDiskGraphView::regionExtent(uint64_t region, uint64_t disk) {
    if (disk == 0) return 0;
    const double e = double(region) * 360.0 * 64.0 / double(disk) + 64.0;
    return e <= 0 ? 0 : uint32_t(std::min(e, double(kFullCircle) + 64.0));
}

void FXQDaDiskGraphView::addSector(uint32_t extent, FXColor colour) {
    sectors_.push_back(Sector{extent, colour});
    // The size is read after the push, so slice numbers start at 1 while sectors_ counts from 0.
    setSlice(uint32_t(sectors_.size()), extent, colour);
}

// Adds a slice for each child that is disk space and descends into containers, at most to depth 8.
// diskSize is passed down unchanged, so nested regions are also measured against the whole disk.
void FXQDaDiskGraphView::addRegions(const FXQBrowserItem* item, uint64_t diskSize, int depth) {
    if (!browser_ || depth > 8) return;
    FXQBrowser::iterator* it = browser_->createChildIterator(item, 1);
    for (; it && it->hasMore(); it->next()) {
        const FXQBrowserItem* child = it->current();
        if (AutoRef<DaProcessor::DiskSpace> s =
                QueryFrom<DaProcessor::DiskSpace>(FXQDaBrowser::objectOf(child)))
            addSector(regionExtent(s->SectorCount(), diskSize), browser_->itemColor(child));
        if (child->isContainer()) {
            // The recursion works on its own copy of the child, freed as soon as the inner walk
            // returns.
            FXQBrowserItem* inner = child->clone();
            addRegions(inner, diskSize, depth + 1);
            delete inner;
        }
    }
    delete it;
}

void FXQDaDiskGraphView::setObject(const FXQBrowserItem* item, bool force) {
    // Relation 1 is taken as the same item; returning here avoids a rebuild each time the
    // selection is reported again.
    if (object_ && item && !force && object_->getRelation(item) == 1) return;
    clearSlices();
    sectors_.clear();
    // A caller may pass the held object itself, which must then be neither cloned nor deleted.
    // Otherwise the clone is taken before the old object goes.
    if (item != object_) {
        FXQBrowserItem* fresh = item ? item->clone() : nullptr;
        delete object_;
        object_ = fresh;
    }
    update();
    if (!object_) return;
    DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(object_);
    if (AutoRef<DaProcessor::Partition> p =
            o ? QueryFrom<DaProcessor::Partition>(o) : AutoRef<DaProcessor::Partition>()) {
        // The whole circle starts as used space and only the free share becomes a slice, so a full
        // partition has no slices at all.
        setFreeColor(kUsed);
        const uint32_t e = freeExtent(p->SectorCount(), p->FreeSectors());
        if (e) addSector(e, kFree);
    } else if (AutoRef<DaProcessor::Disk> d =
                   o ? QueryFrom<DaProcessor::Disk>(o) : AutoRef<DaProcessor::Disk>()) {
        // What the regions leave uncovered shows in the browser's colour for free space.
        setFreeColor(FXQDaColors::colorOf(FXQDaColors::kFree));
        addRegions(object_, d->SectorCount(), 0);
    }
}

void FXQDaDiskGraphView::refresh(uint32_t mask) {
    if ((mask & FXQDaBrowser::kColoursChanged) && object_) {
        FXQBrowserItem* held = object_->clone();
        // Force is needed: the clone counts as the same item, and without it setObject() would
        // return with the old colours still in the pie.
        setObject(held, true);
        delete held;
    }
}

int32_t FXQDaDiskGraphView::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    // The mask travels in the pointer value itself; data is not an address to read from.
    refresh(uint32_t(reinterpret_cast<uintptr_t>(data)));
    return 0;
}

// ---- the preview --------------------------------------------------------------

FXQDaPreview::FXQDaPreview(FXWindow* parent, FXQDaBrowser* browser)
    : FXQPreview(parent, browser, 0xC00) {
    title_ = new FXLabel(this, FXString(), nullptr, 0x108400, 0, 0, 0, 0, 2, 2, 2, 2);
    if (getApp()) title_->setFont(getApp()->getFont1());
    subtitle_ = new FXLabel(this, FXString(), nullptr, 0x108400, 0, 0, 0, 0, 4, 2, 0, 0);
    description_ = new FXLabel(this, FXString(), nullptr, 0x108400, 0, 0, 0, 0, 2, 2, 2, 2);
    // The legend and the pie share this frame, so hiding it removes both for items that have
    // neither.
    legendFrame_ = new FXVerticalFrame(this, 0x808, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    legend_ = new FXMatrix(legendFrame_, 3, 0x20400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    graph_ = new FXQDaDiskGraphView(legendFrame_, browser, 0x28);
}

FXQDaPreview::~FXQDaPreview() = default;

FXQDaBrowser* FXQDaPreview::daBrowser() const {
    // The cast relies on the constructor accepting only a disk browser; a null browser stays null,
    // hence the check in setItem().
    return static_cast<FXQDaBrowser*>(getBrowser());
}

// Ends because a deleted child window unlinks itself from its parent, which makes the next one
// first.
void FXQDaPreview::clearLegend() {
    while (FXWindow* c = legend_->getFirst()) delete c;
}

// Adds exactly three children, one for each column of the partition legend. A colour of 0 gets an
// empty window, without which the caption would slide into the first column.
void FXQDaPreview::legendRow(FXColor colour, const FXString& caption, const FXString& value) {
    if (colour) {
        auto* well = new FXColorWell(legend_, colour, nullptr, 0, 0x3000, 0, 0, 0, 0, 2, 2, 2, 2);
        // Disabled because the well only shows the colour here; it is not for editing.
        well->disable();
    } else {
        new FXWindow(legend_);
    }
    new FXLabel(legend_, caption, nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXLabel(legend_, value, nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
}

void FXQDaPreview::setItem(const FXQBrowserItem* item) {
    if (!item) {
        graph_->setObject(nullptr, false);
        hide();
        return;
    }
    // The title carries the object's 32-pixel picture; a label draws an
    // icon whole, so it gets the strip's first square.
    FXIcon* picture = FXQFileIcons::singleOf(FXQDaBrowser::itemPicture(item, 1));
    // Before the pane is created, the picture is left for later creation.
    if (picture && isCreated()) picture->create();
    title_->setIcon(picture);
    title_->setText(daBrowser() ? daBrowser()->itemName(item) : FXString());
    if (FXQDaBrowser::isDiskSpace(item)) {
        subtitle_->setText(Text(item, 5));
        if (FXQDaBrowser::isPartition(item)) {
            clearLegend();
            legend_->setNumColumns(3);
            AutoRef<DaProcessor::Partition> p =
                QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item));
            // Without a known free count only the total row is listed.
            if (p && p->IsFreeKnown()) {
                legendRow(FXQDaDiskGraphView::kUsed, FXString(u"Used Space:"), Text(item, 22));
                legendRow(FXQDaDiskGraphView::kFree, FXString(u"Free Space:"), Text(item, 20));
            }
            legendRow(0, FXString(u"Total Size:"), Text(item, 8));
            graph_->setObject(item, false);
            graph_->show();
            FXString fs(u"File System: ");
            fs.appendString(Text(item, 18));
            description_->setText(fs);
            description_->show();
            legendFrame_->show();
            legend_->show();
        } else {
            description_->setText(Joined(u"Total Size:", Text(item, 8)));
            description_->show();
            legendFrame_->hide();
        }
    } else if (FXQDaBrowser::hasObjectOf(item)) {
        FXString sub = Text(item, 11);
        const FXString iface = Text(item, 12);
        if (!iface.empty()) {
            sub.append(u"\n");
            sub.appendString(iface);
            sub.appendString(Text(item, 13));
        }
        subtitle_->setText(sub);
        description_->setText(Joined(u"Total Size:", Text(item, 8)));
        description_->show();
        clearLegend();
        // Each colour control fills a row alone; the partition branch sets three columns again.
        legend_->setNumColumns(1);
        for (int32_t kind : {0, 1, 2, 4, 3})
            new FXQDaColorControl(legend_, daBrowser(), kind, 0x400);
        legend_->show();
        graph_->setObject(item, false);
        graph_->show();
        legendFrame_->show();
    } else {
        subtitle_->setText(Text(item, 5));
        description_->hide();
        legendFrame_->hide();
    }
    // Rows made after the pane was created are created now.
    if (legend_->isCreated())
        for (FXWindow* c = legend_->getFirst(); c; c = c->getNext())
            if (!c->isCreated()) c->create();
    // Undoes the hide() done for a null item; the layout is then recalculated because texts and
    // rows have changed size.
    show();
    recalc();
    update();
}

// ---- the panel ----------------------------------------------------------------

namespace {
FXQPreview* MakeDaPreview(FXWindow* parent, FXQBrowser* browser) {
    // A browser of another kind becomes null here, which the preview and its graph check for
    // before use.
    return new FXQDaPreview(parent, dynamic_cast<FXQDaBrowser*>(browser));
}
}  // namespace

FXQDaPreviewPanel::FXQDaPreviewPanel(FXWindow* parent, FXQDaBrowser* browser, uint32_t options)
    : FXQPreviewPanel(parent, browser, options | PREVIEWPANEL_HIDE_PARENT, 0, 0, 300, 400) {
    if (parent) parent->hide();
}

FXQPreviewFactory FXQDaPreviewPanel::getPreviewFactory(const FXQBrowserItem* item) {
    // The inherited result is discarded: any item gets the disk preview, and null gets no factory.
    FXQPreviewPanel::getPreviewFactory(item);
    return item ? &MakeDaPreview : nullptr;
}
