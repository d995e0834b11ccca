// Symbolic links, device numbers and link counts.
#include <cstring>

#include "file/filesys/ext2/errors.h"
#include "file/filesys/ext2/volume.h"

namespace ext2 {

namespace {
// Fifteen 32-bit block words of four bytes each, which is why the loops below run to 15.
constexpr uint32_t kFastLinkBytes = 60;

// Decides by the sector count, not by the size. With 4096-byte blocks and an attribute block, ea
// is 8: a count of 8 means the text sits in the inode, 16 means it has a data block.
bool IsFast(const Inode& i, uint32_t block_size) {
    // No data block of its own: no sectors, or only the attribute block's.
    const uint32_t ea = i.file_acl ? block_size / 512 : 0;
    return i.sectors == ea;
}
}  // namespace

std::string Volume::LinkTarget(const Inode& inode) {
    if (inode.Type() != kTypeSymlink) Corrupt(COMMON_HERE, "not a symbolic link");
    const uint64_t length = inode.size;
    if (IsFast(inode, geo_.block_size)) {
        // Checked before the copy, because the string is built from length bytes of a 60-byte
        // buffer.
        if (length > kFastLinkBytes) Damaged(COMMON_HERE, "fast link longer than its room");
        uint8_t raw[kFastLinkBytes];
        // Shifts take the low byte first whatever the host's byte order: 0x64636261 gives "abcd".
        for (int k = 0; k < 15; ++k)
            for (int j = 0; j < 4; ++j) raw[4 * k + j] = uint8_t(inode.block[k] >> (8 * j));
        return std::string(reinterpret_cast<const char*>(raw), length);
    }
    // A slow link whose size reaches its block would be read past it.
    if (length >= geo_.block_size) Damaged(COMMON_HERE, "link longer than its block");
    std::string out(length, '\0');
    ReadFile(inode, 0, out.data(), length);
    return out;
}

void Volume::SetLinkTarget(Inode& inode, const std::string& target) {
    CheckWritable();
    if (inode.Type() != kTypeSymlink) Corrupt(COMMON_HERE, "not a symbolic link");
    if (target.size() >= geo_.block_size) Raise(COMMON_HERE, Err::OpenError, "link too long");
    if (target.empty() || target.find('\0') != std::string::npos)
        Raise(COMMON_HERE, Err::OpenError, "invalid link target");
    // Taken before anything below changes the inode, since both branches need to know the old
    // form.
    const bool fast = IsFast(inode, geo_.block_size);
    if (target.size() <= kFastLinkBytes) {
        // A slow link's block has to be released while its number is still in the inode; the text
        // then overwrites it.
        if (!fast) Truncate(inode, 0);
        uint8_t raw[kFastLinkBytes] = {};
        std::memcpy(raw, target.data(), target.size());
        for (int k = 0; k < 15; ++k)
            inode.block[k] = uint32_t(raw[4 * k]) | uint32_t(raw[4 * k + 1]) << 8 |
                             uint32_t(raw[4 * k + 2]) << 16 | uint32_t(raw[4 * k + 3]) << 24;
    } else {
        // Old link text left here would be taken for block numbers.
        if (fast) std::memset(inode.block, 0, sizeof inode.block);
        const uint64_t b = BlockForWrite(inode, 0);
        uint8_t* d = WritableBlock(b);
        std::memset(d, 0, geo_.block_size);
        std::memcpy(d, target.data(), target.size());
    }
    inode.size = target.size();
    StoreInode(inode);
}

void Volume::DeviceNumber(const Inode& i, uint32_t& major, uint32_t& minor) const {
    if (i.Type() != kTypeCharDevice && i.Type() != kTypeBlockDevice)
        Corrupt(COMMON_HERE, "not a device");
    // A nonzero first word selects the old form: 0x0801 is major 8, minor 1. Device 0:0 falls to
    // the other branch and still reads as 0:0.
    if (i.block[0] != 0) {
        major = (i.block[0] >> 8) & 0xFF;
        minor = i.block[0] & 0xFF;
    } else {
        const uint32_t v = i.block[1];
        minor = (v & 0xFF) | ((v >> 12) & 0xFFF00);
        major = (v >> 8) & 0xFFF;
    }
}

void Volume::SetDeviceNumber(Inode& i, uint32_t major, uint32_t minor) {
    CheckWritable();
    if (i.Type() != kTypeCharDevice && i.Type() != kTypeBlockDevice)
        Corrupt(COMMON_HERE, "not a device");
    // The new form holds 12 bits of major and 20 of minor.
    if (major > 0xFFF || minor > 0xFFFFF)
        Raise(COMMON_HERE, Err::OpenError, "device number does not fit");
    std::memset(i.block, 0, sizeof i.block);
    // The first word stays zero in the wide form, which is how DeviceNumber tells them apart.
    // Major 259, minor 300 is stored as 0x11032C.
    if (major <= 255 && minor <= 255)
        i.block[0] = major << 8 | minor;
    else
        i.block[1] = (minor & 0xFF) | (major << 8) | ((minor & 0xFFF00) << 12);
    StoreInode(i);
}

void Volume::IncLinks(Inode& i) {
    CheckWritable();
    if (i.links >= kMaxLinks) Corrupt(COMMON_HERE, "too many links");
    ++i.links;
    StoreInode(i);
}

void Volume::DecLinks(Inode& i) {
    CheckWritable();
    // The count is unsigned and would wrap below zero. Reaching zero is only stored; the inode is
    // not freed here.
    if (i.links == 0) Corrupt(COMMON_HERE, "no link left to remove");
    --i.links;
    StoreInode(i);
}

}  // namespace ext2
