/*
 * Connects the driver framework to an ext2 volume: it opens the volume, answers volume-wide
 * queries, converts names and hands out directory objects. It also keeps a map from inode number
 * to open file object, which LoadInode and SaveInode consult so that an open file and changes made
 * by name share one inode record. Changes gather in the volume and are written by WriteBack or, at
 * the latest, attempted by the destructor.
 */
#include "file/filesys/ext2/ext2_driver.h"

#include <algorithm>
#include <cstring>

#include "file/filesys/dir_cache.h"
#include "file/filesys/errors.h"
#include "file/filesys/ext2/ext2_objects.h"
#include "file/native_name.h"
#include "file/the_identifier.h"

namespace ext2 {

using FileSys::Raise;
namespace Err = Processor::Err;

namespace {

volume_fs_driver* OpenExt2(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count, uint32_t) {
    return ext2Driver::TryCreate(disk, first, count, nullptr);
}

}  // namespace

const volume_driver_opener kExt2DriverOpener{&OpenExt2};

// Any Common::Error raised while the volume is opened means null here, so the caller can go on to
// try another driver. Other exceptions pass through.
ext2Driver* ext2Driver::TryCreate(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                                  const uint8_t*) {
    try {
        return new ext2Driver(disk, first, length);
    } catch (const Common::Error&) {
        return nullptr;
    }
}

ext2Driver::ext2Driver(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length)
    : FileSystemDriverPosix(disk, first, length),
      volume_(std::make_unique<Volume>(disk, first, length)) {}

ext2Driver::~ext2Driver() {
    try {
        volume_->Flush();
    } catch (const Common::Error&) {
        // A destructor cannot report; the volume keeps what it could not
        // write, and a check that failed wrote nothing.
    }
}

// Each output pointer may be null. Free and available receive the same figure.
void ext2Driver::SpaceInfo(uint64_t* total, uint64_t* free, uint64_t* available) {
    const uint64_t bs = volume_->Geo().block_size;
    const uint64_t t = bs * volume_->Geo().blocks_count;
    const uint64_t f = bs * volume_->FreeBlocks();
    if (total) *total = t;
    if (free) *free = f;
    if (available) *available = f;
}

void ext2Driver::VolumeLabel(char16_t* buffer, uint32_t capacity) {
    if (!buffer || capacity == 0) return;
    // The 16 bytes need not end in a NUL: the text stops at the first one
    // or after all 16.
    char raw[17] = {};
    std::memcpy(raw, volume_->SuperblockBytes() + 120, 16);
    bool ok = false;
    std::u16string text = TextFromNative(raw, &ok);
    if (!ok) text.clear();
    // Leaves room for the NUL and never exceeds 16 units: a capacity of 5 gives at most 4
    // characters, a capacity of 40 at most 16. A label that does not convert comes out empty.
    const size_t n = std::min<size_t>(text.size(), std::min<uint32_t>(capacity, 17) - 1);
    std::copy(text.begin(), text.begin() + n, buffer);
    buffer[n] = 0;
}

// Compares by UTF-16 code unit, the order in which Directory::Entries sorts, and reduces the
// result to -1, 0 or 1.
int32_t ext2Driver::CompareNames(const file_identifier* a, const file_identifier* b) {
    auto x = dynamic_cast<const the_identifier*>(a);
    auto y = dynamic_cast<const the_identifier*>(b);
    if (!x || !y) Raise(COMMON_HERE, Err::Corrupted);
    const std::u16string_view p(x->Text()), q(y->Text());
    const int c = p.compare(q);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

FileSystemDriver::DirectoryObject* ext2Driver::CreateDirectoryObject(uint32_t id) {
    return new Directory(this, id);
}

void ext2Driver::WriteBack() {
    volume_->Flush();
    FileSystemDriver::WriteBack();
}

std::string ext2Driver::NativeName(const char16_t* name) {
    if (!name || !*name) Raise(COMMON_HERE, Err::OpenError);
    bool ok = false;
    std::string native = NativeFromText(name, &ok);
    if (!ok || native.empty() || native.size() > 255) Raise(COMMON_HERE, Err::OpenError);
    // A slash separates path components and a NUL ends a native string, so neither can be part of
    // an entry name.
    if (native.find('\0') != std::string::npos || native.find('/') != std::string::npos)
        Raise(COMMON_HERE, Err::OpenError);
    return native;
}

}  // namespace ext2

namespace ext2 {

// An open file may hold changes not yet stored, so its record takes precedence over the one on the
// volume.
Inode ext2Driver::LoadInode(uint32_t n) {
    auto it = open_.find(n);
    return it != open_.end() ? it->second->Record() : volume_->ReadInode(n);
}

// Stores the record first and then replaces the open file's copy; otherwise that file's next flush
// would write its older record over this change.
void ext2Driver::SaveInode(const Inode& inode) {
    volume_->StoreInode(inode);
    auto it = open_.find(inode.number);
    if (it != open_.end()) it->second->Record() = inode;
}

void ext2Driver::ForgetDirectory(uint32_t) {
    // The object of a removed directory rereads its inode on every call
    // and fails there; only the paths must go.
    FileSys::ClearPathCache(this);
}

// Rename calls this after moving a folder, since cached paths may still lead through its old
// place.
void ext2Driver::ForgetPaths() {
    FileSys::ClearPathCache(this);
}

}  // namespace ext2
