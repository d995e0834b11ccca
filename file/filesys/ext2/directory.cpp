/*
 * Reads and edits ext2 directory blocks, which are chains of variable-length records that together
 * fill each block exactly. Readers map a directory's blocks one by one, refuse holes, and validate
 * a whole block before they trust the lengths in it. Inserting takes slack from an existing record
 * or appends a block, and removing gives the space back to a neighbour, so the chain stays
 * complete after both. The editing functions alter block contents through the volume but leave the
 * directory's inode changed only in the caller's copy.
 */
#include "file/filesys/ext2/directory.h"

#include <cstring>
#include <ctime>

#include "file/filesys/ext2/errors.h"
#include "processor/byte_order.h"

namespace ext2 {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;

namespace {

// Walks the records of a block, calling f(record offset, inode, name
// length, type, record) for each after its checks.
template <typename F>
void WalkBlock(const uint8_t* block, uint32_t block_size, F&& f) {
    // The order of the checks matters: 8 bytes must remain before the header is read, and the
    // length must be sound before it moves the offset. Lengths cannot exceed what remains, so the
    // walk ends exactly at block_size.
    uint32_t at = 0;
    while (at < block_size) {
        if (block_size - at < 8) Corrupt(COMMON_HERE, "directory record cut by its block");
        const uint8_t* r = block + at;
        const uint32_t length = GetLe16(r + 4);
        const uint32_t name_length = r[6];
        if (length == 0 || length % 4 != 0) Corrupt(COMMON_HERE, "directory record length bad");
        if (length > block_size - at) Corrupt(COMMON_HERE, "directory record past its block");
        if (8 + name_length > length)
            Corrupt(COMMON_HERE, "directory record shorter than its name");
        f(GetLe32(r), name_length, r[7], r);
        at += length;
    }
}

}  // namespace

// Runs the walk with an empty callback, for its checks alone. FindRecord and AddEntry call it
// first, because their own loops then step by the stored lengths without testing them.
void CheckDirectoryBlock(const uint8_t* block, uint32_t block_size) {
    WalkBlock(block, block_size, [](uint32_t, uint32_t, uint8_t, const uint8_t*) {});
}

std::vector<DirEntry> ReadDirectory(Volume& volume, const Inode& dir) {
    if (dir.Type() != kTypeDirectory) Corrupt(COMMON_HERE, "not a directory");
    const uint32_t bs = volume.Geo().block_size;
    if (dir.size % bs != 0) Corrupt(COMMON_HERE, "directory size not whole blocks");
    // Without this feature bit the byte at offset 7 is not taken as a type, so entries report 0.
    const bool typed = (volume.Geo().feature_incompat & 0x2) != 0;
    std::vector<DirEntry> out;
    const uint64_t blocks = dir.size / bs;
    for (uint64_t n = 0; n < blocks; ++n) {
        const uint64_t physical = volume.MapBlock(dir, n);
        if (physical == 0) Corrupt(COMMON_HERE, "hole in a directory");
        const uint8_t* b = volume.ReadBlock(physical);
        WalkBlock(b, bs, [&](uint32_t inode, uint32_t name_length, uint8_t type, const uint8_t* r) {
            // Records with inode 0 are free space and are skipped, though their lengths still
            // carry the walk onward.
            if (inode == 0 || name_length == 0) return;
            if (inode > volume.Geo().inodes_count)
                Corrupt(COMMON_HERE, "directory entry names no inode");
            DirEntry e;
            e.name.assign(reinterpret_cast<const char*>(r + 8), name_length);
            e.inode = inode;
            e.type = typed ? type : 0;
            out.push_back(std::move(e));
        });
    }
    return out;
}

}  // namespace ext2

