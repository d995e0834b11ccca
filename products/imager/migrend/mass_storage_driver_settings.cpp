/*
 * Sets up the driver settings' callback, which stays empty when no application is passed in.
 */
#include "products/imager/migrend/mass_storage_driver_settings.h"

#include "products/imager/migrend/enum_driver_callback.h"

MassStorageDriverSettings::MassStorageDriverSettings(FXQorvaneApp* app) {
    if (app) callback = Processor::AutoRef<Migrend::DriverCallback>(new EnumDriverCallback(app));
}
