#include "processor/diskadm/da_partition_collector.h"

#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/da_selection.h"

namespace DaProcessor {

using Processor::QueryFrom;

uint32_t CollectPartitions(Holder* object, std::vector<AutoRef<Partition>>* list) {
    if (!object || !list) return 0;
    // The browser answers a region as its own child: a region has none.
    if (QueryFrom<DiskSpace>(object)) return 0;
    SelectionSaver saved;
    object->Select();
    uint32_t found = 0;
    DaBrowser browser;
    auto it = browser.CreateIterator(static_cast<Processor::Interface*>(object));
    for (; it && it->HasCurrent(); it->StepForward()) {
        AutoRef<Processor::Interface> child = it->Current();
        if (!child) continue;
        if (AutoRef<Disk> d = QueryFrom<Disk>(child.Raw())) {
            found += CollectPartitions(d.Raw(), list);
        } else if (AutoRef<Partition> p = QueryFrom<Partition>(child.Raw())) {
            list->push_back(p);
            ++found;
        }
    }
    return found;
}

std::unique_ptr<Mounter> MakePartitionMounter(Holder* object, VolumeRootOpener opener) {
    std::vector<AutoRef<Partition>> partitions;
    if (CollectPartitions(object, &partitions) == 0) return nullptr;
    std::vector<MountPartition> entries;
    entries.reserve(partitions.size());
    for (const AutoRef<Partition>& p : partitions)
        entries.push_back({p->Letter(), p->PartitionId()});
    return MakePartitionMounter(entries, std::move(opener));
}

}  // namespace DaProcessor
