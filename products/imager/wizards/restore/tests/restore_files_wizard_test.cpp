// The Restore Data wizard over a file-level archive, driven by clicks on
// the stand-in screen: the archive of a folder made by the image tool's
// backup script is chosen, the files go to a new place, a folder on an
// ext3 volume of a disk image (loop-mounted into the wizards' location
// root) is picked, one folder and one file are ticked in the archive's
// tree, and the restoration mode is chosen. The volume is then judged by
// e2fsck and debugfs: what was ticked is there (diff -r), nothing else of
// the archive is, the existing files are kept or replaced as the mode
// says, and the volume's other files are as they were. A folder that
// turned read-only, or an archive damaged behind its check, gives a failed
// run that wrote nothing; Back from the summary takes the restore out of
// the batch, and a second pass plans it once again. A folder of the volume
// backed up and changed goes back to its original place there; with the
// volume gone the restore is refused with a box and writes nothing. The
// first point of an archive with an incremental one gives the first tree.
// Every page is compared with its reference picture (the original-place
// and point-in-time pages show the test's own temporary paths and times,
// judged by their texts instead).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_icon_list.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_file_page.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/platform.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/pits/fxq_pits_list.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/imager/wizards/restore/fxq_restore_subwizard.h"
#include "products/imager/wizards/restore/restore_file_flow.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "testkit/random_bytes.h"
#include "testkit/tools.h"
#include "toolkit/fx_check_button.h"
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
        // Every disk graph a program shows widens the one disk column they
        // share (the points page has one, hidden for file archives): each
        // case is a program of its own, so the next starts without it.
        FXQDaBaseGraphView::resetDiskColumnWidth();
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
        mountError_ = m.err;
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
    // The row scrolled into view and drawn where it stays: on a loaded
    // machine a freshly opened folder's rows are laid out a moment later,
    // and a click placed by the first answer landed on another row.
    void ShowRow(FXQDirTreeList* tree, FXTreeItem* row) {
        tree->makeItemVisible(row);
        int32_t last = -1;
        for (int32_t attempt = 0; attempt < 100; ++attempt) {
            settle();
            app_->forceRefresh();
            settle();
            const int32_t y = RowY(tree, row);
            const bool shown = y - 6 < tree->getHeight();
            if (shown && y == last) return;
            last = shown ? y : -1;
            ::usleep(10 * 1000);
        }
        ADD_FAILURE() << "the row " << Narrow(row->getText()) << " is not shown";
    }
    void ClickRow(FXQDirTreeList* tree, FXTreeItem* row, int32_t x) {
        int32_t ox = 0, oy = 0;
        tree->screenOrigin(ox, oy);
        ShowRow(tree, row);
        queueClick(ox + x, oy + RowY(tree, row));
        settle();
    }
    // A click on the row's check box, just before its icon; the row's box
    // must have changed.
    void Tick(FXQDirTreeList* tree, const std::vector<std::string>& names) {
        FXTreeItem* row = Row(tree, names);
        ASSERT_NE(row, nullptr) << names.back();
        ShowRow(tree, row);
        const auto before = row->getCheck();
        ClickRow(tree, row, RowStart(tree, row) - 2 - tree->checkStripWidth() / 2);
        Settle(tree);
        EXPECT_NE(row->getCheck(), before) << "the box of " << names.back() << " did not change";
    }
    void Settle(FXQDirTreeList* tree) {
        EXPECT_TRUE(ArchiveWizardKit::WaitForListing(tree, [&] { app_->runOneEvent(); }))
            << "the tree's listing did not end";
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
    static FXCheckButton* Check(FXWindow* w, const std::string& text) {
        for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* b = dynamic_cast<FXCheckButton*>(c)) {
                std::string shown;
                for (char ch : Narrow(b->getText()))
                    if (ch != '&') shown += ch;
                if (shown == text) return b;
            }
            if (FXCheckButton* b = Check(c, text)) return b;
        }
        return nullptr;
    }

    // What the cases need: the tools, root for the loop mount, the tree,
    // its archive and the volume. False after a skip or a failure.
    bool Ready() {
        if (!TestSupport::RequireTools(
                {"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff", "touch", "mount"}))
            return false;
        if (::geteuid() != 0) {
            TestSupport::Skip("the ext3 volume is loop-mounted, which needs root");
            return false;
        }
        if (!MakeTree() || !MakeArchive()) return false;
        return true;
    }
    // A fresh volume whose folder holds a newer copy of the top file and an
    // older copy of the letter, at the places the restore writes them
    // (below the folder, the path the tree had).
    bool FreshVolume() {
        if (mounted_) Unmount();
        if (!MakeVolume()) {
            TestSupport::Skip("the kernel does not loop-mount the ext3 volume here: " +
                              mountError_);
            return false;
        }
        into_ = mount_ + "/restore here";
        // Where a new-place restore puts the tree's ticked items: below
        // the chosen folder, from the level they are ticked at.
        const std::string placed = into_;
        fs::create_directories(placed + "/docs");
        std::ofstream(placed + "/top.txt") << kNewerTop;
        std::ofstream(placed + "/docs/a.txt") << kOlderLetter;
        return TestSupport::RunTool({"touch", "-d", "2025-06-01 12:00", placed + "/top.txt"})
                       .status == 0 &&
               TestSupport::RunTool({"touch", "-d", "2020-06-01 12:00", placed + "/docs/a.txt"})
                       .status == 0;
    }
    // From the welcome page (or the archive page) to the summary: a new
    // place and the folder on the volume, or the original place; the
    // tree's docs folder and top file ticked, the mode given by its radio's
    // label. With `untickRest` the volume's top stays ticked and the rest
    // of the tree is unticked instead (the same two items left ticked).
    void ToSummary(FXQRestoreImageWizard* w, const std::string& mode, bool pictures,
                   bool newPlace = true, bool validate = false, bool untickRest = false) {
        if (w->getCurrentPageId() == FXQRestorePageId::Welcome) Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        ChooseArchive(w, "files.tib");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), F::kDestination) << "a file-level archive";
        EXPECT_TRUE(w->isFileArchive());
        if (pictures) Picture(w, "restore_files_destination");
        FXRadioButton* place = Radio(w->getCurrentPage()->getPacker(),
                                     newPlace ? "Restore to a new place" : "Original place");
        ASSERT_NE(place, nullptr);
        Press(place);
        Next(w);
        if (newPlace) ChooseFolder(w, pictures);
        const int32_t contentsPage = newPlace ? F::kNewPlaceContents : F::kOriginalPlaceContents;
        ASSERT_EQ(w->getCurrentPageId(), contentsPage);
        auto* contents = FindChild<FXQDirTreeList>(w->getCurrentPage()->getPacker());
        ASSERT_NE(contents, nullptr);
        Settle(contents);
        // Every top-level item starts ticked (here the volume's top): it is
        // unticked, then a folder and one file of the tree are ticked. (The
        // rows below the top name the test's own folder: the picture is of
        // the start, the ticks are judged by the summary.)
        if (pictures) Picture(w, "restore_files_contents");
        std::vector<std::string> path = {"/"};
        for (const std::string& c : Components(tree_)) path.push_back(c);
        if (untickRest) {
            // Everything of the tree but the two unticked, the top folder
            // itself still ticked; then those two once more: nothing is
            // left, and Next stays.
            for (const char* other : {"other.txt", "pics", "docs", "top.txt"}) {
                std::vector<std::string> row = path;
                row.push_back(other);
                Tick(contents, row);
            }
            const std::string said = NextWithBox(w, "");
            EXPECT_NE(said.find("Nothing is selected to restore"), std::string::npos) << said;
            EXPECT_EQ(w->getCurrentPageId(), contentsPage) << "nothing ticked: the page stays";
            for (const char* again : {"docs", "top.txt"}) {
                std::vector<std::string> row = path;
                row.push_back(again);
                Tick(contents, row);
            }
        } else {
            Tick(contents, {"/"});
            const std::string said = NextWithBox(w, "");
            EXPECT_NE(said.find("Nothing is selected to restore"), std::string::npos) << said;
            EXPECT_EQ(w->getCurrentPageId(), contentsPage) << "nothing ticked: the page stays";
            std::vector<std::string> docs = path, top = path;
            docs.push_back("docs");
            top.push_back("top.txt");
            Tick(contents, docs);
            Tick(contents, top);
        }
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), F::kOptions);
        if (validate) {
            FXCheckButton* box = Check(w->getCurrentPage()->getPacker(),
                                       "Validate backup archive before restoration");
            ASSERT_NE(box, nullptr);
            Press(box);
        }
        if (pictures) Picture(w, "restore_files_options");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), F::kMode);
        FXRadioButton* choice = Radio(w->getCurrentPage()->getPacker(), mode);
        ASSERT_NE(choice, nullptr) << mode;
        Press(choice);
        if (pictures) Picture(w, "restore_files_mode");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        const std::string summary = Narrow(w->summaryText());
        EXPECT_NE(summary.find(newPlace ? "To folder: " + into_ : "To the original place"),
                  std::string::npos)
            << summary;
        // Exactly the two ticked items are listed, no folder above them.
        std::vector<std::string> listed;
        for (size_t at = summary.find("\n  "); at != std::string::npos;
             at = summary.find("\n  ", at + 3)) {
            const size_t end = summary.find('\n', at + 3);
            listed.push_back(summary.substr(at + 3, end == std::string::npos ? end : end - at - 3));
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{tree_ + "/docs", tree_ + "/top.txt"}))
            << summary;
    }
    // The folder page: a folder that is not there refused, then the
    // folder on the volume.
    void ChooseFolder(FXQRestoreImageWizard* w, bool pictures) {
        ASSERT_EQ(w->getCurrentPageId(), F::kFolder);
        auto* folderPage = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
        ASSERT_NE(folderPage, nullptr);
        if (pictures) {
            // A folder that is not there is refused and the page stays.
            folderPage->selectPath(FXString(Processor::String::fromUTF8(dir_.File("Files/gone"))));
            settle();
            const std::vector<std::string> refused =
                WithBoxes({"restore_files_folder_refused"}, [&] { Next(w); });
            EXPECT_EQ(w->getCurrentPageId(), F::kFolder);
            const std::vector<std::string> said = {
                "It is impossible to restore the files to the specified destination. Select "
                "another folder to which to restore the files."};
            EXPECT_EQ(refused, said);
        }
        folderPage->selectPath(FXString(Processor::String::fromUTF8(into_)));
        settle();
        if (pictures) Picture(w, "restore_files_folder");
        Next(w);
    }
    // The volume unmounted, checked by e2fsck and dumped by debugfs: the
    // folder of the dump, empty after a failure.
    std::string Dump(const std::string& name) {
        Unmount();
        const std::string part = DaKit::ExtractSectors(disk_, kStart, kSectors);
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        const std::string out = dir_.File(name);
        fs::create_directories(out);
        const Platform::RunResult dumped =
            TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part});
        EXPECT_EQ(dumped.status, 0) << dumped.err;
        // The volume's own files are as mkfs put them.
        const auto kept =
            TestSupport::RunTool({"diff", "-r", dir_.File("volume-content/keep"), out + "/keep"});
        EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
        return dumped.status == 0 ? out : std::string();
    }

    // A folder of the volume backed up by the image tool's backup script
    // (kept as the expected tree beside the volume), then changed: a file
    // rewritten, one deleted and a folder deleted.
    bool BackUpAFolderOfTheVolume() {
        data_ = mount_ + "/data";
        fs::copy(tree_, data_, fs::copy_options::recursive);
        // The archived copies' times, which the restoration modes compare.
        if (TestSupport::RunTool(
                {"touch", "-d", "2024-01-01 12:00", data_ + "/top.txt", data_ + "/docs/a.txt"})
                .status != 0)
            return false;
        pristine_ = dir_.File("pristine");
        fs::remove_all(pristine_);
        fs::copy(data_, pristine_, fs::copy_options::recursive);
        // A new archive each time, never a point appended to an older one.
        fs::remove(dir_.File("Files/original.tib"));
        const std::string script =
            dir_.Write("backup-volume.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" +
                                                data_ + "</include></files><archive><file>" +
                                                dir_.File("Files/original.tib") +
                                                "</file></archive></backup>\n");
        const Platform::RunResult r = TestSupport::RunTool({IMAGE_TOOL, "script", script});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The stage's platform root stands for the machine; its mount
        // table is the host's, where the volume really is mounted.
        if (!Platform::Root().empty() && !fs::exists(Platform::Path("/proc/self/mountinfo"))) {
            fs::create_directories(Platform::Path("/proc/self"));
            fs::create_symlink("/proc/self/mountinfo", Platform::Path("/proc/self/mountinfo"));
        }
        std::ofstream(data_ + "/top.txt", std::ios::trunc) << "changed after the backup\n";
        fs::remove(data_ + "/docs/a.txt");
        fs::remove_all(data_ + "/docs/deep");
        return r.status == 0;
    }
    // After the backup, a newer top file and an older letter where the
    // restore writes them.
    bool DateTheChanges() {
        std::ofstream(data_ + "/docs/a.txt") << kOlderLetter;
        return TestSupport::RunTool({"touch", "-d", "2025-06-01 12:00", data_ + "/top.txt"})
                       .status == 0 &&
               TestSupport::RunTool({"touch", "-d", "2020-06-01 12:00", data_ + "/docs/a.txt"})
                       .status == 0;
    }
    // From the welcome page to the summary of a restore of the volume's
    // folder to its original place, in the mode of that radio's label.
    void ToOriginalPlaceSummary(FXQRestoreImageWizard* w,
                                const std::string& mode = "Overwrite existing file") {
        Next(w);
        ChooseArchive(w, "original.tib");
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), F::kDestination);
        FXRadioButton* place = Radio(w->getCurrentPage()->getPacker(), "Original place");
        ASSERT_NE(place, nullptr);
        Press(place);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), F::kOriginalPlaceContents);
        auto* contents = FindChild<FXQDirTreeList>(w->getCurrentPage()->getPacker());
        ASSERT_NE(contents, nullptr);
        Settle(contents);
        Tick(contents, {"/"});
        std::vector<std::string> path = {"/"};
        for (const std::string& c : Components(data_)) path.push_back(c);
        Tick(contents, path);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), F::kOptions);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), F::kMode);
        FXRadioButton* choice = Radio(w->getCurrentPage()->getPacker(), mode);
        ASSERT_NE(choice, nullptr) << mode;
        Press(choice);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        const std::string summary = Narrow(w->summaryText());
        EXPECT_NE(summary.find("To the original place"), std::string::npos) << summary;
        EXPECT_NE(summary.find("\n  " + data_ + "\n"), std::string::npos) << summary;
    }

    // The tree backed up into an archive of the location folder, as a
    // new archive or appended as an incremental point.
    bool BackUpTree(const std::string& archive, bool incremental) {
        const std::string script =
            dir_.Write("backup-points.xml",
                       "<?xml version=\"1.0\"?>\n<backup><files><include>" + tree_ +
                           "</include></files><archive><file>" + dir_.File("Files/" + archive) +
                           "</file></archive>" +
                           (incremental ? "<options incremental=\"true\"/>" : "") + "</backup>\n");
        const Platform::RunResult r = TestSupport::RunTool({IMAGE_TOOL, "script", script});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }

    std::string data_, pristine_;
    static constexpr char kNewerTop[] = "a newer top on the volume\n";
    static constexpr char kOlderLetter[] = "an older letter on the volume\n";
    std::string into_, mountError_;
    std::string machine_, disk_, mount_, tree_;
    bool mounted_ = false;
    std::unique_ptr<RunSetup::OperationsInstalled> installed_;
};

