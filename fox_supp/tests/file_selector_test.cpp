// The file dialog and its selector over a folder tree made by the test,
// driven by clicks and keys on the stand-in screen: a file picked in the
// tree and a name typed in the field come back as paths, Cancel brings
// nothing back, a generated name skips the names taken, a folder is made
// by its dialog (refused names make nothing anywhere, as `find` sees, and
// the refusal quotes them as text, mark-up and all),
// a file and a folder are deleted after confirmation (a link inside a
// deleted folder goes as a link: its target keeps its `sha256sum`), the
// last folder is kept as "WorkDirectory" for the next dialog, and
// askFileName opens the dialog. Pictures of the open and save layouts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "file/posix_dir.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_dialog.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_file_selector.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_operation_dialog.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/modal_steps.h"
#include "processor/string.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_text_field.h"

namespace {

constexpr int32_t kReturn = 0xFF0D, kEscape = 0xFF1B;
// Selector flags askFileName gives for opening and for saving.
constexpr uint32_t kOpen = 0x60C, kSave = 0x67E & ~0x8u;

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text()).toUTF8String(out);
    return out;
}

std::string Trimmed(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// What a command prints (its standard output).
std::string Output(const std::string& line) {
    std::string out;
    FILE* p = popen(line.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

template <class T>
T* FindChild(FXWindow* w) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* t = dynamic_cast<T*>(c)) return t;
        if (T* t = FindChild<T>(c)) return t;
    }
    return nullptr;
}

FXButton* ButtonWithId(FXWindow* w, uint32_t id) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* b = dynamic_cast<FXButton*>(c); b && b->getSelector() == id) return b;
        if (FXButton* b = ButtonWithId(c, id)) return b;
    }
    return nullptr;
}

class FileDialog : public QKit::ModalSteps {
protected:
    void SetUp() override {
        QKit::ModalSteps::SetUp();
        browsersBefore_ = FXQBrowser::liveBrowserCount();
        ASSERT_EQ(mkdir(at("").c_str(), 0755), 0);
        for (const char* d : {"sub", "old", "old/inner"})
            ASSERT_EQ(mkdir(at(d).c_str(), 0755), 0) << d;
        for (const char* f : {"report.txt", "untitled", "untitled(1)", "old/inner/data.bin"})
            std::ofstream(at(f)) << "contents of " << f;
        top_.reset(new posix_dir(at("")));
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        browser_->AddRef();
        browser_->setFilters(FXString(u"All files (*)"));
        // The dialogs open in the test's folder.
        browser_->openDirectory(top_.get(), false);
    }
    void TearDown() override {
        FXQFileSelector::setDefaultRoot(nullptr);
        if (browser_) browser_->Release();
        browser_ = nullptr;
        // The name field's workers may still hold a browser; it must go
        // while the application is there.
        while (FXQBrowser::liveBrowserCount() > browsersBefore_) {
            app_->runPass(false);
            std::this_thread::yield();
        }
        QKit::ModalSteps::TearDown();
    }
    std::string at(const std::string& name) const {
        return name.empty() ? dir_.File("Files") : dir_.File("Files/" + name);
    }

    // Waits until the tree has listed what it asked for.
    void settle(FXQDirTreeList* tree) {
        while (tree->pendingTasks() != 0) app_->runOneEvent();
        drainWork();
    }
    FXTreeItem* row(FXQDirTreeList* tree, const std::string& name) {
        for (FXTreeItem* c = tree->getRootItem()->getFirst(); c; c = c->getNext())
            if (Narrow(c->getText()) == name) return c;
        return nullptr;
    }
    // Clicks the text of a row of the tree.
    void clickRow(FXQDirTreeList* tree, const std::string& name) {
        settle(tree);
        FXTreeItem* item = name.empty() ? tree->getRootItem() : row(tree, name);
        ASSERT_NE(item, nullptr) << name;
        int32_t y = 0;
        while (y < tree->getHeight() && tree->getItemAt(0, y) != item) ++y;
        ASSERT_LT(y, tree->getHeight()) << name;
        int32_t sx = 0, sy = 0;
        tree->screenOrigin(sx, sy);
        queueClick(sx + (name.empty() ? 25 : 50), sy + y + 3);
        drainWork();
        settle(tree);
    }
    // Replaces the text of a field by keys: End, a Backspace for every
    // character there, then the text.
    void typeInto(FXTextField* field, const std::string& text) {
        clickOn(field);
        key(0xFF57);
        for (int32_t i = field->getText().length(); i > 0; --i) key(0xFF08);
        typeText(text);
    }
    // Types a name into the name field and waits until the field has
    // looked it up and told the browser.
    void typeName(FXQFileNameField* field, const std::string& text) {
        ASSERT_NE(field, nullptr);
        const uint32_t before = field->findsApplied();
        typeInto(field->getTextField(), text);
        runUntil([&] { return field->findsApplied() > before; });
        pump();
    }
    std::string location() const {
        i_dir* d = browser_->getCurrentDirectory();
        std::string out;
        if (d && d->GetNativePath()) Processor::String(d->GetNativePath()).toUTF8String(out);
        return Trimmed(out);
    }
    std::string everything() { return Output("find '" + dir_.Path() + "' | sort"); }

