// The paged log browser over folders of logs written by the trace file sink.
#include <sys/stat.h>
#include <unistd.h>

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/tests/q_stage.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/tests/log_test_support.h"
#include "toolkit/fx_settings.h"

using LogTest::LogFolder;
using LogTest::Text;

namespace {

// A fixed time keeps the files' order independent of when the test runs.
constexpr int64_t kBase = 1700000000;  // seconds; file i is kBase + 60 * i

// File 0 is op-1000.log. Starting at 1000 keeps the number at four digits, so names sort in the
// same order as times.
std::u16string NameOf(int i) {
    std::string n = "op-" + std::to_string(1000 + i) + ".log";
    return std::u16string(n.begin(), n.end());
}
// The same name as NameOf() in narrow characters, for the file system calls; the two must stay in
// step.
std::string NarrowNameOf(int i) {
    return "op-" + std::to_string(1000 + i) + ".log";
}

// Gives each test its own log folder and a browser over it. Tests write files with set times,
// build the browser with make() and run the application's chores by hand, so updates happen when
// the test wants them.
class LogBrowser : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        folder_ = std::make_unique<LogFolder>();
    }
    void TearDown() override {
        // The browser was built on the folder and on the application, so its reference is dropped
        // before either goes.
        browser_ = FXQBrowserRef();
        folder_.reset();
        QKit::Stage::TearDown();
    }
    // Files 0 to n-1, written by the sink, each a minute newer than the one
    // before; written in a shuffled order so that the folder's order is not
    // the time order.
    void writeFiles(int from, int to) {
        for (int k = from; k < to; ++k) {
            // Steps of 7 reach each index once as long as the count is no multiple of 7: 30 files
            // are written as 0, 7, 14, 21, 28, 5 and so on. With 7 files the index would be from
            // every time.
            int i = from + (k - from) * 7 % (to - from);
            folder_->writeLog(NameOf(i), {{2, 1, uint32_t(i), u"event"}});
            // Set after the write, which would stamp the file with the present time.
            folder_->setTime(NarrowNameOf(i), kBase + 60 * i);
        }
    }
    FXQLogBrowser* make() {
        // Replaces the fixture's reference, so a pointer from an earlier make() must not be used
        // any more. The returned pointer is good for as long as browser_ holds the browser.
        browser_ = FXQLogBrowser::create(qapp_, FXString(u"*.log"));
        auto* b = static_cast<FXQLogBrowser*>(browser_.get());
        b->addFolder(folder_->dir());
        return b;
    }
    // The names on the current page, oldest first.
    static std::vector<std::u16string> Page(FXQLogBrowser* b) {
        std::vector<std::u16string> out;
        std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(b->getRoot(), 0));
        if (!it) return out;
        // The names are copied out in each round, because the iterator's current item lasts only
        // until the next step.
        for (it->first(); it->hasMore(); it->next()) out.push_back(Text(it->current()->getName()));
        return out;
    }
    static std::u16string Current(FXQLogBrowser* b) {
        const FXQBrowserItem* c = b->getCurrentItem();
        return c ? Text(c->getName()) : u"(none)";
    }
    // Loops because a chore may queue another one. Tests end with it so that no queued update is
    // left for the teardown.
    void runChores() {
        while (qapp_->choreCount()) qapp_->runChore();
    }

    std::unique_ptr<LogFolder> folder_;
    FXQBrowserRef browser_;
};

