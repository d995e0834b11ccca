/*
 * Puts a volume handler between a disk and the file system driver that reads it. Binding attaches
 * the disk and tries for a drive letter; OpenPath opens a driver when there is none, and a driver
 * opened here sends its sector requests through a DriverDevice back to the handler's IoOp, which
 * adds the volume's start. attached_ decides whether sector I/O works and detached_ whether paths
 * open, so a locked volume still takes sector I/O but serves no files. Handler methods call one
 * another with mutex_ held, so that mutex has to be recursive.
 */
#include "file/mount/volume/volume_mount_manager.h"

#include "file/filesys/driver.h"
#include "file/filesys/probe/driver_probe.h"
#include "processor/errors_runtime.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "storage/smart_op_disk.h"
#include "storage/volume_local_dir.h"

namespace Err = Processor::Err;

// Owned jointly by the handler and the devices made from it, so it outlasts the handler for as
// long as such a device exists. A null handler means the handler is gone.
struct VolumeMountManager::VolHandler::DeviceLink {
    Processor::Mutex lock;
    VolHandler* handler = nullptr;
    DeviceLink() { lock.Init(); }
    ~DeviceLink() { lock.Destroy(); }
};

namespace {

using Link = VolumeMountManager::VolHandler::DeviceLink;

// The sector device a driver owns: it forwards to the handler while the
// handler lives, and fails with "device closed" afterwards, so that a
// driver kept alive by an open file never reaches a freed handler.
class DriverDevice : public Fdisk::SimpleDisk {
public:
    DriverDevice(std::shared_ptr<Link> link, const Fdisk::SimpleDisk& shape)
        : link_(std::move(link)) {
        SetUp(shape.SectorSize(), shape.LastSector(), shape.GetGeometry());
    }

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        // Held for the whole transfer: the handler's destructor clears the pointer under this lock
        // and so waits for a running request.
        Processor::ScopedLock lock(link_->lock);
        if (!link_->handler) return Common::Error(COMMON_HERE, Err::NotReady);
        return link_->handler->IoOp(op, first, buffer, count);
    }
    Fdisk::KernelBacking Backing() const override {
        Processor::ScopedLock lock(link_->lock);
        return link_->handler ? link_->handler->Backing() : Fdisk::KernelBacking{};
    }

private:
    std::shared_ptr<Link> link_;
};

std::atomic<VolumeMountManager*> g_current{nullptr};

}  // namespace

// The manager.

VolumeMountManager::VolumeMountManager() {
    g_current.store(this, std::memory_order_release);
    SetVolumeMounterHook(this);
}

VolumeMountManager::~VolumeMountManager() {
    VolumeMountManager* self = this;
    // Clears the pointer only while it is still this manager's: if A is made, then B, the end of A
    // leaves B current.
    g_current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    if (VolumeMounterHook() == this) SetVolumeMounterHook(nullptr);
    ReleaseHandlers();
}

VolumeMountManager* VolumeMountManager::Current() {
    return g_current.load(std::memory_order_acquire);
}

void VolumeMountManager::unmount_all() {
    ReleaseHandlers();
}

vol_handler* VolumeMountManager::make_volume_handler() {
    return CreateVolumeHandler();
}

VolumeMountManager::VolHandler* VolumeMountManager::CreateVolumeHandler() {
    return new VolHandler;
}

// Gives up the old letter before trying the new one, so a handler that asks for a taken or invalid
// letter ends with none. Letter 0 simply gives the old one up; 'D' maps to slot 3.
void VolumeMountManager::SetDriveLetter(VolHandler* handler, uint8_t letter) {
    VolumeMountManager* m = Current();
    if (!m) {
        handler->letter_ = 0;
        return;
    }
    if (handler->letter_ >= 'A' && handler->letter_ <= 'Z')
        m->ClearSlot(uint32_t(handler->letter_ - 'A'), handler);
    handler->letter_ = 0;
    if (letter < 'A' || letter > 'Z') return;
    const uint32_t index = uint32_t(letter - 'A');
    // Only a free letter is taken: replacing another drive's entry would
    // leave that drive believing it still has the letter.
    {
        // The test and the taking share one lock, or two handlers could both find the letter free.
        Processor::ScopedLock lock(m->ManagerMutex());
        if (m->Slot(index)) return;
        m->SetSlot(index, handler);
    }
    handler->letter_ = letter;
}

// The handler.

VolumeMountManager::VolHandler::VolHandler() : vol_handler(kLockExclusiveWrite) {
    mutex_.Init();
    auto link = std::make_shared<Link>();
    link->handler = this;
    link_ = link;
}

VolumeMountManager::VolHandler::~VolHandler() {
    // A driver that goes with this reference writes back through the
    // handler still; one kept alive by an open file reaches it no more.
    Detach();
    {
        Processor::ScopedLock lock(link_->lock);
        link_->handler = nullptr;
    }
    mutex_.Destroy();
}

