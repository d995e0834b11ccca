// FXStream, the toolkit's serialisation stream: items (bytes, 16-, 32- and
// 64-bit values and arrays of them) and whole object graphs, each object
// written once with its class name and later referred to by number.
// FXFileStream moves the bytes to and from a file, FXMemoryStream to and from
// a buffer.
//
// Loading reads untrusted bytes: positions and item sizes are computed in 64
// bits, a stored length is believed only as far as the data left reaches
// (status FXStreamEnd otherwise), and a class name must end in its NUL
// (FXStreamFormat otherwise).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "toolkit/fx_string.h"

class FXObject;

enum FXStreamDirection : int32_t { FXStreamDead = 0, FXStreamSave = 1, FXStreamLoad = 2 };

enum FXStreamStatus : int32_t {
    FXStreamOK = 0,
    FXStreamEnd = 1,      // a load went past the end, a read failed
    FXStreamFull = 2,     // a save could not be stored
    FXStreamNoWrite = 3,  // cannot open for writing
    FXStreamNoRead = 4,   // cannot open for reading
    FXStreamFormat = 5,   // format error in the object data
    FXStreamUnknown = 6,  // unknown class
    FXStreamAlloc = 7,    // memory exhausted
};

class FXStream {
public:
    explicit FXStream(const FXObject* container = nullptr);
    virtual ~FXStream();
    FXStream(const FXStream&) = delete;
    FXStream& operator=(const FXStream&) = delete;

    virtual uint64_t saveItems(const void* bytes, uint64_t count);
    virtual uint64_t loadItems(void* buffer, uint64_t count);
    // True when the position was set.
    virtual bool position(uint64_t offset);
    // Bytes that a load can still deliver (a bound for stored lengths).
    virtual uint64_t available() const { return 0; }

    bool open(FXStreamDirection direction);
    bool close();

    FXStreamStatus status() const { return status_; }
    // Records a status only when none is recorded yet.
    void setError(FXStreamStatus status);
    FXStreamDirection direction() const { return direction_; }
    uint64_t position() const { return position_; }
    bool swapBytes() const { return swap_; }
    void swapBytes(bool swap) { swap_ = swap; }
    uint32_t sizeHint() const { return hint_; }
    void setSizeHint(uint32_t hint) { hint_ = hint; }
    uint32_t tableSize() const { return tableSize_; }
    const FXObject* container() const { return container_; }

    // Items: saved as they lie in memory; loads swap 2-, 4- and 8-byte values
    // when the swap flag is set. Each adds its byte count to the position.
    FXStream& saveUInt8(uint8_t v) { return saveArray(&v, 1, 1); }
    FXStream& saveUInt16(uint16_t v) { return saveArray(&v, 2, 1); }
    FXStream& saveUInt32(uint32_t v) { return saveArray(&v, 4, 1); }
    FXStream& saveUInt64(uint64_t v) { return saveArray(&v, 8, 1); }
    FXStream& saveInt32(int32_t v) { return saveArray(&v, 4, 1); }
    FXStream& saveFloat(float v) { return saveArray(&v, 4, 1); }
    FXStream& saveDouble(double v) { return saveArray(&v, 8, 1); }
    FXStream& saveUnits(const char16_t* units, uint32_t n) { return saveArray(units, 2, n); }
    FXStream& saveBytes(const void* bytes, uint32_t n) { return saveArray(bytes, 1, n); }
    FXStream& saveUInt32s(const uint32_t* values, uint32_t n) { return saveArray(values, 4, n); }

    FXStream& loadUInt8(uint8_t& v) { return loadArray(&v, 1, 1); }
    FXStream& loadUInt16(uint16_t& v) { return loadArray(&v, 2, 1); }
    FXStream& loadUInt32(uint32_t& v) { return loadArray(&v, 4, 1); }
    FXStream& loadUInt64(uint64_t& v) { return loadArray(&v, 8, 1); }
    FXStream& loadInt32(int32_t& v) { return loadArray(&v, 4, 1); }
    FXStream& loadFloat(float& v) { return loadArray(&v, 4, 1); }
    FXStream& loadDouble(double& v) { return loadArray(&v, 8, 1); }
    FXStream& loadUnits(char16_t* units, uint32_t n) { return loadArray(units, 2, n); }
    FXStream& loadBytes(void* bytes, uint32_t n) { return loadArray(bytes, 1, n); }
    FXStream& loadUInt32s(uint32_t* values, uint32_t n) { return loadArray(values, 4, n); }