    TestSupport::TempDir dir_;
    std::unique_ptr<posix_dir> top_;
    FXQFileBrowser* browser_ = nullptr;
    size_t browsersBefore_ = 0;
};

TEST_F(FileDialog, AFileClickedInTheTreeComesBackAsItsPath) {
    FXQFileDialog dialog(root_, kOpen, browser_, FXString(), 0x720000);
    FXQFileSelector* selector = dialog.getSelector();
    bool okEnabledOnFolder = true;
    thenIn(&dialog, [&] {
        auto* tree = FindChild<FXQDirTreeList>(selector);
        ASSERT_NE(tree, nullptr);
        clickRow(tree, "sub");
        // A folder is no answer when a file is asked for.
        okEnabledOnFolder = selector->getOkButton()->isEnabled();
        clickRow(tree, "report.txt");
        clickNow(selector->getOkButton());
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 1);
    EXPECT_FALSE(okEnabledOnFolder);
    EXPECT_EQ(Trimmed(Narrow(dialog.getPath())), at("report.txt"));
}

TEST_F(FileDialog, ATypedNameInTheChosenFolderComesBackAndCancelBringsNothing) {
    {
        FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
        FXQFileSelector* selector = dialog.getSelector();
        thenIn(&dialog, [&] {
            auto* tree = FindChild<FXQDirTreeList>(selector);
            ASSERT_NE(tree, nullptr);
            clickRow(tree, "sub");
            typeName(selector->getNameField(), "fresh.img");
            clickNow(selector->getOkButton());
        });
        EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 1);
        EXPECT_EQ(Trimmed(Narrow(dialog.getPath())), at("sub/fresh.img"));
        // Nothing was written by choosing a name.
        EXPECT_NE(access(at("sub/fresh.img").c_str(), F_OK), 0);
    }
    FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
    thenIn(&dialog, [&] { key(kEscape); });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
}

