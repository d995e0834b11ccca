/*
 * Gives the default answers for operations a scheme driver leaves out: those with a result return
 * one shared refusal, while Clone, which has no error to return, throws it.
 */
#include "fdisk/ver2/ps_driver.h"

#include "fdisk/ver2/errors.h"

namespace Fdisk {

Common::Error PSDriver::NotSupported() {
    return Fdisk::Error(COMMON_HERE, Err::NotSupported);
}

std::unique_ptr<PSDriver> PSDriver::Clone() const {
    throw Fdisk::Error(COMMON_HERE, Err::NotSupported);
}

Common::Error PSDriver::ProcessDisks(const DiskMap&, const PortionMap&) {
    return NotSupported();
}

Common::Error PSDriver::ProcessDisks(const PortionMap&, const PortionMap&) {
    return NotSupported();
}

// PSManager does not stop at this refusal: it keeps the portions the driver found itself and fills
// the rest from the new layer below.
Common::Error PSDriver::Reprocess(const PortionMap&) {
    return NotSupported();
}

Common::Error PSDriver::Deploy(PSDriverFactory&, const DiskMap&, const PortionMap&,
                               const NamedVars::VarContainer&) {
    return NotSupported();
}

Common::Error PSDriver::Deploy(PSDriverFactory&, const PortionMap&, const PortionMap&,
                               const NamedVars::VarContainer&) {
    return NotSupported();
}

Common::Error PSDriver::Remove(PSDriverFactory&, const DiskMap&, const PortionMap&,
                               const NamedVars::VarContainer&) {
    return NotSupported();
}

Common::Error PSDriver::Remove(PSDriverFactory&, const PortionMap&, const PortionMap&,
                               const NamedVars::VarContainer&) {
    return NotSupported();
}

// The pointers are borrowed and die with this driver, so PSManager drops them from the computer
// before it resets the factory.
DiskMap PSDriver::GetDriverDisks() {
    DiskMap view;
    for (auto& [id, disk] : own_disks_) view.emplace(id, disk.get());
    return view;
}

}  // namespace Fdisk
