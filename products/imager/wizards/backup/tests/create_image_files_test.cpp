// The files branch of the create-image wizard, driven by clicks on the
// stand-in screen over a folder tree of the location root (what the
// wizards show as the computer's files): files and folders chosen on the
// welcome page, a folder and a file of another folder ticked in the source
// tree by their check boxes (the selector has no tool buttons), the
// starting exclusion masks kept and hidden files left out as well. A location inside the ticked
// folder is refused with message 1191 and the page stays; one beside it gives an archive that the
// image tool's file restore brings back equal (diff -r) to the ticked tree less its
// *.tmp, *.bak and hidden files.
#include <gtest/gtest.h>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "products/imager/wizards/backup/tests/create_image_stage.h"
#include "products/imager/wizards/fxq_ts_filter_page.h"
#include "products/imager/wizards/fxq_ts_wizard_source_file_page.h"
#include "testkit/random_bytes.h"
#include "toolkit/fx_check_button.h"

namespace {

using namespace CreateImageKit;
using ArchiveWizardKit::Narrow;
namespace fs = std::filesystem;

// A folder whose name reads like mark-up: it stays text on the summary.
constexpr char kOther[] = "odd <bold>name";

class CreateImageFilesIntegration : public CreateImageKit::Stage {
protected:
    // The computer's files: a folder to back up with files the masks leave
    // out, and another folder of which one file is chosen.
    void beforeOpen() override {
        CreateImageKit::Stage::beforeOpen();
        const std::string data = dir_.File("Files/data");
        fs::create_directories(data + "/docs/old");
        fs::create_directories(data + "/empty");
        std::ofstream(data + "/report.txt") << "a report\n";
        std::ofstream(data + "/docs/.secret") << "a hidden file\n";
        std::ofstream(data + "/scratch.tmp") << "scratch\n";
        std::ofstream(data + "/docs/letter.txt") << "a letter\n";
        std::ofstream(data + "/docs/letter.bak") << "an older letter\n";
        std::ofstream(data + "/docs/old/draft.txt") << TestSupport::RandomBytes(300000, 7);
        std::ofstream(data + "/docs/old/draft.txt.tmp") << "autosave\n";
        const std::string other = dir_.File("Files/" + std::string(kOther));
        fs::create_directories(other);
        std::ofstream(other + "/chosen.txt") << "the one file chosen here\n";
        std::ofstream(other + "/left.txt") << "not chosen\n";
    }
    // The row of the tree at the names under its root, the folders on the
    // way opened as the person does: a click on the row, then Right.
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
    // Where the row's icon begins.
    static int32_t RowStart(FXQDirTreeList* tree, FXTreeItem* row) {
        const int32_t y = RowY(tree, row);
        int32_t x = 0;
        while (x < tree->getWidth() && tree->hitItem(row, x, y) != 1) ++x;
        return x;
    }
    void ClickRow(FXQDirTreeList* tree, FXTreeItem* row, int32_t x) {
        int32_t ox = 0, oy = 0;
        tree->screenOrigin(ox, oy);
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
        // The update walk an idle loop makes: the rows filled show their
        // boxes.
        app_->forceRefresh();
        settle();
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
    FXRadioButton* Radio(FXWindow* w, const std::string& text) {
        for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* r = dynamic_cast<FXRadioButton*>(c); r && Narrow(r->getText()) == text)
                return r;
            if (FXRadioButton* r = Radio(c, text)) return r;
        }
        return nullptr;
    }
    // The folder under the restore's destination that holds the file.
    static std::string FolderHolding(const std::string& root, const std::string& file) {
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.path().filename() == file) return e.path().parent_path().string();
        return "";
    }
};