// The three restoration modes over a newer top file and an older letter
// on the volume: the ticked folder and file are restored, the unticked
// ones are not, and each existing file is kept or replaced as the mode
// says.
TEST_F(RestoreFilesWizardIntegration, TickedFolderAndFileGoIntoAFolderOfAnExt3Volume) {
    if (!Ready()) return;
    const std::string archivedTop = "the archived top\n", archivedLetter = "the archived letter\n";
    struct Case {
        const char* mode;
        std::string top, letter;
    };
    const Case cases[] = {
        {"Overwrite existing file if it is older", kNewerTop, archivedLetter},
        {"Overwrite existing file", archivedTop, archivedLetter},
        {"Do not overwrite existing file", kNewerTop, kOlderLetter},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        if (!FreshVolume()) return;
        FXQRestoreImageWizard* w = Open();
        ToSummary(w, c.mode, first);
        first = false;
        if (HasFatalFailure()) {
            delete w;
            return;
        }
        std::vector<std::string> told;
        EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
        const std::vector<std::string> want = {"The data was successfully restored"};
        EXPECT_EQ(told, want);
        delete w;
        const std::string out = Dump(std::string("dumped-") + std::to_string(&c - cases));
        ASSERT_FALSE(out.empty());
        // The ticked folder whole, the two existing files as the mode says.
        const std::string want_tree = dir_.File("expected" + std::to_string(&c - cases) + "/tree");
        fs::create_directories(want_tree);
        fs::copy(tree_ + "/docs", want_tree + "/docs", fs::copy_options::recursive);
        std::ofstream(want_tree + "/top.txt") << c.top;
        std::ofstream(want_tree + "/docs/a.txt", std::ios::trunc) << c.letter;
        const auto diff = TestSupport::RunTool({"diff", "-r", want_tree, out + "/restore here"});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        for (const char* absent : {"/other.txt", "/pics"})
            EXPECT_FALSE(fs::exists(out + "/restore here" + absent)) << absent;
    }
}

