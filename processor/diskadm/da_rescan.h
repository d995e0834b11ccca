// The rescan of the holders: every partition holder of the disk model gets
// a planned state with the file-system record of its region, the file
// systems that are due are analysed and the disks that are due are
// measured. Initialisation, every replay of the journal and the commands
// that open a computer call it.
#pragma once

#include <cstdint>

class holder;

namespace DaProcessor {

struct FsStateRecord;

// Flag bits of the state (given to initialisation) that limit the rescan
// to matching holders.
constexpr uint32_t kLimitAnalyses = 0x400;
constexpr uint32_t kLimitMeasurements = 0x800;

// Speed values of a disk.
constexpr uint32_t kSpeedNotMeasured = 1000;
constexpr uint32_t kSpeedDue = 1001;
constexpr uint32_t kSpeedImpossible = 1002;

// A holder matches when only_marked is set and it carries a backup mark,
// or when holder_id names it.
void da_rescan_holders(bool only_marked, uint32_t holder_id);

// The region of a holder: a logical partition's region begins at its
// extended table.
void HolderRegion(const holder* h, uint64_t* begin, uint64_t* size);

// Frees the file-system-state records of regions where the model holds no
// partition any more (a commit deleted or moved it). An archive's
// partition is a holder of its computer and keeps its record.
void FreeFsRecordsWithoutHolder();

// Analyses the file system of a holder's region into its record, read
// through the holder's disk (an easy volume through its handler); a failed
// analysis keeps its error in the record.
void AnalyzeRegion(FsStateRecord* r, const holder* h);

// Whether a partition type gets a letter by default.
bool TypeHasDefaultLetter(uint8_t type);

}  // namespace DaProcessor
