#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file/name_utils.h"
#include "file/target_path.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/inf_processor.h"
#include "migrend/impl/text_compare.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"
#include "processor/string.h"
#include "processor/trace_message.h"
#include "processor/utf8.h"

namespace Migrend {
namespace {

void Trace(int32_t level, const char16_t* pattern,
           std::initializer_list<std::u16string_view> args) {
    std::vector<Processor::Variant> values;
    for (std::u16string_view a : args)
        values.push_back(
            Processor::Variant::FromString(Processor::String(a.data(), int32_t(a.size()))));
    Processor::TraceMessage(level, kTraceModule, 0, Processor::String(pattern), values.data(),
                            uint32_t(values.size()));
}

constexpr char16_t kProcessorClass[] = u"{50127DC3-0F36-415E-A6CC-4CB3BE910B65}";
constexpr char16_t kNetworkClass[] = u"{4D36E972-E325-11CE-BFC1-08002bE10318}";

// A text value of the type string (or, with expandable, expandable string).
std::optional<std::u16string> TextValue(RegistryKey& key, std::u16string_view name,
                                        bool expandable) {
    uint32_t type = 0, size = 0;
    if (!key.QueryValue(name, type, nullptr, size)) return std::nullopt;
    if (type != RegType::String && !(expandable && type == RegType::ExpandString))
        return std::nullopt;
    std::vector<std::u16string> texts;
    auto t = key.QueryTexts(name);
    if (!t || t->empty()) return std::nullopt;
    return (*t)[0];
}

void DisableService(WindowsRegistry& registry, const Inf& inf, const Section& services) {
    RegistryKey* key = registry.GetServicesKey();
    if (!key) return;
    for (int64_t i = 0; i < services.GetEntryCount(); ++i) {
        const SectionEntry* e = services.GetEntryAt(i);
        if (!EqualIgnoringCase(e->GetKey(), u"AddService")) continue;
        const std::u16string* name = e->GetValueAt(0);
        if (!name || name->empty()) continue;
        std::unique_ptr<RegistryKey> service = key->OpenKey(*name);
        if (!service) return;
        if (service->SetDwordValue(u"Start", 4))
            Trace(1, u"DisableService: Successfuly disable boot startup of '{0}'.", {*name});
        else
            Trace(1, u"DisableService: Failed to disable boot startup of '{0}'.", {*name});
    }
    (void)inf;
}

void DisableInstallServices(WindowsRegistry& registry, const Inf& inf,
                            std::u16string_view section) {
    const std::u16string base(section);
    if (const Section* s = inf.GetSection(base + u".Services")) DisableService(registry, inf, *s);
    for (const char16_t* d : {u"ntx86", u"ntamd64", u"ntia64", u"nt"})
        if (const Section* s = inf.GetSection(base + u"." + d + u".Services"))
            DisableService(registry, inf, *s);
}

class ClassInstanceCleaner : public EnumKeyCallback {
public:
    ClassInstanceCleaner(WinSources& sources, WindowsRegistry& registry, std::u16string_view guid)
        : sources_(sources), registry_(registry) {
        if (RegistryKey* classes = registry.GetClassKey()) {
            Trace(1, u"Cleanup: Clean '{0}'.", {guid});
            class_key_ = classes->OpenKey(guid);
        }
    }
    bool CleanInstances() {
        if (!class_key_) return false;
        NameList names;
        if (!class_key_->EnumKeys(&names)) {
            Trace(4, u"Cleanup: Unable to check subkeys.", {});
            return false;
        }
        // The class key's listing is finished before the Enum keys change.
        for (const auto& n : names.names) OnKey(n);
        return true;
    }
    void OnKey(const std::u16string& name) override {
        std::unique_ptr<RegistryKey> instance = class_key_->OpenKey(name);
        if (!instance || !ShouldClean(*instance)) return;
        auto inf_path = TextValue(*instance, u"InfPath", true);
        auto inf_section = TextValue(*instance, u"InfSection", true);
        if (!inf_path || inf_path->empty() || !inf_section) return;
        rio_dir* inf_dir = sources_.GetInfSearchDir();
        if (!inf_dir) return;
        // InfPath comes from the target's registry: one entry of the INF
        // folder, nothing else.
        std::unique_ptr<ri_file> stream;
        if (is_confined_entry_name(inf_path->c_str()))
            stream = TargetPath::OpenFile(inf_dir, *inf_path);
        inf_dir->ResetError();
        if (!stream) {
            Trace(1, u"Cleanup: Unable to open '{0}'.", {*inf_path});
            return;
        }
        InfParseError err;
        std::unique_ptr<Inf> inf = ParseInf(stream.get(), &err, 0);
        if (!inf) {
            Trace(1, u"Cleanup: Unable to parse '{0}'.", {*inf_path});
            return;
        }
        DisableInstallServices(registry_, *inf, *inf_section);
        const Section* manufacturer = inf->GetSection(u"Manufacturer");
        RegistryKey* enum_key = registry_.GetEnumKey();
        if (!manufacturer || !enum_key) return;
        for (int64_t i = 0; i < manufacturer->GetEntryCount(); ++i) {
            const std::u16string* models_name = manufacturer->GetEntryAt(i)->GetValueAt(0);
            if (!models_name || models_name->empty()) continue;
            const Section* models = inf->GetSection(*models_name);
            if (!models) continue;
            for (int64_t l = 0; l < models->GetEntryCount(); ++l) {
                const SectionEntry* line = models->GetEntryAt(l);
                const std::u16string* v0 = line->GetValueAt(0);
                const std::u16string* v1 = line->GetValueAt(1);
                if (v0 && v1 && !v1->empty() && EqualIgnoringCase(*v0, *inf_section))
                    enum_key->DeleteKey(*v1);
            }
        }
    }
    virtual bool ShouldClean(RegistryKey&) { return true; }

protected:
    struct NameList final : EnumKeyCallback {
        void OnKey(const std::u16string& n) override { names.push_back(n); }
        std::vector<std::u16string> names;
    };
    WinSources& sources_;
    WindowsRegistry& registry_;
    std::unique_ptr<RegistryKey> class_key_;
};

class NetworkInstanceCleaner final : public ClassInstanceCleaner {
public:
    NetworkInstanceCleaner(WinSources& sources, WindowsRegistry& registry,
                           std::u16string_view adapter, const DeviceList& present)
        : ClassInstanceCleaner(sources, registry, kNetworkClass),
          adapter_(adapter),
          present_(present) {}
    bool ShouldClean(RegistryKey& key) override {
        auto id = TextValue(key, u"NetCfgInstanceId", false);
        if (!id || !EqualIgnoringCase(*id, adapter_)) return false;
        auto matching = TextValue(key, u"MatchingDeviceId", false);
        if (!matching) return true;
        for (const auto& device : present_)
            for (const auto& hw : device)
                if (EqualIgnoringCase(Processor::String::FromUtf8(hw).ToU16(), *matching))
                    return false;
        return true;
    }

private:
    std::u16string adapter_;
    const DeviceList& present_;
};

struct NameList final : EnumKeyCallback {
    void OnKey(const std::u16string& n) override { names.push_back(n); }
    std::vector<std::u16string> names;
};

void SwitchToDhcp(RegistryKey& key) {
    key.SetDwordValue(u"EnableDHCP", 1);
    key.SetMultiStringValue(u"IPAddress", {u"0.0.0.0"});
}

void CleanupNetworkParameters(WinSources& sources, WindowsRegistry& registry,
                              const DeviceList& devices) {
    RegistryKey* services = registry.GetServicesKey();
    if (!services) {
        Trace(1, u"Cleanup: Unable to open 'service' registry.", {});
        return;
    }
    std::unique_ptr<RegistryKey> adapters = services->OpenKey(u"Tcpip\\Parameters\\Adapters");
    if (!adapters) {
        Trace(1, u"Cleanup: No network adapters found.", {});
        return;
    }
    NameList names;
    if (!adapters->EnumKeys(&names)) {
        Trace(1, u"Cleanup: Failed to enumerate network parameters by adapter.", {});
        return;
    }
    std::unique_ptr<RegistryKey> interfaces = services->OpenKey(u"Tcpip\\Parameters\\Interfaces");
    if (!interfaces) Trace(1, u"Cleanup: No network parameters found.", {});
    DeviceList present;
    ClassCodeFilter filter;
    filter.base_class = 2;
    for (const auto& d : devices)
        if (ClassCodeMatches(filter, d)) present.push_back(d);
    if (interfaces) {
        for (const auto& adapter : names.names) {
            std::unique_ptr<RegistryKey> itf = interfaces->OpenKey(adapter);
            if (!itf) continue;
            NetworkInstanceCleaner(sources, registry, adapter, present).CleanInstances();
            auto address = itf->QueryTexts(u"IPAddress");
            if (address && !address->empty() && (*address)[0] == u"0.0.0.0") continue;
            SwitchToDhcp(*itf);
            if (auto tcpip = services->OpenKey(adapter + u"\\Parameters\\Tcpip"))
                SwitchToDhcp(*tcpip);
        }
    }
    Trace(1, u"CleanupNetworkParameters.", {});
}

}  // namespace

bool CleanupOldHardware(WindowsRegistry& registry, WinSources& sources, const DeviceList& present) {
    ClassInstanceCleaner(sources, registry, kProcessorClass).CleanInstances();
    CleanupNetworkParameters(sources, registry, present);
    return true;
}

}  // namespace Migrend
