/*
 * Spreads volume requests over the mirror plexes, copies one plex to others and recalculates
 * parity. All three hold a region guard over the sectors they work on, widened to whole parity
 * stripes. A read stops at the first plex that succeeds, while a write goes to all of them.
 * WriteTo reports a write that only some plexes took as PartialWrite; IoOp turns this into a
 * degraded status and success, but CopyPlex returns it as an error.
 */
#include "fdisk/ver2/dm/dm_plextor_io.h"

#include <algorithm>
#include <vector>

#include "fdisk/ver2/buffers.h"
#include "fdisk/ver2/dm/dm_raid.h"
#include "fdisk/ver2/errors.h"

namespace Fdisk::DM {

namespace {

// Data sectors of one stripe, with one column's share left out for parity: 4 columns with chunk
// 128 give 3 * 128 = 384. Fewer than 2 columns give 0, meaning no usable stripe.
uint64_t StripeOf(const RaidParityBase& io) {
    const uint64_t n = io.ColumnCount();
    return n < 2 ? 0 : (n - 1) * uint64_t(io.ChunkSize());
}

// Plex I/Os in id order; a plex kind without I/O stands as null.
std::vector<PlexIO*> IosOf(const Plexes& plexes) {
    std::vector<PlexIO*> ios;
    ios.reserve(plexes.size());
    for (const auto& [id, plex] : plexes) ios.push_back(plex->GetIO());
    return ios;
}

constexpr uint64_t kCopyPass = 128;  // sectors: 64 KiB
constexpr size_t kCopyAlignment = 4096;

}  // namespace

// The set flag tells a parity plex with a stripe of 0 from a plex without parity:
// RecalculateParity answers the first with BadLayout and the second with success.
void RecommendedGranularity::Visit(Raid5PlexIO& io) {
    granularity_ = StripeOf(io);
    set_ = true;
}

void RecommendedGranularity::Visit(Raid4PlexIO& io) {
    granularity_ = StripeOf(io);
    set_ = true;
}

void RecalculaterParity::Visit(Raid5PlexIO& io) {
    result_ = io.RecalculateStripe(offset_);
}
void RecalculaterParity::Visit(Raid4PlexIO& io) {
    result_ = io.RecalculateStripe(offset_);
}

// Writing part of a stripe also changes the parity that covers the rest of it, so the whole stripe
// is locked. With stripe 384, offset 500 and count 100 give sectors 384 to 768. If parity plexes
// differ in stripe size, the outermost bounds win.
RegionLock::Range FastPlextorIO::LockedRange(uint64_t offset, uint64_t count) const {
    const uint64_t end = offset + count;
    uint64_t from = offset, to = end;
    for (const auto& [id, plex] : *plexes_) {
        PlexIO* io = plex->GetIO();
        if (!io) continue;
        RecommendedGranularity g(count);
        io->Accept(g);
        const uint64_t stripe = g.Granularity();
        if (!g.IsSet() || stripe == 0) continue;
        from = std::min(from, offset / stripe * stripe);
        // Rounding up near the top of the 64-bit range can wrap to a small number; the range then
        // runs to UINT64_MAX.
        const uint64_t up = (end + stripe - 1) / stripe * stripe;
        to = std::max(to, up < end ? UINT64_MAX : up);
    }
    return RegionLock::Range{from, to - from};
}

// Goes on after a failure so that the remaining mirrors still get the data. A null entry counts as
// a failed write, and an empty list gives VolumeUnserved.
Common::Error FastPlextorIO::WriteTo(const std::vector<PlexIO*>& ios, uint64_t offset, void* buffer,
                                     uint64_t count) {
    bool any_success = false;
    Common::Error partial;
    for (PlexIO* io : ios) {
        if (io && !io->IoOp(kOpWrite, offset, buffer, count).Failed())
            any_success = true;
        else
            partial = DM::Error(COMMON_HERE, Err::PartialWrite);
    }
    if (!any_success) return DM::Error(COMMON_HERE, Err::VolumeUnserved);
    return partial;
}

Common::Error FastPlextorIO::IoOp(int op, uint64_t offset, void* buffer, uint64_t count) {
    // An operation other than read or write is also answered with success, without I/O.
    if ((op != kOpRead && op != kOpWrite) || count == 0) return Common::Error();
    if (offset + count < offset) return DM::Error(COMMON_HERE, Err::BeyondColumn);
    const std::vector<PlexIO*> ios = IosOf(*plexes_);

    // A request past the end of every plex is the caller's, not a failure
    // of the volume: refuse it before any I/O and leave the status alone.
    bool any_io = false, any_maps = false;
    for (PlexIO* io : ios) {
        if (!io) continue;
        any_io = true;
        // Any other answer, BadLayout and PlexIoFailed included, lets the request go on, since the
        // range is then not known to be at fault.
        if (io->CheckRange(offset, count).Code() != Err::BeyondColumn) any_maps = true;
    }
    if (any_io && !any_maps) return DM::Error(COMMON_HERE, Err::BeyondColumn);

    const RegionLock::Range range = LockedRange(offset, count);
    RegionLock::Guard guard(lock_, range.start, range.count);
    Common::Error result;
    if (op == kOpRead) {
        // Stays VolumeUnserved only if there are no plexes. Once one has been tried, the failure
        // is MirrorReadFailed, which leaves the volume status as it is.
        result = DM::Error(COMMON_HERE, Err::VolumeUnserved);
        for (PlexIO* io : ios) {
            if (io && !io->IoOp(kOpRead, offset, buffer, count).Failed()) {
                result = Common::Error();
                break;
            }
            result = DM::Error(COMMON_HERE, Err::MirrorReadFailed);
        }
    } else {
        result = WriteTo(ios, offset, buffer, count);
    }
    if (result.Code() == Err::VolumeUnserved) {
        RaiseStatus(VolumeFailed);
        return result;
    }
    // At least one plex holds the data, so the caller sees success and the missed mirror shows
    // only in the status.
    if (result.Code() == Err::PartialWrite) {
        RaiseStatus(VolumeDegraded);
        return Common::Error();
    }
    return result;
}

// Copies sectors 0 to count - 1. All ids are checked before the first transfer, and a source that
// is also a target is refused as NoSuchPlex.
Common::Error FastPlextorIO::CopyPlex(uint32_t source, const std::set<uint32_t>& targets,
                                      uint64_t count) {
    auto src = plexes_->find(source);
    if (src == plexes_->end() || targets.count(source))
        return DM::Error(COMMON_HERE, Err::NoSuchPlex);
    std::vector<PlexIO*> to;
    for (uint32_t id : targets) {
        auto it = plexes_->find(id);
        if (it == plexes_->end()) return DM::Error(COMMON_HERE, Err::NoSuchPlex);
        to.push_back(it->second->GetIO());
    }
    PlexIO* from = src->second->GetIO();
    if (!from) return DM::Error(COMMON_HERE, Err::PlexWithoutIo);

    AlignedBuffer buffer(kCopyPass * kSectorSize, kCopyAlignment);
    for (uint64_t offset = 0; offset < count;) {
        const uint64_t n = std::min(count - offset, kCopyPass);
        const RegionLock::Range range = LockedRange(offset, n);
        // Taken anew for each pass and held over both the read and the write: a volume write
        // falling between them would be overwritten on the targets with older data.
        RegionLock::Guard guard(lock_, range.start, range.count);
        if (Common::Error e = from->IoOp(kOpRead, offset, buffer.Data(), n); e.Failed()) {
            RaiseStatus(VolumeFailed);
            return e;
        }
        if (Common::Error e = WriteTo(to, offset, buffer.Data(), n); e.Failed()) {
            // Ends the copy even if some targets took the data, since one that missed a pass is no
            // full copy. Earlier passes stay written.
            RaiseStatus(e.Code() == Err::PartialWrite ? VolumeDegraded : VolumeFailed);
            return e;
        }
        offset += n;
    }
    return Common::Error();
}

Common::Error FastPlextorIO::RecalculateParity(uint32_t plex, uint64_t count) {
    auto it = plexes_->find(plex);
    if (it == plexes_->end()) return DM::Error(COMMON_HERE, Err::NoSuchPlex);
    PlexIO* io = it->second->GetIO();
    if (!io) return DM::Error(COMMON_HERE, Err::PlexWithoutIo);
    RecommendedGranularity g(count);
    io->Accept(g);
    if (!g.IsSet()) return Common::Error();  // no parity to make
    const uint64_t stripe = g.Granularity();
    if (stripe == 0) return DM::Error(COMMON_HERE, Err::BadLayout);

    // Every stripe up to count, the last partial one included; a stripe that
    // fails does not stop the others, and the first failure is the result.
    Common::Error first_failure;
    // With count 1000 and stripe 384 the offsets are 0, 384 and 768.
    for (uint64_t offset = 0; offset < count; offset += stripe) {
        const RegionLock::Range range = LockedRange(offset, stripe);
        RegionLock::Guard guard(lock_, range.start, range.count);
        RecalculaterParity visit(offset);
        io->Accept(visit);
        if (visit.Result().Failed() && !first_failure.Failed()) first_failure = visit.Result();
        // Without this, an offset that wraps past the 64-bit range would start again at low
        // sectors.
        if (offset + stripe < offset) break;
    }
    return first_failure;
}

}  // namespace Fdisk::DM
