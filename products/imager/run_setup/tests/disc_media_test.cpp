// The programs' set-up installs the media of the CD/DVD recorders: a backup
// onto a recorder of the stand-in recorder programs writes its volume into
// a disc session, which xorriso reads back and a quiet check script run as
// a batch verifies; once the set-up is taken back, the same open fails as
// a recorder without media does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "backup/tests/recorder_fixture.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/run_setup/operations_installed.h"
#include "testkit/tools.h"

namespace {

using Processor::AutoRef;
using Processor::String;

// The person at the recorder: a blank disc is in, OK.
class SaysOk : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    uint32_t Show(const Processor::DaTextRecord&) override { return Processor::Answer::Ok; }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
};

class DiscMediaIntegration : public backupmedia::RecorderPrograms {
protected:
    void SetUp() override {
        backupmedia::RecorderPrograms::SetUp();
        if (!TestSupport::RequireTools({"xorriso"})) return;
        // A blank CD of about 40 MB.
        Script("atip", "ATIP info from disk:\n  ATIP start of lead out: 20152 (79:59/74)\n");
        record_.kind = backupmedia::kDeviceCdRecorder;
        std::strncpy(record_.identifier, "-dev=/dev/sr0/generic", sizeof record_.identifier - 1);
    }
    void TearDown() override {
        if (da_is_initialized()) da_shutdown();
        backupmedia::RecorderPrograms::TearDown();
    }
    // A backup of the source onto the recorder, the first disc asked for
    // and answered: the open's result and the error of the imaging (or of
    // the open when it failed).
    int BackUp(ArchiveTest::Source& source, Common::Error& written) {
        auto* backup = new Tessarin::Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(backup));
        backup->SetQuestionHandler(AutoRef<Processor::Messenger>(new SaysOk));
        // As a backup of disks or partitions is: an image archive.
        backup->SetArchiveKind(DaProcessor::kSectorImageArchive);
        EXPECT_TRUE(backup->OpenDevice(record_, String(u"image.tib")));
        const int opened = backup->OpenForWriting();
        if (opened != DaProcessor::kOpened) {
            written = backup->LastOpenError();
            return opened;
        }
        if (!backup->CurrentBuilder()) {
            ADD_FAILURE() << "no image builder over the disc";
            return opened;
        }
        written = ArchiveTest::BackUp(*backup->CurrentBuilder(), source);
        if (!written.Failed()) written = backup->CurrentBuilder()->Close();
        backup->Close();
        return opened;
    }
    // The check script of the archive, quiet, run as a batch: its result.
    uint32_t Check(const std::string& file) {
        auto* op = new Tessarin::CheckArchive;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::ArchiveOperaionScript script(*op, *op);
        const std::string text = "<check><archive><file>" + file + "</file></archive></check>\n";
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        EXPECT_TRUE(Processor::ParseXmlStream(doc, source, line, column));
        EXPECT_EQ(script.Parse(*doc.Root()), Processor::ParseResult::Done);
        op->SetQuietMode(1);
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(keep));
        return batch->Run();
    }

    backupmedia::DeviceRecord record_;
};

TEST_F(DiscMediaIntegration, ABackupOntoARecorderWritesADiscThatAChecksPasses) {
    ArchiveTest::Source source(dir_.File("source.img"), 4000, 7);  // about 2 MiB
    {
        RunSetup::OperationsInstalled installed;
        da_init(DaInit::kNoLocal);
        Common::Error written;
        ASSERT_EQ(BackUp(source, written), DaProcessor::kOpened) << std::hex << written.Code();
        ASSERT_FALSE(written.Failed()) << std::hex << written.Code() << " " << Read("calls");
        ASSERT_TRUE(std::filesystem::exists(Disc() + "/disc")) << "no session was written";

        const std::string folder = dir_.File("volume");
        std::filesystem::create_directories(folder);
        const auto r =
            TestSupport::RunTool({"xorriso", "-abort_on", "FATAL", "-indev", Disc() + "/disc",
                                  "-osirrox", "on", "-extract", "/", folder});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(std::filesystem::exists(folder + "/image.tib"))
            << "the session holds no archive volume";
        EXPECT_EQ(Check(folder + "/image.tib"), 0u);
        da_shutdown();
    }
    // Taken back with the set-up: a recorder has no media again.
    std::filesystem::remove(Disc() + "/disc");
    da_init(DaInit::kNoLocal);
    Common::Error refused;
    EXPECT_NE(BackUp(source, refused), DaProcessor::kOpened);
    EXPECT_EQ(refused.Code(), Processor::Err::NetworkDisconnected) << std::hex << refused.Code();
    EXPECT_FALSE(std::filesystem::exists(Disc() + "/disc"));
}

}  // namespace
