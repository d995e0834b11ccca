// The agent on the stand-in screen: a task read from "/etc/config" under a
// platform root of the test's own, run by the application on its worker
// while the GUI thread serves the screen. The run's progress shows in the
// commit's window from the announcement on; the window's Cancel, clicked
// and confirmed through the input queue, ends the run with 2 and leaves the
// old archive as it was. Archives are judged by the archive tool's check in
// a process of its own and by cmp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "fox_supp/fxq_error_dialog.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/platform.h"
#include "products/remora/ts_demon_app.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_progress_bar.h"

namespace {

namespace fs = std::filesystem;
using Processor::ProgressInfo;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

std::string Narrow(const Processor::String& s) {
    return s.ToUtf8();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(g());
    return s;
}

// The commit's window, telling the test of every record once the window
// has taken it (on the run's worker).
class WatchedProgress : public FXQProgressCommit {
public:
    WatchedProgress(FXQorvaneApp* app, const Processor::AutoRef<Processor::Commit>& commit,
                    std::function<void(const ProgressInfo&)> watcher)
        : FXQProgressCommit(app, commit), watcher_(std::move(watcher)) {}
    void OnProgress(const ProgressInfo& info) override {
        FXQProgressCommit::OnProgress(info);
        if (watcher_) watcher_(info);
    }

private:
    std::function<void(const ProgressInfo&)> watcher_;
};

class WatchedDemonApp : public TsDemonApp {
public:
    std::function<void(const ProgressInfo&)> watcher;

protected:
    Processor::RefPtr<FXQProgressCommit> makeProgressWindow(
        const Processor::AutoRef<Processor::Commit>& commit) override {
        return Processor::MakeRef<WatchedProgress>(this, commit, watcher);
    }
};

class RemoraScreen : public QKit::Stage {
protected:
    RemoraScreen() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        installDesktop();
        stage_ =
            std::make_unique<AppKit::Stage>(AppKit::ModeOf(screenW_, screenH_, bitsPerPixel()));
        feed_ = std::make_unique<AppKit::InputFeed>();
        installInputHooks();
        auto app = std::make_unique<WatchedDemonApp>();
        demon_ = app.get();
        app_ = std::move(app);
        qapp_ = demon_;
        AppKit::Init(*app_, args_);
        app_->create();
        pump();
        root_ = app_->getRootWindow();
        old_root_ = Platform::Root();
        fs::create_directories(root_dir_.File("etc"));
        fs::create_directories(tree_ + "/docs");
        WriteFile(tree_ + "/docs/readme.txt", "read me\n");
        WriteFile(tree_ + "/data.bin", Random(600000, 3));
    }
    void TearDown() override {
        Platform::SetRoot(old_root_);
        QKit::Stage::TearDown();
    }

    std::string BackupTask(const std::string& archive, const std::string& extra = "") const {
        return "<config><session_id>5f0c3a2e-1b7d-4c9a-8e21-6d4b0f9a7c13</session_id>"
               "<batch><display>Nightly</display><stage><backup><archive><file>" +
               archive + "</file></archive><files><include>" + tree_ + "</include></files>" +
               extra + "</backup></stage></batch></config>";
    }

    // The configuration as the program reads it ("/etc/config" under the
    // root), then the run; the port is the system's choice.
    int32_t Run(const std::string& config) {
        WriteFile(root_dir_.File("etc/config"), config);
        Remora::ProgramOptions options;
        options.root = root_dir_.Path();
        options.port = 0;
        options.agent = {"remora"};
        EXPECT_TRUE(demon_->readConfiguration(options));
        return demon_->runAgent();
    }

    // The archive tool's check of an archive, in a process of its own.
    bool ArchiveChecks(const std::string& archive) {
        const std::string script = dir_.File("check.xml");
        WriteFile(script, "<check><archive><file>" + archive + "</file></archive></check>");
        const Platform::RunResult r = TestSupport::RunTool({IMAGE_TOOL, "script", script});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }

    // Runs the job on the GUI thread from another thread, and waits.
    template <class F>
    void OnGui(F job) {
        std::function<void()> f = job;
        qapp_->serialize(
            [](void* p) -> int32_t {
                (*static_cast<std::function<void()>*>(p))();
                return 0;
            },
            &f);
    }
    // A button's middle on the screen, read on the GUI thread.
    static void Middle(FXWindow* w, int32_t& x, int32_t& y) {
        w->screenOrigin(x, y);
        x += w->getWidth() / 2;
        y += w->getHeight() / 2;
    }
    // A click queued from another thread.
    void QueueClickAt(int32_t x, int32_t y) {
        queue(0x01, x, y);
        queueClick(x, y);
    }
    FXButton* QuestionButton(FXQProgressCommitDialog* d, const char* caption) {
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(d->question());
        if (!box || !box->buttonRow()) return nullptr;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            if (Narrow(static_cast<FXLabel*>(c)->getText()) == caption)
                return static_cast<FXButton*>(c);
        return nullptr;
    }

