/*
 * Builds test content straight into the bytes of a JFS volume image and reads such a volume back
 * as a map of paths. The constructor loads the image and finds its inode map. The making methods
 * then take an inode from NewInode and blocks from NewBlock, write the metadata, and name the
 * result through AddEntry. They share the in-memory image and one forward-moving block cursor, and
 * the file on disk changes only in Save. ReadTree loads the file anew, so it sees nothing done
 * after the last Save. It finds inodes and file extents with the same InodeAt and Xads helpers the
 * filler uses.
 */
#include "resizer/jfs/tests/jfs_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "processor/byte_order.h"
#include "resizer/jfs/jfs_format.h"
#include "testkit/shared_images.h"

namespace JfsTest {

using namespace resizer::Jfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

// A tree root inside the inode carries the descriptor's index flag.
constexpr uint8_t kIndexRoot = 0x80;
// Flags in the upper half of the mode word. The first marks a file with holes; the second says the
// inode's last 128 bytes hold neither an attribute list nor anything of the root.
constexpr uint32_t kSparse = 0x20000, kInlineEaFree = 0x40000;
// A directory small enough that its root is also its one leaf, as MakeDirectory writes it.
constexpr uint32_t kDirFlag = kIndexRoot | kBtRoot | kBtLeaf;

// In one read: the tests' own code is built unoptimised, where a byte-wise
// stream copy of a 48 MiB image took seconds.
std::vector<uint8_t> Load(const std::string& path) {
    return TestSupport::ReadFile(path);
}

// The xads of an xtree below node (entries_max slots with the header),
// leaves only, in order; pages counts the tree's own pages.
void Xads(const std::vector<uint8_t>& image, const uint8_t* node, uint32_t depth,
          std::vector<std::pair<uint64_t, std::pair<uint64_t, uint32_t>>>& out, uint64_t& pages) {
    // The recursion follows addresses read from the image, so the limit also ends a walk through
    // pages that point back at each other.
    if (depth > 4) throw std::runtime_error("xtree too deep");
    // The header fills slots 0 and 1 and the stored index is the first unused slot: a value of 5
    // means three xads, in slots 2 to 4.
    const uint32_t next = GetLe16(node + kXtNextIndex);
    for (uint32_t i = 2; i < next; ++i) {
        const uint8_t* x = node + i * kXadSize;
        // The file offset has 40 bits: byte 3 holds the top eight, the next four bytes the rest.
        const uint64_t offset = (uint64_t(x[3]) << 32) | GetLe32(x + 4);
        const uint64_t address = PxdAddress(x + 8);
        const uint32_t length = PxdLength(x + 8);
        // The flag belongs to the node, so its slots are either file extents or child pages, never
        // a mix.
        if (node[kXtFlag] & kBtLeaf) {
            out.push_back({offset, {address, length}});
            continue;
        }
        if ((address + 1) * kPage > image.size()) throw std::runtime_error("xtree page outside");
        ++pages;
        Xads(image, image.data() + address * kPage, depth + 1, out, pages);
    }
}

// Finds an inode by number through the inode map, whose tree hangs in the map's own inode. Inode
// 40, for example, is in map page 1, in that page's extent 1, at slot 8, so 4096 bytes into the
// extent. The extent descriptor is used as it stands, so the extent must already be recorded. The
// result points into the image buffer.
const uint8_t* InodeAt(const std::vector<uint8_t>& image, uint32_t n) {
    std::vector<std::pair<uint64_t, std::pair<uint64_t, uint32_t>>> map;
    uint64_t pages = 0;
    Xads(image, image.data() + kInodeMapInodeAt + kDiXtree, 0, map, pages);
    // Page 0 of the map is the control page; from page 1 on, each page describes 4096 inodes as
    // 128 extents of 32.
    const uint64_t page = 1 + n / 4096;
    for (const auto& [offset, run] : map) {
        if (page < offset || page >= offset + run.second) continue;
        const uint8_t* iag = image.data() + (run.first + page - offset) * kPage;
        const uint8_t* ext = iag + kIagInoExt + 8 * ((n % 4096) / 32);
        return image.data() + PxdAddress(ext) * kPage + (n % 32) * 512;
    }
    throw std::runtime_error("inode outside the map");
}

// Names are stored as 16-bit characters; the filler takes and gives them
// as UTF-8 (characters of the basic plane only, which keep their order
// either way).
std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t c = uint8_t(utf8[i]);
        uint32_t code = c, more = 0;
        // Such a lead byte starts a four-byte character, which would need two 16-bit units.
        if (c >= 0xF0) throw std::runtime_error("name outside the basic plane");
        if (c >= 0xE0) {
            code = c & 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            more = 1;
        } else if (c >= 0x80) {
            throw std::runtime_error("broken UTF-8 name");
        }
        // For a one-byte character the added 1 keeps the test from firing on the last byte. For
        // longer ones it catches a cut-off sequence: a lone 0xC3 gives 0 + 1 >= 1 and throws.
        if (i + more >= utf8.size() + (more == 0 ? 1 : 0))
            throw std::runtime_error("broken UTF-8 name");
        for (uint32_t k = 1; k <= more; ++k) {
            const uint8_t next = uint8_t(utf8[i + k]);
            if ((next & 0xC0) != 0x80) throw std::runtime_error("broken UTF-8 name");
            // Each following byte adds six bits: C3 A9 starts as 3, then becomes 3 * 64 + 0x29 =
            // 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        out += char16_t(code);
        i += 1 + more;
    }
    return out;
}

