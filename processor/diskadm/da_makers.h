// Makers build the right object of the object view for a disk, computer,
// archive point or the current selection; finders look holders up by id
// text, letter or a parameter's value. Objects are handed out as their
// holder part; asking for another interface fills them.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_objects.h"

namespace DaProcessor {

AutoRef<Holder> MakeDisk(uint32_t disk_id);
AutoRef<Holder> MakeDiskOf(uint32_t computer_id, uint32_t disk_id);
AutoRef<Holder> MakeDiskAt(uint32_t computer_id, uint32_t disk_id, int32_t archive_point);
// The archive point a maker reads as "the one selected now". Any other
// value is a point's handle (its item index: the first point's is 0, so 0
// cannot stand for the current one) or -1 for none.
constexpr int32_t kCurrentArchivePoint = -2;
// Computer 0 stands for the current computer.
AutoRef<Holder> MakeArchive(uint32_t computer_id = 0, int32_t archive_point = kCurrentArchivePoint);
AutoRef<Holder> MakeComputer(uint32_t computer_id);
AutoRef<Holder> MakePartition(uint32_t holder_id);
AutoRef<Holder> MakeHolder();
AutoRef<Holder> MakeCurrentHolder();

// The caller's selection is kept.
AutoRef<Holder> FindHolderByIdText(const String& text);
// Walks the holders in sort order; the found holder stays selected, and
// none is selected when nothing matched.
AutoRef<Holder> FindHolderByParameter(uint32_t param, uint32_t value);
// Either case; the caller's selection is kept.
AutoRef<Holder> FindPartitionByLetter(uint16_t letter);

}  // namespace DaProcessor
