// Shared extended-attribute blocks. The attributes themselves are not
// interpreted, but a block handed in (from an archive) is checked entry by
// entry before it is stored: the kernel and e2fsck trust what lies there.
#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "file/filesys/ext2/errors.h"
#include "file/filesys/ext2/volume.h"
#include "processor/byte_order.h"

namespace ext2 {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

namespace {
constexpr uint32_t kAttrMagic = 0xEA020000;
constexpr uint32_t kAttrMagicOld = 0xEA010000;
// CheckAttributeBlock accepts a count up to and including this number, while
// RememberAttributeBlock stops offering a block for sharing as soon as the count reaches it.
constexpr uint32_t kMaxSharers = 1024;
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kEntryHead = 16;
// The record's own fields end here; a larger record holds its extra fields
// and then, behind the magic word, attribute entries.
constexpr uint32_t kOldInodeSize = 128;

// One decoded entry with its own copies of name and value, so it stays valid when the buffer it
// was read from changes.
struct Attribute {
    uint8_t index = 0;
    std::string name;
    std::vector<uint8_t> value;
};

// The entries from at up to a zero word or end; values lie at base plus
// their offsets, inside [base, end).
void ReadEntries(const uint8_t* at, const uint8_t* base, const uint8_t* end,
                 std::vector<Attribute>& out) {
    // Reaching the end without a zero word also finishes the list here, whereas
    // CheckAttributeBlock demands the zero word.
    while (at + 4 <= end && GetLe32(at) != 0) {
        if (at + kEntryHead > end) Corrupt(COMMON_HERE, "attribute entry beyond its area");
        const uint32_t name_len = at[0];
        const uint32_t value_offs = GetLe16(at + 2);
        const uint32_t value_size = GetLe32(at + 8);
        if (name_len == 0 || at + kEntryHead + name_len > end)
            Corrupt(COMMON_HERE, "attribute name beyond its area");
        // A value kept in an inode of its own is not read here: refused
        // rather than dropped.
        if (GetLe32(at + 4) != 0)
            Raise(COMMON_HERE, Err::NotSupported, "attribute value in an inode of its own");
        // Written as a subtraction so that offset plus size is never formed and cannot overflow.
        // In an area of 4096 bytes, a value of 100 bytes may start at 3996 at the latest.
        if (value_size > uint64_t(end - base) || value_offs > uint64_t(end - base) - value_size)
            Corrupt(COMMON_HERE, "attribute value beyond its area");
        Attribute a;
        a.index = at[1];
        a.name.assign(reinterpret_cast<const char*>(at + kEntryHead), name_len);
        a.value.assign(base + value_offs, base + value_offs + value_size);
        out.push_back(std::move(a));
        // Entries are padded to four bytes: a name of 5 takes 24 bytes, a name of 4 takes 20.
        at += (kEntryHead + name_len + 3) & ~3u;
    }
}

// Rotates by 5 bits for each name byte and by 16 for each value word. The name "ab" alone gives
// 0x61, then 0xC20 ^ 0x62 = 0xC42.
uint32_t EntryHash(const Attribute& a) {
    uint32_t hash = 0;
    for (unsigned char c : a.name) hash = (hash << 5) ^ (hash >> 27) ^ c;
    for (size_t i = 0; i < a.value.size(); i += 4) {
        uint8_t word[4] = {0, 0, 0, 0};
        // A short last word is filled up with zeros: a value of 5 bytes counts as two words, the
        // second holding one byte and three zeros.
        std::memcpy(word, a.value.data() + i, std::min<size_t>(4, a.value.size() - i));
        hash = (hash << 16) ^ (hash >> 16) ^ GetLe32(word);
    }
    return hash;
}
}  // namespace

// Throws at the first broken rule and changes nothing, so it serves blocks from the disk, from a
// caller and freshly built alike. A reference count of zero passes here; AttributeBlock looks for
// that itself.
void Volume::CheckAttributeBlock(const uint8_t* b, uint32_t bs) {
    const uint32_t magic = GetLe32(b + 0);
    if (magic != kAttrMagic && magic != kAttrMagicOld) Corrupt(COMMON_HERE, "no attribute block");
    if (GetLe32(b + 8) != 1) Corrupt(COMMON_HERE, "attribute block of more than one block");
    if (GetLe32(b + 4) > kMaxSharers) Corrupt(COMMON_HERE, "attribute block shared too often");
    // Entries from byte 32 up to a zero word; values from their offsets,
    // all inside the block and above the entry table.
    uint32_t at = kHeaderSize;
    // Starting at the block size lets a block whose values are all empty pass the last test.
    uint32_t lowest_value = bs;
    while (true) {
        if (at + 4 > bs) Corrupt(COMMON_HERE, "attribute entries without an end");
        if (GetLe32(b + at) == 0) break;
        if (at + kEntryHead > bs) Corrupt(COMMON_HERE, "attribute entry beyond the block");
        const uint32_t name_len = b[at];
        const uint32_t value_offs = GetLe16(b + at + 2);
        const uint32_t value_inum = GetLe32(b + at + 4);
        const uint32_t value_size = GetLe32(b + at + 8);
        const uint32_t length = (kEntryHead + name_len + 3) & ~3u;
        if (name_len == 0 || at + length > bs)
            Corrupt(COMMON_HERE, "attribute name beyond the block");
        if (value_inum != 0) Corrupt(COMMON_HERE, "attribute value in an inode");
        if (value_size > bs || value_offs > bs - value_size)
            Corrupt(COMMON_HERE, "attribute value beyond the block");
        if (value_size != 0 && value_offs < lowest_value) lowest_value = value_offs;
        at += length;
    }
    // The closing zero word belongs to the table, hence the 4. With one entry whose name has 5
    // bytes, at is 32 + 24 = 56 and the lowest value may start at 60.
    if (lowest_value < at + 4) Corrupt(COMMON_HERE, "attribute value over the entry table");
}

// Files the block under its present hash as a candidate for sharing. It must run again after each
// change of the reference count, because forgetting first is what removes a block that has become
// full.
void Volume::RememberAttributeBlock(uint64_t block) {
    ForgetAttributeBlock(block);
    const uint8_t* b = ReadBlock(block);
    if (GetLe32(b + 4) >= kMaxSharers) return;  // takes no more sharers
    const uint32_t hash = GetLe32(b + 12);
    attribute_blocks_[block] = hash;
    attribute_hashes_.emplace(hash, block);
}

// Looks the pair up by the hash it was filed under, not by what the block holds now. Both maps
// change together, and a block has one pair at most, so the search may stop at the first hit.
void Volume::ForgetAttributeBlock(uint64_t block) {
    auto it = attribute_blocks_.find(block);
    if (it == attribute_blocks_.end()) return;
    auto [from, to] = attribute_hashes_.equal_range(it->second);
    for (auto i = from; i != to; ++i)
        if (i->second == block) {
            attribute_hashes_.erase(i);
            break;
        }
    attribute_blocks_.erase(it);
}

// Returns a copy of the inode's block, or nothing when it has none. SetAttributeBlock and
// ReleaseAttributeBlock call it just for its checks and for filing the block in the sharing index.
std::vector<uint8_t> Volume::AttributeBlock(const Inode& inode) {
    if (inode.file_acl == 0) return {};
    CheckDataBlock(inode.file_acl, "attribute block beyond the volume");
    const uint8_t* b = ReadBlock(inode.file_acl);
    try {
        CheckAttributeBlock(b, geo_.block_size);
    } catch (const Common::Error&) {
        // Set here and not in CheckAttributeBlock, since only a block from the disk says something
        // about the volume. From then on Flush refuses to write changes.
        broken_ = true;
        throw;
    }
    if (GetLe32(b + 4) == 0) Damaged(COMMON_HERE, "attribute block without references");
    RememberAttributeBlock(inode.file_acl);
    return std::vector<uint8_t>(b, b + geo_.block_size);
}

// Merges the attributes kept in the inode record with those of the block into one block image,
// which is only returned, not stored. Without any in the record, the block comes back as it is.
std::vector<uint8_t> Volume::AllAttributes(const Inode& inode) {
    std::vector<Attribute> in_record;
    if (geo_.inode_size > kOldInodeSize) {
        uint32_t within = 0;
        const uint8_t* r = ReadBlock(InodeRecordBlock(inode.number, within)) + within;
        const uint32_t extra = GetLe16(r + kOldInodeSize);
        const uint64_t magic_at = uint64_t(kOldInodeSize) + extra;
        if (magic_at + 4 <= geo_.inode_size && GetLe32(r + magic_at) == kAttrMagic) {
            const uint8_t* first = r + magic_at + 4;
            // In the record, value offsets count from the first entry, just behind the magic word;
            // in a block they count from the block's start. That is why the base differs between
            // the two calls.
            ReadEntries(first, first, r + geo_.inode_size, in_record);
        }
    }
    std::vector<uint8_t> block = AttributeBlock(inode);
    if (in_record.empty()) return block;
    std::vector<Attribute> all = std::move(in_record);
    if (!block.empty())
        ReadEntries(block.data() + kHeaderSize, block.data(), block.data() + block.size(), all);
    // A block's entries are kept sorted: by name index, name length, name.
    std::sort(all.begin(), all.end(), [](const Attribute& a, const Attribute& b) {
        return std::make_tuple(a.index, a.name.size(), a.name) <
               std::make_tuple(b.index, b.name.size(), b.name);
    });
    const uint32_t bs = geo_.block_size;
    std::vector<uint8_t> out(bs, 0);
    uint64_t entries_end = kHeaderSize;
    uint64_t values_start = bs;
    // A first pass only measures, entries growing up from byte 32 and values down from the end. In
    // a block of 1024, a 5-byte name with a 10-byte value gives 56 and 1012.
    for (const Attribute& a : all) {
        entries_end += (kEntryHead + a.name.size() + 3) & ~size_t(3);
        const uint64_t padded = (a.value.size() + 3) & ~size_t(3);
        // The first test keeps the subtraction in the second from wrapping; the 4 reserves the
        // closing zero word, which the zero-filled buffer already supplies.
        if (padded > values_start || entries_end + 4 > values_start - padded)
            Raise(COMMON_HERE, Err::NotSupported, "attributes larger than a block");
        values_start -= padded;
    }
    PutLe32(out.data() + 0, kAttrMagic);
    PutLe32(out.data() + 4, 1);
    PutLe32(out.data() + 8, 1);
    uint32_t block_hash = 0;
    uint64_t at = kHeaderSize;
    uint64_t value_at = bs;
    for (const Attribute& a : all) {
        uint8_t* e = out.data() + at;
        value_at -= (a.value.size() + 3) & ~size_t(3);
        e[0] = uint8_t(a.name.size());
        e[1] = a.index;
        // An empty value gets offset 0, as it occupies no room.
        PutLe16(e + 2, uint16_t(a.value.empty() ? 0 : value_at));
        PutLe32(e + 8, uint32_t(a.value.size()));
        const uint32_t hash = EntryHash(a);
        PutLe32(e + 12, hash);
        std::memcpy(e + kEntryHead, a.name.data(), a.name.size());
        if (!a.value.empty()) std::memcpy(out.data() + value_at, a.value.data(), a.value.size());
        // This combined hash is what the sharing index is keyed by.
        block_hash = (block_hash << 16) ^ (block_hash >> 16) ^ hash;
        at += (kEntryHead + a.name.size() + 3) & ~size_t(3);
    }
    PutLe32(out.data() + 12, block_hash);
    CheckAttributeBlock(out.data(), bs);
    return out;
}

// Takes data of up to one block, the rest being filled with zeros, and either shares an equal
// block or writes a new one. The inode's former block is released afterwards.
void Volume::SetAttributeBlock(Inode& inode, const uint8_t* data, uint64_t size) {
    CheckWritable();
    const uint32_t bs = geo_.block_size;
    if (size > bs) Raise(COMMON_HERE, Err::NotSupported, "attribute data larger than a block");
    if (size < kHeaderSize) Corrupt(COMMON_HERE, "attribute data shorter than its header");
    std::vector<uint8_t> block(bs, 0);
    std::memcpy(block.data(), data, size);
    // The count in the data handed in belongs to another volume's sharing, so it is replaced
    // before the check could refuse it.
    PutLe32(block.data() + 4, 1);
    CheckAttributeBlock(block.data(), bs);
    const uint64_t old = inode.file_acl;
    // This also files the old block in the index, so setting unchanged attributes can find it and
    // return early below.
    if (old != 0) AttributeBlock(inode);  // the old block must be sound to be let go
    // A block to share: same hash, same bytes from the hash on.
    uint64_t chosen = 0;
    auto [from, to] = attribute_hashes_.equal_range(GetLe32(block.data() + 12));
    for (auto i = from; i != to; ++i) {
        const uint8_t* b = ReadBlock(i->second);
        // Equal hashes do not prove equal contents, so the bytes decide. The first 16 are left out
        // because the reference count among them may differ.
        if (std::memcmp(b + 16, block.data() + 16, bs - 16) == 0) {
            chosen = i->second;
            break;
        }
    }
    if (chosen == old && old != 0) return;  // already this block
    // Adding and taking off again leaves the inode as it was but throws if the sector count would
    // overflow. Replacing an old block needs no such test, as the total stays the same.
    if (old == 0) CountSectors(inode, 1);   // checked before anything is taken
    if (old == 0) CountSectors(inode, -1);
    if (chosen != 0) {
        uint8_t* b = WritableBlock(chosen);
        CheckAttributeBlock(b, bs);
        // Indexed blocks have fewer than 1024 sharers, so the count reaches 1024 at most; the next
        // call then drops a full block from the index.
        PutLe32(b + 4, GetLe32(b + 4) + 1);
        RememberAttributeBlock(chosen);
    } else {
        chosen = AllocateBlock(0);
        CachedBlock& c = cache_[chosen];
        c.data = block;
        MarkChanged(c);
        RememberAttributeBlock(chosen);
    }
    // Only now that the new block is held is the old one let go.
    if (old != 0) {
        ReleaseAttributeBlock(inode);
    }
    // Releasing the old block cleared this field and took its sectors off, so both are set anew.
    inode.file_acl = uint32_t(chosen);
    CountSectors(inode, 1);
    StoreInode(inode);
}

// Gives up the inode's one reference and frees the block with the last one. The inode is stored in
// either case.
void Volume::ReleaseAttributeBlock(Inode& inode) {
    CheckWritable();
    if (inode.file_acl == 0) return;
    // Must come before the subtraction, which would wrap on a count of zero.
    AttributeBlock(inode);
    const uint64_t block = inode.file_acl;
    uint8_t* b = WritableBlock(block);
    const uint32_t refs = GetLe32(b + 4) - 1;
    PutLe32(b + 4, refs);
    inode.file_acl = 0;
    CountSectors(inode, -1);
    if (refs == 0) {
        // A freed block left in the index could be picked for sharing later.
        ForgetAttributeBlock(block);
        FreeBlock(block);
    } else {
        // A block that was full becomes a candidate again when its count falls from 1024 to 1023.
        RememberAttributeBlock(block);
    }
    StoreInode(inode);
}

}  // namespace ext2
