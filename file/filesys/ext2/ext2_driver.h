// The ext2/ext3 driver object over the driver framework: a POSIX view of
// an ext2::Volume. Directory ids are inode numbers, the root's 2 shown as
// 0; listings are in name order by 16-bit unit. Names are converted to the
// native character set with room for 255 bytes: a name that does not
// convert or needs more is refused (0x40007), never cut or padded.
//
// Entries are changed with the new entry in place before an old one goes
// (rename), a new inode freed again when its entry cannot be added, and
// an htree directory's index flag cleared on its first change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "file/filesys/ext2/volume.h"
#include "file/filesys/posix_view.h"
#include "storage/volume_local_dir.h"

namespace ext2 {

class ext2Driver final : public FileSystemDriverPosix {
public:
    class Directory;
    class Iterator;
    class File;

    // The driver, or null when the volume is no ext2 volume it can serve;
    // the first-sector bytes are not used (the superblock lies further).
    static ext2Driver* TryCreate(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                                 const uint8_t* first_sector);

    ext2Driver(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length);
    // Writes back what the volume still holds; failures are traced.
    ~ext2Driver() override;

    // Total, free and available bytes; reserved blocks are not subtracted.
    void SpaceInfo(uint64_t* total, uint64_t* free, uint64_t* available) override;
    void VolumeLabel(char16_t* buffer, uint32_t capacity) override;
    int32_t CompareNames(const file_identifier* a, const file_identifier* b) override;
    bool SupportsBackup() override { return true; }
    DirectoryObject* CreateDirectoryObject(uint32_t id) override;
    // The volume's changes, then the framework's dirty blocks.
    void WriteBack() override;

    Volume& Vol() noexcept { return *volume_; }
    // The open file object of an inode, if any.
    std::map<uint32_t, File*>& OpenFiles() noexcept { return open_; }

    // UTF-16 name to native bytes: 0x40007 when it does not convert or
    // needs more than 255 bytes.
    static std::string NativeName(const char16_t* name);

    // An inode's record, from its open file object when it has one, so
    // that changes by name and by the open file do not undo each other.
    Inode LoadInode(uint32_t n);
    void SaveInode(const Inode& inode);
    // After a directory is removed or moved: its cached paths and object.
    void ForgetDirectory(uint32_t n);
    void ForgetPaths();

private:
    std::unique_ptr<Volume> volume_;
    std::map<uint32_t, File*> open_;
};

// The ext2 driver and no other, for the volume lookup.
extern const volume_driver_opener kExt2DriverOpener;

}  // namespace ext2
