// The partition-scheme driver interface. A driver takes the portions of the
// layer below it, replaces those that carry its scheme by the portions
// found inside them and passes the others through with their ids; it carries
// out create, delete and change requests on its own portions and writes them
// at Commit. Every operation a driver does not support answers
// Fdisk::Error NotSupported (0x1003E9) as its result.
//
// Errors: inside, a driver throws (Fdisk::Error or its scheme's class of
// it), so that a failed step leaves at once and nothing after it is
// written. At this interface it answers: an operation below that gives a
// Common::Error, or a result holding one, catches the partition manager's
// errors its work threw and returns them, and returns success only when
// the work is done. Errors of other classes are not the disk's answer (a
// fault of the program, memory that ran out) and leave through the
// manager. Clone, which gives no error, throws. Callers test the answer;
// they do not turn it into a throw to catch it again.
//
// A driver knows its computer only by the ids in its bag ("StageID",
// "ComputerID") and finds it through FindComputer when it needs it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fdisk/ver2/disk.h"
#include "fdisk/ver2/id_object.h"
#include "fdisk/ver2/named_vars.h"
#include "fdisk/ver2/portion.h"

namespace Fdisk {

class PSDriverFactory;
class PSMbrDriver;
class PSLdmDriver;
class PSGptDriver;
class PSRawDriver;
class PSAppleDriver;
class PSMDDriver;

// Disk id to disk; the map does not own the disks.
using DiskMap = std::map<uint32_t, Disk*>;
// Portion id to the sector numbers that a scheme's records occupy on it.
using StoreSectorMap = std::map<uint32_t, std::vector<uint64_t>>;

// Tells the driver classes apart; the base visits do nothing.
class PSDriverVisitor {
public:
    virtual ~PSDriverVisitor() = default;
    virtual void Visit(PSMbrDriver&) {}
    virtual void Visit(PSLdmDriver&) {}
    virtual void Visit(PSGptDriver&) {}
    virtual void Visit(PSRawDriver&) {}
    virtual void Visit(PSAppleDriver&) {}
    virtual void Visit(PSMDDriver&) {}
};

class PSDriver : public IdObject, public PropertyObject {
public:
    // Where a driver keeps its scheme's own records; the driver owns it.
    class Location {
    public:
        virtual ~Location() = default;
        // A new map of the portions that carry the scheme's records.
        virtual PortionMap GetStorePortions() const = 0;
        virtual StoreSectorMap GetStoreSectors() const = 0;
    };

    struct CreateResult {
        Common::Error error;
        uint32_t portion_id = 0;
    };

    // A new driver id, an empty bag, no driver disks.
    PSDriver() = default;
    PSDriver(const PSDriver&) = delete;
    PSDriver& operator=(const PSDriver&) = delete;
    ~PSDriver() override = default;

    // A new driver of the same class holding a copy of this one. The base
    // throws Fdisk::Error NotSupported.
    virtual std::unique_ptr<PSDriver> Clone() const;
    virtual void Accept(PSDriverVisitor& visitor) = 0;

    // Derived classes that supply one form of an overloaded operation say
    // `using PSDriver::ProcessDisks;` (Deploy, Remove) to keep the other.
    //
    // Disk form: the computer's disks and a starting portion map.
    virtual Common::Error ProcessDisks(const DiskMap& disks, const PortionMap& start);
    // Layer form: the raw layer and the layer of the driver before this one.
    virtual Common::Error ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer);
    virtual const PortionMap& GetPortions() const = 0;
    // None when the driver keeps no records.
    virtual Location* GetStoreLocation() { return nullptr; }
    // The entry of each refresh pass; the base runs the layer form.
    virtual Common::Error ProcessLayer(const PortionMap& raw_layer, const PortionMap& head_layer) {
        return ProcessDisks(raw_layer, head_layer);
    }
    // Rebuilds the driver's portions from what it holds in memory and the
    // layer below it, without reading the disks again; the manager runs it
    // after every request that was written and after a clear-disk.
    virtual Common::Error Reprocess(const PortionMap& portions);
    // Puts the scheme on whole disks (Deploy) or takes it away (Remove).
    virtual Common::Error Deploy(PSDriverFactory& factory, const DiskMap& disks,
                                 const PortionMap& portions,
                                 const NamedVars::VarContainer& options);
    virtual Common::Error Deploy(PSDriverFactory& factory, const PortionMap& raw_layer,
                                 const PortionMap& portions,
                                 const NamedVars::VarContainer& options);
    virtual Common::Error Remove(PSDriverFactory& factory, const DiskMap& disks,
                                 const PortionMap& portions,
                                 const NamedVars::VarContainer& options);
    virtual Common::Error Remove(PSDriverFactory& factory, const PortionMap& raw_layer,
                                 const PortionMap& portions,
                                 const NamedVars::VarContainer& options);
    // Requests name their portion by "PortionID".
    virtual CreateResult CreatePortion(const NamedVars::VarContainer& request) = 0;
    virtual Common::Error DeletePortion(const NamedVars::VarContainer& request) = 0;
    virtual Common::Error ChangePortion(const NamedVars::VarContainer& request) = 0;
    // Writes the pending changes to the disks.
    virtual Common::Error Commit() = 0;
    virtual bool HasUncommittedChanges() const { return false; }
    // The disks the driver made itself (placeholders of missing members);
    // the driver keeps owning them.
    virtual DiskMap GetDriverDisks();

protected:
    // The driver's own disks, which it owns.
    std::map<uint32_t, std::unique_ptr<Disk>>& OwnDisks() { return own_disks_; }

    // The refusal of an operation the driver does not support.
    static Common::Error NotSupported();

private:
    std::map<uint32_t, std::unique_ptr<Disk>> own_disks_;
};

}  // namespace Fdisk
