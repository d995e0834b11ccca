/*
 * Stores entries in one flat table of slots, where a negative hash marks a slot that holds no key.
 * Insert and replace share put, which relies on lookup for either the key's slot or the slot to
 * fill, and resize places the live entries again when the table gets too full or too sparse.
 * Values pass through the virtual createData and deleteData, so a subclass decides whether the
 * table owns them. Slot positions hold only until the table is next resized, cleared or loaded.
 */
#include "toolkit/fx_dict.h"

#include <cstring>

#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

FXIMPLEMENT(FXDict, FXObject, nullptr, 0)
FXIMPLEMENT(FXStringDict, FXDict, nullptr, 0)

namespace {
constexpr int32_t kEmpty = -1;
constexpr int32_t kDeleted = -2;
}  // namespace

FXDict::FXDict() : table_(4) {}

FXDict::~FXDict() {
    clear();
}

// Folding the case here must agree with compareNoCase in lookup: "Abc" and "ABC" have to start at
// the same slot, or the second would be stored as a new key.
int32_t FXDict::hashOf(const FXString& key) {
    FXString upper(key);
    upper.upperCase();
    return int32_t(fxtexthash(upper.text()));
}

// The base class stores the caller's pointer itself and its deleteData frees nothing, so the
// caller keeps ownership.
void* FXDict::createData(const void* data) {
    return const_cast<void*>(data);
}

void FXDict::deleteData(void*) {}

int32_t FXDict::lookup(const FXString& key, int32_t hash, int32_t* freeSlot) const {
    uint32_t n = uint32_t(table_.size());
    if (freeSlot) *freeSlot = -1;
    if (n == 0) return -1;
    uint32_t h = uint32_t(hash);
    uint32_t slot = (h * 13u) % n;
    // The step is forced odd so that, in a table whose size is a power of two, the probes reach
    // every slot. With n = 8 and h = 10 the start is 130 % 8 = 2 and the step is (170 % 7) | 1 =
    // 3, giving slots 2, 5, 0, 3, 6, 1, 4, 7.
    uint32_t step = n > 1 ? (((h * 17u) % (n - 1)) | 1u) : 1u;
    int32_t firstDeleted = -1;
    for (uint32_t probes = 0; probes < n; ++probes) {
        const Entry& e = table_[slot];
        if (e.hash == kEmpty) {
            if (freeSlot) *freeSlot = firstDeleted >= 0 ? firstDeleted : int32_t(slot);
            return -1;
        }
        if (e.hash == kDeleted) {
            // The search goes on past a deleted slot, since the key may lie further along. The
            // first such slot is kept for reuse if the key turns out to be absent.
            if (firstDeleted < 0) firstDeleted = int32_t(slot);
        } else if (e.hash == hash && FXString::compareNoCase(e.key, key) == 0) {
            return int32_t(slot);
        }
        slot = (slot + step) % n;
    }
    if (freeSlot) *freeSlot = firstDeleted;
    return -1;
}

// Shrinks while the count is below a quarter of the size and grows until it is at most half. Count
// 7 in 8 slots gives 16; count 3 in 32 is raised to 4 and also gives 16. If the size stays the
// same, nothing moves and deleted slots remain.
void FXDict::resize(int32_t count) {
    if (count < 4) count = 4;
    int32_t size = table_.empty() ? 4 : int32_t(table_.size());
    while (count < size / 4 && size > 4) size /= 2;
    while (size / 2 < count) size *= 2;
    if (size == int32_t(table_.size())) return;
    std::vector<Entry> old;
    old.swap(table_);
    table_.assign(size_t(size), Entry{});
    uint32_t n = uint32_t(size);
    for (Entry& e : old) {
        if (e.hash < 0) continue;
        uint32_t h = uint32_t(e.hash);
        // Must use the same start and step as lookup, or moved keys could not be found. Keys are
        // not compared, as those in the old table are already distinct.
        uint32_t slot = (h * 13u) % n, step = ((h * 17u) % (n - 1)) | 1u;
        while (table_[slot].hash != kEmpty) slot = (slot + step) % n;
        table_[slot] = std::move(e);
    }
}

