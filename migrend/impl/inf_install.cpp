#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file/name_utils.h"
#include "file/target_path.h"
#include "migrend/impl/addservice.h"
#include "migrend/impl/driver_sources.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/inf_cache.h"
#include "migrend/impl/inf_processor.h"
#include "migrend/impl/text_compare.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"
#include "processor/catalogue.h"
#include "processor/string.h"
#include "processor/trace_message.h"
#include "processor/utf8.h"

namespace Migrend {
namespace {

void Trace(int32_t level, uint32_t code, const char16_t* pattern,
           std::initializer_list<std::u16string_view> args, uint32_t module = kTraceModule) {
    std::vector<Processor::Variant> values;
    for (std::u16string_view a : args)
        values.push_back(
            Processor::Variant::FromString(Processor::String(a.data(), int32_t(a.size()))));
    Processor::TraceMessage(level, module, code, Processor::String(pattern), values.data(),
                            uint32_t(values.size()));
}

const char16_t* Catalogue(uint32_t number, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(number);
    return text && *text ? text : fallback;
}

std::u16string Wide(const std::string& s) {
    return Processor::String::FromUtf8(s).ToU16();
}

const std::u16string* FirstValue(const Section* section, std::u16string_view key) {
    const SectionEntry* e = section->FindEntry(key);
    return e ? e->GetValueAt(0) : nullptr;
}

uint32_t OwnInstall(ProcessorContext& processor, DeviceCandidates& record, int32_t rank,
                    WinSources& sources, WindowsRegistry& registry, InfCache* cache, bool dependent,
                    CopyJournal* journal) {
    const Section* section = record.candidates.at(rank);
    const Inf& inf = *section->GetInf();
    i_dir* folder = record.locations.count(&inf) ? record.locations[&inf] : nullptr;
    const HardwareIdList& ids = *record.ids;
    const std::u16string first = ids.empty() ? std::u16string() : Wide(ids[0]);
    Trace(1, 0, u"Install: {0} from section {1}", {first, section->GetName()});

    const Inf* layout = nullptr;
    if (cache)
        if (auto name = inf.GetLayoutFile()) layout = cache->OpenInf(*name);
    std::unique_ptr<DriverSources> driver = CreateDriverSources(folder, layout, section, u"");
    std::unique_ptr<FileCopyOp> copy = CreateFileCopyOp(sources, processor.Target().code, journal);
    copy->SetLocationCallback(processor.GetLocationCallback());
    copy->SetDriverSources(driver.get());

    for (int64_t i = 0; i < section->GetEntryCount(); ++i) {
        const SectionEntry* e = section->GetEntryAt(i);
        if (!EqualIgnoringCase(e->GetKey(), u"CopyFiles")) continue;
        for (int64_t v = 0; v < e->GetValueCount(); ++v) {
            const std::u16string* value = e->GetValueAt(v);
            processor.RaiseInstallStep(u"CopyFiles");
            Common::Error r = copy->Copy(inf, folder, value ? *value : std::u16string());
            if (r.Code() != Err::Success && r.Failed()) {
                Trace(1, r.Code(), u"Install: Failed to copy from section {0}",
                      {value ? std::u16string_view(*value) : std::u16string_view()});
                return Err::CopyFailed;
            }
        }
    }

    if (section->FindEntry(u"Needs")) {
        processor.RaiseInstallStep(u"Needs");
        const std::u16string* needs = FirstValue(section, u"Needs");
        const std::u16string* include = FirstValue(section, u"Include");
        if (dependent || !needs || !include) {
            Trace(4, 0,
                  Catalogue(2011,
                            u"Setup found an invalid .inf file: Either there is no "
                            u"'Includes' or the file's format is invalid."),
                  {});
            return Err::InvalidInf;
        }
        Trace(1, 0, u"Install: Open section {0} in dependent inf {1}", {*needs, *include});
        rio_dir* inf_dir = sources.GetInfSearchDir();
        std::unique_ptr<ri_file> stream;
        // The Include name comes from the INF: one entry of the INF folder.
        if (inf_dir && is_confined_entry_name(include->c_str()))
            stream = TargetPath::OpenFile(inf_dir, *include);
        else
            Trace(1, 0, u"Install: Include '{0}' is not a file of the INF folder.", {*include});
        if (inf_dir) inf_dir->ResetError();
        if (stream) {
            InfParseError perr;
            std::unique_ptr<Inf> dep = ParseInf(stream.get(), &perr, 0);
            if (!dep) {
                Trace(4, 0, Catalogue(911, u"Setup was unable to open a dependent .inf file: {0}."),
                      {*include});
                return Err::DependentInfUnreadable;
            }
            const Section* dep_section = dep->GetSection(*needs);
            if (!dep_section) {
                Trace(
                    4, 0,
                    Catalogue(3633, u"Setup was unable to find section {0} in dependent file {1}."),
                    {*needs, *include});
                return Err::InvalidInf;
            }
            DeviceCandidates nested;
            nested.candidates[0] = dep_section;
            nested.locations[dep.get()] = inf_dir;
            nested.ids = record.ids;
            uint32_t r = OwnInstall(processor, nested, 0, sources, registry, cache, true, journal);
            if (r != Err::Success) {
                Trace(4, r, Catalogue(912, u"Failed to install a dependent file."), {}, 100);
                return r;
            }
        }
    }
    if (section->FindEntry(u"AddReg")) processor.RaiseInstallStep(u"AddReg");
    if (dependent) return Err::Success;

    const std::u16string services_name = section->GetName() + u".Services";
    if (!inf.GetSection(services_name)) {
        Trace(1, 0, u"Install: Section {0} not found", {services_name});
        return Err::Success;
    }
    processor.RaiseInstallStep(services_name);
    std::optional<std::u16string> service;
    if (!InstallServices(inf, services_name, registry, sources, &service))
        return Err::ServicesFailed;
    if (!service || service->empty()) return Err::InvalidInf;
    // Without a class GUID there is nothing true to write for the device.
    std::optional<std::u16string> guid = inf.GetClassGuid();
    if (!guid || guid->empty()) return Err::InvalidInf;

    Trace(1, 0, u"Update critical device database.", {});
    RegistryKey* cs = registry.GetCurrentControlSet();
    if (!cs) {
        Trace(1, Err::RegistryWriteFailed, u"Unable to open CurrentControlSet.", {});
        return Err::RegistryWriteFailed;
    }
    std::unique_ptr<RegistryKey> cdd = cs->OpenKey(u"control\\CriticalDeviceDatabase");
    if (!cdd) {
        Trace(1, Err::RegistryWriteFailed, u"Unable to open CriticalDeviceDatabase.", {});
        return Err::RegistryWriteFailed;
    }
    size_t index = ids.size() >= 4 ? 3 : ids.size() - 1;
    while (index > 0 && ids[index].empty()) --index;
    std::u16string key_name = Wide(ids[index]);
    for (char16_t& c : key_name)
        if (c == u'\\') c = u'#';
    processor.RaiseInstallStep(u"Install to critical database");
    std::unique_ptr<RegistryKey> entry = cdd->CreateKey(key_name);
    if (!entry) {
        Trace(1, Err::RegistryWriteFailed, u"Unable to create subkey {0}.", {key_name});
        return Err::RegistryWriteFailed;
    }
    if (!entry->SetStringValue(u"ClassGUID", *guid, false) ||
        !entry->SetStringValue(u"Service", *service, false))
        return Err::RegistryWriteFailed;
    return Err::Success;
}

}  // namespace

uint32_t Install(ProcessorContext& processor, DeviceCandidates& record, int32_t rank,
                 WinSources& sources, WindowsRegistry& registry, InfCache* cache,
                 CustomInstall* custom, bool dependent, CopyJournal* journal) {
    if (!record.ids || record.ids->empty() || !record.candidates.count(rank))
        return Err::InvalidArgument;
    const Section* section = record.candidates.at(rank);
    if (custom) {
        const Inf* inf = section->GetInf();
        Trace(1, 0, u"CustomInstall: {0} from section {1}",
              {Wide((*record.ids)[0]), section->GetName()});
        i_dir* folder = record.locations.count(inf) ? record.locations[inf] : nullptr;
        const std::u16string name = record.file_names.count(inf) ? record.file_names[inf] : u"";
        custom->PrepareInstall(folder, *record.ids, section, name);
        const auto& d = record.descriptions[rank];
        custom->SetDeviceTexts(d.first, d.second);
        return custom->RunInstall(sources, registry);
    }
    if (journal || dependent)
        return OwnInstall(processor, record, rank, sources, registry, cache, dependent, journal);
    // One candidate: its files and keys go again when it fails (also by an
    // error thrown out of it), so the next candidate starts from the
    // target's own state.
    CopyJournal own;
    registry.BeginUndo();
    uint32_t r;
    try {
        r = OwnInstall(processor, record, rank, sources, registry, cache, false, &own);
    } catch (...) {
        registry.Undo();
        own.RollBack();
        throw;
    }
    if (r == Err::Success) {
        registry.EndUndo();
        own.Commit();
    } else {
        registry.Undo();
        own.RollBack();
    }
    return r;
}

}  // namespace Migrend
