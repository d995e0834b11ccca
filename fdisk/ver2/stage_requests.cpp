/*
 * Runs create, delete and change requests: it looks up the computer by the stage and computer ids,
 * passes the request to that computer's manager, and throws if the manager returns an error.
 */
#include "fdisk/ver2/stage_requests.h"

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/lookups.h"

namespace Fdisk::Operation {

namespace {

void Raise(const Common::Error& e) {
    if (e.Failed()) throw Fdisk::Error(e);
}

// The request with "PortionID" set to the portion of its volume.
NamedVars::VarContainer OnVolumePortion(const NamedVars::VarContainer& request, Computer& computer) {
    Volume& volume = FindVolume(computer, request.Require(Keys::VolumeID));
    NamedVars::VarContainer copy = request;
    copy.Set(Keys::PortionID, volume.Properties().Get(Keys::PortionID));
    // Both keys get the same number, the portion id kept in the volume's properties.
    copy.Set(Keys::Portion, volume.Properties().Get(Keys::PortionID));
    return copy;
}

}  // namespace

uint32_t Create(const NamedVars::VarContainer& request) {
    Computer& computer = FindComputer(request.Require(Keys::StageID), request.Require(Keys::ComputerID));
    // The value is dropped: the call is there to insist on the key before the manager is asked.
    request.Require(Keys::PortionID);
    PSDriver::CreateResult made = computer.GetManager().CreatePortion(request);
    Raise(made.error);
    return made.portion_id;
}

void Delete(const NamedVars::VarContainer& request) {
    Computer& computer = FindComputer(request.Require(Keys::StageID), request.Require(Keys::ComputerID));
    const uint32_t volume_id = request.Require(Keys::VolumeID);
    Raise(computer.GetManager().DeletePortion(OnVolumePortion(request, computer)));
    // Reached only after a successful delete, since Raise throws otherwise; a refused delete thus
    // leaves the volume in place.
    computer.RemoveVolume(volume_id);
}

void Change(const NamedVars::VarContainer& request) {
    Computer& computer = FindComputer(request.Require(Keys::StageID), request.Require(Keys::ComputerID));
    Raise(computer.GetManager().ChangePortion(OnVolumePortion(request, computer)));
}

void ClearDisk(const NamedVars::VarContainer&) {
    throw Fdisk::Error(COMMON_HERE, Err::NotSupported);
}

}  // namespace Fdisk::Operation
