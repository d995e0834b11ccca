// The forced mass-storage drivers of the Hardshift restore, as the restore
// wizard keeps them for its life: the Hardshift driver page edits them and
// the wizard's commit reads them (FillHardshiftOperation). The list holds
// drivers only while it is not empty; the callback asks the user for
// missing drivers and files while the installation runs.
#pragma once

#include "migrend/impl/driver_interfaces.h"

class FXQorvaneApp;

struct MassStorageDriverSettings {
    // With the application, the callback is the GUI's (EnumDriverCallback).
    explicit MassStorageDriverSettings(FXQorvaneApp* app = nullptr);

    // "Install the following drivers" chosen.
    bool force = false;
    Processor::AutoRef<Migrend::DriverList> drivers;
    // The system's own drivers are searched too; no control sets it.
    bool osDrivers = false;
    Processor::AutoRef<Migrend::DriverCallback> callback;
};
