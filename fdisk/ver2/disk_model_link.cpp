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
        local_.volumes.clear();
        Master::Create();
    }
    void drop_stage_set() override {
        local_.volumes.clear();
        Master::Destroy();
    }
    void begin_side_set() override {
        end_side_set();
        // A planned layout shown while no local computer is there gets a
        // master of its own for its rebuild.
        made_master_ = !Master::Exists();
        if (made_master_) Master::Create();
        try {
            const uint32_t stage = Master::CreateVirtStage();
            GetStage(stage).CreateLocalComputer();
            side_stage_ = stage;
        } catch (...) {
            DropMadeMaster();
            throw;
        }
    }
    void end_side_set() override {
        if (side_stage_ == 0) return;
        // The volumes are gathered before the stage goes; their I/O does
        // not reach into it.
        if (side_.stale) Gather(side_);
        Master::RemoveStage(side_stage_);
        side_stage_ = 0;
        DropMadeMaster();
    }
    void make_computer() override { GetStage(Master::GetCurrentStageId()).CreateLocalComputer(); }
    void set_old_disk_list(const std::vector<stddisk*>& disks) override {
        LocalComputer& c = Local();
        c.ClearOldDisks();
        for (stddisk* d : disks) c.AddOldDisk(d);
    }
    void refresh_computer() override {
        Set& set = Current();
        set.volumes.clear();
        set.stale = true;
        Local().Build();
    }
    // The easy volumes are gathered after the refresh, also after a failed
    // one: the volumes it did make are still shown.
    size_t volume_count() override {
        Set& set = Current();
        if (set.stale) Gather(set);
        return set.volumes.size();
    }
    bool volume(size_t index, easy_volume_info* out) override {
        Set& set = Current();
        if (set.stale) Gather(set);
        if (index >= set.volumes.size() || !out) return false;
        *out = set.volumes[index].info;
        return true;
    }
    void log(const std::string& line) override { Log(LogModule::Bridge, "%s", line.c_str()); }

private:
    // The volumes of one set, kept until that set's next refresh: a
    // dynamic volume's handler reads through what they hold.
    struct Set {
        bool stale = false;
        std::vector<Old::EasyVolume> volumes;
    };

    Set& Current() { return side_stage_ != 0 ? side_ : local_; }

    LocalComputer& Local() {
        Stage& stage = GetStage(side_stage_ != 0 ? side_stage_ : Master::GetCurrentStageId());
        return static_cast<LocalComputer&>(stage.GetComputer(stage.GetCurrentComputerId()));
    }

    void DropMadeMaster() {
        if (made_master_) Master::Destroy();
        made_master_ = false;
    }

    void Gather(Set& set) {
        set.stale = false;
        set.volumes.clear();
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
                if (Old::FillEasyVolume(*volume, &v)) set.volumes.push_back(std::move(v));
            } catch (const Common::Error& e) {
                Log(LogModule::Bridge, "Error 0x%08X on easy volume of volume %u", e.Code(),
                    unsigned(id));
            }
        }
    }

    Set local_, side_;
    uint32_t side_stage_ = 0;
    bool made_master_ = false;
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
