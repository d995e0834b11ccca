// The restore wizard's hook for the Hardshift restore: at its commit, with
// "Use Qorvane Hardshift" chosen, the wizard fills its install-drivers
// operation from the two pages' settings with this one call, then adds the
// operation to the commit batch right after the restore.
//
// The forced drivers go to the operation only when "Install the following
// drivers" is chosen; the storages only when "Search for device drivers in
// the following locations" is checked (otherwise no storage is searched or
// logged on to); the driver callback always. Of the search options the
// removable media follow their box; the system's own drivers are added
// when the settings ask for them, and every option the operation already
// holds (its own defaults) stays.
#pragma once

#include "migrend/impl/driver_interfaces.h"
#include "products/imager/migrend/mass_storage_driver_settings.h"
#include "products/imager/wizards/shares_list_packer/driver_storage_settings.h"

void FillHardshiftOperation(Migrend::InstallDriversOp& op, const MassStorageDriverSettings& drivers,
                            const DriverStorageSettings& storages);
