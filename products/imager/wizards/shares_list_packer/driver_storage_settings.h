// The driver storages the user chose for the Hardshift restore, with the
// two search switches, as the restore wizard keeps them for its life. The
// shares page edits them in place; the wizard's commit reads them
// (FillHardshiftOperation).
#pragma once

#include <vector>

#include "migrend/impl/driver_interfaces.h"

struct DriverStorageSettings {
    std::vector<Processor::AutoRef<Migrend::DriverStorage>> storages;
    // "Search for device drivers in the following locations": without it no
    // storage is searched, nor logged on to.
    bool searchLocations = false;
    // Kept for the page's handlers; nothing shows or reads it.
    bool spare = false;
    // "Search removable media for device drivers".
    bool removableMedia = true;
};