// Walks the pages of three folder sizes and checks offset, counts and names after each step.
TEST_F(LogBrowser, PagingTable) {
    struct Step {
        const char* action;  // "last", "next", "previous"
        uint32_t offset;
        uint32_t previousCount;
        uint32_t nextCount;
        bool hasNext;
        bool hasPrevious;
    };
    struct Case {
        int files;
        std::vector<Step> steps;
    };
    // A page holds 50 files. With 120, the last page starts at 120 - 50 = 70; going back gives 20,
    // then stops at 0, not -30. Going forward gives 50 and 100, and then 119, the last file, where
    // further steps stay. The counts are capped at 50 as well: at offset 50 there are 120 - 100 =
    // 20 files after the page.
    const std::vector<Case> cases = {
        {120,
         {{"last", 70, 50, 0, false, true},
          {"previous", 20, 20, 50, true, true},
          {"previous", 0, 0, 50, true, false},
          {"next", 50, 50, 20, true, true},
          {"next", 100, 50, 0, false, true},
          {"next", 119, 50, 0, false, true},
          {"next", 119, 50, 0, false, true}}},
        {51,
         {{"last", 1, 1, 0, false, true},
          {"previous", 0, 0, 1, true, false},
          {"next", 50, 50, 0, false, true}}},
        {30, {{"last", 0, 0, 0, false, false}, {"next", 29, 29, 0, false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        // A new folder for each case, so files of the 120 case do not count in the 51 case.
        folder_ = std::make_unique<LogFolder>();
        writeFiles(0, c.files);
        FXQLogBrowser* b = make();
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.action);
            std::string a = s.action;
            if (a == "last") b->showLastPage(false);
            if (a == "next") b->nextPage(true);
            if (a == "previous") b->previousPage(true);
            EXPECT_EQ(b->pageOffset(), s.offset);
            EXPECT_EQ(b->previousCount(), s.previousCount);
            EXPECT_EQ(b->nextCount(), s.nextCount);
            EXPECT_EQ(b->hasNextPage(), s.hasNext);
            EXPECT_EQ(b->hasPreviousPage(), s.hasPrevious);
            std::vector<std::u16string> page = Page(b);
            // The page ends at the last file: at offset 119 of 120 it holds one name, not 50.
            const uint32_t end = std::min<uint32_t>(s.offset + 50, uint32_t(c.files));
            // An assertion, since the loop below indexes page by this size and would read past a
            // shorter one.
            ASSERT_EQ(page.size(), end - s.offset);
            for (uint32_t i = s.offset; i < end; ++i) EXPECT_EQ(page[i - s.offset], NameOf(int(i)));
            if (a == "last") {
                EXPECT_EQ(Current(b), NameOf(c.files - 1));
            }
        }
        // Run after all steps, so the values checked above come from the paging calls and not from
        // a queued update.
        runChores();
    }
}

// With no log at all, paging does nothing (no offset past the end).
TEST_F(LogBrowser, EmptyFolder) {
    FXQLogBrowser* b = make();
    b->showLastPage(true);
    b->nextPage(true);
    // Stepping forward stops at the last file, count - 1, as in the table above. For a count of 0
    // that unsigned value would wrap, so the empty cache is a case of its own.
    EXPECT_EQ(b->pageOffset(), 0u);
    EXPECT_FALSE(b->hasNextPage());
    EXPECT_FALSE(b->hasPreviousPage());
    EXPECT_EQ(b->nextCount(), 0u);
    EXPECT_EQ(b->previousCount(), 0u);
    EXPECT_TRUE(Page(b).empty());
    b->previousPage(true);
    EXPECT_EQ(b->pageOffset(), 0u);
    runChores();
}

// Covers four ways a wrong entry could slip in: a name outside the mask, a directory whose name
// fits the mask, the same folder added again, and a second folder whose files must be merged by
// time.
TEST_F(LogBrowser, OnlyMatchingFilesOfEachFolderOnce) {
    writeFiles(0, 3);
    folder_->writeRaw("notes.txt", "not a log");
    ASSERT_EQ(::mkdir(folder_->tmp().File("dir.log").c_str(), 0755), 0);
    LogFolder second;
    second.writeLog(u"other.log", {{2, 1, 1, u"x"}});
    // A minute before file 0, so the file of the second folder has to come first on the page.
    second.setTime("other.log", kBase - 60);
    FXQLogBrowser* b = make();
    b->addFolder(folder_->dir());
    // Another object for the same directory: comparing pointers would miss that the folder is
    // already there.
    std::unique_ptr<i_dir> again(folder_->dir()->OpenDirectory(u"."));
    b->addFolder(again.get());
    b->addFolder(second.dir());
    b->showLastPage(false);
    EXPECT_EQ(Page(b),
              (std::vector<std::u16string>{u"other.log", NameOf(0), NameOf(1), NameOf(2)}));
    runChores();
}

// The update chore follows the folder: a new file joins without moving the
// page while a file is current; with the root current the newest page and
// file are shown.
TEST_F(LogBrowser, UpdateChoreFollowsTheFolder) {
    // 60 files put the newest page at 60 - 50 = 10, so it shows files 10 to 59.
    writeFiles(0, 60);
    FXQLogBrowser* b = make();
    b->showLastPage(false);
    runChores();
    ASSERT_EQ(b->pageOffset(), 10u);
    std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b->cachedFiles();
    // File 20 lies on the page, so selecting it does not call for another page.
    b->selectItem(files[20].get(), 0, 0, true);
    writeFiles(60, 61);
    b->folderChanged(4);
    runChores();
    EXPECT_EQ(b->fileCount(), 61u);
    // The newest page of 61 files would start at 11; the 10 shows that the page has not moved.
    EXPECT_EQ(b->pageOffset(), 10u);
    EXPECT_EQ(Current(b), NameOf(20));

    // A vanished current file: the file now at its index becomes current.
    ASSERT_EQ(::unlink(folder_->tmp().File(NarrowNameOf(20)).c_str()), 0);
    b->folderChanged(2);
    runChores();
    EXPECT_EQ(b->fileCount(), 60u);
    // With file 20 gone, index 20 holds file 21.
    EXPECT_EQ(Current(b), NameOf(21));

    // The root current: the newest page and file.
    b->setCurrentItem(b->getRoot(), false);
    // Leaves the newest page, so that the update has to bring it back for the checks below to
    // hold.
    b->previousPage(false);
    writeFiles(61, 62);
    b->folderChanged(1);
    runChores();
    EXPECT_EQ(b->fileCount(), 61u);
    // One file was deleted and one added, which leaves 61, and 61 - 50 = 11.
    EXPECT_EQ(b->pageOffset(), 11u);
    EXPECT_EQ(Current(b), NameOf(61));
}

// The folders added are watched: a log written there joins the cache
// without anyone telling the browser, and one that is deleted leaves it.
TEST_F(LogBrowser, WatchedFolderChangesReachTheCache) {
    writeFiles(0, 3);
    FXQLogBrowser* b = make();
    b->showLastPage(false);
    runChores();
    ASSERT_EQ(b->fileCount(), 3u);
    // The root has to be current for the newest file to be picked when the folder changes, which
    // the last check relies on.
    b->setCurrentItem(b->getRoot(), false);
    // The steps build on each other: 3 files and one more make 4, and deleting file 0 leaves 3.
    const struct {
        const char* what;
        bool add;
        uint32_t count;
    } steps[] = {{"a log written", true, 4u}, {"a log deleted", false, 3u}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.add) {
            writeFiles(3, 4);
        } else {
            ASSERT_EQ(::unlink(folder_->tmp().File(NarrowNameOf(0)).c_str()), 0);
        }
        // The watcher compares modification times it samples: each round
        // gives the folder another one, so that its next sample differs
        // whenever it was taken.
        const std::string path = folder_->tmp().Path();
        // The loop ends as soon as the count is right; the limit keeps a missed change from
        // hanging the test, and the check after the loop then reports it. A steady clock is not
        // upset by changes to the system time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int64_t round = 1;
             b->fileCount() != step.count && std::chrono::steady_clock::now() < until; ++round) {
            // The two entries are the access and the modification time. round grows by one, so
            // each pass sets a whole second that differs from the one before.
            struct timeval tv[2] = {{time_t(kBase + round), 0}, {time_t(kBase + round), 0}};
            ASSERT_EQ(utimes(path.c_str(), tv), 0);
            // One chore and a short sleep in turn let the browser take up a change and give the
            // watcher time for its next sample.
            qapp_->runChore();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(b->fileCount(), step.count);
    }
    runChores();
    EXPECT_EQ(Current(b), NameOf(3)) << "the root was current: the newest file";
}

