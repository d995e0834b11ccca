#include "processor/diskadm/da_makers.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_holder_impl.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

template <class T>
AutoRef<Holder> Hand(T* p) {
    return AutoRef<Holder>(static_cast<Holder*>(p));
}

int32_t CurrentArchivePoint() {
    return int32_t(uint32_t(da_get_param(P::kArchivePitCur)));
}

}  // namespace

AutoRef<Holder> MakeDiskAt(uint32_t computer_id, uint32_t disk_id, int32_t archive_point) {
    return Hand(new DiskImpl(computer_id, disk_id, archive_point));
}

AutoRef<Holder> MakeDiskOf(uint32_t computer_id, uint32_t disk_id) {
    if (da_get_param(P::kComputerArchive))
        return MakeDiskAt(computer_id, disk_id, CurrentArchivePoint());
    return Hand(new DiskImpl(computer_id, disk_id, -1));
}

AutoRef<Holder> MakeDisk(uint32_t disk_id) {
    const uint32_t computer = uint32_t(da_get_param(P::kComputer));
    if (da_get_param(P::kComputerArchive))
        return MakeDiskAt(computer, disk_id, CurrentArchivePoint());
    return MakeDiskOf(computer, disk_id);
}

AutoRef<Holder> MakeArchive(uint32_t computer_id, int32_t archive_point) {
    if (computer_id == 0) computer_id = uint32_t(da_get_param(P::kComputer));
    if (archive_point == kCurrentArchivePoint) archive_point = CurrentArchivePoint();
    return Hand(new ArchiveImpl(computer_id, archive_point));
}

AutoRef<Holder> MakeComputer(uint32_t computer_id) {
    if (da_get_param(P::kComputerArchive)) return MakeArchive(computer_id);
    if (computer_id == 0) computer_id = uint32_t(da_get_param(P::kComputer));
    return Hand(new ComputerImpl(computer_id));
}

AutoRef<Holder> MakePartition(uint32_t holder_id) {
    return Hand(new PartitionImpl(holder_id));
}

AutoRef<Holder> MakeHolder() {
    if (da_get_param(P::kIsPartition)) return MakePartition(uint32_t(da_get_param(P::kId)));
    const uint32_t computer = uint32_t(da_get_param(P::kComputer));
    const uint32_t disk = uint32_t(da_get_param(P::kDisk));
    const uint64_t begin = uint64_t(da_get_param(P::kBegin));
    if (da_get_param(P::kIsMbr)) return Hand(new MBRImpl(computer, disk, begin));
    if (da_get_param(P::kIsTable)) return Hand(new TableImpl(computer, disk, begin));
    if (da_get_param(P::kIsFree)) {
        if (da_get_param(P::kDiskUnsup)) return Hand(new DiskSpaceImpl(computer, disk, begin));
        return Hand(new FreeSpaceImpl(computer, disk, begin));
    }
    return Hand(new UnknownDiskSpaceImpl(computer, disk, begin));
}

AutoRef<Holder> MakeCurrentHolder() {
    if (da_get_param(P::kHolder)) return MakeHolder();
    const uint32_t computer = uint32_t(da_get_param(P::kComputer));
    if (const da_value disk = da_get_param(P::kCurDisk)) {
        const int32_t point = da_get_param(P::kComputerArchive) ? CurrentArchivePoint() : -1;
        return Hand(new DiskImpl(computer, uint32_t(disk), point));
    }
    if (computer) return Hand(new ComputerImpl(computer));
    return {};
}

AutoRef<Holder> FindHolderByIdText(const String& text) {
    BrowseScope browsing;
    SelectionSaver saved;
    da_set_param(P::kCurDisk, 0);
    da_set_param(P::kHolder, 0);
    std::u16string units(text.getBuffer(), size_t(text.length()));
    da_set_param(P::kStrid, da_make_text(units));
    if (da_get_param(P::kError) != 0) return {};
    return MakeCurrentHolder();
}

AutoRef<Holder> FindHolderByParameter(uint32_t param, uint32_t value) {
    BrowseScope browsing;
    // Setting the sort method to itself rebuilds the sorted list, which
    // otherwise is as old as the last sort change and misses new holders.
    da_set_param(P::kSortMethod, da_get_param(P::kSortMethod));
    da_set_param(P::kHolder, 0);
    for (uint32_t guard = 0; guard < 1000000; ++guard) {
        da_set_param(P::kNextSort, 0);
        if (da_get_param(P::kHolder) == 0) return {};
        if (da_get_param(param) == value) return MakeCurrentHolder();
    }
    return {};
}

AutoRef<Holder> FindPartitionByLetter(uint16_t letter) {
    if (letter >= 'a' && letter <= 'z') letter = uint16_t(letter - 'a' + 'A');
    BrowseScope browsing;
    SelectionSaver saved;
    return FindHolderByParameter(P::kLetter, letter);
}

}  // namespace DaProcessor
