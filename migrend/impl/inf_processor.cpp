#include "migrend/impl/inf_processor.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/target_path.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/files_iterator.h"
#include "migrend/impl/inf_cache.h"
#include "migrend/impl/pci_ids.h"
#include "migrend/impl/text_compare.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"
#include "processor/catalogue.h"
#include "processor/string.h"
#include "processor/trace_message.h"
#include "processor/utf8.h"
#include "processor/utilities_number_text.h"

namespace Migrend {
namespace {

void Trace(int32_t level, uint32_t code, const char16_t* pattern,
           std::initializer_list<std::u16string_view> args) {
    std::vector<Processor::Variant> values;
    for (std::u16string_view a : args)
        values.push_back(
            Processor::Variant::FromString(Processor::String(a.data(), int32_t(a.size()))));
    Processor::TraceMessage(level, kTraceModule, code, Processor::String(pattern), values.data(),
                            uint32_t(values.size()));
}

const char16_t* Catalogue(uint32_t number, const char16_t* fallback) {
    const char16_t* text = Processor::MessageText(number);
    return text && *text ? text : fallback;
}

std::u16string NativePath(i_dir* d) {
    const char16_t* p = d ? d->GetNativePath() : nullptr;
    return p ? std::u16string(p) : std::u16string();
}

bool IsInfName(std::u16string_view name) {
    if (name.size() < 4) return false;
    return EqualIgnoringCase(name.substr(name.size() - 4), u".inf") &&
           !EqualIgnoringCase(name, u"layout.inf");
}

class InfProcessorImpl final : public InfProcessor, public ProcessorContext {
public:
    explicit InfProcessorImpl(int32_t platform) {
        target_.code = platform;
        target_.pattern = platform == PlatformCode::X86       ? u"[.NT[x86]]"
                          : platform == PlatformCode::Itanium ? u"[.NT[ia64]]"
                          : platform == PlatformCode::X64     ? u"[.NT[amd64]]"
                                                              : u"";
        Trace(1, 0, u"Selected platform {0}", {target_.pattern});
    }
    ~InfProcessorImpl() override {
        Trace(1, 0, u"Clear cached search directories.", {});
        locations_.clear();
        Trace(1, 0, u"Destruct inf processor.", {});
    }

