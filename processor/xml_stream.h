// The byte streams the XML reader and writer work over. A stream keeps its
// first failure instead of throwing, like the file layer's streams do, so a
// reader can stop at the first failed read and the caller inspects the
// stream afterwards. Files of the file layer are wrapped by xml_file.h;
// memory forms are here for in-memory documents and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "processor/error.h"

namespace Processor {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes; 0 at the end of the data or after a failure.
    virtual uint32_t Read(void* buffer, uint32_t size) = 0;
    virtual bool Failed() const = 0;
    // Keeps the first failure.
    virtual void RecordError(const Common::Error& error) = 0;
    // Bytes left before the end, or -1 when the source cannot tell.
    virtual int64_t Remaining() const { return -1; }

    // Exactly size bytes; a short read that the source did not report itself
    // records 0x40002 (end of file). False when the bytes did not all come.
    bool ReadExact(void* buffer, uint32_t size);
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes up to size bytes and tells how many were written.
    virtual uint32_t Write(const void* buffer, uint32_t size) = 0;
    virtual void Flush() {}
    virtual bool Failed() const = 0;
    virtual void RecordError(const Common::Error& error) = 0;

    // Exactly size bytes; nothing is written once the sink holds an error; a
    // short write that the sink did not report itself records 0x40004 (disk
    // full).
    bool WriteExact(const void* buffer, size_t size);
};

// Reads a byte range that the caller keeps alive.
class MemoryByteSource : public ByteSource {
public:
    MemoryByteSource(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    explicit MemoryByteSource(const std::string& bytes)
        : MemoryByteSource(bytes.data(), bytes.size()) {}

    uint32_t Read(void* buffer, uint32_t size) override;
    bool Failed() const override { return error_.Failed(); }
    void RecordError(const Common::Error& error) override;
    int64_t Remaining() const override { return int64_t(size_ - pos_); }
    const Common::Error& Error() const { return error_; }
    size_t Position() const { return pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    Common::Error error_;
};

// Appends everything written to a byte string.
class StringByteSink : public ByteSink {
public:
    uint32_t Write(const void* buffer, uint32_t size) override;
    void Flush() override { ++flushes_; }
    bool Failed() const override { return error_.Failed(); }
    void RecordError(const Common::Error& error) override;

    const std::string& Bytes() const { return bytes_; }
    std::string& Bytes() { return bytes_; }
    int Flushes() const { return flushes_; }
    const Common::Error& Error() const { return error_; }

private:
    std::string bytes_;
    int flushes_ = 0;
    Common::Error error_;
};

}  // namespace Processor
