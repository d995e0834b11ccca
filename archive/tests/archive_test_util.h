// Small in-memory streams for the archive tests.
#pragma once

#include <condition_variable>
#include <cstring>
#include <mutex>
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

// Collects what is written, each write waiting until the test lets it
// through, so that a case sees the writer's state while the output holds
// a write.
class HeldOutput final : public o_file {
public:
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return let_ > done_; });
        bytes_.append(static_cast<const char*>(buffer), size);
        count = size;
        ++done_;
        changed_.notify_all();
    }
    // Waits until a write waits (true) or Ended was called (false).
    bool WaitForWrite() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return started_ > done_ || ended_; });
        return started_ > done_;
    }
    // Lets the waiting write through and waits until its bytes are in.
    void Let() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t target = ++let_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ >= target; });
    }
    // No write is coming any more.
    void Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // The bytes of the writes that returned.
    uint64_t Size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_.size();
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string bytes_;
    uint64_t started_ = 0, done_ = 0, let_ = 0;
    bool ended_ = false;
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
