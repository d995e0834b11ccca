// The log viewer's commands over logs written by the trace file sink: the
// questions are answered by clicking their buttons on the stand-in screen.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/resources/xml_file.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/fxq_log_processor.h"
#include "products/imager/logview/tests/log_test_support.h"
#include "testkit/tools.h"
#include "toolkit/fx_label.h"

using LogTest::LogFolder;
using LogTest::Text;

namespace {

constexpr int64_t kBase = 1147873502;  // 2006-05-17 13:45:02 UTC
constexpr int32_t kEscape = 0xFF1B;

// Adding 1000 keeps the numbers at four digits, so the sorted order of the names is also the order
// of i: op-1000.log, op-1001.log and so on.
std::string NameOf(int i) {
    return "op-" + std::to_string(1000 + i) + ".log";
}
// Widens byte by byte, which is right only because these names are plain ASCII.
std::u16string WideNameOf(int i) {
    std::string n = NameOf(i);
    return std::u16string(n.begin(), n.end());
}

// Gives the names in a folder in sorted order, since readdir promises none and the tests compare
// whole lists. Names with a leading dot are left out, which also drops "." and "..". A folder that
// cannot be opened gives an empty list, just like an empty folder.
std::vector<std::string> Listing(const std::string& path) {
    std::vector<std::string> out;
    DIR* d = opendir(path.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// The file dialog's answer: the test's chosen path for every proposed name.
struct FileNameAnswer {
    std::vector<std::u16string> proposed;
    std::vector<std::string> paths;  // answered in turn; "" cancels
    // Index of the next path to hand out. Once all paths are used, further questions are
    // cancelled.
    size_t next = 0;
};
// The file name hook is a plain function with no place for a context, so the answers reach it
// through this pointer. It points to a local variable of the running test and is cleared in
// TearDown.
FileNameAnswer* gAnswer = nullptr;

// Stands in for the file dialog. The proposed name arrives in name and is noted before the chosen
// path overwrites it; false means that the user cancelled.
bool AnswerFileName(uint32_t, FXWindow*, FXString& name, const FXString&, bool) {
    gAnswer->proposed.push_back(Text(name));
    if (gAnswer->next >= gAnswer->paths.size()) return false;
    const std::string& path = gAnswer->paths[gAnswer->next++];
    if (path.empty()) return false;
    name = FXString::fromNarrow(path.c_str(), "UTF-8");
    return true;
}

// Runs the real browser and processor on a folder of its own for each test. A test writes its
// files, calls make(), selects entries and sends commands, then checks the folder on disk and the
// browser.
class LogCommands : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        folder_ = std::make_unique<LogFolder>();
        // The hook is shared by the whole process, so its old value is kept here and put back in
        // TearDown, whether or not the test replaced it.
        savedSlot_ = FXQFileNameJoin();
    }
    void TearDown() override {
        FXQFileNameJoin() = savedSlot_;
        gAnswer = nullptr;
        // The order matters: the processor was given a bare pointer to the browser and goes first,
        // then the browser, then the folder whose files it shows.
        processor_.reset();
        browser_ = FXQBrowserRef();
        folder_.reset();
        QKit::Stage::TearDown();
    }
    // Writes files from up to but not including to, each a minute newer than the one before. A
    // higher index is thus a newer file, and file 1 has the time 13:46:02. The time is set after
    // the writing, which would otherwise replace it.
    void writeFiles(int from, int to) {
        for (int i = from; i < to; ++i) {
            folder_->writeLog(WideNameOf(i), {{2, 1, uint32_t(i), u"first"},
                                              {3, 4, 5, u"second"},
                                              {4, 6, 7, u"third <b>x</b>"}});
            folder_->setTime(NameOf(i), kBase + 60 * i);
        }
    }
    FXQLogBrowser* make() {
        browser_ = FXQLogBrowser::create(qapp_, FXString(u"*.log"));
        auto* b = static_cast<FXQLogBrowser*>(browser_.get());
        b->addFolder(folder_->dir());
        b->showLastPage(false);
        // The processor works on the browser just made, so it is created after it.
        processor_ = std::make_unique<FXQLogProcessor>(b, nullptr, 0);
        pump();
        return b;
    }
    FXQLogBrowser* b() { return static_cast<FXQLogBrowser*>(browser_.get()); }
    // Selects by place in the cached page. With fewer files than a page holds, place i is the file
    // NameOf(i).
    void select(const std::vector<int>& indices) {
        // The item list below only borrows pointers from files, which therefore has to live until
        // assignSet has returned.
        std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b()->cachedFiles();
        std::vector<const FXQBrowserItem*> items;
        for (int i : indices) items.push_back(files[size_t(i)].get());
        b()->clearSet(FXQBrowser::SetSelected, false);
        b()->assignSet(FXQBrowser::SetSelected, items, false);
    }
    // Sends the command; a question box that comes up is answered with the
    // button of that caption, and its text kept.
    void command(uint32_t id, const std::string& answer = "") {
        if (!answer.empty()) {
            // The answer is set up before the command is sent, because the box comes up while the
            // command is being carried out.
            whenBoxShown([this, answer](FXQMessageBoxImpl* box) {
                ++boxes_;
                asked_ = box->textView()->textLayout().text();
                for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext()) {
                    std::string s;
                    static_cast<FXLabel*>(c)->getText().str().toUTF8String(s);
                    // A caption may carry '&' in front of its hot key letter, so "&Yes" counts as
                    // "Yes".
                    if (s == answer || s == "&" + answer) {
                        clickOn(c);
                        return;
                    }
                }
                ADD_FAILURE() << "no button " << answer;
                // Escape closes the box when no caption fits; the test then fails with a message
                // instead of waiting on an open box.
                key(kEscape);
            });
        }
        processor_->handleMessage(nullptr, FXSEL(MsgCommand, id), nullptr);
        // Work that the command put off is done before returning: first the pending events, then
        // chores until none are left, including those that a chore adds.
        pump();
        while (qapp_->choreCount()) qapp_->runChore();
    }
    // Whether the command's button would be enabled now.
    bool enabled(uint32_t id) {
        // The recorder takes the place of the button and collects what the processor sends back to
        // an update request. Of these replies, command 8 means enabled and 7 disabled. The search
        // runs from the end, so the last state sent counts.
        AppKit::Recorder button;
        processor_->handleMessage(&button, FXSEL(MsgUpdate, id), nullptr);
        for (auto it = button.received.rbegin(); it != button.received.rend(); ++it)
            if (it->type == MsgCommand && (it->id == 7 || it->id == 8)) return it->id == 8;
        ADD_FAILURE() << "no state for command " << id;
        return false;
    }
    // Gives the raw text of the current message. A file has no Message field, so its name is given
    // instead.
    std::u16string currentText() {
        const FXQLogBrowserItem* c = FXQLogBrowserItem::cast(b()->getCurrentItem());
        FXString text;
        if (c && c->getFieldText(LogField::Message, text)) return Text(text);
        return c ? Text(c->getName()) : u"(none)";
    }