// The reverse of Utf16, one unit at a time: 0xE9 gives C3 (0xC0 | 3) and A9 (0x80 | 0x29). Units
// from 0x800 up take three bytes.
std::string Utf8(const std::u16string& units) {
    std::string out;
    for (const char16_t u : units) {
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Reads the part of a name held in its head slot. Byte 5 is the length of the whole name and may
// exceed 11, hence the second bound; FullName collects the rest.
std::u16string Units(const uint8_t* slot) {
    std::u16string name;
    for (uint32_t i = 0; i < slot[5] && i < 11; ++i) name += char16_t(GetLe16(slot + 6 + 2 * i));
    return name;
}

// Gives at most the first 11 characters, which is the whole name for entries written by AddEntry,
// since it refuses longer ones.
std::string Name(const uint8_t* slot) {
    return Utf8(Units(slot));
}

// The whole name of an entry of a page (or root) whose slots start at
// base: the head's 11 characters, then 15 in each continuation slot.
std::string FullName(const uint8_t* base, uint32_t slots, const uint8_t* e) {
    // The length in the head decides when the name is complete; the chain of slots must supply
    // that many characters.
    const uint32_t length = e[5];
    std::u16string name = Units(e);
    uint32_t next = e[4];
    for (uint32_t hops = 0; name.size() < length; ++hops) {
        // 0xFF ends a chain and slot 0 is the header, so either one here means the chain stops
        // short of the length. Counting hops against the number of slots stops a chain that loops.
        if (next == 0xFF || next == 0 || next >= slots || hops >= slots)
            throw std::runtime_error("broken name");
        const uint8_t* c = base + next * 32;
        for (uint32_t k = 0; k < 15 && name.size() < length; ++k)
            name += char16_t(GetLe16(c + 2 + 2 * k));
        next = c[0];
    }
    return Utf8(name);
}

}  // namespace

// Takes the address of the first block that may be handed out; the caller must choose one past
// what the fresh volume already uses, since this is not checked against the block map.
JfsFiller::JfsFiller(const std::string& image, uint64_t first_free)
    : path_(image), image_(Load(image)) {
    if (image_.size() < (1u << 20) || GetLe32(image_.data() + kSuperblockAt + 16) != kPage)
        throw std::runtime_error("not a fresh 4 KiB JFS volume");
    // The root directory's inode serves as the model for new ones, so the volume must already have
    // it.
    const uint8_t* root = InodeAt(image_, kRoot);
    stamp_ = GetLe32(root + kDiInostamp);
    // The flags above the 16 permission and type bits are carried over to each new inode by
    // NewInode.
    highMode_ = GetLe32(root + kDiMode) & 0xFFFF0000u;
    std::vector<std::pair<uint64_t, std::pair<uint64_t, uint32_t>>> map;
    uint64_t pages = 0;
    Xads(image_, image_.data() + kInodeMapInodeAt + kDiXtree, 0, map, pages);
    // The first run of the map must hold both the control page and the IAG, as the IAG is taken to
    // be the very next block. An empty map makes at() throw.
    control_ = map.at(0).second.first * kPage;
    iag_ = (map.at(0).second.first + 1) * kPage;
    // Entry j of extents_ is the address of inode extent j, so extents have to be appended in
    // number order.
    extents_.push_back(PxdAddress(image_.data() + iag_ + kIagInoExt));
    // s_size counts 512-byte sectors.
    used_.assign(GetLe64(image_.data() + kSuperblockAt + 8) / 8, false);
    cursor_ = first_free;
    // The fsck area and the log follow the aggregate's blocks.
    limit_ = std::min<uint64_t>(used_.size(), GetLe32(image_.data() + kSuperblockAt + 84));
}

// The cast is sound because image_ itself is not const here; InodeAt merely takes it by const
// reference.
uint8_t* JfsFiller::Inode(uint32_t n) {
    return const_cast<uint8_t*>(InodeAt(image_, n));
}

// Hands out blocks in rising order and takes none back, so calls in a row give adjacent blocks,
// which extents and runs depend on. The block keeps its old contents; a caller that does not
// overwrite it whole must clear it first.
uint64_t JfsFiller::NewBlock() {
    if (cursor_ >= limit_) throw std::runtime_error("volume full");
    used_[cursor_] = true;
    return cursor_++;
}

// Moves past blocks without marking them in used_, unlike NewBlock, so they stay free and leave a
// gap.
void JfsFiller::Skip(uint32_t blocks) {
    if (blocks > BlocksLeft()) throw std::runtime_error("volume full");
    cursor_ += blocks;
}

// The cursor can start beyond the limit, as the caller supplies it; the test keeps the unsigned
// subtraction from wrapping.
uint64_t JfsFiller::BlocksLeft() const {
    return cursor_ < limit_ ? limit_ - cursor_ : 0;
}

// Takes the next inode number, marks it in the map and prepares a blank inode with one link, no
// size and no blocks. Numbers rise by one, and crossing a multiple of 32 first adds an extent,
// which must be in the IAG before Inode(n) can find it. Callers fill in the root of the tree and
// the entry in a directory.
uint32_t JfsFiller::NewInode(uint32_t mode) {
    const uint32_t n = next_++;
    if (n % 32 == 0) {
        // Another inode extent: four blocks, named in the IAG.
        const uint64_t at = cursor_;
        // Four adjacent blocks are 16384 bytes, just enough for 32 inodes of 512 bytes.
        for (int i = 0; i < 4; ++i) NewBlock();
        std::memset(image_.data() + at * kPage, 0, 4 * kPage);
        extents_.push_back(at);
        const uint32_t j = n / 32;
        uint8_t* iag = image_.data() + iag_;
        PutPxd(iag + kIagInoExt + 8 * j, 4, at);
        // The extent is now allocated but still has free inodes, so one summary bit is set and the
        // other cleared; the second is set below when inode 31 of the extent is taken.
        SetMapBit(iag + kIagExtSmap, j, true);
        SetMapBit(iag + kIagInoSmap, j, false);
        PutLe32(iag + kIagFreeExts, GetLe32(iag + kIagFreeExts) - 1);
        // The whole extent counts as free first; the steps below then take one off for the inode
        // being made, in the IAG and in both control page counters.
        PutLe32(iag + kIagFreeInos, GetLe32(iag + kIagFreeInos) + 32);
        uint8_t* c = image_.data() + control_;
        PutLe32(c + 8, GetLe32(c + 8) + 32);                  // in_numinos
        PutLe32(c + 12, GetLe32(c + 12) + 32);                // in_numfree
        PutLe32(c + 2048 + 8, GetLe32(c + 2048 + 8) + 32);    // group 0 numinos
        PutLe32(c + 2048 + 12, GetLe32(c + 2048 + 12) + 32);  // group 0 numfree
    }
    if (n >= 4096) throw std::runtime_error("one IAG only");
    uint8_t* iag = image_.data() + iag_;
    // Both bitmaps get the same bit, so the inode counts as allocated in the working and the
    // persistent state alike. Inode 70 is bit 6 of word 2.
    SetMapBit(iag + kIagWmap + 4 * (n / 32), n % 32, true);
    SetMapBit(iag + kIagPmap + 4 * (n / 32), n % 32, true);
    PutLe32(iag + kIagFreeInos, GetLe32(iag + kIagFreeInos) - 1);
    if (n % 32 == 31) SetMapBit(iag + kIagInoSmap, n / 32, true);
    uint8_t* c = image_.data() + control_;
    PutLe32(c + 12, GetLe32(c + 12) - 1);
    PutLe32(c + 2048 + 12, GetLe32(c + 2048 + 12) - 1);

    uint8_t* in = Inode(n);
    const uint8_t* root = Inode(kRoot);
    // Of the copy only the first 24 bytes survive the clearing that follows; they hold what the
    // new inode has in common with the root. The times are copied back separately below.
    std::memcpy(in, root, 512);
    std::memset(in + 24, 0, 512 - 24);
    PutLe32(in + kDiNumber, n);
    PutLe32(in + kDiGen, 1);
    // Each inode names the extent it lies in, so all 32 of one extent carry the same descriptor.
    PutPxd(in + kDiIxpxd, 4, extents_[n / 32]);
    PutLe32(in + kDiNlink, 1);
    PutLe32(in + kDiMode, highMode_ | mode);
    std::memcpy(in + 56, root + 56, 32);  // times
    return n;
}

// Adds a name to a directory whose entries sit in its inode, as left by MakeDirectory; it must not
// be used on one rebuilt by MakeLargeDirectory. There is room for eight entries. The link count of
// the named inode is left to the caller, and a duplicate name is not looked for.
void JfsFiller::AddEntry(uint32_t dir, const std::string& name, uint32_t inode) {
    const std::u16string units = Utf16(name);
    // With a single slot per entry there is nowhere to continue a longer name.
    if (units.empty() || units.size() > 11) throw std::runtime_error("name too long");
    uint8_t* in = Inode(dir);
    uint8_t* root = in + kDiXtree;
    // Entries are never removed here, so slots fill from 1 upward and the count gives the next
    // free one.
    const uint32_t count = root[17];
    if (count >= 8) throw std::runtime_error("directory full");
    const uint32_t slot = count + 1;
    uint8_t* e = root + slot * 32;
    std::memset(e, 0, 32);
    PutLe32(e, inode);
    e[4] = 0xFF;
    e[5] = uint8_t(units.size());
    for (size_t i = 0; i < units.size(); ++i) PutLe16(e + 6 + 2 * i, units[i]);
    // Each entry also has a number in the directory's index table. Numbers start at 2 in a new
    // directory, and the inline table has 96 bytes, which is twelve slots for numbers 2 to 13.
    const uint32_t index = GetLe32(in + 120);
    if (index >= 14) throw std::runtime_error("index table full");
    PutLe32(e + 28, index);
    PutLe32(in + 120, index + 1);
    uint8_t* table = in + 128 + 8 * (index - 2);
    std::memset(table, 0, 8);
    table[1] = 1;  // valid
    // The size covers the index slots in use: index 2 gives 8 bytes, index 3 gives 16.
    PutLe64(in + kDiSize, uint64_t(index - 1) * 8);
    // The sorted table: names compare as 16-bit characters.
    std::vector<uint32_t> order;
    // Entries stay in their slots and only the table of slot numbers is sorted. With "b" in slot 1
    // and "a" in slot 2 the table reads 2, 1.
    for (uint32_t s = 1; s <= slot; ++s) order.push_back(s);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return Name(root + a * 32) < Name(root + b * 32); });
    // An index slot names its entry by its place in the sorted table.
    for (uint32_t i = 0; i < 8; ++i) {
        root[24 + i] = i < order.size() ? uint8_t(order[i]) : 0;
        if (i < order.size())
            in[128 + 8 * (GetLe32(root + order[i] * 32 + 28) - 2) + 2] = uint8_t(i);
    }
    // The header's count, free count and first free slot must agree with the chain built below.
    // After the third entry they are 3, 5 and 4, and the chain runs 4, 5, 6, 7, 8, then 0xFF.
    root[17] = uint8_t(slot);
    root[18] = uint8_t(8 - slot);
    root[19] = slot < 8 ? uint8_t(slot + 1) : 0xFF;
    for (uint32_t s = slot + 1; s <= 8; ++s) {
        uint8_t* f = root + s * 32;
        std::memset(f, 0, 32);
        f[0] = s < 8 ? uint8_t(s + 1) : 0xFF;
        f[1] = 1;
    }
}

