#include "products/imager/wizards/shares_list_packer/hardshift_commit.h"

#include "migrend/impl/install_drivers_script.h"

void FillHardshiftOperation(Migrend::InstallDriversOp& op, const MassStorageDriverSettings& drivers,
                            const DriverStorageSettings& storages) {
    if (drivers.force && drivers.drivers) op.SetDriverList(drivers.drivers);
    op.SetStorageList(storages.searchLocations
                          ? storages.storages
                          : std::vector<Processor::AutoRef<Migrend::DriverStorage>>());
    op.SetDriverCallback(drivers.callback);
    // The pages add to what the operation was made with (the system's own
    // drivers, the first-logon step): they never take it away. Only the
    // removable-media switch is the page's to set or clear.
    uint32_t options = op.GetSearchOptions() & ~Migrend::SearchOption::Removable;
    if (drivers.osDrivers) options |= Migrend::SearchOption::MsDrivers;
    if (storages.removableMedia) options |= Migrend::SearchOption::Removable;
    op.SetSearchOptions(options);
}
