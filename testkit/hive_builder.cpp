/*
 * Builds a registry hive in memory from a tree of key specs: a 4096-byte base block followed by
 * bins of cells. BuildHive places the security record, then Key walks the tree depth first, with
 * Value and Leaf composing the records it needs. One Bins object is shared by the whole walk and
 * only grows. Records name one another by offsets counted from the first bin, so a cell is carved
 * with Cell before another record can hold its offset, and filled with Set once its own contents
 * are known.
 */
#include "testkit/hive_builder.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace TestSupport {

namespace {

void Put16(std::string& b, size_t at, uint32_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}
void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
}

// Cells carved from bins in order; a bin is 4096 bytes or as many blocks as
// one large cell needs.
class Bins {
public:
    // The cell offset of a new cell for `length` data bytes.
    uint32_t Cell(size_t length) {
        // Four bytes for the size field, then up to a multiple of 8: 40 data bytes take a 48-byte
        // cell.
        size_t size = (length + 4 + 7) / 8 * 8;
        if (bins_.empty() || used_ + size > bins_.size() - last_) {
            Close();
            // The bin's 32-byte header counts too. A 16344-byte segment needs a 16352-byte cell,
            // and with the header that fills a 16384-byte bin exactly.
            size_t bin = std::max<size_t>(4096, (32 + size + 4095) / 4096 * 4096);
            last_ = bins_.size();
            bins_.append(bin, '\0');
            std::memcpy(&bins_[last_], "hbin", 4);
            Put32(bins_, last_ + 4, uint32_t(last_));
            Put32(bins_, last_ + 8, uint32_t(bin));
            used_ = 32;
        }
        uint32_t offset = uint32_t(last_ + used_);
        // A negative size marks a cell in use; Close writes a positive one for free space.
        Put32(bins_, offset, uint32_t(-int32_t(size)));
        used_ += size;
        return offset;
    }
    void Set(uint32_t cell, const std::string& data) {
        // The data goes after the size field and must fit the length asked of Cell, or it would
        // run into the next cell.
        std::memcpy(&bins_[cell + 4], data.data(), data.size());
    }
    // The free rest of the last bin.
    void Close() {
        if (bins_.empty()) return;
        size_t end = last_ + Get32(bins_, last_ + 8);
        if (end > last_ + used_) Put32(bins_, last_ + used_, uint32_t(end - last_ - used_));
        // Counting the bin as full makes a second Close write nothing and sends the next Cell to a
        // new bin.
        used_ = end - last_;
    }
    std::string bins_;
    size_t last_ = 0;
    size_t used_ = 0;
};

uint32_t Hash(const std::string& name) {
    uint32_t h = 0;
    // Upper-casing makes the hash the same for names that differ in case, and the sum wraps at 32
    // bits: AB gives 65 * 37 + 66 = 2471.
    for (char c : name) h = h * 37 + uint32_t(std::toupper(uint8_t(c)));
    return h;
}

