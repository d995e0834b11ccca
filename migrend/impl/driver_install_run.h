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
#include "migrend/impl/inf.h"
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

// Stages the driver the processor chose for a device instead of installing
// it: its files (as its INF lays them out) under WINDOWS\Temp\<name>, and
// ";%SystemRoot%\Temp\<name>" appended to DevicePath. A probing one only
// reports the driver present. Missing files are asked of the install
// callback. RunInstall answers 0x1D0002 for incomplete input, 0x1D0192 when
// nothing could be staged (also without a Temp folder), 0x1D0004 when
// DevicePath was not written.
class ScheduleInstall : public CustomInstall, public DriverCallback {
    PROCESSOR_IMPLEMENTS(DriverCallback)
public:
    ScheduleInstall(InstallDriversCallback* callback, bool probe)
        : callback_(callback), probe_(probe) {}

    void PrepareInstall(i_dir* folder, const HardwareIdList& ids, const Section* section,
                        std::u16string_view inf_name) override {
        folder_ = folder;
        ids_ = ids;
        section_ = section;
        inf_name_ = std::u16string(inf_name);
    }
    void SetDeviceTexts(std::u16string_view manufacturer,
                        std::u16string_view description) override {
        manufacturer_ = std::u16string(manufacturer);
        description_ = std::u16string(description);
    }
    uint32_t RunInstall(WinSources& sources, WindowsRegistry& registry) override;

    std::unique_ptr<i_dir> LocateFile(const std::u16string&, Driver*, const std::u16string&,
                                      const std::u16string& file_name) override {
        if (!callback_) return nullptr;
        return callback_->AskFileLocation(manufacturer_, description_, file_name);
    }
    std::unique_ptr<i_dir> LocateDriver(const std::u16string&, const std::u16string&) override {
        return nullptr;
    }

private:
    InstallDriversCallback* callback_;
    bool probe_;
    i_dir* folder_ = nullptr;
    HardwareIdList ids_;
    const Section* section_ = nullptr;
    std::u16string inf_name_;
    std::u16string manufacturer_;
    std::u16string description_;
};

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