TEST_F(FileDialog, TheGeneratedNameSkipsTheNamesTaken) {
    FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
    std::string generated, again;
    thenIn(&dialog, [&] {
        // On create the save layout made a name at once.
        if (const FXQFileBrowserItem* f = browser_->getSelectedItem())
            generated = Narrow(f->getName());
        std::ofstream(at("untitled(2)")) << "now taken";
        FXButton* generate = ButtonWithId(dialog.getSelector(), FXQFileSelector::GenerateName);
        ASSERT_NE(generate, nullptr);
        clickNow(generate);
        if (const FXQFileBrowserItem* f = browser_->getSelectedItem()) again = Narrow(f->getName());
        clickNow(ButtonWithId(dialog.getSelector(), FXQFileSelector::Cancel));
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    EXPECT_EQ(generated, "untitled(2)");
    EXPECT_EQ(again, "untitled(3)");
}

// Saving over a file asks first: Escape answers no and keeps the dialog,
// Return takes the default yes and the dialog ends with the file's path;
// the file itself is not touched by choosing it.
TEST_F(FileDialog, SavingOverAFileIsAskedAndAnsweredByKeys) {
    FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
    FXQFileSelector* selector = dialog.getSelector();
    std::vector<std::vector<std::string>> asked;
    bool stayed = false;
    thenIn(&dialog, [&] {
        typeName(selector->getNameField(), "report.txt");
        thenKind<FXQMessageBoxImpl>([&](FXQMessageBoxImpl* box) {
            asked.push_back(captions(box));
            key(kEscape);
        });
        clickNow(selector->getOkButton());
        drainWork();
        stayed = app_->getModalWindow() == &dialog;
        thenKind<FXQMessageBoxImpl>([&](FXQMessageBoxImpl* box) {
            asked.push_back(captions(box));
            key(kReturn);
        });
        clickNow(selector->getOkButton());
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 1);
    EXPECT_TRUE(stayed);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(asked[1], asked[0]);
    EXPECT_EQ(Trimmed(Narrow(dialog.getPath())), at("report.txt"));
    EXPECT_EQ(Output("cat '" + at("report.txt") + "'"), "contents of report.txt");
}

// With a link to a folder selected, Generate Name moves into the folder on
// a pooled worker (a share's folder may be slow to open) and makes the
// name free there.
TEST_F(FileDialog, GenerateNameOnALinkToAFolderGoesIntoItOnAWorker) {
    ASSERT_EQ(symlink(at("old").c_str(), at("to-old").c_str()), 0);
    std::ofstream(at("old/untitled")) << "taken in the folder";
    FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
    std::string made, where;
    size_t workersBefore = 99, workersAfter = 0;
    thenIn(&dialog, [&] {
        std::unique_ptr<FXQFileBrowserItem> link(
            browser_->makeFileItem(browser_->getLocation(), FXString(u"to-old"), false));
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(FXQFileKind::IsLink(link->storedKind()));
        browser_->selectItem(link.get(), 0, 0, true);
        drainWork();
        workersBefore = qapp_->idleWorkerCount();
        clickNow(ButtonWithId(dialog.getSelector(), FXQFileSelector::GenerateName));
        workersAfter = qapp_->idleWorkerCount();
        where = location();
        if (const FXQFileBrowserItem* f = browser_->getSelectedItem()) made = Narrow(f->getName());
        clickNow(ButtonWithId(dialog.getSelector(), FXQFileSelector::Cancel));
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    EXPECT_EQ(workersBefore, 0u);
    EXPECT_EQ(workersAfter, 1u);
    EXPECT_NE(where.find("old"), std::string::npos) << where;
    EXPECT_EQ(made, "untitled(1)");
}

// A name typed into the new-folder dialog: a plain name makes the folder
// (and it becomes the location); the others are refused with a message
// and nothing appears anywhere under the test's folder.
struct FolderCase {
    const char* typed;
    bool made;
};

class FileDialogFolders : public FileDialog, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FileDialogFolders, TheTypedNameMakesAFolderOrNothing) {
    const FolderCase c = GetParam();
    const std::string before = everything();
    FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
    int boxes = 0;
    std::string told;
    thenIn(&dialog, [&] {
        // The new folder goes into the folder chosen in the tree.
        auto* tree = FindChild<FXQDirTreeList>(dialog.getSelector());
        ASSERT_NE(tree, nullptr);
        clickRow(tree, "");
        FXButton* create = ButtonWithId(dialog.getSelector(), FXQFileSelector::CreateFolder);
        ASSERT_NE(create, nullptr);
        EXPECT_TRUE(create->isEnabled());
        thenKind<FXQOperationDialog>([&](FXQOperationDialog* asked) {
            auto* field = FindChild<FXTextField>(asked->getContentFrame());
            ASSERT_NE(field, nullptr);
            // The proposal is the first free "New Folder" name.
            EXPECT_EQ(Narrow(field->getText()), "New Folder");
            typeInto(field, c.typed);
            if (!c.made)
                thenKind<FXQMessageBoxImpl>([&](FXQMessageBoxImpl* box) {
                    ++boxes;
                    Processor::String(box->textView()->textLayout().text().c_str())
                        .toUTF8String(told);
                    key(kReturn);
                });
            // OK goes into the queue: the refusal's box opens only once
            // this dialog's loop has ended.
            FXButton* ok = asked->getAcceptButton();
            int32_t x = 0, y = 0;
            ok->screenOrigin(x, y);
            queueClick(x + ok->getWidth() / 2, y + ok->getHeight() / 2);
        });
        clickNow(create);
        clickNow(ButtonWithId(dialog.getSelector(), FXQFileSelector::Cancel));
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    const std::string after = everything();
    if (c.made) {
        EXPECT_EQ(Output("ls '" + at("") + "'").find(c.typed) != std::string::npos, true) << after;
        EXPECT_EQ(location(), at(c.typed));
    } else {
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(after, before);
        // The refusal quotes the name as typed: mark-up in it stays text.
        EXPECT_NE(told.find("\"" + std::string(c.typed) + "\""), std::string::npos) << told;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, FileDialogFolders,
                         ::testing::Values(FolderCase{"made", true}, FolderCase{"..", false},
                                           FolderCase{"a/b", false}, FolderCase{"", false},
                                           FolderCase{"x/../../y", false},
                                           FolderCase{"<b>x</b>", false}));

TEST_F(FileDialog, DeletingAFolderTakesALinkInsideAsALink) {
    // The link's target lives outside the tree shown.
    const std::string outside = dir_.File("outside.bin");
    std::ofstream(outside) << "precious";
    ASSERT_EQ(symlink(outside.c_str(), at("old/inner/link").c_str()), 0);
    const std::string sumBefore = Output("sha256sum '" + outside + "'");
    FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
    FXQFileSelector* selector = dialog.getSelector();
    int confirmations = 0;
    thenIn(&dialog, [&] {
        auto* tree = FindChild<FXQDirTreeList>(selector);
        ASSERT_NE(tree, nullptr);
        FXButton* remove = ButtonWithId(selector, FXQFileSelector::DeleteItem);
        ASSERT_NE(remove, nullptr);
        for (const char* name : {"report.txt", "old"}) {
            clickRow(tree, name);
            EXPECT_TRUE(remove->isEnabled()) << name;
            if (!remove->isEnabled()) break;
            thenKind<FXQOperationDialog>([&](FXQOperationDialog* asked) {
                ++confirmations;
                clickNow(asked->getAcceptButton());
            });
            clickNow(remove);
        }
        clickNow(ButtonWithId(selector, FXQFileSelector::Cancel));
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    EXPECT_EQ(confirmations, 2);
    EXPECT_NE(access(at("report.txt").c_str(), F_OK), 0);
    EXPECT_EQ(Output("find '" + at("") + "' -name old"), "");
    EXPECT_NE(access(at("old").c_str(), F_OK), 0);
    EXPECT_EQ(Output("sha256sum '" + outside + "'"), sumBefore);
    // Read directly too: the unit pass runs without sha256sum.
    std::ifstream kept(outside);
    std::string contents((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "precious");
}

// Deleting a file on a file system mounted read-only: after the
// confirmation the failure message names the file, the file stays (its
// `sha256sum`) and the browser keeps its folder and its choice.
TEST_F(FileDialog, DeletingOnAReadOnlyMountShowsTheFailureAndKeepsTheBrowserIntegration) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "mount", "umount", "sha256sum"})) return;
    if (!TestSupport::RequireLoopDevices()) return;
    const std::string content = dir_.File("content"), image = dir_.File("fs.img"), mnt = at("ro");
    ASSERT_EQ(mkdir(content.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    std::ofstream(content + "/kept.txt") << "stays on the read-only volume";
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-d", content, image, "4M"}).status, 0);
    const Platform::RunResult m = TestSupport::RunTool({"mount", "-o", "loop,ro", image, mnt});
    if (m.status != 0) GTEST_SKIP() << "mount -o loop,ro failed here: " << m.err;
    struct Unmount {
        std::string at;
        ~Unmount() { TestSupport::RunTool({"umount", at}); }
    } unmount{mnt};
    const std::string sum = TestSupport::RunTool({"sha256sum", mnt + "/kept.txt"}).out;
    FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
    FXQFileSelector* selector = dialog.getSelector();
    std::u16string told;
    int confirmations = 0;
    std::string whereAfter, chosenAfter;
    thenIn(&dialog, [&] {
        auto* tree = FindChild<FXQDirTreeList>(selector);
        ASSERT_NE(tree, nullptr);
        clickRow(tree, "ro");
        // The tree lists the mounted folder's files one level down: the
        // file is chosen in the browser, as its row would choose it.
        std::unique_ptr<FXQFileBrowserItem> kept(
            browser_->makeFileItem(browser_->getLocation(), FXString(u"kept.txt"), true));
        ASSERT_NE(kept, nullptr);
        browser_->selectItem(kept.get(), 0, 0, true);
        drainWork();
        FXButton* remove = ButtonWithId(selector, FXQFileSelector::DeleteItem);
        ASSERT_NE(remove, nullptr);
        thenKind<FXQOperationDialog>([&](FXQOperationDialog* asked) {
            ++confirmations;
            thenKind<FXQMessageBoxImpl>([&](FXQMessageBoxImpl* box) {
                told = box->textView()->textLayout().text();
                // Back in the file dialog once the message is answered.
                thenIn(&dialog, [&] {
                    whereAfter = location();
                    if (const FXQFileBrowserItem* f = browser_->getSelectedItem())
                        chosenAfter = Narrow(f->getName());
                    clickNow(ButtonWithId(selector, FXQFileSelector::Cancel));
                });
                queueKey(kReturn);
            });
            // The confirmation's default button is its accept button.
            ASSERT_TRUE(asked->getAcceptButton()->isDefault());
            queueKey(kReturn);
        });
        clickNow(remove);
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    EXPECT_EQ(confirmations, 1);
    std::string shown;
    Processor::String(told.c_str()).toUTF8String(shown);
    EXPECT_NE(shown.find("Failed to delete file"), std::string::npos) << shown;
    EXPECT_NE(shown.find("kept.txt"), std::string::npos) << shown;
    EXPECT_EQ(TestSupport::RunTool({"sha256sum", mnt + "/kept.txt"}).out, sum);
    EXPECT_EQ(whereAfter, mnt);
    EXPECT_EQ(chosenAfter, "kept.txt");
}

TEST_F(FileDialog, TheLastFolderIsKeptForTheNextDialog) {
    ASSERT_NE(app_->getRegistry(), nullptr);
    {
        FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
        thenIn(&dialog, [&] {
            auto* tree = FindChild<FXQDirTreeList>(dialog.getSelector());
            ASSERT_NE(tree, nullptr);
            clickRow(tree, "sub");
            key(kEscape);
        });
        EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    }
    const FXString kept = app_->getRegistry()->readStringEntry(
        FXString(u"FileDialog.FileSelector"), FXString(u"WorkDirectory"), FXString());
    EXPECT_NE(Narrow(kept).find("sub"), std::string::npos) << Narrow(kept);
    // And so it stands in the settings file.
    const std::string file = dir_.File("settings.ini");
    ASSERT_TRUE(app_->getRegistry()->saveFile(FXString::fromNarrow(file.c_str(), nullptr)));
    const std::string saved = Output("cat '" + file + "'");
    EXPECT_NE(saved.find("[FileDialog.FileSelector]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WorkDirectory"), std::string::npos) << saved;
    // A fresh browser over the same tree starts in the kept folder.
    browser_->Release();
    browser_ = new FXQFileBrowser(top_.get(), qapp_);
    browser_->AddRef();
    browser_->openDirectory(top_.get(), false);
    FXQFileDialog next(root_, kSave, browser_, FXString(), 0x720000);
    std::string started;
    thenIn(&next, [&] {
        started = location();
        key(kEscape);
    });
    EXPECT_EQ(next.execute(PLACEMENT_SCREEN), 0);
    EXPECT_EQ(started, at("sub"));
}

// The last folder, opened again by the next open dialog, is current in the
// tree and open there, its folders shown.
TEST_F(FileDialog, TheKeptFolderOpensInTheTree) {
    {
        FXQFileDialog dialog(root_, kOpen, browser_, FXString(), 0x720000);
        thenIn(&dialog, [&] {
            auto* tree = FindChild<FXQDirTreeList>(dialog.getSelector());
            ASSERT_NE(tree, nullptr);
            clickRow(tree, "old");
            key(kEscape);
        });
        EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    }
    browser_->Release();
    browser_ = new FXQFileBrowser(top_.get(), qapp_);
    browser_->AddRef();
    browser_->openDirectory(top_.get(), false);
    FXQFileDialog next(root_, kOpen, browser_, FXString(), 0x720000);
    std::string current;
    bool open = false, innerShown = false;
    thenIn(&next, [&] {
        auto* tree = FindChild<FXQDirTreeList>(next.getSelector());
        ASSERT_NE(tree, nullptr);
        settle(tree);
        if (FXTreeItem* c = tree->getCurrentItem()) {
            current = Narrow(c->getText());
            open = tree->isItemExpanded(c);
            for (FXTreeItem* k = c->getFirst(); k; k = k->getNext())
                if (Narrow(k->getText()) == "inner") innerShown = true;
        }
        key(kEscape);
    });
    EXPECT_EQ(next.execute(PLACEMENT_SCREEN), 0);
    EXPECT_EQ(current, "old");
    EXPECT_TRUE(open);
    EXPECT_TRUE(innerShown);
}

TEST_F(FileDialog, AskFileNameOpensTheDialogAndKeepsTheNameOnCancel) {
    FXQFileSelector::setDefaultRoot(top_.get());
    FXString name(u"keep.img");
    thenKind<FXQFileDialog>([&](FXQFileDialog*) { key(kEscape); });
    EXPECT_FALSE(askFileName(1, root_, name, FXString(u"Images (*.img)")));
    EXPECT_EQ(Narrow(name), "keep.img");

    thenKind<FXQFileDialog>([&](FXQFileDialog* d) {
        typeName(d->getSelector()->getNameField(), "chosen.img");
        clickNow(d->getSelector()->getOkButton());
    });
    EXPECT_TRUE(askFileName(1, root_, name, FXString(u"Images (*.img)")));
    EXPECT_EQ(Trimmed(Narrow(name)).substr(Trimmed(Narrow(name)).size() - 10), "chosen.img");
}

// The create-folder and delete dialogs carry their pictures in the banner:
// a folder with a plus, a page with a cross, a folder with a cross.
TEST_F(FileDialog, TheFolderOperationDialogsShowTheirPictures) {
    FXQFileDialog dialog(root_, kSave, browser_, FXString(), 0x720000);
    FXQFileSelector* selector = dialog.getSelector();
    int shown = 0;
    thenIn(&dialog, [&] {
        auto* tree = FindChild<FXQDirTreeList>(selector);
        ASSERT_NE(tree, nullptr);
        const struct {
            const char* row;
            uint32_t button;
            const char* picture;
        } cases[] = {
            {"", FXQFileSelector::CreateFolder, "file_selector_create_folder"},
            {"report.txt", FXQFileSelector::DeleteItem, "file_selector_delete_file"},
            {"old", FXQFileSelector::DeleteItem, "file_selector_delete_folder"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.picture);
            clickRow(tree, c.row);
            FXButton* button = ButtonWithId(selector, c.button);
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(button->isEnabled());
            thenKind<FXQOperationDialog>([&, picture = c.picture](FXQOperationDialog* asked) {
                ++shown;
                EXPECT_TRUE(WidgetKit::MatchesReference(picture, grab(asked)));
                key(kEscape);
            });
            clickNow(button);
        }
        clickNow(ButtonWithId(selector, FXQFileSelector::Cancel));
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    EXPECT_EQ(shown, 3);
    // Escape answered every question: nothing was made or removed.
    EXPECT_EQ(access(at("report.txt").c_str(), F_OK), 0);
    EXPECT_EQ(access(at("old").c_str(), F_OK), 0);
    EXPECT_NE(access(at("New Folder").c_str(), F_OK), 0);
}

TEST_F(FileDialog, Pictures) {
    for (const auto& [flags, picture] :
         {std::pair<uint32_t, const char*>{kOpen, "file_dialog_open"},
          std::pair<uint32_t, const char*>{kSave, "file_dialog_save"}}) {
        FXQFileDialog dialog(root_, flags, browser_, FXString(), 0x720000);
        thenIn(&dialog, [&, picture = picture] {
            auto* tree = FindChild<FXQDirTreeList>(dialog.getSelector());
            ASSERT_NE(tree, nullptr);
            settle(tree);
            EXPECT_TRUE(WidgetKit::MatchesReference(picture, grab(&dialog)));
            key(kEscape);
        });
        EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 0);
    }
}

}  // namespace
