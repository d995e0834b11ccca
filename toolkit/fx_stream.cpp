/*
 * Saves object graphs as bytes and builds them again. open sets up a table, saveObject and
 * loadObject recurse through the objects' own save and load, and the derived stream's saveItems or
 * loadItems moves the bytes. Objects are numbered in the order they are first met, alike on both
 * sides, so a reference is just a number; the table is hashed by pointer while saving and indexed
 * by number while loading. The first error stays in status_ and stops later transfers; close
 * reports it, deletes discarded objects and frees the table.
 */
#include "toolkit/fx_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "toolkit/fx_files.h"
#include "toolkit/fx_object.h"
#include "toolkit/fx_utils.h"
#include "toolkit/fx_window.h"

namespace {
constexpr uint32_t kEmptyId = 0xFFFFFFFFu;
constexpr uint32_t kMaxNameLength = FXStream::kMaxClassNameLength;

// Reverses the bytes of each item in place: 01 02 03 04 with size 4 becomes 04 03 02 01.
void swapItems(uint8_t* p, uint32_t size, uint64_t n) {
    if (size < 2) return;
    for (uint64_t i = 0; i < n; ++i, p += size) std::reverse(p, p + size);
}
}  // namespace

FXStream::FXStream(const FXObject* container) : container_(container) {}

FXStream::~FXStream() {
    deleteDiscarded();
}

void FXStream::discardLoaded(FXObject* object) {
    if (!object || object == container_) return;
    // Only objects this stream made are ever deleted by it.
    bool made = false;
    for (uint32_t i = 0; i < count_ && i < table_.size(); ++i)
        if (table_[i].object == object) made = true;
    if (!made) return;
    // An object whose load is still on the stack would be deleted later although its requester is
    // about to receive it.
    if (std::find(loading_.begin(), loading_.end(), object) != loading_.end()) return;
    if (std::find(discarded_.begin(), discarded_.end(), object) == discarded_.end())
        discarded_.push_back(object);
}

void FXStream::dropLoaded(FXObject* object, const void* kept) {
    if (object && object != kept && dynamic_cast<FXWindow*>(object)) discardLoaded(object);
}

void FXStream::deleteDiscarded() {
    std::vector<FXObject*> doomed;
    // Swapping the list out first means that a destructor that discards more objects cannot change
    // the vector being walked.
    doomed.swap(discarded_);
    for (FXObject* o : doomed) {
        auto* w = dynamic_cast<FXWindow*>(o);
        if (w && w->getParent()) continue;
        delete o;
    }
}

// Stores nothing, yet saveArray still advances position_, so a plain FXStream opened for saving
// counts the bytes a save would take.
uint64_t FXStream::saveItems(const void*, uint64_t) {
    return 0;
}

uint64_t FXStream::loadItems(void*, uint64_t) {
    return 0;
}

bool FXStream::position(uint64_t offset) {
    if (direction_ == FXStreamDead) fxfatalerror("FXStream::position: stream is not open.\n");
    if (status_ != FXStreamOK) return false;
    position_ = offset;
    return true;
}

void FXStream::setError(FXStreamStatus status) {
    if (status_ == FXStreamOK) status_ = status;
}

bool FXStream::open(FXStreamDirection direction) {
    if (direction_ != FXStreamDead) fxfatalerror("FXStream::open: stream is already open.\n");
    tableSize_ = std::max<uint32_t>(hint_, 32);
    try {
        table_.assign(tableSize_, Entry{kEmptyId, nullptr});
    } catch (const std::bad_alloc&) {
        table_.clear();
        tableSize_ = 0;
        status_ = FXStreamAlloc;
        return false;
    }
    count_ = 0;
    direction_ = direction;
    position_ = 0;
    status_ = FXStreamOK;
    // The container takes number 0 without being written, so a reference to it is 0x80000000. Both
    // sides must agree on having one, or the numbers of all later objects shift by one.
    if (container_) {
        if (direction == FXStreamSave)
            table_[findSlot(container_)] = Entry{0, container_};
        else
            table_[0] = Entry{0, container_};
        count_ = 1;
    }
    return true;
}

bool FXStream::close() {
    if (direction_ == FXStreamDead) fxfatalerror("FXStream::close: stream is not open.\n");
    // Halves the size while the count is below half of it, as a hint for the next open: 128 slots
    // with 10 objects go 128, 64, 32, 16 and stop, since 10 is not below 8. open still uses at
    // least 32.
    uint32_t h = tableSize_;
    uint32_t hint;
    do {
        hint = h;
        h = hint / 2;
    } while (count_ < h);
    hint_ = hint;
    direction_ = FXStreamDead;
    deleteDiscarded();
    table_.clear();
    table_.shrink_to_fit();
    tableSize_ = 0;
    count_ = 0;
    return status_ == FXStreamOK;
}

