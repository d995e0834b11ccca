// The prompts over discs of the stand-in recorder programs: a backup onto
// the recorder, whose media are the CD/DVD library's multi-volume disc
// writer, asks for the first and the next disc; the person at the drive
// takes the burned disc out and presses OK. The discs' sessions are read
// back with xorriso into a folder, and a check script run as a batch runs
// it, quiet, verifies the archive from the volumes without a question; a
// volume damaged there fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/cdr_archive_writer.h"
#include "backup/tests/recorder_fixture.h"
#include "processor/backup/archive_location.h"
#include "processor/backup/archive_prompts.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/messenger.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "testkit/tools.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::DaTextRecord;
using Processor::String;

// The CD/DVD library's media for the recorder location: the disc writer of
// the drive (no appends here).
class DiscMedia : public DaProcessor::CdMediaFactory {
public:
    std::unique_ptr<o_file> CreateWriter(const backupmedia::DeviceRecord& record,
                                         const String& name,
                                         std::unique_ptr<MultiFileArchiveCallBack> write, bool,
                                         Common::Error& error) override {
        auto writer =
            backupmedia::CreateCdArchiveWriter(record, name.ToU16(), std::move(write), false);
        if (!writer) error = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::WriteError);
        return writer;
    }
    std::unique_ptr<o_file> CreateAppender(const backupmedia::DeviceRecord&, const String&,
                                           std::unique_ptr<MultiFileArchiveCallBack>,
                                           std::unique_ptr<MultiFileArchiveCallBack>, bool,
                                           Common::Error& error) override {
        error = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
        return nullptr;
    }
};

// The person at the recorder: at the question for the next disc the burned
// disc is taken out (kept aside) and a blank one goes in; then OK.
class AtTheRecorder : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    explicit AtTheRecorder(std::string folder) : folder_(std::move(folder)) {}
    uint32_t Show(const DaTextRecord& m) override {
        shown.push_back(m);
        if (shown.size() > 8) return 0x20000;  // a loop of questions: cancel
        if (m.code == PromptCode::NextMedium) {
            const std::string disc = folder_ + "/disc";
            if (std::filesystem::exists(disc)) {
                const std::string kept = folder_ + "/../disc" + std::to_string(burned.size() + 1);
                std::filesystem::rename(disc, kept);
                burned.push_back(kept);
            }
            std::filesystem::remove(folder_ + "/msinfo");
            std::filesystem::remove(folder_ + "/toc");
        }
        return 0x20;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    std::vector<DaTextRecord> shown;
    std::vector<std::string> burned;

private:
    std::string folder_;
};

class PromptsOnDiscsIntegration : public backupmedia::RecorderPrograms {
protected:
    void SetUp() override {
        backupmedia::RecorderPrograms::SetUp();
        if (!TestSupport::RequireTools({"xorriso"})) return;
        // Discs of about 40 MB, the sessions following one another.
        Script("atip", "ATIP info from disk:\n  ATIP start of lead out: 20152 (79:59/74)\n");
        Script("follow", "");
        DaProcessor::SetCdMediaFactory(&media_);
        da_init(DaInit::kNoLocal);
    }
    void TearDown() override {
        if (da_is_initialized()) da_shutdown();
        DaProcessor::SetCdMediaFactory(nullptr);
        backupmedia::RecorderPrograms::TearDown();
    }
    // Every file of the disc's session that starts at the sector.
    void Extract(const std::string& disc, uint64_t start, const std::string& into) {
        std::filesystem::create_directories(into);
        const auto r = TestSupport::RunTool({"xorriso", "-abort_on", "FATAL", "-indev", disc,
                                             "-load", "sbsector", std::to_string(start), "-osirrox",
                                             "on", "-extract", "/", into});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The check script of the archive, quiet, run as a batch: its result.
    uint32_t Check(const std::string& file) {
        auto* op = new CheckArchive;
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

    DiscMedia media_;
};

TEST_F(PromptsOnDiscsIntegration, TheNextDiscIsAskedForAndACheckVerifiesTheArchiveFromTheDiscs) {
    // A partition of noise (it does not compress) larger than one disc.
    ArchiveTest::Source source(dir_.File("source.img"), 100000, 53);  // about 49 MiB
    backupmedia::DeviceRecord record;
    record.kind = backupmedia::kDeviceCdRecorder;
    std::strncpy(record.identifier, "-dev=/dev/sr0/generic", sizeof record.identifier - 1);
    AutoRef<AtTheRecorder> person(new AtTheRecorder(Disc()));
    {
        auto* backup = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(backup));
        backup->SetQuestionHandler(AutoRef<Processor::Messenger>(person.Get()));
        ASSERT_TRUE(backup->OpenDevice(record, String(u"image.tib")));
        ASSERT_EQ(backup->OpenForWriting(), DaProcessor::kOpened)
            << std::hex << backup->LastOpenError().Code();
        Common::Error e = ArchiveTest::BackUp(*backup->CurrentBuilder(), source);
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code();
        e = backup->CurrentBuilder()->Close();
        ASSERT_FALSE(e.Failed()) << std::hex << e.Code();
        backup->Close();
    }
    std::vector<uint32_t> codes;
    for (const DaTextRecord& m : person->shown) codes.push_back(m.code);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), PromptCode::FirstMedium);
    EXPECT_NE(person->shown.front().details.ToUtf8().find("insert a disc"), std::string::npos)
        << person->shown.front().details.ToUtf8();
    const auto next = std::find(codes.begin(), codes.end(), PromptCode::NextMedium);
    ASSERT_NE(next, codes.end());
    EXPECT_NE(person->shown[size_t(next - codes.begin())].details.ToUtf8().find(
                  "burned disc and mark it as <bold>Volume 1"),
              std::string::npos);
    ASSERT_EQ(person->burned.size(), 1u) << "one disc held it all";

    // The discs read back: the first disc's session, and the second disc's
    // last one (the closing session lists the volume at its real size).
    const std::string folder = dir_.File("volumes");
    Extract(person->burned[0], 0, folder);
    const uint64_t last = std::strtoull(Read("msinfo").c_str(), nullptr, 10);
    EXPECT_GT(last, 0u);
    Extract(Disc() + "/disc", last, folder);
    ASSERT_TRUE(std::filesystem::exists(folder + "/image1.tib"));
    ASSERT_TRUE(std::filesystem::exists(folder + "/image2.tib"));
    EXPECT_EQ(Check(folder + "/image2.tib"), 0u);

    // A byte in the middle of the first volume altered: the check fails.
    {
        std::fstream f(folder + "/image1.tib", std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(std::streamoff(std::filesystem::file_size(folder + "/image1.tib") / 2));
        const char c = char(f.peek());
        f.seekp(f.tellg());
        f.put(char(c ^ 0x5A));
    }
    EXPECT_NE(Check(folder + "/image2.tib"), 0u);
}

}  // namespace
}  // namespace Tessarin
