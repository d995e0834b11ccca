#include "migrend/impl/addservice.h"

#include <memory>
#include <vector>

#include "file/dir.h"
#include "file/name_utils.h"
#include "file/target_path.h"
#include "migrend/impl/addreg.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/text_compare.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"
#include "processor/catalogue.h"
#include "processor/trace_message.h"
#include "processor/utilities_number_text.h"

namespace Migrend {

namespace {

namespace ServiceFlag {
constexpr uint64_t Associated = 0x002;
constexpr uint64_t KeepDisplayName = 0x008;
constexpr uint64_t KeepStart = 0x010;
constexpr uint64_t KeepErrorControl = 0x020;
constexpr uint64_t KeepGroup = 0x040;
constexpr uint64_t KeepDependencies = 0x080;
constexpr uint64_t KeepDescription = 0x100;
}  // namespace ServiceFlag

constexpr const char16_t* kKnownGroups[] = {
    u"System Reserved",
    u"Boot Bus Extender",
    u"System Bus Extender",
    u"SCSI miniport",
    u"Port",
    u"Primary Disk",
    u"SCSI Class",
    u"SCSI CDROM Class",
    u"FSFilter Infrastructure",
    u"FSFilter System",
    u"FSFilter Bottom",
    u"FSFilter Copy Protection",
    u"FSFilter Security Enhancer",
    u"FSFilter Open File",
    u"FSFilter Physical Quota Management",
    u"FSFilter Encryption",
    u"FSFilter Compression",
    u"FSFilter HSM",
    u"FSFilter Cluster File System",
    u"FSFilter System Recovery",
    u"FSFilter Quota Management",
    u"FSFilter Content Screener",
    u"FSFilter Continuous Backup",
    u"FSFilter Replication",
    u"FSFilter Anti-Virus",
    u"FSFilter Undelete",
    u"FSFilter Activity Monitor",
    u"FSFilter Top",
    u"Filter",
    u"Boot File System",
    u"Base",
    u"Pointer Port",
    u"Keyboard Port",
    u"Pointer Class",
    u"Keyboard Class",
    u"Video Init",
    u"Video",
    u"Video Save",
    u"File System",
    u"Event Log",
    u"Streams Drivers",
    u"NDIS Wrapper",
    u"COM Infrastructure",
    u"UIGroup",
    u"LocalValidation",
    u"PlugPlay",
    u"PNP_TDI",
    u"NDIS",
    u"TDI",
    u"NetBIOSGroup",
    u"ShellSvcGroup",
    u"SchedulerGroup",
    u"SpoolerGroup",
    u"AudioGroup",
    u"SmartCardGroup",
    u"NetworkProvider",
    u"RemoteValidation",
    u"NetDDEGroup",
    u"Parallel arbitrator",
    u"Extended Base",
    u"PCI Configuration",
};
static_assert(sizeof(kKnownGroups) / sizeof(kKnownGroups[0]) == 61);

bool KnownGroup(std::u16string_view group) {
    for (const char16_t* g : kKnownGroups)
        if (EqualIgnoringCase(group, g)) return true;
    return false;
}

Processor::String Text(std::u16string_view s) {
    return Processor::String(s.data(), int32_t(s.size()));
}

void Trace(int32_t level, const Processor::String& pattern,
           std::initializer_list<std::u16string_view> args) {
    std::vector<Processor::Variant> values;
    for (std::u16string_view a : args) values.push_back(Processor::Variant::FromString(Text(a)));
    Processor::TraceMessage(level, kTraceModule, 0, pattern, values.data(),
                            uint32_t(values.size()));
}

Processor::String Pattern(uint32_t message, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(message);
    return Processor::String(text && *text ? text : fallback);
}

// The directory numbers of an image path, relative to the Windows folder
// as Windows keeps it there.
class MapWindowsDirectoy final : public ExternalVariables {
public:
    std::u16string Resolve(std::u16string_view token) const override {
        if (EqualIgnoringCase(token, u"%11%")) return u"System32";
        if (EqualIgnoringCase(token, u"%10%")) return u"%SystemRoot%";
        if (EqualIgnoringCase(token, u"%12%")) return u"System32\\drivers";
        return std::u16string(token);
    }
};

const std::u16string* First(const Section& section, std::u16string_view key) {
    const SectionEntry* e = section.FindEntry(key);
    return e ? e->GetValueAt(0) : nullptr;
}

std::u16string Substituted(const Inf& inf, const std::u16string* text,
                           const ExternalVariables* resolver = nullptr) {
    if (!text) return {};
    return inf.Substitute(*text, resolver).value_or(std::u16string());
}

// A number the service writes as a DWORD; false when missing, not a number
// or over 32 bits.
bool Number32(const Inf& inf, const Section& section, std::u16string_view key, uint32_t& out) {
    const std::u16string text = Substituted(inf, First(section, key));
    uint64_t number = 0;
    if (text.empty() || !ParseNumberText(number, text, 10) || number > 0xFFFFFFFFu) return false;
    out = uint32_t(number);
    return true;
}

bool Present(RegistryKey& key, std::u16string_view name) {
    uint32_t type = 0, size = 0;
    return key.QueryValue(name, type, nullptr, size);
}

// May the value be written under the flags' do-not-overwrite bit?
bool MayWrite(RegistryKey& key, uint64_t flags, uint64_t keep_bit, std::u16string_view name) {
    return !(flags & keep_bit) || !Present(key, name);
}

bool Run(const Inf& inf, std::u16string_view section_name, WindowsRegistry& registry,
         WinSources& sources, std::optional<std::u16string>* associated, bool dependent);

bool RunNeeds(const Section& section, const SectionEntry& needs, WindowsRegistry& registry,
              WinSources& sources, std::optional<std::u16string>* associated, bool dependent) {
    const SectionEntry* include = section.FindEntry(u"Include");
    const std::u16string* file = include ? include->GetValueAt(0) : nullptr;
    const std::u16string* wanted = needs.GetValueAt(0);
    if (!file || file->empty() || !wanted || wanted->empty()) return true;
    if (dependent) {
        // What a dependent INF needs in turn is not followed: an INF that
        // includes itself would run for ever.
        Trace(3, Processor::String(u"InstallServices({0}): Needs inside a dependent section."),
              {section.GetName()});
        return false;
    }
    if (!is_confined_entry_name(file->c_str())) {
        Trace(3, Processor::String(u"InstallServices({0}): Include '{1}' is not a file name."),
              {section.GetName(), *file});
        return false;
    }
    rio_dir* search = sources.GetInfSearchDir();
    if (!search) return true;
    std::unique_ptr<ri_file> stream = TargetPath::OpenFile(search, *file);
    if (!stream) return true;
    std::unique_ptr<Inf> other = ParseInf(stream.get(), nullptr, 0);
    if (!other) return true;
    return Run(*other, *wanted, registry, sources, associated, true);
}

bool Run(const Inf& inf, std::u16string_view section_name, WindowsRegistry& registry,
         WinSources& sources, std::optional<std::u16string>* associated, bool dependent) {
    const Section* section = inf.GetSection(section_name);
    if (!section) {
        Trace(1, Processor::String(u"InstallServices: No service section '{0}' found"),
              {section_name});
        return false;
    }
    Trace(1, Processor::String(u"InstallServices: Section {0}"), {section_name});
    for (int64_t i = 0; i < section->GetEntryCount(); ++i) {
        const SectionEntry& entry = *section->GetEntryAt(i);
        const std::u16string& key = entry.GetKey();
        if (key.empty()) continue;
        if (EqualIgnoringCase(key, u"Needs")) {
            if (!RunNeeds(*section, entry, registry, sources, associated, dependent)) return false;
            continue;
        }
        if (!EqualIgnoringCase(key, u"AddService")) continue;
        const std::u16string service = entry.GetValueAt(0) ? *entry.GetValueAt(0) : u"";
        uint64_t flags = 0;
        const std::u16string flag_text = Substituted(inf, entry.GetValueAt(1));
        if (!flag_text.empty() && !ParseNumberText(flags, flag_text, 10)) return false;
        const std::u16string* install = entry.GetValueAt(2);
        if (!install || install->empty()) return false;
        const Section* install_section = inf.GetSection(*install);
        if (!install_section) return false;
        if (!AddService(inf, flags, service, *install, registry)) return false;

        if (associated && (flags & ServiceFlag::Associated)) {
            if (!*associated || (*associated)->empty()) {
                *associated = service;
            } else if (const std::u16string* group = First(*install_section, u"LoadOrderGroup")) {
                if (KnownGroup(*group)) {
                    *associated = service;
                    Trace(3,
                          Processor::String(u"InstallServices({0}): Replace associated service."),
                          {section_name});
                } else {
                    Trace(
                        3,
                        Processor::String(u"InstallServices({0}): Omit associated service '{1}'."),
                        {section_name, service});
                }
            }
        }

        const std::u16string* log_section = entry.GetValueAt(3);
        if (log_section && !log_section->empty() && inf.GetSection(*log_section)) {
            const std::u16string* type = entry.GetValueAt(4);
            std::u16string log = u"Eventlog\\System";
            if (type && EqualIgnoringCase(*type, u"Security"))
                log = u"Eventlog\\Security";
            else if (type && EqualIgnoringCase(*type, u"Application"))
                log = u"Eventlog\\Application";
            const std::u16string* source = entry.GetValueAt(5);
            const std::u16string& name = source && !source->empty() ? *source : service;
            AddEventLog(inf, log + u"\\" + name, *log_section, registry);
        }
    }
    return true;
}

}  // namespace

bool InstallServices(const Inf& inf, std::u16string_view section, WindowsRegistry& registry,
                     WinSources& sources, std::optional<std::u16string>* associated) {
    if (associated) associated->reset();
    return Run(inf, section, registry, sources, associated, false);
}

bool AddService(const Inf& inf, uint64_t flags, std::u16string_view service,
                std::u16string_view install_section, WindowsRegistry& registry) {
    const Section* section = inf.GetSection(install_section);
    RegistryKey* services = registry.GetServicesKey();
    if (!section || !services) return false;
    std::unique_ptr<RegistryKey> key = service.empty() ? nullptr : services->CreateKey(service);
    if (!key) {
        Trace(4, Pattern(1554, u"Failed to open 'services' subkey when adding service '{0}'."),
              {service});
        return false;
    }
    Trace(1, Processor::String(u"AddService({0})"), {service});

    const std::u16string display = Substituted(inf, First(*section, u"DisplayName"));
    if (!display.empty() && MayWrite(*key, flags, ServiceFlag::KeepDisplayName, u"DisplayName"))
        key->SetStringValue(u"DisplayName", display, false);
    const std::u16string description = Substituted(inf, First(*section, u"Description"));
    if (!description.empty() && MayWrite(*key, flags, ServiceFlag::KeepDescription, u"Description"))
        key->SetStringValue(u"Description", description, false);

    uint32_t number = 0;
    if (!Number32(inf, *section, u"ServiceType", number) || !key->SetDwordValue(u"Type", number))
        return false;
    if (!Number32(inf, *section, u"StartType", number)) return false;
    if (MayWrite(*key, flags, ServiceFlag::KeepStart, u"Start") &&
        !key->SetDwordValue(u"Start", number))
        return false;
    if (!Number32(inf, *section, u"ErrorControl", number)) return false;
    if (MayWrite(*key, flags, ServiceFlag::KeepErrorControl, u"ErrorControl") &&
        !key->SetDwordValue(u"ErrorControl", number))
        return false;
    const MapWindowsDirectoy directories;
    const std::u16string binary = Substituted(inf, First(*section, u"ServiceBinary"), &directories);
    if (binary.empty() || !key->SetStringValue(u"ImagePath", binary, true)) return false;

    const std::u16string group = Substituted(inf, First(*section, u"LoadOrderGroup"));
    if (!group.empty() && MayWrite(*key, flags, ServiceFlag::KeepGroup, u"Group"))
        key->SetStringValue(u"Group", group, false);

    if (const SectionEntry* deps = section->FindEntry(u"Dependencies")) {
        const std::u16string* first = deps->GetValueAt(0);
        if (first && !first->empty() &&
            MayWrite(*key, flags, ServiceFlag::KeepDependencies, u"Dependencies")) {
            std::vector<std::u16string> list;
            for (int64_t i = 0; i < deps->GetValueCount(); ++i)
                list.push_back(Substituted(inf, deps->GetValueAt(i)));
            key->SetMultiStringValue(u"Dependencies", list);
        }
    }

    const std::u16string context(service);
    for (int64_t i = 0; i < section->GetEntryCount(); ++i) {
        const SectionEntry& e = *section->GetEntryAt(i);
        if (!EqualIgnoringCase(e.GetKey(), u"AddReg")) continue;
        for (int64_t v = 0; v < e.GetValueCount(); ++v) {
            const std::u16string* name = e.GetValueAt(v);
            if (!name || name->empty()) continue;
            if (!AddReg(inf, *name, &context, registry)) return false;
        }
    }
    return true;
}

bool AddEventLog(const Inf& inf, std::u16string_view path, std::u16string_view install_section,
                 WindowsRegistry& registry) {
    const Section* section = inf.GetSection(install_section);
    RegistryKey* services = registry.GetServicesKey();
    if (!section || !services) return false;
    std::unique_ptr<RegistryKey> key = services->CreateKey(path);
    if (!key) return false;
    Trace(1, Processor::String(u"AddEventLog({0})"), {path});
    const std::u16string context(path);
    for (int64_t i = 0; i < section->GetEntryCount(); ++i) {
        const SectionEntry& e = *section->GetEntryAt(i);
        if (!EqualIgnoringCase(e.GetKey(), u"AddReg")) continue;
        for (int64_t v = 0; v < e.GetValueCount(); ++v) {
            const std::u16string* name = e.GetValueAt(v);
            if (!name || name->empty()) continue;
            if (!AddReg(inf, *name, &context, registry)) return false;
        }
    }
    return true;
}

}  // namespace Migrend
