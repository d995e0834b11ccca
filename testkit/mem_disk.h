// A sector device in memory for the tests, with optional failing sectors and
// an I/O log.
#pragma once

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "processor/errors_runtime.h"
#include "storage/errors_disk.h"
#include "storage/simple_disk.h"

namespace TestSupport {

// Backs a disk with one zero-filled byte vector. The mutex guards each request and the taking of
// the log, while the failure settings and the pointer from Bytes() bypass it, so set those up
// before threads start I/O.
class MemDisk : public Fdisk::SimpleDisk {
public:
    struct Io {
        int op;
        uint64_t first;
        uint64_t count;
    };

    explicit MemDisk(uint64_t sectors, uint32_t sector_size = 512)
        : bytes_(sectors * sector_size, 0) {
        // An empty disk passes 0 here, as 0 - 1 would wrap to the largest sector number.
        SetUp(sector_size, sectors ? sectors - 1 : 0, Fdisk::Geometry{63, 15, 0});
    }

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged before the checks, so refused and failed requests show up too.
        log_.push_back({op, first, count});
        // Subtracting after the first test keeps first + count from overflowing.
        if (first > SectorCount() || count > SectorCount() - first)
            return Common::Error(COMMON_HERE, Storage::Err::BeyondDevice);
        // One failing sector fails the whole request before any byte moves: with sector 5 failing,
        // a read of 4 to 7 leaves the buffer untouched.
        for (uint64_t s = first; s < first + count; ++s)
            if (failing_.count(s) || fail_all_)
                return Common::Error(COMMON_HERE, op == kRead ? Processor::Err::ReadError
                                                              : Processor::Err::WriteError);
        uint8_t* at = bytes_.data() + first * SectorSize();
        if (op == kRead)
            std::memcpy(buffer, at, count * SectorSize());
        else if (op == kWrite)
            std::memcpy(at, buffer, count * SectorSize());
        return Common::Error();
    }

    void FailSector(uint64_t s) { failing_.insert(s); }
    void FailAll(bool on = true) { fail_all_ = on; }
    uint8_t* Bytes(uint64_t sector = 0) { return bytes_.data() + sector * SectorSize(); }
    std::vector<Io> TakeLog() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(log_);
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    std::set<uint64_t> failing_;
    bool fail_all_ = false;
    std::vector<Io> log_;
};

}  // namespace TestSupport
