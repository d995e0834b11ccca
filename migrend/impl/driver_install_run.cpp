#include "migrend/impl/driver_install_run.h"

#include <initializer_list>
#include <string_view>

#include "file/target_path.h"
#include "file/tree_copy.h"
#include "migrend/impl/drivers.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/machine_type.h"
#include "migrend/impl/pci_ids.h"
#include "migrend/impl/text_compare.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"
#include "processor/catalogue.h"
#include "processor/error.h"
#include "processor/string.h"
#include "processor/trace_message.h"

namespace Migrend {
namespace {

void Trace(int32_t level, std::u16string_view pattern,
           std::initializer_list<std::u16string_view> args = {}) {
    std::vector<Processor::Variant> values;
    for (std::u16string_view a : args)
        values.push_back(
            Processor::Variant::FromString(Processor::String(a.data(), int32_t(a.size()))));
    Processor::TraceMessage(level, kTraceModule, 0,
                            Processor::String(pattern.data(), int32_t(pattern.size())),
                            values.data(), uint32_t(values.size()));
}

std::u16string Catalogue(uint32_t number, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(number);
    return text && *text ? text : fallback;
}

[[noreturn]] void Throw(uint32_t code) {
    throw Common::Error(COMMON_HERE, code);
}

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string Hex(uint32_t value) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out = u"0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
    return out;
}

bool AcceptClass(const Inf& inf, std::initializer_list<std::u16string_view> guids) {
    auto guid = inf.GetClassGuid();
    if (!guid) return false;
    for (auto g : guids)
        if (EqualIgnoringCase(*guid, g)) return true;
    return false;
}

class ForcedLocation : public LocationInfo {
public:
    bool IsForced() override { return true; }
    bool IsRecursive() override { return false; }
};
class RecursiveLocation : public LocationInfo {
public:
    bool IsForced() override { return false; }
    bool IsRecursive() override { return true; }
};
LocationInfo* EnableForcing() {
    static ForcedLocation* info = new ForcedLocation();
    return info;
}
LocationInfo* EnableRecursion() {
    static RecursiveLocation* info = new RecursiveLocation();
    return info;
}

void CheckPlatform(uint32_t machine, const CpuFacts& cpu) {
    if ((machine == MachineType::Itanium || machine == MachineType::X64) && !IsCpu64Capable(cpu)) {
        Trace(4, Catalogue(1341,
                           u"The backup archive contains image of x64 platform and cannot "
                           u"be recovered to 32-bit machine."));
        Throw(Err::Target64OnCpu32);
    }
}

std::u16string FirstId(const HardwareIdList& ids) {
    return ids.empty() ? std::u16string() : Widen(ids.front());
}

class CallbacksImpl : public OperationsProgress, public LocationCallback {
public:
    explicit CallbacksImpl(InstallDriversCallback* callback) : callback_(callback) {}

    void OnExamineFile(std::u16string_view) override { CheckCancel(); }
    void OnInstallStep(std::u16string_view) override { CheckCancel(); }
    void OnProgress(int32_t position, int32_t) override {
        if (callback_) callback_->ReportProgress(position < 0 ? 0u : uint32_t(position));
        CheckCancel();
    }
    void OnDriverSelected(const HardwareIdList&, std::u16string_view manufacturer,
                          std::u16string_view description) override {
        manufacturer_ = std::u16string(manufacturer);
        description_ = std::u16string(description);
    }
    void OnDeviceDone(const HardwareIdList& device, uint32_t result) override {
        std::u16string text =
            result == Err::Success
                ? Catalogue(1021, u"Driver for '{0}' has been successfully installed.")
                : Catalogue(1020, u"Failed to install driver for '{0}'.");
        Trace(result == Err::Success ? 2 : 4, text, {FirstId(device)});
        CheckCancel();
        if (result == Err::Success) installed_.push_back(device);
    }
    std::unique_ptr<i_dir> LocateMissingFile(std::u16string_view name) override {
        Trace(1, u"File '{0}' not found.", {name});
        if (!callback_) Throw(Err::FileMissing);
        auto found = callback_->AskFileLocation(manufacturer_, description_, std::u16string(name));
        CheckCancel();
        return found;
    }

