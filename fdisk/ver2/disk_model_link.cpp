#include "fdisk/ver2/disk_model_link.h"

#include <vector>

#include "fdisk/ver2/easy_volumes.h"
#include "fdisk/ver2/local_computer.h"
#include "fdisk/ver2/log.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/master.h"

namespace Fdisk {

namespace {

class Link final : public partition_manager_link {
public:
    void create_stage_set() override {
        volumes_.clear();
        Master::Create();
    }
    void drop_stage_set() override {
        volumes_.clear();
        Master::Destroy();
    }
    void make_computer() override { GetStage(Master::GetCurrentStageId()).CreateLocalComputer(); }
    void set_old_disk_list(const std::vector<stddisk*>& disks) override {
        LocalComputer& c = Local();
        c.ClearOldDisks();
        for (stddisk* d : disks) c.AddOldDisk(d);
    }
    void refresh_computer() override {
        volumes_.clear();
        stale_ = true;
        Local().Build();
    }
    // The easy volumes are gathered after the refresh, also after a failed
    // one: the volumes it did make are still shown.
    size_t volume_count() override {
        if (stale_) Gather();
        return volumes_.size();
    }
    bool volume(size_t index, easy_volume_info* out) override {
        if (stale_) Gather();
        if (index >= volumes_.size() || !out) return false;
        *out = volumes_[index].info;
        return true;
    }
    void log(const std::string& line) override { Log(LogModule::Bridge, "%s", line.c_str()); }

private:
    LocalComputer& Local() {
        Stage& stage = GetStage(Master::GetCurrentStageId());
        return static_cast<LocalComputer&>(stage.GetComputer(stage.GetCurrentComputerId()));
    }

    void Gather() {
        stale_ = false;
        volumes_.clear();
        Computer* c = nullptr;
        try {
            c = &Local();
        } catch (const Common::Error& e) {
            Log(LogModule::Bridge, "Error 0x%08X: no computer to take easy volumes from", e.Code());
            return;
        }
        for (const auto& [id, volume] : c->GetVolumes()) {
            Old::EasyVolume v;
            try {
                if (Old::FillEasyVolume(*volume, &v)) volumes_.push_back(std::move(v));
            } catch (const Common::Error& e) {
                Log(LogModule::Bridge, "Error 0x%08X on easy volume of volume %u", e.Code(),
                    unsigned(id));
            }
        }
    }

    bool stale_ = false;
    std::vector<Old::EasyVolume> volumes_;
};

}  // namespace

partition_manager_link& DiskModelLink() {
    static Link link;
    return link;
}

void InstallDiskModelLink() {
    SetPartitionManagerLink(&DiskModelLink());
}

}  // namespace Fdisk
