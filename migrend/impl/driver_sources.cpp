#include "migrend/impl/driver_sources.h"

#include "file/name_utils.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/inf_cache.h"
#include "migrend/impl/text_compare.h"
#include "processor/error.h"
#include "processor/trace_message.h"
#include "processor/utilities_number_text.h"

namespace Migrend {

namespace {

void Trace(int32_t level, uint32_t code, const std::u16string& text) {
    Processor::TraceMessageText(level, kTraceModule, code, Processor::String(text.c_str()));
}

[[noreturn]] void Invalid(const std::u16string& text) {
    Trace(4, Err::InvalidInf, text);
    throw Common::Error(COMMON_HERE, Err::InvalidInf);
}

bool IsPlainName(const std::u16string& name) {
    return is_confined_entry_name(name.c_str());
}

const std::u16string* Value(const SectionEntry& e, int64_t index) {
    return e.GetValueAt(index);
}

bool Present(const std::u16string* v) {
    return v && !v->empty();
}

// The decoration after "<prefix>" and a full stop, or empty for the name
// itself; none for other names.
std::optional<std::u16string> Decoration(const std::u16string& name, std::u16string_view prefix) {
    if (name.size() < prefix.size() ||
        !EqualIgnoringCase(std::u16string_view(name).substr(0, prefix.size()), prefix))
        return std::nullopt;
    if (name.size() == prefix.size()) return std::u16string();
    if (name[prefix.size()] != u'.') return std::nullopt;
    return name.substr(prefix.size() + 1);
}

bool SameRecord(const SourceFileInfo& a, const SourceFileInfo& b) {
    return EqualIgnoringCase(a.name, b.name) && a.platform == b.platform &&
           EqualIgnoringCase(a.subdirectory, b.subdirectory) &&
           EqualIgnoringCase(a.disk.path, b.disk.path);
}

// False when the section or disk is not known or its path leaves the disk.
bool ReadDiskDescription(const Inf& inf, const std::u16string& section_name,
                         const std::u16string& disk_id, SourceFileInfo& record) {
    const Section* section = inf.GetSection(section_name);
    const SectionEntry* entry = section ? section->FindEntry(disk_id) : nullptr;
    if (!entry) return false;
    SourceDiskInfo disk;
    if (const std::u16string* d = Value(*entry, 0))
        disk.description = inf.Substitute(*d).value_or(u"");
    if (const std::u16string* t = Value(*entry, 1); Present(t)) disk.tag_file = *t;
    if (const std::u16string* p = Value(*entry, 3); Present(p) && *p != u".") {
        auto path = ConfinedRelativePath(*p);
        if (!path) {
            Trace(3, Err::InvalidInf,
                  u"LocateSourceFile: Disk '" + disk_id + u"' names a path outside its disk");
            return false;
        }
        disk.path = *path;
    }
    record.disk = std::move(disk);
    return true;
}

uint64_t EntrySize(i_dir* folder, const std::u16string& name) {
    std::unique_ptr<i_dir::iterator> it(folder->FindEntry(name.c_str()));
    if (!it || !it->Succeeded()) {
        folder->ResetError();
        return 0;
    }
    int64_t size = it->GetSize();
    return size > 0 ? uint64_t(size) : 0;
}

bool HasEntry(i_dir* folder, const std::u16string& name, uint64_t& size) {
    std::unique_ptr<i_dir::iterator> it(folder->FindEntry(name.c_str()));
    if (!it || !it->Succeeded()) {
        folder->ResetError();
        return false;
    }
    int64_t s = it->GetSize();
    size = s > 0 ? uint64_t(s) : 0;
    return true;
}

class DriverSourcesImpl : public DriverSources {
public:
    std::vector<SourceFileInfo> records;
    int64_t GetCount() const override { return int64_t(records.size()); }
    const SourceFileInfo* GetAt(int64_t index) const override {
        if (index < 0 || index >= GetCount()) return nullptr;
        return &records[size_t(index)];
    }
    void Merge(const DriverSources* other) override {
        if (!other) return;
        for (int64_t i = 0; i < other->GetCount(); ++i)
            AddSourceFileUnique(records, *other->GetAt(i));
    }
    std::unique_ptr<DriverSources> Clone() const override {
        return std::make_unique<DriverSourcesImpl>(*this);
    }
};

}  // namespace

bool AddSourceFileUnique(std::vector<SourceFileInfo>& list, const SourceFileInfo& record) {
    for (const SourceFileInfo& r : list)
        if (SameRecord(r, record)) return false;
    list.push_back(record);
    return true;
}

std::optional<std::u16string> ConfinedRelativePath(std::u16string_view text) {
    auto strip = [](char16_t c) { return c == u'\\' || c == u'/' || c == u'"'; };
    size_t begin = 0, end = text.size();
    while (begin < end && strip(text[begin])) ++begin;
    while (end > begin && strip(text[end - 1])) --end;
    std::u16string_view inner = text.substr(begin, end - begin);
    if (inner.empty()) return std::u16string();
    std::vector<std::u16string> parts;
    if (!SplitConfinedPath(inner, parts)) return std::nullopt;
    return std::u16string(inner);
}

void LocateSourcesImpl(const Section& section, std::vector<std::u16string>& names) {
    const Inf* inf = section.GetInf();
    auto take = [&names](const std::u16string& name) {
        if (!IsPlainName(name))
            Invalid(u"LocateSourcesImpl: '" + name + u"' is not a plain file name");
        names.push_back(name);
    };
    for (int64_t e = 0; e < section.GetEntryCount(); ++e) {
        const SectionEntry& entry = *section.GetEntryAt(e);
        if (!EqualIgnoringCase(entry.GetKey(), u"CopyFiles")) continue;
        for (int64_t v = 0; v < entry.GetValueCount(); ++v) {
            const std::u16string& value = *entry.GetValueAt(v);
            if (!value.empty() && value[0] == u'@') {
                take(value.substr(1));
                continue;
            }
            const Section* list = inf ? inf->GetSection(value) : nullptr;
            if (!list) {
                if (section.FindEntry(u"Include")) continue;
                Invalid(u"LocateSourcesImpl: Unable to find section '" + value + u"'");
            }
            for (int64_t i = 0; i < list->GetEntryCount(); ++i) {
                const SectionEntry& line = *list->GetEntryAt(i);
                const std::u16string* source = Value(line, 1);
                const std::u16string* target = Value(line, 0);
                if (Present(source))
                    take(*source);
                else if (Present(target))
                    take(*target);
                else {
                    std::string index = std::to_string(i);
                    Invalid(u"LocateSourcesImpl: Unable to identify section entry '" +
                            list->GetName() + u"':" + std::u16string(index.begin(), index.end()));
                }
            }
        }
    }
}

void LocateSourceFile(const Inf& inf, std::u16string_view name,
                      std::vector<SourceFileInfo>& results) {
    const std::u16string file(name);
    for (int64_t s = 0; s < inf.GetSectionCount(); ++s) {
        const Section& section = *inf.GetSectionAt(s);
        auto platform = Decoration(section.GetName(), u"SourceDisksFiles");
        if (!platform) continue;
        const SectionEntry* entry = section.FindEntry(file);
        if (!entry) continue;
        if (entry->GetValueCount() == 0)
            Invalid(u"LocateSourceFile: Invalid 'SourceDiskFiles', described '" + file + u"'");
        SourceFileInfo record;
        record.name = file;
        record.platform = *platform;
        if (const std::u16string* sub = Value(*entry, 1); sub && *sub != u".") {
            auto path = ConfinedRelativePath(*sub);
            if (!path) {
                Trace(3, Err::InvalidInf,
                      u"LocateSourceFile: '" + file + u"' lies outside its disk");
                continue;
            }
            record.subdirectory = *path;
        }
        if (const std::u16string* size = Value(*entry, 2); Present(size)) {
            uint64_t value = 0;
            if (!::ParseNumberText(value, std::u16string_view(*size), 10)) {
                Trace(3, Err::InvalidInf,
                      u"LocateSourceFile: 'SourceDiskFiles' contain invalid file size, entry "
                      u"describe '" +
                          file + u"'");
                value = 0;
                for (char16_t c : *size) {
                    if (c < u'0' || c > u'9' || value > (UINT64_MAX - 9) / 10) break;
                    value = value * 10 + uint64_t(c - u'0');
                }
            }
            record.size = value;
        }
        const std::u16string disk_id = *Value(*entry, 0);
        bool filled = false;
        if (platform->empty()) {
            for (int64_t n = 0; n < inf.GetSectionCount(); ++n) {
                const Section& names = *inf.GetSectionAt(n);
                if (!Decoration(names.GetName(), u"SourceDisksNames")) continue;
                SourceFileInfo copy = record;
                if (ReadDiskDescription(inf, names.GetName(), disk_id, copy)) {
                    results.push_back(std::move(copy));
                    filled = true;
                }
            }
        } else if (ReadDiskDescription(inf, u"SourceDisksNames." + *platform, disk_id, record) ||
                   ReadDiskDescription(inf, u"SourceDisksNames", disk_id, record)) {
            results.push_back(record);
            filled = true;
        }
        if (!filled)
            Trace(3, Err::InvalidInf,
                  u"LocateSourceFile: Unable locate disk description for " + file);
    }
}

std::unique_ptr<DriverSources> CreateDriverSources(i_dir* folder, const Inf* layout,
                                                   const Section* install,
                                                   std::u16string_view inf_name) {
    if (!folder || !install || !install->GetInf()) {
        Trace(4, 0, u"CreateDriverSources: Invalid arguments");
        return nullptr;
    }
    const Inf& inf = *install->GetInf();
    auto sources = std::make_unique<DriverSourcesImpl>();
    const std::u16string name(inf_name);
    if (!name.empty()) {
        SourceFileInfo record;
        record.name = name;
        record.size = EntrySize(folder, name);
        sources->records.push_back(record);
    }
    if (const Section* version = inf.GetSection(u"version")) {
        std::u16string catalog;
        const SectionEntry* entry = version->FindEntry(u"CatalogFile");
        if (entry && Present(entry->GetValueAt(0))) {
            catalog = *entry->GetValueAt(0);
        } else if (size_t dot = name.rfind(u'.'); !name.empty() && dot != std::u16string::npos) {
            catalog = name.substr(0, dot + 1) + u"cat";
        }
        if (!catalog.empty()) {
            if (!IsPlainName(catalog))
                Invalid(u"CreateDriverSources: '" + catalog + u"' is not a plain file name");
            SourceFileInfo record;
            if (HasEntry(folder, catalog, record.size)) {
                record.name = catalog;
                sources->records.push_back(record);
            }
        }
    }
    std::vector<std::u16string> names;
    LocateSourcesImpl(*install, names);
    if (const Section* co = inf.GetSection(install->GetName() + u".CoInstallers"))
        LocateSourcesImpl(*co, names);
    std::vector<SourceFileInfo> copied;
    for (const std::u16string& file : names) {
        std::vector<SourceFileInfo> found;
        LocateSourceFile(inf, file, found);
        if (layout) {
            std::vector<SourceFileInfo> more;
            LocateSourceFile(*layout, file, more);
            for (const SourceFileInfo& r : more) AddSourceFileUnique(found, r);
        }
        if (found.empty()) {
            SourceFileInfo bare;
            bare.name = file;
            found.push_back(bare);
        }
        for (const SourceFileInfo& r : found) AddSourceFileUnique(copied, r);
    }
    for (const SourceFileInfo& r : copied) AddSourceFileUnique(sources->records, r);
    return sources;
}

}  // namespace Migrend