FXStream& FXStream::saveArray(const void* items, uint32_t size, uint32_t n) {
    uint64_t bytes = uint64_t(size) * n;
    if (bytes) saveItems(items, bytes);
    // The position moves by the full length even when the store failed, so success must be read
    // from the status, not from the position.
    position_ += bytes;
    return *this;
}

FXStream& FXStream::loadArray(void* items, uint32_t size, uint32_t n) {
    uint64_t bytes = uint64_t(size) * n;
    if (bytes) {
        uint64_t got = loadItems(items, bytes);
        // What did not arrive reads as zero, never as stale memory.
        if (got < bytes) std::memset(static_cast<uint8_t*>(items) + got, 0, size_t(bytes - got));
        if (swap_) swapItems(static_cast<uint8_t*>(items), size, n);
    }
    position_ += bytes;
    return *this;
}

uint32_t FXStream::hashStart(const FXObject* p, uint32_t n) const {
    return uint32_t(uint32_t(reinterpret_cast<uintptr_t>(p)) * 13u) % n;
}

// The step is odd, so in a table whose size is a power of two the probe visits each slot before
// repeating. With 32 slots, a remainder of 4 gives a step of 5.
uint32_t FXStream::hashStep(const FXObject* p, uint32_t n) const {
    return (uint32_t(uint32_t(reinterpret_cast<uintptr_t>(p)) * 17u) % (n - 1)) | 1u;
}

// Returns the slot holding p or else the first empty one on its probe path; the caller tells them
// apart by the id. Valid for the save table only, since loading does not place entries by hash.
uint32_t FXStream::findSlot(const FXObject* p) const {
    uint32_t n = tableSize_;
    uint32_t i = hashStart(p, n), step = hashStep(p, n);
    for (uint32_t probes = 0; probes < n; ++probes) {
        if (table_[i].id == kEmptyId || table_[i].object == p) return i;
        i = (i + step) % n;
    }
    return n;  // never reached: the table is kept below 80% full
}

// Slots depend on the table size, so each entry is placed anew. The ids stay, because they are
// already in the stream.
void FXStream::growSaveTable() {
    std::vector<Entry> old;
    old.swap(table_);
    tableSize_ *= 2;
    table_.assign(tableSize_, Entry{kEmptyId, nullptr});
    for (const Entry& e : old)
        if (e.id != kEmptyId) table_[findSlot(e.object)] = e;
}

void FXStream::saveObject(const FXObject* object) {
    if (direction_ != FXStreamSave) fxfatalerror("FXStream::saveObject: wrong stream direction.\n");
    if (status_ != FXStreamOK) return;
    if (!object) {
        saveUInt32(0);
        return;
    }
    uint32_t slot = findSlot(object);
    if (slot < tableSize_ && table_[slot].id != kEmptyId) {
        // The second mention of object 1 is written as 0x80000001, with no name or contents.
        saveUInt32(table_[slot].id | 0x80000000u);
        return;
    }
    const FXMetaClass* meta = object->getMetaClass();
    uint32_t len = meta->getClassNameLength();
    if (len > kMaxNameLength) {
        setError(FXStreamFormat);
        return;
    }
    // Entered before its own save runs, so a cycle back to this object becomes a reference instead
    // of endless recursion.
    table_[slot] = Entry{count_++, object};
    // A table of 32 grows when the count reaches 26 (2600 against 2560). This comes after the
    // insertion because growing makes the slot index stale.
    if (uint64_t(count_) * 100 >= uint64_t(tableSize_) * 80) growSaveTable();
    // Length, a zero word, the name, then the contents; loadObjectAfterTag reads them in this
    // order and ignores the zero word.
    saveUInt32(len);
    saveUInt32(0);
    saveBytes(meta->getClassName(), len);
    object->save(*this);
}

// A failure before an instance is made leaves object as it was, so callers should set it
// beforehand.
void FXStream::loadObject(FXObject*& object) {
    if (direction_ != FXStreamLoad) fxfatalerror("FXStream::loadObject: wrong stream direction.\n");
    if (status_ != FXStreamOK) return;
    uint32_t tag = 0;
    loadUInt32(tag);
    loadObjectAfterTag(tag, object);
}