Common::Error VolumeMountManager::VolHandler::IoOp(int kind, uint64_t first, void* buffer,
                                                   uint64_t count) {
    Processor::ScopedLock lock(mutex_);
    if (!attached_) return Common::Error(COMMON_HERE, Err::NotSupported);
    // Counts one per request, whatever its sector count, and also when the request then fails.
    if (kind == Fdisk::SimpleDisk::kWrite) ++write_count_;
    const uint64_t start = sector_offset();
    // Tested by subtraction because first + start itself could wrap. Sector 200 of a volume that
    // starts at 4096 is disk sector 4296.
    if (first > UINT64_MAX - start) return Common::Error(COMMON_HERE, Err::SeekError);
    return attached_->IoOp(kind, first + start, buffer, count);
}

Fdisk::KernelBacking VolumeMountManager::VolHandler::Backing() const {
    Processor::ScopedLock lock(mutex_);
    if (!attached_) return {};
    Fdisk::KernelBacking b = attached_->Backing();
    const uint64_t size = attached_->SectorSize();
    const uint64_t start = sector_offset();
    // A start the byte offset cannot hold reaches nothing the kernel has.
    if (size == 0 || start > (UINT64_MAX - b.first_byte) / size) return {};
    // With 512-byte sectors and a disk backed from byte 0, a volume at sector 2048 begins at byte
    // 1048576.
    b.first_byte += start * size;
    return b;
}

bool VolumeMountManager::VolHandler::accept_binding(Fdisk::SimpleDisk* disk, uint64_t, uint64_t,
                                                    uint32_t letter) {
    // A plain cast would cut a wide value down to a false letter: 0x143 would become 0x43, 'C'.
    // Such values count as no letter.
    return Attach(disk, letter <= 0xFF ? uint8_t(letter) : 0);
}

void VolumeMountManager::VolHandler::on_bound(Fdisk::SimpleDisk* disk, uint64_t, uint64_t) {
    Processor::ScopedLock lock(mutex_);
    // A disk that accept_binding has already attached is left alone, since attaching again would
    // lose its letter.
    if (disk && attached_ != disk) Attach(disk, 0);
}

uint64_t VolumeMountManager::VolHandler::in_use_count() const {
    Processor::ScopedLock lock(mutex_);
    return attached_ ? 1 : 0;
}

// Undoes try_lock. No driver is opened here; the next OpenPath does that and so reads what the
// disk holds by then.
bool VolumeMountManager::VolHandler::release_device_lock() {
    Unlock();
    claim_.Release();
    return true;
}

bool VolumeMountManager::VolHandler::DeviceRange(std::string* device, uint64_t* offset,
                                                 uint64_t* length) const {
    auto* disk = dynamic_cast<smart_op_disk*>(attached_);
    if (!disk) return false;
    *device = disk->device_text();
    if (device->empty()) return false;
    const uint64_t sector = disk->SectorSize();
    const uint64_t start = sector_offset();
    const uint64_t count = VolumeSectors();
    // The two divisions come first so that the products in the last comparison cannot wrap. The
    // result is false unless the start, the length and their sum all fit in 64 bits.
    if (sector == 0 || start > UINT64_MAX / sector || count > UINT64_MAX / sector ||
        start * sector > UINT64_MAX - count * sector)
        return false;
    *offset = start * sector;
    *length = count * sector;
    return true;
}

bool VolumeMountManager::VolHandler::ClaimVolume() {
    if (claim_.Taken()) return true;
    auto* disk = dynamic_cast<smart_op_disk*>(attached_);
    // Without a device text there is nothing to claim, and that counts as success.
    if (!disk || disk->device_text().empty()) return true;
    std::string device;
    uint64_t offset = 0, length = 0;
    if (!DeviceRange(&device, &offset, &length)) return false;
    std::string why;
    if (claim_.Take(device, offset, length, &why)) return true;
    Processor::Trace::dispatch(
        4, 0, 0, Processor::String::FromUtf8(("Volume handler: in use: " + why).c_str()));
    return false;
}

uint8_t VolumeMountManager::VolHandler::letter() const {
    Processor::ScopedLock lock(mutex_);
    return letter_;
}

void VolumeMountManager::VolHandler::set_letter(uint8_t letter, bool) {
    Processor::ScopedLock lock(mutex_);
    if (attached_) SetDriveLetter(this, letter);
}

void VolumeMountManager::VolHandler::set_platform_letter(uint8_t letter, bool* reboot) {
    if (reboot) *reboot = false;
    set_letter(letter, false);
}

vol_handler* VolumeMountManager::VolHandler::has_device() {
    Processor::ScopedLock lock(mutex_);
    return attached_ ? this : nullptr;
}

void VolumeMountManager::VolHandler::LetterReleased(uint8_t letter) {
    Processor::ScopedLock lock(mutex_);
    // Compared first, so that a notice about an earlier letter does not wipe a newer one.
    if (letter_ == letter) letter_ = 0;
}

// Returns true even when nothing was attached, as with a null disk or no current manager; a
// refused letter does not stop the attachment either.
bool VolumeMountManager::VolHandler::Attach(Fdisk::SimpleDisk* disk, uint8_t letter) {
    Processor::ScopedLock lock(mutex_);
    Detach();
    if (!Current() || !disk) return true;
    attached_ = disk;
    SetDriveLetter(this, letter);
    detached_ = false;
    return true;
}

