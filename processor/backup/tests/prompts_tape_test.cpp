// The prompts over real media: an image written across two tapes of the
// file-backed tape drive by a backup whose question handler plays the
// person at the drive (it inserts the tape asked for and presses OK), read
// back by a restore that asks for the tapes the same way, and restored byte
// for byte. The questions are judged by their codes and volume numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/standin/file_tape.h"
#include "backup/tape_device.h"
#include "processor/backup/archive_prompts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"
#include "processor/trace.h"
#include "testkit/temp_dir.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::DaTextRecord;
using Processor::String;

constexpr const char* kNode = "/dev/nst0";

// The person at the drive: each question for a medium gets the next tape
// in the drive and OK (Retry for a read question).
class AtTheDrive : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    AtTheDrive(backupmedia::standin::FileTapeDrive& drive, const TestSupport::TempDir& dir)
        : drive_(drive), dir_(dir) {}
    uint32_t Show(const DaTextRecord& m) override {
        shown.push_back(m);
        if (shown.size() > 12) return 0x20000;  // a loop of questions: cancel
        if (m.code == PromptCode::NextMedium) ++tape_;
        if (!(m.flags & 0x20)) {
            // A reader asks for a volume by number ("Volume N").
            const std::string t = m.text.ToUtf8();
            const size_t at = t.find("Volume ");
            if (at != std::string::npos) tape_ = std::stoi(t.substr(at + 7));
            // Asked for the last medium: the last tape written.
            if (m.details.ToUtf8().find("last media") != std::string::npos)
                while (std::filesystem::exists(dir_.File("tape" + std::to_string(tape_ + 1))))
                    ++tape_;
        }
        drive_.Insert(kNode, dir_.File("tape" + std::to_string(tape_)));
        return (m.flags & 0x20) ? 0x20u : 0x200u;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    std::vector<DaTextRecord> shown;

private:
    backupmedia::standin::FileTapeDrive& drive_;
    const TestSupport::TempDir& dir_;
    int tape_ = 1;
};

class PromptsOnTape : public ::testing::Test {
protected:
    void SetUp() override {
        da_init(DaInit::kNoLocal);
        backupmedia::SetTapeDeviceForTests(&drive_);
        std::strcpy(record_.identifier, kNode);
        record_.kind = backupmedia::kDeviceTape;
        drive_.capacity = 2ull << 20;
        drive_.Insert(kNode, dir_.File("tape1"));
    }
    void TearDown() override {
        backupmedia::SetTapeDeviceForTests(nullptr);
        da_shutdown();
    }

    // Backs the source up across the tapes of the drive, the person at the
    // drive answering; judges the questions of the write.
    void WriteAcrossTapes(ArchiveTest::Source& source) {
        AutoRef<AtTheDrive> person(new AtTheDrive(drive_, dir_));
        auto* backup = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(backup));
        backup->SetQuestionHandler(AutoRef<Processor::Messenger>(person.Get()));
        ASSERT_TRUE(backup->OpenDevice(record_, String(u"weekly")));
        ASSERT_EQ(backup->OpenForWriting(), DaProcessor::kOpened)
            << std::hex << backup->LastOpenError().Code();
        ASSERT_FALSE(ArchiveTest::BackUp(*backup->CurrentBuilder(), source).Failed());
        ASSERT_FALSE(backup->CurrentBuilder()->Close().Failed());
        backup->Close();
        std::vector<uint32_t> codes;
        for (const DaTextRecord& m : person->shown) codes.push_back(m.code);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front(), PromptCode::FirstMedium);
        ASSERT_NE(std::find(codes.begin(), codes.end(), PromptCode::NextMedium), codes.end());
        for (const DaTextRecord& m : person->shown)
            if (m.code == PromptCode::NextMedium) {
                EXPECT_NE(m.details.ToUtf8().find("Volume 1"), std::string::npos)
                    << m.details.ToUtf8();
                break;
            }
        ASSERT_TRUE(std::filesystem::exists(dir_.File("tape2"))) << "one tape held it all";
    }

    TestSupport::TempDir dir_;
    backupmedia::standin::FileTapeDrive drive_;
    backupmedia::DeviceRecord record_;
};

