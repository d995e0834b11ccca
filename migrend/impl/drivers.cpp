#include "migrend/impl/drivers.h"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "file/target_path.h"
#include "migrend/impl/driver_source_dir.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/inf_cache.h"
#include "migrend/impl/inf_processor.h"
#include "migrend/impl/oem_sources.h"
#include "migrend/impl/text_compare.h"
#include "processor/error.h"
#include "processor/string.h"
#include "processor/trace_message.h"

namespace Migrend {
namespace {

void Trace(int32_t level, const char16_t* pattern,
           std::initializer_list<std::u16string_view> args = {}) {
    std::vector<Processor::Variant> values;
    for (std::u16string_view a : args)
        values.push_back(
            Processor::Variant::FromString(Processor::String(a.data(), int32_t(a.size()))));
    Processor::TraceMessage(level, kTraceModule, 0, Processor::String(pattern), values.data(),
                            uint32_t(values.size()));
}

[[noreturn]] void Throw(uint32_t code) {
    throw Common::Error(COMMON_HERE, code);
}

std::u16string NativePath(i_dir* d) {
    const char16_t* p = d ? d->GetNativePath() : nullptr;
    return p ? std::u16string(p) : std::u16string();
}

class DriverImpl : public PrivateDriver, public Sources {
    PROCESSOR_IMPLEMENTS(PrivateDriver, Sources)
public:
    DriverImpl(std::u16string identifier, std::u16string description,
               std::unique_ptr<DriverSources> sources, std::shared_ptr<ri_dir> folder,
               std::u16string install)
        : identifier_(std::move(identifier)),
          description_(std::move(description)),
          sources_(std::move(sources)),
          folder_(std::move(folder)),
          install_(std::move(install)) {}

    // Driver
    std::u16string GetIdentifier() override { return identifier_; }
    std::u16string GetDescription() override { return description_; }
    Processor::AutoRef<Sources> GetSources(Processor::AutoRef<DriverCallback> callback) override {
        callback_ = std::move(callback);
        return Processor::AutoRef<Sources>(static_cast<Sources*>(this));
    }
    uint32_t GetInfInfo(std::u16string& path) override {
        path = inf_path_;
        return checksum_;
    }
    // PrivateDriver
    const DriverSources* GetDriverSources() override { return sources_.get(); }
    std::shared_ptr<ri_dir> GetInfFolder() override { return folder_; }
    std::u16string GetInstallSection() override { return install_; }
    Processor::AutoRef<DriverCallback> GetDriverCallback() override { return callback_; }
    void SetInfInfo(uint32_t checksum, const std::u16string& path) override {
        checksum_ = checksum;
        inf_path_ = path;
    }
    // Sources: the driver's one folder, the view of its files.
    int64_t GetCount() override { return 1; }
    ri_dir* GetAt(int64_t index) override {
        if (index != 0) return nullptr;
        if (!view_) view_ = std::make_unique<DriverSourceDir>(this);
        return view_.get();
    }
    void SetDriverCallback(Processor::AutoRef<DriverCallback> callback) override {
        callback_ = std::move(callback);
    }