    // Filters, listeners and options are kept in the order they were added.
    void AddFilter(InfFilter* f) override {
        if (f && std::find(filters_.begin(), filters_.end(), f) == filters_.end())
            filters_.push_back(f);
    }
    void RemoveFilter(InfFilter* f) override {
        filters_.erase(std::remove(filters_.begin(), filters_.end(), f), filters_.end());
    }
    bool AddSearchLocation(i_dir* directory, LocationInfo* info) override {
        if (!directory) return false;
        for (auto& l : locations_) {
            if (l.dir->CompareDirectory(directory) == 0) {
                l.dir->ResetError();
                Trace(1, 0, u"Install: Such a location '{0}' allready added",
                      {NativePath(directory)});
                return true;
            }
            l.dir->ResetError();
        }
        std::unique_ptr<i_dir> own(ReopenDirectory(directory));
        if (!own) return false;
        locations_.push_back({std::move(own), info});
        return true;
    }
    bool RemoveSearchLocation(i_dir* directory) override {
        if (!directory) return false;
        for (auto it = locations_.begin(); it != locations_.end(); ++it) {
            const bool same = it->dir->CompareDirectory(directory) == 0;
            it->dir->ResetError();
            if (same) {
                locations_.erase(it);
                return true;
            }
        }
        return false;
    }
    bool Advise(OperationsProgress* l) override {
        if (!l || std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
            return false;
        listeners_.push_back(l);
        return true;
    }
    void Unadvise(OperationsProgress* l) override {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
    }
    void SetLocationCallback(LocationCallback* c) override { callback_ = c; }

    const TargetPlatform& Target() const override { return target_; }
    LocationCallback* GetLocationCallback() override { return callback_; }
    void RaiseInstallStep(std::u16string_view step) override {
        Raise([&](OperationsProgress* l) { l->OnInstallStep(step); });
    }
    bool IsLocationForced(i_dir* folder) override {
        if (!folder) return false;
        for (auto& l : run_locations_)
            if (l.dir == folder) return l.info && l.info->IsForced();
        for (auto& l : run_locations_) {
            if (!l.info) continue;
            const int32_t rel = l.dir->CompareDirectory(folder);
            l.dir->ResetError();
            if (rel == 0 || rel == 1) return l.info->IsForced();
        }
        return false;
    }

    uint32_t Execute(const DeviceList& devices, rio_dir* root, std::u16string_view windows_name,
                     bool own_inf_folder, CustomInstall* custom) override;

private:
    struct Location {
        std::unique_ptr<i_dir> dir;
        LocationInfo* info = nullptr;
    };
    struct RunLocation {
        i_dir* dir;
        LocationInfo* info;
    };

    template <typename F>
    void Raise(F&& event) {
        snapshot_ = listeners_;
        for (OperationsProgress* l : snapshot_) event(l);
    }
    void Progress(int32_t p) {
        Raise([&](OperationsProgress* l) { l->OnProgress(p, 100); });
    }

    uint32_t CountInfFiles(i_dir* dir, uint32_t& counter, uint32_t depth, bool recursive);
    uint32_t ConsiderInf(const Inf& inf, DeviceCandidates& record, bool forced);
    uint32_t Run(const DeviceList& devices, rio_dir* root, rio_dir* windows,
                 WindowsRegistry& registry, WinSources& sources, CustomInstall* custom);

    TargetPlatform target_;
    std::vector<InfFilter*> filters_;
    std::vector<Location> locations_;
    std::vector<RunLocation> run_locations_;
    std::vector<OperationsProgress*> listeners_;
    std::vector<OperationsProgress*> snapshot_;
    LocationCallback* callback_ = nullptr;
};

uint32_t InfProcessorImpl::CountInfFiles(i_dir* dir, uint32_t& counter, uint32_t depth,
                                         bool recursive) {
    if (depth > kMaxWalkDepth) return counter;
    std::unique_ptr<i_dir::iterator> it(dir->Iterate());
    std::vector<std::u16string> subdirs;
    for (; it && it->Succeeded(); it->Next()) {
        const char16_t* n = it->GetName();
        if (!n) continue;
        std::u16string_view name(n);
        if (name == u"." || name == u"..") continue;
        if (it->GetType() >= FileType::Directory) {
            if (recursive) subdirs.emplace_back(name);
        } else if (it->GetType() == FileType::Regular && IsInfName(name)) {
            ++counter;
        }
    }
    it.reset();
    dir->ResetError();
    for (const auto& s : subdirs) {
        std::unique_ptr<i_dir> sub(dir->OpenDirectory(s.c_str()));
        dir->ResetError();
        if (sub) CountInfFiles(sub.get(), counter, depth + 1, recursive);
    }
    return counter;
}

uint32_t InfProcessorImpl::ConsiderInf(const Inf& inf, DeviceCandidates& record, bool forced) {
    if (!filters_.empty()) {
        uint32_t last = Err::InfRejected;
        bool passed = false;
        for (InfFilter* f : filters_) {
            last = f->AcceptInf(inf);
            if (last == Err::Cancelled) return Err::Cancelled;
            if (last == Err::Success) {
                passed = true;
                break;
            }
        }
        if (!passed) return last;
    }
    return RankInf(*this, inf, record, forced) ? Err::Success : Err::NoDriverLine;
}

uint32_t InfProcessorImpl::Execute(const DeviceList& devices, rio_dir* root,
                                   std::u16string_view windows_name, bool own_inf_folder,
                                   CustomInstall* custom) {
    if (!root || windows_name.empty() || devices.empty()) return Err::InvalidArgument;
    for (const auto& d : devices)
        if (d.empty()) return Err::InvalidArgument;
    // Found by the path opener, which answers none for a missing folder.
    std::unique_ptr<rio_dir> windows = TargetPath::OpenDirectory(root, windows_name);
    root->ResetError();
    if (!windows) {
        Trace(4, 0, Catalogue(2009, u"Setup was unable to open Windows directory: '{0}'"),
              {windows_name});
        return Err::InvalidArgument;
    }
    Trace(1, 0, u"Execute: Target windows - '{0}'", {NativePath(windows.get())});
    std::unique_ptr<WindowsRegistry> registry = WindowsRegistry::Create(windows.get());
    if (!registry) {
        Trace(4, 0, Catalogue(3321, u"Failed to open Windows registry."), {});
        return Err::RegistryUnavailable;
    }
    std::unique_ptr<WinSources> sources = WinSources::Create(root, std::u16string(windows_name));
    if (!sources) {
        Trace(4, 0,
              Catalogue(3956,
                        u"Setup was unable to create an object that works with Windows "
                        u"system folders."),
              {});
        return Err::CannotServeDirectories;
    }
    run_locations_.clear();
    if (own_inf_folder) {
        rio_dir* inf_dir = sources->GetInfSearchDir();
        if (locations_.empty() && !inf_dir) return Err::NoLocation;
        if (inf_dir) run_locations_.push_back({inf_dir, nullptr});
    } else if (locations_.empty()) {
        return Err::NothingInstalled;
    }
    for (auto& l : locations_) run_locations_.push_back({l.dir.get(), l.info});
    uint32_t result;
    try {
        result = Run(devices, root, windows.get(), *registry, *sources, custom);
    } catch (...) {
        run_locations_.clear();
        throw;
    }
    run_locations_.clear();
    // The installation is done only when the hives are on the disk.
    std::string why;
    if (!registry->Commit(&why)) {
        Trace(4, Err::RegistryWriteFailed, u"Execute: The registry was not written back: {0}",
              {Processor::String::FromUtf8(why).ToU16()});
        return Err::RegistryWriteFailed;
    }
    return result;
}

uint32_t InfProcessorImpl::Run(const DeviceList& devices, rio_dir*, rio_dir*,
                               WindowsRegistry& registry, WinSources& sources,
                               CustomInstall* custom) {
    Progress(0);
    // The network cards still present are the machine's: the devices of this
    // run are only those a driver is sought for (the boot devices), and
    // judged by them every present card's driver would be switched off.
    DeviceList machine;
    CollectPciDeviceIds(machine);
    CleanupOldHardware(registry, sources, machine);
    target_.major = target_.minor = 0;
    if (RegistryKey* software = registry.GetSoftwareKey())
        if (auto cv = software->OpenKey(u"Microsoft\\Windows NT\\CurrentVersion"))
            if (auto texts = cv->QueryTexts(u"CurrentVersion"); texts && !texts->empty()) {
                std::vector<std::u16string> pieces;
                SplitText((*texts)[0], u".", pieces);
                uint64_t v = 0;
                if (pieces.size() > 0 && ParseNumberText(v, pieces[0], 10)) {
                    target_.major = uint32_t(v);
                    if (pieces.size() > 1 && ParseNumberText(v, pieces[1], 10))
                        target_.minor = uint32_t(v);
                }
            }

    std::vector<DeviceCandidates> records(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) records[i].ids = &devices[i];
    std::vector<std::unique_ptr<Inf>> kept;
    std::vector<std::unique_ptr<i_dir>> folders;
    bool seen_inf = false;
    bool any_accepted = false;

    const uint32_t count = uint32_t(run_locations_.size());
    const uint32_t budget = std::max<uint32_t>(1, 50 / count);
    int32_t position = 0;
    for (RunLocation& loc : run_locations_) {
        const bool recursive = loc.info && loc.info->IsRecursive();
        uint32_t c = 1;
        CountInfFiles(loc.dir, c, 0, recursive);
        uint32_t every = 1, advance = 1;
        if (c < budget)
            advance = budget / c;
        else
            every = c / budget;
        Trace(2, 0, Catalogue(1546, u"Setup is searching '{0}' for drivers."),
              {NativePath(loc.dir)});
        const bool forced = loc.info && loc.info->IsForced();
        std::unique_ptr<FilesIterator> walk =
            recursive ? CreateRecursiveFilesIterator(loc.dir) : CreatePlainFilesIterator(loc.dir);
        i_dir* folder = nullptr;
        std::u16string name;
        uint32_t number = 0;
        while (walk && walk->Next(folder, name)) {
            if (!IsInfName(name)) continue;
            seen_inf = true;
            Raise([&](OperationsProgress* l) { l->OnExamineFile(name); });
            ++number;
            if (number % every == 0) {
                Progress(position);
                position += int32_t(advance);
            }
            std::unique_ptr<si_file> s(folder->OpenFile(name.c_str(), false));
            ri_file* stream = dynamic_cast<ri_file*>(s.get());
            if (!stream) {
                const uint32_t code = folder->ErrorCode();
                folder->ResetError();
                Trace(4, code, Catalogue(1553, u"Setup was unable to open '{0}' and skipped it."),
                      {name});
                continue;
            }
            InfParseError perr;
            std::unique_ptr<Inf> inf = ParseInf(stream, &perr, 0);
            s.reset();
            if (!inf) {
                Trace(4, 0, Catalogue(1555, u"Setup was unable to parse '{0}' and skipped it."),
                      {name});
                continue;
            }
            bool wanted = false;
            i_dir* where = nullptr;
            for (DeviceCandidates& r : records) {
                const uint32_t answer = ConsiderInf(*inf, r, forced);
                if (answer == Err::Cancelled) return Err::Cancelled;
                if (answer != Err::Success) continue;
                Trace(1, 0, u"Execute: '{0}{1}' scheduled for install", {NativePath(folder), name});
                if (!where) {
                    if (folder->CompareDirectory(loc.dir) == 0 &&
                        loc.dir->CompareDirectory(folder) == 0) {
                        where = loc.dir;
                    } else {
                        folders.emplace_back(ReopenDirectory(folder));
                        where = folders.back().get();
                    }
                    folder->ResetError();
                }
                r.locations[inf.get()] = where;
                r.file_names[inf.get()] = name;
                wanted = true;
            }
            if (wanted) {
                any_accepted = true;
                kept.push_back(std::move(inf));
            }
        }
    }
    Progress(50);
    if (!any_accepted) {
        Progress(100);
        if (!seen_inf) {
            Trace(
                4, 0,
                Catalogue(2519, u"Setup was unable to locate .inf files in the specified folders."),
                {});
            return Err::NoInfFiles;
        }
        return Err::NothingInstalled;
    }

    const int32_t share = int32_t(50 / records.size());
    int32_t at = 50;
    std::unique_ptr<InfCache> cache = CreateInfCache(sources.GetInfSearchDir(), false);
    uint32_t overall = Err::Success;
    for (DeviceCandidates& r : records) {
        Progress(at);
        at += share;
        if (r.candidates.empty()) continue;
        const std::u16string first = Processor::String::FromUtf8((*r.ids)[0]).ToU16();
        Trace(1, 0, u"Try install drivers for '{0}'", {first});
        const auto& best = r.descriptions[r.candidates.begin()->first];
        Raise([&](OperationsProgress* l) { l->OnDriverSelected(*r.ids, best.first, best.second); });
        std::vector<int32_t> order, rest;
        for (const auto& [rank, section] : r.candidates) {
            auto loc = r.locations.find(section->GetInf());
            const bool f = loc != r.locations.end() && IsLocationForced(loc->second);
            (f ? order : rest).push_back(rank);
        }
        order.insert(order.end(), rest.begin(), rest.end());
        uint32_t last = Err::NothingInstalled;
        for (int32_t rank : order) {
            last = Install(*this, r, rank, sources, registry, cache.get(), custom, false);
            if (last == Err::Success) break;
            Trace(1, last, u"Try failed, select next suitable driver.", {});
        }
        Raise([&](OperationsProgress* l) { l->OnDeviceDone(*r.ids, last); });
        if (overall == Err::Success) overall = last;
    }
    Progress(100);
    return overall;
}

}  // namespace

std::unique_ptr<InfProcessor> CreateInfProcessor(int32_t platform) {
    return std::make_unique<InfProcessorImpl>(platform);
}

}  // namespace Migrend
