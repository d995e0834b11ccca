// The I/O interfaces of device-mapper volumes. Offsets and counts are 64-bit
// numbers of 512-byte sectors; the buffer holds count x 512 bytes; the
// operation is that of SimpleDisk (2 read, 3 write). Results are returned,
// never thrown.
#pragma once

#include <atomic>
#include <cstdint>

#include "fdisk/ver2/dm/dm_types.h"
#include "processor/error.h"

namespace Fdisk::DM {

constexpr uint32_t kSectorSize = 512;
constexpr int kOpRead = 2;
constexpr int kOpWrite = 3;

class DeviceMapperIO {
public:
    virtual Common::Error IoOp(int op, uint64_t offset, void* buffer, uint64_t count) = 0;
    virtual ~DeviceMapperIO() = default;
};

// A status that only rises.
class RisingStatus {
public:
    explicit RisingStatus(uint32_t initial) : value_(initial) {}
    uint32_t Get() const { return value_.load(std::memory_order_acquire); }
    void Raise(uint32_t to) {
        uint32_t now = value_.load(std::memory_order_relaxed);
        while (now < to && !value_.compare_exchange_weak(now, to, std::memory_order_acq_rel)) {
        }
    }

private:
    std::atomic<uint32_t> value_;
};

class Raid5PlexIO;
class Raid4PlexIO;
class Raid0PlexIO;
class SimplePlexIO;

class PlexIoVisitor {
public:
    virtual ~PlexIoVisitor() = default;
    virtual void Visit(Raid5PlexIO&) {}
    virtual void Visit(Raid4PlexIO&) {}
    virtual void Visit(Raid0PlexIO&) {}
    virtual void Visit(SimplePlexIO&) {}
};

class PlexIO : public DeviceMapperIO {
public:
    PlexIO(PlexStatus initial, uint32_t plex_id) : status_(initial), plex_id_(plex_id) {}

    virtual void Accept(PlexIoVisitor& visitor) = 0;

    // Whether the plex can map [offset, offset + count) onto its columns,
    // without any I/O: success, BeyondColumn (past the end of a column),
    // BadLayout (a layout it cannot serve) or PlexIoFailed (a column is
    // missing). Every IoOp checks this before its first disk I/O, so that
    // a request it cannot map changes neither disks nor status.
    virtual Common::Error CheckRange(uint64_t offset, uint64_t count) const = 0;

    PlexStatus Status() const { return PlexStatus(status_.Get()); }
    void RaiseStatus(PlexStatus to) { status_.Raise(to); }
    uint32_t PlexId() const { return plex_id_; }

private:
    RisingStatus status_;
    uint32_t plex_id_;
};

}  // namespace Fdisk::DM