    DriverSources* MutableSources() { return sources_.get(); }

private:
    Processor::AutoRef<DriverCallback> callback_;
    std::u16string identifier_;
    std::u16string description_;
    std::unique_ptr<DriverSources> sources_;
    std::shared_ptr<ri_dir> folder_;
    std::unique_ptr<DriverSourceDir> view_;
    std::u16string install_;
    uint32_t checksum_ = 0;
    std::u16string inf_path_;
};

// A sequence with the position of the last lookup remembered, so that
// reading in order costs one step each.
template <class T>
class RememberingList {
public:
    size_t Size() const { return items_.size(); }
    void Append(T item) {
        items_.push_back(std::move(item));
        last_.reset();
    }
    void Erase(size_t index) {
        items_.erase(items_.begin() + std::ptrdiff_t(index));
        last_.reset();
    }
    const T* At(size_t index) {
        if (index >= items_.size()) return nullptr;
        last_ = index;
        return &items_[index];
    }
    const std::vector<T>& Items() const { return items_; }

private:
    std::vector<T> items_;
    std::optional<size_t> last_;
};

class CombinedSources : public Sources {
    PROCESSOR_IMPLEMENTS(Sources)
public:
    explicit CombinedSources(Processor::AutoRef<DriverCallback> callback)
        : callback_(std::move(callback)) {}
    int64_t GetCount() override { return int64_t(folders_.Size()); }
    ri_dir* GetAt(int64_t index) override {
        if (index < 0) return nullptr;
        const auto* folder = folders_.At(size_t(index));
        return folder ? folder->get() : nullptr;
    }
    void SetDriverCallback(Processor::AutoRef<DriverCallback> callback) override {
        callback_ = std::move(callback);
    }
    // Unless a held folder is the same directory.
    void Add(std::shared_ptr<ri_dir> folder) {
        for (const auto& held : folders_.Items())
            if (held == folder || held->CompareDirectory(folder.get()) == 0) return;
        folders_.Append(std::move(folder));
    }

private:
    RememberingList<std::shared_ptr<ri_dir>> folders_;
    Processor::AutoRef<DriverCallback> callback_;
};

class DriverListImpl : public PrivateDriverList {
    PROCESSOR_IMPLEMENTS(PrivateDriverList)
public:
    uint32_t GetCount() override { return uint32_t(drivers_.Size()); }
    Processor::AutoRef<Driver> GetAt(uint32_t index) override {
        const auto* driver = drivers_.At(index);
        return driver ? Processor::AutoRef<Driver>(*driver) : Processor::AutoRef<Driver>();
    }
    Processor::AutoRef<Sources> GetSources(Processor::AutoRef<DriverCallback> callback) override {
        if (combined_) return combined_;
        auto* made = new CombinedSources(std::move(callback));
        Processor::AutoRef<Sources> ref(made);
        for (const auto& driver : drivers_.Items()) {
            std::shared_ptr<ri_dir> folder = driver->GetInfFolder();
            if (!folder) return Processor::AutoRef<Sources>();
            made->Add(std::move(folder));
        }
        combined_ = ref;
        return combined_;
    }
    bool Merge(Processor::AutoRef<DriverList> other) override {
        if (!other) return false;
        if (static_cast<Processor::Interface*>(other.Raw()) ==
            static_cast<Processor::Interface*>(static_cast<DriverList*>(this)))
            return true;
        std::vector<Processor::AutoRef<PrivateDriver>> taken;
        for (uint32_t i = 0; i < other->GetCount(); ++i) {
            auto driver = Processor::QueryFrom<PrivateDriver>(other->GetAt(i).Raw());
            if (!driver) return false;
            taken.push_back(std::move(driver));
        }
        for (auto& driver : taken) drivers_.Append(std::move(driver));
        return true;
    }
    bool AddDriver(Processor::AutoRef<Driver> driver) override {
        auto private_driver = Processor::QueryFrom<PrivateDriver>(driver.Raw());
        if (!private_driver) return false;
        drivers_.Append(std::move(private_driver));
        return true;
    }
    bool RemoveDriver(Processor::AutoRef<Driver> driver) override {
        if (!driver) return false;
        auto* wanted = static_cast<Processor::Interface*>(driver.Raw());
        for (size_t i = 0; i < drivers_.Size(); ++i)
            if (static_cast<Processor::Interface*>(drivers_.Items()[i].Raw()) == wanted) {
                drivers_.Erase(i);
                return true;
            }
        return false;
    }
    void AppendDriver(Processor::AutoRef<PrivateDriver> driver) override {
        if (driver) drivers_.Append(std::move(driver));
    }