std::string Leaf(const std::string& kind,
                 const std::vector<std::pair<uint32_t, std::string>>& keys) {
    // An li entry is the bare cell offset; the others add four bytes, a hash for lh and else the
    // first characters of the name, zero-filled when it is shorter.
    size_t width = kind == "li" ? 4 : 8;
    std::string rec(4 + width * keys.size(), '\0');
    std::memcpy(&rec[0], kind.data(), 2);
    Put16(rec, 2, uint32_t(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        Put32(rec, 4 + width * i, keys[i].first);
        if (width == 4) continue;
        if (kind == "lh") {
            Put32(rec, 8 + width * i, Hash(keys[i].second));
        } else {
            for (size_t j = 0; j < 4 && j < keys[i].second.size(); ++j)
                rec[8 + width * i + j] = keys[i].second[j];
        }
    }
    return rec;
}

uint32_t Value(Bins& bins, const HiveValueSpec& v) {
    std::string rec(20 + v.name.size(), '\0');
    std::memcpy(&rec[0], "vk", 2);
    Put16(rec, 2, uint32_t(v.name.size()));
    Put32(rec, 12, v.type);
    Put16(rec, 16, 1);
    std::memcpy(&rec[20], v.name.data(), v.name.size());
    uint32_t cell = bins.Cell(rec.size());
    uint32_t length = uint32_t(v.data.size());
    // Up to four bytes live in the record's own offset field, flagged by the top bit of the
    // length: three bytes store 0x80000003.
    if (length <= 4) {
        Put32(rec, 4, length | 0x80000000u);
        std::memcpy(&rec[8], v.data.data(), length);
    } else if (v.big_data) {
        Put32(rec, 4, length);
        std::vector<uint32_t> segments;
        // 40000 bytes become segments of 16344, 16344 and 7312; the db record points at a list of
        // their cells.
        for (size_t at = 0; at < v.data.size(); at += 16344) {
            std::string part = v.data.substr(at, 16344);
            uint32_t seg = bins.Cell(part.size());
            bins.Set(seg, part);
            segments.push_back(seg);
        }
        std::string list(4 * segments.size(), '\0');
        for (size_t i = 0; i < segments.size(); ++i) Put32(list, 4 * i, segments[i]);
        uint32_t list_cell = bins.Cell(list.size());
        bins.Set(list_cell, list);
        std::string db(12, '\0');
        std::memcpy(&db[0], "db", 2);
        Put16(db, 2, uint32_t(segments.size()));
        Put32(db, 4, list_cell);
        uint32_t db_cell = bins.Cell(db.size());
        bins.Set(db_cell, db);
        Put32(rec, 8, db_cell);
    } else {
        Put32(rec, 4, length);
        uint32_t data = bins.Cell(length);
        bins.Set(data, v.data);
        Put32(rec, 8, data);
    }
    bins.Set(cell, rec);
    return cell;
}

uint32_t Key(Bins& bins, const HiveKeySpec& key, uint32_t parent, uint32_t sk, bool root) {
    std::string rec(76 + key.name.size(), '\0');
    std::memcpy(&rec[0], "nk", 2);
    Put16(rec, 2, root ? 0x2c : 0x20);
    Put32(rec, 4, 0x01d00000);  // a time stamp
    Put32(rec, 16, parent);
    // All ones means no cell; the fields at 28 and 40 are replaced below when the key has subkeys
    // or values.
    Put32(rec, 28, 0xFFFFFFFF);
    Put32(rec, 32, 0xFFFFFFFF);
    Put32(rec, 40, 0xFFFFFFFF);
    Put32(rec, 44, sk);
    Put32(rec, 48, 0xFFFFFFFF);
    Put16(rec, 72, uint32_t(key.name.size()));
    std::memcpy(&rec[76], key.name.data(), key.name.size());
    // The cell is carved before the subkeys are written, since they store its offset as their
    // parent; the record follows at the end, when its lists are known.
    uint32_t cell = bins.Cell(rec.size());
    // Sorting a copy by upper-case name leaves the spec as it is and gives the order the format
    // asks of subkey lists.
    std::vector<HiveKeySpec> subs = key.subkeys;
    std::sort(subs.begin(), subs.end(), [](const HiveKeySpec& a, const HiveKeySpec& b) {
        return Upper(a.name) < Upper(b.name);
    });
    std::vector<std::pair<uint32_t, std::string>> children;
    uint32_t longest = 0;
    for (const HiveKeySpec& s : subs) {
        children.push_back({Key(bins, s, cell, sk, false), s.name});
        longest = std::max<uint32_t>(longest, uint32_t(2 * s.name.size()));
    }
    if (!children.empty()) {
        uint32_t list = 0;
        if (key.list == "ri") {
            std::vector<uint32_t> parts;
            // Five children with ri_chunk 2 give sub-lists of 2, 2 and 1. The chunk must be above
            // zero for the loop to advance.
            for (size_t at = 0; at < children.size(); at += key.ri_chunk) {
                std::vector<std::pair<uint32_t, std::string>> part(
                    children.begin() + long(at),
                    children.begin() + long(std::min(children.size(), at + key.ri_chunk)));
                std::string leaf = Leaf("lh", part);
                uint32_t c = bins.Cell(leaf.size());
                bins.Set(c, leaf);
                parts.push_back(c);
            }
            std::string ri(4 + 4 * parts.size(), '\0');
            std::memcpy(&ri[0], "ri", 2);
            Put16(ri, 2, uint32_t(parts.size()));
            for (size_t i = 0; i < parts.size(); ++i) Put32(ri, 4 + 4 * i, parts[i]);
            list = bins.Cell(ri.size());
            bins.Set(list, ri);
        } else {
            std::string leaf = Leaf(key.list, children);
            list = bins.Cell(leaf.size());
            bins.Set(list, leaf);
        }
        Put32(rec, 20, uint32_t(children.size()));
        Put32(rec, 28, list);
        Put32(rec, 52, longest);
    }
    if (!key.values.empty()) {
        std::string list(4 * key.values.size(), '\0');
        uint32_t longest_name = 0, longest_data = 0;
        for (size_t i = 0; i < key.values.size(); ++i) {
            Put32(list, 4 * i, Value(bins, key.values[i]));
            longest_name =
                std::max<uint32_t>(longest_name, uint32_t(2 * key.values[i].name.size()));
            longest_data = std::max<uint32_t>(longest_data, uint32_t(key.values[i].data.size()));
        }
        uint32_t list_cell = bins.Cell(list.size());
        bins.Set(list_cell, list);
        Put32(rec, 36, uint32_t(key.values.size()));
        Put32(rec, 40, list_cell);
        Put32(rec, 60, longest_name);
        Put32(rec, 64, longest_data);
    }
    bins.Set(cell, rec);
    return cell;
}

}  // namespace