// Makes an empty inline directory and enters it in its parent. No "." or ".." entry is written;
// the parent's number sits in the root header instead.
uint32_t JfsFiller::MakeDirectory(uint32_t parent, const std::string& name) {
    const uint32_t n = NewInode(0040755);
    uint8_t* in = Inode(n);
    // One link for the name in the parent and one for the directory itself. The parent gains a
    // link below, for the child's reference to it.
    PutLe32(in + kDiNlink, 2);
    // Holds only while the directory is empty; AddEntry replaces it with the length of the index
    // table.
    PutLe64(in + kDiSize, 256);
    PutLe32(in + 120, 2);
    uint8_t* root = in + kDiXtree;
    root[16] = kDirFlag;
    root[17] = 0;
    root[18] = 8;
    root[19] = 1;
    PutLe32(root + 20, parent);
    for (uint32_t s = 1; s <= 8; ++s) {
        root[s * 32] = s < 8 ? uint8_t(s + 1) : 0xFF;
        root[s * 32 + 1] = 1;
    }
    AddEntry(parent, name, n);
    uint8_t* p = Inode(parent);
    PutLe32(p + kDiNlink, GetLe32(p + kDiNlink) + 1);
    return n;
}

// The single link set by NewInode stands for this name, so the entry is added without raising the
// count as Link does.
uint32_t JfsFiller::MakeFile(uint32_t dir, const std::string& name, const std::vector<Run>& runs,
                             uint32_t seed, bool scatter, uint64_t size) {
    const uint32_t n = NewFile(runs, seed, scatter, size);
    AddEntry(dir, name, n);
    return n;
}

