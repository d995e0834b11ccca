#include "processor/diskadm/da_partition_collector.h"

#include "file/mount/mount_manager.h"
#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/da_makers.h"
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

namespace {

// The mounter lives as long as the tree: it is a base constructed before
// the tree's directory and destroyed after it.
struct MounterKeeper {
    std::unique_ptr<Mounter> mounter;
};

class MountedComputer final : private MounterKeeper, public MountManager::Directory {
public:
    MountedComputer(std::unique_ptr<Mounter> mounter, MountManager* manager)
        : MounterKeeper{std::move(mounter)}, MountManager::Directory(manager, std::u16string()) {}
};

}  // namespace

std::unique_ptr<rio_dir> MountArchiveComputer(uint32_t computer_id) {
    AutoRef<Holder> computer = MakeComputer(computer_id);
    if (!computer) return nullptr;
    std::unique_ptr<Mounter> mounter = MakePartitionMounter(computer.Raw());
    auto* manager = dynamic_cast<MountManager*>(mounter.get());
    if (!manager) return nullptr;
    // A computer none of whose volumes a file-system driver reads is no
    // tree to restore files from.
    bool readable = false;
    for (uint32_t slot = 0; slot < MountManager::kDrives && !readable; ++slot) {
        MountManager::DriveHandler* drive = manager->Slot(slot);
        std::unique_ptr<rio_dir> top(drive ? drive->OpenPath(u"/") : nullptr);
        readable = top != nullptr;
    }
    if (!readable) return nullptr;
    return std::make_unique<MountedComputer>(std::move(mounter), manager);
}

}  // namespace DaProcessor
