/*
 * Extends the disk browser with two lists of copied targets and with extra free-space items for
 * the planned table of a GPT disk. Views ask isListed, through the state code, the enabled test
 * and the overlay, to show which items are taken. When GPT listing is on, newIterator hands out an
 * iterator that walks the disk's own children first and the table's regions after them. The
 * Lockzone flags are taken when a target is added, and restoreLockzoneLabels later compares them
 * pair by pair, so entries at the same index in the lists must belong together.
 */
#include "products/imager/dagui/fxq_da_restore_browser.h"

#include <algorithm>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_holder_impl.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_texts.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"

namespace P = DaParam;

namespace {

// The check mark of a listed item: normal, highlighted and dimmed frames of
// 16 by 16 one below the other.
const uint8_t kCheckPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x30, 0x08, 0x06, 0x00, 0x00, 0x00, 0x18, 0x5f, 0xfa,
    0x57, 0x00, 0x00, 0x00, 0x95, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0x92, 0xcb, 0x09, 0x00,
    0x31, 0x08, 0x44, 0xad, 0x33, 0x85, 0xed, 0x39, 0x35, 0xa5, 0xa1, 0xfd, 0xc1, 0x82, 0x08, 0x6a,
    0x1c, 0x25, 0x97, 0x8d, 0x90, 0x53, 0xe6, 0x8d, 0x5f, 0xa2, 0x1f, 0x47, 0xa7, 0xf3, 0x7d, 0x29,
    0x18, 0x32, 0xe0, 0x70, 0xd8, 0xc0, 0x84, 0x3d, 0x47, 0x37, 0xb3, 0xf5, 0x39, 0x55, 0xb6, 0x26,
    0x0a, 0xf5, 0x2c, 0xc5, 0xd0, 0xc0, 0x52, 0x70, 0xc9, 0xaa, 0x4a, 0x2e, 0x6d, 0xc7, 0xa2, 0x18,
    0xf7, 0x86, 0x06, 0xba, 0xa5, 0x0f, 0x86, 0x0c, 0x38, 0x1c, 0x36, 0x30, 0x61, 0xcf, 0xd1, 0xcd,
    0x6c, 0x7d, 0x4e, 0x95, 0xad, 0x89, 0x42, 0x3d, 0x4b, 0x31, 0x34, 0xb0, 0x14, 0x5c, 0xb2, 0xaa,
    0x92, 0x4b, 0xdb, 0xb1, 0x26, 0xda, 0xd1, 0xfa, 0xf3, 0x52, 0x30, 0x64, 0xc0, 0xe1, 0xb0, 0x81,
    0x09, 0x7b, 0x8e, 0x6e, 0x66, 0xeb, 0x73, 0xaa, 0x6c, 0x4d, 0x14, 0xea, 0x59, 0x8a, 0xa1, 0x81,
    0xa5, 0xe0, 0x92, 0x55, 0x95, 0x5c, 0xda, 0xd2, 0xb8, 0x00, 0x3a, 0xf4, 0x21, 0x0c, 0x02, 0xd8,
    0x95, 0xce, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// An item whose object is not a partition gives 0, which cannot match kLockzoneType (0xBC), so
// disks and free space drop out of the Lockzone search.
uint8_t PartitionTypeOf(const FXQBrowserItem* item) {
    Processor::AutoRef<DaProcessor::Partition> p =
        Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item));
    return p ? p->PartitionType() : 0;
}

