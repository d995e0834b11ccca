#include "migrend/impl/oem_sources.h"

#include "file/name_utils.h"
#include "migrend/impl/errors_migrend.h"
#include "processor/error.h"
#include "processor/trace_message.h"

namespace Migrend {

namespace {

class OemSources : public DriverSources {
public:
    std::vector<SourceFileInfo> records;
    int64_t GetCount() const override { return int64_t(records.size()); }
    const SourceFileInfo* GetAt(int64_t index) const override {
        if (index < 0 || index >= GetCount()) return nullptr;
        return &records[size_t(index)];
    }
    void Merge(const DriverSources*) override {
        throw Common::Error(COMMON_HERE, Err::InvalidArgument,
                            "Invalid usage, oem files doesn't specify platform");
    }
    std::unique_ptr<DriverSources> Clone() const override {
        return std::make_unique<OemSources>(*this);
    }
};

std::u16string ValueOr(const SectionEntry& e, int64_t index) {
    const std::u16string* v = e.GetValueAt(index);
    return v ? *v : std::u16string();
}

void Trace(int32_t level, const std::u16string& text) {
    Processor::TraceMessageText(level, kTraceModule, Err::InvalidInf,
                                Processor::String(text.c_str()));
}

}  // namespace

std::unique_ptr<DriverSources> CreateOemDriverSources(const Inf& oem,
                                                      std::u16string_view driver_key,
                                                      std::u16string_view oem_name) {
    const Section* files = oem.GetSection(u"Files.scsi." + std::u16string(driver_key));
    const Section* disks = oem.GetSection(u"Disks");
    if (!files || oem_name.empty()) return nullptr;
    auto sources = std::make_unique<OemSources>();
    for (int64_t i = 0; i < files->GetEntryCount(); ++i) {
        const SectionEntry& entry = *files->GetEntryAt(i);
        const std::u16string disk_id = ValueOr(entry, 0);
        const std::u16string name = ValueOr(entry, 1);
        if (name.empty()) continue;
        if (!is_confined_entry_name(name.c_str())) {
            Trace(4, u"CreateOemDriverSources: '" + name + u"' is not a plain file name");
            throw Common::Error(COMMON_HERE, Err::InvalidInf);
        }
        SourceFileInfo record;
        record.name = name;
        if (const SectionEntry* disk = disks ? disks->FindEntry(disk_id) : nullptr) {
            record.disk.description = ValueOr(*disk, 0);
            record.disk.tag_file = ValueOr(*disk, 1);
            record.disk.path = ValueOr(*disk, 2);
            if (!ConfinedRelativePath(record.disk.path)) {
                Trace(3, u"CreateOemDriverSources: disk '" + disk_id +
                             u"' names a folder outside its disk");
                continue;
            }
        }
        sources->records.push_back(std::move(record));
    }
    if (sources->records.empty()) return nullptr;
    SourceFileInfo self;
    self.name = std::u16string(oem_name);
    sources->records.push_back(std::move(self));
    return sources;
}

}  // namespace Migrend
