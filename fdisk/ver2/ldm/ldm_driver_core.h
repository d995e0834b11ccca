// The dynamic-disk driver without the scheme-driver framework around it:
// it loads the databases of the disks it is given, keeps the placeholders
// of absent members and the portions of its volumes, and carries out the
// create, delete, change, deploy and remove requests through the database
// operations, writing a changed database when the request says so.
//
// Request failures that the framework turns into its own errors are thrown
// as Fdisk::Error; a request whose change was made but whose database could
// not be written returns that failure, so that nothing unwritten is
// reported as written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fdisk/ver2/ldm/ldm_lower_layer.h"
#include "fdisk/ver2/ldm/ldm_model.h"
#include "fdisk/ver2/ldm/ldm_portions.h"
#include "fdisk/ver2/ldm/ldm_requests.h"
#include "fdisk/ver2/named_vars.h"

namespace Fdisk::Ldm {

class DriverCore {
public:
    // The operations and the disk lookup must outlive the core.
    DriverCore(DatabaseOperations& operations, FindDiskFn find);
    // A copy over a deep copy of the other's computer, with placeholders
    // and devices of its own, finding disks through find.
    DriverCore(const DriverCore& other, FindDiskFn find);
    DriverCore(const DriverCore&) = delete;
    DriverCore& operator=(const DriverCore&) = delete;

    // Empties the computer, loads the disks over the portions of the layer
    // beneath, makes the placeholders and rebuilds the portions.
    void ProcessDisks(const DiskMap& disks, const PortionMap& lower);
    // Rebuilds over new lower portions without reading the disks again.
    void Reprocess(const PortionMap& lower);
    void RebuildPortions();

    Common::Error CreatePortion(const NamedVars::VarContainer& request, uint32_t& portion_id);
    Common::Error DeletePortion(const NamedVars::VarContainer& request);
    Common::Error ChangePortion(const NamedVars::VarContainer& request);
    // disks: the disks named by the portions of the request; each must have
    // an LdmDisk, and "GroupGuid" must name a group of the computer,
    // before anything changes.
    Common::Error Deploy(const std::vector<uint32_t>& disks,
                         const NamedVars::VarContainer& options);
    Common::Error Remove(const std::vector<uint32_t>& disks,
                         const NamedVars::VarContainer& options);

    bool HasUncommittedChanges() const { return !clean_; }
    LdmComputer& Computer() { return *computer_; }
    const LdmComputer& Computer() const { return *computer_; }
    const VolumePortions& Portions() const { return portions_; }
    const MissingDiskMap& MissingDisks() const { return missing_; }
    const PortionMap& Lower() const { return lower_; }

private:
    struct Target {
        const VolumePortion* portion;
        LdmDiskGroup* group;
        LdmRecord* volume;
    };
    // The portion, its group and its volume record; throws when a check fails
    // (prefix names the request in the log lines).
    Target Find(uint32_t portion_id, const char* prefix);
    // The requests of "OpRequest" as space on disks of group (or, for a
    // null group, of one group, which is given back).
    SpaceRequests Space(const NamedVars::VarContainer& request, LdmDiskGroup*& group);
    LdmDisk& DynamicDisk(uint32_t disk_id, LdmDiskGroup* group);
    // The database written when the request asks for a real operation
    // outside Windows's own handling.
    Common::Error Flush(const NamedVars::VarContainer& request, LdmDiskGroup& group);

    DatabaseOperations& ops_;
    FindDiskFn find_;
    std::unique_ptr<LdmComputer> computer_;
    PortionMap lower_;
    MissingDiskMap missing_;
    VolumePortions portions_;
    bool clean_ = true;
};

}  // namespace Fdisk::Ldm
