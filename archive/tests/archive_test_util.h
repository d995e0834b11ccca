// Small in-memory streams for the archive tests.
#pragma once

#include <cstring>
#include <string>

#include "file/file_object.h"
#include "processor/errors_runtime.h"

namespace ArchiveTest {

// Collects what is written; fails (0x40004) once fail_after bytes are in.
class StringOutput final : public o_file {
public:
    explicit StringOutput(uint64_t fail_after = UINT64_MAX) : fail_after_(fail_after) {}
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed()) return;
        uint64_t room = fail_after_ > bytes.size() ? fail_after_ - bytes.size() : 0;
        count = size < room ? size : uint32_t(room);
        bytes.append(static_cast<const char*>(buffer), count);
        if (count < size) RecordFirstError(COMMON_HERE, Processor::Err::DiskFull);
    }
    std::string bytes;

private:
    uint64_t fail_after_;
};

// Reads a string, in pieces of at most piece bytes.
class StringInput final : public ri_file {
public:
    explicit StringInput(std::string data, uint32_t piece = UINT32_MAX)
        : data_(std::move(data)), piece_(piece) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed() || at_ >= data_.size()) return;
        uint64_t left = data_.size() - at_;
        count = uint32_t(std::min<uint64_t>({size, left, piece_}));
        std::memcpy(buffer, data_.data() + at_, count);
        at_ += count;
    }
    int64_t SeekSet(int64_t position) override { return at_ = uint64_t(position), position; }
    int64_t SeekCurrent(int64_t delta) override { return SeekSet(int64_t(at_) + delta); }
    int64_t SeekEnd(int64_t delta) override { return SeekSet(int64_t(data_.size()) + delta); }

private:
    std::string data_;
    uint64_t at_ = 0;
    uint32_t piece_;
};

}  // namespace ArchiveTest
