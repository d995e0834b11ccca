// Member disks and volume builders for the device-mapper tests.
#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fdisk/ver2/dm/device_mapper.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/keys.h"
#include "processor/errors_runtime.h"
#include "testkit/mem_disk.h"
#include "testkit/temp_dir.h"

namespace TestSupport {

// The kit speaks the partition manager's own names.
using namespace Fdisk;

// A member disk over another device that can be told to fail, logs every
// request and can hold requests at a gate.
class FaultyDisk : public SimpleDisk {
public:
    using Io = MemDisk::Io;

    explicit FaultyDisk(std::unique_ptr<SimpleDisk> inner) : inner_(std::move(inner)) {
        SetUp(inner_->SectorSize(), inner_->LastSector(), inner_->GetGeometry());
    }

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            log_.push_back({op, first, count});
            ++arrivals_;
            arrived_.notify_all();
            gate_cv_.wait(lock, [&] { return !gate_closed_; });
        }
        if ((op == kRead && fail_reads_) || (op == kWrite && fail_writes_))
            return Common::Error(
                COMMON_HERE, op == kRead ? Processor::Err::ReadError : Processor::Err::WriteError);
        return inner_->IoOp(op, first, buffer, count);
    }

    void FailReads(bool on = true) { fail_reads_ = on; }
    void FailWrites(bool on = true) { fail_writes_ = on; }
    void Fail(bool on = true) { fail_reads_ = on, fail_writes_ = on; }

    std::vector<Io> TakeLog() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(log_);
    }
    size_t Count(int op) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const Io& io : log_) n += io.op == op;
        return n;
    }
    uint64_t Sectors(int op) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t n = 0;
        for (const Io& io : log_)
            if (io.op == op) n += io.count;
        return n;
    }

    // Requests arriving while the gate is closed wait inside IoOp.
    void CloseGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gate_closed_ = true;
    }
    void OpenGate() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gate_closed_ = false;
        }
        gate_cv_.notify_all();
    }
    // Waits until n requests have arrived in all.
    void WaitForArrivals(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return arrivals_ >= n; });
    }
    size_t Arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

    SimpleDisk& Inner() { return *inner_; }

private:
    std::unique_ptr<SimpleDisk> inner_;
    std::atomic<bool> fail_reads_{false}, fail_writes_{false};
    std::mutex mutex_;
    std::condition_variable gate_cv_, arrived_;
    bool gate_closed_ = false;
    size_t arrivals_ = 0;
    std::vector<Io> log_;
};

// A temporary folder for member images, removed at the end.

enum class Backing { Memory, File };

struct VolumeShape {
    DM::PlexType type = DM::Raid5;
    uint32_t columns = 4;
    uint32_t chunk = 8;
    DM::LayoutType layout = DM::LeftSymmetric;
    uint64_t column_sectors = 64;  // per member
    std::set<uint32_t> missing;    // columns added as absent extents
    uint32_t mirrors = 1;          // plexes, each over its own members
};

// One volume: members (one per column and plex), its device mapper and
// the ids of its plexes. Member i of plex k is members[k * columns + i].
struct TestVolume {
    VolumeShape shape;
    std::vector<std::unique_ptr<FaultyDisk>> members;
    SharedPtr<DM::DeviceMapper> dm;
    std::vector<uint32_t> plexes;

    DM::PlextorIO& Io() { return *dm->GetPlextor().GetIO(); }
    DM::PlexIO& PlexIo(size_t k = 0) { return *dm->GetPlextor().GetPlex(plexes[k]).GetIO(); }
    FaultyDisk& Member(uint32_t column, uint32_t plex = 0) {
        return *members[size_t(plex) * shape.columns + column];
    }
    uint64_t Capacity() const {
        const uint64_t data = shape.type == DM::Raid4 || shape.type == DM::Raid5 ? shape.columns - 1
                              : shape.type == DM::Simple                         ? 1
                                                                                 : shape.columns;
        return data * shape.column_sectors;
    }
    Common::Error Read(uint64_t at, void* buf, uint64_t n) { return Io().IoOp(2, at, buf, n); }
    Common::Error Write(uint64_t at, const void* buf, uint64_t n) {
        return Io().IoOp(3, at, const_cast<void*>(buf), n);
    }
    void ClearLogs() {
        for (auto& m : members) m->TakeLog();
    }
};

inline NamedVars::VarContainer PlexBag(const VolumeShape& s) {
    NamedVars::VarContainer bag;
    bag.Set(Keys::PlexTypeName, s.type);
    bag.Set(Keys::ChunkSize, s.chunk);
    bag.Set(Keys::LayoutName, s.layout);
    return bag;
}

// Builds the volume the way the scheme drivers do: Create, AddPlex per
// plex, AddSubDisk per member.
inline TestVolume MakeVolume(const VolumeShape& shape, Backing backing = Backing::Memory,
                             const TempDir* dir = nullptr) {
    TestVolume v;
    v.shape = shape;
    DM::DiskMap disks;
    const uint32_t total = shape.columns * shape.mirrors;
    for (uint32_t i = 0; i < total; ++i) {
        std::unique_ptr<SimpleDisk> inner;
        if (backing == Backing::File)
            inner = std::make_unique<ImageFileDisk>(ImageFileDisk::Create(
                dir->File("member" + std::to_string(i) + ".img"), shape.column_sectors + 16));
        else
            inner = std::make_unique<MemDisk>(shape.column_sectors + 16);
        v.members.push_back(std::make_unique<FaultyDisk>(std::move(inner)));
        disks[100 + i] = v.members.back().get();
    }
    NamedVars::VarContainer volume_bag;
    DM::DeviceMapper::Create(volume_bag, disks, v.dm);
    for (uint32_t k = 0; k < shape.mirrors; ++k) {
        const uint32_t plex = DM::DeviceMapper::AddPlex(*v.dm, PlexBag(shape));
        v.plexes.push_back(plex);
        for (uint32_t c = 0; c < shape.columns; ++c)
            // Extents start at sector 16 of their member, past a metadata area.
            DM::DeviceMapper::AddSubDisk(*v.dm, plex, c, 16, shape.column_sectors,
                                         100 + k * shape.columns + c, !shape.missing.count(c));
    }
    return v;
}

inline std::vector<uint8_t> Pattern(uint64_t sectors, uint32_t seed) {
    std::vector<uint8_t> data(sectors * 512);
    std::mt19937 rng(seed);
    for (auto& b : data) b = uint8_t(rng());
    return data;
}

}  // namespace TestSupport
