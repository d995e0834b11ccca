// The archive restore browser over real file-level archives: a folder made
// on disk is backed up by the archive's creator (and appended to for a
// second point in time); the browser lists the archive's contents through
// its directory tree, refuses ticks on the root and on categories, and
// takes the root's face from the browser the archive was chosen in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "archive/essence.h"
#include "archive/pit.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/tests/q_stage.h"
#include "products/imager/file_browsers/fxq_archive_restore_browser.h"
#include "products/imager/pits/pit_texts.h"
#include "testkit/temp_dir.h"

namespace {

// Converts to UTF-8 so that names compare with plain literals and print readably when a check
// fails.
std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// Holds an archive with two points in time, made afresh for each test. SetUp() runs Backup() twice
// with a new file in between, then opens the finished archive; PitAt() and Children() read from
// it.
class ArchiveRestoreBrowser : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        source_ = dir_.File("source");
        std::filesystem::create_directories(source_ + "/docs/deep");
        std::ofstream(source_ + "/top.txt") << "top\n";
        std::ofstream(source_ + "/docs/a.txt") << "a\n";
        std::ofstream(source_ + "/docs/deep/b.txt") << "b\n";
        // Creates the archive from top.txt and the docs tree. These checks end SetUp() early,
        // since nothing after them works without a valid archive.
        ASSERT_TRUE(Backup(false));
        // Added between the two backups, so this file tells the second point's contents from the
        // first's.
        std::ofstream(source_ + "/later.txt") << "later\n";
        ASSERT_TRUE(Backup(true));
        posix_dir folder(dir_.Path());
        file_.reset(folder.OpenFileReadWrite(u"archive.pit", false));
        ASSERT_TRUE(file_);
        Common::Error e;
        essence_ = Archive::CreateEssence(file_.get(), &e);
        ASSERT_TRUE(essence_) << std::hex << e.Code();
    }
    void TearDown() override {
        // The essence was given a bare pointer to the file, so it has to go before the file does.
        essence_.reset();
        file_.reset();
        QKit::Stage::TearDown();
    }
    // Creates the archive or appends a point to the existing one, and gives false as soon as a
    // step fails. The file and the source folder are declared before the objects that receive bare
    // pointers to them, so they are destroyed after those objects.
    bool Backup(bool append) {
        posix_dir folder(dir_.Path());
        posix_dir src(source_);
        std::unique_ptr<rio_file> file(append ? folder.OpenFileReadWrite(u"archive.pit", false)
                                              : folder.CreateFile(u"archive.pit", false, nullptr));
        if (!file) return false;
        Archive::PasswordRecord password{u"", 3};
        Common::Error e;
        std::unique_ptr<Archive::Backuper> backuper;
        std::unique_ptr<Archive::Creator> creator;
        std::unique_ptr<Archive::Archiver> archiver;
        if (append) {
            archiver = Archive::CreateArchiver(file.get(), password, 0, &e);
            if (!archiver) return false;
            backuper = archiver->StartBackup(&src, 0, nullptr);
        } else {
            creator = Archive::CreateCreator(file.get(), password, &e);
            if (!creator) return false;
            backuper = creator->StartBackup(&src, 0, nullptr);
        }
        // A backup that could not be started leaves a null pointer, which counts as a failure just
        // like an error from the run.
        return backuper && !backuper->Run().Failed();
    }
    // Points are counted from 0, so 1 is the appended one. The result is null on failure, and the
    // tests never delete it.
    Archive::Pit* PitAt(uint32_t n) {
        Archive::Pit* pit = nullptr;
        EXPECT_FALSE(essence_->GetPit(n, pit).Failed());
        return pit;
    }
    // Collects the names one level below the item: for docs it gives a.txt and deep, but not
    // b.txt. The set makes the comparison independent of listing order, and a null iterator gives
    // an empty set.
    static std::set<std::string> Children(FXQBrowser* b, const FXQBrowserItem* item) {
        std::set<std::string> names;
        std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(item, 1));
        for (; it && it->hasMore(); it->next()) names.insert(Utf8(it->current()->getName()));
        return names;
    }

    // Members are destroyed in reverse order, so the temporary directory outlives the open file,
    // and the file outlives the essence that reads it.
    TestSupport::TempDir dir_;
    std::string source_;
    std::unique_ptr<rio_file> file_;
    std::unique_ptr<Archive::Essence> essence_;
};

