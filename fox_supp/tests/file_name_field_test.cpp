// The file-name field over a folder made by the test, typed through the
// console stand-in on the driven clock: quick typing starts one find, a
// text ending in "/" opens that folder, a name without "." gets the
// pattern's extension, completions list each name once (names differing
// only in case are one) and none for 20 matches, the names of a FIFO and a
// device node leave the field responsive and are never opened, an empty
// text lists the recent paths, and a field destroyed mid-find applies
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_file_name_filter.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_top_window.h"

namespace {

constexpr int32_t kBackSpace = 0xFF08;

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

FXString Wide(const std::string& s) {
    return FXString::fromNarrow(s.c_str(), "UTF-8");
}

// The browser's folder as a path without a final separator.
std::string FolderOf(FXQFileBrowser* browser) {
    std::string folder;
    Processor::String(browser->getCurrentDirectory()->GetNativePath()).toUTF8String(folder);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void Touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// The field, counting the steps of its completion listings it was handed.
class CountingField : public FXQFileNameField {
    FXDECLARE(CountingField)
public:
    CountingField(FXComposite* parent, FXQFileBrowser* browser, uint32_t options)
        : FXQFileNameField(parent, browser, nullptr, 0, options) {}
    int32_t onStep(FXObject* sender, FXSelector sel, void* data) {
        ++steps;
        return onCompletionStep(sender, sel, data);
    }
    uint32_t steps = 0;

protected:
    CountingField() = default;
};

const FXMapEntry kCountingMap[] = {
    FXMAPFUNC(MsgChore, FXQFileNameField::CompleteStepId, CountingField, onStep),
};
FXIMPLEMENT(CountingField, FXQFileNameField, kCountingMap,
            sizeof(kCountingMap) / sizeof(kCountingMap[0]))

class NameField : public QKit::Stage {
protected:
    NameField() {
        screenW_ = 480;
        screenH_ = 320;
    }
    void SetUp() override {
        QKit::Stage::SetUp();
        for (const char* f : {"abc.txt", "abd.txt", "report.txt", "Case.txt", "cat.txt"})
            Touch(dir_.File(f));
        for (int i = 0; i < 20; ++i) Touch(dir_.File("many" + std::to_string(100 + i) + ".txt"));
        mkdir(dir_.File("sub").c_str(), 0755);
        Touch(dir_.File("sub/inner.txt"));
        top_.reset(new posix_dir(dir_.Path()));
        browser_ = new FXQFileBrowser(top_.get(), qapp_);
        browser_->AddRef();
        browser_->setFilters(FXString(u"Text (*.txt)"));
        browser_->openDirectory(top_.get(), false);
    }
    void TearDown() override {
        if (window_) drop(window_);
        window_ = nullptr;
        if (browser_) browser_->Release();
        browser_ = nullptr;
        QKit::Stage::TearDown();
    }
    // With `other`, a plain text field below the name field, where the
    // focus can go.
    void makeField(uint32_t options = 0, bool other = false) {
        window_ = keep(new FXTopWindow(app_.get(), FXString(u"t"), nullptr, nullptr, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0));
        field_ = new CountingField(window_, browser_, 0x3000 | options);
        if (other) other_ = new FXTextField(window_, 10);
        place(window_, 10, 10, 300, other ? 70 : 40);
        clickOn(field_->getTextField());
        pump();
    }
    // Types the text, lets the find delay pass and waits until the find
    // was applied.
    void typeAndFind(const std::string& text) {
        const uint32_t before = field_->findsApplied();
        typeText(text);
        pump();
        clock_.advance(FXQFileNameField::kFindDelay);
        runUntil([&] { return field_->findsApplied() > before; });
    }
    std::string currentName() const {
        const auto* f = AsFileItem(field_->getCurrentBrowserItem());
        return f ? Narrow(f->storedName()) : std::string();
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < field_->getNumItems(); ++i)
            out.push_back(Narrow(field_->getItemText(i)));
        return out;
    }

    AppKit::DrivenClock clock_;
    TestSupport::TempDir dir_;
    std::unique_ptr<posix_dir> top_;
    FXQFileBrowser* browser_ = nullptr;
    FXTopWindow* window_ = nullptr;
    CountingField* field_ = nullptr;
    FXTextField* other_ = nullptr;
    int32_t references_ = 0;
};

TEST_F(NameField, QuickTypingStartsOneFindForTheWholeText) {
    makeField();
    typeText("a");
    pump();
    clock_.advance(40);
    typeText("b");
    pump();
    clock_.advance(40);
    typeText("c");
    pump();
    EXPECT_EQ(field_->findsStarted(), 0u);
    clock_.advance(FXQFileNameField::kFindDelay);
    runUntil([&] { return field_->findsApplied() == 1; });
    EXPECT_EQ(field_->findsStarted(), 1u);
    EXPECT_EQ(currentName(), "abc.txt");
}

// The user types on while a find runs: its answer, for the shorter text,
// is dropped. Applied, it made the shorter text's file current and took
// the field for resolved, so that OK pressed at once chose "repo.txt".
TEST_F(NameField, AFindForATextTypedOnIsDropped) {
    for (const bool commitAtOnce : {true, false}) {
        SCOPED_TRACE(commitAtOnce ? "OK at once" : "the next find");
        if (window_) drop(window_);
        makeField();
        const uint32_t started = field_->findsStarted(), dropped = field_->findsDropped(),
                       applied = field_->findsApplied();
        typeText("repo");
        pump();
        clock_.advance(FXQFileNameField::kFindDelay);
        while (field_->findsStarted() == started) app_->runOneEvent();
        // The worker's answer waits in the queue, behind the next keys.
        while (qapp_->choreCount() == 0) std::this_thread::yield();
        typeText("rt");
        pump();
        EXPECT_EQ(Narrow(field_->getText()), "report");
        EXPECT_EQ(field_->findsDropped(), dropped + 1);
        EXPECT_EQ(field_->findsApplied(), applied);
        EXPECT_TRUE(field_->isTyped());
        if (commitAtOnce) {
            browser_->refreshNow();
        } else {
            clock_.advance(FXQFileNameField::kFindDelay);
            runUntil([&] { return field_->findsApplied() == applied + 1; });
        }
        EXPECT_EQ(currentName(), "report.txt");
        const auto* current = AsFileItem(browser_->getCurrentItem());
        if (commitAtOnce) {
            ASSERT_NE(current, nullptr);
            EXPECT_EQ(Narrow(current->storedName()), "report.txt");
        }
    }
}

struct Resolution {
    const char* typed;
    const char* current;  // stored name of the field's item
    uint32_t opened;      // files the find opened
    const char* folder;   // the browser's folder afterwards, below the test's
};

class NameFieldResolves : public NameField, public ::testing::WithParamInterface<Resolution> {};

TEST_P(NameFieldResolves, TheTypedText) {
    const Resolution& c = GetParam();
    makeField();
    typeAndFind(c.typed);
    EXPECT_EQ(currentName(), c.current);
    EXPECT_EQ(field_->filesOpened(), c.opened);
    EXPECT_EQ(FolderOf(browser_), dir_.Path() + c.folder);
}

INSTANTIATE_TEST_SUITE_P(Texts, NameFieldResolves,
                         ::testing::Values(
                             // the pattern's extension is added
                             Resolution{"report", "report.txt", 1, ""},
                             Resolution{"report.txt", "report.txt", 1, ""},
                             // a folder path opens the folder
                             Resolution{"sub/", "sub", 0, "/sub"},
                             // a name below the longest existing folder
                             Resolution{"sub/inner", "inner.txt", 1, ""},
                             // the name of a file still to be made
                             Resolution{"missing", "missing.txt", 0, ""},
                             // a leading "." is no extension
                             Resolution{".hidden", ".hidden.txt", 0, ""}));

// Whether anyone opened the watched nodes since the last look.
class OpenWatch {
public:
    OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool add(const std::string& path) { return inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0; }
    int32_t opens() {
        alignas(inotify_event) char buffer[4096];
        int32_t n = 0;
        for (;;) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) return n;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->mask & IN_OPEN) ++n;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd_;
};