uint32_t HiveChecksum(const std::string& block) {
    uint32_t sum = 0;
    for (size_t i = 0; i < 127; ++i) sum ^= Get32(block, 4 * i);
    // Zero and all ones are not used as checksums, so each is replaced by its neighbour.
    if (sum == 0) return 1;
    if (sum == 0xFFFFFFFF) return 0xFFFFFFFE;
    return sum;
}

std::string BuildHive(const HiveKeySpec& root, uint32_t minor) {
    Bins bins;
    // The security record first, so that every key can name it: a
    // self-relative descriptor with no owner, group or lists.
    std::string sk(20 + 20, '\0');
    std::memcpy(&sk[0], "sk", 2);
    Put32(sk, 16, 20);
    sk[20] = 1;             // revision
    Put16(sk, 22, 0x8004);  // self-relative, DACL present (null DACL)
    uint32_t sk_cell = bins.Cell(sk.size());
    // Both links of the security list point at the record itself, a ring of one.
    Put32(sk, 4, sk_cell);
    Put32(sk, 8, sk_cell);
    uint32_t keys = 0;
    std::vector<const HiveKeySpec*> todo{&root};
    while (!todo.empty()) {
        const HiveKeySpec* k = todo.back();
        todo.pop_back();
        ++keys;
        for (const HiveKeySpec& s : k->subkeys) todo.push_back(&s);
    }
    Put32(sk, 12, keys);
    bins.Set(sk_cell, sk);
    uint32_t root_cell = Key(bins, root, 0, sk_cell, true);
    bins.Close();
    std::string base(4096, '\0');
    std::memcpy(&base[0], "regf", 4);
    Put32(base, 4, 1);
    Put32(base, 8, 1);
    Put32(base, 12, 0x01d00000);
    Put32(base, 20, 1);
    Put32(base, 24, minor);
    Put32(base, 32, 1);
    Put32(base, 36, root_cell);
    Put32(base, 40, uint32_t(bins.bins_.size()));
    Put32(base, 44, 1);
    // The checksum goes in last, over the 508 bytes before its own place.
    Put32(base, 508, HiveChecksum(base));
    return base + bins.bins_;
}

std::string MinimalHive(uint32_t minor) {
    HiveKeySpec root;
    // One bin is enough: the security cell takes 48 bytes at offset 32 and the root 88 at offset
    // 80, so the file has 8192 bytes.
    root.name = "ROOT";
    return BuildHive(root, minor);
}

}  // namespace TestSupport
