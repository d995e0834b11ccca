// Overwriting a region of a disk (wipe of a partition or free space, and
// the passes of a disk clear).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_rescan.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "resizer/backup/errors_image.h"
#include "storage/partitions.h"
#include "storage/simple_disk.h"
#include "storage/stddisk.h"

namespace DaProcessor {

namespace {

constexpr size_t kWipeBuffer = 0x2000000;  // 32 MiB

struct AlignedDelete {
    std::align_val_t align;
    void operator()(uint8_t* p) const { ::operator delete(p, align); }
};

}  // namespace

void WipeProgress(uint64_t sectors, uint32_t passes, uint32_t pass, uint64_t written,
                  uint32_t* done, uint32_t* total) {
    // Units of two sectors, and more where the total would not fit in 32
    // bits (disks past 4 TiB).
    uint32_t shift = 1;
    while ((sectors >> shift) > 0xFFFFFFFFull) ++shift;
    const uint64_t unit_total = sectors >> shift;
    const uint64_t p = passes ? passes : 1;
    // pass * sectors / passes without a product that could overflow.
    const uint64_t d = unit_total / p * pass + (unit_total % p) * pass / p + (written >> shift) / p;
    *total = uint32_t(unit_total);
    *done = uint32_t(std::min<uint64_t>(d, unit_total));
}

WipeResult da_wipe_region(Fdisk::SimpleDisk* device, uint64_t first, uint64_t count,
                          uint32_t passes, const std::atomic<uint8_t>* cancel) {
    if (!device) return WipeResult::kFailed;
    if (count == 0 || passes == 0) return WipeResult::kDone;
    if (!cancel) cancel = &CancelFlag();
    const uint32_t ss = device->SectorSize() ? device->SectorSize() : 512;
    if (first > device->LastSector() || count - 1 > device->LastSector() - first)
        return WipeResult::kFailed;
    const std::align_val_t align{std::max<size_t>(ss, 16)};
    std::unique_ptr<uint8_t, AlignedDelete> buffer(
        static_cast<uint8_t*>(::operator new(kWipeBuffer, align)), AlignedDelete{align});
    const uint64_t chunk = kWipeBuffer / ss;
    // The last pass always writes zeros.
    uint8_t fill = (passes % 2 == 0) ? 0xFF : 0x00;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        std::memset(buffer.get(), fill, kWipeBuffer);
        uint64_t written = 0;
        while (written < count) {
            if (cancel->load()) return WipeResult::kCancelled;
            const uint64_t n = std::min(chunk, count - written);
            if (device->Write(first + written, buffer.get(), n)) return WipeResult::kFailed;
            written += n;
            uint32_t done = 0, total = 0;
            WipeProgress(count, passes, pass, written, &done, &total);
            DaHooks::CallProgress(nullptr, 1, done, total);
        }
        fill = uint8_t(~fill);
    }
    return WipeResult::kDone;
}

void da_wipe_holder(uint32_t passes) {
    da_state& s = State();
    if (passes == 0) return;
    FlushContext();
    holder* h = CurrentHolder();
    if (!h || !(h->is_partition() || h->is_free())) {
        SetError(DaErr::kNoHolder);
        return;
    }
    stddisk* d = h->disk();
    if (!d) {
        SetError(DaErr::kNoSuchDisk);
        return;
    }
    if (!d->is_read_write()) {
        SetError(DaErr::kDiskRefused);
        return;
    }
    if (!(h->is_partition() ? LockForDataChange(h) : LockForWrite(d->root_holder()))) return;
    if (Modes::Listing()) AddOperation(DaParam::kWipe, Snapshot(h), nullptr, passes);
    const uint64_t begin = h->start, size = h->size;
    if (Modes::Real()) {
        DaHooks::CallEvent(DaParam::kWipe);
        const WipeResult r = da_wipe_region(d, begin, size, passes);
        if (r == WipeResult::kCancelled) {
            // A half-wiped region is not described as wiped.
            s.resizer_error = Common::Error(COMMON_HERE, resizer::Err::Cancelled);
            SetError(DaErr::kWipeFailed);
            return;
        }
        if (r == WipeResult::kFailed) {
            SetError(DaErr::kWipeFailed);
            return;
        }
        // The region is described anew: it holds no file system now.
        if (virt_fs* fs = FsStateOf(h)) {
            PartitionParameters empty;
            empty.diskId = DiskId(d);
            empty.sectorSize = d->SectorSize();
            empty.firstSector = begin;
            empty.partitionSectors = size;
            if (PartitionProcessor* proc = PartitionProc()) {
                ProcessorRequest rq;
                rq.mode = ProcessorMode::kNewFileSystem;
                rq.target = &empty;
                if (Common::Error e = proc->Run(rq)) s.resizer_error = e;
            }
            if (fs->record) fs->record->description = empty;
            fs->current = empty;
        }
    }
    take_free_region(d, begin, size, nullptr);
}

}  // namespace DaProcessor