TEST_F(NameField, AFifoOrADeviceNodeTypedIsNeverOpened) {
    const std::string fifo = dir_.File("pipe.txt"), node = dir_.File("disk.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    if (mknod(node.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root (mknod failed)";
    // The test holds a writer of the FIFO, so that a find that wrongly
    // opened it would not hang but be seen.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    OpenWatch watch;
    ASSERT_TRUE(watch.add(fifo));
    ASSERT_TRUE(watch.add(node));
    watch.opens();
    makeField();
    for (const char* name : {"pipe.txt", "disk.txt"}) {
        SCOPED_TRACE(name);
        field_->setText(FXString());
        typeAndFind(name);
        EXPECT_EQ(field_->filesOpened(), 0u);
        EXPECT_EQ(currentName(), name);
    }
    EXPECT_EQ(watch.opens(), 0) << "the find opened a FIFO or a device node";
    close(writer);
}

TEST_F(NameField, CompletionsOpenTheListWithEachMatchingName) {
    makeField(FXQFileNameField::kCompleteAfterFullFind);
    typeAndFind("ca");
    runUntil([&] { return field_->listingsFinished() == 1; });
    pump();
    EXPECT_EQ(field_->getListMode(), uint32_t(FXQFileNameField::ListCompletions));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Case.txt", "cat.txt"}));
    EXPECT_TRUE(field_->isPaneShown());
    // The list offers; what was typed stays.
    EXPECT_EQ(Narrow(field_->getText()), "ca");
    EXPECT_TRUE(WidgetKit::MatchesReference("file_name_field_completions", grab(0, 0, 330, 140)));
}

// The user leaves the field for another one while its completions are
// still to be found: no list opens afterwards, and the focus stays where the
// click put it (a list opened late would take the next click and bring the
// focus back, so that what is typed next lands in the name field). The
// click comes before the find's result, or once the listing has begun.
enum class LeftWhen { FindPending, ListingUnderWay };

class NameFieldLeft : public NameField, public ::testing::WithParamInterface<LeftWhen> {};

TEST_P(NameFieldLeft, BeforeItsCompletionsOpensNoList) {
    makeField(FXQFileNameField::kCompleteAfterFullFind, true);
    int32_t x = 0, y = 0;
    other_->screenOrigin(x, y);
    x += other_->getWidth() / 2;
    y += other_->getHeight() / 2;
    // Queued without running the loop: the click comes before any step of
    // the listing that is due after it.
    const auto queueClickOnOther = [&] {
        queue(0x01, x, y);
        queue(0x02, x, y);
        queue(0x04, x, y);
    };
    typeText("ca");
    pump();
    const uint32_t before = field_->findsApplied();
    if (GetParam() == LeftWhen::FindPending) {
        queueClickOnOther();
        pump();
        ASSERT_TRUE(other_->hasFocus());
        clock_.advance(FXQFileNameField::kFindDelay);
        runUntil([&] { return field_->findsApplied() > before; });
        // A listing would have begun just before the find's result.
        EXPECT_EQ(field_->getListMode(), uint32_t(FXQFileNameField::ListRecent));
    } else {
        clock_.advance(FXQFileNameField::kFindDelay);
        // The listing goes one entry per pass: the click comes after its
        // first step.
        runUntil([&] { return field_->steps > 0; });
        ASSERT_EQ(field_->listingsFinished(), 0u) << "the listing ended in one step";
        queueClickOnOther();
        runUntil([&] { return field_->findsApplied() > before; });
    }
    while (qapp_->choreCount() != 0) app_->runOneEvent();
    pump();
    EXPECT_EQ(currentName(), "ca.txt") << "the typed text is still resolved";
    EXPECT_FALSE(field_->isPaneShown()) << "a completion list opened after the field was left";
    EXPECT_TRUE(other_->hasFocus());
    EXPECT_FALSE(field_->hasFocus());
}

INSTANTIATE_TEST_SUITE_P(Moments, NameFieldLeft,
                         ::testing::Values(LeftWhen::FindPending, LeftWhen::ListingUnderWay));

TEST_F(NameField, TwentyMatchesListNothing) {
    makeField(FXQFileNameField::kCompleteAfterFullFind);
    typeAndFind("many");
    runUntil([&] { return field_->listingsFinished() == 1; });
    pump();
    EXPECT_FALSE(field_->isPaneShown());
    EXPECT_NE(field_->getListMode(), uint32_t(FXQFileNameField::ListCompletions));
}

TEST_F(NameField, NamesDifferingOnlyInCaseAreOneCompletion) {
    Touch(dir_.File("CASE.txt"));
    Touch(dir_.File("case.txt"));
    makeField(FXQFileNameField::kCompleteAfterFullFind);
    typeAndFind("cas");
    runUntil([&] { return field_->listingsFinished() == 1; });
    pump();
    // One completion left, which is not the text: the list shows it.
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(FXString::compareNoCase(field_->getItemText(0), FXString(u"case.txt")), 0);
}

TEST_F(NameField, AnEmptyTextListsTheRecentPaths) {
    for (const char* p : {"/srv/backup/b.tib", "/srv/a.tib", "/home/c.tib"})
        browser_->addHistoryPath(Wide(p));
    makeField();
    typeText("x");
    pump();
    key(kBackSpace);
    pump();
    EXPECT_EQ(field_->getListMode(), uint32_t(FXQFileNameField::ListRecent));
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"/home/c.tib", "/srv/a.tib", "/srv/backup/b.tib"}));
}

