// The check of the hidden zone's file-level archives: every archive is
// checked once however many increments it holds, every check runs even
// after one failed, and any failure makes the whole check fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "backup/file_writer/multi_volume_writer.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/backup/tests/file_archive_double.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "testkit/temp_dir.h"

namespace Tessarin {
namespace {

using namespace ArchiveTest;
using Processor::AutoRef;

class FolderPlace : public DaProcessor::BackupPlace {
public:
    explicit FolderPlace(std::string path) : path_(std::move(path)) {}
    std::unique_ptr<rio_dir> LocalDirectory() override {
        return std::make_unique<posix_dir>(path_);
    }

private:
    std::string path_;
};

void WriteSlots(const std::string& folder, const char16_t* name,
                const std::vector<FileSlot>& slots) {
    posix_dir dir(folder);
    Common::Error e;
    auto writer =
        backupmedia::CreateMultiFileArchiveWriter(&dir, name, nullptr, true, INT64_MAX, 0, &e);
    ASSERT_TRUE(writer);
    const std::vector<uint8_t> b = EncodeSlots(slots);
    uint32_t done = 0;
    writer->Write(b.data(), uint32_t(b.size()), done);
    writer->Flush();
    ASSERT_EQ(done, b.size());
}

TEST(CheckOperation, EveryFileArchiveOfTheZoneIsCheckedOnceAndAnyFailureFails) {
    SlotFactory factory;
    DaProcessor::SetFileArchiveFactory(&factory);
    TestSupport::TempDir t;
    const std::string image = t.File("blank.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8ull << 20));
    da_use_emulated_images({image});
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    da_set_param(DaParam::kOpenEmulated, 0);
    std::filesystem::create_directory(t.File("place"));
    // FAAA holds two increments of one archive; FAAB one.
    WriteSlots(t.File("place"), u"FAAA.TSB", {{1000000, {1}, 2}, {2000000, {2}, 2}});
    WriteSlots(t.File("place"), u"FAAB.TSB", {{3000000, {3}, 2}});
    ASSERT_FALSE(HasFatalFailure());

    // Which archive (by its first slot's identifier) the verifier refuses.
    const struct {
        int refuse;
        bool sound;
    } cases[] = {{0, true}, {1, false}, {3, false}};
    for (const auto& c : cases) {
        std::map<int, int> verified;
        SetFileArchiveVerifier([&](DaProcessor::FileBackupReader& reader) {
            DaProcessor::FileBackupSlot slot;
            EXPECT_TRUE(reader.GetSlot(1, slot));
            ++verified[slot.id[0]];
            if (slot.id[0] == c.refuse)
                return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Corrupted);
            return Common::Error();
        });
        auto* op = new CheckArchive;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        ASSERT_TRUE(op->OpenHiddenZone(std::make_shared<FolderPlace>(t.File("place"))));
        op->SetQuietMode(1);
        ASSERT_TRUE(op->Prepare(AutoRef<Processor::Progress>())) << c.refuse;
        EXPECT_EQ(op->FileCheckCount(), 2u) << "two archives, three increments";
        EXPECT_EQ(op->RunFileChecks(), c.sound) << c.refuse;
        EXPECT_EQ(verified, (std::map<int, int>{{1, 1}, {3, 1}}))
            << "every archive is verified once, also after a failure";
        op->Complete();
    }
    SetFileArchiveVerifier(nullptr);
    DaProcessor::SetFileArchiveFactory(nullptr);
    da_shutdown();
}

}  // namespace
}  // namespace Tessarin
