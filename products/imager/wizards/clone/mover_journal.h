// The checkpoints of the mover wizards in the disk-administration journal:
// every planned step opens an operation tagged with its mark, and Back
// undoes everything from the mark of the step left.
#pragma once

#include <cstdint>

namespace MoverMark {
constexpr uint32_t kPlanStart = 254;  // before everything a wizard plans
constexpr uint32_t kGeometry = 255;   // before the destination takes the source's geometry
constexpr uint32_t kDeletePartitions = 256;
constexpr uint32_t kNewLayout = 257;      // before a new layout is begun on a disk
constexpr uint32_t kCopies = 258;         // before the partition copies are made
constexpr uint32_t kLayoutAttempt = 259;  // one attempt of a scaled layout
constexpr uint32_t kWipeOldDisk = 260;    // before the old disk is wiped
constexpr uint32_t kBootRecord = 261;
constexpr uint32_t kResize = 262;  // before a partition is resized by hand
}  // namespace MoverMark

// Opens a journal operation tagged with `value`.
void markJournal(uint32_t value);
// Undoes everything from the operation the mark opened on (the nearest one
// before the cursor); with no such mark, back to the start of the journal.
void rollbackTo(uint32_t mark);
// Takes back everything from the mark on and forgets it, so that no redo
// and no later commit of another window brings it back: a wizard closed
// without its commit leaves nothing planned.
void dropPlanFrom(uint32_t mark);
