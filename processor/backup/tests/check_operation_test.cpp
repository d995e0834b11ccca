// The check of the hidden zone's file-level archives: every archive is
// checked once however many increments it holds, every check runs even
// after one failed, and any failure makes the whole check fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/backup/tests/file_archive_double.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_archive_check.h"
#include "processor/diskadm/da_archive_image.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/messenger.h"
#include "processor/nls/message_format.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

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

// A cancel while the zone's first file-level archive is verified reaches
// that archive's reader (which stops the verification), no further archive
// is verified, and the check answers false.
TEST(CheckOperation, ACancelDuringAFileCheckStopsItsReaderAndTheRest) {
    SlotFactory factory;
    DaProcessor::SetFileArchiveFactory(&factory);
    TestSupport::TempDir t;
    const std::string image = t.File("blank.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 8ull << 20));
    da_use_emulated_images({image});
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    da_set_param(DaParam::kOpenEmulated, 0);
    std::filesystem::create_directory(t.File("place"));
    WriteSlots(t.File("place"), u"FAAA.TSB", {{1000000, {1}, 2}});
    WriteSlots(t.File("place"), u"FAAB.TSB", {{3000000, {3}, 2}});
    ASSERT_FALSE(HasFatalFailure());
    auto* op = new CheckArchive;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    ASSERT_TRUE(op->OpenHiddenZone(std::make_shared<FolderPlace>(t.File("place"))));
    op->SetQuietMode(1);
    ASSERT_TRUE(op->Prepare(AutoRef<Processor::Progress>()));
    ASSERT_EQ(op->FileCheckCount(), 2u);
    std::vector<int> verified;
    bool stopped = false;
    SetFileArchiveVerifier([&](DaProcessor::FileBackupReader& reader) {
        DaProcessor::FileBackupSlot slot;
        EXPECT_TRUE(reader.GetSlot(1, slot));
        verified.push_back(slot.id[0]);
        // The user cancels from the window's thread while this one reads.
        std::thread([&] { op->Cancel(); }).join();
        stopped = static_cast<SlotReader&>(reader).cancelled;
        return stopped ? Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Cancelled)
                       : Common::Error();
    });
    EXPECT_FALSE(op->RunFileChecks());
    EXPECT_TRUE(stopped) << "the cancel did not reach the reader that was verifying";
    EXPECT_EQ(verified.size(), 1u);
    op->Complete();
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

// A folder that the archive locations take for a CD/DVD drive (the drive
// of this machine is a folder whose contents the test changes as a person
// changes discs).
class DiscDrive : public posix_dir {
public:
    using posix_dir::posix_dir;
    uint32_t GetDirectoryType() override { return DaProcessor::MediaCode::Optical; }
    DiscDrive* OpenPathDirectory(const char16_t** path) override {
        std::unique_ptr<posix_dir> plain(posix_dir::OpenPathDirectory(path));
        if (!plain) return nullptr;
        return new DiscDrive(Processor::String(plain->GetNativePath()).ToUtf8());
    }
};

// The person at the drive: each question is answered Retry after a disc
// is put in; the discs in turn hold the given files (copies of the
// archive).
class DiscChanger : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    DiscChanger(std::string drive, std::string archive, std::vector<std::vector<std::string>> discs)
        : drive_(std::move(drive)), archive_(std::move(archive)), discs_(std::move(discs)) {}
    uint32_t Show(const Processor::DaTextRecord&) override {
        if (asked >= discs_.size()) return 0;  // no more discs: cancel
        for (const auto& e : std::filesystem::directory_iterator(drive_))
            std::filesystem::remove(e.path());
        for (const std::string& entry : discs_[asked]) {
            // "!name": a copy with one byte in its middle altered.
            const bool damaged = entry[0] == '!';
            const std::string path = drive_ + "/" + entry.substr(damaged ? 1 : 0);
            std::filesystem::copy_file(archive_, path);
            if (!damaged) continue;
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(std::streamoff(std::filesystem::file_size(path) / 2));
            const char byte = char(f.peek());
            f.seekp(f.tellg());
            f.put(char(byte ^ 0x5A));
        }
        ++asked;
        return 0x200;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    size_t asked = 0;

private:
    std::string drive_, archive_;
    std::vector<std::vector<std::string>> discs_;
};

TEST(CheckOperation, ACheckOnADiscFindsTheArchivesNumberedVolume) {
    TestSupport::TempDir t;
    Source source(t.File("source.img"), 2048, 17);
    const std::string archive = t.File("made.tib");
    const Platform::RunResult made =
        TestSupport::RunTool({IMAGE_TOOL, "backup", archive, t.File("source.img"), "0:2048"});
    ASSERT_EQ(made.status, 0) << made.err;
    // The discs put in after each question, and how many questions the
    // check asks before it verifies the archive (0: it gives up).
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> discs;
        size_t questions;
        const char* found;
        bool sound = true;  // the volume found verifies
    } cases[] = {
        {"the first disc holds volume 2", {{"image2.tib"}}, 1, "image2.tib"},
        {"numbers that are no volume are passed over",
         {{"image0.tib", "imageA.tib", "image.tib.1", "other3.tib"}, {"image12.tib"}},
         2,
         "image12.tib"},
        {"no disc holds it", {{"image0.tib"}, {"images.tib"}}, 0, nullptr},
        {"the volume found is damaged", {{"!image3.tib"}}, 1, "image3.tib", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string drive = t.File(std::string("drive-") + std::to_string(&c - cases));
        std::filesystem::create_directory(drive);
        da_init(DaInit::kNoLocal);
        auto* op = new CheckArchive;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        AutoRef<DiscChanger> person(new DiscChanger(drive, archive, c.discs));
        op->SetQuestionHandler(AutoRef<Processor::Messenger>(person.Get()));
        DiscDrive root(drive);
        ASSERT_TRUE(op->OpenArchiveFile(Processor::String(u"image.tib"), &root));
        ASSERT_TRUE(op->Location()->IsOptical());
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(keep));
        const uint32_t result = batch->Run();
        if (c.found) {
            EXPECT_EQ(result == 0, c.sound);
            EXPECT_EQ(person->asked, c.questions);
            EXPECT_EQ(op->Location()->GetName().ToUtf8(), c.found);
        } else {
            EXPECT_NE(result, 0u);
            EXPECT_EQ(person->asked, c.discs.size());
            EXPECT_EQ(op->Location()->GetName().ToUtf8(), "image.tib") << "keeps its first name";
        }
        keep = nullptr;
        da_shutdown();
    }
}

