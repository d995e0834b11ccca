// Operations on the partitions of the disk model, one concern per header:
// the partition refresh (free regions, creatable flags, numbers, DOS
// letters), editing table entries (retyping, hiding, moving; activating),
// creating, deleting and the deletion marks, locking the holders of a disk,
// finders and the sorted holder list. This header gathers them for callers
// that use several.
#pragma once

#include "storage/holder.h"
#include "storage/holder_finders.h"
#include "storage/holder_locks.h"
#include "storage/partition_create.h"
#include "storage/partition_delete.h"
#include "storage/partition_entries.h"
#include "storage/partition_refresh.h"
#include "storage/sorted_holders.h"