void FXStream::loadObjectAfterTag(uint32_t tag, FXObject*& object) {
    if (direction_ != FXStreamLoad)
        fxfatalerror("FXStream::loadObjectAfterTag: wrong stream direction.\n");
    if (status_ != FXStreamOK) return;
    if (tag == 0) {
        object = nullptr;
        return;
    }
    if (tag & 0x80000000u) {
        uint32_t id = tag & 0x7FFFFFFFu;
        // Only numbers already handed out are accepted. The object found may still be in the
        // middle of its own load.
        if (id < count_ && table_[id].id == id) {
            object = const_cast<FXObject*>(table_[id].object);
            return;
        }
        setError(FXStreamFormat);
        return;
    }
    if (tag > kMaxNameLength) {
        setError(FXStreamFormat);
        return;
    }
    uint32_t ignored = 0;
    loadUInt32(ignored);
    // The tag counts the NUL: a name of 7 letters comes with tag 8.
    char name[kMaxNameLength + 1];
    loadBytes(name, tag);
    if (status_ != FXStreamOK) return;
    // The name must end exactly at its NUL.
    if (name[tag - 1] != 0 || std::strlen(name) + 1 != tag) {
        setError(FXStreamFormat);
        return;
    }
    const FXMetaClass* meta = FXMetaClass::findClass(name);
    if (!meta) {
        setError(FXStreamUnknown);
        return;
    }
    FXObject* made = meta->makeInstance();
    if (!made) {
        setError(FXStreamAlloc);
        return;
    }
    // Index and id are the same here, and the entry is made before the load so that nested objects
    // get the numbers the save gave them.
    table_[count_] = Entry{count_, made};
    ++count_;
    // Keeps a free slot ready for the next object. Resizing is enough, as entries stay at their
    // index.
    if (count_ >= tableSize_) {
        tableSize_ *= 2;
        table_.resize(tableSize_, Entry{kEmptyId, nullptr});
    }
    object = made;
    loading_.push_back(made);
    made->load(*this);
    loading_.pop_back();
}

// File stream.

FXFileStream::~FXFileStream() {
    if (file_) std::fclose(file_);
}

bool FXFileStream::open(const FXString& fileName, FXStreamDirection direction) {
    if (direction_ != FXStreamDead) fxfatalerror("FXFileStream::open: stream is already open.\n");
    file_ = fxfopen(fileName, direction == FXStreamLoad ? u"rb" : u"wb");
    if (!file_) {
        status_ = direction == FXStreamLoad ? FXStreamNoRead : FXStreamNoWrite;
        return false;
    }
    return FXStream::open(direction);
}

bool FXFileStream::close() {
    bool ok = true;
    if (file_) {
        // fclose flushes buffered writes, so a full disk may show only here; the error is recorded
        // before the base close reads the status.
        ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok && direction_ == FXStreamSave) setError(FXStreamFull);
    }
    return FXStream::close() && ok;
}

uint64_t FXFileStream::saveItems(const void* bytes, uint64_t count) {
    if (direction_ != FXStreamSave)
        fxfatalerror("FXFileStream::saveItems: wrong stream direction.\n");
    if (status_ != FXStreamOK) return 0;
    size_t n = std::fwrite(bytes, 1, size_t(count), file_);
    if (n != count) setError(FXStreamFull);
    return n;
}

uint64_t FXFileStream::loadItems(void* buffer, uint64_t count) {
    if (direction_ != FXStreamLoad)
        fxfatalerror("FXFileStream::loadItems: wrong stream direction.\n");
    if (status_ != FXStreamOK) return 0;
    size_t n = std::fread(buffer, 1, size_t(count), file_);
    // A short read still returns what arrived, and loadArray zeroes the rest.
    if (n != count) setError(FXStreamEnd);
    return n;
}

bool FXFileStream::position(uint64_t offset) {
    if (direction_ == FXStreamDead) fxfatalerror("FXFileStream::position: stream is not open.\n");
    if (status_ != FXStreamOK) return false;
    // Larger offsets do not fit a signed 64-bit file offset. Seeking beyond the end of a regular
    // file succeeds, and the next read then fails.
    if (offset > uint64_t(INT64_MAX) || fseeko(file_, off_t(offset), SEEK_SET) != 0) {
        setError(direction_ == FXStreamSave ? FXStreamFull : FXStreamEnd);
        return false;
    }
    position_ = uint64_t(ftello(file_));
    return true;
}

uint64_t FXFileStream::available() const {
    struct stat st;
    if (!file_ || fstat(fileno(file_), &st) != 0) return 0;
    // A pipe or device has no size to bound by; loads then read in pieces.
    if (!S_ISREG(st.st_mode)) return FXMemoryStream::kUnbounded;
    off_t at = ftello(file_);
    if (at < 0 || at >= st.st_size) return 0;
    return uint64_t(st.st_size - at);
}

// Memory stream.

FXMemoryStream::~FXMemoryStream() {
    if (owns_) std::free(data_);
}

bool FXMemoryStream::open(uint8_t* data, FXStreamDirection direction) {
    if (data) {
        if (owns_) std::free(data_);
        data_ = data;
        // No bound check can trip on such a buffer, so the caller must know that it is long
        // enough.
        space_ = kUnbounded;
        owns_ = false;
        return FXStream::open(direction);
    }
    return open(nullptr, 1, direction);
}