TEST_F(PromptsOnTape, TheNextTapeIsAskedForAndTheArchiveReadsBackFromBothTapes) {
    ArchiveTest::Source source(dir_.File("source.img"), 6144, 41);  // 3 MiB of noise
    WriteAcrossTapes(source);
    if (HasFatalFailure()) return;
    // Read back, the first tape in the drive again.
    drive_.Insert(kNode, dir_.File("tape1"));
    AutoRef<AtTheDrive> person(new AtTheDrive(drive_, dir_));
    auto* restore = new Restore;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(restore));
    restore->SetQuestionHandler(AutoRef<Processor::Messenger>(person.Get()));
    ASSERT_TRUE(restore->OpenDevice(record_, String(u"weekly")));
    ASSERT_EQ(restore->OpenForReading(), DaProcessor::kOpened)
        << std::hex << restore->LastOpenError().Code();
    // The reader found the first tape is not the last and asked for it.
    ASSERT_FALSE(person->shown.empty());
    EXPECT_EQ(person->shown.front().code, Processor::Err::NotLastVolume);
    ASSERT_TRUE(restore->CurrentImageReader());
    EXPECT_TRUE(
        ArchiveTest::RestoresAs(*restore->CurrentImageReader(), source, dir_.File("restored.img")));
    EXPECT_LT(person->shown.size(), 6u) << "asked again and again";
    restore->Close();
}

// The check over the same tapes, run as a batch runs it, started with the
// last tape in the drive: it asks for the first tape by its number, is
// answered, and passes; with a block of the second tape altered it fails.
// Started with the first tape, the open fails at once: a check does not ask
// for the last medium (only a restore outside the GUI does).
TEST_F(PromptsOnTape, ACheckReadsTheArchiveFromBothTapesAndFailsOnADamagedOne) {
    ArchiveTest::Source source(dir_.File("source.img"), 6144, 43);  // 3 MiB of noise
    WriteAcrossTapes(source);
    if (HasFatalFailure()) return;
    InstallImageArchiveChecker();
    const auto check = [&](const char* first) -> std::pair<uint32_t, std::vector<DaTextRecord>> {
        drive_.Insert(kNode, dir_.File(first));
        AutoRef<AtTheDrive> person(new AtTheDrive(drive_, dir_));
        auto* op = new CheckArchive;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        op->SetQuestionHandler(AutoRef<Processor::Messenger>(person.Get()));
        EXPECT_TRUE(op->OpenDevice(record_, String(u"weekly")));
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(keep));
        const uint32_t result = batch->Run();
        return {result, person->shown};
    };
    {
        SCOPED_TRACE("sound tapes");
        const auto [result, shown] = check("tape2");
        EXPECT_EQ(result, 0u);
        ASSERT_FALSE(shown.empty()) << "two tapes were read without changing the tape";
        EXPECT_LT(shown.size(), 8u) << "asked again and again";
        // Read from the last tape back: the first tape is asked for by number.
        for (const DaTextRecord& m : shown)
            EXPECT_NE(m.text.ToUtf8().find("\"Volume 1\""), std::string::npos) << m.text.ToUtf8();
    }
    // A byte in the middle of the second tape's largest block flipped.
    std::vector<backupmedia::standin::TapeRecord> records =
        backupmedia::standin::FileTapeDrive::Load(dir_.File("tape2"));
    auto largest = std::max_element(records.begin(), records.end(), [](auto& a, auto& b) {
        return a.bytes.size() < b.bytes.size();
    });
    ASSERT_NE(largest, records.end());
    ASSERT_GT(largest->bytes.size(), 1024u);
    largest->bytes[largest->bytes.size() / 2] ^= 0x5A;
    backupmedia::standin::FileTapeDrive::Save(dir_.File("tape2"), records);
    {
        SCOPED_TRACE("a damaged second tape");
        const auto [result, shown] = check("tape2");
        EXPECT_NE(result, 0u);
        EXPECT_LT(shown.size(), 13u) << "asked again and again";
    }
    {
        SCOPED_TRACE("started with the first tape");
        const auto [result, shown] = check("tape1");
        EXPECT_NE(result, 0u);
        EXPECT_TRUE(shown.empty()) << shown.front().text.ToUtf8();
    }
}

// The events a run traces, by module and code.
std::vector<uint32_t> g_traced;
void Collect(int32_t, uint32_t module, uint32_t code, const char16_t*) {
    g_traced.push_back(module << 16 | code);
}