    // Drops every device recorded as installed.
    void RemoveInstalled(DeviceList& devices) const {
        std::erase_if(devices, [this](const HardwareIdList& d) {
            for (const auto& done : installed_)
                if (SameHardwareIds(d, done)) return true;
            return false;
        });
    }

private:
    void CheckCancel() {
        if (callback_ && callback_->IsCancelled()) Throw(Err::Cancelled);
    }
    InstallDriversCallback* callback_;
    DeviceList installed_;
    std::u16string manufacturer_;
    std::u16string description_;
};

}  // namespace

uint32_t ScheduleInstall::RunInstall(WinSources& sources, WindowsRegistry& registry) {
    const std::u16string section_name = section_ ? section_->GetName() : std::u16string();
    if (probe_) {
        Trace(1, u"Driver for '{0}' in '{1}' present.", {section_name, inf_name_});
        return Err::Success;
    }
    if (!folder_ || !section_ || ids_.empty()) return Err::InvalidArgument;
    auto driver = CreateDriverFromSection(manufacturer_, description_, *section_,
                                          ShareFolder(folder_), inf_name_);
    if (!driver) {
        Trace(1, u"Failed to create driver for '{0}' in '{1}'.", {section_name, inf_name_});
        return Err::NothingInstalled;
    }
    Processor::AutoRef<DriverCallback> self(static_cast<DriverCallback*>(this));
    auto driver_sources = driver->GetSources(self);
    ri_dir* tree = driver_sources ? driver_sources->GetAt(0) : nullptr;
    if (!tree) {
        Trace(1, u"Failed to enum sources for '{0}' in '{1}'.", {section_name, inf_name_});
        return Err::NothingInstalled;
    }
    // Without a Temp folder of the target there is nowhere to stage the
    // driver: a name inside nothing would be no copy at all.
    rio_dir* windows = sources.GetWindowsDir();
    std::unique_ptr<rio_dir> temp;
    if (windows) {
        if (!TargetPath::FindName(windows, u"Temp")) {
            windows->MakeDirectory(u"Temp", nullptr);
            windows->ResetError();
        }
        temp = TargetPath::OpenDirectory(windows, u"Temp");
    }
    const std::u16string name =
        temp ? MakeUniqueFolderName(manufacturer_, ids_.back(), temp.get()) : std::u16string();
    if (!temp || name.empty() || !CopyTree(temp.get(), name.c_str(), tree, CopyFlag::Tree)) {
        Trace(1, u"Failed to copy sources for '{0}' in '{1}'.", {section_name, inf_name_});
        return Err::NothingInstalled;
    }
    RegistryKey* software = registry.GetSoftwareKey();
    if (!software) {
        Trace(1, u"Failed to open 'Software' registry.");
        return Err::NothingInstalled;
    }
    const std::u16string key_path = u"Microsoft\\Windows\\CurrentVersion";
    auto key = software->OpenKey(key_path);
    if (!key) {
        Trace(1, u"Failed to open '{0}' registry.", {key_path});
        return Err::NothingInstalled;
    }
    uint32_t type = 0, size = 0;
    if (!key->QueryValue(u"DevicePath", type, nullptr, size) || size <= 1) return Err::Success;
    if (type != RegType::String && type != RegType::ExpandString) {
        Trace(1, u"Invalid format of '{0}'.", {u"DevicePath"});
        return Err::NothingInstalled;
    }
    std::vector<char16_t> buffer(size / 2 + 1, 0);
    uint32_t read_size = size;
    if (!key->QueryValue(u"DevicePath", type, buffer.data(), read_size)) return Err::Success;
    std::u16string text(buffer.data());
    if (!text.empty()) text += u";";
    text += u"%SystemRoot%\\Temp\\" + name;
    // Windows would never find the staged driver without the new entry.
    if (!key->SetStringValue(u"DevicePath", text, true)) {
        Trace(4, u"Failed to write '{0}' registry value.", {u"DevicePath"});
        return Err::RegistryWriteFailed;
    }
    return Err::Success;
}

namespace {

// The folder of a storage, connected through the callback when it did not
// open at first.
ri_dir* StorageFolder(DriverStorage* storage, InstallDriversCallback* callback, bool check_cancel) {
    ri_dir* folder = storage->GetDriverDir();
    if (!folder && callback) {
        callback->ConnectStorage(storage);
        if (check_cancel && callback->IsCancelled()) Throw(Err::StorageCancelled);
        folder = storage->GetDriverDir();
    }
    return folder;
}

void CollectClass(DeviceList& devices, const DeviceList& all, uint8_t base_class) {
    ClassCodeFilter filter;
    filter.base_class = base_class;
    for (const auto& d : all)
        if (ClassCodeMatches(filter, d)) devices.push_back(d);
}

}  // namespace