// Makes a file with no name yet. Runs go into the tree in the order given, so they must come in
// rising offset order and must not overlap. A size of 0 means the end of the last run.
uint32_t JfsFiller::NewFile(const std::vector<Run>& runs, uint32_t seed, bool scatter,
                            uint64_t size) {
    const uint32_t n = NewInode(0100644);
    std::vector<std::pair<uint64_t, std::pair<uint64_t, uint32_t>>> xads;
    uint64_t end = 0;
    for (const Run& r : runs) {
        // Spends a block before each run, so runs that follow each other in the file are still
        // apart on the volume.
        if (scatter) NewBlock();
        const uint64_t at = cursor_;
        for (uint32_t b = 0; b < r.blocks; ++b) {
            const uint64_t block = NewBlock();
            uint8_t* data = image_.data() + block * kPage;
            // Each word mixes the file block, the seed and the position in the block, so a block
            // read from the wrong place or file shows up. Block 0 with seed 0 holds simply 0, 4, 8
            // and so on.
            for (uint32_t i = 0; i < kPage; i += 4)
                PutLe32(data + i, uint32_t((r.offset + b) * 2654435761u) ^ seed ^ i);
        }
        xads.push_back({r.offset, {at, r.blocks}});
        end = std::max(end, (r.offset + r.blocks) * kPage);
    }
    uint8_t* in = Inode(n);
    PutLe64(in + kDiSize, size ? size : end);
    // Holes are allowed only in a file marked sparse.
    uint64_t expected = 0;
    bool holes = false;
    for (const Run& r : runs) {
        // A run that does not start where the last one ended leaves a hole: after blocks 0 to 0, a
        // run at offset 3 differs from the expected 1.
        holes |= r.offset != expected;
        expected = r.offset + r.blocks;
    }
    // A size beyond the last run is a hole at the end. One block with a size of 10000 needs three
    // blocks, so the file is marked sparse. With size 0 the quotient is 0 and the test stays
    // false.
    if (holes || (size + kPage - 1) / kPage > expected)
        PutLe32(in + kDiMode, GetLe32(in + kDiMode) | kSparse);
    uint8_t* root = in + kDiXtree;
    // Writes an xad in the layout Xads reads, with the offset's top eight bits in byte 3.
    auto put = [](uint8_t* at, uint64_t offset, uint64_t address, uint32_t length) {
        std::memset(at, 0, kXadSize);
        at[3] = uint8_t(offset >> 32);
        PutLe32(at + 4, uint32_t(offset));
        PutPxd(at + 8, length, address);
    };
    uint64_t blocks = 0;
    for (const auto& x : xads) blocks += x.second.second;
    PutLe16(root + 20, kRootEntries);
    // Two of the root's slots are its header, so that many fewer extents fit before leaf pages are
    // needed.
    if (xads.size() <= kRootEntries - 2) {
        root[kXtFlag] = kIndexRoot | kBtRoot | kBtLeaf;
        for (size_t i = 0; i < xads.size(); ++i)
            put(root + (i + 2) * kXadSize, xads[i].first, xads[i].second.first,
                xads[i].second.second);
        PutLe16(root + kXtNextIndex, uint16_t(2 + xads.size()));
    } else {
        // Leaf pages of up to 254 xads under an internal root.
        const size_t per = kPageEntries - 2;
        // Rounds up: 300 xads give (300 + 253) / 254 = 2 leaves, the second with 46.
        const size_t leaves = (xads.size() + per - 1) / per;
        if (leaves > kRootEntries - 2) throw std::runtime_error("file too fragmented");
        std::vector<uint64_t> at;
        // The addresses are needed up front because each leaf names both its neighbours.
        for (size_t l = 0; l < leaves; ++l) at.push_back(NewBlock());
        root[kXtFlag] = kIndexRoot | kBtRoot | kBtInternal;
        for (size_t l = 0; l < leaves; ++l) {
            uint8_t* page = image_.data() + at[l] * kPage;
            std::memset(page, 0, kPage);
            if (l + 1 < leaves) PutLe64(page, at[l + 1]);
            if (l > 0) PutLe64(page + 8, at[l - 1]);
            page[kXtFlag] = kBtLeaf;
            PutLe16(page + 20, kPageEntries);
            PutPxd(page + 24, 1, at[l]);
            const size_t from = l * per, to = std::min(xads.size(), from + per);
            for (size_t i = from; i < to; ++i)
                put(page + (i - from + 2) * kXadSize, xads[i].first, xads[i].second.first,
                    xads[i].second.second);
            PutLe16(page + kXtNextIndex, uint16_t(2 + to - from));
            // The root finds a leaf by the file offset of the leaf's first xad.
            put(root + (l + 2) * kXadSize, xads[from].first, at[l], 1);
        }
        PutLe16(root + kXtNextIndex, uint16_t(2 + leaves));
        // Tree pages count towards the file's blocks; the blocks spent on scattering do not.
        blocks += leaves;
    }
    PutLe64(in + kDiNblocks, blocks);
    return n;
}

