// A stream that can only be read front to back turned into a file with
// random access, by reading all of it into memory once. The ZIP reader
// seeks, so a ZIP archive that is itself a member of another archive is
// read through such a copy. Meant for small files: a source over 64 MiB is
// refused.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/file_object.h"

namespace Migrend {

constexpr uint64_t kMemoryCopyLimit = 64u << 20;

class Serial2RandomThunkFile final : public ri_file {
public:
    explicit Serial2RandomThunkFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    void Read(void* buffer, uint32_t size, uint32_t& count) override;
    int64_t GetSize() override { return int64_t(bytes_.size()); }
    void Rewind() override { position_ = 0; }
    // From the start: at most the size. Relative: stops at 0 and at the
    // size. From the end: the size less the offset, 0 when the offset is
    // not below the size. Each answers the new position.
    int64_t SeekSet(int64_t position) override;
    int64_t SeekCurrent(int64_t delta) override;
    int64_t SeekEnd(int64_t delta) override;

private:
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
};

// The whole content of the source, read to its end. Throws Common::Error
// when the source fails (its own error; the source keeps it), ends before
// the size it reported (0x40002), or is longer than kMemoryCopyLimit
// (0x4000e): a copy never holds less than the source.
std::unique_ptr<ri_file> MakeRandomAccessCopy(si_file* source);

}  // namespace Migrend
