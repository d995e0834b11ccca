// One inode of an ext2 volume as backup pieces: attributes, times, the
// data of a regular file (plain, or as sparse block records of the
// Windows backup-stream layout when it has holes or is empty), then the
// POSIX record with owner, group and permission bits, a device's numbers
// or a link's target. A link target is stored as the file layer's
// elements hold it: its length (u16) at offset 20, the UTF-16 units from
// 22, the record 24 + 2L bytes long, so that the landed restore gives the
// link its target.
#pragma once

#include <cstdint>
#include <vector>

#include "file/filesys/backup_objects.h"
#include "file/filesys/ext2/ext2_driver.h"

namespace ext2 {

class InodeBackup final : public FileSystemDriver::BackupObject {
public:
    // Any kind of inode; its record is copied now.
    InodeBackup(ext2Driver* driver, uint32_t inode);

    uint32_t Read(void* buffer) override;

private:
    enum class Step { Attributes, Times, Data, Posix, End };
    void Enter(Step step);
    // The next data piece from logical_, or the POSIX record when none.
    void NextPiece();

    ext2Driver* ext2_;
    Inode inode_;
    Step step_ = Step::Attributes;
    std::vector<uint8_t> posix_;
    bool sparse_ = false;
    bool ended_ = false;    // the final sparse record went out
    uint64_t logical_ = 0;  // the next block of the data
    uint64_t piece_blocks_ = 0;
};

}  // namespace ext2
