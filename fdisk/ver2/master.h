// The process-wide root of the partition manager: it holds the stages, one
// of which, the real stage made with it, is current. The disk model creates
// it when it builds its computer of the running machine and destroys it
// with that computer.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/stage.h"

namespace Fdisk {

class Master {
public:
    using Error = MasterError;

    // Destroys an existing master first; gives the new real stage's id.
    static uint32_t Create();
    // Deletes every stage; nothing happens without a master.
    static void Destroy();
    static bool Exists();
    // Without a master these throw Master::Error NoSuchStage.
    static uint32_t GetCurrentStageId();
    static Stage& GetStage(uint32_t stage_id);
    // A stage of the same id is deleted first.
    static uint32_t AddStage(std::unique_ptr<Stage> stage);
    // Returned, not thrown: NoSuchStage when there is none.
    static Common::Error RemoveStage(uint32_t stage_id);
    static uint32_t CreateVirtStage();
};

}  // namespace Fdisk