uint32_t IdeScsiHalInfFilter::AcceptInf(const Inf& inf) {
    return AcceptClass(inf, {u"{4D36E96A-E325-11CE-BFC1-08002BE10318}",
                             u"{4D36E97B-E325-11CE-BFC1-08002BE10318}",
                             u"{4D36E966-E325-11CE-BFC1-08002BE10318}",
                             u"{4d36e97d-e325-11ce-bfc1-08002be10318}"})
               ? Err::Success
               : Err::InfRejected;
}

uint32_t NetInfFilter::AcceptInf(const Inf& inf) {
    return AcceptClass(inf, {u"{4D36E972-E325-11CE-BFC1-08002bE10318}"}) ? Err::Success
                                                                         : Err::InfRejected;
}

void AddIdeChannelDevices(DeviceList& devices) {
    devices.push_back({"primary_ide_channel"});
    devices.push_back({"secondary_ide_channel"});
}

void AddOemScsiDevices(DeviceList& devices, DriverList* chosen) {
    if (!chosen) return;
    for (uint32_t i = 0; i < chosen->GetCount(); ++i) {
        auto driver = chosen->GetAt(i);
        if (!driver) continue;
        auto sources = driver->GetSources({});
        ri_dir* folder = sources ? sources->GetAt(0) : nullptr;
        if (!folder) continue;
        std::unique_ptr<ri_file> file(folder->OpenFile(u"txtsetup.oem", false));
        folder->ResetError();
        if (!file) continue;
        auto oem = ParseInf(file.get(), nullptr, InfFlag::Txtsetup);
        const Section* scsi = oem ? oem->GetSection(u"scsi") : nullptr;
        if (!scsi) continue;
        const std::u16string description = driver->GetDescription();
        for (int64_t e = 0; e < scsi->GetEntryCount(); ++e) {
            const SectionEntry& entry = *scsi->GetEntryAt(e);
            if (!EqualIgnoringCase(*entry.GetValueAt(0), description)) continue;
            const Section* ids = oem->GetSection(u"HardwareIds.scsi." + entry.GetKey());
            for (int64_t k = 0; ids && k < ids->GetEntryCount(); ++k) {
                const std::u16string& id = *ids->GetEntryAt(k)->GetValueAt(0);
                if (!StartsIgnoringCase(id, u"PCI\\")) continue;
                std::string narrow;
                for (char16_t c : id) narrow += c < 0x80 ? char(c) : '?';
                devices.push_back({narrow});
            }
        }
    }
}

std::u16string MakeUniqueFolderName(const std::u16string& manufacturer, const std::string& last_id,
                                    i_dir* folder) {
    std::u16string base;
    for (char16_t c : manufacturer + Widen(last_id))
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
            base += c;
    std::u16string candidate = base;
    for (uint32_t n = 2;; ++n) {
        if (!candidate.empty() && !TargetPath::FindName(folder, candidate)) return candidate;
        std::u16string number = Widen(std::to_string(n));
        candidate = base.empty() ? number : base + u"~" + number;
    }
}