bool VolumeMountManager::VolHandler::Detach() {
    Processor::ScopedLock lock(mutex_);
    claim_.Release();
    if (attached_) {
        // The order matters: DropDriver does nothing until detached_ is set, and a driver writing
        // back on its way out needs attached_, without which IoOp refuses.
        detached_ = true;
        DropDriver();
        SetDriveLetter(this, 0);
        attached_ = nullptr;
    }
    return true;
}

bool VolumeMountManager::VolHandler::DropDriver() {
    Processor::ScopedLock lock(mutex_);
    if (!detached_) return false;
    if (driver_) {
        FileSystemDriver* d = driver_;
        // Cleared before the release, so a call that comes back in on this thread meanwhile finds
        // no driver instead of one on its way out. Only the handler's own reference goes; others
        // keep the driver alive.
        driver_ = nullptr;
        ReleaseDriver(d);
    }
    return true;
}

void VolumeMountManager::VolHandler::Unlock() {
    Processor::ScopedLock lock(mutex_);
    if (attached_) detached_ = false;
}

// Takes the volume from file access in steps that can still be refused: claim, check for other
// users, write back. detached_ is set only after these, so a refusal leaves an attached volume
// served as before. Locking an already locked volume succeeds again.
bool VolumeMountManager::VolHandler::try_lock() {
    Processor::ScopedLock lock(mutex_);
    // The kernel's hold comes first: a volume mounted elsewhere is refused
    // before our own driver lets go of it.
    if (!ClaimVolume()) return false;
    if (detached_) return true;
    if (!driver_) {
        detached_ = true;
        return true;
    }
    // One reference is the handler's own; a count of 2 means something else, such as an open file,
    // still uses the driver.
    if (driver_->Count() != 1) {
        claim_.Release();
        return false;
    }
    if (Common::Error e = driver_->write_back(); e.Failed()) {
        // The volume stays served: what the cache holds is not on it yet.
        Processor::Trace::dispatch(
            4, 0, e.Code(), Processor::String::FromUtf8("Volume handler: write-back failed"));
        claim_.Release();
        return false;
    }
    detached_ = true;
    // The disk model changes the volume next: the cache goes with the driver.
    DropDriver();
    return true;
}

rio_dir* VolumeMountManager::VolHandler::OpenPath(const char16_t* path) {
    Processor::ScopedLock lock(mutex_);
    if (detached_) return nullptr;
    std::vector<std::u16string> parts;
    // The parts are not used further; splitting serves as a check, so a malformed path fails
    // before a driver is opened for it.
    if (!MountManager::SplitDrivePath(path, &parts)) return nullptr;
    if (!driver_ && !OpenDriver()) return nullptr;
    return driver_->OpenDirectory(path);
}

// Writes the cache back and nothing more: driver, letter and file access stay. With no return
// value, a failure shows only in the trace.
void VolumeMountManager::VolHandler::Dismount() {
    Processor::ScopedLock lock(mutex_);
    if (!driver_ || detached_) return;
    if (Common::Error e = driver_->write_back(); e.Failed())
        Processor::Trace::dispatch(
            4, 0, e.Code(), Processor::String::FromUtf8("Volume handler: write-back failed"));
}

uint64_t VolumeMountManager::VolHandler::WriteCount() const {
    Processor::ScopedLock lock(mutex_);
    return write_count_;
}

bool VolumeMountManager::VolHandler::Detached() const {
    Processor::ScopedLock lock(mutex_);
    return detached_;
}

FileSystemDriver* VolumeMountManager::VolHandler::OpenDriver() {
    // The volume table's driver, when it has one: one cache per volume.
    if (const uint32_t key = error_tag()) {
        if (volume_fs_driver* shared = FindVolumeLocalDriver(key)) {
            auto* d = dynamic_cast<FileSystemDriver*>(shared);
            // A busy or foreign driver in the table makes the open fail; opening another here
            // would put a second cache on the same volume.
            if (!d || shared->busy) return nullptr;
            AddRefDriver(d);
            driver_ = d;
            return d;
        }
    }
    Fdisk::SimpleDisk* device = NewDriverDevice();
    FileSystemDriver* d = nullptr;
    try {
        // Starts at 0 because the device counts from the volume's start. For a volume at 2048,
        // passing 2048 here would add the start twice and reach disk sector 4096.
        d = FileSystemDriver::Open(device, 0, VolumeSectors(), nullptr);
    } catch (...) {
        delete device;
        throw;
    }
    if (!d) {
        delete device;
        return nullptr;
    }
    KeepDriver(d);
    return d;
}

void VolumeMountManager::VolHandler::KeepDriver(FileSystemDriver* driver) {
    // From here the driver owns the device, which OpenDriver deletes itself when the open fails.
    // The reference added next is the one DropDriver gives back.
    driver->AdoptDisk();
    AddRefDriver(driver);
    driver_ = driver;
}

Fdisk::SimpleDisk* VolumeMountManager::VolHandler::NewDriverDevice() {
    return new DriverDevice(link_, *this);
}
