/*
 * Turns portions into a list of distinct disks and locks or unlocks that list. Each portion's
 * location is visited to tell its kind; a dynamic volume asks the registered group reader, through
 * the seeker, for its whole group. The list is fixed when a locker is built and no record of held
 * locks is kept, so one locker can lock and another, built later from the same portions, can
 * unlock. The registered reader is shared by the whole program and guarded by a mutex.
 */
#include "fdisk/ver2/disk_locker.h"

#include <algorithm>
#include <mutex>

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md_live_location.h"
#include "fdisk/ver2/md_location.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/unsupported_location.h"

namespace Fdisk {

namespace {

std::mutex g_reader_mutex;
DiskGroupReader g_reader;

std::optional<DiskGroupTable> ReadDiskGroups(PSDriver& driver) {
    // The reader is copied under the mutex and called after its release, so it may take long or
    // even register another reader without a deadlock.
    DiskGroupReader reader;
    {
        std::lock_guard<std::mutex> lock(g_reader_mutex);
        reader = g_reader;
    }
    if (!reader) return std::nullopt;
    return reader(driver);
}

}  // namespace

DiskGroupReader SetDiskGroupReader(DiskGroupReader reader) {
    std::lock_guard<std::mutex> lock(g_reader_mutex);
    // After the swap the parameter holds the earlier reader, which the caller can register again
    // later.
    std::swap(g_reader, reader);
    return reader;
}

namespace Utility {

LdmDiskGroupSeeker::LdmDiskGroupSeeker(PSDriver& driver, const PSPortion& portion) {
    // The visit fills location_disks_ and has to come before the search, which takes an empty list
    // to mean a location without extents. With an extent on disk 3 and groups 1 {5, 6} and 2 {4,
    // 3}, group 2 matches and group_disks_ becomes {3, 4}.
    portion.GetLocation().Accept(*this);
    const std::optional<DiskGroupTable> groups = ReadDiskGroups(driver);
    if (!groups) return;
    for (const auto& [group_id, members] : *groups) {
        const bool holds =
            location_disks_.empty()
                ? !members.empty()
                // members by name: clang before 16 cannot capture a structured binding.
                : std::any_of(location_disks_.begin(), location_disks_.end(),
                              [&members = members](uint32_t disk) {
                                  return std::find(members.begin(), members.end(), disk) !=
                                         members.end();
                              });
        if (!holds) continue;
        group_disks_.assign(members.begin(), members.end());
        std::sort(group_disks_.begin(), group_disks_.end());
        found_ = true;
        return;
    }
}

void LdmDiskGroupSeeker::Visit(LdmLocation& location) {
    for (const auto& [ordinal, extent] : location.GetExtents())
        location_disks_.push_back(extent.disk_id);
}

// Collects the disks under each portion it is shown.
class DiskLocker::Impl final : public LocationVisitor {
public:
    Impl(uint32_t stage_id, uint32_t computer_id) : computer_(FindComputer(stage_id, computer_id)) {
        // The map is a copy, but its disks are owned elsewhere and must outlive the locker's use
        // of them.
        disks_ = computer_.GetDisks();
    }

    void Add(const PSPortion& portion) {
        // Visit(LdmLocation&) is passed only the location, so the driver and portion it needs are
        // set before the visit.
        driver_ = &computer_.GetDriverFactory().GetDriver(portion.GetDriverId());
        portion_ = &portion;
        portion.GetLocation().Accept(*this);
    }

    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override { Note(l.GetDiskId()); }
    void Visit(GptLocation& l) override { Note(l.GetDiskId()); }
    void Visit(SFLocation& l) override { Note(l.GetDiskId()); }
    void Visit(RawLocation& l) override { Note(l.GetDiskId()); }
    void Visit(ApplePTLocation& l) override { Note(l.GetDiskId()); }
    void Visit(LdmLocation&) override {
        LdmDiskGroupSeeker seeker(*driver_, *portion_);
        // Locking nothing under a dynamic volume would let the operation
        // change disks that someone else uses.
        if (!seeker.Found() && !group_missing_.Failed())
            group_missing_ = Common::Error(COMMON_HERE, Err::NoDiskGroup);
        for (uint32_t id : seeker.GetDiskIds()) Note(id);
    }
    void Visit(MDLocation& l) override {
        for (const MDMember& m : l.GetMembers())
            if (m.role != -1) Note(m.disk_id);
    }
    void Visit(UnsupportedLocation& l) override {
        for (const UnsupportedExtent& e : l.GetExtents()) Note(e[0]);
    }

