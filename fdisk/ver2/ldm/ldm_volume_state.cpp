/*
 * Answers two questions about a volume by walking its plexes and sub-disks and looking up each
 * disk in the group: where the extents lie, and whether the data is still complete.
 * GetVolumeLayout counts first and fills second, and the vector overload runs both steps.
 * GetVolumeState picks its rule by LayoutCode: a layout without redundancy bears no loss, a mirror
 * needs one intact plex, and a parity layout bears one lost disk. Both only read the records.
 */
#include "fdisk/ver2/ldm/ldm_volume_state.h"

#include <set>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"

namespace Fdisk {
namespace {

uint32_t CountSubdisks(const LdmRecord& volume) {
    uint32_t n = 0;
    for (const LdmRecord* plex : volume.children) n += uint32_t(plex->children.size());
    return n;
}

}  // namespace

Common::Error GetVolumeLayout(const LdmDiskGroup& group, const LdmRecord& volume,
                              LdmLayoutEntry* entries, uint32_t& count) {
    uint32_t n = CountSubdisks(volume);
    // A null array also asks for the count alone, whatever count holds.
    if (count == 0 || !entries) {
        count = n;
        return Common::Error();
    }
    if (count < n) {
        count = n;
        return Common::Error(COMMON_HERE, LdmErr::kNoSpace,
                             "Too few entries for keep Volume Layout");
    }
    count = n;
    uint32_t i = 0;
    for (const LdmRecord* plex : volume.children) {
        for (const LdmRecord* sd : plex->children) {
            const LdmSubdiskFields& s = sd->subdisk;
            // When this fails, earlier entries are already written and count already holds the
            // full number, so neither may be used after an error.
            LdmDisk* disk = group.FindMember(s.disk_rid);
            if (!disk) {
                Ldm::Log("GetVolumeLayout: Can't get disk access object for rid = %d",
                         int(s.disk_rid));
                return Common::Error(COMMON_HERE, LdmErr::kBadMagic,
                                     "sub-disk lies on a disk the group does not have");
            }
            LdmLayoutEntry e;
            e.disk = disk;
            // Only a present disk has its extent checked. With a public size of 1000, start 900
            // and size 200 fail, since 200 exceeds the 100 left; comparing start first keeps that
            // subtraction from wrapping.
            e.present = disk->Present();
            // An extent must lie inside its disk's public region: anything
            // else would let volume I/O reach the database or beyond.
            if (e.present &&
                (s.start > disk->public_size || s.size > disk->public_size - s.start)) {
                Ldm::Log("GetVolumeLayout: subdisk '%s' lies outside the public region",
                         sd->name.c_str());
                return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted,
                                     "sub-disk lies outside its disk's public region");
            }
            // With a public region starting at sector 63, a sub-disk start of 1000 becomes 1063;
            // for a disk that is not present it stays 1000.
            e.start = e.present ? disk->public_start + s.start : s.start;
            e.size = s.size;
            e.volume_offset = s.vol_off;
            e.plex_index = Ldm::PlexIndex(*plex);
            e.column = s.plex_idx;
            // A plex waiting for resynchronisation, or a column waiting to be
            // rebuilt, holds no data to read.
            e.needs_resync = ((plex->plex.plx_flags & 0x02) || (s.flags & 0x08)) ? 1 : 0;
            e.disk_state = e.present ? disk->type : LdmDiskType::kMissing;
            entries[i++] = e;
        }
    }
    return Common::Error();
}

Common::Error GetVolumeLayout(const LdmDiskGroup& group, const LdmRecord& volume,
                              std::vector<LdmLayoutEntry>& entries) {
    uint32_t count = 0;
    // The result can be dropped because a count query does not fail.
    GetVolumeLayout(group, volume, nullptr, count);
    entries.assign(count, LdmLayoutEntry());
    if (count == 0) return Common::Error();
    return GetVolumeLayout(group, volume, entries.data(), count);
}

uint32_t GetVolumeState(const LdmDiskGroup& group, const LdmRecord& volume) {
    uint32_t layout = Ldm::LayoutCode(volume);
    switch (layout) {
        case LdmLayout::kSimpleRestricted:
        case LdmLayout::kSimple:
        case LdmLayout::kSpanned:
        case LdmLayout::kStriped: {
            if (volume.children.empty()) {
                Ldm::Log("GetVolumeState: Plex not found");
                return LdmVolumeState::kUndetermined;
            }
            bool failed = false;
            for (const LdmRecord* sd : volume.children.front()->children) {
                LdmDisk* disk = group.FindMember(sd->subdisk.disk_rid);
                // An unknown disk outweighs a missing one: the answer is undetermined even if
                // failed was set before.
                if (!disk) {
                    Ldm::Log("GetVolumeState: Disk not found");
                    return LdmVolumeState::kUndetermined;
                }
                // A stalled disk still counts as present here, while the redundant layouts below
                // treat any disk that is not dynamic as lost.
                if (!disk->Present()) failed = true;
            }
            return failed ? LdmVolumeState::kFailed : LdmVolumeState::kHealthy;
        }
        case LdmLayout::kMirrored:
        case LdmLayout::kRaid01: {
            // One intact plex and one on a missing disk set both flags, which gives failed
            // redundancy. Without an intact plex the volume has failed, even if the plexes lost
            // different parts.
            bool any_intact = false, any_degraded = false;
            for (const LdmRecord* plex : volume.children) {
                bool intact = true;
                for (const LdmRecord* sd : plex->children) {
                    LdmDisk* disk = group.FindMember(sd->subdisk.disk_rid);
                    if (!disk) return LdmVolumeState::kUndetermined;
                    if (disk->type != LdmDiskType::kDynamic) intact = false;
                }
                (intact ? any_intact : any_degraded) = true;
            }
            if (!any_intact) return LdmVolumeState::kFailed;
            return any_degraded ? LdmVolumeState::kFailedRedundancy : LdmVolumeState::kHealthy;
        }
        case LdmLayout::kRaid5:
        case LdmLayout::kStripeSetWithParity: {
            if (volume.children.empty()) return LdmVolumeState::kUndetermined;
            // A set, because a column may have several extents on the same disk: those count as
            // one loss, and only a second lost disk makes the volume fail.
            std::set<const LdmDisk*> lost;
            for (const LdmRecord* sd : volume.children.front()->children) {
                LdmDisk* disk = group.FindMember(sd->subdisk.disk_rid);
                if (!disk) return LdmVolumeState::kUndetermined;
                if (disk->type != LdmDiskType::kDynamic) lost.insert(disk);
            }
            if (lost.size() > 1) return LdmVolumeState::kFailed;
            return lost.empty() ? LdmVolumeState::kHealthy : LdmVolumeState::kFailedRedundancy;
        }
        default:
            return LdmVolumeState::kUndetermined;
    }
}

}  // namespace Fdisk