// A free region of a GPT disk's planned table, as the layer gives it.
class GptSpace final : public DaProcessor::FreeSpaceImpl {
public:
    GptSpace(uint32_t computer, uint32_t disk, uint64_t begin, uint64_t size)
        : FreeSpaceImpl(computer, disk, begin), size_(size) {}
    Processor::AutoRef<Processor::BrowserItem> Clone() override {
        return Processor::AutoRef<Processor::BrowserItem>(
            new GptSpace(computer_id_, disk_id_, first_sector_, size_));
    }
    // No holder stands for the region, so the holder is set to 0 and the start sector is not part
    // of the selection. A caller that needs the start takes it from the item through gptSpaceOf.
    bool Select() override {
        da_set_param(P::kCurDisk, disk_id_);
        da_set_param(P::kSortDisk, disk_id_);
        da_set_param(P::kHolder, 0);
        return true;
    }
    // Compares the disk and the empty holder, so regions of one disk give the same answer.
    bool IsSelected() override {
        return da_get_param(P::kCurDisk) == disk_id_ && da_get_param(P::kHolder) == 0;
    }
    void Fill() override {
        // The base fills first, so that the region's own values set below are the ones that stay.
        // The size comes from the planned table, since the layer has no holder to read it from.
        HolderImpl::Fill();
        sector_count_ = size_;
        sector_size_ = uint32_t(da_get_param(P::kSectorSize));
        unsupported_code_ = 0;
        holder_word_ = 0;
        read_write_ = da_get_param(P::kDiskIsReadWrite) != 0;
    }

private:
    uint64_t size_;
};

// The regions of the disk's table that hold at least one aligned MiB.
std::vector<Processor::AutoRef<Processor::BrowserItem>> GptSpacesOf(const FXQBrowserItem* disk) {
    std::vector<Processor::AutoRef<Processor::BrowserItem>> out;
    auto d = Processor::QueryFrom<DaProcessor::Disk>(FXQDaBrowser::objectOf(disk));
    if (!d || !d->IsGpt() || !DaProcessor::GptPlan::IsGptDiskId(d->DiskId())) return out;
    // A disk that reports no sector size is counted in 512-byte sectors, which also keeps the
    // division below from dividing by zero.
    const uint64_t sector = d->SectorSize() ? d->SectorSize() : 512;
    // One MiB in sectors: 2048 at 512 bytes, 256 at 4096. Sectors of a MiB or more give 1, so step
    // is never zero.
    const uint64_t step = sector < (1u << 20) ? (1u << 20) / sector : 1;
    for (const DaProcessor::Placement::FreeRegion& r :
         DaProcessor::GptPlan::FreeRegionsOfDisk(d->DiskId())) {
        // The start is rounded up and the end down to a step. With step 2048, a region at 34 of
        // 4000 sectors gives first 2048 and end 4034 rounded to 2048, so it is left out although
        // it is nearly 2 MiB long. A region that passes is listed with its unrounded begin and
        // size.
        const uint64_t first = (r.begin + step - 1) / step * step;
        if ((r.begin + r.size) / step * step <= first) continue;
        out.emplace_back(Processor::AutoRef<Processor::BrowserItem>(
            new GptSpace(d->ComputerId(), d->DiskId(), r.begin, r.size)));
    }
    return out;
}

// The disk's own children, then its table's free regions.
class GptSpaceIterator final
    : public FXQBrowserWrapIterator<DaProcessor::DaBrowser, FXQDaBrowserItem> {
public:
    using Base = FXQBrowserWrapIterator<DaProcessor::DaBrowser, FXQDaBrowserItem>;
    GptSpaceIterator(DaProcessor::DaBrowser* browser, const FXQBrowserItem* parent,
                     const FXQBrowser::DelegateTable* table)
        : Base(browser, parent, table) {}
    void next() override {
        // The index moves only once the base has no own child left; otherwise regions would be
        // skipped while the disk's partitions are still being walked.
        if (!Base::hasOwnChild() && extra_ < extras_.size()) ++extra_;
        Base::next();
    }

protected:
    bool firstOwn() override {
        // The regions are read anew whenever the walk starts, so a changed plan shows on the next
        // listing. The base's answer is dropped on purpose: a disk without partitions can still
        // have regions, and hasOwnChild counts both.
        extras_ = GptSpacesOf(parent());
        extra_ = 0;
        Base::firstOwn();
        return hasOwnChild();
    }
    bool hasOwnChild() override { return Base::hasOwnChild() || extra_ < extras_.size(); }
    void computeCurrent() override {
        // The same test as in next: a region is current only in the walk of own children and after
        // the base's are used up. The item made for it gets the parent's owner and a copy of the
        // parent.
        if (walkingOwn() && !Base::hasOwnChild() && extra_ < extras_.size()) {
            auto* item = new FXQDaBrowserItem(extras_[extra_].Raw());
            item->setOwner(parent()->getOwner());
            item->setParent(parent()->clone());
            cacheCurrent(item);
            return;
        }
        Base::computeCurrent();
    }

private:
    std::vector<Processor::AutoRef<Processor::BrowserItem>> extras_;
    size_t extra_ = 0;
};

}  // namespace