namespace {

// The slots a name takes in a directory page: 11 characters in the entry,
// 15 in each continuation slot.
uint32_t SlotsFor(const std::u16string& name) {
    // Rounds the part past 11 characters up to whole slots: 12 to 26 characters take two slots, 27
    // take three.
    return name.size() <= 11 ? 1 : 1 + uint32_t((name.size() - 11 + 14) / 15);
}

// Writes name over the entry slot at e and its continuation slots from
// *free on, each taken from the page.
void PutName(uint8_t* page, uint8_t* e, const std::u16string& name, uint32_t& free) {
    // One byte holds the whole length, so the caller must have limited the name to 255 characters.
    e[5] = uint8_t(name.size());
    size_t at = 0;
    for (; at < name.size() && at < 11; ++at) PutLe16(e + 6 + 2 * at, name[at]);
    // Points at the link to be filled in next: byte 4 in the head, byte 0 in a continuation slot.
    // Each new slot is hooked in through it and then provides the next link.
    uint8_t* last = e + 4;  // the head's next field
    *last = 0xFF;
    while (at < name.size()) {
        uint8_t* c = page + free * 32;
        std::memset(c, 0, 32);
        *last = uint8_t(free);
        // The caller's counter moves too, so its next entry starts after this name's last slot.
        ++free;
        for (uint32_t k = 0; k < 15 && at < name.size(); ++k, ++at)
            PutLe16(c + 2 + 2 * k, name[at]);
        c[0] = 0xFF;
        last = c;
    }
}

}  // namespace