void InstallDrivers(rio_dir* root, const std::u16string& windows,
                    const InstallDriversRequest* request, const CpuFacts& cpu) {
    // Without a request nobody hears which device got a driver, so the run
    // could only end in "no driver" whatever it installed.
    if (!request) {
        Trace(4, u"InstallDrivers: Invalid argument");
        Throw(Err::InvalidArgument);
    }
    CheckPlatform(GetTargetMachineType(root, windows), cpu);
    auto processor = CreateInfProcessor(int32_t(GetTargetMachineType(root, windows)));
    if (!processor) {
        Trace(1, u"Failed to create inf processor");
        Throw(Err::DependentInfUnreadable);
    }
    IdeScsiHalInfFilter filter;
    processor->AddFilter(&filter);

    DeviceList all, devices;
    CollectPciDeviceIds(all);
    CollectClass(devices, all, 0x01);
    CollectClass(devices, all, 0x0E);
    // The collectors start their lists afresh.
    DeviceList hal;
    CollectHalDeviceIds(hal);
    devices.insert(devices.end(), hal.begin(), hal.end());
    AddIdeChannelDevices(devices);

    InstallDriversCallback* callback = request->callback;
    CallbacksImpl callbacks(callback);
    processor->Advise(&callbacks);
    processor->SetLocationCallback(&callbacks);
    if (request->chosen) {
        AddOemScsiDevices(devices, request->chosen.Get());
        auto sources = request->chosen->GetSources({});
        for (int64_t i = 0; sources && i < sources->GetCount(); ++i)
            processor->AddSearchLocation(sources->GetAt(i), EnableForcing());
    }
    for (const auto& storage : request->storages) {
        if (!storage) continue;
        ri_dir* folder = StorageFolder(storage.Get(), callback, true);
        Trace(2, u"There are driver storage '{0}' {1}.",
              {storage->GetPath(), folder ? u"used" : u", not connected"});
        if (folder) processor->AddSearchLocation(folder, EnableRecursion());
    }

    std::vector<std::unique_ptr<i_dir>> asked;
    for (;;) {
        const uint32_t result = processor->Execute(devices, root, windows, true, nullptr);
        if (result == Err::NothingInstalled) {
            if (!callback) Throw(Err::NothingInstalled);
        } else if (result != Err::Success) {
            Throw(result);
        }
        for (auto& location : asked) processor->RemoveSearchLocation(location.get());
        asked.clear();
        callbacks.RemoveInstalled(devices);
        if (devices.empty()) break;
        if (!callback) Throw(Err::NoDriverLine);
        for (const auto& device : devices) {
            Trace(1, u"Driver for '{0}' not found.", {FirstId(device)});
            auto location = callback->AskDriverLocation(device);
            if (callback->IsCancelled()) Throw(Err::Cancelled);
            if (location) {
                processor->AddSearchLocation(location.get(), nullptr);
                asked.push_back(std::move(location));
            }
        }
        if (asked.empty()) break;
    }
    Trace(1, u"Exit InstallDrivers.");
}

void CopyClassDrivers(uint8_t base_class, rio_dir* root, const std::u16string& windows,
                      const std::vector<Processor::AutoRef<DriverStorage>>& storages,
                      InstallDriversCallback* callback, const CpuFacts& cpu) {
    if (storages.empty()) {
        Trace(1, u"Empty storage list isn't allowed.");
        Throw(Err::InvalidArgument);
    }
    Trace(1, u"Copy drivers for selected devices.");
    DeviceList all, devices;
    CollectPciDeviceIds(all);
    CollectClass(devices, all, base_class);
    if (devices.empty()) {
        Trace(2, Catalogue(2523, u"Suitable device is not found."));
        return;
    }
    const uint32_t machine = GetTargetMachineType(root, windows);
    CheckPlatform(machine, cpu);
    auto processor = CreateInfProcessor(int32_t(machine));
    if (!processor) {
        Trace(1, u"Failed to create inf processor.");
        Throw(Err::DependentInfUnreadable);
    }
    NetInfFilter filter;
    if (base_class == 2) processor->AddFilter(&filter);
    std::vector<ri_dir*> folders;
    for (const auto& storage : storages) {
        if (!storage) continue;
        ri_dir* folder = StorageFolder(storage.Get(), callback, false);
        if (!folder)
            Trace(3, Catalogue(1024, u"Failed to connect to drivers storage '{0}'."),
                  {storage->GetPath()});
        else
            folders.push_back(folder);
    }
    if (folders.empty()) {
        Trace(4, Catalogue(2518, u"No driver sources are available to search for drivers."));
        Throw(Err::NothingInstalled);
    }
    CallbacksImpl callbacks(callback);
    Processor::AutoRef<DriverCallback> probe(new ScheduleInstall(nullptr, true));
    processor->Advise(&callbacks);
    uint32_t first = processor->Execute(devices, root, windows, true,
                                        static_cast<ScheduleInstall*>(probe.Raw()));
    if (first == Err::Success) {
        callbacks.RemoveInstalled(devices);
        if (devices.empty()) {
            processor->Unadvise(&callbacks);
            Trace(1, u"There are drivers for devices in system.");
            return;
        }
    }
    for (ri_dir* folder : folders) processor->AddSearchLocation(folder, EnableRecursion());
    Trace(1, u"There are no drivers found in windows\\inf({0}), check in driver storages.",
          {Hex(first)});
    Processor::AutoRef<DriverCallback> stage(new ScheduleInstall(callback, false));
    uint32_t second = processor->Execute(devices, root, windows, false,
                                         static_cast<ScheduleInstall*>(stage.Raw()));
    processor->Unadvise(&callbacks);
    if (second != Err::Success) Throw(Err::NothingInstalled);
    Trace(1, u"Copying successfully completed.");
}

}  // namespace Migrend
