#include "registry/file_reg.h"

#include <cstring>

#include "processor/byte_order.h"
#include "processor/trace.h"
#include "processor/trace_message.h"

namespace Registry {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

constexpr uint16_t kKeyCompressedName = 0x20;
constexpr uint16_t kValueCompressedName = 0x01;
constexpr uint32_t kInlineData = 0x80000000;
constexpr uint32_t kMaxKeyName = 255;
constexpr uint32_t kMaxValueName = 16383;
constexpr uint32_t kLfLimit = 505;
constexpr uint32_t kMaxSegments = 0xFFFF;
// The trace module of the boot configuration and the offline registry.
constexpr uint32_t kTraceModule = 57;

// Windows compares and hashes key names upper-cased character by character;
// the small letters of Latin-1, Greek and Cyrillic map as it maps them.
char16_t Upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return char16_t(c - 32);
    if (c < 0xE0) return c;
    if (c <= 0xFE) return c == 0xF7 ? c : char16_t(c - 0x20);
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return char16_t(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
    return c;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// The order of subkey lists: by upper-cased name.
int CompareNames(const std::u16string& a, const std::u16string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = Upper(a[i]), y = Upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::u16string Decode(const uint8_t* p, uint32_t length, bool compressed) {
    std::u16string out;
    if (compressed) {
        for (uint32_t i = 0; i < length && p[i]; ++i) out.push_back(char16_t(p[i]));
    } else {
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            char16_t c = char16_t(GetLe16(p + i));
            if (!c) break;
            out.push_back(c);
        }
    }
    return out;
}

bool Fits8Bit(const std::u16string& name) {
    for (char16_t c : name)
        if (c >= 0x100) return false;
    return true;
}

std::vector<uint8_t> Encode(const std::u16string& name, bool& compressed) {
    compressed = Fits8Bit(name);
    std::vector<uint8_t> out;
    for (char16_t c : name) {
        if (compressed) {
            out.push_back(uint8_t(c));
        } else {
            out.push_back(uint8_t(c));
            out.push_back(uint8_t(c >> 8));
        }
    }
    return out;
}

std::vector<std::u16string> SplitPath(std::u16string path, bool& ok) {
    std::vector<std::u16string> parts;
    ok = false;
    if (!path.empty() && path.back() == u'\\') path.pop_back();
    if (path.empty()) return parts;
    size_t start = 0;
    for (;;) {
        size_t at = path.find(u'\\', start);
        std::u16string part = path.substr(start, at == std::u16string::npos ? at : at - start);
        if (part.empty()) return {};
        parts.push_back(part);
        if (at == std::u16string::npos) break;
        start = at + 1;
    }
    ok = true;
    return parts;
}

struct Key {
    uint32_t offset = 0;
    Cell cell;
    uint16_t flags = 0;
    uint32_t subkeys = 0;
    uint32_t list = kNone;
    uint32_t values = 0;
    uint32_t value_list = kNone;
    uint32_t security = kNone;
    uint16_t name_length = 0;
    std::u16string Name() const {
        return Decode(cell.data + 76, name_length, flags & kKeyCompressedName);
    }
};

bool ReadKey(HiveStore& s, uint32_t offset, Key& key) {
    if (!s.GetCell(offset, key.cell) || key.cell.length < 76) return false;
    const uint8_t* d = key.cell.data;
    if (std::memcmp(d, "nk", 2) != 0) return false;
    key.offset = offset;
    key.flags = GetLe16(d + 2);
    key.subkeys = GetLe32(d + 20);
    key.list = GetLe32(d + 28);
    key.values = GetLe32(d + 36);
    key.value_list = GetLe32(d + 40);
    key.security = GetLe32(d + 44);
    key.name_length = GetLe16(d + 72);
    return key.name_length <= key.cell.length - 76;
}

struct Value {
    uint32_t offset = 0;
    Cell cell;
    uint16_t name_length = 0;
    uint32_t size = 0;
    uint32_t data = 0;
    uint32_t type = 0;
    uint16_t flags = 0;
    std::u16string Name() const {
        return Decode(cell.data + 20, name_length, flags & kValueCompressedName);
    }
};

bool ReadValue(HiveStore& s, uint32_t offset, Value& v) {
    if (!s.GetCell(offset, v.cell) || v.cell.length < 20) return false;
    const uint8_t* d = v.cell.data;
    if (std::memcmp(d, "vk", 2) != 0) return false;
    v.offset = offset;
    v.name_length = GetLe16(d + 2);
    v.size = GetLe32(d + 4);
    v.data = GetLe32(d + 8);
    v.type = GetLe32(d + 12);
    v.flags = GetLe16(d + 16);
    return v.name_length <= v.cell.length - 20;
}

// The entries of a subkey list; a "ri" may hold only leaf lists.
struct ListEntry {
    uint32_t key = 0;
    uint32_t sub = 0;  // the sub-list that holds it (its "ri" root's child), 0 direct
};

bool ReadLeaf(HiveStore& s, uint32_t offset, std::vector<uint32_t>& out, bool* is_ri = nullptr) {
    Cell c;
    if (!s.GetCell(offset, c) || c.length < 4) return false;
    uint32_t count = GetLe16(c.data + 2);
    uint32_t width = 0;
    if (!std::memcmp(c.data, "lf", 2) || !std::memcmp(c.data, "lh", 2))
        width = 8;
    else if (!std::memcmp(c.data, "li", 2))
        width = 4;
    else if (!std::memcmp(c.data, "ri", 2)) {
        if (!is_ri) return false;  // nested
        *is_ri = true;
        width = 4;
    } else
        return false;
    if (4 + uint64_t(width) * count > c.length) return false;
    for (uint32_t i = 0; i < count; ++i) out.push_back(GetLe32(c.data + 4 + width * i));
    return true;
}

bool ListEntries(HiveStore& s, uint32_t list, std::vector<ListEntry>& out) {
    out.clear();
    if (list == kNone) return true;
    std::vector<uint32_t> top;
    bool ri = false;
    if (!ReadLeaf(s, list, top, &ri)) return false;
    if (!ri) {
        for (uint32_t k : top) out.push_back({k, 0});
        return true;
    }
    for (uint32_t sub : top) {
        if (sub >= 0x80000000u) break;
        if (sub == list) return false;
        std::vector<uint32_t> keys;
        if (!ReadLeaf(s, sub, keys)) return false;
        for (uint32_t k : keys) out.push_back({k, sub});
    }
    return true;
}

bool ValueList(HiveStore& s, const Key& key, std::vector<uint32_t>& out) {
    out.clear();
    if (key.values == 0) return true;
    Cell c;
    if (!s.GetCell(key.value_list, c) || uint64_t(key.values) * 4 > c.length) return false;
    for (uint32_t i = 0; i < key.values; ++i) out.push_back(GetLe32(c.data + 4 * i));
    return true;
}

// The cells that hold a value's data: one cell, or a "db" record with its
// segment list and segments. `bytes` are the data when asked for.
bool ValueCells(HiveStore& s, const Value& v, std::vector<uint32_t>* cells,
                std::vector<uint8_t>* bytes) {
    uint32_t length = v.size & ~kInlineData;
    if (v.size & kInlineData) {
        if (length > 4) return false;
        if (bytes) bytes->assign(v.cell.data + 8, v.cell.data + 8 + length);
        return true;
    }
    if (length == 0) {
        if (bytes) bytes->clear();
        return true;
    }
    Cell d;
    if (!s.GetCell(v.data, d)) return false;
    if (d.length >= length) {
        if (cells) cells->push_back(v.data);
        if (bytes) bytes->assign(d.data, d.data + length);
        return true;
    }
    if (length <= kSegmentData || d.length < 8 || std::memcmp(d.data, "db", 2) != 0) return false;
    uint32_t count = GetLe16(d.data + 2);
    uint32_t list = GetLe32(d.data + 4);
    Cell l;
    if (list == v.data || !s.GetCell(list, l) || uint64_t(count) * 4 > l.length) return false;
    if (bytes) bytes->clear();
    uint64_t left = length;
    for (uint32_t i = 0; i < count && left; ++i) {
        uint32_t seg = GetLe32(l.data + 4 * i);
        Cell c;
        if (seg == list || seg == v.data || !s.GetCell(seg, c)) return false;
        uint32_t take = uint32_t(std::min<uint64_t>({left, c.length, kSegmentData}));
        if (bytes) bytes->insert(bytes->end(), c.data, c.data + take);
        if (cells) cells->push_back(seg);
        left -= take;
    }
    if (left) return false;
    if (cells) {
        cells->push_back(list);
        cells->push_back(v.data);
    }
    return true;
}

// Stores data in new cells; answers the size and data fields.
bool StoreData(HiveStore& s, const uint8_t* data, uint32_t length, uint32_t& size, uint32_t& field,
               std::vector<uint32_t>& made) {
    if (length > 0x7FFFFFFFu) return false;
    if (length <= 4) {
        size = length | kInlineData;
        uint8_t b[4] = {0, 0, 0, 0};
        if (length) std::memcpy(b, data, length);
        field = GetLe32(b);
        return true;
    }
    size = length;
    auto fail = [&] {
        for (uint32_t c : made) s.Free(c);
        made.clear();
        return false;
    };
    if (length > kSegmentData && s.MinorVersion() >= 4) {
        uint64_t count = (uint64_t(length) + kSegmentData - 1) / kSegmentData;
        if (count > kMaxSegments) return false;
        std::vector<uint8_t> list(size_t(count) * 4);
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t part = uint32_t(std::min<uint64_t>(kSegmentData, length - i * kSegmentData));
            uint32_t seg = s.Allocate(part);
            if (!seg) return fail();
            made.push_back(seg);
            if (!s.Write(seg, 0, data + i * kSegmentData, part)) return fail();
            PutLe32(list.data() + 4 * i, seg);
        }
        uint32_t list_cell = s.Allocate(list.size());
        if (!list_cell) return fail();
        made.push_back(list_cell);
        uint32_t db = s.Allocate(12);
        if (!db) return fail();
        made.push_back(db);
        uint8_t rec[12];
        std::memcpy(rec, "db", 2);
        PutLe16(rec + 2, uint16_t(count));
        PutLe32(rec + 4, list_cell);
        PutLe32(rec + 8, 0);
        if (!s.Write(list_cell, 0, list.data(), uint32_t(list.size())) || !s.Write(db, 0, rec, 12))
            return fail();
        field = db;
        return true;
    }
    uint32_t cell = s.Allocate(length);
    if (!cell) return false;
    made.push_back(cell);
    if (!s.Write(cell, 0, data, length)) return fail();
    field = cell;
    return true;
}

void FreeValueData(HiveStore& s, const Value& v) {
    std::vector<uint32_t> cells;
    if (ValueCells(s, v, &cells, nullptr))
        for (uint32_t c : cells) s.Free(c);
}

bool FindValue(HiveStore& s, const Key& key, const std::u16string& name, Value& v,
               uint32_t* index = nullptr, bool* damaged = nullptr) {
    std::vector<uint32_t> list;
    if (!ValueList(s, key, list)) {
        if (damaged) *damaged = true;
        return false;
    }
    for (uint32_t i = 0; i < list.size(); ++i) {
        Value candidate;
        if (!ReadValue(s, list[i], candidate)) {
            // A damaged record could be the one asked for.
            if (damaged) *damaged = true;
            continue;
        }
        if (SameName(candidate.Name(), name)) {
            v = candidate;
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

uint32_t FindSubkey(HiveStore& s, const Key& key, const std::u16string& name,
                    bool* damaged = nullptr) {
    std::vector<ListEntry> entries;
    if (!ListEntries(s, key.list, entries)) {
        if (damaged) *damaged = true;
        return 0;
    }
    for (const ListEntry& e : entries) {
        Key sub;
        if (!ReadKey(s, e.key, sub)) {
            if (damaged) *damaged = true;
            continue;
        }
        if (SameName(sub.Name(), name)) return e.key;
    }
    return 0;
}

bool RaiseField(HiveStore& s, uint32_t key, uint32_t at, uint32_t value) {
    uint32_t old = 0;
    uint8_t b[4];
    if (!s.Read(key, at, b, 4)) return false;
    old = GetLe32(b);
    if (value <= old) return true;
    PutLe32(b, value);
    return s.Write(key, at, b, 4);
}

bool WriteWord(HiveStore& s, uint32_t cell, uint32_t at, uint32_t value) {
    uint8_t b[4];
    PutLe32(b, value);
    return s.Write(cell, at, b, 4);
}

// A new leaf list of the kind of `signature` with `keys` (hints computed).
uint32_t MakeLeaf(HiveStore& s, const char* signature, const std::vector<uint32_t>& keys) {
    bool narrow = !std::memcmp(signature, "li", 2);
    uint32_t width = narrow ? 4 : 8;
    std::vector<uint8_t> rec(4 + size_t(width) * keys.size());
    std::memcpy(rec.data(), signature, 2);
    PutLe16(rec.data() + 2, uint16_t(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        PutLe32(rec.data() + 4 + width * i, keys[i]);
        if (narrow) continue;
        Key k;
        std::u16string name = ReadKey(s, keys[i], k) ? k.Name() : std::u16string();
        PutLe32(rec.data() + 8 + width * i,
                !std::memcmp(signature, "lh", 2) ? NameHash(name) : NameHint(name));
    }
    uint32_t cell = s.Allocate(rec.size());
    if (!cell) return 0;
    if (!s.Write(cell, 0, rec.data(), uint32_t(rec.size()))) {
        s.Free(cell);
        return 0;
    }
    return cell;
}

// `keys` with `key` (named `name`) put before the first that sorts after it.
std::vector<uint32_t> InsertSorted(HiveStore& s, std::vector<uint32_t> keys, uint32_t key,
                                   const std::u16string& name) {
    size_t at = 0;
    for (; at < keys.size(); ++at) {
        Key k;
        if (ReadKey(s, keys[at], k) && CompareNames(k.Name(), name) > 0) break;
    }
    keys.insert(keys.begin() + std::ptrdiff_t(at), key);
    return keys;
}

std::string Signature(HiveStore& s, uint32_t cell) {
    Cell c;
    if (!s.GetCell(cell, c) || c.length < 2) return {};
    return std::string(reinterpret_cast<const char*>(c.data), 2);
}

bool InsertSubkey(HiveStore& s, const Key& parent, uint32_t key, const std::u16string& name) {
    const char* fresh = s.MinorVersion() >= 4 ? "lh" : "lf";
    std::vector<ListEntry> entries;
    if (!ListEntries(s, parent.list, entries)) return false;
    uint32_t old_list = parent.list;
    uint32_t free_after = 0;
    if (old_list == kNone) {
        uint32_t list = MakeLeaf(s, fresh, {key});
        if (!list || !WriteWord(s, parent.offset, 28, list)) return false;
    } else if (Signature(s, old_list) == "ri") {
        // The first sub-list whose last entry sorts after the name takes it,
        // else the last one.
        std::vector<uint32_t> subs;
        bool ri = false;
        if (!ReadLeaf(s, old_list, subs, &ri) || subs.empty()) return false;
        uint32_t chosen = 0, slot = 0;
        for (uint32_t i = 0; i < subs.size() && subs[i] < 0x80000000u; ++i) {
            chosen = subs[i];
            slot = i;
            std::vector<uint32_t> keys;
            if (!ReadLeaf(s, subs[i], keys)) return false;
            Key last;
            if (!keys.empty() && ReadKey(s, keys.back(), last) &&
                CompareNames(last.Name(), name) > 0)
                break;
        }
        if (!chosen) return false;
        std::vector<uint32_t> keys;
        if (!ReadLeaf(s, chosen, keys)) return false;
        std::string kind = Signature(s, chosen);
        uint32_t list = MakeLeaf(s, kind.c_str(), InsertSorted(s, keys, key, name));
        if (!list || !WriteWord(s, old_list, 4 + 4 * slot, list)) return false;
        free_after = chosen;
    } else {
        std::string kind = Signature(s, old_list);
        std::vector<uint32_t> keys;
        for (const ListEntry& e : entries) keys.push_back(e.key);
        if (kind == "lf" && keys.size() + 1 > kLfLimit) return false;
        if (keys.size() + 1 > 0xFFFF) return false;
        uint32_t list = MakeLeaf(s, kind.c_str(), InsertSorted(s, keys, key, name));
        if (!list || !WriteWord(s, parent.offset, 28, list)) return false;
        free_after = old_list;
    }
    if (!WriteWord(s, parent.offset, 20, uint32_t(entries.size() + 1)) ||
        !RaiseField(s, parent.offset, 52, uint32_t(name.size() * 2)))
        return false;
    if (free_after) s.Free(free_after);
    return true;
}

uint32_t CreateSubkey(HiveStore& s, const Key& parent, const std::u16string& name) {
    if (name.empty() || name.size() > kMaxKeyName || s.ReadOnly()) return 0;
    Cell sk;
    if (!s.GetCell(parent.security, sk) || sk.length < 20 || std::memcmp(sk.data, "sk", 2) != 0)
        return 0;
    // Everything the insertion reads is checked before anything is made, so
    // that a damaged list costs no write.
    std::vector<ListEntry> entries;
    if (!ListEntries(s, parent.list, entries) || entries.size() + 1 > 0xFFFF) return 0;
    if (parent.list != kNone && Signature(s, parent.list) == "lf" && entries.size() + 1 > kLfLimit)
        return 0;
    bool compressed = false;
    std::vector<uint8_t> stored = Encode(name, compressed);
    std::vector<uint8_t> rec(76 + stored.size(), 0);
    std::memcpy(rec.data(), "nk", 2);
    PutLe16(rec.data() + 2, compressed ? kKeyCompressedName : 0);
    PutLe64(rec.data() + 4, GetLe64(parent.cell.data + 4) + 256);
    PutLe32(rec.data() + 16, parent.offset);
    PutLe32(rec.data() + 28, kNone);
    PutLe32(rec.data() + 32, kNone);
    PutLe32(rec.data() + 40, kNone);
    PutLe32(rec.data() + 44, parent.security);
    PutLe32(rec.data() + 48, kNone);
    PutLe16(rec.data() + 72, uint16_t(stored.size()));
    std::memcpy(rec.data() + 76, stored.data(), stored.size());
    uint32_t cell = s.Allocate(rec.size());
    if (!cell) return 0;
    if (!s.Write(cell, 0, rec.data(), uint32_t(rec.size()))) return 0;
    Key fresh_parent;
    if (!ReadKey(s, parent.offset, fresh_parent) || !InsertSubkey(s, fresh_parent, cell, name)) {
        s.Free(cell);
        return 0;
    }
    uint8_t b[4];
    if (s.Read(parent.security, 12, b, 4)) WriteWord(s, parent.security, 12, GetLe32(b) + 1);
    return cell;
}

// Takes `key` out of a leaf list in place; answers the entries left.
bool RemoveFromLeaf(HiveStore& s, uint32_t list, uint32_t key, uint32_t& left) {
    Cell c;
    if (!s.GetCell(list, c) || c.length < 4) return false;
    uint32_t count = GetLe16(c.data + 2);
    uint32_t width = (!std::memcmp(c.data, "li", 2) || !std::memcmp(c.data, "ri", 2)) ? 4 : 8;
    if (4 + uint64_t(width) * count > c.length) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (GetLe32(c.data + 4 + width * i) != key) continue;
        std::vector<uint8_t> rest(c.data + 4 + width * (i + 1), c.data + 4 + width * count);
        if (!rest.empty() && !s.Write(list, 4 + width * i, rest.data(), uint32_t(rest.size())))
            return false;
        uint8_t b[2];
        PutLe16(b, uint16_t(count - 1));
        if (!s.Write(list, 2, b, 2)) return false;
        left = count - 1;
        return true;
    }
    return false;
}

}  // namespace

uint32_t NameHash(const std::u16string& name) {
    uint32_t h = 0;
    for (char16_t c : name) h = h * 37 + uint32_t(Upper(c));
    return h;
}

uint32_t NameHint(const std::u16string& name) {
    uint8_t b[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < name.size() && i < 4; ++i) b[i] = uint8_t(name[i]);
    return GetLe32(b);
}

file_reg::file_reg(std::shared_ptr<HiveStore> store, uint32_t key, bool owner)
    : store_(std::move(store)), key_(key), owner_(owner) {}

// The close can only trace a failure; callers that must know commit first.
file_reg::~file_reg() {
    if (!owner_ || !store_ || store_->ReadOnly() || !store_->Changed()) return;
    std::string why;
    if (!store_->Commit(&why))
        Processor::TraceMessageText(
            Processor::Trace::Level::Error, kTraceModule, 0,
            Processor::String::FromUtf8("registry hive not written at its close: " + why));
}

std::unique_ptr<file_reg> file_reg::Open(rio_dir* dir, const std::u16string& name, bool read_only,
                                         std::string* why) {
    std::unique_ptr<HiveStore> store = HiveStore::Open(dir, name, read_only, why);
    if (!store) return nullptr;
    uint32_t root = store->RootOffset();
    return std::unique_ptr<file_reg>(new file_reg(std::move(store), root, true));
}

std::unique_ptr<file_reg> file_reg::OpenImage(std::vector<uint8_t> image, bool read_only,
                                              std::string* why) {
    std::unique_ptr<HiveStore> store = HiveStore::OpenImage(std::move(image), read_only, why);
    if (!store) return nullptr;
    uint32_t root = store->RootOffset();
    return std::unique_ptr<file_reg>(new file_reg(std::move(store), root, true));
}

bool file_reg::commit(std::string* why) {
    return store_ && store_->Commit(why);
}

std::unique_ptr<file_reg> file_reg::Child(uint32_t key) const {
    return std::unique_ptr<file_reg>(new file_reg(store_, key, false));
}

std::unique_ptr<file_reg> file_reg::open_key(const std::u16string& path) const {
    bool ok = false;
    std::vector<std::u16string> parts = SplitPath(path, ok);
    if (!ok || !key_) return nullptr;
    uint32_t at = key_;
    for (const std::u16string& part : parts) {
        Key k;
        if (!ReadKey(*store_, at, k)) return nullptr;
        at = FindSubkey(*store_, k, part);
        if (!at) return nullptr;
    }
    Key k;
    if (!ReadKey(*store_, at, k)) return nullptr;
    return Child(at);
}

bool file_reg::read_value(const std::u16string& name, uint32_t& type,
                          std::vector<uint8_t>& data) const {
    Key k;
    Value v;
    if (!key_ || !ReadKey(*store_, key_, k) || !FindValue(*store_, k, name, v)) return false;
    type = v.type;
    return ValueCells(*store_, v, nullptr, &data);
}

bool file_reg::query_value(const std::u16string& name, void* buffer, uint32_t& length,
                           uint32_t& type) const {
    uint32_t capacity = length;
    length = 0;
    type = 0;
    Key k;
    Value v;
    if (!key_ || !ReadKey(*store_, key_, k) || !FindValue(*store_, k, name, v)) return false;
    type = v.type;
    length = v.size & ~kInlineData;
    if (length > capacity) return false;
    std::vector<uint8_t> data;
    if (!ValueCells(*store_, v, nullptr, &data)) return false;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return true;
}

bool file_reg::get_value(const std::u16string& name, void* buffer, uint32_t& length) const {
    uint32_t type = 0;
    return query_value(name, buffer, length, type);
}

std::u16string file_reg::get_string(const std::u16string& name, const std::u16string& def) const {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!read_value(name, type, data) || type != ValueType::String) return def;
    std::u16string out;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = char16_t(GetLe16(data.data() + i));
        if (!c) break;
        out.push_back(c);
    }
    return out;
}

uint32_t file_reg::get_dword(const std::u16string& name, uint32_t def) const {
    uint8_t b[4];
    uint32_t length = 4, type = 0;
    if (!query_value(name, b, length, type) || type != ValueType::Dword || length != 4) return def;
    return GetLe32(b);
}

std::u16string file_reg::key_name() const {
    Key k;
    if (!key_ || !ReadKey(*store_, key_, k)) return {};
    return k.Name();
}

uint32_t file_reg::subkey_count() const {
    Key k;
    std::vector<ListEntry> entries;
    if (!key_ || !ReadKey(*store_, key_, k) || !ListEntries(*store_, k.list, entries)) return 0;
    return uint32_t(entries.size());
}

std::u16string file_reg::subkey_name(uint32_t index) const {
    Key k, sub;
    std::vector<ListEntry> entries;
    if (!key_ || !ReadKey(*store_, key_, k) || !ListEntries(*store_, k.list, entries) ||
        index >= entries.size() || !ReadKey(*store_, entries[index].key, sub))
        return {};
    return sub.Name();
}

uint32_t file_reg::value_count() const {
    Key k;
    std::vector<uint32_t> list;
    if (!key_ || !ReadKey(*store_, key_, k) || !ValueList(*store_, k, list)) return 0;
    return uint32_t(list.size());
}

std::u16string file_reg::value_name(uint32_t index) const {
    Key k;
    Value v;
    std::vector<uint32_t> list;
    if (!key_ || !ReadKey(*store_, key_, k) || !ValueList(*store_, k, list) ||
        index >= list.size() || !ReadValue(*store_, list[index], v))
        return {};
    return v.Name();
}

uint32_t file_reg::value_index(const std::u16string& name) const {
    Key k;
    Value v;
    uint32_t index = kNone;
    if (!key_ || !ReadKey(*store_, key_, k) || !FindValue(*store_, k, name, v, &index))
        return kNone;
    return index;
}

bool file_reg::value_data(uint32_t index, uint32_t& type, std::vector<uint8_t>& data) const {
    Key k;
    Value v;
    std::vector<uint32_t> list;
    if (!key_ || !ReadKey(*store_, key_, k) || !ValueList(*store_, k, list) ||
        index >= list.size() || !ReadValue(*store_, list[index], v))
        return false;
    type = v.type;
    return ValueCells(*store_, v, nullptr, &data);
}

std::unique_ptr<file_reg> file_reg::create_key(const std::u16string& path) {
    bool ok = false;
    std::vector<std::u16string> parts = SplitPath(path, ok);
    if (!ok || !key_) return nullptr;
    uint32_t at = key_;
    for (const std::u16string& part : parts) {
        Key k;
        if (!ReadKey(*store_, at, k)) return nullptr;
        bool damaged = false;
        uint32_t next = FindSubkey(*store_, k, part, &damaged);
        if (!next && !damaged) next = CreateSubkey(*store_, k, part);
        if (!next) return nullptr;
        at = next;
    }
    return Child(at);
}

bool file_reg::delete_key(const std::u16string& name) {
    HiveStore& s = *store_;
    Key parent, victim;
    std::vector<ListEntry> entries;
    if (!key_ || s.ReadOnly() || !ReadKey(s, key_, parent) || !ListEntries(s, parent.list, entries))
        return false;
    const ListEntry* found = nullptr;
    for (const ListEntry& e : entries) {
        Key k;
        if (ReadKey(s, e.key, k) && SameName(k.Name(), name)) {
            found = &e;
            victim = k;
            break;
        }
    }
    if (!found || victim.subkeys != 0 || victim.list != kNone) return false;
    std::vector<ListEntry> rest;
    if (!ListEntries(s, victim.list, rest)) return false;
    uint32_t leaf = found->sub ? found->sub : parent.list;
    uint32_t left = 0;
    if (!RemoveFromLeaf(s, leaf, victim.offset, left)) return false;
    std::vector<uint32_t> to_free;
    if (left == 0) {
        to_free.push_back(leaf);
        if (found->sub) {
            uint32_t subs_left = 0;
            if (!RemoveFromLeaf(s, parent.list, leaf, subs_left)) return false;
            if (subs_left == 0) {
                to_free.push_back(parent.list);
                if (!WriteWord(s, parent.offset, 28, kNone)) return false;
            }
        } else if (!WriteWord(s, parent.offset, 28, kNone)) {
            return false;
        }
    }
    if (!WriteWord(s, parent.offset, 20, uint32_t(entries.size() - 1))) return false;
    // The key is unlinked; now its own cells go.
    std::vector<uint32_t> values;
    if (ValueList(s, victim, values)) {
        for (uint32_t off : values) {
            Value v;
            if (ReadValue(s, off, v)) FreeValueData(s, v);
            s.Free(off);
        }
        if (victim.values) s.Free(victim.value_list);
    }
    uint32_t cls = GetLe32(victim.cell.data + 48);
    if (cls != kNone) s.Free(cls);
    uint8_t b[4];
    if (s.Read(victim.security, 12, b, 4) && GetLe32(b) > 1)
        WriteWord(s, victim.security, 12, GetLe32(b) - 1);
    s.Free(victim.offset);
    for (uint32_t c : to_free) s.Free(c);
    return true;
}

bool file_reg::set_value(const std::u16string& name, const void* data, uint32_t length,
                         uint32_t type) {
    HiveStore& s = *store_;
    Key k;
    if (!key_ || s.ReadOnly() || name.size() > kMaxValueName || !ReadKey(s, key_, k)) return false;
    std::vector<uint32_t> list;
    if (!ValueList(s, k, list)) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    Value old;
    bool damaged = false;
    bool found = FindValue(s, k, name, old, nullptr, &damaged);
    if (!found && damaged) return false;
    if (found) {
        // A value whose data cannot be read is not overwritten.
        std::vector<uint32_t> old_cells;
        if (!ValueCells(s, old, &old_cells, nullptr)) return false;
        uint32_t size = 0, field = 0;
        std::vector<uint32_t> made;
        if (!StoreData(s, bytes, length, size, field, made)) return false;
        uint8_t rec[12];
        PutLe32(rec, size);
        PutLe32(rec + 4, field);
        PutLe32(rec + 8, type);
        // The value points at its new data first; the old cells go after.
        if (!s.Write(old.offset, 4, rec, 12)) {
            for (uint32_t c : made) s.Free(c);
            return false;
        }
        for (uint32_t c : old_cells) s.Free(c);
        RaiseField(s, k.offset, 64, length);
        return true;
    }
    bool compressed = false;
    std::vector<uint8_t> stored = Encode(name, compressed);
    uint32_t size = 0, field = 0;
    std::vector<uint32_t> made;
    if (!StoreData(s, bytes, length, size, field, made)) return false;
    std::vector<uint8_t> rec(20 + stored.size(), 0);
    std::memcpy(rec.data(), "vk", 2);
    PutLe16(rec.data() + 2, uint16_t(stored.size()));
    PutLe32(rec.data() + 4, size);
    PutLe32(rec.data() + 8, field);
    PutLe32(rec.data() + 12, type);
    PutLe16(rec.data() + 16, compressed ? kValueCompressedName : 0);
    if (!stored.empty()) std::memcpy(rec.data() + 20, stored.data(), stored.size());
    auto undo = [&] {
        for (uint32_t c : made) s.Free(c);
        return false;
    };
    uint32_t cell = s.Allocate(rec.size());
    if (!cell) return undo();
    made.push_back(cell);
    std::vector<uint8_t> entries((list.size() + 1) * 4);
    for (size_t i = 0; i < list.size(); ++i) PutLe32(entries.data() + 4 * i, list[i]);
    PutLe32(entries.data() + 4 * list.size(), cell);
    uint32_t new_list = s.Allocate(entries.size());
    if (!new_list) return undo();
    made.push_back(new_list);
    if (!s.Write(cell, 0, rec.data(), uint32_t(rec.size())) ||
        !s.Write(new_list, 0, entries.data(), uint32_t(entries.size())))
        return undo();
    // The key points at the new list first; the old one is freed after.
    if (!WriteWord(s, k.offset, 40, new_list) ||
        !WriteWord(s, k.offset, 36, uint32_t(list.size() + 1)))
        return false;
    RaiseField(s, k.offset, 60, uint32_t(name.size() * 2));
    RaiseField(s, k.offset, 64, length);
    if (k.values) s.Free(k.value_list);
    return true;
}

bool file_reg::set_binary(const std::u16string& name, const void* data, uint32_t length) {
    return set_value(name, data, length, ValueType::Binary);
}

bool file_reg::set_string(const std::u16string& name, const std::u16string& text) {
    std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
    for (size_t i = 0; i < text.size(); ++i) PutLe16(bytes.data() + 2 * i, text[i]);
    return set_value(name, bytes.data(), uint32_t(bytes.size()), ValueType::String);
}

bool file_reg::set_dword(const std::u16string& name, uint32_t value) {
    uint8_t b[4];
    PutLe32(b, value);
    return set_value(name, b, 4, ValueType::Dword);
}

bool file_reg::delete_value(const std::u16string& name) {
    HiveStore& s = *store_;
    Key k;
    Value v;
    uint32_t index = 0;
    if (!key_ || s.ReadOnly() || !ReadKey(s, key_, k) || !FindValue(s, k, name, v, &index))
        return false;
    std::vector<uint32_t> list;
    if (!ValueList(s, k, list)) return false;
    list.erase(list.begin() + index);
    if (list.empty()) {
        if (!WriteWord(s, k.offset, 40, kNone) || !WriteWord(s, k.offset, 36, 0)) return false;
        s.Free(k.value_list);
    } else {
        std::vector<uint8_t> entries(list.size() * 4);
        for (size_t i = 0; i < list.size(); ++i) PutLe32(entries.data() + 4 * i, list[i]);
        if (!s.Write(k.value_list, 0, entries.data(), uint32_t(entries.size())) ||
            !WriteWord(s, k.offset, 36, uint32_t(list.size())))
            return false;
    }
    FreeValueData(s, v);
    s.Free(v.offset);
    return true;
}

}  // namespace Registry
