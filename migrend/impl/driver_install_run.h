// The driver installation run over one mounted Windows target.
//
// InstallDrivers installs drivers for the boot-critical devices (mass-storage
// and I2O controllers, the HAL, the two IDE channels): the INF processor
// searches the target's own INF folder, the chosen drivers (forced) and the
// storages; while devices remain without a driver the install callback is
// asked for more places. CopyClassDrivers does not install: it copies the
// drivers of one PCI class (network adapters) under WINDOWS\Temp\<name> and
// appends ";%SystemRoot%\Temp\<name>" to "DevicePath", so that Windows
// installs them at its next start.
//
// Results are thrown as Common::Error: 0x1D0001 cancelled, 0x1D0002 no
// request (InstallDrivers) or no storages (CopyClassDrivers), 0x1D0008 a
// 64-bit target on a 32-bit processor, 0x1D0192 no driver or source found,
// 0x1D0193 cancelled while a storage was connected, 0x1D0194 devices left
// without a driver and nobody to ask, 0x1D0195 a missing file and nobody to
// ask, 0x1D0199 no INF processor; any other result of the processor is
// passed on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "migrend/impl/driver_interfaces.h"
#include "migrend/impl/hal_type.h"
#include "migrend/impl/inf_processor.h"

namespace Migrend {

struct InstallDriversRequest {
    InstallDriversCallback* callback = nullptr;  // not owned
    Processor::AutoRef<DriverList> chosen;
    std::vector<Processor::AutoRef<DriverStorage>> storages;
};

void InstallDrivers(rio_dir* root, const std::u16string& windows,
                    const InstallDriversRequest* request, const CpuFacts& cpu = HostCpuFacts());

void CopyClassDrivers(uint8_t base_class, rio_dir* root, const std::u16string& windows,
                      const std::vector<Processor::AutoRef<DriverStorage>>& storages,
                      InstallDriversCallback* callback, const CpuFacts& cpu = HostCpuFacts());

// The PCI identifiers that the chosen drivers' txtsetup.oem files name for
// them, each appended as a device of its own.
void AddOemScsiDevices(DeviceList& devices, DriverList* chosen);

// "primary_ide_channel", then "secondary_ide_channel".
void AddIdeChannelDevices(DeviceList& devices);

// The manufacturer text and the device's last identifier, letters and
// digits only; "~2", "~3"... appended while the folder holds a subfolder of
// that name ("2", "3"... when nothing is left of the texts).
std::u16string MakeUniqueFolderName(const std::u16string& manufacturer, const std::string& last_id,
                                    i_dir* folder);

// Accepts INFs of IDE, SCSI, computer (HAL) and system classes.
class IdeScsiHalInfFilter : public InfFilter {
public:
    uint32_t AcceptInf(const Inf& inf) override;
};
// Accepts INFs of network adapters.
class NetInfFilter : public InfFilter {
public:
    uint32_t AcceptInf(const Inf& inf) override;
};

}  // namespace Migrend
