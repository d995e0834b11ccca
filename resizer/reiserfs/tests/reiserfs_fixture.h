// Test fixtures for the ReiserFS processor: this kernel has no reiserfs
// mount, so files are written into an empty 3.6 volume made by mkreiserfs
// by building the tree directly (stat data, indirect items, one root
// directory item, leaves under as many levels of internal nodes as they
// need); reiserfsck judges every fixture before it is used. Data blocks
// carry a pattern of their object id and index, so that a walk of a copy
// can prove that every pointer still reaches its own data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "processor/byte_order.h"

namespace ReiserfsTest {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

// A volume inside an image file: the bytes from offset on.
struct Volume {
    std::string path;
    uint64_t offset = 0;

    // The buffer starts as zeros, so whatever lies beyond the end of the image reads as zero.
    std::vector<uint8_t> Read(uint64_t at, size_t n) const {
        std::ifstream f(path, std::ios::binary);
        f.seekg(std::streamoff(offset + at));
        std::vector<uint8_t> out(n);
        f.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
        return out;
    }
    void Write(uint64_t at, const std::vector<uint8_t>& bytes) const {
        // Opening for both input and output keeps the existing contents; output alone would
        // truncate the image.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(offset + at));
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void PutLe32At(uint64_t at, uint32_t v) const {
        Write(at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    uint32_t Le32At(uint64_t at) const { return GetLe32(Read(at, 4).data()); }

    // The superblock sits at a fixed byte offset, so this works before the block size is known;
    // the block helpers below build on it.
    uint32_t BlockSize() const { return GetLe16(Read(65536 + 44, 2).data()); }
    std::vector<uint8_t> Block(uint32_t b) const {
        return Read(uint64_t(b) * BlockSize(), BlockSize());
    }
    void PutBlock(uint32_t b, const std::vector<uint8_t>& bytes) const {
        Write(uint64_t(b) * BlockSize(), bytes);
    }
    // Group 0 has its bitmap right after the superblock, the other groups in their first block.
    // With 4096-byte blocks that is block 17, then 32768, 65536 and so on.
    uint32_t BitmapBlock(uint32_t group) const {
        return group == 0 ? 65536 / BlockSize() + 1 : group * BlockSize() * 8;
    }
};

// The r5 name hash of the directory items.
inline uint32_t R5(const std::string& name) {
    uint32_t a = 0;
    for (const char c : name) {
        // The cast makes bytes from 0x80 up negative on every platform, whatever the sign of plain
        // char. For the name "a" the sum is 1552 + 6 = 1558, and times 11 gives 17138.
        const int32_t s = static_cast<signed char>(c);
        a += uint32_t(s) << 4;
        a += uint32_t(s >> 4);
        a *= 11;
    }
    return a;
}

// Each entry becomes one object with one stat item; links only adds directory entries for it.
// Blocks are written for regular files alone, though the stat size is set from blocks for any
// mode.
struct FileSpec {
    std::string name;
    uint32_t blocks = 0;      // data blocks (pointers)
    uint16_t mode = 0100644;  // 0010644 a FIFO, 0020644 a character device
    uint32_t links = 1;       // directory entries naming it
    bool sparse = false;      // the first pointer is a hole
};

// Both multipliers are odd, so two objects at the same index, or two indexes of the same object,
// differ in every word. A pointer led to a wrong block of either kind is thus noticed.
inline uint32_t Pattern(uint32_t object, uint32_t index, uint32_t word) {
    return object * 0x9E3779B1u ^ (index * 0x85EBCA6Bu) ^ word;
}

// Writes the files into the root directory of an empty 3.6 volume. gap:
// every gap-th free block is skipped, so that used blocks are scattered.
// Answers "" or what went wrong.
inline std::string Populate(const Volume& v, const std::vector<FileSpec>& files, uint32_t gap = 0) {
    // Data blocks go to the image as they are allocated, while bitmaps and superblock are changed
    // in memory and written last. An error return therefore leaves the old bitmaps and superblock
    // in place, even if some blocks have already been overwritten.
    const uint32_t bs = v.BlockSize();
    const uint32_t bpb = bs * 8;
    std::vector<uint8_t> sb = v.Block(65536 / bs);
    const uint32_t count = GetLe32(sb.data());
    const uint32_t root = GetLe32(sb.data() + 8);
    std::vector<uint8_t> leaf = v.Block(root);
    // An empty volume is a single leaf with two items, the root directory's stat data and its
    // entries; both are taken over and extended below.
    if (GetLe16(leaf.data()) != 1 || GetLe16(leaf.data() + 2) != 2) return "not an empty volume";
    // Rounds up: with 4096-byte blocks, 32768 blocks make one group and 32769 make two.
    const uint32_t groups = (count - 1) / bpb + 1;
    std::vector<std::vector<uint8_t>> bitmaps;
    for (uint32_t g = 0; g < groups; ++g) bitmaps.push_back(v.Block(v.BitmapBlock(g)));
    auto used = [&](uint32_t b) { return (bitmaps[b / bpb][(b % bpb) / 8] >> (b % 8)) & 1; };
    auto mark = [&](uint32_t b) { bitmaps[b / bpb][(b % bpb) / 8] |= uint8_t(1u << (b % 8)); };
    // The cursor only moves forward, so no block is handed out twice. It starts above the root,
    // which leaves 0 free to mean that the volume is full.
    uint32_t cursor = root + 1, skipped = 0, allocated = 0;
    auto allocate = [&]() -> uint32_t {
        for (; cursor < count; ++cursor) {
            if (used(cursor)) continue;
            // The counter runs over free blocks only: with gap 3, the third, sixth and ninth free
            // block stay unused. A gap of 0 turns this off.
            if (gap && ++skipped % gap == 0) continue;
            mark(cursor);
            ++allocated;
            return cursor++;
        }
        return 0;
    };

    struct Item {
        std::vector<uint8_t> head;  // 24 bytes; location filled when packed
        std::vector<uint8_t> body;
    };
    std::vector<Item> items;
    // The item head holds the body length at byte 18 and the body's location in the leaf at byte
    // 20.
    auto item_of = [&](int i) {
        const uint8_t* ih = leaf.data() + 24 + 24 * i;
        Item it;
        it.head.assign(ih, ih + 24);
        it.body.assign(leaf.data() + GetLe16(ih + 20),
                       leaf.data() + GetLe16(ih + 20) + GetLe16(ih + 18));
        return it;
    };
    Item root_sd = item_of(0), dir = item_of(1);

    // Directory entries: "." and ".." as they are, then the names in hash
    // order.
    struct Entry {
        uint32_t offset, object;
        std::string name;
    };
    std::vector<Entry> entries;
    const uint32_t first_object = 3;
    for (size_t f = 0; f < files.size(); ++f) {
        for (uint32_t l = 0; l < files[f].links; ++l) {
            const std::string name = files[f].name + (l ? "-" + std::to_string(l) : "");
            // The low seven bits are left for the generation number, zero here, and the top bit is
            // dropped: 17138 becomes 17024. Zero is raised to 128 so that no name sorts before "."
            // and "..".
            uint32_t h = R5(name) & 0x7FFFFF80u;
            if (h == 0) h = 128;
            entries.push_back({h, first_object + uint32_t(f), name});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    // After the sort equal offsets are neighbours, so comparing pairs is enough. Collisions are
    // refused because no generation numbers are assigned to tell such entries apart.
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].offset == entries[i - 1].offset) return "hash collision";
    {
        const uint32_t old_entries = 2;
        const size_t n = old_entries + entries.size();
        std::vector<std::vector<uint8_t>> head_list;
        // Rebuild the body: heads, then names from the end downwards.
        std::vector<std::vector<uint8_t>> name_list;
        for (uint32_t e = 0; e < old_entries; ++e) {
            const uint8_t* deh = dir.body.data() + 16 * e;
            const uint32_t loc = GetLe16(deh + 12);
            // Names are stored from the end downwards, so the first one ends with the body and the
            // second ends where the first begins, which is read from the previous entry head.
            const uint32_t end = e == 0 ? uint32_t(dir.body.size()) : GetLe16(deh - 16 + 12);
            head_list.emplace_back(deh, deh + 16);
            name_list.emplace_back(dir.body.begin() + loc, dir.body.begin() + end);
        }
        for (const Entry& e : entries) {
            std::vector<uint8_t> deh(16, 0);
            PutLe32(deh.data(), e.offset);
            PutLe32(deh.data() + 4, 2);
            PutLe32(deh.data() + 8, e.object);
            // Bit 2 of the state word marks the entry as visible.
            PutLe16(deh.data() + 14, 4);
            head_list.push_back(deh);
            std::vector<uint8_t> name(e.name.begin(), e.name.end());
            // Names are padded with zeros to a multiple of 8: 5 characters take 8 bytes, and 8
            // stay 8.
            name.resize((name.size() + 7) / 8 * 8, 0);
            name_list.push_back(name);
        }
        size_t total = 16 * n;
        for (const auto& nm : name_list) total += nm.size();
        std::vector<uint8_t> body(total, 0);
        size_t at = total;
        // The names end exactly at the last entry head, since total was the sum of both parts.
        // Locations are known only now, so each head is completed before it is copied.
        for (size_t e = 0; e < n; ++e) {
            at -= name_list[e].size();
            std::memcpy(body.data() + at, name_list[e].data(), name_list[e].size());
            PutLe16(head_list[e].data() + 12, uint16_t(at));
            std::memcpy(body.data() + 16 * e, head_list[e].data(), 16);
        }
        dir.body = body;
        PutLe16(dir.head.data() + 16, uint16_t(n));
        PutLe16(dir.head.data() + 18, uint16_t(body.size()));
        // A leaf loses 24 bytes to its own head and 24 to the item head, which leaves 4048 of
        // 4096. The directory stays a single item, so it must fit into that.
        if (body.size() > bs - 48) return "directory too large for one leaf";
        PutLe32(root_sd.body.data() + 8, uint32_t(body.size()));
        PutLe32(root_sd.body.data() + 36, uint32_t((body.size() + 511) / 512));
    }
    // Items must be appended in key order, because the packing below does not sort. The directory
    // is object 2, the files follow with ascending ids, and each stat item precedes the pointers
    // of its file.
    items.push_back(root_sd);
    items.push_back(dir);

    const uint32_t now = 1700000000;
    for (size_t f = 0; f < files.size(); ++f) {
        const FileSpec& s = files[f];
        const uint32_t object = first_object + uint32_t(f);
        Item sd;
        sd.head.assign(24, 0);
        // The key starts with directory id 2 and the object id; its offset and type stay zero,
        // which is what marks stat data.
        PutLe32(sd.head.data(), 2);
        PutLe32(sd.head.data() + 4, object);
        PutLe16(sd.head.data() + 18, 44);
        PutLe16(sd.head.data() + 22, 1);
        sd.body.assign(44, 0);
        PutLe16(sd.body.data(), s.mode);
        PutLe32(sd.body.data() + 4, s.links);
        PutLe64(sd.body.data() + 8, uint64_t(s.blocks) * bs);
        PutLe32(sd.body.data() + 24, now);
        PutLe32(sd.body.data() + 28, now);
        PutLe32(sd.body.data() + 32, now);
        // A hole counts in the file size but not in the sectors: 10 blocks of 4096 bytes with a
        // hole give size 40960 and 9 * 8 = 72 sectors.
        const uint32_t real = s.blocks - (s.sparse && s.blocks ? 1 : 0);
        PutLe32(sd.body.data() + 36, (s.mode & 0xF000) == 0x8000 ? real * (bs / 512) : 0);
        items.push_back(sd);
        if ((s.mode & 0xF000) != 0x8000 || s.blocks == 0) continue;
        // Indirect items of at most what one leaf holds, each keyed by the
        // byte offset of its first block.
        const uint32_t per_item = (bs - 48) / 4 - 2;
        // With 4096-byte blocks an item holds up to 1010 pointers, so 2500 blocks become items of
        // 1010, 1010 and 480.
        for (uint32_t first = 0; first < s.blocks; first += per_item) {
            const uint32_t n = std::min(per_item, s.blocks - first);
            Item ind;
            ind.head.assign(24, 0);
            PutLe32(ind.head.data(), 2);
            PutLe32(ind.head.data() + 4, object);
            // Key offsets count from 1: the item that starts at block 1010 gets 4136961. CheckData
            // undoes this to find the block index.
            PutLe32(ind.head.data() + 8, 1 + first * bs);
            PutLe32(ind.head.data() + 12, 0x10000000);
            PutLe16(ind.head.data() + 18, uint16_t(4 * n));
            PutLe16(ind.head.data() + 22, 1);
            ind.body.assign(4 * n, 0);
            for (uint32_t i = first; i < first + n; ++i) {
                // The body was filled with zeros, so skipping the first pointer leaves a hole, and
                // no block is allocated for it.
                if (s.sparse && i == 0) continue;
                const uint32_t b = allocate();
                if (b == 0) return "volume full";
                PutLe32(ind.body.data() + 4 * (i - first), b);
                std::vector<uint8_t> data(bs);
                for (uint32_t w = 0; w < bs / 4; ++w)
                    PutLe32(data.data() + 4 * w, Pattern(object, i, w));
                v.PutBlock(b, data);
            }
            items.push_back(ind);
        }
    }

    // Leaves: items packed in key order.
    std::vector<std::vector<uint8_t>> leaves;
    std::vector<std::vector<uint8_t>> first_keys;
    std::vector<uint8_t> cur;
    uint32_t cur_items = 0, cur_end = bs;
    // Fills in the leaf head: level 1, the item count, and the free bytes between the last item
    // head and the lowest body.
    auto close_leaf = [&] {
        PutLe16(cur.data(), 1);
        PutLe16(cur.data() + 2, uint16_t(cur_items));
        PutLe16(cur.data() + 4, uint16_t(cur_end - 24 - 24 * cur_items));
        leaves.push_back(cur);
    };
    for (const Item& it : items) {
        const uint32_t need = 24 + uint32_t(it.body.size());
        // An item needs room for its head as well as its body. No body here exceeds bs - 48, so a
        // fresh leaf can take any item.
        if (cur.empty() || cur_end - 24 - 24 * cur_items < need) {
            if (!cur.empty()) close_leaf();
            cur.assign(bs, 0);
            cur_items = 0;
            cur_end = bs;
            // The first key of each leaf is kept, as the internal nodes need it to separate
            // neighbouring children.
            first_keys.emplace_back(it.head.begin(), it.head.begin() + 16);
        }
        cur_end -= uint32_t(it.body.size());
        std::memcpy(cur.data() + cur_end, it.body.data(), it.body.size());
        std::vector<uint8_t> head = it.head;
        PutLe16(head.data() + 20, uint16_t(cur_end));
        std::memcpy(cur.data() + 24 + 24 * cur_items, head.data(), 24);
        ++cur_items;
    }
    close_leaf();
    // The first leaf reuses the block of the old root, which is already marked used and so is not
    // part of allocated.
    std::vector<uint32_t> leaf_blocks{root};
    for (size_t l = 1; l < leaves.size(); ++l) {
        const uint32_t b = allocate();
        if (b == 0) return "volume full";
        leaf_blocks.push_back(b);
    }
    for (size_t l = 0; l < leaves.size(); ++l) v.PutBlock(leaf_blocks[l], leaves[l]);
    // Internal levels above the leaves, each node as full as it can be,
    // until one node is left: the root.
    uint32_t new_root = root, height = 2;
    std::vector<std::vector<uint8_t>> level = leaves;
    std::vector<uint32_t> level_blocks = leaf_blocks;
    // For 4096-byte blocks this is 170 children with 169 keys.
    const size_t fanout = (bs - 32) / 24 + 1;  // n keys and n + 1 pointers
    for (uint16_t depth = 2; level.size() > 1; ++depth) {
        std::vector<std::vector<uint8_t>> up;
        std::vector<uint32_t> up_blocks;
        std::vector<std::vector<uint8_t>> up_keys;
        for (size_t at = 0; at < level.size(); at += fanout) {
            // The last node of a level takes what is left: 200 leaves give nodes of 170 and 30
            // children, with 169 and 29 keys. Keys are skipped by one below, as key k is the first
            // key of child k + 1.
            const uint32_t n = uint32_t(std::min(fanout, level.size() - at)) - 1;
            std::vector<uint8_t> node(bs, 0);
            PutLe16(node.data(), depth);
            PutLe16(node.data() + 2, uint16_t(n));
            PutLe16(node.data() + 4, uint16_t(bs - 24 - 16 * n - 8 * (n + 1)));
            for (uint32_t k = 0; k < n; ++k)
                std::memcpy(node.data() + 24 + 16 * k, first_keys[at + k + 1].data(), 16);
            for (uint32_t c = 0; c <= n; ++c) {
                uint8_t* dc = node.data() + 24 + 16 * n + 8 * c;
                PutLe32(dc, level_blocks[at + c]);
                // Beside the block number, a child entry records the bytes used in the child,
                // derived from the free space in that child's head.
                PutLe16(dc + 4, uint16_t(bs - 24 - GetLe16(level[at + c].data() + 4)));
            }
            const uint32_t b = allocate();
            if (b == 0) return "volume full";
            v.PutBlock(b, node);
            up.push_back(std::move(node));
            up_blocks.push_back(b);
            // The leftmost child's first key stands for the whole node on the next level up.
            up_keys.push_back(first_keys[at]);
        }
        level = std::move(up);
        level_blocks = std::move(up_blocks);
        first_keys = std::move(up_keys);
        new_root = level_blocks[0];
        // The stored height is one more than the level of the root: 2 for a lone leaf, 3 with one
        // internal level.
        height = uint32_t(depth) + 1;
    }
    for (uint32_t g = 0; g < groups; ++g) v.PutBlock(v.BitmapBlock(g), bitmaps[g]);
    // Both the free count and the bitmaps must reflect the same allocations, including leaves and
    // internal nodes.
    PutLe32(sb.data() + 4, GetLe32(sb.data() + 4) - allocated);
    PutLe32(sb.data() + 8, new_root);
    PutLe16(sb.data() + 68, uint16_t(height));
    // This word is the end of the range of object ids in use, itself excluded: three files take 3,
    // 4 and 5, so 6 is stored.
    PutLe32(sb.data() + 204 + 4, first_object + uint32_t(files.size()));
    v.PutBlock(65536 / bs, sb);
    return "";
}

// Walks the tree from the superblock's root and checks every data block
// against its pattern. Answers the number of data blocks checked, or -1
// with why set.
inline int64_t CheckData(const Volume& v, std::string* why) {
    // The walk keeps block numbers still to visit on a stack, so the depth of the tree does not
    // matter. It relies on pointers alone and never consults the bitmaps.
    const uint32_t bs = v.BlockSize();
    const std::vector<uint8_t> sb = v.Block(65536 / bs);
    std::vector<uint32_t> todo{GetLe32(sb.data() + 8)};
    int64_t checked = 0;
    while (!todo.empty()) {
        const uint32_t b = todo.back();
        todo.pop_back();
        const std::vector<uint8_t> node = v.Block(b);
        const uint32_t level = GetLe16(node.data()), n = GetLe16(node.data() + 2);
        if (level > 1) {
            for (uint32_t c = 0; c <= n; ++c)
                todo.push_back(GetLe32(node.data() + 24 + 16 * n + 8 * c));
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* ih = node.data() + 24 + 24 * i;
            // Only indirect items in the newer key format, as Populate writes them, lead to data;
            // stat and directory items are passed over.
            if ((GetLe32(ih + 12) >> 28) != 1) continue;
            const uint32_t object = GetLe32(ih + 4);
            // Turns the key offset back into a block index: (4136961 - 1) / 4096 = 1010. The
            // expected pattern thus comes from the key and the slot, not from where the block now
            // lies.
            const uint32_t first = (GetLe32(ih + 8) - 1) / bs;
            const uint8_t* body = node.data() + GetLe16(ih + 20);
            for (uint32_t k = 0; k < GetLe16(ih + 18) / 4u; ++k) {
                const uint32_t p = GetLe32(body + 4 * k);
                if (p == 0) continue;
                const std::vector<uint8_t> data = v.Block(p);
                for (uint32_t w = 0; w < bs / 4; ++w) {
                    if (GetLe32(data.data() + 4 * w) != Pattern(object, first + k, w)) {
                        *why = "object " + std::to_string(object) + " block " +
                               std::to_string(first + k) + " at " + std::to_string(p) + " differs";
                        return -1;
                    }
                }
                // Holes are not counted, so a sparse file of 10 blocks adds 9 to the result.
                ++checked;
            }
        }
    }
    return checked;
}

}  // namespace ReiserfsTest