    std::unique_ptr<LogFolder> folder_;
    FXQBrowserRef browser_;
    std::unique_ptr<FXQLogProcessor> processor_;
    FXQFileNameSlot savedSlot_ = nullptr;
    // The text of the last box answered through command(). The count in boxes_ runs on over all
    // commands of a test.
    std::u16string asked_;
    int boxes_ = 0;
};

TEST_F(LogCommands, DeleteOneAfterYesOnly) {
    writeFiles(0, 3);
    make();
    select({1});
    EXPECT_TRUE(enabled(FXQLogProcessor::CmdDelete));
    command(FXQLogProcessor::CmdDelete, "No");
    EXPECT_EQ(boxes_, 1);
    EXPECT_NE(asked_.find(u"2006"), std::u16string::npos) << "names the entry's date";
    // File 1 is 60 seconds after 13:45:02. Searching for "1:46:02" finds it both as 13:46:02 and
    // as 1:46:02 PM.
    EXPECT_NE(asked_.find(u"1:46:02"), std::u16string::npos) << "and its time";
    EXPECT_EQ(Listing(folder_->tmp().Path()),
              (std::vector<std::string>{NameOf(0), NameOf(1), NameOf(2)}));
    select({1});
    command(FXQLogProcessor::CmdDelete, "Yes");
    EXPECT_EQ(Listing(folder_->tmp().Path()), (std::vector<std::string>{NameOf(0), NameOf(2)}));
    // The browser has to follow the disk: the deleted file is gone from its count as well.
    EXPECT_EQ(b()->fileCount(), 2u);
}