TEST_F(CreateImageFilesIntegration, TickedFilesComeBackLessTheMaskedOnes) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "diff"})) return;
    ASSERT_TRUE(haveDisk_);
    std::vector<std::string> asked;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        asked.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
        Press(box->buttonRow()->getFirst());
    });
    FXQCreateImageWizard* w = Open();
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Welcome);
    FXRadioButton* files = Radio(w->getCurrentPage()->getPacker(), "Files and folders");
    ASSERT_NE(files, nullptr);
    Press(files);
    Picture(w, "create_wizard_welcome_files");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::SourceFiles);
    EXPECT_EQ(w->backupKind(), uint32_t(FXQBackupSubwizard::Files));
    auto* page = dynamic_cast<FXQTSWizardSourceFilePage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    // The source is only chosen: the selector's tool row stays empty.
    FXQExplorerToolbar* row = page->getSelector()->getToolbar();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->getFirst(), nullptr);
    auto* folders = FindChild<FXQDirTreeList>(page->getSelector());
    ASSERT_NE(folders, nullptr);
    Settle(folders);
    Picture(w, "create_wizard_source_files");
    // Nothing ticked: the page stays.
    Next(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQBackupPageId::SourceFiles);
    Tick(folders, {"data"});
    Tick(folders, {kOther, "chosen.txt"});
    // A box ticked and unticked again leaves nothing chosen.
    Tick(folders, {kOther, "left.txt"});
    Tick(folders, {kOther, "left.txt"});
    Picture(w, "create_wizard_source_ticked");
    std::vector<std::string> ticked;
    for (FXQBrowserItem* item : w->getSourceFileBrowser()->copySet(FXQBrowser::SetChecked)) {
        ticked.push_back(Narrow(item->getName()));
        delete item;
    }
    const std::vector<std::string> boxes = {"data", "chosen.txt"};
    EXPECT_EQ(ticked, boxes) << "the clicked boxes";
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Exclusion);
    const std::vector<std::string> masks = {"*.bak", "*.~", "*.tmp"};
    std::vector<std::string> shown;
    for (const FXString& m : w->exclusionMasks()) shown.push_back(Narrow(m));
    EXPECT_EQ(shown, masks) << "the starting masks, no empty one";
    EXPECT_EQ(w->exclusionFlags(), uint32_t(Tessarin::kExcludeByMask));
    Picture(w, "create_wizard_exclusion");
    // Hidden files are left out as well.
    FXCheckButton* hidden =
        Check(w->getCurrentPage()->getPacker(), "Exclude all hidden files and folders");
    ASSERT_NE(hidden, nullptr);
    Press(hidden);
    EXPECT_EQ(w->exclusionFlags(), uint32_t(Tessarin::kExcludeByMask | Tessarin::kExcludeHidden));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);

    // Inside the ticked folder the archive would hold itself.
    ChooseArchive(w, "data/docs/inside.qar");
    Next(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    const std::vector<std::string> refused = {
        "Cannot create the backup archive in the folder that is being backed up."};
    EXPECT_EQ(asked, refused);
    asked.clear();
    // A name that only begins like the folder lies beside it.
    ChooseArchive(w, "data.qar");
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection) << "beside the folder";
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    // (The summary names the test's own folder: judged by its text.)
    const std::string summary = Narrow(w->summaryText());
    for (const std::string& chosen :
         {dir_.File("Files/data"), dir_.File("Files/" + std::string(kOther) + "/chosen.txt")})
        EXPECT_NE(summary.find(chosen), std::string::npos) << chosen << "\n" << summary;
    stopBoxWatch();
    EXPECT_TRUE(asked.empty()) << asked.front();
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    const std::vector<std::string> want = {
        "Backup archive creation has been completed successfully."};
    EXPECT_EQ(told, want);
    delete w;
    ASSERT_FALSE(fs::exists(dir_.File("Files/data/docs/inside.qar")));

    // The file restore reads the archive in its volume frame, as written.
    const std::string image = dir_.File("Files/data.qar");
    const std::string into = dir_.File("restored");
    const std::string script = dir_.File("restore.xml");
    std::ofstream(script) << "<?xml version=\"1.0\"?>\n<restore><archive><file>" << image
                          << "</file></archive><destination>" << into
                          << "</destination><file_restoring overwrite_new=\"always\"/>"
                             "</restore>\n";
    const Platform::RunResult restored = TestSupport::RunTool({IMAGE_TOOL, "script", script});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;

    // What was ticked, less the masked files.
    const std::string want_tree = dir_.File("expected/data");
    fs::create_directories(dir_.File("expected"));
    fs::copy(dir_.File("Files/data"), want_tree, fs::copy_options::recursive);
    for (const char* masked :
         {"scratch.tmp", "docs/letter.bak", "docs/old/draft.txt.tmp", "docs/.secret"})
        ASSERT_TRUE(fs::remove(want_tree + "/" + masked)) << masked;
    const std::string data = FolderHolding(into, "report.txt");
    ASSERT_FALSE(data.empty()) << "nothing restored under " << into;
    const auto diff = TestSupport::RunTool({"diff", "-r", want_tree, data});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    const std::string other = FolderHolding(into, "chosen.txt");
    ASSERT_FALSE(other.empty()) << "the single file chosen";
    EXPECT_EQ(ArchiveWizardKit::ReadAll(other + "/chosen.txt"), "the one file chosen here\n");
    EXPECT_FALSE(fs::exists(other + "/left.txt")) << "a file not ticked";
}

// Files ticked, then the person goes back and picks disks and partitions:
// the backup is an image of the partition again, with no file selection
// left in it.
TEST_F(CreateImageFilesIntegration, GoingBackToDisksMakesAnImageOfThePartition) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    ASSERT_TRUE(haveDisk_);
    FXQCreateImageWizard* w = Open();
    Press(Radio(w->getCurrentPage()->getPacker(), "Files and folders"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::SourceFiles);
    auto* folders = FindChild<FXQDirTreeList>(w->getCurrentPage()->getPacker());
    ASSERT_NE(folders, nullptr);
    Tick(folders, {"data"});
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Exclusion);
    Back(w);
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Welcome);
    Press(Radio(w->getCurrentPage()->getPacker(), "Disks and partitions"));
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
    Choose(w, false);
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    // The ticked folder no longer counts: the location may lie in it.
    ChooseArchive(w, "data/disk.qar");
    for (int32_t page :
         {FXQBackupPageId::Protection, FXQBackupPageId::Options, FXQBackupPageId::Comment}) {
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), page);
    }
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    std::vector<std::string> told;
    EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
    delete w;
    const std::string image = dir_.File("disk.image");
    ASSERT_TRUE(Unwrap("data/disk.qar", image));
    const Platform::RunResult listed = TestSupport::RunTool({IMAGE_TOOL, "list", image});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("partition at " + std::to_string(kStart) + ", " +
                              std::to_string(kSectors) + " sectors"),
              std::string::npos)
        << listed.out;
}

}  // namespace