    WatchedDemonApp* demon_ = nullptr;
    std::string old_root_;
    TestSupport::TempDir dir_;
    TestSupport::TempDir root_dir_;
    std::string tree_ = dir_.File("tree");
};

// An error that escapes an event handler is shown in the error dialog, not
// only printed; Ignore goes on with the program.
TEST_F(RemoraScreen, AnErrorEscapingAHandlerIsShownInTheErrorDialog) {
    bool thrown = false;
    AppKit::Recorder thrower;
    thrower.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) -> int32_t {
        if (type != MsgChore) return 0;
        thrown = true;
        throw Common::Error(COMMON_HERE, Processor::Err::ReadError);
    };
    std::string title;
    whenModal<FXQErrorDialog>([&](FXQErrorDialog* d) {
        title = Narrow(d->getTitle());
        clickOn(d->ignoreButton());
    });
    app_->addChore(&thrower, 1);
    // The pass that threw ends once the dialog (if any) is closed.
    runUntil([&] { return thrown && !app_->getModalWindow(); });
    EXPECT_EQ(title, "Error occurred");
    // The program goes on: the next chore runs.
    bool ran = false;
    AppKit::Recorder next;
    next.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) -> int32_t {
        ran = type == MsgChore;
        return 1;
    };
    app_->addChore(&next, 1);
    runUntil([&] { return ran; });
}

// The announcement is the window's first record: its picture is taken
// there, on the GUI thread, while the run waits; the window goes when the
// run ends, and the archive checks.
TEST_F(RemoraScreen, TheRunsProgressShowsInTheCommitsWindow) {
    const std::string archive = dir_.File("nightly.tib");
    WidgetKit::Picture announced;
    std::string title, message;
    bool modal = false;
    std::atomic<uint32_t> records{0};
    std::atomic<bool> totals{false};
    demon_->watcher = [&](const ProgressInfo& info) {
        if (records++ == 0) {
            // Kind, phase, the title and an empty process identifier.
            EXPECT_EQ(info.flags, uint32_t(ProgressInfo::Status | ProgressInfo::Mode |
                                           ProgressInfo::Title | ProgressInfo::ProcessId));
            EXPECT_TRUE(info.processId.isEmpty());
            message = Narrow(info.title);
            OnGui([&] {
                pump();
                FXQProgressCommit* w = demon_->progressWindow();
                ASSERT_NE(w, nullptr);
                ASSERT_NE(w->dialog(), nullptr);
                title = Narrow(w->dialog()->getTitle());
                modal = app_->getModalWindow() == w->dialog();
                announced = grab(w->dialog());
            });
        }
        if (info.Has(ProgressInfo::Total) && info.total > 0) totals = true;
    };
    EXPECT_EQ(Run(BackupTask(archive)), Tessarin::RunResult::kSuccess);
    // The task's name is outside text in the mark-up of the window.
    EXPECT_EQ(message, "Preparing operation \"\uF800Nightly\uF800\"...");
    EXPECT_EQ(title, "Operation Progress");
    EXPECT_TRUE(modal) << "the window was not the modal one while the task ran";
    EXPECT_GT(records.load(), 1u) << "only the announcement reached the window";
    EXPECT_TRUE(totals.load()) << "the backup's progress never reached the window";
    EXPECT_TRUE(WidgetKit::MatchesReference("remora_progress_announced", announced));
    // The run over, the window is gone and the screen takes input again.
    EXPECT_EQ(demon_->progressWindow(), nullptr);
    EXPECT_EQ(app_->getModalWindow(), nullptr);
    EXPECT_TRUE(ArchiveChecks(archive));
}

// The final message of each result: the kind's title, the run's text and
// one OK, which the user clicks through the input queue to go on.
struct ResultCase {
    int32_t result;
    const char* title;
    const char* text;
};

class RemoraResult : public RemoraScreen, public testing::WithParamInterface<ResultCase> {
protected:
    // The box shown, clicked OK on; what it said.
    void ExpectBox(const ResultCase& c) {
        bool shown = false;
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            shown = true;
            EXPECT_EQ(Narrow(box->getTitle()), c.title);
            std::string text;
            Processor::String(box->textView()->textLayout().text().c_str()).toUTF8String(text);
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
            EXPECT_EQ(captions(box), std::vector<std::string>{"OK"});
            clickOn(box->buttonRow()->getFirst());
        });
        act_();
        EXPECT_TRUE(shown) << "no message box";
        EXPECT_EQ(app_->getModalWindow(), nullptr) << "the box stayed";
    }
    std::function<void()> act_;
};

