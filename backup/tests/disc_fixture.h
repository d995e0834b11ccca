// Helpers of the disc image tests: a disc file that takes a streamed
// session at its sector address, sources in memory, and disc files read
// back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/disc/disc_image.h"
#include "file/memory_file.h"
#include "file/posix_file.h"
#include "testkit/shared_images.h"

namespace DiscTest {

using Disc::kSectorBytes;

// The recorder's stand-in here: writes the streamed session into a disc file
// at its sector address, leaving all-zero sectors as holes.
class DiscFileSink : public o_file {
public:
    DiscFileSink(const std::string& path, uint64_t sector) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        offset_ = sector * kSectorBytes;
    }
    ~DiscFileSink() override {
        if (fd_ >= 0) {
            if (::ftruncate(fd_, std::max<off_t>(size(), off_t(offset_))) != 0) ADD_FAILURE();
            ::close(fd_);
        }
    }
    void Write(const void* buffer, uint32_t n, uint32_t& count) override {
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        count = 0;
        while (count < n) {
            uint32_t part = std::min<uint32_t>(n - count, kSectorBytes);
            // Zero when its first byte is and every byte equals the next
            // (memcmp: a byte loop is slow in the unoptimised test build).
            const bool zero = p[count] == 0 && std::memcmp(p + count, p + count + 1, part - 1) == 0;
            if (!zero && ::pwrite(fd_, p + count, part, off_t(offset_)) != ssize_t(part))
                return RecordError(COMMON_HERE, Processor::Err::WriteError);
            offset_ += part;
            count += part;
        }
        bytes += n;
    }
    off_t size() const {
        struct stat st {};
        fstat(fd_, &st);
        return st.st_size;
    }
    uint64_t bytes = 0;

private:
    int fd_ = -1;
    uint64_t offset_ = 0;
};

inline std::unique_ptr<si_file> Memory(const std::string& bytes) {
    std::unique_ptr<rio_file> f(create_memory_file());
    uint32_t n = 0;
    f->Write(bytes.data(), uint32_t(bytes.size()), n);
    f->Rewind();
    return std::unique_ptr<si_file>(f.release());
}

inline std::unique_ptr<posix_file> OpenFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? nullptr : std::make_unique<posix_file>(fd);
}

inline uint64_t Sectors(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return uint64_t(in.tellg()) / kSectorBytes;
}

// In one read (a byte-wise stream copy is slow in the unoptimised test
// build).
inline std::string ReadAll(const std::string& path) {
    const std::vector<uint8_t> bytes = TestSupport::ReadFile(path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace DiscTest
