#include "products/imager/wizards/shares_list_packer/hardshift_commit.h"

void FillHardshiftOperation(Migrend::InstallDriversOp& op, const MassStorageDriverSettings& drivers,
                            const DriverStorageSettings& storages) {
    if (drivers.force && drivers.drivers) op.SetDriverList(drivers.drivers);
    op.SetStorageList(storages.searchLocations
                          ? storages.storages
                          : std::vector<Processor::AutoRef<Migrend::DriverStorage>>());
    op.SetDriverCallback(drivers.callback);
    op.SetSearchOptions((drivers.osDrivers ? 0x1u : 0u) | (storages.removableMedia ? 0x2u : 0u));
}
