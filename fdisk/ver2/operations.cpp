#include "fdisk/ver2/operations.h"

#include <set>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/file_system.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/new_volume.h"
#include "fdisk/ver2/operation_visitors.h"

namespace Fdisk::Operation {

namespace {

void Raise(const Common::Error& e) {
    if (e.Failed()) throw Fdisk::Error(e);
}

bool Refused(const Common::Error& e) {
    return e.Failed() && e.Code() != Err::NotSupported;
}

// Runs the work; a failure releases the lock before it leaves, and a
// failing release is thrown in its place with the failure as its cause.
// After the work the lock is released and a failing release is thrown.
template <class Work>
void RunReleasing(HeldLock& lock, Work work) {
    try {
        work();
    } catch (const Common::Error& failure) {
        Common::Error released = lock.Release();
        if (!released.Failed()) throw;
        released.Chain(failure);
        throw Fdisk::Error(released);
    }
    Raise(lock.Release());
}

// The portion a driver has just made: in the head layer when the manager
// shows it already, else among the driver's own portions.
const PSPortion& MadePortion(Computer& computer, uint32_t driver_id, uint32_t portion_id) {
    const PortionMap& head = computer.GetManager().GetHeadLayer();
    auto it = head.find(portion_id);
    if (it != head.end()) return it->second;
    const PortionMap& own = computer.GetDriverFactory().GetDriver(driver_id).GetPortions();
    auto mine = own.find(portion_id);
    if (mine == own.end()) throw Fdisk::Error(COMMON_HERE, Err::NoSuchPortion);
    return mine->second;
}

}  // namespace

HeldLock::~HeldLock() {
    Release();
}

void HeldLock::Take(std::unique_ptr<Utility::DiskLocker> locker) {
    Raise(locker->Lock());
    locker_ = std::move(locker);
}

Common::Error HeldLock::Release() {
    if (!locker_) return Common::Error();
    std::unique_ptr<Utility::DiskLocker> locker = std::move(locker_);
    try {
        return locker->Unlock();
    } catch (const Common::Error& e) {
        return e;
    }
}

Create::Create(const NamedVars::VarContainer& request)
    : request_(request),
      stage_id_(request.Require(Keys::StageID)),
      computer_id_(request.Require(Keys::ComputerID)),
      portion_id_(request.Require(Keys::PortionID)) {
    FindComputer(stage_id_, computer_id_);
    lock_.Take(std::make_unique<Utility::DiskLocker>(stage_id_, computer_id_, portion_id_));
}

void Create::Run() {
    Computer& computer = FindComputer(stage_id_, computer_id_);
    RunReleasing(lock_, [&] {
        const uint32_t driver_id = FindHeadPortion(computer, portion_id_).GetDriverId();
        PSDriver::CreateResult made = computer.GetManager().CreatePortion(request_);
        Raise(made.error);
        portion_id_ = made.portion_id;
        const PSPortion& portion = MadePortion(computer, driver_id, made.portion_id);
        volume_id_ =
            computer.AddVolume(std::make_unique<NewVolume>(stage_id_, computer_id_, portion));
        if (!request_.Has(Keys::FS)) return;
        // The portion is on the disk now: a format that fails must not
        // take it, or its volume, away.
        try {
            FileSystem* fs = FindVolume(computer, volume_id_).GetFileSystem();
            format_error_ =
                fs ? fs->Format(request_) : Common::Error(COMMON_HERE, Err::NotSupported);
        } catch (const Common::Error& e) {
            format_error_ = e;
        }
    });
}

Delete::Delete(const NamedVars::VarContainer& request)
    : request_(request),
      stage_id_(request.Require(Keys::StageID)),
      computer_id_(request.Require(Keys::ComputerID)),
      volume_id_(request.Require(Keys::VolumeID)) {
    Computer& computer = FindComputer(stage_id_, computer_id_);
    portion_id_ = FindVolume(computer, volume_id_).Properties().Get(Keys::PortionID);
    FindHeadPortion(computer, portion_id_);
    lock_.Take(std::make_unique<Utility::DiskLocker>(stage_id_, computer_id_, portion_id_));
}

void Delete::Run() {
    Computer& computer = FindComputer(stage_id_, computer_id_);
    RunReleasing(lock_, [&] {
        NamedVars::VarContainer copy = request_;
        copy.Set(Keys::PortionID, portion_id_);
        // The volume goes only with its portion: a refused delete leaves
        // both as they were.
        Raise(computer.GetManager().DeletePortion(copy));
        computer.RemoveVolume(volume_id_);
    });
}

Change::Change(const NamedVars::VarContainer& request)
    : request_(request),
      stage_id_(request.Require(Keys::StageID)),
      computer_id_(request.Require(Keys::ComputerID)) {
    Computer& computer = FindComputer(stage_id_, computer_id_);
    portion_id_ =
        FindVolume(computer, request.Require(Keys::VolumeID)).Properties().Get(Keys::PortionID);
    if (FindHeadPortion(computer, portion_id_).IsEmpty())
        throw Fdisk::Error(COMMON_HERE, Err::NoSuchPortion);
    lock_.Take(std::make_unique<Utility::DiskLocker>(stage_id_, computer_id_, portion_id_));
}

void Change::Run() {
    Computer& computer = FindComputer(stage_id_, computer_id_);
    RunReleasing(lock_, [&] {
        NamedVars::VarContainer copy = request_;
        copy.Set(Keys::PortionID, portion_id_);
        copy.Set(Keys::Portion, portion_id_);
        // The portion as it was names the disks too, should the change have
        // given it a new id in the rebuilt layers.
        const PSPortion before = FindHeadPortion(computer, portion_id_);
        Raise(computer.GetManager().ChangePortion(copy));
        InvalidateDiskVisitor invalidate(computer.GetDisks());
        const PortionMap& head = computer.GetManager().GetHeadLayer();
        auto now = head.find(portion_id_);
        (now != head.end() ? now->second : before).GetLocation().Accept(invalidate);
    });
}

ClearDisk::ClearDisk(const NamedVars::VarContainer& request)
    : stage_id_(request.Require(Keys::StageID)),
      computer_id_(request.Require(Keys::ComputerID)),
      disk_id_(request.Require(Keys::DiskID)) {
    Computer& computer = FindComputer(stage_id_, computer_id_);
    PSManager& manager = computer.GetManager();
    const std::vector<uint32_t> order = manager.GetDriverOrder();
    if (order.empty()) throw Fdisk::Error(COMMON_HERE, Err::NoSuchDriver);

    std::vector<uint32_t> to_lock;
    for (uint32_t id : order) {
        auto layer = manager.GetLayers().find(id);
        if (layer == manager.GetLayers().end()) continue;
        computer.GetDriverFactory().GetDriver(id);
        PortionMap on_disk;
        for (uint32_t portion_id : LayerByDiskCuller().Cull(layer->second, disk_id_)) {
            on_disk.emplace(portion_id, layer->second.at(portion_id));
            to_lock.push_back(portion_id);
        }
        drivers_.emplace_back(id, std::move(on_disk));
    }
    // Checked before anything is locked.
    RawPortionSearcher::Found raw = RawPortionSearcher().Search(manager.GetRawLayer(), disk_id_);
    if (!raw.found) throw Fdisk::Error(COMMON_HERE, Err::NoSuchPortion);
    raw_portion_id_ = raw.portion_id;
    // The disk itself is locked even when no scheme lies on it.
    to_lock.push_back(raw_portion_id_);
    lock_.Take(std::make_unique<Utility::DiskLocker>(stage_id_, computer_id_, to_lock));
}

void ClearDisk::Run() {
    Computer& computer = FindComputer(stage_id_, computer_id_);
    PSManager& manager = computer.GetManager();
    PSDriverFactory& factory = computer.GetDriverFactory();
    RunReleasing(lock_, [&] {
        const PSPortion& raw_portion = manager.GetRawLayer().at(raw_portion_id_);
        // Only this disk's raw portion: a driver can take nothing off
        // another disk, even for a volume that also lies there.
        PortionMap only_this_disk;
        InsertPortion(only_this_disk, raw_portion);
        NamedVars::VarContainer options;
        options.Set(Keys::RealOperation, true);
        options.Set(Keys::RemoveCleanup, true);

        std::set<uint64_t> records;
        Common::Error failure;
        for (const auto& [driver_id, layer_portions] : drivers_) {
            PSDriver& driver = factory.GetDriver(driver_id);
            PortionMap portions = layer_portions;
            if (PSDriver::Location* store = driver.GetStoreLocation()) {
                const StoreSectorMap sectors = store->GetStoreSectors();
                auto on_disk = sectors.find(raw_portion_id_);
                if (on_disk != sectors.end()) {
                    records.insert(on_disk->second.begin(), on_disk->second.end());
                    // A scheme whose tables lie in the disk's own sectors
                    // (MBR, GPT) takes them off the disks it is shown:
                    // this one, and only when it keeps records there, so
                    // that no driver writes its empty table on a disk it
                    // never held.
                    portions.emplace(raw_portion_id_, raw_portion);
                }
            }
            Common::Error e = driver.Remove(factory, only_this_disk, portions, options);
            if (!e.Failed()) e = driver.Commit();
            if (Refused(e)) {
                failure = e;
                break;
            }
        }
        if (!failure.Failed()) {
            // What a driver kept on the disk is cleared even when the
            // driver itself left it in place.
            SimpleDisk* device = raw_portion.GetDisk();
            if (!records.empty() && !device)
                failure = Common::Error(COMMON_HERE, Err::ObjectNotFound);
            std::vector<uint8_t> zeros(device ? device->SectorSize() : 0, 0);
            for (uint64_t sector : records) {
                if (failure.Failed()) break;
                failure = device->Write(sector, zeros.data(), 1);
            }
        }
        // The layers show the disk as it now is, whatever happened above;
        // a failure above is what is reported.
        try {
            manager.Refresh(PSManager::kReprocess);
        } catch (const Common::Error&) {
            if (!failure.Failed()) throw;
        }
        Raise(failure);
    });
}

}  // namespace Fdisk::Operation