// Makes a directory too big for its inode, with one new file per name. It starts as an ordinary
// inline directory, so the parent needs room for an entry and the name keeps to 11 characters.
// Then leaf pages, index table and routers are written, and the inode's root and inline table are
// replaced. Names must be distinct as well as sorted, since the router keys rest on each page
// starting after the one before ends.
uint32_t JfsFiller::MakeLargeDirectory(uint32_t parent, const std::string& name,
                                       const std::vector<std::string>& names, uint32_t seed) {
    // Leaf pages of a header slot, four slots of sorted table, then the
    // entries with their continuation slots.
    constexpr uint32_t kStblSlots = 4, kFirstEntry = 1 + kStblSlots, kSlots = kPage / 32;
    // Names compare as 16-bit characters; UTF-8 of the basic plane sorts
    // the same way.
    if (names.empty() || !std::is_sorted(names.begin(), names.end()))
        throw std::runtime_error("names must come sorted");
    std::vector<std::u16string> units;
    for (const std::string& n : names) units.push_back(Utf16(n));
    const uint32_t d = MakeDirectory(parent, name);
    std::vector<uint32_t> inodes;
    // Each fourth file is empty and without blocks; the others have one block and a size growing
    // by 37. From i = 111 the size, 4108, passes that block, so NewFile marks those files sparse.
    for (uint32_t i = 0; i < names.size(); ++i)
        inodes.push_back(NewFile(i % 4 ? std::vector<Run>{{0, 1}} : std::vector<Run>{}, seed + i,
                                 false, i % 4 ? 1 + i * 37 : 0));
    // Which names go to which page.
    std::vector<std::vector<uint32_t>> pages(1);
    uint32_t used = kFirstEntry;
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (units[i].empty() || units[i].size() > 255) throw std::runtime_error("name too long");
        const uint32_t need = SlotsFor(units[i]);
        // An entry moves to a new page whole, because its links are slot numbers within one page.
        // With 123 usable slots, a page takes up to 123 short names.
        if (used + need > kSlots) {
            pages.emplace_back();
            used = kFirstEntry;
        }
        pages.back().push_back(i);
        used += need;
    }
    // Routers take one slot each and must fit in a single internal page.
    if (pages.size() > kSlots - kFirstEntry) throw std::runtime_error("too many pages");
    uint64_t tree_pages = 0;
    std::vector<uint64_t> at;
    // Taken before any page is written, as the pages link to their neighbours and the index slots
    // name them.
    for (size_t p = 0; p < pages.size(); ++p) at.push_back(NewBlock());
    // The index table: 512 slots a block, each block under an xad of its own.
    const uint32_t table_blocks = uint32_t((names.size() * 8 + kPage - 1) / kPage);
    if (table_blocks > 4) throw std::runtime_error("index table too long for its root");
    std::vector<uint64_t> tables;
    for (uint32_t k = 0; k < table_blocks; ++k) {
        tables.push_back(NewBlock());
        std::memset(image_.data() + tables.back() * kPage, 0, kPage);
    }
    for (size_t p = 0; p < pages.size(); ++p) {
        uint8_t* page = image_.data() + at[p] * kPage;
        std::memset(page, 0, kPage);
        if (p + 1 < pages.size()) PutLe64(page, at[p + 1]);
        if (p > 0) PutLe64(page + 8, at[p - 1]);
        page[16] = kBtLeaf;
        page[17] = uint8_t(pages[p].size());
        page[20] = uint8_t(kSlots);
        page[21] = 1;  // the sorted table's first slot
        PutPxd(page + 24, 1, at[p]);
        uint32_t free = kFirstEntry;
        for (size_t k = 0; k < pages[p].size(); ++k) {
            const uint32_t i = pages[p][k];
            // The head takes the first free slot and PutName moves the counter past the
            // continuation slots.
            const uint32_t head = free++;
            uint8_t* e = page + head * 32;
            PutLe32(e, inodes[i]);
            PutName(page, e, units[i], free);
            PutLe32(e + 28, 2 + i);
            // The sorted table starts at byte 32, in slot 1. Names arrive in order, so place k
            // simply gets the k-th head.
            page[32 + k] = uint8_t(head);
            // The table file starts at index 2.
            uint8_t* slot = image_.data() + tables[i * 8 / kPage] * kPage + (i * 8) % kPage;
            // The slot leads from an index number back to the entry: its place in the sorted table
            // and the 40-bit address of its page, which inline directories leave zero. Name 600
            // has its slot at byte 4800, so at byte 704 of the second block.
            slot[1] = 1;
            slot[2] = uint8_t(k);
            slot[3] = uint8_t(at[p] >> 32);
            PutLe32(slot + 4, uint32_t(at[p]));
        }
        // Slots after the last name form the free chain; a page filled to the end has a count of 0
        // and 0xFF for its head.
        page[18] = uint8_t(kSlots - free);
        page[19] = free < kSlots ? uint8_t(free) : 0xFF;
        for (uint32_t f = free; f < kSlots; ++f) {
            page[f * 32] = f + 1 < kSlots ? uint8_t(f + 1) : 0xFF;
            page[f * 32 + 1] = 1;
        }
    }
    // The pages are reached by router entries: the first by an empty key,
    // each next by the shortest start of its first name that sorts after
    // the previous page's last name. Up to eight sit in the root; more go
    // to an internal page below it. The index table moves into blocks,
    // mapped by the tree in the inline table's place.
    auto key_of = [&](size_t p) {
        std::u16string key;
        if (p == 0) return key;
        const std::u16string& first = units[pages[p].front()];
        const std::u16string& last = units[pages[p - 1].back()];
        // Grows the key a character at a time until it sorts after the previous page: between
        // "beta" and "bravo", "b" is too small and "br" is enough. The loop ends because the first
        // name itself is greater than the last.
        key = first.substr(0, 1);
        while (key <= last) key = first.substr(0, key.size() + 1);
        // A router keeps its key from byte 10 of its 32-byte slot, which leaves room for 11
        // characters.
        if (key.size() > 11) throw std::runtime_error("router key too long");
        return key;
    };
    // Writes a router: the child's descriptor in the first eight bytes, then the link, the key
    // length and the key. The link is 0xFF, as no key continues into another slot.
    auto put_router = [](uint8_t* e, uint64_t child, const std::u16string& key) {
        std::memset(e, 0, 32);
        PutPxd(e, 1, child);
        e[8] = 0xFF;
        e[9] = uint8_t(key.size());
        for (size_t c = 0; c < key.size(); ++c) PutLe16(e + 10 + 2 * c, key[c]);
    };
    std::vector<std::pair<uint64_t, std::u16string>> routes;
    for (size_t p = 0; p < pages.size(); ++p) routes.push_back({at[p], key_of(p)});
    if (routes.size() > 8) {
        const uint64_t internal = NewBlock();
        uint8_t* page = image_.data() + internal * kPage;
        std::memset(page, 0, kPage);
        page[16] = kBtInternal;
        page[17] = uint8_t(routes.size());
        page[20] = uint8_t(kSlots);
        page[21] = 1;
        PutPxd(page + 24, 1, internal);
        uint32_t free = kFirstEntry;
        for (size_t k = 0; k < routes.size(); ++k) {
            page[32 + k] = uint8_t(free);
            put_router(page + free++ * 32, routes[k].first, routes[k].second);
        }
        page[18] = uint8_t(kSlots - free);
        page[19] = free < kSlots ? uint8_t(free) : 0xFF;
        for (uint32_t f = free; f < kSlots; ++f) {
            page[f * 32] = f + 1 < kSlots ? uint8_t(f + 1) : 0xFF;
            page[f * 32 + 1] = 1;
        }
        // The root now needs just one router, to the internal page. Its key is empty, so it covers
        // any name.
        routes = {{internal, std::u16string()}};
        ++tree_pages;
    }
    uint8_t* in = Inode(d);
    uint8_t* root = in + kDiXtree;
    // Clears the header and eight slots left by MakeDirectory. The parent's number goes with them
    // and has to be written again below.
    std::memset(root, 0, 288);
    root[16] = kIndexRoot | kBtRoot | kBtInternal;
    root[17] = uint8_t(routes.size());
    PutLe32(root + 20, parent);
    for (size_t p = 0; p < routes.size(); ++p) {
        put_router(root + (p + 1) * 32, routes[p].first, routes[p].second);
        root[24 + p] = uint8_t(p + 1);
    }
    // With three routers the first free slot is 4 and five are free; with eight it would be 9,
    // past the root, so the count is 0 and the chain is empty.
    const uint32_t free = uint32_t(routes.size()) + 1;
    root[18] = uint8_t(9 - free);
    root[19] = free <= 8 ? uint8_t(free) : 0xFF;
    for (uint32_t f = free; f <= 8; ++f) {
        root[f * 32] = f < 8 ? uint8_t(f + 1) : 0xFF;
        root[f * 32 + 1] = 1;
    }
    // Takes over the 96 bytes of the inline index table as a small tree root of six 16-byte slots.
    uint8_t* index = in + 128;
    std::memset(index, 0, 96);
    index[kXtFlag] = kIndexRoot | kBtRoot | kBtLeaf;
    PutLe16(index + kXtNextIndex, uint16_t(2 + table_blocks));
    PutLe16(index + 20, 6);
    for (uint32_t k = 0; k < table_blocks; ++k) {
        uint8_t* x = index + (2 + k) * kXadSize;
        PutLe32(x + 4, k);
        PutPxd(x + 8, 1, tables[k]);
    }
    // The next number to give out, since the names have used 2 onward.
    PutLe32(in + 120, uint32_t(2 + names.size()));
    PutLe64(in + kDiSize, uint64_t(table_blocks) * kPage);
    PutLe64(in + kDiNblocks, pages.size() + tree_pages + table_blocks);
    return d;
}