void* FXDict::put(const FXString& key, const void* data, bool mark, bool replacing,
                  const char* op) {
    if (key.empty()) fxfatalerror("FXDict::%s: NULL key argument.\n", op);
    // clear leaves no slots at all, so the first put after it has to bring the table back.
    if (table_.size() < 4) resize(4);
    int32_t hash = hashOf(key);
    int32_t freeSlot = -1;
    int32_t found = lookup(key, hash, &freeSlot);
    if (found >= 0) {
        Entry& e = table_[size_t(found)];
        // An unmarked replace leaves a marked entry as it is; a marked one overwrites either kind.
        // Insert never overwrites, and both return the data now stored.
        if (replacing && int(mark) >= int(e.mark)) {
            deleteData(e.data);
            e.mark = mark;
            e.data = createData(data);
        }
        return e.data;
    }
    if (freeSlot < 0) {
        // A table full of deleted slots: make room first.
        resize(count_ + 1);
        lookup(key, hash, &freeSlot);
    }
    Entry& e = table_[size_t(freeSlot)];
    e.key = key;
    e.hash = hash;
    e.mark = mark;
    e.data = createData(data);
    // Read before the resize below, which moves the entries and leaves e dangling.
    void* stored = e.data;
    ++count_;
    // Grows at 80 percent full: with 4 slots the third key gives 300 < 320 and stays, the fourth
    // gives 400 and doubles the table.
    if (int64_t(count_) * 100 >= int64_t(table_.size()) * 80) resize(count_);
    return stored;
}

void* FXDict::insert(const FXString& key, const void* data, bool mark) {
    return put(key, data, mark, false, "insert");
}

void* FXDict::replace(const FXString& key, const void* data, bool mark) {
    return put(key, data, mark, true, "replace");
}

// Returns null whether or not the key was there; the data goes to deleteData.
void* FXDict::remove(const FXString& key) {
    if (key.empty()) fxfatalerror("FXDict::remove: NULL key argument.\n");
    if (count_ == 0) return nullptr;
    int32_t slot = lookup(key, hashOf(key), nullptr);
    if (slot < 0) return nullptr;
    Entry& e = table_[size_t(slot)];
    // Marked deleted rather than empty, because an empty slot ends a search and would hide keys
    // placed further along the same probe path.
    e.hash = kDeleted;
    e.mark = false;
    e.key = FXString();
    void* data = e.data;
    e.data = nullptr;
    deleteData(data);
    --count_;
    if (int64_t(count_) * 100 <= int64_t(table_.size()) * 10) resize(count_);
    return nullptr;
}

void* FXDict::find(const FXString& key) const {
    if (key.empty()) fxfatalerror("FXDict::find: NULL key argument.\n");
    if (count_ == 0) return nullptr;
    int32_t slot = lookup(key, hashOf(key), nullptr);
    return slot < 0 ? nullptr : table_[size_t(slot)].data;
}

void FXDict::clear() {
    for (Entry& e : table_) {
        if (e.hash < 0) continue;
        e.key = FXString();
        void* data = e.data;
        e.data = nullptr;
        e.hash = kEmpty;
        deleteData(data);
    }
    table_.clear();
    table_.shrink_to_fit();
    count_ = 0;
}

int32_t FXDict::first() const {
    return next(-1);
}

int32_t FXDict::last() const {
    return prev(int32_t(table_.size()));
}

// Returns the table size when no live slot follows, so a forward walk ends at size(), while prev
// ends at -1.
int32_t FXDict::next(int32_t pos) const {
    int32_t n = int32_t(table_.size());
    for (++pos; pos < n; ++pos)
        if (table_[size_t(pos)].hash >= 0) return pos;
    return n;
}

int32_t FXDict::prev(int32_t pos) const {
    for (--pos; pos >= 0; --pos)
        if (table_[size_t(pos)].hash >= 0) return pos;
    return -1;
}