    Computer& computer_;
    DiskMap disks_;
    std::vector<uint32_t> disk_ids_;
    Common::Error group_missing_;

private:
    void Note(uint32_t id) {
        // Ids noted as 2, 1, 2 leave {2, 1}, so Lock and Unlock reach each disk once even when
        // several portions share it.
        if (std::find(disk_ids_.begin(), disk_ids_.end(), id) == disk_ids_.end())
            disk_ids_.push_back(id);
    }

    PSDriver* driver_ = nullptr;
    const PSPortion* portion_ = nullptr;
};

DiskLocker::DiskLocker(uint32_t stage_id, uint32_t computer_id,
                       const std::vector<uint32_t>& portion_ids)
    : impl_(std::make_unique<Impl>(stage_id, computer_id)) {
    PSManager& manager = impl_->computer_.GetManager();
    // An empty list leaves no disks, and Lock then succeeds without locking anything.
    for (uint32_t id : portion_ids) impl_->Add(manager.FindPortion(id));
}

DiskLocker::DiskLocker(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id)
    : impl_(std::make_unique<Impl>(stage_id, computer_id)) {
    impl_->Add(FindHeadPortion(impl_->computer_, portion_id));
}

DiskLocker::~DiskLocker() = default;

const std::vector<uint32_t>& DiskLocker::DiskIds() const {
    return impl_->disk_ids_;
}

Common::Error DiskLocker::Lock() {
    if (impl_->group_missing_.Failed()) return impl_->group_missing_;
    std::map<uint32_t, Disk*> locked;
    for (uint32_t id : impl_->disk_ids_) {
        auto it = impl_->disks_.find(id);
        // An id without an entry in the map is passed over, here and in Unlock alike.
        if (it == impl_->disks_.end()) continue;
        Common::Error e = it->second->Lock();
        if (!e.Failed()) {
            locked.emplace(id, it->second);
            continue;
        }
        // With ids 5, 2, 7 and a refusal by 7, disks 2 and 5 are unlocked, in id order because the
        // map sorts them, and the error of 7 is returned.
        for (const auto& [locked_id, disk] : locked) {
            Common::Error undo = disk->Unlock();
            if (undo.Failed()) throw Fdisk::Error(undo);
        }
        return e;
    }
    return Common::Error();
}

Common::Error DiskLocker::Unlock() {
    Common::Error first;
    for (uint32_t id : impl_->disk_ids_) {
        auto it = impl_->disks_.find(id);
        if (it == impl_->disks_.end()) continue;
        Common::Error e = it->second->Unlock();
        // With disks 4, 2, 9 where 2 and 9 refuse, 9 is still tried and the error of 2 is
        // returned.
        if (e.Failed() && !first.Failed()) first = e;
    }
    return first;
}

namespace {

// The locker dies on return but the locks stay. An unlock call finds the disks afresh, so it needs
// the same portions, still leading to the same disks. The type of portions picks the constructor,
// and with it where the portions are looked up.
template <class Portions>
Common::Error RunLock(uint32_t stage_id, uint32_t computer_id, const Portions& portions,
                      bool lock) {
    DiskLocker locker(stage_id, computer_id, portions);
    return lock ? locker.Lock() : locker.Unlock();
}

}  // namespace

Common::Error LockDisks(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id) {
    return RunLock(stage_id, computer_id, portion_id, true);
}
Common::Error LockDisks(uint32_t stage_id, uint32_t computer_id,
                        const std::vector<uint32_t>& portion_ids) {
    return RunLock(stage_id, computer_id, portion_ids, true);
}
Common::Error UnlockDisks(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id) {
    return RunLock(stage_id, computer_id, portion_id, false);
}
Common::Error UnlockDisks(uint32_t stage_id, uint32_t computer_id,
                          const std::vector<uint32_t>& portion_ids) {
    return RunLock(stage_id, computer_id, portion_ids, false);
}

}  // namespace Utility
}  // namespace Fdisk