namespace {

// An attribute list: its size, then per attribute flags, name length,
// value length, the name with its NUL and the value.
std::vector<uint8_t> AttributeList(const std::vector<std::pair<std::string, std::string>>& list) {
    // Four bytes are kept for the total, which is known only at the end and includes itself. One
    // attribute "user.a" with the value "xy" gives 4 + 4 + 6 + 1 + 2 = 17 bytes.
    std::vector<uint8_t> out(4, 0);
    for (const auto& [name, value] : list) {
        if (name.size() > 255 || value.size() > 0xFFFF)
            throw std::runtime_error("attribute too long");
        out.push_back(0);
        out.push_back(uint8_t(name.size()));
        out.push_back(uint8_t(value.size()));
        out.push_back(uint8_t(value.size() >> 8));
        out.insert(out.end(), name.begin(), name.end());
        // The NUL is stored but not counted in the name length.
        out.push_back(0);
        out.insert(out.end(), value.begin(), value.end());
    }
    PutLe32(out.data(), uint32_t(out.size()));
    return out;
}

}  // namespace

// Writes a list of this one attribute; it does not add to a list the inode already has.
void JfsFiller::SetAttribute(uint32_t inode, const std::string& name, const std::string& value) {
    SetAttributes(inode, {{name, value}});
}

// Puts the whole list in one new block and points the inode at it. The descriptor is replaced and
// the block count raised on each call, so an inode's attributes should be given together in one
// call.
void JfsFiller::SetAttributes(uint32_t inode,
                              const std::vector<std::pair<std::string, std::string>>& list) {
    const std::vector<uint8_t> bytes = AttributeList(list);
    if (bytes.size() > kPage) throw std::runtime_error("attribute list over a block");
    const uint64_t block = NewBlock();
    uint8_t* at = image_.data() + block * kPage;
    std::memset(at, 0, kPage);
    std::memcpy(at, bytes.data(), bytes.size());
    uint8_t* in = Inode(inode);
    uint8_t* ea = in + 104;
    std::memset(ea, 0, 16);
    ea[0] = 0x20;  // an extent
    PutLe32(ea + 4, uint32_t(bytes.size()));
    PutPxd(ea + 8, 1, block);
    PutLe64(in + kDiNblocks, GetLe64(in + kDiNblocks) + 1);
}

// Builds an attribute value in the form Linux uses for POSIX ACLs: a version word of 2, then eight
// bytes per entry, so three entries make 28 bytes. The order is kept as given.
std::string PosixAcl(const std::vector<AclEntry>& entries) {
    std::string value(4, '\0');
    PutLe32(reinterpret_cast<uint8_t*>(value.data()), 2);
    for (const AclEntry& e : entries) {
        uint8_t entry[8];
        PutLe16(entry, e.tag);
        PutLe16(entry + 2, e.perm);
        PutLe32(entry + 4, e.id);
        value.append(reinterpret_cast<const char*>(entry), 8);
    }
    return value;
}

// Adds a further name to an inode that already has one; the first name is covered by the count of
// 1 from NewInode.
void JfsFiller::Link(uint32_t dir, const std::string& name, uint32_t inode) {
    AddEntry(dir, name, inode);
    uint8_t* in = Inode(inode);
    PutLe32(in + kDiNlink, GetLe32(in + kDiNlink) + 1);
}

uint32_t JfsFiller::MakeSymlink(uint32_t dir, const std::string& name, const std::string& target) {
    if (target.size() >= kFastSymlinkLimit) throw std::runtime_error("fast symlinks only");
    // The target follows the root's header; a short one leaves the inline
    // attribute area free and says so, a longer one runs into it.
    const uint32_t n = NewInode(0120777 | (target.size() < 128 ? kInlineEaFree : 0));
    uint8_t* in = Inode(n);
    // No NUL is stored after the target; the inode's size tells where it ends, and ReadTree goes
    // by that.
    std::memcpy(in + kDiXtree + 32, target.data(), target.size());
    PutLe64(in + kDiSize, target.size());
    AddEntry(dir, name, n);
    return n;
}

uint32_t JfsFiller::MakeDevice(uint32_t dir, const std::string& name, bool block, uint32_t rdev) {
    // The octal modes carry the type, 6 for block and 2 for character devices, which ReadTree
    // tests to pick up the device number from the same place after the root header.
    const uint32_t n = NewInode((block ? 0060640 : 0020620) | kInlineEaFree);
    PutLe32(Inode(n) + kDiXtree + 32, rdev);
    AddEntry(dir, name, n);
    return n;
}

// Stores one attribute in the last 128 bytes of the inode, so no block is taken and the block
// count stays. That area is also the tail of the extent root, so the file may have only as many
// extents as fit before it.
void JfsFiller::SetInlineAttribute(uint32_t inode, const std::string& name,
                                   const std::string& value) {
    const std::vector<uint8_t> list = AttributeList({{name, value}});
    uint8_t* in = Inode(inode);
    uint8_t* root = in + kDiXtree;
    if (list.size() > 128 || GetLe16(root + kXtNextIndex) > kRootEntriesBesideEa)
        throw std::runtime_error("no room for an inline attribute list");
    // Clears the whole area so nothing of its former use remains after a shorter list.
    std::memset(in + 384, 0, 128);
    std::memcpy(in + 384, list.data(), list.size());
    uint8_t* ea = in + kDiEa;
    std::memset(ea, 0, 16);
    ea[0] = kDxdInline;
    PutLe32(ea + 4, uint32_t(list.size()));
    // The area now holds the list: the root keeps to its first ten slots.
    PutLe32(in + kDiMode, GetLe32(in + kDiMode) & ~kInlineEaFree);
    PutLe16(root + 20, uint16_t(kRootEntriesBesideEa));
}

