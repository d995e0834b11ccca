// The volume I/O of a device-mapper volume: every write goes to every
// plex, a read is served by the first plex that can, overlapping requests
// wait for each other, and the volume status records what was lost.
#pragma once

#include <cstdint>
#include <set>

#include "fdisk/ver2/dm/dm_io.h"
#include "fdisk/ver2/dm/dm_plex.h"
#include "fdisk/ver2/dm/dm_region_lock.h"

namespace Fdisk::DM {

class PlextorIO : public DeviceMapperIO {
public:
    PlextorIO(VolumeStatus initial, uint32_t plextor_id)
        : status_(initial), plextor_id_(plextor_id) {}

    // Copies volume sectors [0, count) from one plex to others.
    virtual Common::Error CopyPlex(uint32_t source, const std::set<uint32_t>& targets,
                                   uint64_t count) = 0;
    // Rewrites the parity of a RAID plex over volume sectors [0, count).
    virtual Common::Error RecalculateParity(uint32_t plex, uint64_t count) = 0;

    VolumeStatus Status() const { return VolumeStatus(status_.Get()); }
    void RaiseStatus(VolumeStatus to) { status_.Raise(to); }
    uint32_t PlextorId() const { return plextor_id_; }

private:
    RisingStatus status_;
    uint32_t plextor_id_;
};

class FastPlextorIO final : public PlextorIO {
public:
    FastPlextorIO(const Plexes* plexes, VolumeStatus initial, uint32_t plextor_id)
        : PlextorIO(initial, plextor_id), plexes_(plexes) {}

    // Read: the first plex that succeeds; every plex failing gives error 1
    // (MirrorReadFailed), the status unchanged. Write: every plex; none
    // taking it gives VolumeUnserved and status Failed; some failing gives
    // success and status Degraded. A range that no plex can map is
    // BeyondColumn before any I/O.
    Common::Error IoOp(int op, uint64_t offset, void* buffer, uint64_t count) override;
    Common::Error CopyPlex(uint32_t source, const std::set<uint32_t>& targets,
                           uint64_t count) override;
    Common::Error RecalculateParity(uint32_t plex, uint64_t count) override;

    // The range locked for a request: widened to whole stripes of every
    // parity plex, whose writes share the stripe's parity.
    RegionLock::Range LockedRange(uint64_t offset, uint64_t count) const;
    const RegionLock& Lock() const { return lock_; }

private:
    Common::Error WriteTo(const std::vector<PlexIO*>& plexes, uint64_t offset, void* buffer,
                          uint64_t count);

    const Plexes* plexes_;
    RegionLock lock_;
};

// Asks a plex I/O for the volume sectors of one stripe: (columns - 1) x
// chunk size for RAID-4 and RAID-5; other kinds leave the requested count.
class RecommendedGranularity final : public PlexIoVisitor {
public:
    explicit RecommendedGranularity(uint64_t count) : count_(count), granularity_(count) {}
    void Visit(Raid5PlexIO& io) override;
    void Visit(Raid4PlexIO& io) override;
    uint64_t Granularity() const { return granularity_; }
    bool IsSet() const { return set_; }

private:
    uint64_t count_;
    uint64_t granularity_;
    bool set_ = false;
};

// Recalculates the parity of the stripe that holds a volume sector.
class RecalculaterParity final : public PlexIoVisitor {
public:
    explicit RecalculaterParity(uint64_t offset) : offset_(offset) {}
    void Visit(Raid5PlexIO& io) override;
    void Visit(Raid4PlexIO& io) override;
    const Common::Error& Result() const { return result_; }

private:
    uint64_t offset_;
    Common::Error result_;
};

}  // namespace Fdisk::DM