// A current file that grew is read anew and the views are told (0x400).
TEST_F(LogBrowser, GrownCurrentFileIsReadAnew) {
    writeFiles(0, 3);
    FXQLogBrowser* b = make();
    // Makes file 2, the newest, the current one; the refresh below concerns the current file.
    b->showLastPage(false);
    runChores();
    std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b->cachedFiles();
    // Asking for the status now makes the object read the small file, so the later check proves
    // that this result was dropped.
    EXPECT_EQ(files[2]->status(), LogStatus::None);
    folder_->writeLog(NameOf(2), {{2, 1, 2, u"event"}, {4, 1, 9, u"failed"}});
    // kBase + 120 is the time writeFiles() gave file 2, so the size alone tells that it grew.
    folder_->setTime(NarrowNameOf(2), kBase + 120);  // same time, new size
    b->folderChanged(4);
    // Exactly one chore is run by hand, so that pendingUpdate() can be looked at before the
    // following chores handle it.
    ASSERT_EQ(qapp_->choreCount(), 1u);
    qapp_->runChore();
    EXPECT_TRUE(b->pendingUpdate() & FXQBrowser::UpdRefreshCurrent);
    EXPECT_EQ(files[2]->status(), LogStatus::Errors) << "the stub was unloaded";
    runChores();
}

