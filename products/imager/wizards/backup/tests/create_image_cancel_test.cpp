// Cancel on the progress window while the backup writes: the person
// confirms it, the run ends as cancelled with its message, and the
// location folder holds what it held before, byte for byte: no file of the
// new archive, and the archives already there (one of them under the name
// the new archive's first volume would take) untouched and still verified
// by the image tool. The partition holds enough incompressible data that
// the run is still writing when the cancel is confirmed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fox_supp/fxq_progress_commit.h"
#include "products/imager/wizards/backup/tests/create_image_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_progress_bar.h"

namespace {

using ArchiveWizardKit::Narrow;
using ArchiveWizardKit::ReadAll;

class CreateImageCancelIntegration : public CreateImageKit::Stage {
protected:
    CreateImageCancelIntegration() { sectors_ = (48u << 20) / 512; }
    void fillTree(const std::string& tree) override {
        CreateImageKit::Stage::fillTree(tree);
        std::mt19937_64 noise(8146);
        std::vector<uint64_t> block(1u << 17);
        std::ofstream out(tree + "/noise.bin", std::ios::binary);
        for (int i = 0; i < 32; ++i) {
            for (uint64_t& word : block) word = noise();
            out.write(reinterpret_cast<const char*>(block.data()),
                      std::streamsize(block.size() * sizeof(uint64_t)));
        }
    }
    // The files of the location folder with their bytes.
    std::map<std::string, std::string> Folder() {
        std::map<std::string, std::string> out;
        for (auto& e : std::filesystem::directory_iterator(dir_.File("Files")))
            out[e.path().filename().string()] = ReadAll(e.path());
        return out;
    }
    // Bytes written to the location folder's files that were not there
    // before.
    uint64_t NewBytes(const std::map<std::string, std::string>& before) {
        uint64_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir_.File("Files")))
            if (!before.count(e.path().filename().string()) && e.is_regular_file())
                n += e.file_size();
        return n;
    }
    // Clicks Cancel on the progress window once the run has begun to write
    // the new archive (a new file in the folder holds bytes).
    void cancelWhileWriting(const std::map<std::string, std::string>& before) {
        cancelWatch_.action = [this, &before](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgTimeout) return 0;
            cancelTimer_ = nullptr;
            auto* d = dynamic_cast<FXQProgressCommitDialog*>(app_->getModalWindow());
            if (d && d->shown() && d->cancelButton()->isEnabled() && !d->question()) {
                writtenAtClick_ = NewBytes(before);
                if (writtenAtClick_ > 0) {
                    Press(d->cancelButton());
                    return 1;
                }
            }
            cancelTimer_ = app_->addTimeout(2, &cancelWatch_, 1);
            return 1;
        };
        cancelTimer_ = app_->addTimeout(2, &cancelWatch_, 1);
    }
    void TearDown() override {
        if (cancelTimer_) cancelTimer_ = app_->removeTimeout(cancelTimer_);
        CreateImageKit::Stage::TearDown();
    }

    AppKit::Recorder cancelWatch_;
    FXTimerHandle cancelTimer_ = nullptr;
    uint64_t writtenAtClick_ = 0;
};

TEST_F(CreateImageCancelIntegration, CancelDuringTheRunLeavesNoArchiveAndTouchesNoOther) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    // The archives already there: one of a small disk by the image tool's
    // backup script, and a copy of it under the name of the new archive's
    // first numbered volume.
    const std::string smallTree = dir_.File("small_tree");
    std::filesystem::create_directories(smallTree);
    std::ofstream(smallTree + "/kept.txt") << "an archive made before\n";
    const std::string small = dir_.File("small.img");
    ASSERT_TRUE(MakeDisk(small, CreateImageKit::kSectors, smallTree));
    const std::string earlier = dir_.File("Files/earlier.qar");
    const std::string script =
        dir_.Write("earlier.xml",
                   "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive>"
                   "<file>" +
                       earlier + "</file></archive></backup>\n");
    const Platform::RunResult made =
        TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", small});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::filesystem::copy_file(earlier, dir_.File("Files/run1.qar"));
    const std::map<std::string, std::string> before = Folder();
    ASSERT_EQ(before.size(), 2u);

    FXQCreateImageWizard* w = Open(FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
    Choose(w, false);
    Next(w);
    ChooseArchive(w, "run.qar");
    for (int i = 0; i < 4; ++i) Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    // The archive goes to the folder at 2 MiB a second: the run lasts far
    // longer than the click and its confirmation take.
    w->getOperationRef()->SetLocalSpeedMode(1);
    w->getOperationRef()->SetLocalSpeedLimit(2048);
    cancelWhileWriting(before);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {"create_wizard_cancel_question", "create_wizard_cancelled"}),
              FXQSubwizardResult::Cancelled);
    EXPECT_GT(writtenAtClick_, 0u) << "Cancel was clicked while the run wrote the archive";
    ASSERT_EQ(told.size(), 2u) << "the confirmation, then the result";
    EXPECT_EQ(told.front(), "Do you really want to cancel the operation?");
    // A cancel the person asked for is a notice, which says what became of
    // the archive.
    EXPECT_EQ(told.back(), "The backup was cancelled. No archive was made.");
    delete w;

    const std::map<std::string, std::string> after = Folder();
    std::vector<std::string> names;
    for (const auto& [name, bytes] : after) {
        names.push_back(name);
        if (before.count(name)) {
            EXPECT_TRUE(bytes == before.at(name)) << name << " changed";
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"earlier.qar", "run1.qar"}))
        << "no file of the new archive is left";
    const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", earlier});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

}  // namespace
