/*
 * Supplies what the built-in drivers share: checks of the volume's range, an ordered teardown,
 * flushing for the volume table and default answers for optional operations. Directory objects
 * hook themselves into their driver's use list on construction and unhook on destruction, so the
 * driver must outlive them. Control requests are told apart by their tag, and a tag without a
 * branch ends in NotSupported.
 */
#include "file/filesys/driver.h"

#include "file/filesys/block_cache.h"
#include "file/filesys/errors.h"
#include "processor/string.h"
#include "processor/trace.h"

FileSystemDriver::FileSystemDriver(Fdisk::SimpleDisk* disk, uint64_t first_sector, uint64_t sectors)
    : sectors_(sectors), sector_size_(0), disk_(disk), first_sector_(first_sector) {
    if (!disk) FileSys::Raise(COMMON_HERE, Processor::Err::OpenError);
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 520 & 519 is 512
    // and is refused.
    sector_size_ = disk->SectorSize();
    // The block headers sit in front of sector-aligned data.
    if (sector_size_ < 512 || (sector_size_ & (sector_size_ - 1)) != 0)
        FileSys::Raise(COMMON_HERE, Processor::Err::Corrupted);
    // The length is compared with what remains after first_sector, since a sum could overflow: on
    // a disk of 1000 sectors, 101 sectors from 900 exceed the remaining 100.
    if (sectors == 0 || first_sector > disk->SectorCount() ||
        sectors > disk->SectorCount() - first_sector)
        FileSys::Raise(COMMON_HERE, Processor::Err::Corrupted);
    // The locks come last: a throw above skips the destructor, and with it the Destroy calls.
    driver_lock_.Init();
    cache_lock_.Init();
}

FileSystemDriver::~FileSystemDriver() {
    // Each object's destructor still changes lru_ and directory_count_, so the objects go while
    // the driver's members exist. Pins are not looked at here.
    while (!directories_.empty()) {
        DirectoryObject* o = directories_.begin()->second;
        directories_.erase(directories_.begin());
        delete o;
    }
    bool lost = false;
    FileSys::DropDriverBlocks(this, lost);
    // Even after a failed write the disk model must forget what it knew of
    // the range: part of it may have changed.
    if ((Written() || lost) && (flags & kOverDiskRegion) && disk_)
        disk_->notify_changed(first_sector_, sectors_);
    // The last writes in DropDriverBlocks and the change notice both use the disk, so it is
    // deleted after them.
    if (owns_disk_) delete disk_;
    cache_lock_.Destroy();
    driver_lock_.Destroy();
}

void FileSystemDriver::NormalizePath(std::u16string&) {}

void FileSystemDriver::Control(control_message* request) {
    if (!request) FileSys::Raise(COMMON_HERE, Processor::Err::OpenError);
    if (request->tag == ControlTag::Device) {
        static_cast<DeviceMessage*>(request)->sector_device = volume_key;
        return;
    }
    if (request->tag == ControlTag::ReleaseMedium) {
        Flush();
        return;
    }
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}

i_dir* FileSystemDriver::root_directory() {
    return RootDirectory();
}

Common::Error FileSystemDriver::write_back() {
    // Flush runs under the driver lock here, and its Common::Error is returned rather than thrown;
    // a default-constructed Error means success.
    Processor::ScopedLock lock(driver_lock_);
    try {
        Flush();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

void AddRefDriver(FileSystemDriver* driver) noexcept {
    if (driver) driver->AddRef();
}

void ReleaseDriver(FileSystemDriver* driver) noexcept {
    if (!driver) return;
    // A driver of the disk model's volume table stays with the table for
    // the life of the process.
    if (driver->Release() == 0 && driver->volume_key == 0) delete driver;
}

// Directory objects.

FileSystemDriver::DirectoryObject::DirectoryObject(FileSystemDriver* driver, uint32_t id)
    : driver_(driver), id_(id) {
    // Joins the use list but not directories_; GetDirectory adds the map entry.
    auto& lru = driver->lru_;
    less_ = lru.most;
    (lru.most ? lru.most->more_ : lru.least) = this;
    lru.most = this;
    ++driver->directory_count_;
}

// A null neighbour means an end of the list, whose anchor is then moved. The map entry is not
// touched, so whoever deletes an object erases its id first.
FileSystemDriver::DirectoryObject::~DirectoryObject() {
    auto& lru = driver_->lru_;
    (less_ ? less_->more_ : lru.least) = more_;
    (more_ ? more_->less_ : lru.most) = less_;
    --driver_->directory_count_;
}

// This and the following defaults apply where a driver does not override them; in those that
// create objects the throw replaces a return value.
void FileSystemDriver::DirectoryObject::SetSecurity(const char16_t*, const void*, uint32_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}
void FileSystemDriver::DirectoryObject::SetMode(const char16_t*, uint32_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}
void FileSystemDriver::DirectoryObject::SetTimes(const char16_t*, int64_t, int64_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}
void FileSystemDriver::DirectoryObject::SetOwner(const char16_t*, uint32_t, uint32_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}
void FileSystemDriver::DirectoryObject::MakeNode(const char16_t*, uint32_t, uint32_t, uint32_t,
                                                 uint32_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}
void FileSystemDriver::DirectoryObject::SetShortName(const char16_t*, const char16_t*) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}
FileSystemDriver::BackupObject* FileSystemDriver::DirectoryObject::CreateBackupObject(
    IteratorObject*, uint32_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}
FileSystemDriver::RestoreObject* FileSystemDriver::DirectoryObject::CreateRestoreObject(uint32_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}

// Files.

void FileSystemDriver::FileObject::Control(control_message* request) {
    if (!request) FileSys::Raise(COMMON_HERE, Processor::Err::OpenError);
    if (request->tag == ControlTag::AllocationMap) {
        auto* m = static_cast<FileSys::AllocationMapMessage*>(request);
        // The assignment follows Allocate's return, so a throw leaves the message's ranges as they
        // were.
        m->ranges = Allocate(m->start, m->length);
        return;
    }
    if (request->tag == ControlTag::SetTimes) {
        auto* m = static_cast<SetTimesMessage*>(request);
        SetTimes(m->modification_time, m->creation_time, m->access_time);
        return;
    }
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}

std::vector<FileSys::AllocatedRange> FileSystemDriver::FileObject::Allocate(uint64_t, uint64_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}
FileSystemDriver::BackupObject* FileSystemDriver::FileObject::CreateBackupObject(uint32_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}
FileSystemDriver::RestoreObject* FileSystemDriver::FileObject::CreateRestoreObject(uint32_t) {
    FileSys::Raise(COMMON_HERE, Processor::Err::NotSupported);
}

// Iterators.

void FileSystemDriver::IteratorObject::Request(FileSys::SecurityRequestMessage* request) {
    // Having no security data is an answer, not an error, and data left in the message by an
    // earlier request is dropped.
    request->data.reset();
    request->length = 0;
}
