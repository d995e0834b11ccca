// The service partition (the OEM zone): the first FAT16 or FAT32 partition
// of the current computer, in sort order, whose label begins with
// "QORVANE SVC". Its removal is planned in the disk-administration journal
// like every other change and written only by the commit.
#pragma once

#include <cstdint>

// The holder id of the service partition of the current computer (0:
// none). Leaves the sort walk at its end; the caller saves its selection.
uint32_t FindServicePartition();

// Plans the removal of the service partition and grows the partition in
// front of it into the room it leaves: to the end of the free region that
// then adjoins it, never past it (the region's end, not a begin-like value,
// so the partition can neither run past the disk nor shrink under its
// data). False when there is no service partition or a lock was refused;
// then nothing of the removal stays planned.
bool PlanServicePartitionRemoval();
// Takes a planned removal back out of the journal, to the mark its plan
// set; the disks stay as they were.
void UndoServicePartitionRemoval();
