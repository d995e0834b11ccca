/*
 * Carries out stage requests by building an operation from the request and running it, with a
 * thrown StageError turned into the returned result. The real stage sends its four requests
 * through that one path; the virtual stage answers them with a refusal and builds no operation.
 * The base class owns the computers by id and tracks the current local one.
 */
#include "fdisk/ver2/stage.h"

#include "fdisk/ver2/local_computer.h"
#include "fdisk/ver2/operations.h"

namespace Fdisk {

namespace {

StageError Refused() {
    return StageError(COMMON_HERE, Err::NotSupported);
}

// A stage error thrown by the operation is the stage's result; any other
// error leaves the stage as thrown.
template <class Run>
StageError Carry(Run run) {
    try {
        run();
        return StageError();
    } catch (const StageError& e) {
        return e;
    }
}

}  // namespace

Stage::~Stage() {
    // Destroys the computers while the stage's own members are all still alive.
    computers_.clear();
}

StageError Stage::Unsettled(const NamedVars::VarContainer&) {
    return Refused();
}

uint32_t Stage::CreateLocalComputer() {
    // Destroys the previous local computer, so a reference to it from GetComputer ends here. Id 0
    // means none was made yet.
    if (current_computer_id_ != 0) computers_.erase(current_computer_id_);
    auto computer = std::make_unique<LocalComputer>(GetId());
    // Read before the move, which leaves `computer` empty.
    const uint32_t id = computer->GetId();
    computers_.emplace(id, std::move(computer));
    current_computer_id_ = id;
    return id;
}

Computer& Stage::GetComputer(uint32_t computer_id) const {
    auto it = computers_.find(computer_id);
    if (it == computers_.end()) throw StageError(COMMON_HERE, Err::NoSuchComputer);
    return *it->second;
}

Stage::CreateResult RealStage::Create(const NamedVars::VarContainer& request) {
    CreateResult result;
    // Held apart from the result because Carry's return value is assigned to result.error after
    // the lambda ends and would overwrite a failure stored there.
    StageError format;
    result.error = Carry([&] {
        Operation::Create op(request);
        op.Run();
        result.value = op.GetVolumeId();
        if (op.FormatError().Failed()) {
            format = StageError(COMMON_HERE, Err::FormatFailed,
                                "file system not created on the new portion");
            format.Chain(op.FormatError());
        }
    });
    if (result.error.Failed()) {
        // An error thrown after the id was stored must not leave that id in a failed result.
        result.value = 0;
        return result;
    }
    // The portion and its volume stand: the caller gets both the volume and
    // the format's failure.
    result.error = format;
    return result;
}

StageError RealStage::Delete(const NamedVars::VarContainer& request) {
    return Carry([&] { Operation::Delete(request).Run(); });
}

StageError RealStage::Change(const NamedVars::VarContainer& request) {
    return Carry([&] { Operation::Change(request).Run(); });
}

StageError RealStage::ClearDisk(const NamedVars::VarContainer& request) {
    return Carry([&] { Operation::ClearDisk(request).Run(); });
}

Stage::CreateResult VirtStage::Create(const NamedVars::VarContainer&) {
    return {Refused(), 0};
}

StageError VirtStage::Delete(const NamedVars::VarContainer&) {
    return Refused();
}

StageError VirtStage::Change(const NamedVars::VarContainer&) {
    return Refused();
}

StageError VirtStage::ClearDisk(const NamedVars::VarContainer&) {
    return Refused();
}

}  // namespace Fdisk
