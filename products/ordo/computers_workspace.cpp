/*
 * Implements one set of computer, disk and partition interfaces twice. The live view's partition,
 * disk and computer objects hold just an id: each query selects that id through da_set_param and
 * then reads the answer with da_get_param, so queries move a selection shared by all live objects.
 * The workspace's lock and unlock save and restore the caller's selection around such queries. The
 * snapshot view reads plain records instead, which create_offline_computers_workspace fills by
 * walking another workspace once from computers down to partitions. Searches that a view doesn't
 * override fall back to the linear walks of the base classes.
 */
#include "products/ordo/computers_workspace.h"

#include <deque>
#include <string>

#include "file/filesys/probe/driver_probe.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/ordo/errors_ordo.h"
#include "products/ordo/trace_scope.h"
#include "storage/da_computer.h"
#include "storage/disk_smart_lock.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"
#include "storage/volume_local_dir.h"

namespace ordo {

namespace P = DaParam;

std::unique_ptr<disk_identifier> da1_disk_identifier::clone() const {
    return std::make_unique<da1_disk_identifier>(disk_);
}

std::unique_ptr<partition_identifier> da1_partition_identifier::clone() const {
    return std::make_unique<da1_partition_identifier>(id_);
}

// The walks of the bases, used by the snapshot.

std::unique_ptr<partition_info> disk_info::partition_by_start(uint64_t sector) const {
    // The iterator is already on its first element when created, so the loop tests before it
    // advances. The first match wins, and the caller owns the returned object, which doesn't
    // depend on the iterator.
    for (auto it = partitions(); it->valid(); it->next()) {
        auto p = it->current();
        if (p && p->start() == sector) return p;
    }
    return nullptr;
}

std::unique_ptr<partition_info> disk_info::partition_containing(uint64_t sector) const {
    for (auto it = partitions(); it->valid(); it->next()) {
        auto p = it->current();
        // Comparing the distance from the start avoids forming start + count, which could
        // overflow. With start 2048 and 100 sectors, sector 2147 gives 99 and matches, while 2148
        // gives 100 and doesn't. The first test keeps the subtraction from wrapping, and an empty
        // partition never matches.
        if (p && p->start() <= sector && sector - p->start() < p->sector_count()) return p;
    }
    return nullptr;
}

std::unique_ptr<partition_info> disk_info::partition_by_number(uint32_t kind, uint32_t n) const {
    for (auto it = partitions(); it->valid(); it->next()) {
        auto p = it->current();
        // Zero is compared like any other number. In the snapshot, number() returns 0 for a kind
        // of 3 or more, so looking for 0 with such a kind yields the first partition.
        if (p && p->number(kind) == n) return p;
    }
    return nullptr;
}

// Used by the snapshot, as the live computer has its own lookup. Disks recorded without a BIOS
// number carry 0, so a search for 0 returns the first of those.
std::unique_ptr<disk_info> computer_info::disk_by_bios_number(uint32_t n) const {
    for (auto it = disks(); it->valid(); it->next()) {
        auto d = it->current();
        if (d && d->bios_number() == n) return d;
    }
    return nullptr;
}

// Both views use this walk. If two disks share a signature, the one that comes first in the
// iteration is returned.
std::unique_ptr<disk_info> computer_info::disk_by_signature(uint32_t s) const {
    for (auto it = disks(); it->valid(); it->next()) {
        auto d = it->current();
        if (d && d->signature() == s) return d;
    }
    return nullptr;
}

namespace {

Common::Error unsupported() {
    return Common::Error(COMMON_HERE, Ordo::Err::Unsupported, "Unsupported");
}

}  // namespace

// Default for disks that can't take part in a lock hand-over. Of the two disk classes here only
// the live one overrides it, so a snapshot disk always refuses.
Common::Error disk_info::lock_from(const disk_info&, uint64_t) {
    return unsupported();
}

namespace {

// ---------------------------------------------------------------- live view

class computer_info_impl;
class disk_info_impl;

// Live partition, known only by its id. Nothing is cached: every getter selects the id again,
// because any other live object may have moved the shared selection since the last call.
class partition_info_impl : public partition_info {
public:
    explicit partition_info_impl(da_value id) : id_(id) {}
    uint64_t start() const override { return get(P::kBegin); }
    uint64_t sector_count() const override { return get(P::kSize); }
    uint32_t number(uint32_t kind) const override {
        select();
        // The kind has to be set before kNumber is read, since it decides which numbering the
        // answer uses. It stays set afterwards, which is why the workspace's lock and unlock also
        // save kSortNumbers.
        da_set_param(P::kSortNumbers, kind);
        return uint32_t(da_get_param(P::kNumber));
    }
    std::unique_ptr<disk_info> disk() const override;
    std::unique_ptr<partition_info> clone() const override {
        return std::make_unique<partition_info_impl>(id_);
    }
    Common::Error io(int op, uint64_t sector, void* buffer, uint64_t count, uint32_t flag) override;
    uint32_t block() const override { return uint32_t(get(P::kBlock)); }
    uint32_t fat() const override { return uint32_t(get(P::kFat)); }
    uint32_t fats() const override { return uint32_t(get(P::kFats)); }
    uint32_t root_entries() const override { return uint32_t(get(P::kRootEntries)); }
    uint32_t boot() const override { return uint32_t(get(P::kBoot)); }
    uint32_t file_system() const override { return uint32_t(get(P::kFs)); }
    i_dir* volume_root() const override {
        // The volume call takes a 32-bit id. A wider id is refused rather than cut, because
        // 0x100000002 would turn into 2 and open a different volume.
        if (!id_ || id_ > 0xFFFFFFFFu) return nullptr;
        return GetVolumeLocalDir(FileSys::kAnyDriverOpener, uint32_t(id_), false);
    }
    std::unique_ptr<partition_identifier> identifier() const override {
        return std::make_unique<da1_partition_identifier>(id_);
    }
    std::unique_ptr<partition_identifier> restored_from() const override {
        da_value r = get(P::kRestored);
        // A zero value means that no origin is recorded, which callers see as null rather than as
        // an identifier of 0.
        if (!r) return nullptr;
        return std::make_unique<da1_partition_identifier>(r);
    }

private:
    void select() const { da_set_param(P::kId, id_); }
    da_value get(uint32_t param) const {
        select();
        return da_get_param(param);
    }
    da_value id_;
};

// Walks the partitions of one disk. The position is the id of the current partition, and 0 means
// the end, so no shared state has to survive between calls.
class partition_iterator_impl : public partition_iterator {
public:
    explicit partition_iterator_impl(da_value disk) : disk_(disk) { step(); }
    bool valid() const override { return id_ != 0; }
    void next() override {
        // The check matters at the end of the walk: step() takes an id of 0 as a request to start
        // from the beginning, so without it next() would restart the iteration.
        if (id_) step();
    }
    std::unique_ptr<partition_info> current() const override {
        if (!id_) return nullptr;
        return std::make_unique<partition_info_impl>(id_);
    }

private:
    void step() {
        // The disk is selected again on each step because the caller's queries may have moved the
        // selection. Then the position is restored: the last id when resuming, or an empty holder
        // for the first step.
        da_set_param(P::kCurDisk, disk_);
        if (id_)
            da_set_param(P::kId, id_);
        else
            da_set_param(P::kHolder, 0);
        for (int guard = 0; guard < 1000000; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            da_value id = da_get_param(P::kId);
            // Entries with a holder but no id are passed over, since a partition object can't be
            // addressed without one. A missing holder ends the list, and the guard bounds the loop
            // if the end is never reported.
            if (id) {
                id_ = id;
                return;
            }
        }
        id_ = 0;
    }
    da_value disk_;
    da_value id_ = 0;
};

// Live disk, known only by its da_value. As with partitions, each query selects the disk first and
// caches nothing.
class disk_info_impl : public disk_info {
public:
    explicit disk_info_impl(da_value disk) : disk_(disk) {}
    uint32_t bios_number() const override {
        select();
        // The flag is asked first so that a disk without a BIOS number reports 0.
        return da_get_param(P::kDiskHasBiosNum) ? uint32_t(da_get_param(P::kDiskBiosNum)) : 0;
    }
    uint32_t signature() const override {
        select();
        // The result is dropped, so this read counts only for what it does before the serial is
        // fetched. Keep it ahead of the next read.
        da_get_param(P::kDiskObject);
        return uint32_t(da_get_param(P::kDiskNtSerial));
    }
    std::unique_ptr<computer_info> computer() const override;
    std::unique_ptr<partition_iterator> partitions() const override {
        return std::make_unique<partition_iterator_impl>(disk_);
    }
    std::unique_ptr<disk_info> clone() const override {
        return std::make_unique<disk_info_impl>(disk_);
    }
    // The sector is passed to the disk object unchanged, so it counts from the start of the disk,
    // unlike the partition's io, where it counts from the start of the partition. The last
    // parameter is ignored.
    Common::Error io(int op, uint64_t sector, void* buffer, uint64_t count, uint32_t) override {
        select();
        auto* d = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
        if (!d) return Common::Error(COMMON_HERE, Ordo::Err::PartitionIo, "No disk");
        return d->IoOp(op, sector, buffer, count);
    }
    Common::Error lock_from(const disk_info& other, uint64_t value) override {
        // Only a live disk has a disk object to lock, so a snapshot disk passed as the other side
        // is refused here.
        auto* from_view = dynamic_cast<const disk_info_impl*>(&other);
        if (!from_view) return unsupported();
        // Both objects are read through the one shared selection, so the other disk's pointer must
        // be fetched before this disk is selected. Swapping the steps would lock the wrong disk.
        from_view->select();
        auto* locked = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
        select();
        auto* self = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
        if (!locked || !self) return unsupported();
        // The lock is taken on the other disk, not on this one, and lives until the function
        // returns, so the hand-over below runs entirely under it.
        disk_smart_lock lock(locked);
        if (!lock.locked()) {
            const std::string text =
                "Smart lock disk " + std::to_string(locked->disk_number) + " error";
            return Common::Error(COMMON_HERE, Ordo::Err::SmartLock, text.c_str());
        }
        hand_over_under_lock(lock, value, self);
        return {};
    }
    uint32_t sector_size() const override {
        select();
        return uint32_t(da_get_param(P::kSectorSize));
    }
    void geometry(disk_geometry& out) const override {
        select();
        out.sectors_per_track = uint8_t(da_get_param(P::kMaxSect));
        out.heads = uint8_t(da_get_param(P::kMaxHead));
        out.cylinders = da_get_param(P::kMaxCyl);
    }
    std::unique_ptr<partition_info> partition_containing(uint64_t sector) const override {
        select();
        // Writing kFindInterior performs the search and moves the selection to the partition
        // found, replacing the base class's walk. The id is read only if a holder came back;
        // otherwise it would not belong to this search.
        da_set_param(P::kFindInterior, sector);
        da_value id = da_get_param(P::kHolder) ? da_get_param(P::kId) : 0;
        if (!id) return nullptr;
        return std::make_unique<partition_info_impl>(id);
    }
    std::unique_ptr<disk_identifier> identifier() const override {
        return std::make_unique<da1_disk_identifier>(disk_);
    }
    std::unique_ptr<disk_identifier> restored_from() const override {
        select();
        da_value r = da_get_param(P::kDiskRestored);
        if (!r) return nullptr;
        return std::make_unique<da1_disk_identifier>(r);
    }

private:
    void select() const { da_set_param(P::kCurDisk, disk_); }
    da_value disk_;
};

// Walks the disks of one computer, holding the current disk as its position, with 0 for the end.
// As in the partition iterator, next() must not step from 0, or the walk would begin again.
class disk_iterator_impl : public disk_iterator {
public:
    explicit disk_iterator_impl(da_value computer) : computer_(computer) { step(); }
    bool valid() const override { return disk_ != 0; }
    void next() override {
        if (disk_) step();
    }
    std::unique_ptr<disk_info> current() const override {
        if (!disk_) return nullptr;
        return std::make_unique<disk_info_impl>(disk_);
    }

private:
    void step() {
        // The computer is selected only for the first step, when there is no disk to resume from.
        // Later steps select the last disk and move on from it, so queries made in between don't
        // disturb the walk.
        if (!disk_) da_set_param(P::kComputer, computer_);
        da_set_param(P::kCurDisk, disk_);
        da_set_param(P::kDiskNext, 0);
        disk_ = da_get_param(P::kCurDisk);
    }
    da_value computer_;
    da_value disk_ = 0;
};

class computer_info_impl : public computer_info {
public:
    explicit computer_info_impl(da_value computer) : computer_(computer) {}
    std::unique_ptr<disk_iterator> disks() const override {
        return std::make_unique<disk_iterator_impl>(computer_);
    }
    std::unique_ptr<computer_info> clone() const override {
        return std::make_unique<computer_info_impl>(computer_);
    }
    bool is_local() const override {
        select();
        // An emulated computer counts as local too.
        return da_get_param(P::kComputerLocal) != 0 || da_get_param(P::kComputerEmulated) != 0;
    }
    std::unique_ptr<partition_info> partition_by_dir(i_dir* dir) const override {
        if (!dir) return nullptr;
        select();
        // The directory's address itself is the search key, passed as an integer. The write runs
        // the search, and an id of 0 afterwards means that no partition matched.
        da_set_param(P::kFindDir, da_value(reinterpret_cast<uintptr_t>(dir)));
        da_value id = da_get_param(P::kId);
        if (!id) return nullptr;
        return std::make_unique<partition_info_impl>(id);
    }
    std::unique_ptr<disk_info> disk_by_bios_number(uint32_t n) const override {
        select();
        // On a disk this parameter is read as a property, but writing it here searches the
        // selected computer and leaves the match as the current disk. The computer must therefore
        // be selected first.
        da_set_param(P::kDiskBiosNum, n);
        da_value d = da_get_param(P::kCurDisk);
        if (!d) return nullptr;
        return std::make_unique<disk_info_impl>(d);
    }

private:
    void select() const { da_set_param(P::kComputer, computer_); }
    da_value computer_;
};

std::unique_ptr<disk_info> partition_info_impl::disk() const {
    // Selecting the partition also brings its disk into the selection, so the current disk read
    // here is the partition's own. The body stands here because it needs the complete disk class.
    da_value d = get(P::kCurDisk);
    if (!d) return nullptr;
    return std::make_unique<disk_info_impl>(d);
}

std::unique_ptr<computer_info> disk_info_impl::computer() const {
    select();
    da_value c = da_get_param(P::kComputer);
    if (!c) return nullptr;
    return std::make_unique<computer_info_impl>(c);
}

// Builds the message from whatever is selected at the moment, so it has to be called while the
// failing partition is still selected. An op of 2 is reported as a read and any other value as a
// write.
Common::Error io_error(int op, uint64_t sector) {
    std::string text = std::string(op == 2 ? "Read" : "Write") + " error: disk " +
                       std::to_string(da_get_param(P::kDiskNum)) + " (" +
                       (da_get_param(P::kComputerLocal) ? "local" : "archive") + "), partition " +
                       std::to_string(da_get_param(P::kNumber)) + ", sector " +
                       std::to_string(sector);
    return Common::Error(COMMON_HERE, Ordo::Err::PartitionIo, text.c_str());
}

Common::Error partition_info_impl::io(int op, uint64_t sector, void* buffer, uint64_t count,
                                      uint32_t) {
    select();
    auto* h = reinterpret_cast<holder*>(uintptr_t(da_get_param(P::kHolder)));
    if (!h) return io_error(op, sector);
    // Only sectors of the partition itself: a request past its end would
    // reach the next partition through the disk.
    if (sector > h->size || h->size - sector < count) {
        // The start is tested first so that the subtraction can't wrap, and the test never adds
        // sector and count. For a size of 1000, sector 990 with count 10 passes and count 11
        // fails. The second number in the message is one past the last requested sector.
        std::string text = "Sectors " + std::to_string(sector) + " to " +
                           std::to_string(sector + count) + " lie outside the partition of " +
                           std::to_string(h->size) + " sectors";
        return Common::Error(COMMON_HERE, Ordo::Err::OutsidePartition, text.c_str());
    }
    // Three routes are tried in order: the volume's own device, a handler that reports a size, and
    // last the raw disk. The device is owned here and exists for this one request.
    if (std::unique_ptr<Fdisk::SimpleDisk> own = h->open_volume_device())
        return own->IoOp(op, sector, buffer, count);
    if (vol_handler* v = h->handler(); v && v->size_in_sectors() != 0)
        return v->IoOp(op, sector, buffer, count);
    // The first two routes count sectors from the partition's start, but the disk counts from its
    // own, so the start is added: sector 5 of a partition starting at 2048 becomes 2053.
    if (stddisk* d = h->disk()) return d->IoOp(op, h->start + sector, buffer, count);
    return io_error(op, sector);
}

// Follows the linked list of computers directly instead of using the shared selection. It holds a
// plain pointer into that list, so the current node must stay alive until the iterator moves on.
class computer_iterator_impl : public computer_iterator {
public:
    computer_iterator_impl() : current_(Computers().first) {}
    bool valid() const override { return current_ != nullptr; }
    void next() override {
        if (current_) current_ = current_->next_computer;
    }
    std::unique_ptr<computer_info> current() const override {
        if (!current_) return nullptr;
        return std::make_unique<computer_info_impl>(da_value(uint32_t(current_->computer_number)));
    }

private:
    da_computer* current_;
};

class computers_workspace_impl : public computers_workspace {
public:
    // Besides the stack, the computer and disk of the caller are noted: the
    // holder comes back by its start sector, which must be looked up on the
    // caller's disk, not on the one a query left selected.
    std::unique_ptr<computers_workspace> clone() const override {
        // The saved selection isn't carried over to the clone, so unlock must be called on the
        // same object that was locked.
        return std::make_unique<computers_workspace_impl>();
    }
    std::unique_ptr<computer_iterator> computers() const override {
        return std::make_unique<computer_iterator_impl>();
    }
    void lock() override {
        // Both values are read before anything below changes the state. There is one slot for
        // each, so a second lock on the same object before unlock would overwrite them.
        saved_computer_ = da_get_param(P::kComputer);
        saved_disk_ = da_get_param(P::kCurDisk);
        // The old kTmp goes on the stack before it is set to 1, which makes it the last value to
        // be popped. Above it lie computer, disk, start sector, number sorting and letter sorting,
        // in that order.
        da_set_param(P::kPush, P::kTmp);
        da_set_param(P::kTmp, 1);
        for (uint32_t id : {P::kComputer, P::kCurDisk, P::kBegin, P::kSortNumbers, P::kSortLetters})
            da_set_param(P::kPush, id);
    }
    void unlock() override {
        // Set again because kTmp may have changed since lock. The pops below run in exactly the
        // reverse order of the pushes; adding or moving one means changing both methods, or values
        // land in the wrong parameters.
        da_set_param(P::kTmp, 1);
        da_set_param(P::kPop, P::kSortLetters);
        da_set_param(P::kPop, P::kSortNumbers);
        // The start sector pushed from "begin" finds the holder again, on
        // the caller's disk.
        da_set_param(P::kComputer, saved_computer_);
        da_set_param(P::kCurDisk, saved_disk_);
        // The value was pushed from kBegin but is popped into kFindInterior, which turns a plain
        // sector number into a search on the disk selected just above.
        da_set_param(P::kPop, P::kFindInterior);
        for (uint32_t id : {P::kCurDisk, P::kComputer, P::kTmp}) da_set_param(P::kPop, id);
    }
    void set_tmp() override { da_set_param(P::kTmp, 1); }

private:
    da_value saved_computer_ = 0;
    da_value saved_disk_ = 0;
};

// ----------------------------------------------------------------- snapshot

struct offline_workspace_data;
struct offline_computer_record;
struct offline_disk_record;

// One partition as copied into a snapshot. The numbers are indexed by the kind passed to number(),
// and the disk pointer leads back to the owning record without owning it.
struct offline_partition_record {
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t numbers[3] = {0, 0, 0};
    std::unique_ptr<partition_identifier> identifier;
    const offline_disk_record* disk = nullptr;
};

struct offline_disk_record {
    uint32_t bios_number = 0;
    uint32_t signature = 0;
    uint32_t sector_size = 0;
    const offline_computer_record* computer = nullptr;
    // A deque keeps its elements in place when others are appended at the end. The back pointers
    // taken during the build rely on that; a vector could move the records and leave them
    // dangling.
    std::deque<offline_partition_record> partitions;
};

struct offline_computer_record {
    bool is_local = false;
    std::deque<offline_disk_record> disks;
};

// Shared by every object of one snapshot: the records live as long as any
// of them.
struct offline_workspace_data {
    std::deque<offline_computer_record> computers;
};
using data_ref = std::shared_ptr<const offline_workspace_data>;

class offline_computer_info;
class offline_disk_info;

// Snapshot partition: a pointer to its record plus a share in the whole data set, which keeps that
// record alive even after the workspace is gone. Sector access is refused, since only descriptions
// were copied.
class offline_partition_info : public partition_info {
public:
    offline_partition_info(data_ref data, const offline_partition_record* r)
        : data_(std::move(data)), r_(r) {}
    uint64_t start() const override { return r_->start; }
    uint64_t sector_count() const override { return r_->size; }
    // Only three kinds are recorded, so the bound protects the array and other kinds read as 0.
    uint32_t number(uint32_t kind) const override { return kind < 3 ? r_->numbers[kind] : 0; }
    std::unique_ptr<disk_info> disk() const override;
    std::unique_ptr<partition_info> clone() const override {
        return std::make_unique<offline_partition_info>(data_, r_);
    }
    Common::Error io(int, uint64_t, void*, uint64_t, uint32_t) override { return unsupported(); }
    std::unique_ptr<partition_identifier> identifier() const override {
        // The record keeps its identifier, as other objects may share it, and the caller receives
        // a separate copy.
        return r_->identifier ? r_->identifier->clone() : nullptr;
    }

private:
    data_ref data_;
    const offline_partition_record* r_;
};

// Iterates by index over the record's partitions. It starts on the first one, is invalid at once
// for an empty disk, and stays at the end when advanced further.
class offline_partition_iterator : public partition_iterator {
public:
    offline_partition_iterator(data_ref data, const offline_disk_record* d)
        : data_(std::move(data)), d_(d) {}
    bool valid() const override { return at_ < d_->partitions.size(); }
    void next() override {
        if (valid()) ++at_;
    }
    std::unique_ptr<partition_info> current() const override {
        if (!valid()) return nullptr;
        return std::make_unique<offline_partition_info>(data_, &d_->partitions[at_]);
    }

private:
    data_ref data_;
    const offline_disk_record* d_;
    size_t at_ = 0;
};

// Snapshot disk, built like the snapshot partition. Its searches by start, sector and number run
// on the base class walks over the iterator returned here.
class offline_disk_info : public disk_info {
public:
    offline_disk_info(data_ref data, const offline_disk_record* r)
        : data_(std::move(data)), r_(r) {}
    uint32_t bios_number() const override { return r_->bios_number; }
    uint32_t signature() const override { return r_->signature; }
    std::unique_ptr<computer_info> computer() const override;
    std::unique_ptr<partition_iterator> partitions() const override {
        return std::make_unique<offline_partition_iterator>(data_, r_);
    }
    std::unique_ptr<disk_info> clone() const override {
        return std::make_unique<offline_disk_info>(data_, r_);
    }
    Common::Error io(int, uint64_t, void*, uint64_t, uint32_t) override { return unsupported(); }
    uint32_t sector_size() const override { return r_->sector_size; }
    // The snapshot records no disk identifiers.
    std::unique_ptr<disk_identifier> identifier() const override { return nullptr; }

private:
    data_ref data_;
    const offline_disk_record* r_;
};

class offline_disk_iterator : public disk_iterator {
public:
    offline_disk_iterator(data_ref data, const offline_computer_record* c)
        : data_(std::move(data)), c_(c) {}
    bool valid() const override { return at_ < c_->disks.size(); }
    void next() override {
        if (valid()) ++at_;
    }
    std::unique_ptr<disk_info> current() const override {
        if (!valid()) return nullptr;
        return std::make_unique<offline_disk_info>(data_, &c_->disks[at_]);
    }

private:
    data_ref data_;
    const offline_computer_record* c_;
    size_t at_ = 0;
};

// Snapshot computer. Lookups by BIOS number and signature use the base class walks over the
// recorded disks.
class offline_computer_info : public computer_info {
public:
    offline_computer_info(data_ref data, const offline_computer_record* r)
        : data_(std::move(data)), r_(r) {}
    std::unique_ptr<disk_iterator> disks() const override {
        return std::make_unique<offline_disk_iterator>(data_, r_);
    }
    std::unique_ptr<computer_info> clone() const override {
        return std::make_unique<offline_computer_info>(data_, r_);
    }
    bool is_local() const override { return r_->is_local; }

private:
    data_ref data_;
    const offline_computer_record* r_;
};

std::unique_ptr<disk_info> offline_partition_info::disk() const {
    // The back pointer is passed on unchecked, which relies on the snapshot builder setting it for
    // every record. The same holds for the disk's pointer to its computer.
    return std::make_unique<offline_disk_info>(data_, r_->disk);
}

std::unique_ptr<computer_info> offline_disk_info::computer() const {
    return std::make_unique<offline_computer_info>(data_, r_->computer);
}

class offline_computer_iterator : public computer_iterator {
public:
    explicit offline_computer_iterator(data_ref data) : data_(std::move(data)) {}
    bool valid() const override { return at_ < data_->computers.size(); }
    void next() override {
        if (valid()) ++at_;
    }
    std::unique_ptr<computer_info> current() const override {
        if (!valid()) return nullptr;
        return std::make_unique<offline_computer_info>(data_, &data_->computers[at_]);
    }

private:
    data_ref data_;
    size_t at_ = 0;
};

// Entry point to a snapshot. Cloning it shares the same records instead of copying them, which
// works because they are reachable only as const.
class offline_computers_workspace : public computers_workspace {
public:
    explicit offline_computers_workspace(data_ref data) : data_(std::move(data)) {}
    std::unique_ptr<computers_workspace> clone() const override {
        return std::make_unique<offline_computers_workspace>(data_);
    }
    std::unique_ptr<computer_iterator> computers() const override {
        return std::make_unique<offline_computer_iterator>(data_);
    }

private:
    data_ref data_;
};

}  // namespace

std::unique_ptr<computers_workspace> create_computers_workspace() {
    return std::make_unique<computers_workspace_impl>();
}

// Copies whatever the given workspace shows through the interfaces, so the source may be either
// view. It doesn't lock the source: on the live view the walk moves the shared selection, and a
// caller who needs it kept must put lock and unlock around this call.
std::unique_ptr<computers_workspace> create_offline_computers_workspace(
    const computers_workspace& ws) {
    trace_scope scope("create_offline_computers_workspace");
    auto data = std::make_shared<offline_workspace_data>();
    for (auto ci = ws.computers(); ci->valid(); ci->next()) {
        auto c = ci->current();
        if (!c) continue;
        // The reference stays good while more computers are appended, so its address can be stored
        // in the disk records below.
        offline_computer_record& cr = data->computers.emplace_back();
        cr.is_local = c->is_local();
        for (auto di = c->disks(); di->valid(); di->next()) {
            auto d = di->current();
            if (!d) continue;
            offline_disk_record& dr = cr.disks.emplace_back();
            dr.bios_number = d->bios_number();
            dr.signature = d->signature();
            dr.sector_size = d->sector_size();
            dr.computer = &cr;
            // The three walks can be nested although they share one selection on the live view,
            // because the disk and partition iterators remember their position and select it again
            // at each step.
            for (auto pi = d->partitions(); pi->valid(); pi->next()) {
                auto p = pi->current();
                if (!p) continue;
                offline_partition_record& pr = dr.partitions.emplace_back();
                pr.start = p->start();
                pr.size = p->sector_count();
                // The bound matches the size of the array and the check in the snapshot's
                // number().
                for (uint32_t k = 0; k < 3; ++k) pr.numbers[k] = p->number(k);
                pr.identifier = p->identifier();
                pr.disk = &dr;
            }
        }
    }
    // From here on the records are held through a pointer to const, so the snapshot no longer
    // changes, whatever happens to the source workspace.
    return std::make_unique<offline_computers_workspace>(std::move(data));
}

}  // namespace ordo