// The summary names the archive (a file in quotes), its type, its
// increments, its description (outside text: shown, never taken as
// mark-up) and when it was made.
TEST(CheckOperation, TheSummaryTellsWhatTheArchiveIs) {
    SlotFactory factory;
    DaProcessor::SetFileArchiveFactory(&factory);
    TestSupport::TempDir t;
    std::filesystem::create_directory(t.File("images"));
    std::filesystem::create_directory(t.File("files"));
    {
        Source source(t.File("source.img"), 256, 5);
        posix_dir dir(t.File("images"));
        Common::Error e;
        auto writer = backupmedia::CreateMultiFileArchiveWriter(&dir, u"check.tib", nullptr, true,
                                                                INT64_MAX, 0, &e);
        ASSERT_TRUE(writer);
        std::unique_ptr<resizer::BackupImageBuilder> builder;
        ASSERT_FALSE(resizer::CreateBackupImageBuilder(std::move(writer), builder).Failed());
        ASSERT_FALSE(BackUp(*builder, source, "nightly <bold>copy</bold>").Failed());
        ASSERT_FALSE(builder->Close().Failed());
    }
    // Two increments of a file-level archive, the newer made in 2009.
    WriteSlots(t.File("files"), u"FAAA.TSB", {{1000000, {1}, 2}, {1234567890000, {2}, 1}});
    ASSERT_FALSE(HasFatalFailure());
    // The newer increment's time, as the date style of this locale and zone
    // writes it.
    Processor::String newer;
    {
        std::unique_ptr<Processor::MessageFormat> f(Processor::MessageFormat::create());
        const Processor::Variant when = Processor::Variant::FromDate(1234567890000.0);
        f->Format(newer, Processor::String(u"{0,date_time}"), &when, 1);
    }
    const struct {
        const char* folder;
        const char16_t* name;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    } cases[] = {
        {"images",
         u"check.tib",
         {"\"" + t.File("images") + "/check.tib\"", "Type: Image",
          "Description: nightly <bold>copy</bold>", "Created: "},
         {"Increments", "Type: File"}},
        {"files",
         u"FAAA.TSB",
         {"Type: File", "Increments: 2", "Created: " + newer.ToUtf8()},
         {"Type: Image", "Description"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        CheckArchive op;
        posix_dir dir(t.File(c.folder));
        ASSERT_TRUE(op.OpenArchiveFile(Processor::String(c.name), &dir));
        Processor::String summary;
        ASSERT_GT(op.GetSummary(summary), 0);
        Processor::StripMessageMarkup(summary);
        const std::string shown = summary.ToUtf8();
        for (const std::string& s : c.shown)
            EXPECT_NE(shown.find(s), std::string::npos) << s << " in " << shown;
        for (const std::string& s : c.absent)
            EXPECT_EQ(shown.find(s), std::string::npos) << s << " in " << shown;
    }
    DaProcessor::SetFileArchiveFactory(nullptr);
}

}  // namespace
}  // namespace Tessarin
