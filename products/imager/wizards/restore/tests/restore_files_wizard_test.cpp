// The Restore Data wizard over a file-level archive, driven by clicks on
// the stand-in screen: the archive of a folder made by the image tool's
// backup script is chosen, the files go to a new place, a folder on an
// ext3 volume of a disk image (loop-mounted into the wizards' location
// root) is picked, one folder and one file are ticked in the archive's
// tree, and existing files are overwritten only when older. The volume is
// then judged by e2fsck and debugfs: what was ticked is there (diff -r),
// nothing else of the archive is, a newer file that was there is kept, and
// the volume's other files are as they were. Every page is compared with
// its reference picture.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_file_page.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/imager/wizards/restore/fxq_restore_subwizard.h"
#include "products/imager/wizards/restore/restore_file_flow.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "testkit/random_bytes.h"
#include "testkit/tools.h"
#include "toolkit/fx_radio_button.h"

namespace {

namespace fs = std::filesystem;
namespace F = RestoreFileFlow;
using ArchiveWizardKit::Narrow;

constexpr uint64_t kStart = 2048, kSectors = 32768;

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& part : fs::path(path))
        if (part != "/" && !part.empty()) out.push_back(part.string());
    return out;
}

class RestoreFilesWizardIntegration : public ArchiveWizardKit::Stage<FXQRestoreImageWizard> {
protected:
    void beforeOpen() override {
        DaKit::LoadProgramCatalogue();
        installed_ = std::make_unique<RunSetup::OperationsInstalled>();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    // The emulated computer: one disk with a table and no partitions (the
    // files are not restored onto it; the wizard loads the machine's disks
    // all the same).
    void beforeCreate() override {
        machine_ = dir_.File("machine.img");
        TestSupport::MakeImageFile(machine_, 16u << 20);
        if (TestSupport::HaveTool("sfdisk"))
            TestSupport::Sfdisk(machine_, "label: dos\nlabel-id: 0x5eed0003\n");
        da_use_emulated_images({machine_});
    }
    void TearDown() override {
        if (mounted_) ::umount(mount_.c_str());
        ArchiveWizardKit::Stage<FXQRestoreImageWizard>::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        installed_.reset();
    }

    // The backed-up tree; the times of two files are set so that the
    // volume holds one newer and one older copy of them.
    bool MakeTree() {
        tree_ = dir_.File("source/tree");
        fs::create_directories(tree_ + "/docs/deep");
        fs::create_directories(tree_ + "/pics");
        std::ofstream(tree_ + "/top.txt") << "the archived top\n";
        std::ofstream(tree_ + "/other.txt") << "not ticked\n";
        std::ofstream(tree_ + "/docs/a.txt") << "the archived letter\n";
        std::ofstream(tree_ + "/docs/deep/b.bin", std::ios::binary)
            << TestSupport::RandomBytes(200000, 11);
        std::ofstream(tree_ + "/pics/p.raw") << "a picture\n";
        return TestSupport::RunTool(
                   {"touch", "-d", "2024-01-01 12:00", tree_ + "/top.txt", tree_ + "/docs/a.txt"})
                   .status == 0;
    }
    bool MakeArchive() {
        const std::string script = dir_.Write(
            "backup.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + tree_ +
                              "</include></files><archive><file>" + dir_.File("Files/files.tib") +
                              "</file></archive></backup>\n");
        const Platform::RunResult r = TestSupport::RunTool({IMAGE_TOOL, "script", script});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }
    // The disk image: one partition by sfdisk holding ext3 with files of
    // its own and the folder the files go to, loop-mounted at
    // Files/volume.
    bool MakeVolume() {
        disk_ = dir_.File("disk.img");
        TestSupport::MakeImageFile(disk_, (kStart + kSectors + 2048) * 512);
        if (!TestSupport::Sfdisk(disk_, "label: dos\nstart=" + std::to_string(kStart) +
                                            ", size=" + std::to_string(kSectors) + ", type=83\n"))
            return false;
        const std::string content = dir_.File("volume-content");
        fs::create_directories(content + "/keep/inner");
        std::ofstream(content + "/keep/own.txt") << "the volume's own file\n";
        std::ofstream(content + "/keep/inner/more.bin", std::ios::binary)
            << TestSupport::RandomBytes(50000, 12);
        fs::create_directories(content + "/restore here");
        if (TestSupport::RunTool({"mkfs.ext3", "-q", "-F", "-d", content, "-E",
                                  "offset=" + std::to_string(kStart * 512), disk_,
                                  std::to_string(kSectors / 2) + "k"})
                .status != 0)
            return false;
        mount_ = dir_.File("Files/volume");
        fs::create_directories(mount_);
        const Platform::RunResult m =
            TestSupport::RunTool({"mount", "-t", "ext3", "-o",
                                  "loop,offset=" + std::to_string(kStart * 512), disk_, mount_});
        mounted_ = m.status == 0;
        return mounted_;
    }
    void Unmount() {
        if (mounted_ && ::umount(mount_.c_str()) == 0) mounted_ = false;
        EXPECT_FALSE(mounted_) << "the volume unmounts";
    }

    // The row of the contents tree at the names under its root, the folders
    // on the way opened as the person does: a click on the row, then Right.
    FXTreeItem* Row(FXQDirTreeList* tree, const std::vector<std::string>& names) {
        FXTreeItem* at = tree->getRootItem();
        for (size_t i = 0; i < names.size() && at; ++i) {
            Settle(tree);
            FXTreeItem* found = nullptr;
            for (FXTreeItem* c = at->getFirst(); c; c = c->getNext())
                if (Narrow(c->getText()) == names[i]) found = c;
            if (!found) {
                std::string rows;
                for (FXTreeItem* c = at->getFirst(); c; c = c->getNext())
                    rows += "[" + Narrow(c->getText()) + "]";
                ADD_FAILURE() << "no row " << names[i] << " among " << rows;
            }
            at = found;
            if (at && i + 1 < names.size()) {
                ClickRow(tree, at, RowStart(tree, at) + 12);
                key(FXKeys::Right);
                Settle(tree);
            }
        }
        return at;
    }
    static int32_t RowY(FXQDirTreeList* tree, FXTreeItem* row) {
        int32_t y = 0;
        while (y < tree->getHeight() && tree->getItemAt(4, y) != row) ++y;
        return y + 6;
    }
    static int32_t RowStart(FXQDirTreeList* tree, FXTreeItem* row) {
        const int32_t y = RowY(tree, row);
        int32_t x = 0;
        while (x < tree->getWidth() && tree->hitItem(row, x, y) != 1) ++x;
        return x;
    }
    void ClickRow(FXQDirTreeList* tree, FXTreeItem* row, int32_t x) {
        int32_t ox = 0, oy = 0;
        tree->screenOrigin(ox, oy);
        tree->makeItemVisible(row);
        settle();
        queueClick(ox + x, oy + RowY(tree, row));
        settle();
    }
    // A click on the row's check box, just before its icon.
    void Tick(FXQDirTreeList* tree, const std::vector<std::string>& names) {
        FXTreeItem* row = Row(tree, names);
        ASSERT_NE(row, nullptr) << names.back();
        ClickRow(tree, row, RowStart(tree, row) - 2 - tree->checkStripWidth() / 2);
        Settle(tree);
    }
    void Settle(FXQDirTreeList* tree) {
        for (int i = 0; i < 20000 && tree->pendingTasks() != 0; ++i) app_->runOneEvent();
        settle();
        app_->forceRefresh();
        settle();
    }
    FXRadioButton* Radio(FXWindow* w, const std::string& text) {
        for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* r = dynamic_cast<FXRadioButton*>(c)) {
                std::string shown;
                for (char ch : Narrow(r->getText()))
                    if (ch != '&') shown += ch;
                if (shown == text) return r;
            }
            if (FXRadioButton* r = Radio(c, text)) return r;
        }
        return nullptr;
    }
    template <class T>
    static T* FindChild(FXWindow* w) {
        for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* t = dynamic_cast<T*>(c)) return t;
            if (T* t = FindChild<T>(c)) return t;
        }
        return nullptr;
    }

    std::string machine_, disk_, mount_, tree_;
    bool mounted_ = false;
    std::unique_ptr<RunSetup::OperationsInstalled> installed_;
};

