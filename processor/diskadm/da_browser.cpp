#include "processor/diskadm/da_browser.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"

namespace DaProcessor {

namespace P = DaParam;
using Processor::QueryFrom;

namespace {

AutoRef<BrowserItem> AsItem(const AutoRef<Holder>& h) {
    return h ? QueryFrom<BrowserItem>(h.Raw()) : AutoRef<BrowserItem>();
}

}  // namespace

BrowserIterator::BrowserIterator(Processor::BrowserItem* source) {
    if (source) source_ = source->Clone();
    Next();
}

void BrowserIterator::Next() {
    // Without a current item a disk's walk starts at its first holder and
    // a computer's at its first disk: a step past the end must not start
    // the walk over.
    if (!source_ || ended_) return;
    const AutoRef<BrowserItem> remembered = current_;
    if (AutoRef<Computer> c = QueryFrom<Computer>(source_.Raw())) {
        NextDisk(c.Raw());
    } else if (AutoRef<DiskSpace> s = QueryFrom<DiskSpace>(source_.Raw())) {
        // A region has itself as its only child.
        if (!current_) current_ = QueryFrom<BrowserItem>(source_->Clone().Raw());
    } else if (AutoRef<Disk> d = QueryFrom<Disk>(source_.Raw())) {
        NextHolder(d.Raw());
    }
    if (current_.Raw() == remembered.Raw()) current_ = nullptr;
    if (!current_) ended_ = true;
}

void BrowserIterator::NextDisk(Computer* computer) {
    BrowseScope browsing;
    SelectionSaver saved;
    da_set_param(P::kComputer, computer->ComputerId());
    if (AutoRef<Archive> a = QueryFrom<Archive>(computer))
        da_set_param(P::kArchivePitCur, uint32_t(a->ArchivePoint()));
    da_set_param(P::kCurDisk, last_disk_);
    da_set_param(P::kDiskNext, 0);
    const uint32_t d = uint32_t(da_get_param(P::kCurDisk));
    last_disk_ = d;
    if (d != 0) current_ = AsItem(MakeDisk(d));
}

void BrowserIterator::NextHolder(Disk* disk) {
    BrowseScope browsing;
    SelectionSaver saved;
    if (current_) {
        // A partition selects itself by its id and answers true whatever
        // the plan holds: once the plan has deleted it, the id selects
        // nothing (or leaves the caller's holder current), and stepping on
        // from there would start the disk over or jump, showing regions
        // twice. The walk ends instead.
        if (!current_->Select() || !current_->IsSelected()) {
            current_ = nullptr;
            return;
        }
        da_set_param(P::kSortDisk, da_get_param(P::kCurDisk));
    } else {
        da_set_param(P::kCurDisk, disk->DiskId());
        da_set_param(P::kSortDisk, disk->DiskId());
        da_set_param(P::kHolder, 0);
    }
    da_set_param(P::kNextDisk, 0);
    current_ = da_get_param(P::kHolder) == 0 ? AutoRef<BrowserItem>() : AsItem(MakeHolder());
}

std::unique_ptr<Processor::InterfaceIterator> DaBrowser::CreateIterator(
    Processor::Interface* source) {
    AutoRef<Processor::BrowserItem> item;
    if (source) {
        item = QueryFrom<Processor::BrowserItem>(source);
    } else {
        AutoRef<Holder> c = MakeComputer(0);
        if (c) item = QueryFrom<Processor::BrowserItem>(c.Raw());
    }
    return std::make_unique<BrowserIterator>(item.Raw());
}

}  // namespace DaProcessor