void FXDict::save(FXStream& stream) const {
    FXObject::save(stream);
    stream.saveInt32(int32_t(table_.size()));
    stream.saveInt32(count_);
    for (const Entry& e : table_) {
        stream.saveInt32(e.hash);
        if (e.hash < 0) continue;
        int32_t len = e.key.length();
        stream.saveInt32(len);
        stream.saveUInt8(e.mark ? 1 : 0);
        stream.saveUnits(e.key.str().getBuffer(), uint32_t(len));
    }
}

void FXDict::load(FXStream& stream) {
    FXObject::load(stream);
    uint32_t size = 0, count = 0;
    stream.loadUInt32(size);
    stream.loadUInt32(count);
    if (stream.status() != FXStreamOK) return;
    // Every slot takes at least its 4-byte hash: a size beyond the data is
    // damage, not a reason to allocate.
    if (size < 4 || size > 0x40000000u || uint64_t(size) * 4 > stream.available()) {
        stream.setError(size < 4 || size > 0x40000000u ? FXStreamFormat : FXStreamEnd);
        return;
    }
    // The old contents survive a bad header but not damage found later, which leaves an empty
    // table of 4 slots.
    clear();
    std::vector<Entry> loaded(size);
    int32_t used = 0;
    for (Entry& e : loaded) {
        int32_t hash = 0;
        stream.loadInt32(hash);
        if (stream.status() != FXStreamOK) break;
        if (hash == kEmpty || hash == kDeleted) {
            e.hash = hash;
            continue;
        }
        uint32_t len = 0;
        uint8_t mark = 0;
        stream.loadUInt32(len);
        stream.loadUInt8(mark);
        if (stream.status() != FXStreamOK) break;
        if (hash < 0 || hash > 0x0FFFFFFF || mark > 1 || len == 0) {
            stream.setError(FXStreamFormat);
            break;
        }
        // Checked before the buffer is allocated, in 64 bits so that a huge length cannot wrap.
        if (uint64_t(len) * 2 > stream.available()) {
            stream.setError(FXStreamEnd);
            break;
        }
        std::vector<char16_t> units(len);
        stream.loadUnits(units.data(), len);
        if (stream.status() != FXStreamOK) break;
        e.key = FXString::fromUtf16(units.data(), int32_t(len));
        e.hash = hash;
        e.mark = mark != 0;
        ++used;
    }
    if (stream.status() != FXStreamOK) {
        table_.assign(4, Entry{});
        count_ = 0;
        return;
    }
    // The keys are placed again by their own hashes into a table of the
    // saved size, so a stored table that does not follow the probing rules
    // cannot hide or duplicate a key. Data are not stored: they load as null.
    table_.assign(size, Entry{});
    count_ = 0;
    for (Entry& e : loaded) {
        if (e.hash < 0) continue;
        int32_t hash = hashOf(e.key), freeSlot = -1;
        // The first of two keys that differ only in case wins; later ones are dropped.
        if (lookup(e.key, hash, &freeSlot) >= 0 || freeSlot < 0) continue;
        Entry& slot = table_[size_t(freeSlot)];
        slot.key = e.key;
        slot.hash = hash;
        slot.mark = e.mark;
        slot.data = nullptr;
        ++count_;
    }
    if (int64_t(count_) * 100 >= int64_t(table_.size()) * 80) resize(count_);
    (void)used;
    (void)count;
}

FXStringDict::~FXStringDict() {
    // Needed here because a virtual call made in the base destructor reaches FXDict::deleteData,
    // which would leave the text copies unfreed.
    clear();
}

// Null text is stored as an empty string, so a null from find means the key is absent, unless the
// entry came from load.
void* FXStringDict::createData(const void* data) {
    return fxcopytext(static_cast<const char16_t*>(data) ? static_cast<const char16_t*>(data)
                                                         : u"");
}

void FXStringDict::deleteData(void* data) {
    delete[] static_cast<char16_t*>(data);
}
