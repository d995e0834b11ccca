// The selector's file operations over folders made by the test: the first
// free generated name, a name generation that gives up on a folder where
// every name is taken, folder names that would create elsewhere refused
// with nothing new anywhere (judged by `find`), and a folder removal that
// deletes links as links (the targets keep their `sha256sum`).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_file_selector_ops.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace Ops = FXQFileSelectorOps;

namespace {

// Widens byte by byte, one UTF-16 unit per char, so it suits ASCII text only: a multi-byte UTF-8
// character would turn into several units.
FXString Wide(const std::string& s) {
    return FXString(std::u16string(s.begin(), s.end()).c_str());
}

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text()).toUTF8String(out);
    return out;
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// step looks. An existing file is truncated, and a failed open goes unreported, so the parent
// folder must exist.
void Touch(const std::string& path, const std::string& text = "x") {
    std::ofstream(path) << text;
}

class SelectorOps : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        // A failed assertion leaves SetUp at once with browser_ still null. GoogleTest runs
        // TearDown even then, hence the null check there.
        ASSERT_EQ(mkdir(place_.c_str(), 0755), 0);
        top_.reset(new posix_dir(dir_.Path()));
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        browser_->AddRef();
        posix_dir at(place_);
        browser_->openDirectory(&at, false);
    }
    void TearDown() override {
        // The browser was built with qapp_, so the reference taken in SetUp is given back before
        // the base class tears its stage down.
        if (browser_) browser_->Release();
        QKit::Stage::TearDown();
    }
    // Lists the whole temporary folder and not just place_, so an entry created beside place_
    // shows up as well.
    std::string find() const {
        const Platform::RunResult r = TestSupport::RunTool({"find", dir_.Path()});
        EXPECT_EQ(r.status, 0);
        return r.out;
    }

    TestSupport::TempDir dir_;
    // This initializer calls dir_, so dir_ has to stay declared above it.
    std::string place_ = dir_.File("place");
    std::unique_ptr<posix_dir> top_;
    FXQFileBrowser* browser_ = nullptr;
};

struct NameCase {
    std::vector<std::string> present;
    std::string expected;
};

class GeneratedName : public SelectorOps, public ::testing::WithParamInterface<NameCase> {};

// The generated item is only a proposal: it carries a free name, and nothing exists on disk under
// it yet.
TEST_P(GeneratedName, IsTheFirstFreeName) {
    for (const std::string& n : GetParam().present) Touch(place_ + "/" + n);
    std::unique_ptr<FXQFileBrowserItem> item = Ops::makeNewItem(browser_, u"untitled", u"");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Narrow(item->getName()), GetParam().expected);
    EXPECT_FALSE(item->exists());
}

// The search starts at the bare name and fills gaps. With only "untitled(1)" present the bare name
// wins; with "untitled" and "untitled(2)" present the answer is "untitled(1)", not "untitled(3)".
INSTANTIATE_TEST_SUITE_P(Folders, GeneratedName,
                         ::testing::Values(NameCase{{}, "untitled"},
                                           NameCase{{"untitled", "untitled(1)"}, "untitled(2)"},
                                           NameCase{{"untitled(1)"}, "untitled"},
                                           NameCase{{"untitled", "untitled(2)"}, "untitled(1)"}));

TEST_F(SelectorOps, NameGenerationGivesUpWhenEveryNameIsTaken) {
    Touch(place_ + "/untitled");
    // Counting starts at 1 because the bare name is itself one of the tries. The unlink below must
    // find "untitled(9999)", so kMaxNameTries has to be at least 10000.
    for (uint32_t i = 1; i < Ops::kMaxNameTries; ++i)
        Touch(place_ + "/untitled(" + std::to_string(i) + ")");
    EXPECT_EQ(Ops::makeNewItem(browser_, u"untitled", u""), nullptr);
    // One name more is free again.
    ASSERT_EQ(unlink((place_ + "/untitled(9999)").c_str()), 0);
    std::unique_ptr<FXQFileBrowserItem> item = Ops::makeNewItem(browser_, u"untitled", u"");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Narrow(item->getName()), "untitled(9999)");
}

TEST_F(SelectorOps, FolderNamesThatReachElsewhereAreRefusedAndNothingIsCreated) {
    if (!TestSupport::RequireTool("find")) return;
    // With a real folder x, "x/new" and "x/../../y" cannot fail merely because their first part is
    // absent. Resolved as a path, the latter would land beside place_, where find() still sees it.
    ASSERT_EQ(mkdir((place_ + "/x").c_str(), 0755), 0);
    const std::string before = find();
    for (const char* name : {"..", ".", "", "a/b", "x/../../y", "x/new", "/abs", "x\\y"}) {
        // The listing is compared after each name, so the first name that leaves something behind
        // is the first to fail. Later names then fail too, as before is taken only once.
        EXPECT_EQ(Ops::createFolder(browser_, Wide(name)), Ops::MsgCreateFailed) << name;
        EXPECT_EQ(find(), before) << name;
    }
}

TEST_F(SelectorOps, ATypedFolderNameIsCreatedAndBecomesTheLocation) {
    if (!TestSupport::RequireTool("ls")) return;
    ASSERT_EQ(Ops::createFolder(browser_, u"Fresh folder"), 0u);
    const Platform::RunResult r = TestSupport::RunTool({"ls", "-1", place_});
    EXPECT_EQ(r.out, "Fresh folder\n");
    i_dir* at = browser_->getCurrentDirectory();
    ASSERT_NE(at, nullptr);
    std::string path;
    Processor::String(at->GetNativePath()).toUTF8String(path);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    EXPECT_EQ(path, place_ + "/Fresh folder");
    // The same name again already exists.
    posix_dir back(place_);
    // The first creation moved the browser into the new folder. Without going back, the second
    // call would ask for a folder inside "Fresh folder", where that name is still free.
    browser_->openDirectory(&back, false);
    EXPECT_EQ(Ops::createFolder(browser_, u"Fresh folder"), Ops::MsgCreateFailed);
}