TEST_P(RemoraResult, TheFinalMessageNamesTheResult) {
    const ResultCase c = GetParam();
    act_ = [&] { demon_->showResult(c.result); };
    ExpectBox(c);
}

INSTANTIATE_TEST_SUITE_P(
    Results, RemoraResult,
    testing::Values(ResultCase{0, "Information", "Operation has succeeded."},
                    ResultCase{2, "Warning!", "Terminated by user"},
                    ResultCase{1, "Error", "Operation has completed with errors."},
                    ResultCase{7, "Error", "Operation has completed with errors."}));

// Started with an empty "/etc/config" and no arguments: nothing runs, the
// local user is told it succeeded and the result is 0.
TEST_F(RemoraResult, WithoutATaskTheUserIsToldAndTheResultIsZero) {
    int32_t result = -1;
    act_ = [&] { result = Run(""); };
    ExpectBox({0, "Information", "Operation has succeeded."});
    EXPECT_EQ(result, Tessarin::RunResult::kSuccess);
    EXPECT_EQ(demon_->progressWindow(), nullptr);
}

// Cancel clicked in the window while the backup writes (slowed to 1 MiB a
// second), then confirmed: the run ends with 2 and the old archive stays
// byte for byte.
TEST_F(RemoraScreen, CancelInTheWindowEndsTheRunWithTwoAndKeepsTheOldArchiveIntegration) {
    if (!TestSupport::RequireTool("cmp")) return;
    const std::string archive = dir_.File("slow.tib");
    ASSERT_EQ(Run(BackupTask(archive)), Tessarin::RunResult::kSuccess);
    const std::string kept = dir_.File("kept.tib");
    fs::copy_file(archive, kept);
    fs::create_directories(tree_ + "/many");
    for (uint32_t i = 0; i < 200; ++i)
        WriteFile(tree_ + "/many/f" + std::to_string(i), Random(100000, i));

    std::mutex m;
    std::condition_variable cv;
    bool writing = false, ended = false, released = false;
    // The run waits at its first weighted record until the user's cancel
    // has reached the commit: a loaded machine may otherwise finish the
    // whole backup before the clicks are served.
    demon_->watcher = [&](const ProgressInfo& info) {
        if (!info.Has(ProgressInfo::Total) || info.total == 0) return;
        std::unique_lock<std::mutex> g(m);
        if (writing) return;
        writing = true;
        cv.notify_all();
        cv.wait_for(g, std::chrono::seconds(60), [&] { return released; });
    };
    auto release = [&] {
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
    };
    std::atomic<bool> asked{false}, confirmed{false}, done{false};
    std::thread user([&] {
        // The GUI thread serves the user's calls until the user is done.
        struct Done {
            std::atomic<bool>& flag;
            std::function<void()> release;
            ~Done() {
                release();
                flag = true;
                GrEventQueue::wakeUp();
            }
        } mark{done, release};
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return writing || ended; });
            if (!writing) return;
        }
        int32_t x = 0, y = 0;
        bool shown = false;
        OnGui([&] {
            FXQProgressCommit* w = demon_->progressWindow();
            shown = w && w->dialog() && w->dialog()->cancelButton();
            if (shown) Middle(w->dialog()->cancelButton(), x, y);
        });
        if (!shown) return;
        QueueClickAt(x, y);
        // The question comes once the click is served.
        for (bool found = false; !found;) {
            bool gone = false;
            OnGui([&] {
                FXQProgressCommit* w = demon_->progressWindow();
                gone = !w;
                FXButton* yes = w && w->dialog() ? QuestionButton(w->dialog(), "Yes") : nullptr;
                if (!yes) return;
                found = true;
                Middle(yes, x, y);
            });
            if (gone) return;
            if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        asked = true;
        QueueClickAt(x, y);
        // The answer is served once the question has gone.
        for (bool answered = false; !answered;) {
            OnGui([&] {
                FXQProgressCommit* w = demon_->progressWindow();
                answered = !w || !w->dialog() || !w->dialog()->question();
            });
            if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        confirmed = true;
    });
    const int32_t result = Run(
        BackupTask(archive, "<speed_limit><disk mode=\"absolute\" value=\"1024\"/></speed_limit>"));
    {
        std::lock_guard<std::mutex> g(m);
        ended = true;
        cv.notify_all();
    }
    runUntil([&] { return done.load(); });
    user.join();
    EXPECT_TRUE(asked.load());
    EXPECT_TRUE(confirmed.load());
    EXPECT_EQ(result, Tessarin::RunResult::kCancelled);
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", archive, kept}), 0)
        << "the cancelled backup changed the archive";
    EXPECT_TRUE(ArchiveChecks(archive));
    EXPECT_EQ(demon_->progressWindow(), nullptr);
}

}  // namespace
