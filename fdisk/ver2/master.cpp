/*
 * Keeps the stages and the id of the current one in a single process-wide state behind static
 * methods. Create replaces any earlier state with one that holds a fresh real stage, and Destroy
 * empties it. Methods that cannot work without a master reach it through Required, which throws
 * when there is none.
 */
#include "fdisk/ver2/master.h"

#include <map>

namespace Fdisk {

namespace {

struct MasterState {
    std::map<uint32_t, std::unique_ptr<Stage>> stages;
    uint32_t current_stage_id = 0;
};

// The one process-wide master; empty until Create.
std::unique_ptr<MasterState>& TheMaster() {
    static std::unique_ptr<MasterState> master;
    return master;
}

MasterState& Required() {
    if (!TheMaster()) throw Master::Error(COMMON_HERE, Err::NoSuchStage);
    return *TheMaster();
}

}  // namespace

uint32_t Master::Create() {
    Destroy();
    TheMaster() = std::make_unique<MasterState>();
    auto stage = std::make_unique<RealStage>();
    // Read before the move below leaves the pointer empty.
    const uint32_t id = stage->GetId();
    TheMaster()->stages.emplace(id, std::move(stage));
    TheMaster()->current_stage_id = id;
    return id;
}

void Master::Destroy() {
    std::unique_ptr<MasterState>& master = TheMaster();
    if (!master) return;
    // Stages go before the reference is emptied: a computer being torn down
    // may still look its stage up.
    master->stages.clear();
    master.reset();
}

bool Master::Exists() {
    return TheMaster() != nullptr;
}

uint32_t Master::GetCurrentStageId() {
    return Required().current_stage_id;
}

Stage& Master::GetStage(uint32_t stage_id) {
    MasterState& m = Required();
    auto it = m.stages.find(stage_id);
    if (it == m.stages.end()) throw Master::Error(COMMON_HERE, Err::NoSuchStage);
    return *it->second;
}

uint32_t Master::AddStage(std::unique_ptr<Stage> stage) {
    MasterState& m = Required();
    const uint32_t id = stage->GetId();
    // A map's emplace keeps an entry that is already there, so without this erase the new stage
    // would be dropped.
    m.stages.erase(id);
    m.stages.emplace(id, std::move(stage));
    return id;
}

Common::Error Master::RemoveStage(uint32_t stage_id) {
    if (!TheMaster() || TheMaster()->stages.erase(stage_id) == 0)
        return Master::Error(COMMON_HERE, Err::NoSuchStage);
    return Common::Error();
}

uint32_t Master::CreateVirtStage() {
    return AddStage(std::make_unique<VirtStage>());
}

}  // namespace Fdisk