TEST_F(LogCommands, DeleteThreeWithOneQuestion) {
    writeFiles(0, 5);
    make();
    select({0, 2, 4});
    command(FXQLogProcessor::CmdDelete, "Yes");
    EXPECT_EQ(boxes_, 1);
    // Only the end of the question is compared, which leaves the form of the count before it open.
    EXPECT_NE(asked_.find(u"log entries. Are you sure?"), std::u16string::npos);
    EXPECT_EQ(Listing(folder_->tmp().Path()), (std::vector<std::string>{NameOf(1), NameOf(3)}));
    // Nothing selected: no question, nothing deleted.
    b()->clearSet(FXQBrowser::SetSelected, false);
    EXPECT_FALSE(enabled(FXQLogProcessor::CmdDelete));
    command(FXQLogProcessor::CmdDelete);
    EXPECT_EQ(boxes_, 1);
    EXPECT_EQ(Listing(folder_->tmp().Path()).size(), 2u);
}

TEST_F(LogCommands, DeleteAllTakesFilesOutsideThePage) {
    writeFiles(0, 60);
    folder_->writeRaw("notes.txt", "kept");
    make();
    // A page holds 50 files and the last page is shown first, so 60 files give an offset of 60 -
    // 50 = 10. Files 0 to 9 are outside the page and must be deleted too.
    ASSERT_EQ(b()->pageOffset(), 10u);
    EXPECT_TRUE(enabled(FXQLogProcessor::CmdDeleteAll));
    command(FXQLogProcessor::CmdDeleteAll, "No");
    // The 60 logs and notes.txt make 61. The text file does not match the browser's *.log pattern,
    // which is why it outlives the deletion.
    EXPECT_EQ(Listing(folder_->tmp().Path()).size(), 61u);
    command(FXQLogProcessor::CmdDeleteAll, "Yes");
    EXPECT_EQ(Listing(folder_->tmp().Path()), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(b()->fileCount(), 0u);
    EXPECT_FALSE(enabled(FXQLogProcessor::CmdDeleteAll)) << "the page is empty";
}

TEST_F(LogCommands, MoreAndLess) {
    writeFiles(0, 60);
    make();
    EXPECT_FALSE(enabled(FXQLogProcessor::CmdMore));
    EXPECT_TRUE(enabled(FXQLogProcessor::CmdLess));
    command(FXQLogProcessor::CmdLess);
    // From offset 10 a whole page back would be -40, so Less stops at 0.
    EXPECT_EQ(b()->pageOffset(), 0u);
    EXPECT_TRUE(enabled(FXQLogProcessor::CmdMore));
    EXPECT_FALSE(enabled(FXQLogProcessor::CmdLess));
    command(FXQLogProcessor::CmdMore);
    // More adds a full page, 0 + 50, and so shows the last 10 files. It does not return to the
    // offset of 10 that the browser opened with.
    EXPECT_EQ(b()->pageOffset(), 50u);
}

// In a long log the steps start at the current message's own place (the
// load noted places every few thousand events); the answers are those of
// the walk from the first message, at the noted places and between them,
// also in a log whose ids repeat (where the first message of the number
// counts).
TEST_F(LogCommands, StepsInALongLog) {
    const int kEvents = 9000;
    auto writeLong = [this](const std::string& name, int repeatAt) {
        std::string bytes = "<log uuid=\"long\">\n";
        for (int i = 0; i < kEvents; ++i) {
            // Ids run from 1 while events count from 0, so event 2 has id 3. The event at repeatAt
            // gets that id a second time; with -1 no event matches and the ids rise throughout.
            const int id = i == repeatAt ? 3 : i + 1;
            bytes += "<event id=\"" + std::to_string(id) + "\" level=\"2\" module=\"1\" code=\"" +
                     std::to_string(i) + "\" time=\"1147873502\" message=\"m" + std::to_string(i) +
                     "\"/>\n";
        }
        folder_->writeRaw(name, bytes + "</log>\n");
        folder_->setTime(name, kBase);
    };
    // The starting points include both sides of 4096 and 8192 as well as the first and last event.
    // A null text means that there is no step that way, so the command must be disabled.
    struct Case {
        int repeatAt;  // the event that repeats id 3 (event 2's), or -1
        int from;      // the current message
        const char16_t* next;
        const char16_t* previous;
    } cases[] = {
        {-1, 0, u"m1", nullptr},
        {-1, 1, u"m2", u"m0"},
        {-1, 4095, u"m4096", u"m4094"},
        {-1, 4096, u"m4097", u"m4095"},
        {-1, 8191, u"m8192", u"m8190"},
        {-1, 8192, u"m8193", u"m8191"},
        {-1, 8999, nullptr, u"m8998"},
        // The message numbered 3 at event 6000: its steps are those of the
        // first message numbered 3, event 2.
        {6000, 6000, u"m3", u"m1"},
        {6000, 5000, u"m5001", u"m4999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.repeatAt) + " from " + std::to_string(c.from));
        // Each case gets a new folder, so its long.log is not the file that an earlier case read.
        folder_ = std::make_unique<LogFolder>();
        writeLong("long.log", c.repeatAt);
        make();
        std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b()->cachedFiles();
        ASSERT_EQ(files.size(), 1u);
        auto messages = LogTest::Messages(*files[0]);
        ASSERT_EQ(messages.size(), size_t(kEvents));
        // A single repeated id is enough to make idsRise() false for the whole file.
        EXPECT_EQ(files[0]->stub()->idsRise(), c.repeatAt < 0);
        for (bool forward : {true, false}) {
            // The message is selected again for each direction, because the forward step has moved
            // the current item.
            b()->selectItem(messages[size_t(c.from)].get(), 0, 0, true);
            pump();
            const std::string name = "m" + std::to_string(c.from);
            // The repeated message really is the current one here: the text is still m6000 before
            // the step, although the step then goes to m3 or m1.
            ASSERT_EQ(currentText(), std::u16string(name.begin(), name.end()));
            const char16_t* want = forward ? c.next : c.previous;
            const uint32_t id =
                forward ? FXQLogProcessor::CmdNextMessage : FXQLogProcessor::CmdPreviousMessage;
            EXPECT_EQ(enabled(id), want != nullptr);
            // At an end of the log the disabled state is all there is to check.
            if (!want) continue;
            command(id);
            EXPECT_EQ(currentText(), want);
        }
    }
}

TEST_F(LogCommands, NextAndPreviousMessage) {
    writeFiles(0, 2);
    make();
    // The newest file is current; the message view shows its first message.
    ASSERT_EQ(Text(b()->getCurrentItem()->getName()), WideNameOf(1));
    EXPECT_FALSE(enabled(FXQLogProcessor::CmdPreviousMessage));
    EXPECT_TRUE(enabled(FXQLogProcessor::CmdNextMessage));
    // With a file current, its first message counts as the one being read, so Next goes straight
    // to the second and Previous is disabled.
    command(FXQLogProcessor::CmdNextMessage);
    EXPECT_EQ(currentText(), u"second");
    command(FXQLogProcessor::CmdNextMessage);
    EXPECT_EQ(currentText(), u"third <b>x</b>");
    EXPECT_FALSE(enabled(FXQLogProcessor::CmdNextMessage));
    command(FXQLogProcessor::CmdPreviousMessage);
    EXPECT_EQ(currentText(), u"second");
    command(FXQLogProcessor::CmdPreviousMessage);
    EXPECT_EQ(currentText(), u"first");
    EXPECT_FALSE(enabled(FXQLogProcessor::CmdPreviousMessage));
    // The file of the current message is shown selected in the file list.
    std::vector<FXQBrowserItem*> selected = b()->copySet(FXQBrowser::SetSelected);
    bool fileSelected = false;
    // The set comes back as copies that belong to the caller, so each one is deleted after its
    // name has been compared.
    for (FXQBrowserItem* item : selected) {
        if (Text(item->getName()) == WideNameOf(1)) fileSelected = true;
        delete item;
    }
    EXPECT_TRUE(fileSelected);

    // "All process" current: Next goes to the page's second file.
    b()->setCurrentItem(b()->getRoot(), false);
    command(FXQLogProcessor::CmdNextMessage);
    EXPECT_EQ(Text(b()->getCurrentItem()->getName()), WideNameOf(1));
}

// Saved logs are judged by xmllint and read back with the system's reader.
TEST_F(LogCommands, SaveIntegration) {
    REQUIRE_TOOL("xmllint");
    writeFiles(0, 3);
    make();
    TestSupport::TempDir out;
    FileNameAnswer answer;
    // The first entry is saved and the second question is cancelled, which is why two names are
    // proposed but only one file appears.
    answer.paths = {out.File("saved.log"), ""};
    gAnswer = &answer;
    FXQFileNameJoin() = &AnswerFileName;
    select({0, 2});
    EXPECT_TRUE(enabled(FXQLogProcessor::CmdSave));
    command(FXQLogProcessor::CmdSave);
    ASSERT_EQ(answer.proposed.size(), 2u) << "asked once for each selected entry";
    EXPECT_EQ(answer.proposed[0], u"2006-05-17-134502.log");
    // The proposed name comes from the file's time: file 2 is 120 seconds after 13:45:02, which
    // gives 13:47:02.
    EXPECT_EQ(answer.proposed[1], u"2006-05-17-134702.log");
    EXPECT_EQ(Listing(out.Path()), std::vector<std::string>{"saved.log"});

    EXPECT_EQ(TestSupport::ToolStatus({"xmllint", "--noout", out.File("saved.log")}), 0);
    std::ifstream in(out.File("saved.log"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix: the byte order mark directly followed by the declaration.
    EXPECT_EQ(bytes.str().rfind("\xEF\xBB\xBF<?xml", 0), 0u);
    // The same events as the original.
    posix_dir saved(out.Path());
    std::unique_ptr<i_dir::iterator> entry(saved.FindEntry(u"saved.log"));
    ASSERT_TRUE(entry);
    // The saved file is opened as a log item in its own right. The folder and the entry are
    // declared before it and so outlive it.
    FXQLogBrowserFile copy(&saved, entry.get());
    std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b()->cachedFiles();
    auto original = LogTest::Messages(*files[0]);
    auto again = LogTest::Messages(copy);
    ASSERT_EQ(again.size(), original.size());
    // The fixed count keeps two empty lists from passing as equal.
    ASSERT_EQ(again.size(), 3u);
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i]->getNumber(), original[i]->getNumber());
        EXPECT_EQ(again[i]->getLevel(), original[i]->getLevel());
        EXPECT_EQ(again[i]->getCode(), original[i]->getCode());
        EXPECT_EQ(again[i]->getTime(), original[i]->getTime());
        EXPECT_EQ(Text(again[i]->getText()), Text(original[i]->getText()));
    }
    // Saving keeps the log's uuid and does not give the copy a new one.
    EXPECT_EQ(Text(copy.getUuid()), Text(files[0]->getUuid()));
}

// A place where no file can be made: the failure is told, with the path.
TEST_F(LogCommands, SaveWhereNoFileCanBeMade) {
    writeFiles(0, 1);
    make();
    FileNameAnswer answer;
    // The parent folder does not exist, so creating the file fails whatever rights the user has.
    answer.paths = {folder_->tmp().File("no-such-folder/saved.log")};
    gAnswer = &answer;
    FXQFileNameJoin() = &AnswerFileName;
    select({0});
    command(FXQLogProcessor::CmdSave, "OK");
    EXPECT_EQ(boxes_, 1);
    EXPECT_NE(asked_.find(u"Failed to save log entry to file"), std::u16string::npos);
    EXPECT_NE(asked_.find(u"no-such-folder/saved.log"), std::u16string::npos);
}

// A folder without write permission: the failure is told, nothing is made
// there. Root writes into such a folder regardless.
TEST_F(LogCommands, SaveIntoAReadOnlyFolder) {
    if (geteuid() == 0)
        GTEST_SKIP() << "needs a user without root's rights: root ignores the "
                        "folder's permissions";
    writeFiles(0, 1);
    make();
    TestSupport::TempDir out;
    // Mode 0555 leaves reading and entering the folder allowed but forbids making files in it.
    ASSERT_EQ(chmod(out.Path().c_str(), 0555), 0);
    FileNameAnswer answer;
    answer.paths = {out.File("saved.log")};
    gAnswer = &answer;
    FXQFileNameJoin() = &AnswerFileName;
    select({0});
    command(FXQLogProcessor::CmdSave, "OK");
    // Write permission is given back before the checks, so the temporary folder can be cleared
    // even if a file was made in it.
    chmod(out.Path().c_str(), 0755);
    EXPECT_EQ(boxes_, 1);
    EXPECT_NE(asked_.find(u"Failed to save log entry to file"), std::u16string::npos);
    EXPECT_TRUE(Listing(out.Path()).empty());
}

}  // namespace