    // The drivers as they are, for the enumeration's duplicate test.
    const std::vector<Processor::AutoRef<PrivateDriver>>& Drivers() const {
        return drivers_.Items();
    }

private:
    RememberingList<Processor::AutoRef<PrivateDriver>> drivers_;
    Processor::AutoRef<Sources> combined_;
};

// Install-section decorations tried for a model line, in this order.
constexpr const char16_t* kDecorations[] = {u"nt", u"ntx86", u"ntia64", u"amd64", u"ntamd64"};

struct EnumerationContext {
    std::shared_ptr<ri_dir> folder;
    DriverListImpl* list = nullptr;
    std::unique_ptr<InfCache> cache;
    std::u16string layout;
    std::u16string manufacturer;
    // The drivers made so far, kept alive by the list.
    std::vector<DriverImpl*> made;
};

std::unique_ptr<DriverSources> SectionSources(EnumerationContext& context, const Inf& inf,
                                              const Section& section,
                                              const std::u16string& inf_path) {
    const Inf* layout = context.layout.empty() ? nullptr : context.cache->OpenInf(context.layout);
    (void)inf;
    return CreateDriverSources(context.folder.get(), layout, &section, inf_path);
}

std::unique_ptr<DriverSources> InstallSources(EnumerationContext& context, const Inf& inf,
                                              const std::u16string& install,
                                              const std::u16string& inf_path) {
    std::unique_ptr<DriverSources> result;
    if (const Section* plain = inf.GetSection(install))
        result = SectionSources(context, inf, *plain, inf_path);
    for (const char16_t* decoration : kDecorations) {
        const Section* decorated = inf.GetSection(install + u"." + decoration);
        if (!decorated) continue;
        auto more = SectionSources(context, inf, *decorated, inf_path);
        if (!more) continue;
        if (!result)
            result = std::move(more);
        else
            result->Merge(more.get());
    }
    return result;
}

void EnumerateDevices(EnumerationContext& context, const Inf& inf, const Section& models) {
    const std::u16string* cached_path = context.cache->GetInfPath(&inf);
    const std::u16string inf_path = cached_path ? *cached_path : std::u16string();
    std::u16string remembered;
    std::unique_ptr<DriverSources> kept;
    for (int64_t i = 0; i < models.GetEntryCount(); ++i) {
        const SectionEntry& line = *models.GetEntryAt(i);
        if (line.GetValueCount() < 2) {
            Trace(4, u"EnumerateDevices({0}): Unable to locate hardware IDs for '{1}', skip",
                  {inf_path, line.GetKey()});
            continue;
        }
        std::u16string description = inf.Substitute(line.GetKey()).value_or(u"");
        std::u16string install = *line.GetValueAt(0);
        try {
            DriverImpl* known = nullptr;
            for (size_t d = context.made.size(); d-- > 0;) {
                DriverImpl* driver = context.made[d];
                if (EqualIgnoringCase(driver->GetIdentifier(), context.manufacturer) &&
                    EqualIgnoringCase(driver->GetDescription(), description)) {
                    known = driver;
                    break;
                }
            }
            if (known && EqualIgnoringCase(known->GetInstallSection(), install)) continue;
            std::unique_ptr<DriverSources> sources;
            if (!remembered.empty() && EqualIgnoringCase(install, remembered)) {
                if (kept) sources = kept->Clone();
            } else {
                sources = InstallSources(context, inf, install, inf_path);
                if (sources) {
                    remembered = install;
                    kept = sources->Clone();
                }
            }
            if (!sources) {
                Trace(4, u"EnumerateDevices: Install section not found in {0}", {inf_path});
                Throw(Err::InvalidInf);
            }
            if (known) {
                known->MutableSources()->Merge(sources.get());
                continue;
            }
            auto* driver = new DriverImpl(context.manufacturer, description, std::move(sources),
                                          context.folder, install);
            Processor::AutoRef<PrivateDriver> ref(driver);
            driver->SetInfInfo(inf.GetChecksum(), inf_path);
            context.list->AppendDriver(ref);
            context.made.push_back(driver);
        } catch (const Common::Error& e) {
            if (e.Code() != Err::InvalidInf) throw;
            Trace(3, u"EnumerateDevices: Skip '{0}', because inf is invalid", {description});
        }
    }
}

void AppendToList(EnumerationContext& context, const std::u16string& name) {
    const Inf* inf = context.cache->OpenInf(name);
    if (!inf) return;
    context.layout = inf->GetLayoutFile().value_or(u"");
    const Section* manufacturer = inf->GetSection(u"manufacturer");
    if (!manufacturer) {
        Trace(1, u"AppendToList: There are no drivers in '{0}'", {name});
        return;
    }
    for (int64_t i = 0; i < manufacturer->GetEntryCount(); ++i) {
        const SectionEntry& line = *manufacturer->GetEntryAt(i);
        context.manufacturer = inf->Substitute(line.GetKey()).value_or(u"");
        const std::u16string models = *line.GetValueAt(0);
        if (models.empty()) {
            Trace(1, u"AppendToList: Unable to find device section - '{0}', skip",
                  {context.manufacturer});
            continue;
        }
        std::vector<std::u16string> candidates{models};
        for (int64_t v = 1; v < line.GetValueCount(); ++v)
            candidates.push_back(models + u"." + *line.GetValueAt(v));
        for (int64_t s = 0; s < inf->GetSectionCount(); ++s) {
            const Section* section = inf->GetSectionAt(s);
            for (const auto& candidate : candidates)
                if (EqualIgnoringCase(section->GetName(), candidate)) {
                    EnumerateDevices(context, *inf, *section);
                    break;
                }
        }
    }
}

void AppendOem(EnumerationContext& context) {
    std::unique_ptr<si_file> opened = TargetPath::OpenFile(context.folder.get(), u"txtsetup.oem");
    auto* stream = dynamic_cast<ri_file*>(opened.get());
    if (!stream) {
        Trace(4, u"OpenOem: Unable to open oem, skip");
        return;
    }
    auto oem = ParseInf(stream, nullptr, InfFlag::Txtsetup | InfFlag::Checksum);
    if (!oem) {
        Trace(1, u"OpenOem: Failed to parse oem, skip");
        return;
    }
    const Section* scsi = oem->GetSection(u"scsi");
    if (!scsi) {
        Trace(1, u"AppendOem: File '{0}' doesn't contain 'scsi' section.", {u"txtsetup.oem"});
        return;
    }
    for (int64_t i = 0; i < scsi->GetEntryCount(); ++i) {
        const SectionEntry& line = *scsi->GetEntryAt(i);
        std::unique_ptr<DriverSources> sources;
        try {
            sources = CreateOemDriverSources(*oem, line.GetKey(), u"txtsetup.oem");
        } catch (const Common::Error& e) {
            if (e.Code() != Err::InvalidInf) throw;
        }
        if (!sources) {
            Trace(1, u"AppendOem: Skip drivers '{0}' section in '{1}'.",
                  {line.GetKey(), u"txtsetup.oem"});
            continue;
        }
        auto* driver =
            new DriverImpl(u"SCSI", *line.GetValueAt(0), std::move(sources), context.folder, u"");
        Processor::AutoRef<PrivateDriver> ref(driver);
        driver->SetInfInfo(oem->GetChecksum(), u"txtsetup.oem");
        context.list->AppendDriver(ref);
    }
}

bool IsInfFileName(const std::u16string& name) {
    return name.size() > 4 &&
           EqualIgnoringCase(std::u16string_view(name).substr(name.size() - 4), u".inf");
}

}  // namespace

std::shared_ptr<ri_dir> ShareFolder(i_dir* folder) {
    if (!folder) return nullptr;
    std::unique_ptr<i_dir> handle(folder->OpenDirectory(u"."));
    folder->ResetError();
    auto* readable = dynamic_cast<ri_dir*>(handle.get());
    if (!readable) return nullptr;
    handle.release();
    return std::shared_ptr<ri_dir>(readable);
}

Processor::AutoRef<PrivateDriverList> CreateDriverList() {
    return Processor::AutoRef<PrivateDriverList>(new DriverListImpl());
}

Processor::AutoRef<DriverList> EnumDrivers(ri_dir* folder, const std::u16string* inf_name) {
    if (!folder) {
        Trace(4, u"EnumDrivers: Invalid argument");
        Throw(Err::InvalidArgument);
    }
    auto* impl = new DriverListImpl();
    Processor::AutoRef<PrivateDriverList> list(impl);
    Trace(2, u"Start driver enumeration in folder '{0}'", {NativePath(folder)});
    EnumerationContext context;
    context.folder = ShareFolder(folder);
    if (!context.folder) {
        Trace(4, u"EnumDrivers: Unable to open inf directory");
        Throw(Err::TargetDirMissing);
    }
    context.list = impl;
    context.cache = CreateInfCache(context.folder.get(), true);
    if (inf_name) {
        AppendToList(context, *inf_name);
        return Processor::AutoRef<DriverList>(list);
    }
    if (TargetPath::FindName(context.folder.get(), u"txtsetup.oem")) {
        Trace(1, u"Found txtsetup.oem, use it instead os parsing inf files");
        AppendOem(context);
        return Processor::AutoRef<DriverList>(list);
    }
    std::unique_ptr<i_dir::iterator> it(context.folder->Iterate());
    if (!it) {
        Trace(4, u"EnumDrivers: Unable to open inf directory");
        Throw(Err::TargetDirMissing);
    }
    // The names first: reading an INF must not disturb the walk.
    std::vector<std::u16string> names;
    for (; it->Succeeded(); it->Next()) {
        if (it->GetType() >= FileType::Directory) continue;
        const char16_t* name = it->GetName();
        if (!name) continue;
        std::u16string text(name);
        if (IsInfFileName(text) && TargetPath::IsPlainComponent(text)) names.push_back(text);
    }
    for (const auto& name : names) AppendToList(context, name);
    return Processor::AutoRef<DriverList>(list);
}

Processor::AutoRef<Driver> CreateDriverFromSection(const std::u16string& identifier,
                                                   const std::u16string& description,
                                                   const Section& install,
                                                   std::shared_ptr<ri_dir> folder,
                                                   const std::u16string& inf_name) {
    auto sources = CreateDriverSources(folder.get(), nullptr, &install, inf_name);
    if (!sources) {
        Trace(1, u"Unable to enum driver sources from '{0}'.", {inf_name});
        return {};
    }
    auto* driver = new DriverImpl(identifier, description, std::move(sources), std::move(folder),
                                  install.GetName());
    Processor::AutoRef<PrivateDriver> ref(driver);
    driver->SetInfInfo(install.GetInf() ? install.GetInf()->GetChecksum() : 0, inf_name);
    return Processor::AutoRef<Driver>(ref);
}

}  // namespace Migrend