// The volume's top left ticked and the rest of the tree unticked around one
// folder and one file: the summary lists exactly those two (the check
// iterator's items, not the ticked top that stands for them) and the
// restore brings back exactly them (diff -r); with all four unticked Next
// stays on the page. Once the summary showed "/" for such a choice.
TEST_F(RestoreFilesWizardIntegration, TheTickedItemsAreWhatTheTreeShowsTickedUnderATickedTop) {
    if (!Ready()) return;
    if (!FreshVolume()) return;
    FXQRestoreImageWizard* w = Open();
    ToSummary(w, "Overwrite existing file", false, true, false, true);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    EXPECT_EQ(told, std::vector<std::string>{"The data was successfully restored"});
    delete w;
    const std::string out = Dump("dumped-under-top");
    ASSERT_FALSE(out.empty());
    const std::string want = dir_.File("expected-under-top/tree");
    fs::create_directories(want);
    fs::copy(tree_ + "/docs", want + "/docs", fs::copy_options::recursive);
    fs::copy_file(tree_ + "/top.txt", want + "/top.txt");
    const auto diff = TestSupport::RunTool({"diff", "-r", want, out + "/restore here"});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

// A folder of the volume, changed after its backup (its top file newer,
// its letter older, a folder deleted), restored to its original place in
// each mode: the volume is found by the identity the archive kept, the
// deleted folder comes back, and each existing file is kept or replaced as
// the mode says.
TEST_F(RestoreFilesWizardIntegration, AFolderGoesBackToItsOriginalPlaceOnTheVolume) {
    if (!Ready()) return;
    const std::string archivedTop = "the archived top\n", archivedLetter = "the archived letter\n";
    const std::string newerTop = "changed after the backup\n";
    const struct {
        const char* mode;
        std::string top, letter;
    } cases[] = {
        {"Overwrite existing file if it is older", newerTop, archivedLetter},
        {"Overwrite existing file", archivedTop, archivedLetter},
        {"Do not overwrite existing file", newerTop, kOlderLetter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (!FreshVolume() || !BackUpAFolderOfTheVolume() || !DateTheChanges()) return;
        FXQRestoreImageWizard* w = Open();
        ToOriginalPlaceSummary(w, c.mode);
        if (HasFatalFailure()) {
            delete w;
            return;
        }
        std::vector<std::string> told;
        EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
        const std::vector<std::string> want = {"The data was successfully restored"};
        EXPECT_EQ(told, want);
        delete w;
        const std::string out = Dump(std::string("dumped-") + std::to_string(&c - cases));
        ASSERT_FALSE(out.empty());
        const std::string expected = dir_.File("expected-original" + std::to_string(&c - cases));
        fs::copy(pristine_, expected, fs::copy_options::recursive);
        std::ofstream(expected + "/top.txt", std::ios::trunc) << c.top;
        std::ofstream(expected + "/docs/a.txt", std::ios::trunc) << c.letter;
        const auto diff = TestSupport::RunTool({"diff", "-r", expected, out + "/data"});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
}

// The volume is gone when the restore runs: it is refused with a box that
// says where the volume was mounted, and nothing is written, neither where
// it was mounted nor on the volume.
TEST_F(RestoreFilesWizardIntegration, ARestoreToAVolumeThatIsGoneIsRefused) {
    if (!Ready() || !FreshVolume() || !BackUpAFolderOfTheVolume()) return;
    FXQRestoreImageWizard* w = Open();
    ToOriginalPlaceSummary(w);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    Unmount();
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Failed);
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.front().find("The files cannot be restored to their original place."),
              std::string::npos)
        << told.front();
    EXPECT_NE(told.front().find("The volume that was mounted at \"" + mount_ +
                                "\" when the backup was made is not on this machine"),
              std::string::npos)
        << told.front();
    EXPECT_EQ(told.back(), "Operation has completed with errors.");
    delete w;
    EXPECT_TRUE(fs::is_empty(mount_)) << "written where the volume was mounted";
    const std::string out = Dump("dumped");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(ArchiveWizardKit::ReadAll(out + "/data/top.txt"), "changed after the backup\n");
    EXPECT_FALSE(fs::exists(out + "/data/docs/a.txt"));
}

// An archive of a full backup and an incremental one made after the tree
// changed: the first point, chosen on the point-in-time page, is what the
// contents page lists and what the restore gives back.
TEST_F(RestoreFilesWizardIntegration, TheFirstPointInTimeGivesTheFirstTree) {
    if (!Ready() || !FreshVolume()) return;
    const std::string first = dir_.File("first-tree");
    fs::copy(tree_, first, fs::copy_options::recursive);
    ASSERT_TRUE(BackUpTree("points.tib", false));
    std::ofstream(tree_ + "/top.txt", std::ios::trunc) << "the top of the second point\n";
    std::ofstream(tree_ + "/second.txt") << "only in the second point\n";
    fs::remove_all(tree_ + "/pics");
    ASSERT_TRUE(BackUpTree("points.tib", true));

    FXQRestoreImageWizard* w = Open();
    Next(w);
    ChooseArchive(w, "points.tib");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PointInTime);
    Next(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::PointInTime) << "no point chosen";
    auto* pits = FindChild<FXQPitsList>(w->getCurrentPage()->getPacker());
    ASSERT_NE(pits, nullptr);
    const std::vector<FXQIconItem*> rows = Rows(pits->listView());
    ASSERT_EQ(rows.size(), 2u);
    ClickIcon(pits->listView(), rows[0]);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kDestination);
    FXRadioButton* place = Radio(w->getCurrentPage()->getPacker(), "Restore to a new place");
    ASSERT_NE(place, nullptr);
    Press(place);
    Next(w);
    ChooseFolder(w, false);
    ASSERT_EQ(w->getCurrentPageId(), F::kNewPlaceContents);
    auto* contents = FindChild<FXQDirTreeList>(w->getCurrentPage()->getPacker());
    ASSERT_NE(contents, nullptr);
    std::vector<std::string> path = {"/"};
    for (const std::string& c : Components(tree_)) path.push_back(c);
    std::vector<std::string> pics = path, second = path;
    pics.push_back("pics");
    second.push_back("second.txt");
    Settle(contents);
    EXPECT_NE(Row(contents, pics), nullptr) << "the contents of the first point";
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kOptions);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), F::kMode);
    FXRadioButton* choice = Radio(w->getCurrentPage()->getPacker(), "Overwrite existing file");
    ASSERT_NE(choice, nullptr);
    Press(choice);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    const std::vector<std::string> want = {"The data was successfully restored"};
    EXPECT_EQ(told, want);
    delete w;
    const std::string out = Dump("dumped");
    ASSERT_FALSE(out.empty());
    // The whole tree was left ticked from its top "/": it lands with its
    // whole path.
    const auto diff = TestSupport::RunTool({"diff", "-r", first, out + "/restore here" + tree_});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