// Marks the inline area as free without storing anything there. The root is limited in the same
// way as with a list, so it cannot grow into an area declared free.
void JfsFiller::LeaveInlineAreaFree(uint32_t inode) {
    uint8_t* in = Inode(inode);
    uint8_t* root = in + kDiXtree;
    if (GetLe16(root + kXtNextIndex) > kRootEntriesBesideEa || (in[kDiEa] & kDxdInline))
        throw std::runtime_error("the inline area is taken");
    PutLe32(in + kDiMode, GetLe32(in + kDiMode) | kInlineEaFree);
    PutLe16(root + 20, uint16_t(kRootEntriesBesideEa));
}

void JfsFiller::Save() {
    // Opening for both reading and writing keeps the existing file and overwrites it in place;
    // output alone would truncate it.
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(image_.data()), std::streamsize(image_.size()));
    // Also catches a failed open, since writing to a stream that did not open leaves it failed.
    if (!out) throw std::runtime_error("cannot write the image");
}

// Walks the directories from the root with a stack and returns each entry under its path, such as
// "a/b", with no leading slash. The root itself is not listed, and a file with several links
// appears under each name. Contents are copied, so the result does not depend on the loaded image.
std::map<std::string, Entry> ReadTree(const std::string& path) {
    const std::vector<uint8_t> image = Load(path);
    std::map<std::string, Entry> tree;
    std::vector<std::pair<std::string, uint32_t>> dirs{{"", 2}};
    while (!dirs.empty()) {
        const auto [prefix, dir] = dirs.back();
        dirs.pop_back();
        const uint8_t* root = InodeAt(image, dir) + kDiXtree;
        // The entries: in the root, or in the leaf pages below it.
        struct Found {
            // Kept with each entry because the slot numbers that continue a long name count from
            // the start of its page.
            const uint8_t* base;
            uint32_t slots;
            const uint8_t* entry;
        };
        std::vector<Found> entries;
        // Down the router entries to the leaves, in key order.
        std::function<void(const uint8_t*, bool, uint32_t)> walk =
            [&](const uint8_t* node, bool is_root, uint32_t depth) {
                if (depth > 4) throw std::runtime_error("directory too deep");
                const uint32_t slots = is_root ? 9 : kPage / 32;
                // The root keeps its sorted table in its header at byte 24; a page names the slot
                // where its table starts.
                const uint8_t* stbl = is_root ? node + 24 : node + node[21] * 32;
                for (uint32_t i = 0; i < node[17] && i < slots; ++i) {
                    const uint32_t s = stbl[i];
                    // Slot 0 is the header, so no entry or router can be there, and a larger
                    // number would lie outside the node.
                    if (s < 1 || s >= slots) throw std::runtime_error("bad slot table");
                    if (node[16] & kBtLeaf) {
                        entries.push_back({node, slots, node + s * 32});
                        continue;
                    }
                    const uint64_t at = PxdAddress(node + s * 32);
                    if ((at + 1) * kPage > image.size()) throw std::runtime_error("page outside");
                    walk(image.data() + at * kPage, false, depth + 1);
                }
            };
        walk(root, true, 0);
        for (const Found& found : entries) {
            const uint8_t* e = found.entry;
            Entry x;
            x.inode = GetLe32(e);
            const uint8_t* in = InodeAt(image, x.inode);
            // Drops the flags above the low 16 bits, so type and permissions compare directly.
            x.mode = GetLe32(in + kDiMode) & 0xFFFF;
            x.nlink = GetLe32(in + kDiNlink);
            x.size = GetLe64(in + kDiSize);
            x.nblocks = GetLe64(in + kDiNblocks);
            if (in[kDiEa] & kDxdInline) {
                const uint32_t ea_size = GetLe32(in + 108);
                if (ea_size > 128) throw std::runtime_error("inline attributes too long");
                // The copy includes the list's own leading size word, as does the one from a block
                // below.
                x.attributes.assign(in + 384, in + 384 + ea_size);
            } else if (in[kDiEa] & kDxdExtent) {
                const uint64_t ea = PxdAddress(in + 112);
                const uint32_t ea_size = GetLe32(in + 108);
                if (ea_size > kPage || (ea + 1) * kPage > image.size())
                    throw std::runtime_error("attribute block outside");
                x.attributes.assign(image.data() + ea * kPage, image.data() + ea * kPage + ea_size);
            }
            const std::string name = prefix + FullName(found.base, found.slots, e);
            if ((x.mode >> 12) == 4) {
                // The slash makes this path the prefix of the names found inside.
                dirs.push_back({name + "/", x.inode});
            } else if ((x.mode >> 12) == 0xA) {
                if (x.size >= kFastSymlinkLimit) throw std::runtime_error("slow symlink");
                x.target.assign(reinterpret_cast<const char*>(in + kDiXtree + 32), x.size);
            } else if ((x.mode >> 12) == 2 || (x.mode >> 12) == 6) {
                x.rdev = GetLe32(in + kDiXtree + 32);
            } else {
                std::vector<std::pair<uint64_t, std::pair<uint64_t, uint32_t>>> xads;
                uint64_t pages = 0;
                Xads(image, in + kDiXtree, 0, xads, pages);
                // Starting from zeros lets holes and any part past the last run read as zeros.
                x.bytes.assign(x.size, 0);
                for (const auto& [offset, run] : xads) {
                    for (uint32_t b = 0; b < run.second; ++b) {
                        // Recorded before the size test, so blocks mapped beyond the end of the
                        // file are listed too.
                        x.mapped.push_back(offset + b);
                        const uint64_t from = (offset + b) * kPage;
                        if (from >= x.size) continue;
                        // The last block may count only in part: with a size of 5000, block 1
                        // starts at 4096 and gives 904 bytes.
                        const uint64_t n = std::min<uint64_t>(kPage, x.size - from);
                        if ((run.first + b + 1) * kPage > image.size())
                            throw std::runtime_error("data outside the volume");
                        std::memcpy(x.bytes.data() + from, image.data() + (run.first + b) * kPage,
                                    n);
                    }
                }
            }
            tree[name] = x;
        }
    }
    return tree;
}

}  // namespace JfsTest