TEST_F(RestoreFilesWizardIntegration, ATickedFolderAndFileGoIntoAFolderOfAnExt3Volume) {
    if (!TestSupport::RequireTools(
            {"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff", "touch", "mount"}))
        return;
    if (::geteuid() != 0) GTEST_SKIP() << "the ext3 volume is loop-mounted, which needs root";
    ASSERT_TRUE(MakeTree());
    ASSERT_TRUE(MakeArchive());
    if (!MakeVolume()) GTEST_SKIP() << "the kernel does not loop-mount the ext3 volume here";
    // What the volume's folder holds before: a newer copy of the top file
    // (kept) and an older copy of the letter (replaced), at the places the
    // restore writes them (below the folder, the path the tree had).
    const std::string into = mount_ + "/restore here";
    const std::string placed = into + tree_;
    fs::create_directories(placed + "/docs");
    std::ofstream(placed + "/top.txt") << "a newer top on the volume\n";
    std::ofstream(placed + "/docs/a.txt") << "an older letter on the volume\n";
    ASSERT_EQ(TestSupport::RunTool({"touch", "-d", "2025-06-01 12:00", placed + "/top.txt"}).status,
              0);
    ASSERT_EQ(
        TestSupport::RunTool({"touch", "-d", "2020-06-01 12:00", placed + "/docs/a.txt"}).status,
        0);

    FXQRestoreImageWizard* w = Open();
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Welcome);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    ChooseArchive(w, "files.tib");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kDestination) << "a file-level archive";
    EXPECT_TRUE(w->isFileArchive());
    Picture(w, "restore_files_destination");
    FXRadioButton* newPlace = Radio(w->getCurrentPage()->getPacker(), "Restore to a new place");
    ASSERT_NE(newPlace, nullptr);
    Press(newPlace);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kFolder);
    auto* folderPage = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
    ASSERT_NE(folderPage, nullptr);
    // A folder that is not there is refused and the page stays.
    folderPage->selectPath(FXString(Processor::String::fromUTF8(dir_.File("Files/gone"))));
    settle();
    const std::vector<std::string> refused = WithBoxes({}, [&] { Next(w); });
    EXPECT_EQ(w->getCurrentPageId(), F::kFolder);
    if (!refused.empty()) {
        EXPECT_EQ(refused.front(),
                  "It is impossible to restore the files to the specified destination. Select "
                  "another folder to which to restore the files.");
    }
    folderPage->selectPath(FXString(Processor::String::fromUTF8(into)));
    settle();
    Picture(w, "restore_files_folder");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kNewPlaceContents);

    auto* contents = FindChild<FXQDirTreeList>(w->getCurrentPage()->getPacker());
    ASSERT_NE(contents, nullptr);
    Settle(contents);
    // Everything starts ticked: the volume's top is unticked, then a folder
    // and one file of the tree are ticked.
    std::vector<std::string> path = {"/"};
    for (const std::string& c : Components(tree_)) path.push_back(c);
    // (The rows below the top name the test's own folder: the picture is
    // of the start, the ticks below are judged by the summary.)
    Picture(w, "restore_files_contents");
    Tick(contents, {"/"});
    Next(w);
    EXPECT_EQ(w->getCurrentPageId(), F::kNewPlaceContents) << "nothing ticked: the page stays";
    std::vector<std::string> docs = path, top = path;
    docs.push_back("docs");
    top.push_back("top.txt");
    Tick(contents, docs);
    Tick(contents, top);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kMode);
    FXRadioButton* older =
        Radio(w->getCurrentPage()->getPacker(), "Overwrite existing file if it is older");
    ASSERT_NE(older, nullptr);
    Press(older);
    Picture(w, "restore_files_mode");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    const std::string summary = Narrow(w->summaryText());
    EXPECT_NE(summary.find("To folder: " + into), std::string::npos) << summary;
    for (const char* ticked : {"/docs\n", "/top.txt\n"})
        EXPECT_NE(summary.find("\n  " + tree_ + ticked), std::string::npos) << ticked << summary;
    EXPECT_EQ(summary.find("other.txt"), std::string::npos) << summary;
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    const std::vector<std::string> want = {"The data was successfully restored"};
    EXPECT_EQ(told, want);
    delete w;
    Unmount();

    const std::string part = DaKit::ExtractSectors(disk_, kStart, kSectors);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string out = dir_.File("dumped");
    fs::create_directories(out);
    ASSERT_EQ(TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part}).status, 0);
    // The ticked folder whole, the newer top kept; the letter replaced.
    const std::string want_tree = dir_.File("expected/tree");
    fs::create_directories(want_tree);
    fs::copy(tree_ + "/docs", want_tree + "/docs", fs::copy_options::recursive);
    std::ofstream(want_tree + "/top.txt") << "a newer top on the volume\n";
    const auto diff =
        TestSupport::RunTool({"diff", "-r", want_tree, out + "/restore here" + tree_});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    for (const char* absent : {"/other.txt", "/pics"})
        EXPECT_FALSE(fs::exists(out + "/restore here" + tree_ + absent)) << absent;
    // The volume's own files are as mkfs put them.
    const auto kept =
        TestSupport::RunTool({"diff", "-r", dir_.File("volume-content/keep"), out + "/keep"});
    EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
}

}  // namespace
