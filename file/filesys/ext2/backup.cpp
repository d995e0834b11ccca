/*
 * Hands out one inode as a sequence of pieces, fetched one at a time. The constructor copies the
 * inode and builds the POSIX record in advance; Enter and NextPiece then announce the kind, size
 * and alignment of the coming piece. Read fills the caller's buffer with that piece and announces
 * the following one before it returns, so the caller must look at the size before each Read.
 * Regular files with holes, and empty ones, go out as sparse records closed by a record without
 * data, other regular files as plain runs of blocks.
 */
#include "file/filesys/ext2/backup.h"

#include <algorithm>
#include <cstring>

#include "file/filesys/errors.h"
#include "file/filesys/ext2/ext2_objects.h"
#include "file/native_name.h"
#include "processor/byte_order.h"

namespace ext2 {

using FileSys::Raise;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;
namespace Err = Processor::Err;

namespace {

// Blocks in one data piece at most.
constexpr uint64_t kPieceBlocks = 256;
// A sparse block record's header: id 9, attributes 8, size, name size 0,
// then the stream offset.
constexpr uint32_t kSparseHeader = 28;

// The size field counts the 8-byte offset along with the data: 4096 bytes at offset 8192 are
// recorded with size 4104.
void PutSparseHeader(uint8_t* p, uint64_t bytes, uint64_t offset) {
    PutLe32(p, 9);
    PutLe32(p + 4, 8);
    PutLe64(p + 8, bytes + 8);
    PutLe32(p + 16, 0);
    PutLe64(p + 20, offset);
}

}  // namespace

InodeBackup::InodeBackup(ext2Driver* driver, uint32_t n)
    : ext2_(driver), inode_(driver->LoadInode(n)) {
    Volume& v = driver->Vol();
    const uint32_t kind = KindOf(inode_.mode);
    posix_.assign(20, 0);
    if (inode_.Type() == kTypeCharDevice || inode_.Type() == kTypeBlockDevice) {
        uint32_t major = 0, minor = 0;
        v.DeviceNumber(inode_, major, minor);
        posix_.resize(28, 0);
        PutLe32(&posix_[20], major);
        PutLe32(&posix_[24], minor);
    } else if (inode_.Type() == kTypeSymlink) {
        const std::string bytes = v.LinkTarget(inode_);
        bool ok = false;
        const std::u16string target = TextFromNative(bytes.c_str(), &ok);
        // The length field has 16 bits, so a longer target fails the backup instead of being cut.
        if (!ok || target.size() > 0xFFFF) Raise(COMMON_HERE, Err::BackupFailed);
        posix_.resize(24 + 2 * target.size(), 0);
        PutLe16(&posix_[20], uint16_t(target.size()));
        for (size_t i = 0; i < target.size(); ++i)
            PutLe16(&posix_[22 + 2 * i], uint16_t(target[i]));
    }
    // Filled in last, when the record has its final length: 20 bytes plain, 28 for a device, and
    // 34 for a link target of 5 units.
    PutLe32(&posix_[0], uint32_t(posix_.size()));
    PutLe32(&posix_[4], kind);
    PutLe32(&posix_[8], inode_.uid);
    PutLe32(&posix_[12], inode_.gid);
    // Keeps the permission, set-id and sticky bits; the file type travels in the kind field
    // instead.
    PutLe32(&posix_[16], inode_.mode & 0xFFF);
    Enter(Step::Attributes);
}

void InodeBackup::Enter(Step step) {
    step_ = step;
    alignment = 1;
    switch (step) {
        case Step::Attributes:
            kind = FileSys::BackupKindAttributes;
            size = 4;
            break;
        case Step::Times:
            kind = FileSys::BackupKindTimes;
            size = 16;
            break;
        case Step::Data: {
            const uint32_t bs = ext2_->Vol().Geo().block_size;
            const uint64_t blocks = (inode_.size + bs - 1) / bs;
            // An empty file is treated as sparse so that it still yields one stream record, the
            // closing one. Otherwise the first unmapped block settles the matter and ends the
            // scan.
            sparse_ = inode_.size == 0;
            for (uint64_t b = 0; b < blocks && !sparse_; ++b)
                sparse_ = ext2_->Vol().MapBlock(inode_, b) == 0;
            logical_ = 0;
            // Needs sparse_ and logical_ set, since both decide what the first piece is.
            NextPiece();
            break;
        }
        case Step::Posix:
            kind = FileSys::BackupKindPosix;
            size = uint32_t(posix_.size());
            break;
        case Step::End:
            kind = FileSys::BackupKindEnd;
            size = 0;
            break;
    }
}

void InodeBackup::NextPiece() {
    Volume& v = ext2_->Vol();
    const uint32_t bs = v.Geo().block_size;
    const uint64_t blocks = (inode_.size + bs - 1) / bs;
    if (sparse_) {
        // Past holes to the next mapped block; a piece is a stretch of
        // mapped blocks, each one sparse block record.
        while (logical_ < blocks && v.MapBlock(inode_, logical_) == 0) ++logical_;
        if (logical_ >= blocks) {
            if (ended_) return Enter(Step::Posix);
            // Zero blocks is the sign by which Read recognises the closing record.
            piece_blocks_ = 0;
            kind = FileSys::BackupKindStreams;
            size = kSparseHeader;
            alignment = 1;
            return;
        }
        uint64_t n = 1;
        while (n < kPieceBlocks && logical_ + n < blocks && v.MapBlock(inode_, logical_ + n) != 0)
            ++n;
        piece_blocks_ = n;
        kind = FileSys::BackupKindStreams;
        size = uint32_t(kSparseHeader + n * bs);
        alignment = 1;
        return;
    }
    if (logical_ >= blocks) return Enter(Step::Posix);
    // Physically contiguous blocks, read in one go.
    const uint64_t first = v.MapBlock(inode_, logical_);
    uint64_t n = 1;
    // Only blocks adjacent on the disk join a piece: logical blocks at 100, 101 and 200 make one
    // piece of two blocks and one of a single block.
    while (n < kPieceBlocks && logical_ + n < blocks &&
           v.MapBlock(inode_, logical_ + n) == first + n)
        ++n;
    piece_blocks_ = n;
    kind = FileSys::BackupKindData;
    // Whole blocks are announced even if the file ends inside the last one. With blocks of 4096, a
    // contiguous file of 5000 bytes is announced as 8192, and Read returns 5000.
    size = uint32_t(n * bs);
    alignment = bs;
}

uint32_t InodeBackup::Read(void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    switch (step_) {
        case Step::Attributes:
            PutLe32(out, inode_.Type() == kTypeDirectory ? 0x10 : 0);
            Enter(Step::Times);
            return 4;
        case Step::Times:
            // Seconds become milliseconds, widened first because the product does not fit in 32
            // bits.
            PutLe64(out, uint64_t(inode_.mtime) * 1000);
            PutLe64(out + 8, uint64_t(inode_.ctime) * 1000);
            Enter(inode_.Type() == kTypeRegular ? Step::Data : Step::Posix);
            return 16;
        case Step::Data: {
            Volume& v = ext2_->Vol();
            const uint64_t bs = v.Geo().block_size;
            const uint64_t at = logical_ * bs;
            // Cuts the last piece at the file's end. For the closing record the block count is 0,
            // so the minimum is 0 whatever the subtraction gives.
            const uint64_t bytes = std::min<uint64_t>(piece_blocks_ * bs, inode_.size - at);
            uint32_t written = 0;
            if (sparse_) {
                if (piece_blocks_ == 0) {
                    // Placed at the file's size, this record conveys the length even when the file
                    // ends in a hole.
                    PutSparseHeader(out, 0, inode_.size);
                    ended_ = true;
                    Enter(Step::Posix);
                    return kSparseHeader;
                }
                PutSparseHeader(out, bytes, at);
                v.ReadFile(inode_, at, out + kSparseHeader, bytes);
                written = uint32_t(kSparseHeader + bytes);
            } else {
                v.ReadFile(inode_, at, out, bytes);
                written = uint32_t(bytes);
            }
            // Advance first, because NextPiece searches from logical_; it also overwrites size, so
            // the byte count is returned from a local.
            logical_ += piece_blocks_;
            NextPiece();
            return written;
        }
        case Step::Posix:
            std::memcpy(out, posix_.data(), posix_.size());
            Enter(Step::End);
            return uint32_t(posix_.size());
        // Further calls keep returning 0 and leave the buffer alone.
        case Step::End:
            return 0;
    }
    return 0;
}

}  // namespace ext2