    // n items of size bytes each (1, 2, 4 or 8).
    FXStream& saveArray(const void* items, uint32_t size, uint32_t n);
    FXStream& loadArray(void* items, uint32_t size, uint32_t n);

    void saveObject(const FXObject* object);
    // The caller owns the objects made.
    void loadObject(FXObject*& object);
    // The rest of loadObject once its first word (the tag) has been read:
    // for a loader that tells its own stored forms apart by that word. A
    // tag that is no object's (over the longest class name, without the
    // reference bit) is a format error here, so such words are free to
    // mark a newer form.
    void loadObjectAfterTag(uint32_t tag, FXObject*& object);
    static constexpr uint32_t kMaxClassNameLength = 256;
    // A loader hands back an object the stream made that it does not keep.
    // It cannot be deleted at once: a later reference may still name it.
    // The stream deletes each such object once, when it closes or goes, if
    // nothing has taken it in by then (a window given a parent). An object
    // whose own load is still running is never taken as discarded: a
    // hostile stream can name it as a wrong part of itself, and the object
    // still goes to the one that asked for it.
    void discardLoaded(FXObject* object);
    // A loader that does not keep what it loaded into a slot (an object of
    // another class than the slot takes, named by a damaged stream) hands it
    // back here: a window the stream made goes as discardLoaded has it (in
    // no tree and kept by none, it would be lost with the subtree its own
    // load made); any other object is left, since a later reference may name
    // it where it is kept.
    void dropLoaded(FXObject* object, const void* kept);

protected:
    FXStreamStatus status_ = FXStreamOK;
    FXStreamDirection direction_ = FXStreamDead;
    uint64_t position_ = 0;

private:
    struct Entry {
        uint32_t id;
        const FXObject* object;
    };
    uint32_t hashStart(const FXObject* p, uint32_t n) const;
    uint32_t hashStep(const FXObject* p, uint32_t n) const;
    uint32_t findSlot(const FXObject* p) const;
    void growSaveTable();

    void deleteDiscarded();

    std::vector<Entry> table_;
    std::vector<FXObject*> discarded_;
    // The objects whose load is running, outermost first.
    std::vector<const FXObject*> loading_;
    uint32_t tableSize_ = 0;
    uint32_t hint_ = 0;
    uint32_t count_ = 0;
    bool swap_ = false;
    const FXObject* container_;
};

class FXFileStream : public FXStream {
public:
    explicit FXFileStream(const FXObject* container = nullptr) : FXStream(container) {}
    ~FXFileStream() override;
    bool open(const FXString& fileName, FXStreamDirection direction);
    bool close();
    uint64_t saveItems(const void* bytes, uint64_t count) override;
    uint64_t loadItems(void* buffer, uint64_t count) override;
    bool position(uint64_t offset) override;
    using FXStream::position;
    uint64_t available() const override;

private:
    FILE* file_ = nullptr;
};

class FXMemoryStream : public FXStream {
public:
    static constexpr uint64_t kUnbounded = ~uint64_t(0);

    explicit FXMemoryStream(const FXObject* container = nullptr) : FXStream(container) {}
    ~FXMemoryStream() override;
    // Over the caller's buffer with unbounded space (not owned); null: a new
    // owned buffer of one zero byte.
    bool open(uint8_t* data, FXStreamDirection direction);
    // Over the caller's buffer of that size; null: an owned zero-filled
    // buffer of max(size, 1) bytes.
    bool open(uint8_t* data, uint64_t size, FXStreamDirection direction);
    bool close() { return FXStream::close(); }
    void takeBuffer(uint8_t*& data, uint64_t& size);
    void giveBuffer(uint8_t* data, uint64_t size);
    void setSpace(uint64_t size);
    uint64_t getSpace() const { return space_; }
    uint64_t saveItems(const void* bytes, uint64_t count) override;
    uint64_t loadItems(void* buffer, uint64_t count) override;
    bool position(uint64_t offset) override;
    using FXStream::position;
    uint64_t available() const override;

private:
    bool resizeOwned(uint64_t size);
    uint8_t* data_ = nullptr;
    uint64_t space_ = 0;
    bool owns_ = false;
};