// A check nobody can answer (quiet, or with no handler to ask), started
// with the last tape in the drive: it needs the first tape and cannot ask
// for it, so it fails (quiet: with the quiet-mode error) instead of passing
// over the tape still in the drive; nothing is asked.
TEST_F(PromptsOnTape, ACheckNobodyAnswersFailsAtTheSecondTapeWithTheQuietModeError) {
    ArchiveTest::Source source(dir_.File("source.img"), 6144, 53);  // 3 MiB of noise
    WriteAcrossTapes(source);
    if (HasFatalFailure()) return;
    InstallImageArchiveChecker();
    const struct {
        const char* name;
        bool quiet, handler;
    } cases[] = {
        {"quiet, with a handler", true, true},
        {"quiet, without a handler", true, false},
        {"not quiet, without a handler", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drive_.Insert(kNode, dir_.File("tape2"));
        AutoRef<AtTheDrive> person(new AtTheDrive(drive_, dir_));
        auto* op = new CheckArchive;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        if (c.handler) op->SetQuestionHandler(AutoRef<Processor::Messenger>(person.Get()));
        op->SetQuietMode(c.quiet ? 1 : 0);
        ASSERT_TRUE(op->OpenDevice(record_, String(u"weekly")));
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(keep));
        g_traced.clear();
        const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Information);
        Processor::Trace::addSink(&Collect, nullptr, nullptr);
        const uint32_t result = batch->Run();
        Processor::Trace::removeSink(&Collect);
        Processor::Trace::setLevel(level);
        EXPECT_NE(result, 0u) << "a check over one of two tapes passed";
        EXPECT_TRUE(person->shown.empty()) << person->shown.front().text.ToUtf8();
        // Without quiet mode the reader's own error is the failure.
        if (c.quiet) {
            EXPECT_NE(std::find(g_traced.begin(), g_traced.end(), kQuietModeError), g_traced.end())
                << "no quiet-mode error was reported";
        }
    }
}

// A quiet restore without a handler, started with the last tape: the
// first tape cannot be asked for, so the image does not restore and the
// quiet-mode error is reported.
TEST_F(PromptsOnTape, AQuietRestoreNeedingTheFirstTapeFailsWithTheQuietModeError) {
    ArchiveTest::Source source(dir_.File("source.img"), 6144, 59);  // 3 MiB of noise
    WriteAcrossTapes(source);
    if (HasFatalFailure()) return;
    drive_.Insert(kNode, dir_.File("tape2"));
    auto* restore = new Restore;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(restore));
    restore->SetQuietMode(1);
    ASSERT_TRUE(restore->OpenDevice(record_, String(u"weekly")));
    g_traced.clear();
    const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Information);
    Processor::Trace::addSink(&Collect, nullptr, nullptr);
    bool restored = false;
    if (restore->OpenForReading() == DaProcessor::kOpened && restore->CurrentImageReader())
        restored = ArchiveTest::RestoresAs(*restore->CurrentImageReader(), source,
                                           dir_.File("restored.img"));
    Processor::Trace::removeSink(&Collect);
    Processor::Trace::setLevel(level);
    restore->Close();
    EXPECT_FALSE(restored) << "the image restored from one of its two tapes";
    EXPECT_NE(std::find(g_traced.begin(), g_traced.end(), kQuietModeError), g_traced.end())
        << "no quiet-mode error was reported";
}

// A quiet backup that needs a second tape cannot ask for it: the write
// fails with the quiet-mode error naming the question as its cause, and
// nothing is asked.
TEST_F(PromptsOnTape, AQuietBackupNeedingTheNextTapeFailsWithTheQuestionAsCause) {
    ArchiveTest::Source source(dir_.File("source.img"), 6144, 47);  // 3 MiB of noise
    AutoRef<AtTheDrive> person(new AtTheDrive(drive_, dir_));
    auto* backup = new Backup;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(backup));
    backup->SetQuestionHandler(AutoRef<Processor::Messenger>(person.Get()));
    backup->SetQuietMode(1);
    ASSERT_TRUE(backup->OpenDevice(record_, String(u"weekly")));
    ASSERT_EQ(backup->OpenForWriting(), DaProcessor::kOpened)
        << std::hex << backup->LastOpenError().Code();
    Common::Error e = ArchiveTest::BackUp(*backup->CurrentBuilder(), source);
    if (!e.Failed()) e = backup->CurrentBuilder()->Close();
    backup->Close();
    ASSERT_TRUE(e.Failed()) << "a backup larger than its tape succeeded";
    bool quiet = false, asked = false;
    for (Common::Error c = e; c.Failed(); c = c.GetCause()) {
        quiet = quiet || c.Code() == kQuietModeError;
        asked = asked || c.Code() == PromptCode::NextMedium;
    }
    EXPECT_TRUE(quiet) << std::hex << e.Code();
    EXPECT_TRUE(asked) << "the cause names the next-medium question";
    EXPECT_TRUE(person->shown.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.File("tape2")));
}

}  // namespace
}  // namespace Tessarin
