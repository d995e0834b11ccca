/*
 * Turns partial transfers into whole ones and implements the in-memory streams. The exact forms
 * call Read or Write until the size is reached, the stream fails or a call moves nothing. An error
 * the stream already holds stays in place, so the end-of-file or disk-full code marks a silent
 * stop.
 */
#include "processor/xml_stream.h"

#include <algorithm>
#include <cstring>

#include "processor/errors_runtime.h"

namespace Processor {

bool ByteSource::ReadExact(void* buffer, uint32_t size) {
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < size && !Failed()) {
        uint32_t n = Read(p + done, size - done);
        if (n == 0) break;
        done += n;
    }
    if (done == size) return !Failed();
    if (!Failed()) RecordError(Common::Error(COMMON_HERE, Err::EndOfFile));
    return false;
}

bool ByteSink::WriteExact(const void* buffer, size_t size) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < size && !Failed()) {
        // Write takes a 32-bit size, so a larger buffer goes out in pieces of at most 1 GiB.
        uint32_t chunk = uint32_t(std::min<size_t>(size - done, 1u << 30));
        uint32_t n = Write(p + done, chunk);
        if (n == 0) break;
        done += n;
    }
    if (done == size) return !Failed();
    if (!Failed()) RecordError(Common::Error(COMMON_HERE, Err::DiskFull));
    return false;
}

uint32_t MemoryByteSource::Read(void* buffer, uint32_t size) {
    if (Failed()) return 0;
    // With 2 bytes left, a request for 4 gives 2 and the next gives 0.
    size_t n = std::min<size_t>(size, size_ - pos_);
    if (n) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return uint32_t(n);
}

void MemoryByteSource::RecordError(const Common::Error& error) {
    if (!error_.Failed()) error_ = error;
}

uint32_t StringByteSink::Write(const void* buffer, uint32_t size) {
    if (Failed()) return 0;
    bytes_.append(static_cast<const char*>(buffer), size);
    return size;
}

void StringByteSink::RecordError(const Common::Error& error) {
    if (!error_.Failed()) error_ = error;
}

}  // namespace Processor