namespace ext2 {

using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

namespace {

constexpr uint32_t kIndexFlag = 0x1000;

// Size of the 8-byte header plus the name, rounded up to a multiple of 4: a 1-byte name needs 12
// bytes, a 5-byte name 16.
uint32_t RecordSize(uint32_t name_length) {
    return (8 + name_length + 3) & ~3u;
}

// The caller chooses length, which may exceed RecordSize so that the record covers free space
// behind it; it must never be smaller. Names are at most 255 bytes, since their length is stored
// in one byte.
void PutRecord(uint8_t* r, uint32_t inode, uint32_t length, const std::string& name, uint8_t type) {
    PutLe32(r, inode);
    PutLe16(r + 4, uint16_t(length));
    r[6] = uint8_t(name.size());
    r[7] = type;
    std::memcpy(r + 8, name.data(), name.size());
}

// The record of name in a directory: its block, offset and the offset of
// the record before it in the block (UINT32_MAX for the first).
struct Place {
    uint64_t block = 0;
    uint32_t at = 0;
    uint32_t before = UINT32_MAX;
};

// Returns false with out untouched when no live record matches. Free records are never matched but
// still count as the record before, because removal may extend them.
bool FindRecord(Volume& v, const Inode& dir, const std::string& name, Place& out) {
    const uint32_t bs = v.Geo().block_size;
    for (uint64_t n = 0; n < dir.size / bs; ++n) {
        const uint64_t physical = v.MapBlock(dir, n);
        if (physical == 0) Corrupt(COMMON_HERE, "hole in a directory");
        const uint8_t* b = v.ReadBlock(physical);
        CheckDirectoryBlock(b, bs);
        uint32_t before = UINT32_MAX;
        for (uint32_t at = 0; at < bs; at += GetLe16(b + at + 4)) {
            const uint8_t* r = b + at;
            if (GetLe32(r) != 0 && r[6] == name.size() &&
                std::memcmp(r + 8, name.data(), name.size()) == 0) {
                out = {physical, at, before};
                return true;
            }
            before = at;
        }
    }
    return false;
}

void Touch(Inode& dir) {
    const uint32_t now = uint32_t(::time(nullptr));
    dir.mtime = dir.ctime = now;
    dir.flags &= ~kIndexFlag;
}

}  // namespace

// The values 0x1000 and 0xC000 are the kinds that KindOf reports as FIFO and socket. An unknown
// kind gives 0, the same as no type.
uint8_t EntryType(uint16_t mode) {
    switch (mode & kTypeMask) {
        case kTypeRegular:
            return 1;
        case kTypeDirectory:
            return 2;
        case kTypeCharDevice:
            return 3;
        case kTypeBlockDevice:
            return 4;
        case 0x1000:
            return 5;
        case 0xC000:
            return 6;
        case kTypeSymlink:
            return 7;
        default:
            return 0;
    }
}

// Maps the block just past the current end and grows the size only once that has succeeded. The
// caller must fill the block with records at once, as it now counts as directory content.
uint64_t Volume::AppendDirectoryBlock(Inode& dir) {
    CheckWritable();
    if (dir.Type() != kTypeDirectory) Corrupt(COMMON_HERE, "not a directory");
    if (dir.size > UINT32_MAX - geo_.block_size)
        Raise(COMMON_HERE, Err::DiskFull, "directory at its largest size");
    const uint64_t b = BlockForWrite(dir, dir.size / geo_.block_size);
    dir.size += geo_.block_size;
    return b;
}

// Does not look for an existing entry of the same name; callers do that beforehand. The first
// record with enough slack is used.
void AddEntry(Volume& v, Inode& dir, const std::string& name, uint32_t inode, uint16_t mode) {
    if (name.empty() || name.size() > 255) Raise(COMMON_HERE, Err::OpenError, "name too long");
    if (dir.Type() != kTypeDirectory) Corrupt(COMMON_HERE, "not a directory");
    const uint32_t bs = v.Geo().block_size;
    const uint8_t type = (v.Geo().feature_incompat & 0x2) ? EntryType(mode) : 0;
    const uint32_t need = RecordSize(uint32_t(name.size()));
    for (uint64_t n = 0; n < dir.size / bs; ++n) {
        const uint64_t physical = v.MapBlock(dir, n);
        if (physical == 0) Corrupt(COMMON_HERE, "hole in a directory");
        const uint8_t* b = v.ReadBlock(physical);
        CheckDirectoryBlock(b, bs);
        for (uint32_t at = 0; at < bs; at += GetLe16(b + at + 4)) {
            const uint8_t* r = b + at;
            const uint32_t length = GetLe16(r + 4);
            const uint32_t used = GetLe32(r) != 0 ? RecordSize(r[6]) : 0;
            // This cannot wrap: a checked length is a multiple of 4 that holds the header and
            // name, so it is at least the rounded size.
            if (length - used < need) continue;
            uint8_t* w = v.ChangeBlock(physical) + at;
            if (used == 0) {
                PutRecord(w, inode, length, name, type);
            } else {
                // Splits the record. With length 40 and a 5-byte name, 16 bytes are used and 24
                // spare; the old record shrinks to 16 and the new one takes all 24.
                PutLe16(w + 4, uint16_t(used));
                PutRecord(w + used, inode, length - used, name, type);
            }
            Touch(dir);
            return;
        }
    }
    const uint64_t physical = v.AppendDirectoryBlock(dir);
    PutRecord(v.ChangeBlock(physical), inode, bs, name, type);
    Touch(dir);
}

void RemoveEntry(Volume& v, Inode& dir, const std::string& name) {
    Place p;
    if (!FindRecord(v, dir, name, p)) Raise(COMMON_HERE, Err::NotFound, "no such entry");
    uint8_t* b = v.ChangeBlock(p.block);
    // The first record has no predecessor to absorb it, so it is only marked free and keeps its
    // length. Any other is swallowed by the one before: lengths 16 and 24 become 40.
    if (p.before == UINT32_MAX) {
        PutLe32(b + p.at, 0);
    } else {
        PutLe16(b + p.before + 4, uint16_t(GetLe16(b + p.before + 4) + GetLe16(b + p.at + 4)));
    }
    Touch(dir);
}

void SetParentEntry(Volume& v, Inode& dir, uint32_t parent) {
    Place p;
    if (!FindRecord(v, dir, "..", p)) Corrupt(COMMON_HERE, "directory without ..");
    PutLe32(v.ChangeBlock(p.block) + p.at, parent);
    Touch(dir);
}

void InitDirectory(Volume& v, Inode& dir, uint32_t parent) {
    const uint32_t bs = v.Geo().block_size;
    const bool typed = (v.Geo().feature_incompat & 0x2) != 0;
    const uint64_t physical = v.AppendDirectoryBlock(dir);
    uint8_t* b = v.ChangeBlock(physical);
    PutRecord(b, dir.number, 12, ".", typed ? 2 : 0);
    // The second record takes the rest of the block, 1012 bytes of 1024, so the block is fully
    // covered and later entries are split from it.
    PutRecord(b + 12, parent, bs - 12, "..", typed ? 2 : 0);
}

}  // namespace ext2
