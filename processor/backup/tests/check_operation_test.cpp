// The check of the hidden zone's file-level archives: every archive is
// checked once however many increments it holds, every check runs even
// after one failed, and any failure makes the whole check fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/backup/tests/file_archive_double.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_archive_check.h"
#include "processor/diskadm/da_archive_image.h"
#include "processor/diskadm/da_hooks.h"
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

// What the administration layer's progress hook is told: (done, total).
std::vector<std::pair<uint32_t, uint32_t>>& Reported() {
    static std::vector<std::pair<uint32_t, uint32_t>> calls;
    return calls;
}
void RecordProgress(void*, uint8_t, uint32_t done, uint32_t total) {
    Reported().push_back({done, total});
}

// An image archive made by the engine's builder, in volume files of at most
// the given bytes, opened as the archive of an archive computer.
std::unique_ptr<DaProcessor::ImageReaderArchive> MadeArchive(const std::string& folder,
                                                             Source& source, int64_t volume) {
    posix_dir dir(folder);
    Common::Error e;
    auto writer =
        backupmedia::CreateMultiFileArchiveWriter(&dir, u"check.tib", nullptr, true, volume, 0, &e);
    if (!writer) return nullptr;
    std::unique_ptr<resizer::BackupImageBuilder> builder;
    if (resizer::CreateBackupImageBuilder(std::move(writer), builder).Failed()) return nullptr;
    if (BackUp(*builder, source, "checked").Failed() || builder->Close().Failed()) return nullptr;
    builder.reset();
    auto volumes = backupmedia::CreateMultiFileArchiveReader(&dir, u"check.tib", nullptr, e);
    if (!volumes) return nullptr;
    std::unique_ptr<resizer::BackupImageReader> reader;
    if (resizer::CreateBackupImageReader(std::move(volumes), reader).Failed()) return nullptr;
    return std::make_unique<DaProcessor::ImageReaderArchive>(std::move(reader));
}

TEST(CheckOperation, AnImageCheckLastsAsLongAsItsArchiveAndItsProgressRisesToTheEnd) {
    TestSupport::TempDir t;
    InstallImageArchiveChecker();
    DaProcessor::ArchiveChecker* checker = DaProcessor::ArchiveCheckerSlot();
    ASSERT_NE(checker, nullptr);
    const DaHooks::ProgressHook before = DaHooks::SetProgress(RecordProgress);
    // One volume, and volumes of 512 KiB: the check then reads the archive
    // in passes, one volume after the other from the last.
    const struct {
        const char* folder;
        int64_t volume;
    } cases[] = {{"one", INT64_MAX}, {"volumes", 512 << 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::filesystem::create_directory(t.File(c.folder));
        Source source(t.File(std::string(c.folder) + ".img"), 4096, 31);  // 2 MiB of noise
        std::unique_ptr<DaProcessor::ImageReaderArchive> archive =
            MadeArchive(t.File(c.folder), source, c.volume);
        ASSERT_TRUE(archive);
        // The archive's bytes: what its volume files hold.
        uint64_t bytes = 0;
        size_t files = 0;
        for (const auto& f : std::filesystem::directory_iterator(t.File(c.folder))) {
            bytes += std::filesystem::file_size(f.path());
            ++files;
        }
        EXPECT_EQ(files > 1, c.volume != INT64_MAX);
        const uint64_t size = checker->Size(archive.get());
        EXPECT_GT(size, 2u << 20) << "noise does not compress";
        EXPECT_LE(size, bytes);
        EXPECT_GE(size + files * 4096, bytes) << "the volume files hold the archive";
        // The planned check lasts in proportion to that size.
        EXPECT_EQ(DaProcessor::ArchiveCheckDuration(size, true, 1000), size);

        Reported().clear();
        const std::atomic<uint8_t> cancel{0};
        EXPECT_FALSE(checker->Check(archive.get(), &cancel).Failed());
        const std::vector<std::pair<uint32_t, uint32_t>> calls = Reported();
        ASSERT_GE(calls.size(), 32u) << "32 chunks of 64 KiB are read";
        EXPECT_EQ(calls.front(), std::make_pair(0u, uint32_t(size)));
        for (size_t i = 1; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].second, uint32_t(size));
            EXPECT_GE(calls[i].first, calls[i - 1].first) << "call " << i;
        }
        EXPECT_EQ(calls.back(), std::make_pair(uint32_t(size), uint32_t(size)));
    }
    DaHooks::SetProgress(before);
}

}  // namespace
}  // namespace Tessarin
