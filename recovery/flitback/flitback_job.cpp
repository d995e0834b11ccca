#include "recovery/flitback/flitback_job.h"

#include <memory>

#include "processor/backup/archive_state.h"
#include "processor/resources/resources.h"
#include "processor/resources/settings.h"
#include "recovery/flitback/flitback_archive.h"
#include "recovery/flitback/install_flitback.h"

namespace Flitback {

const char* const kMemberSettings[4] = {"flitback_driver_name", "flitback_nt_driver_name",
                                        "flitback_x64_driver_name", "flitback_winfile_list"};

namespace {

// A resource member is read whole, up to this size: the driver images and
// the list are small, and a larger member is no such file.
constexpr int64_t kMaxMember = 64ll << 20;

std::string Narrow(const std::u16string& s) {
    return Processor::String(s.c_str()).ToUtf8();
}

}  // namespace

std::optional<std::u16string> ProgramSetting(const char* key) {
    return Processor::ReadSetting(key);
}

uint32_t ProgramMember(const std::string& name, std::vector<uint8_t>& bytes) {
    std::unique_ptr<si_file> file(Processor::LookupResource(name.c_str()));
    if (!file) return JobResult::kNoMember;
    const int64_t size = file->GetSize();
    if (file->Failed() || size < 0 || size > kMaxMember) return JobResult::kMemberUnread;
    bytes.assign(size_t(size), 0);
    uint32_t done = 0;
    while (done < bytes.size()) {
        uint32_t got = 0;
        file->Read(bytes.data() + done, uint32_t(bytes.size() - done), got);
        if (file->Failed()) return JobResult::kMemberUnread;
        if (got == 0) return JobResult::kMemberUnread;  // shorter than it said
        done += got;
    }
    return 0;
}

uint32_t RunFlitbackJob(const FlitbackJobRequest& r) {
    FlitbackArchive archive;
    if (const uint32_t opened = archive.Open(Processor::String::FromUtf8(r.file), r.index))
        return opened;

    auto setting = r.setting ? r.setting : ProgramSetting;
    auto member = r.member ? r.member : ProgramMember;
    std::string names[4];
    for (int i = 0; i < 4; ++i) {
        const std::optional<std::u16string> value = setting(kMemberSettings[i]);
        if (!value || value->empty()) return JobResult::kNoSetting;
        names[i] = Narrow(*value);
    }
    std::vector<uint8_t> blocks[4];
    for (int i = 0; i < 4; ++i)
        if (const uint32_t code = member(names[i], blocks[i])) return code;

    InstallRequest install;
    install.reader = archive.Reader();
    install.image_computer = archive.Archive()->ArchiveComputer();
    install.image_name = Processor::String::FromUtf8(r.file);
    install.drivers = {{blocks[0].data(), blocks[0].size()},
                       {blocks[1].data(), blocks[1].size()},
                       {blocks[2].data(), blocks[2].size()}};
    install.file_list = {blocks[3].data(), blocks[3].size()};
    install.archive_holder = archive.Holder();
    install.machine = archive.Machine();
    install.selection = r.volumes;
    install.progress = r.progress;
    install.error = r.error;
    return InstallFlitback(install);
}

}  // namespace Flitback
