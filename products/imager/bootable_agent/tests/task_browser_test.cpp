// The task folder: identifiers, display names, priorities and their
// writes, files that do not parse, column texts, the lookup by name and the
// folder's change reports, over a folder of task files made by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "file/posix_dir.h"
#include "products/imager/bootable_agent/task_browser.h"
#include "testkit/temp_dir.h"

namespace {

using Processor::AutoRef;
using Processor::String;
using Processor::TaskBrowser;
using Processor::TaskBrowserItem;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Folder {
    TestSupport::TempDir dir;
    void Put(const std::string& name, const std::string& text) const {
        std::ofstream(dir.File(name)) << text;
    }
    std::shared_ptr<rio_dir> Open() const { return std::make_shared<posix_dir>(dir.Path()); }
};

TEST(TaskBrowser, IdentifiersNamesAndTheLookup) {
    Folder f;
    f.Put("nightly.xml",
          "<batch><uuid>  </uuid><display name=\"Nightly\">ignored</display>"
          "<description>every night</description></batch>");
    f.Put("0A1B.task", "<batch><uuid>task-7</uuid><display><name>Seven</name></display></batch>");
    f.Put("plain", "<batch><display>Plain one</display><priority>high</priority></batch>");
    f.Put("broken.xml", "<batch><display>never closed</batch>");
    TaskBrowser browser(f.Open());
    struct Case {
        const char* file;
        const char* id;
        const char* display;
        const char* description;
        int32_t priority;
    } cases[] = {
        // A blank uuid is no identifier: the file name up to its first ".".
        {"nightly.xml", "nightly", "Nightly", "every night", 3},
        {"0A1B.task", "task-7", "Seven", "", 3},
        // No "." and no uuid: no identifier at all.
        {"plain", "", "Plain one", "", 4},
        {"broken.xml", "broken", "Invalid script file!", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AutoRef<TaskBrowserItem> t = Processor::MakeTaskBrowserItem(f.Open(), String(c.file));
        EXPECT_EQ(t->GetId().ToUtf8(), c.id);
        EXPECT_EQ(t->GetDisplayName().ToUtf8(), c.display);
        EXPECT_EQ(t->GetDescription().ToUtf8(), c.description);
        EXPECT_EQ(t->GetPriority(), c.priority);
        EXPECT_EQ(t->GetState(), 0);
        EXPECT_EQ(t->GetPath().ToUtf8(), f.dir.File(c.file));
    }
    EXPECT_EQ(browser.FindTask(String(u"task-7"))->GetFileName().ToUtf8(), "0A1B.task");
    EXPECT_EQ(browser.FindTask(String(u"nightly"))->GetFileName().ToUtf8(), "nightly.xml");
    // Found only through its display name.
    EXPECT_EQ(browser.FindTask(String(u"Plain one"))->GetFileName().ToUtf8(), "plain");
    EXPECT_FALSE(browser.FindTask(String(u""))) << "an empty identifier names nothing";
    EXPECT_FALSE(browser.FindTask(String(u"missing")));

    // Every entry is a task, in the folder's order.
    std::vector<std::string> listed;
    auto it = browser.CreateIterator(nullptr);
    ASSERT_NE(it, nullptr);
    for (auto* tasks = static_cast<Processor::Browser::Iterator*>(it.get()); tasks->HasCurrent();
         tasks->StepForward())
        listed.push_back(Processor::QueryFrom<TaskBrowserItem>(tasks->CurrentBrowserItem().Get())
                             ->GetFileName()
                             .ToUtf8());
    EXPECT_EQ(listed.size(), 4u);
}

TEST(TaskBrowser, TwoTasksWithOneIdentifierTheFirstInTheFolderWins) {
    Folder f;
    f.Put("a.xml", "<batch><uuid>same</uuid></batch>");
    f.Put("b.xml", "<batch><uuid>same</uuid></batch>");
    TaskBrowser browser(f.Open());
    auto it = browser.CreateIterator(nullptr);
    ASSERT_NE(it, nullptr);
    auto* tasks = static_cast<Processor::Browser::Iterator*>(it.get());
    ASSERT_TRUE(tasks->HasCurrent());
    const std::string first =
        Processor::QueryFrom<TaskBrowserItem>(tasks->CurrentBrowserItem().Get())
            ->GetFileName()
            .ToUtf8();
    EXPECT_EQ(browser.FindTask(String(u"same"))->GetFileName().ToUtf8(), first);
}

TEST(TaskBrowser, PriorityAndNameAreWrittenOnlyWhenTheyChange) {
    Folder f;
    f.Put("t.xml", "<batch><uuid>t</uuid><display>Old</display></batch>");
    AutoRef<TaskBrowserItem> t = Processor::MakeTaskBrowserItem(f.Open(), String(u"t.xml"));
    const std::string path = f.dir.File("t.xml");
    auto stored = [&] {
        return Processor::MakeTaskBrowserItem(f.Open(), String(u"t.xml"))->GetPriority();
    };
    ASSERT_TRUE(t->SetPriority(TaskBrowserItem::kHigh));
    EXPECT_EQ(stored(), TaskBrowserItem::kHigh) << Slurp(path);
    const ino_t written = Inode(path);
    ASSERT_TRUE(t->SetPriority(TaskBrowserItem::kHigh));
    EXPECT_EQ(Inode(path), written) << "the same value writes nothing";
    // Only 2 is "low" and only 4 "high".
    ASSERT_TRUE(t->SetPriority(1));
    EXPECT_NE(Slurp(path).find("normal"), std::string::npos);
    EXPECT_EQ(stored(), TaskBrowserItem::kNormal);
    ASSERT_TRUE(t->SetPriority(TaskBrowserItem::kLow));
    EXPECT_EQ(stored(), TaskBrowserItem::kLow);

    ASSERT_TRUE(t->SetDisplayName(String(u"New")));
    AutoRef<TaskBrowserItem> again = Processor::MakeTaskBrowserItem(f.Open(), String(u"t.xml"));
    EXPECT_EQ(again->GetDisplayName().ToUtf8(), "New");
    EXPECT_EQ(again->GetPriority(), TaskBrowserItem::kLow);

    // A task named by its attribute takes the new name there.
    f.Put("n.xml", "<batch><display name=\"Shown\">text</display></batch>");
    AutoRef<TaskBrowserItem> n = Processor::MakeTaskBrowserItem(f.Open(), String(u"n.xml"));
    ASSERT_TRUE(n->SetDisplayName(String(u"Renamed")));
    EXPECT_EQ(Processor::MakeTaskBrowserItem(f.Open(), String(u"n.xml"))->GetDisplayName().ToUtf8(),
              "Renamed");
    // Without a display element nothing changes and nothing is written.
    f.Put("bare.xml", "<batch/>");
    const std::string bare = Slurp(f.dir.File("bare.xml"));
    AutoRef<TaskBrowserItem> b = Processor::MakeTaskBrowserItem(f.Open(), String(u"bare.xml"));
    EXPECT_FALSE(b->SetDisplayName(String(u"X")));
    EXPECT_EQ(Slurp(f.dir.File("bare.xml")), bare);
    // A file that does not parse is never saved over.
    f.Put("broken.xml", "<batch>");
    AutoRef<TaskBrowserItem> broken =
        Processor::MakeTaskBrowserItem(f.Open(), String(u"broken.xml"));
    EXPECT_FALSE(broken->SetPriority(TaskBrowserItem::kHigh));
    EXPECT_FALSE(broken->Save());
    EXPECT_EQ(Slurp(f.dir.File("broken.xml")), "<batch>");
}

TEST(TaskBrowser, ColumnTexts) {
    Folder f;
    f.Put("c.xml",
          "<batch><display>Weekly full backup</display>"
          "<description>Sunday night</description></batch>");
    AutoRef<TaskBrowserItem> t = Processor::MakeTaskBrowserItem(f.Open(), String(u"c.xml"));
    AutoRef<Processor::TextInterface> text =
        Processor::QueryFrom<Processor::TextInterface>(t.Get());
    ASSERT_TRUE(text);
    struct Case {
        uint32_t column;
        uint32_t flags;
        bool has;
        const char* text;
    } cases[] = {
        {0, 0, true, "Weekly full backup"}, {0, 1, true, "Weekly..."}, {1, 0, true, "Sunday night"},
        {4, 0, true, "Sunday night"},       {5, 0, false, ""},         {2, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        String out;
        EXPECT_EQ(text->GetText(c.column, out, c.flags), c.has);
        if (c.has) {
            EXPECT_EQ(out.ToUtf8(), c.text);
        }
    }
}

class WatchingBrowser final : public TaskBrowser {
public:
    using TaskBrowser::TaskBrowser;
    void Changed() override { changes.fetch_add(1); }
    std::atomic<int> changes{0};
};

TEST(TaskBrowser, AChangedFolderIsReported) {
    Folder f;
    f.Put("a.xml", "<batch/>");
    {
        WatchingBrowser browser(f.Open());
        ASSERT_NE(browser.OpenFolder(), nullptr);
        // The watcher samples the folder first.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        f.Put("b.xml", "<batch/>");
        for (int i = 0; i < 100 && browser.changes.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GT(browser.changes.load(), 0);
    }
    // Gone: a later change reaches nothing (and nothing crashes).
    f.Put("c.xml", "<batch/>");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
}

}  // namespace