// The folder turns read-only after it was checked: the restore writes
// nothing and is reported as failed, never as done.
TEST_F(RestoreFilesWizardIntegration, ARestoreThatCannotWriteIsReportedAsFailed) {
    if (!Ready() || !FreshVolume()) return;
    FXQRestoreImageWizard* w = Open();
    ToSummary(w, "Overwrite existing file", false);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    const Platform::RunResult ro = TestSupport::RunTool({"mount", "-o", "remount,ro", mount_});
    ASSERT_EQ(ro.status, 0) << ro.err;
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Failed);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "Operation has completed with errors.");
    delete w;
    const std::string out = Dump("dumped");
    ASSERT_FALSE(out.empty());
    // Only what was there before.
    EXPECT_EQ(ArchiveWizardKit::ReadAll(out + "/restore here" + "/top.txt"), kNewerTop);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(out + "/restore here" + "/docs/a.txt"), kOlderLetter);
    EXPECT_FALSE(fs::exists(out + "/restore here" + "/docs/deep"));
}

// "Validate backup archive before restoration" puts the archive's check
// before the restore in the batch, and the run does both; Back takes both
// out.
TEST_F(RestoreFilesWizardIntegration, ValidationFirstChecksTheArchiveBeforeTheRestore) {
    if (!Ready() || !FreshVolume()) return;
    FXQRestoreImageWizard* w = Open();
    ToSummary(w, "Overwrite existing file", false, true, true);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    EXPECT_EQ(CommandCount(w), 2u) << "the check, then the restore";
    EXPECT_NE(Narrow(w->summaryText()).find("The archive is validated first"), std::string::npos);
    Back(w);
    EXPECT_EQ(CommandCount(w), 0u) << "Back takes both out";
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_EQ(CommandCount(w), 2u);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "The data was successfully restored");
    delete w;
    const std::string out = Dump("dumped");
    ASSERT_FALSE(out.empty());
    const auto diff =
        TestSupport::RunTool({"diff", "-r", tree_ + "/docs", out + "/restore here" + "/docs"});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