TEST_F(ArchiveRestoreBrowser, TheRootLabelTellsTheDateOnlyForSeveralPoints) {
    uint32_t count = 0;
    ASSERT_FALSE(essence_->PitCount(count).Failed());
    ASSERT_EQ(count, 2u);
    Archive::Pit* pit = PitAt(1);
    ASSERT_NE(pit, nullptr);
    // The label takes seconds while the archive stores milliseconds: 1700000000000 becomes
    // 1700000000. Had the archive stored seconds, the division would leave about 1.7 million and
    // the check below would fail.
    const int64_t created = int64_t(pit->GetCreationTime() / 1000);
    EXPECT_GT(created, 1600000000) << "the stored time is in milliseconds";
    struct Case {
        const char* what;
        int64_t created;
        bool several;
        std::string label;
    };
    // The expected date comes from the same formatting function as the label, so the test does not
    // depend on the machine's time zone.
    const Case cases[] = {
        {"one point", created, false, "archive.pit"},
        {"several points", created, true, "archive.pit (" + Utf8(FXQPitDateText(created)) + ")"},
        {"no time recorded", 0, true, "archive.pit"},
    };
    std::unique_ptr<i_dir> contents(pit->OpenContents());
    ASSERT_TRUE(contents);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FXQArchiveRootFileBrowserItem item(
            contents.get(), FXQArchiveFacts{FXString(u"archive.pit"), c.created, c.several});
        EXPECT_EQ(Utf8(item.getLabel()), c.label);
        EXPECT_EQ(Utf8(item.getName()), c.label);
        // A clone must carry the finished label along, as it has no archive facts from which to
        // build it again.
        std::unique_ptr<FXQBrowserItem> copy(item.clone());
        EXPECT_EQ(Utf8(copy->getName()), c.label);
    }
}

TEST_F(ArchiveRestoreBrowser, ContentsListAndOnlyTheRootCannotBeTicked) {
    Archive::Pit* pit = PitAt(1);
    ASSERT_NE(pit, nullptr);
    std::unique_ptr<i_dir> contents(pit->OpenContents());
    ASSERT_TRUE(contents);
    posix_dir places(dir_.Path());
    // The location browser shows the temporary directory, the place where archive.pit lies.
    FXQBrowserRef locations(new FXQFileBrowser(&places, qapp_));
    // Made without a root, which is set only after the root item exists. The reference keeps the
    // browser alive, while the typed pointer below merely gives access to its own methods.
    FXQBrowserRef keep(
        new FXQArchiveRestoreFileBrowser(nullptr, qapp_, nullptr, 0, locations.get()));
    auto* browser = static_cast<FXQArchiveRestoreFileBrowser*>(keep.get());
    FXQArchiveRootFileBrowserItem root(contents.get(),
                                       FXQArchiveFacts{FXString(u"archive.pit"), 0, false});
    browser->setRoot(&root);
    const FXQBrowserItem* shownRoot = browser->getRoot();
    EXPECT_EQ(Children(browser, shownRoot), (std::set<std::string>{"docs", "later.txt", "top.txt"}))
        << "the second point's contents";
    EXPECT_FALSE(browser->isCheckable(shownRoot));
    std::unique_ptr<FXQBrowser::iterator> it(browser->createChildIterator(shownRoot, 1));
    ASSERT_TRUE(it);
    // Holds a clone because the iterator's current item changes with each step, while docs is
    // needed after the loop.
    std::unique_ptr<FXQBrowserItem> docs;
    for (; it->hasMore(); it->next()) {
        const FXQBrowserItem* child = it->current();
        EXPECT_TRUE(browser->isCheckable(child)) << Utf8(child->getName());
        EXPECT_FALSE(FXQTSFileBrowser::isCategory(child));
        if (Utf8(child->getName()) == "docs") docs.reset(child->clone());
    }
    ASSERT_TRUE(docs);
    // Listing a cloned item shows that a folder can be opened without the iterator that found it.
    EXPECT_EQ(Children(browser, docs.get()), (std::set<std::string>{"a.txt", "deep"}));
    EXPECT_TRUE(browser->isCheckable(docs.get()));

    // Without a chosen archive file the root shows its label; with one, the
    // face the location browser gives that file.
    EXPECT_EQ(Utf8(browser->getDisplayText(shownRoot)), "archive.pit");
    FXQFileBrowserItem chosen(&places, FXString(u"archive.pit"), false);
    locations->setCurrentItem(&chosen, false);
    // The expected face is asked of the location browser's own current item, so the test holds
    // whatever that browser chooses to show.
    EXPECT_EQ(Utf8(browser->getDisplayText(shownRoot)),
              Utf8(locations->getDisplayText(locations->getCurrentItem())));
    EXPECT_EQ(Utf8(browser->getTypeText(shownRoot)),
              Utf8(locations->getTypeText(locations->getCurrentItem())));
    EXPECT_EQ(browser->getItemIcon(shownRoot, 0),
              locations->getItemIcon(locations->getCurrentItem(), 0));
    // The other items keep the file browser's face.
    EXPECT_EQ(Utf8(browser->getDisplayText(docs.get())), "docs");
}

}  // namespace