// Files deleted below the page: the newest page is shown, not an empty one.
TEST_F(LogBrowser, LastPageAfterTheCacheShrankBelowTheOffset) {
    writeFiles(0, 120);
    FXQLogBrowser* b = make();
    b->showLastPage(false);
    // From offset 70 the steps lead to 20, 0, 50 and 100. The detour is needed: 70 would still lie
    // within the 95 files that remain, while 100 lies past their end.
    b->previousPage(false);
    b->previousPage(false);
    b->nextPage(false);
    b->nextPage(false);
    ASSERT_EQ(b->pageOffset(), 100u);
    for (int i = 95; i < 120; ++i)
        ASSERT_EQ(::unlink(folder_->tmp().File(NarrowNameOf(i)).c_str()), 0);
    b->rescanFiles(false);
    b->showLastPage(false);
    // Files 0 to 94 are left, so the newest page starts at 95 - 50 = 45 and ends with file 94.
    EXPECT_EQ(b->pageOffset(), 45u);
    EXPECT_EQ(Page(b).size(), 50u);
    EXPECT_EQ(Current(b), NameOf(94));
    runChores();
}

TEST_F(LogBrowser, SelectByUuidAndDelete) {
    // The sink names every log of one process by the same uuid: the newest
    // of them is chosen.
    writeFiles(0, 3);
    // Both hand-written files share this start, so they differ in name, time and uuid alone.
    const std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
    folder_->writeRaw("own-a.log", head + "<log uuid=\"uuid-a\"><event level=\"2\"/></log>");
    // The times put own-a.log at index 0 and own-b.log at 1, with the three sink files after them
    // at 2 to 4.
    folder_->setTime("own-a.log", kBase - 120);
    folder_->writeRaw("own-b.log", head + "<log uuid=\"uuid-b\"><event level=\"2\"/></log>");
    folder_->setTime("own-b.log", kBase - 60);
    FXQLogBrowser* b = make();
    std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b->cachedFiles();
    ASSERT_EQ(files.size(), 5u);
    b->selectFile(FXString(u"uuid-a"), true);
    EXPECT_EQ(Current(b), u"own-a.log");
    // A uuid that no file has leaves the current file as it was.
    b->selectFile(FXString(u"no-such-uuid"), true);
    EXPECT_EQ(Current(b), u"own-a.log");
    // files[3] is sink file 1, not the newest; the choice still falls on file 2, which has the
    // same uuid.
    b->selectFile(files[3]->getUuid(), true);
    EXPECT_EQ(Current(b), NameOf(2));
    b->selectFile(FXString(u"uuid-b"), true);
    EXPECT_EQ(Current(b), u"own-b.log");
    runChores();

    // Index 1 is own-b.log, the current file. Once it has left the cache, that index holds sink
    // file 0, which the last check expects.
    EXPECT_TRUE(b->deleteFile(files[1].get()));
    EXPECT_NE(::access(folder_->tmp().File("own-b.log").c_str(), F_OK), 0);
    // The root is no file, so deleting it is refused.
    EXPECT_FALSE(b->deleteFile(b->getRoot()));
    EXPECT_EQ(b->fileCount(), 5u) << "the cache follows at the next rescan";
    b->requestUpdate(FXQLogBrowser::UpdFilesDeleted);
    runChores();
    EXPECT_EQ(b->fileCount(), 4u);
    EXPECT_EQ(Current(b), NameOf(0)) << "the file now at the deleted one's index";
}

TEST_F(LogBrowser, DeleteInReadOnlyFolderFails) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes files from read-only folders";
    writeFiles(0, 1);
    FXQLogBrowser* b = make();
    std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b->cachedFiles();
    // Removing a file needs write permission on its folder, not on the file. The mode is set back
    // below so that the folder can be cleared.
    ASSERT_EQ(::chmod(folder_->tmp().Path().c_str(), 0555), 0);
    // An expectation and not an assertion: a failure must not skip the line that restores the
    // mode.
    EXPECT_FALSE(b->deleteFile(files[0].get()));
    ::chmod(folder_->tmp().Path().c_str(), 0755);
    EXPECT_EQ(::access(folder_->tmp().File(NarrowNameOf(0)).c_str(), F_OK), 0);
}