// The archive is damaged after it was chosen: with validation first the
// check fails, the run is reported as failed and the restore never writes.
TEST_F(RestoreFilesWizardIntegration, ADamagedArchiveFailsItsCheckAndNothingIsWritten) {
    if (!Ready() || !FreshVolume()) return;
    FXQRestoreImageWizard* w = Open();
    ToSummary(w, "Overwrite existing file", false, true, true);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    {
        const std::string archive = dir_.File("Files/files.tib");
        const uint64_t size = fs::file_size(archive);
        std::fstream f(archive, std::ios::binary | std::ios::in | std::ios::out);
        for (uint64_t at = size / 4; at < size * 3 / 4; at += 997) {
            f.seekg(std::streamoff(at));
            const char c = char(f.get() ^ 0x5A);
            f.seekp(std::streamoff(at));
            f.put(c);
        }
    }
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Failed);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "Operation has completed with errors.");
    delete w;
    const std::string out = Dump("dumped");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(ArchiveWizardKit::ReadAll(out + "/restore here" + "/top.txt"), kNewerTop);
    EXPECT_EQ(ArchiveWizardKit::ReadAll(out + "/restore here" + "/docs/a.txt"), kOlderLetter);
    EXPECT_FALSE(fs::exists(out + "/restore here" + "/docs/deep"));
}

