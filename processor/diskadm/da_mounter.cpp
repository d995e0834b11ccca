#include "processor/diskadm/da_mounter.h"

#include <string>

#include "file/dir.h"
#include "file/filesys/probe/driver_probe.h"
#include "storage/volume_local_dir.h"

namespace DaProcessor {

namespace {

i_dir* OpenThroughFileLayer(uint32_t holder_id) {
    // The volume's mount handler when a mount manager has one, else a
    // built-in driver opened once for the volume.
    return GetVolumeLocalDir(FileSys::kAnyDriverOpener, holder_id, false);
}

class PartHandler : public MountManager::DriveHandler {
public:
    PartHandler(const MountPartition& p, VolumeRootOpener opener)
        : partition_(p), opener_(std::move(opener)) {}
    ~PartHandler() override { delete root_; }

    rio_dir* OpenPath(const char16_t* path) override {
        std::vector<std::u16string> parts;
        if (!SplitDrivePath(path, &parts)) return nullptr;
        if (!root_) {
            root_ = opener_ ? opener_(partition_.holder_id)
                            : OpenThroughFileLayer(partition_.holder_id);
            if (!root_) return nullptr;
        }
        // A directory that failed stays held: the drive stays unusable.
        if (root_->Failed()) return nullptr;
        i_dir* at = root_->OpenDirectory(u".");
        for (const std::u16string& name : parts) {
            if (!at) return nullptr;
            i_dir* next = at->OpenDirectory(name.c_str());
            delete at;
            at = next;
        }
        if (at && at->Failed()) {
            delete at;
            return nullptr;
        }
        auto* writable = dynamic_cast<rio_dir*>(at);
        if (!writable) delete at;
        return writable;
    }
    uint32_t DriveKind() override { return kDriveVolume; }
    uint32_t QueryDevice() override { return partition_.holder_id; }

private:
    MountPartition partition_;
    VolumeRootOpener opener_;
    i_dir* root_ = nullptr;
};

class PartMounter : public Mounter, public MountManager {
public:
    PartMounter(const std::vector<MountPartition>& partitions, const VolumeRootOpener& opener) {
        try {
            std::vector<const MountPartition*> unplaced;
            for (const MountPartition& p : partitions) {
                const uint8_t letter = p.letter & 0xDF;
                if (letter >= 'A' && letter <= 'Z' && !Slot(letter - 'A')) {
                    Put(letter - 'A', p, opener);
                } else {
                    unplaced.push_back(&p);
                }
            }
            uint32_t cursor = 'C' - 'A';
            for (const MountPartition* p : unplaced) {
                while (cursor < kDrives && Slot(cursor)) ++cursor;
                if (cursor >= kDrives) break;
                Put(cursor++, *p, opener);
            }
        } catch (...) {
            ReleaseHandlers();
            throw;
        }
    }
    ~PartMounter() override { ReleaseHandlers(); }

    rio_dir* RootDirectory() override { return MountManager::RootDirectory(); }

private:
    void Put(uint32_t slot, const MountPartition& p, const VolumeRootOpener& opener) {
        auto h = std::make_unique<PartHandler>(p, opener);
        if (PutHandler(slot, h.get())) h.release();
    }
};

}  // namespace

bool SplitDrivePath(const char16_t* path, std::vector<std::u16string>* components) {
    return MountManager::SplitDrivePath(path, components);
}

std::unique_ptr<Mounter> MakePartitionMounter(const std::vector<MountPartition>& partitions,
                                              VolumeRootOpener opener) {
    if (partitions.empty()) return nullptr;
    return std::make_unique<PartMounter>(partitions, opener);
}

MountManager::DriveHandler* MounterDrive(Mounter* m, char letter) {
    auto* pm = dynamic_cast<PartMounter*>(m);
    const uint8_t l = uint8_t(letter) & 0xDF;
    if (!pm || l < 'A' || l > 'Z') return nullptr;
    return pm->Slot(l - 'A');
}

}  // namespace DaProcessor