FXIMPLEMENT(FXQDaRestoreBrowser, FXQDaBrowser, nullptr, 0)

bool FXQDaRestoreBrowser::gptSpaceOf(const FXQBrowserItem* item, uint32_t* disk, uint64_t* begin) {
    DaProcessor::BrowserItem* o = objectOf(item);
    // The cast singles out regions made by GptSpace; free space that the layer lists itself
    // answers false. The outputs may be null and are left untouched on false.
    auto* space = o ? dynamic_cast<GptSpace*>(o) : nullptr;
    if (!space) return false;
    if (disk) *disk = space->DiskId();
    if (begin) *begin = space->FirstSector();
    return true;
}

FXQBrowser::iterator* FXQDaRestoreBrowser::newIterator(const FXQBrowserItem* item,
                                                       const DelegateTable* table, uint32_t flags) {
    // An item that is not a GPT disk may still get the extended iterator; GptSpacesOf then gives
    // an empty list and just the base's children appear.
    if (!listsGptSpace_ || !hasObjectOf(item) || !processorBrowser())
        return FXQDaBrowser::newIterator(item, table, flags);
    return new GptSpaceIterator(processorBrowser(), item, table);
}

FXQDaRestoreBrowser::FXQDaRestoreBrowser(FXQorvaneApp* app, bool marksFirst, uint32_t mode,
                                         uint32_t caller)
    : FXQDaBrowser(app, nullptr, mode, caller), marksFirst_(marksFirst) {}

FXQDaRestoreBrowser::FXQDaRestoreBrowser() : FXQDaBrowser(nullptr) {}

FXQDaRestoreBrowser::~FXQDaRestoreBrowser() = default;

// The caller owns the returned copy. The loop steps once more after a hit before it ends, which
// does not touch the result because it is a clone and not the iterator's item.
FXQBrowserItem* FXQDaRestoreBrowser::lockzoneOf(const FXQBrowserItem* item) {
    if (!item || !hasObjectOf(item)) return nullptr;
    FXQBrowserItem* found = nullptr;
    FXQBrowser::iterator* it = createChildIterator(item, 1);
    for (; it && it->hasMore() && !found; it->next())
        if (PartitionTypeOf(it->current()) == kLockzoneType) found = it->current()->clone();
    delete it;
    return found;
}

void FXQDaRestoreBrowser::addTarget(const FXQBrowserItem* item, bool first) {
    if (!item) return;
    // Looked up now and stored as a flag, because the plan may later remove the partition; the
    // flag keeps what the disk held when it was chosen.
    std::unique_ptr<FXQBrowserItem> lockzone(lockzoneOf(item));
    list(first).push_back(Target{std::unique_ptr<FXQBrowserItem>(item->clone()), bool(lockzone),
                                 FXQDaBrowser::isLockzone(item)});
}

const FXQBrowserItem* FXQDaRestoreBrowser::firstTarget(bool first) const {
    // Points into the list's own copy: it stays valid while more targets are added, and ends when
    // that entry is removed.
    return list(first).empty() ? nullptr : list(first).front().item.get();
}

void FXQDaRestoreBrowser::removeFirstTarget(bool first) {
    if (!list(first).empty()) list(first).erase(list(first).begin());
}

void FXQDaRestoreBrowser::removeLastTarget(bool first) {
    if (!list(first).empty()) list(first).pop_back();
}