TEST_F(NameField, ACommitResolvesATypedTextAtOnceWithTheApplicationBusy) {
    makeField();
    typeText("report");
    pump();
    // No find yet: the delay has not passed.
    ASSERT_EQ(field_->findsStarted(), 0u);
    ASSERT_TRUE(field_->isTyped());
    browser_->refreshNow();
    EXPECT_FALSE(field_->isTyped());
    EXPECT_EQ(currentName(), "report.txt");
    EXPECT_EQ(field_->filesOpened(), 1u);
    const auto* current = AsFileItem(browser_->getCurrentItem());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(Narrow(current->storedName()), "report.txt");
    // The busy state ended with the commit; the delayed find never comes.
    EXPECT_EQ(qapp_->getProgressDepth(), 0);
    clock_.advance(FXQFileNameField::kFindDelay);
    pump();
    EXPECT_EQ(field_->findsStarted(), 0u);
}

TEST_F(NameField, AFieldDestroyedMidFindAppliesNothing) {
    makeField();
    references_ = browser_->RefCount();
    const FXQBrowserItem* before = browser_->getCurrentItem();
    typeText("sub/");
    pump();
    clock_.advance(FXQFileNameField::kFindDelay);
    // The timer fires and the worker starts; the field goes at once.
    while (field_->findsStarted() == 0) app_->runOneEvent();
    drop(window_);
    window_ = nullptr;
    field_ = nullptr;
    // The field let go of the browser; the worker does when it ends, by a
    // chore that releases it on this thread.
    while (browser_->RefCount() >= references_) {
        qapp_->runChore();
        std::this_thread::yield();
    }
    while (qapp_->choreCount() != 0) app_->runOneEvent();
    EXPECT_EQ(browser_->getCurrentItem(), before);
    EXPECT_EQ(FolderOf(browser_), dir_.Path());
}