// A name below the root finds the log file of that name; the mask and the
// case hold, and nothing is found below a log file.
TEST_F(LogBrowser, FindsALogFileByItsName) {
    writeFiles(0, 2);
    folder_->writeRaw("notes.txt", "not a log");
    FXQLogBrowser* b = make();
    std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b->cachedFiles();
    ASSERT_EQ(files.size(), 2u);
    // One hit and four misses: another case, a name outside the mask, a name that does not exist,
    // and a good name looked up below a file.
    const struct {
        const FXQBrowserItem* parent;
        const char16_t* name;
        bool found;
    } cases[] = {
        {b->getRoot(), u"op-1001.log", true},    {b->getRoot(), u"OP-1001.LOG", false},
        {b->getRoot(), u"notes.txt", false},     {b->getRoot(), u"op-1009.log", false},
        {files[0].get(), u"op-1001.log", false},
    };
    for (const auto& c : cases) {
        // The names are plain ASCII, so narrowing them character by character loses nothing.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        std::unique_ptr<FXQBrowserItem> hit(b->findItemByPath(c.parent, c.name));
        ASSERT_EQ(hit != nullptr, c.found);
        // After the assertion a null hit can only be an expected miss, and there is nothing more
        // to compare.
        if (!hit) continue;
        // The files are in time order, so op-1001.log is the second one.
        EXPECT_TRUE(hit->isSameItem(files[1].get()));
        EXPECT_EQ(Text(b->getDisplayText(hit.get())), Text(b->getDisplayText(files[1].get())));
    }
}

// An entry of 2592000 is read and is gone once the browser has been released, while 86400 stays in
// the settings.
TEST_F(LogBrowser, TimeToLiveKeptInTheSettings) {
    FXSettings* settings = qapp_->getRegistry();
    ASSERT_NE(settings, nullptr);
    const FXString section(u"SETTINGS"), key(u"LogFileTTL");
    settings->writeIntEntry(section, key, 2592000);
    make();
    EXPECT_EQ(static_cast<FXQLogBrowser*>(browser_.get())->getTimeToLive(), 2592000);
    // Dropping the reference lets the browser go, and the settings are looked at after that, not
    // while it is in use.
    browser_ = FXQBrowserRef();
    EXPECT_FALSE(settings->existingEntry(section, key));

    settings->writeIntEntry(section, key, 86400);
    make();
    EXPECT_EQ(static_cast<FXQLogBrowser*>(browser_.get())->getTimeToLive(), 86400);
    browser_ = FXQBrowserRef();
    EXPECT_EQ(settings->readIntEntry(section, key, 0), 86400);
}

// The names the lists show, and the watcher's notices by kind.
TEST_F(LogBrowser, NamesAndFolderNotices) {
    writeFiles(0, 1);
    folder_->writeRaw("levels.log",
                      "<log uuid=\"l\"><e level=\"1\"/><e level=\"2\"/><e level=\"3\"/>"
                      "<e level=\"4\"/><e level=\"5\"/><e level=\"0\"/></log>");
    // An hour after file 0, so levels.log is files[1] below.
    folder_->setTime("levels.log", kBase + 3600);
    FXQLogBrowser* b = make();
    b->showLastPage(false);
    runChores();
    EXPECT_EQ(Text(b->getDisplayText(b->getRoot())), u"All process");
    std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b->cachedFiles();
    ASSERT_EQ(files.size(), 2u);
    // 2023-11-14 22:13:20 UTC
    std::u16string name = Text(b->getDisplayText(files[0].get()));
    EXPECT_NE(name.find(u"2023"), std::u16string::npos) << name.size();
    // 22:13:20 is expected on a twelve-hour clock, so this check depends on the time zone as well.
    EXPECT_NE(name.find(u"10:13:20"), std::u16string::npos);
    auto messages = LogTest::Messages(*files[1]);
    std::vector<std::u16string> levels;
    for (const auto& m : messages) levels.push_back(Text(b->getDisplayText(m.get())));
    // Six events give four different names: levels 4, 5 and 0 all read "Error".
    EXPECT_EQ(levels, (std::vector<std::u16string>{u"Debug", u"Information", u"Warning", u"Error",
                                                   u"Error", u"Error"}));

    struct Case {
        uintptr_t kind;
        uint32_t flags;
    };
    // Kinds 1 and 4 ask for the same update, as do 2 and 5; kinds 6 and 0 must leave nothing
    // pending.
    const std::vector<Case> cases = {{1, FXQLogBrowser::UpdFolderChanged},
                                     {2, FXQLogBrowser::UpdFilesDeleted},
                                     {3, FXQLogBrowser::UpdFolderChangedQuietly},
                                     {4, FXQLogBrowser::UpdFolderChanged},
                                     {5, FXQLogBrowser::UpdFilesDeleted},
                                     {6, 0},
                                     {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Clears what the previous kind left pending, or its flags would show up in this case's
        // check.
        runChores();
        FXQFileBrowser::ChangeNotice notice;
        notice.operation = c.kind;
        b->handleMessage(nullptr, FXSEL(FXQFileBrowser::NotifyChange, FXQDocument::kNotifyId),
                         &notice);
        // Read before any chore runs, while the flags raised by the notice are still waiting.
        EXPECT_EQ(b->pendingUpdate(), c.flags);
    }
    runChores();
}

}  // namespace
