// Stages: sets of computers on which create, delete, change and clear-disk
// requests are carried out. A real stage acts on the disks at once; a
// virtual stage refuses every request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "fdisk/ver2/computer.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/id_object.h"
#include "fdisk/ver2/named_vars.h"

namespace Fdisk {

class Stage : public IdObject, public PropertyObject {
public:
    using Error = StageError;
    using Computers = std::map<uint32_t, std::unique_ptr<Computer>>;
    struct CreateResult {
        StageError error;
        uint32_t value = 0;
    };

    Stage() = default;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    ~Stage() override;

    // Requests whose meaning is not settled; every stage refuses them.
    virtual StageError Unsettled(const NamedVars::VarContainer& request);
    // Each gives the stage error of the request (empty on success); errors
    // of other kinds are thrown. A create whose portion was made but whose
    // file system was not gives FormatFailed with the new volume's id.
    virtual CreateResult Create(const NamedVars::VarContainer& request) = 0;
    virtual StageError Delete(const NamedVars::VarContainer& request) = 0;
    virtual StageError Change(const NamedVars::VarContainer& request) = 0;
    virtual StageError ClearDisk(const NamedVars::VarContainer& request) = 0;

    // Replaces the current local computer by a new one and gives its id.
    uint32_t CreateLocalComputer();
    // None throws Stage::Error NoSuchComputer.
    Computer& GetComputer(uint32_t computer_id) const;
    const Computers& GetComputers() const { return computers_; }
    uint32_t GetCurrentComputerId() const { return current_computer_id_; }

private:
    uint32_t current_computer_id_ = 0;
    Computers computers_;
};

// Carries requests out on the disks at once.
class RealStage final : public Stage {
public:
    CreateResult Create(const NamedVars::VarContainer& request) override;
    StageError Delete(const NamedVars::VarContainer& request) override;
    StageError Change(const NamedVars::VarContainer& request) override;
    StageError ClearDisk(const NamedVars::VarContainer& request) override;
};

// Refuses every request and touches no disk.
class VirtStage final : public Stage {
public:
    CreateResult Create(const NamedVars::VarContainer& request) override;
    StageError Delete(const NamedVars::VarContainer& request) override;
    StageError Change(const NamedVars::VarContainer& request) override;
    StageError ClearDisk(const NamedVars::VarContainer& request) override;
};

}  // namespace Fdisk