// The file-type box follows its browser while it is shown: filters set
// later are listed (every row shown) and a current filter changed by a
// linked browser is marked; a row the user picks with the keys becomes the
// browser's filter, and the name field's next find takes its extension.
TEST_F(NameField, TheFileTypeBoxFollowsItsBrowser) {
    makeField();
    auto* types = new FXQFileNameFilter(window_, browser_, 0x101401);
    place(window_, 10, 10, 300, 70);
    pump();
    auto rows = [&] {
        std::vector<std::string> out;
        for (int32_t i = 0; i < types->getNumItems(); ++i)
            out.push_back(Narrow(types->getItemText(i)));
        return out;
    };
    EXPECT_EQ(rows(), (std::vector<std::string>{"Text (*.txt)"}));
    browser_->setFilters(FXString(u"Logs (*.log)\nAll files (*)"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Text (*.txt)", "Logs (*.log)", "All files (*)"}));
    EXPECT_EQ(types->getNumVisible(), 3);
    EXPECT_EQ(Narrow(types->getText()), "Text (*.txt)");
    browser_->setCurrentFilter(2);
    EXPECT_EQ(types->getCurrentItem(), 2);
    EXPECT_EQ(Narrow(types->getText()), "All files (*)");

    // A click opens the list on the current row; Up and Return pick the
    // row above it.
    clickOn(types->getTextField());
    pump();
    ASSERT_TRUE(types->isPaneShown());
    key(0xff52);
    key(0xff0d);
    pump();
    EXPECT_FALSE(types->isPaneShown());
    EXPECT_EQ(browser_->getCurrentFilterIndex(), 1u);
    EXPECT_EQ(Narrow(types->getText()), "Logs (*.log)");
    clickOn(field_->getTextField());
    typeAndFind("notes");
    EXPECT_EQ(currentName(), "notes.log");
    // Once destroyed the box is no view of the browser any more.
    drop(window_);
    window_ = nullptr;
    browser_->setCurrentFilter(0);
}

}  // namespace
