// Rules over the records of one volume: its layout code, plex numbering,
// columns and health, and the links between records.
#pragma once

#include <cstdint>
#include <optional>

#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_record.h"

namespace Fdisk::Ldm {

// The decimal number formed by the digits after the first '-' of a plex
// name (other characters skipped); 0 without '-' and for other records.
uint32_t PlexIndex(const LdmRecord& plex);

// The child goes to the head of the parent's list.
void LinkChild(LdmRecord& parent, LdmRecord& child);
void LinkToDiskRecord(LdmRecord& disk_record, LdmRecord& subdisk);
// NumChild of a volume or plex from its lists, before it is packed.
void UpdateChildCounts(LdmRecord& record);

uint32_t LayoutCode(const LdmRecord& volume);
inline bool IsRedundantLayout(uint32_t layout) {
    return layout >= 5 && layout <= 8;
}
bool IsRedundant(const LdmRecord& volume);
// The first plex's stripe size, 0 without plex.
uint64_t FirstPlexStripeSize(const LdmRecord& volume);
// "ACTIVE" volume whose plexes are all "ACTIVE" without resync marks and
// whose sub-disks carry no rebuild mark.
bool IsHealthy(const LdmRecord& volume);

// The part of size that one of columns columns holds: size / n for
// striped layouts (4, 8), size / (n - 1) for the others, raised first to
// the next multiple when round_up is asked. None when the divisor is 0.
std::optional<uint64_t> ColumnShare(uint32_t layout, uint64_t size, uint32_t columns,
                                    bool round_up);

// The largest VolOff + Size among the plex's sub-disks.
uint64_t PlexEnd(const LdmRecord& plex);
LdmRecord* PlexByIndex(const LdmRecord& volume, uint32_t index);
// Plex index of the first plex with a sub-disk on the disk record.
std::optional<uint32_t> PlexIndexOfDisk(const LdmRecord& volume, uint64_t disk_rid);
// The sub-disk with the largest VolOff (first of equal ones), among all of
// the plex's or those of one column.
LdmRecord* LastSubdisk(const LdmRecord& plex);
LdmRecord* LastSubdiskOfColumn(const LdmRecord& plex, uint32_t column);
// The largest column of the first plex's sub-disks plus 1 (0 without any).
uint32_t NextColumnNumber(const LdmRecord& volume);

// The drive hint, cut to what its field holds; none clears it to a single
// blank.
void SetDriveHint(LdmRecord& volume, const char* text);
// Type, revision, flags, GUID text and Flags of another disk record.
void CopyDiskRecordIdentity(LdmRecord& to, const LdmRecord& from);

}  // namespace Fdisk::Ldm