TEST_F(SelectorOps, RemovingAFolderDeletesItsLinksAndNotTheirTargetsIntegration) {
    if (!TestSupport::RequireTool("sha256sum")) return;
    const std::string outside = dir_.File("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    Touch(outside + "/keep.bin", "the data a link points at");
    const std::string victim = place_ + "/victim";
    ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((victim + "/sub").c_str(), 0755), 0);
    Touch(victim + "/sub/own.txt");
    ASSERT_EQ(symlink((outside + "/keep.bin").c_str(), (victim + "/to_file").c_str()), 0);
    // A link to a folder, one level down: a removal that descended through it would delete
    // keep.bin in the outside folder.
    ASSERT_EQ(symlink(outside.c_str(), (victim + "/sub/to_folder").c_str()), 0);
    const Platform::RunResult sumBefore =
        TestSupport::RunTool({"sha256sum", outside + "/keep.bin"});
    ASSERT_EQ(sumBefore.status, 0);

    posix_dir parent(place_);
    EXPECT_TRUE(Ops::removeEntry(&parent, u"victim"));
    struct stat st;
    // lstat looks at the entry itself and does not follow links, so success would mean that
    // something is still there under this name.
    EXPECT_NE(lstat(victim.c_str(), &st), 0);
    const Platform::RunResult sumAfter = TestSupport::RunTool({"sha256sum", outside + "/keep.bin"});
    EXPECT_EQ(sumAfter.out, sumBefore.out);
    EXPECT_EQ(lstat(outside.c_str(), &st), 0);
}

}  // namespace

namespace {

// The folder flag decides both how the entry is made and which failure message the second deletion
// must give.
struct DeleteCase {
    const char* name;
    bool folder;
};

class DeleteCurrent : public SelectorOps, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteCurrent, TheCurrentItemGoesAndAGoneOneAnswersItsMessage) {
    const std::string path = place_ + "/" + GetParam().name;
    if (GetParam().folder) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        // A folder with a file in it cannot go by a plain rmdir, so the deletion has to empty it
        // first.
        Touch(path + "/inside.txt");
    } else {
        Touch(path);
    }
    std::unique_ptr<FXQFileBrowserItem> item(
        browser_->makeFileItem(browser_->getLocation(), Wide(GetParam().name), true));
    ASSERT_NE(item, nullptr);
    browser_->setCurrentItem(item.get(), false);
    EXPECT_EQ(Ops::deleteCurrent(browser_), 0u);
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    // Deleting it again: the entry is gone, nothing is claimed done.
    browser_->setCurrentItem(item.get(), false);
    // The test still owns the item, so it can be made current again after its entry has left the
    // disk. The answer must still match the kind of entry it stood for.
    EXPECT_EQ(Ops::deleteCurrent(browser_),
              GetParam().folder ? Ops::MsgDeleteFolderFailed : Ops::MsgDeleteFileFailed);
}

INSTANTIATE_TEST_SUITE_P(Entries, DeleteCurrent,
                         ::testing::Values(DeleteCase{"a file.txt", false},
                                           DeleteCase{"a folder", true}));

}  // namespace

namespace {

// A file on a file system mounted read-only: the removal fails, the file
// stays, and the answer is the file's failure message.
TEST_F(SelectorOps, DeletingOnAReadOnlyMountAnswersTheFailureAndKeepsTheFileIntegration) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "mount", "umount", "sha256sum"})) return;
    if (!TestSupport::RequireLoopDevices()) return;
    const std::string content = dir_.File("content"), image = dir_.File("fs.img"),
                      mnt = dir_.File("mnt");
    ASSERT_EQ(mkdir(content.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    Touch(content + "/kept.txt", "stays on the read-only volume");
    // The -d option fills the image from the content folder while it is being made, so kept.txt is
    // already inside when the image is mounted read-only.
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-d", content, image, "4M"}).status, 0);
    const Platform::RunResult m = TestSupport::RunTool({"mount", "-o", "loop,ro", image, mnt});
    // Mounting may be refused on this machine, which says nothing about the deletion. The skip
    // returns before the unmount guard exists, so a mount that failed is never unmounted.
    if (m.status != 0) GTEST_SKIP() << "mount -o loop,ro failed here: " << m.err;
    // Unmounted however the checks below end.
    struct Unmount {
        std::string at;
        // The guard is local to the test body, so it runs before the fixture's dir_ is destroyed,
        // while the mount point is still in place.
        ~Unmount() { TestSupport::RunTool({"umount", at}); }
    } unmount{mnt};
    const std::string sum = TestSupport::RunTool({"sha256sum", mnt + "/kept.txt"}).out;
    {
        posix_dir at(mnt);
        browser_->openDirectory(&at, false);
        std::unique_ptr<FXQFileBrowserItem> item(
            browser_->makeFileItem(browser_->getLocation(), u"kept.txt", true));
        ASSERT_NE(item, nullptr);
        browser_->setCurrentItem(item.get(), false);
        EXPECT_EQ(Ops::deleteCurrent(browser_), Ops::MsgDeleteFileFailed);
        EXPECT_EQ(TestSupport::RunTool({"sha256sum", mnt + "/kept.txt"}).out, sum);
        // Moves the browser off the volume and its current item off the local one before this
        // block ends. The block closes before the guard unmounts, because a volume still in use
        // would refuse to go.
        posix_dir away(place_);
        browser_->openDirectory(&away, false);
        browser_->setCurrentItem(browser_->getLocation(), false);
    }
}

}  // namespace