// A hostile archive: the name of the folder "deep" inside the ticked
// folder is changed in the archive's bytes after the archive was chosen to
// a name that climbs out ("../b", "..\\b", "./..", "/etc"). Whatever the
// run answers, nothing lands outside the ticked folder's copy: the only
// b.bin of the volume, if any, lies under docs of the new place.
TEST_F(RestoreFilesWizardIntegration, NamesThatClimbOutWriteNothingOutsideThePlace) {
    if (!Ready()) return;
    const struct {
        const char* label;
        std::u16string name;
    } kHostile[] = {{"../b", u"../b"}, {"..\\b", u"..\\b"}, {"./..", u"./.."}, {"/etc", u"/etc"}};
    // Each case damages the archive as it was made, not the one the case
    // before left.
    const std::string archive = dir_.File("Files/files.tib");
    const std::string made = ArchiveWizardKit::ReadAll(archive);
    for (const auto& [label, name] : kHostile) {
        SCOPED_TRACE(label);
        if (!FreshVolume()) return;
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << made;
        FXQRestoreImageWizard* w = Open();
        ToSummary(w, "Overwrite existing file", false);
        if (HasFatalFailure()) {
            delete w;
            return;
        }
        {
            std::string bytes = made;
            const std::string from(reinterpret_cast<const char*>(u"deep"), 8);
            const std::string to(reinterpret_cast<const char*>(name.data()), 8);
            size_t changed = 0;
            for (size_t at = 0; (at = bytes.find(from, at)) != std::string::npos; at += 8) {
                bytes.replace(at, 8, to);
                ++changed;
            }
            ASSERT_GT(changed, 0u) << "the archive names the folder in UTF-16";
            std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
        }
        std::vector<std::string> told;
        Proceed(w, told, {});
        delete w;
        const std::string out = Dump("dumped");
        ASSERT_FALSE(out.empty());
        const std::string docs = out + "/restore here" + "/docs";
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const std::string path = e.path().string();
            if (e.path().filename() == "b.bin") {
                EXPECT_EQ(path.rfind(docs + "/", 0), 0u) << path << " lies outside " << docs;
            }
        }
        EXPECT_FALSE(fs::exists(out + "/restore here" + "/b"));
        EXPECT_FALSE(fs::exists(out + "/b"));
        EXPECT_FALSE(fs::exists(out + "/etc"));
    }
}