bool FXQDaRestoreBrowser::hasLockzone(bool first, size_t index) const {
    return index < list(first).size() && list(first)[index].lockzone;
}

bool FXQDaRestoreBrowser::bringsLockzone(bool first, size_t index) const {
    return index < list(first).size() &&
           (list(first)[index].lockzone || list(first)[index].isLockzone);
}

const FXQBrowserItem* FXQDaRestoreBrowser::selectedTarget() {
    const FXQBrowserItem* disk = nullptr;
    // The copies in the set are owned here: the first with an object replaces the previous answer
    // in selectedDisk_, the rest are deleted. If none qualifies, the old copy stays and the
    // current item is returned.
    for (FXQBrowserItem* s : copySet(SetSelected)) {
        if (!disk && hasObjectOf(s)) {
            selectedDisk_.reset(s);
            disk = s;
        } else {
            delete s;
        }
    }
    return disk ? disk : getCurrentItem();
}

bool FXQDaRestoreBrowser::isListed(const FXQBrowserItem* item) const {
    if (!item) return false;
    for (const Target& t : list(marksFirst_))
        if (t.item->getRelation(item) == 1) return true;
    // Planned partitions are matched by the layer's id, so an item without a partition object
    // cannot be found this way.
    if (planned_.empty()) return false;
    Processor::AutoRef<DaProcessor::Partition> p =
        Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item));
    return p && std::find(planned_.begin(), planned_.end(), p->PartitionId()) != planned_.end();
}

int32_t FXQDaRestoreBrowser::itemStateCode(const FXQBrowserItem* item) const {
    return isListed(item) ? kListed : FXQDaBrowser::itemStateCode(item);
}

bool FXQDaRestoreBrowser::isEnabled(const FXQBrowserItem* item) {
    // Goes through isListed, so planned partitions are blocked as well as the listed targets.
    if (!marksFirst_ && isListed(item)) return false;
    return FXQDaBrowser::isEnabled(item);
}

FXIcon* FXQDaRestoreBrowser::itemOverlayPicture(const FXQBrowserItem* item, int32_t variant,
                                                uint32_t size) {
    if (!isListed(item)) return FXQDaBrowser::itemOverlayPicture(item, variant, size);
    // Made at the first listed item and then reused; the browser keeps ownership of the returned
    // icon.
    if (!check_)
        check_ = std::make_unique<FXPNGIcon>(FXApp::instance(), kCheckPng, sizeof kCheckPng);
    return check_.get();
}

bool FXQDaRestoreBrowser::restoreLockzoneLabels(FXQDaRestoreBrowser* other) {
    if (!other) return false;
    bool written = false;
    // Index i joins three entries: this browser's first list, the other's first and the other's
    // second. Lengths 3, 2 and 2 give two pairs; entries past the shortest list are ignored.
    const size_t n = std::min({first_.size(), other->first_.size(), other->second_.size()});
    for (size_t i = 0; i < n; ++i) {
        const FXQBrowserItem* disk = other->second_[i].item.get();
        if (!hasObjectOf(disk) || first_[i].lockzone || other->first_[i].lockzone ||
            !other->second_[i].lockzone)
            continue;
        // Searched again instead of using the stored flag alone, since the disk may no longer have
        // such a partition; then the pair is skipped.
        std::unique_ptr<FXQBrowserItem> lockzone(other->lockzoneOf(disk));
        DaProcessor::BrowserItem* object = lockzone ? objectOf(lockzone.get()) : nullptr;
        if (!object) continue;
        da_set_param(P::kTmp, 0);
        // setLabel is given no object, so the partition has to be the selected one first. A label
        // that fails skips the commit and the loop goes on with the next pair.
        object->Select();
        if (FXQDaTexts::setLabel(FXString(u"QORVANE LZ")) != 0) continue;
        da_set_param(P::kTmp, 1);
        // Written only when the commit carried the label out.
        if (DaProcessor::da_api_boot_restore_run().ok) written = true;
    }
    return written;
}