bool FXMemoryStream::open(uint8_t* data, uint64_t size, FXStreamDirection direction) {
    if (direction_ != FXStreamDead) fxfatalerror("FXStream::open: stream is already open.\n");
    // An owned buffer from an earlier use is freed here; takeBuffer must come first if it is to be
    // kept.
    if (owns_) std::free(data_);
    data_ = nullptr;
    owns_ = false;
    space_ = 0;
    if (data) {
        data_ = data;
        space_ = size;
    } else {
        uint64_t n = std::max<uint64_t>(size, 1);
        data_ = n <= SIZE_MAX ? static_cast<uint8_t*>(std::calloc(size_t(n), 1)) : nullptr;
        if (!data_) {
            status_ = FXStreamAlloc;
            return false;
        }
        space_ = n;
        owns_ = true;
    }
    return FXStream::open(direction);
}

// The size is the whole space, not the bytes written: 10 bytes saved into an owned buffer opened
// at 100 give 100. If the stream owned the buffer, the caller must now release it with std::free.
void FXMemoryStream::takeBuffer(uint8_t*& data, uint64_t& size) {
    data = data_;
    size = space_;
    data_ = nullptr;
    space_ = 0;
    owns_ = false;
}

// The stream will free or realloc this buffer, so it must come from malloc or its kin.
void FXMemoryStream::giveBuffer(uint8_t* data, uint64_t size) {
    if (!data) fxfatalerror("FXMemoryStream::giveBuffer: NULL buffer argument.\n");
    if (owns_) std::free(data_);
    data_ = data;
    space_ = size;
    owns_ = true;
}

bool FXMemoryStream::resizeOwned(uint64_t size) {
    if (size > SIZE_MAX) return false;
    // Asks for at least one byte, since realloc to zero may free the block and return null. On
    // failure the old block and its size stay in place.
    auto* p = static_cast<uint8_t*>(std::realloc(data_, size_t(std::max<uint64_t>(size, 1))));
    if (!p) return false;
    if (size > space_) std::memset(p + space_, 0, size_t(size - space_));
    data_ = p;
    space_ = size;
    return true;
}

// position_ is not moved. After shrinking to 4 with the position at 10, saving 2 bytes grows the
// buffer to 12 with bytes 4 to 9 zero.
void FXMemoryStream::setSpace(uint64_t size) {
    if (!owns_) fxfatalerror("FXMemoryStream::setSpace: cannot resize non-owned data buffer.\n");
    if (size != space_ && !resizeOwned(size)) setError(FXStreamAlloc);
}

uint64_t FXMemoryStream::saveItems(const void* bytes, uint64_t count) {
    if (direction_ != FXStreamSave)
        fxfatalerror("FXMemoryStream::saveItems: wrong stream direction.\n");
    if (count == 0 || status_ != FXStreamOK) return 0;
    // 64-bit sums: a position near a 32-bit bound cannot wrap past it.
    if (position_ > space_ || count > space_ - position_) {
        if (!owns_) {
            setError(FXStreamFull);
            return 0;
        }
        // Grows to exactly the end of this item, with no spare room. The first test keeps the sum
        // from wrapping.
        if (position_ > UINT64_MAX - count || !resizeOwned(position_ + count)) {
            setError(FXStreamAlloc);
            return 0;
        }
    }
    std::memcpy(data_ + position_, bytes, size_t(count));
    return count;
}

uint64_t FXMemoryStream::loadItems(void* buffer, uint64_t count) {
    if (direction_ != FXStreamLoad)
        fxfatalerror("FXMemoryStream::loadItems: wrong stream direction.\n");
    if (count == 0 || status_ != FXStreamOK) return 0;
    // All or nothing, unlike the file stream: with 3 bytes left, a load of 4 copies none of them.
    if (position_ > space_ || count > space_ - position_) {
        setError(FXStreamEnd);
        return 0;
    }
    std::memcpy(buffer, data_ + position_, size_t(count));
    return count;
}

bool FXMemoryStream::position(uint64_t offset) {
    if (direction_ == FXStreamDead) fxfatalerror("FXMemoryStream::position: stream is not open.\n");
    if (status_ != FXStreamOK) return false;
    // An offset equal to the space is valid. Beyond it, an owned save buffer grows with zeros in
    // the gap, while a borrowed buffer or a load fails.
    if (offset > space_) {
        if (direction_ == FXStreamSave) {
            if (!owns_) {
                setError(FXStreamFull);
                return false;
            }
            if (!resizeOwned(offset)) {
                setError(FXStreamAlloc);
                return false;
            }
        } else {
            setError(FXStreamEnd);
            return false;
        }
    }
    position_ = offset;
    return true;
}

uint64_t FXMemoryStream::available() const {
    if (direction_ != FXStreamLoad || position_ >= space_) return 0;
    return space_ - position_;
}