// Back from the summary to the archive page takes the restore out of the
// batch; a second pass to the original place has its own contents page and
// plans the restore once again; Cancel there writes nothing.
TEST_F(RestoreFilesWizardIntegration, BackTakesTheRestoreOutAndASecondPassPlansItAgain) {
    if (!Ready() || !FreshVolume()) return;
    FXQRestoreImageWizard* w = Open();
    ToSummary(w, "Overwrite existing file", false);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    EXPECT_EQ(CommandCount(w), 1u);
    for (const int32_t page : {F::kMode, F::kOptions, F::kNewPlaceContents, F::kFolder,
                               F::kDestination, FXQArchivePageId::Location}) {
        Back(w);
        EXPECT_EQ(w->getCurrentPageId(), page);
        EXPECT_EQ(CommandCount(w), 0u) << "page " << page;
    }
    ToSummary(w, "Overwrite existing file", false, false);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    EXPECT_EQ(CommandCount(w), 1u) << "the restore once";
    Press(w->getCancelButton());
    delete w;
    const std::string out = Dump("dumped");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(ArchiveWizardKit::ReadAll(out + "/restore here" + "/top.txt"), kNewerTop);
    EXPECT_FALSE(fs::exists(out + "/restore here" + "/docs/deep"));
    EXPECT_EQ(ArchiveWizardKit::ReadAll(tree_ + "/top.txt"), "the archived top\n");
}

}  // namespace
