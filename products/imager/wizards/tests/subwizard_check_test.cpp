// A check-archive wizard on the frame: its commit's batch holds the check
// operation of an archive the image tool made from a disk image of sfdisk
// and mke2fs. Driven by clicks, Finish hides the wizard, runs the batch on
// a worker with the progress commit and shows "finished" for the sound
// archive and the failure box for a copy with one flipped byte; the run's
// log file passes xmllint and holds the run's events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/check_operation.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/progress.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/fxq_subwizard_dialog.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using Processor::AutoRef;

namespace {

constexpr uint64_t kStart = 2048, kSectors = 12288;

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class CheckWizard : public FXQSubwizardDialog {
public:
    CheckWizard(FXWindow* owner, const std::string& archive)
        : FXQSubwizardDialog(owner, nullptr, 0, {}),
          commit_(static_cast<Processor::Commit*>(new Processor::CommitImpl)),
          archive_(archive) {
        FXQWizardPageDesc first;
        first.id = 1;
        addPage(first);
        addSummaryPage(FXString(u"The wizard is ready to check the archive."), false);
    }
    AutoRef<Processor::Commit> getCommit() override { return commit_; }
    // The check is planned once the archive is known, before the closing
    // page.
    bool prepareSummary() override {
        if (!planned_) {
            auto* op = new Tessarin::CheckArchive;
            AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
            DaProcessor::ArchiveOperaionScript script(*op, *op);
            Processor::XmlDocument doc;
            const std::string text =
                "<check><archive><file>" + archive_ + "</file></archive></check>\n";
            Processor::MemoryByteSource source(text);
            int32_t line = 0, column = 0;
            if (!Processor::ParseXmlStream(doc, source, line, column)) return false;
            if (script.Parse(*doc.Root()) != Processor::ParseResult::Done) return false;
            op->SetQuietMode(1);
            currentBatch()->AppendOperation(AutoRef<Processor::Operation>(keep));
            planned_ = true;
        }
        setSummaryText(FXString(u"Check the archive."));
        return true;
    }
    // The box is watched for only once the run has ended: a watch that
    // polls meanwhile would keep the GUI thread from ever going idle.
    FXString resultText(int32_t result) override {
        if (beforeBox) beforeBox();
        return FXString(result == FXQSubwizardResult::Finished ? u"The check has finished."
                                                               : u"The archive check failed.");
    }

    std::function<void()> beforeBox;

private:
    AutoRef<Processor::Commit> commit_;
    std::string archive_;
    bool planned_ = false;
};

class SubwizardCheckIntegration : public DaKit::Stage<DaKit::BackupApp> {
protected:
    void SetUp() override {
        setenv("ENV_TRACE_STORAGE_DIR", storage_.Path().c_str(), 1);
        DaKit::Stage<DaKit::BackupApp>::SetUp();
        Tessarin::InstallImageArchiveChecker();
        // The layer's computer is the disk image alone, never this
        // machine's disks.
        da_set_param(DaParam::kOpenEmulated, 0);
    }
    void beforeCreate() override {
        const std::string disk = dir_.File("disk.img");
        TestSupport::MakeImageFile(disk, 8u << 20);
        da_use_emulated_images({disk});
    }
    void TearDown() override {
        DaKit::Stage<DaKit::BackupApp>::TearDown();
        unsetenv("ENV_TRACE_STORAGE_DIR");
    }
    // The disk: one partition by sfdisk, an ext2 volume in it by mke2fs;
    // its archive by the image tool.
    bool MakeArchive(const std::string& archive) {
        const std::string disk = dir_.File("disk.img");
        Platform::RunOptions o;
        const std::string table = "label: dos\nstart=2048, size=12288, type=83\n";
        o.input = &table;
        if (Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk}, o).status != 0)
            return false;
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/note.txt") << "checked by the wizard\n";
        if (TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, "-E",
                                  "offset=" + std::to_string(kStart * 512), disk,
                                  std::to_string(kSectors / 2) + "k"})
                .status != 0)
            return false;
        const std::string image = dir_.File("disk.image");
        const Platform::RunResult r =
            TestSupport::RunTool({IMAGE_TOOL, "backup", image, disk,
                                  std::to_string(kStart) + ":" + std::to_string(kSectors)});
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) return false;
        // The tool writes the bare image; an archive file on a medium holds
        // it in the volume files of the media writer.
        const std::string bytes = ReadAll(image);
        posix_dir folder(std::filesystem::path(archive).parent_path().string());
        Common::Error e;
        const std::u16string name =
            Processor::String::FromUtf8(std::filesystem::path(archive).filename().string()).ToU16();
        auto writer = backupmedia::CreateMultiFileArchiveWriter(&folder, name.c_str(), nullptr,
                                                                true, int64_t(1) << 40, 0, &e);
        if (!writer) return false;
        uint32_t written = 0;
        writer->Write(bytes.data(), uint32_t(bytes.size()), written);
        writer->Commit();
        return writer->Succeeded() && written == bytes.size();
    }
    // Runs the wizard by clicks; the text and picture of the box it shows.
    int32_t RunWizard(const std::string& archive, std::string& boxText, const char* picture) {
        auto* w = new CheckWizard(root_, archive);
        w->create();
        w->show(PLACEMENT_OWNER);
        pump();
        clickOn(w->getNextButton());
        pump();
        EXPECT_EQ(w->getCurrentPageId(), kSummaryPageId);
        bool boxSeen = false;
        w->beforeBox = [&] {
            whenBoxShown([&](FXQMessageBoxImpl* box) {
                boxSeen = true;
                EXPECT_FALSE(w->shown()) << "the wizard hides while its operation runs";
                {
                    const std::u16string t = box->textView()->textLayout().text();
                    boxText = Processor::String(t.c_str()).ToUtf8();
                }
                EXPECT_TRUE(WidgetKit::MatchesReference(picture, grab(box)));
                clickOn(box->buttonRow()->getFirst());
            });
        };
        clickOn(w->getNextButton());
        while (w->lastResult() == 0) app_->runOneEvent();
        pump();
        EXPECT_TRUE(boxSeen);
        const int32_t result = w->lastResult();
        delete w;
        return result;
    }
    std::filesystem::path TakeLog() {
        std::filesystem::path found;
        for (auto& e : std::filesystem::recursive_directory_iterator(storage_.Path())) {
            const std::string n = e.path().filename().string();
            if (n.size() > 8 && n.compare(n.size() - 8, 8, ".qar.log") == 0) found = e.path();
        }
        return found;
    }
    void ExpectLog(const char* event) {
        const std::filesystem::path log = TakeLog();
        ASSERT_FALSE(log.empty()) << "the run left its log file";
        EXPECT_EQ(log.parent_path().filename().string(), "Logs");
        const Platform::RunResult r = TestSupport::RunTool({"xmllint", "--noout", log.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string text = ReadAll(log);
        std::string listing;
        for (auto& e : std::filesystem::directory_iterator(dir_.Path()))
            listing += e.path().filename().string() + " " +
                       (e.is_regular_file() ? std::to_string(e.file_size()) : "") + "\n";
        EXPECT_NE(text.find(event), std::string::npos) << text << listing;
        std::filesystem::remove(log);
    }
    TestSupport::TempDir storage_, dir_;
};

TEST_F(SubwizardCheckIntegration, FinishesForASoundArchiveAndFailsForAFlippedByte) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "xmllint"})) return;
    const std::string archive = dir_.File("disk.qar");
    ASSERT_TRUE(MakeArchive(archive));
    std::string text;
    EXPECT_EQ(RunWizard(archive, text, "subwizard_check_finished"), FXQSubwizardResult::Finished);
    EXPECT_EQ(text, "The check has finished.");
    ExpectLog("The check has finished.");

    const std::string damaged = dir_.File("damaged.qar");
    std::filesystem::copy_file(archive, damaged);
    {
        const uint64_t size = std::filesystem::file_size(damaged);
        std::fstream f(damaged, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(std::streamoff(size / 2));
        const char c = char(f.get() ^ 0x5A);
        f.seekp(std::streamoff(size / 2));
        f.put(c);
    }
    EXPECT_EQ(RunWizard(damaged, text, "subwizard_check_failed"), FXQSubwizardResult::Failed);
    EXPECT_EQ(text, "The archive check failed.");
    ExpectLog("The archive check failed.");
}

}  // namespace
