// tessar's application object on the widget layer's test stage: the
// chores by which a worker asks for the operation progress dialog and has
// it closed, the volume question over that dialog, and the program's own
// options.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/errors_runtime.h"
#include "products/imager/dagui/fxq_da_pending_dialog.h"
#include "products/tessar/archive_opener.h"
#include "products/tessar/dod_aviza_app.h"
#include "products/tessar/dod_aviza_archive_callback.h"
#include "products/tessar/fxq_ts_shell_window.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

class TessarApp : public QKit::Stage {
protected:
    FXQorvaneApp* makeApp() override {
        app = new DodAvizaApp;
        return app;
    }
    // A worker's post, taken by the GUI thread's loop once it is queued.
    void postFromWorker(uint32_t chore) {
        bool posted = false;
        std::thread worker(
            [&] { posted = FXQorvaneApp::postChoreFromWorker(app, chore, nullptr); });
        worker.join();
        ASSERT_TRUE(posted);
        pump();
    }
    DodAvizaApp* app = nullptr;
};

// A wizard's run posts chore 2 before its operation and chore 3 after it;
// without them in the application's map the progress dialog never came.
TEST_F(TessarApp, ChoresTwoAndThreeShowAndCloseTheProgressDialog) {
    ASSERT_EQ(app->progressDialog(), nullptr);
    postFromWorker(2);
    FXQDaPendingDialog* shown = app->progressDialog();
    ASSERT_NE(shown, nullptr) << "chore 2 showed no progress dialog";
    EXPECT_TRUE(shown->isCreated());
    EXPECT_EQ(app_->getModalWindow(), shown);
    postFromWorker(2);
    EXPECT_EQ(app->progressDialog(), shown) << "a second request shows the same dialog";
    postFromWorker(3);
    EXPECT_EQ(app->progressDialog(), nullptr) << "chore 3 left the dialog open";
    EXPECT_NE(app_->getModalWindow(), shown);
    postFromWorker(3);  // nothing to close
    EXPECT_EQ(app->progressDialog(), nullptr);
}

// The shell's command 20084 brings the application's "Operation Progress"
// dialog up (no control of tessar.xml sends it; the toolkit's message is
// the only way in), and its chore 20081 is taken without effect.
TEST_F(TessarApp, TheShellsProgressCommandShowsTheProgressDialog) {
    auto* shell = new FXQTSShellWindow(app);
    shell->create();
    pump();
    EXPECT_EQ(
        shell->handleMessage(nullptr, FXSEL(MsgChore, FXQTSShellWindow::kQuietChore), nullptr), 1);
    EXPECT_EQ(app->progressDialog(), nullptr);
    EXPECT_EQ(
        shell->handleMessage(nullptr, FXSEL(MsgCommand, FXQTSShellWindow::kShowProgress), nullptr),
        1);
    pump();
    ASSERT_NE(app->progressDialog(), nullptr);
    EXPECT_EQ(app_->getModalWindow(), app->progressDialog());
    app->hideProgressDialog();
    shell->destroy();
    delete shell;
}

int64_t g_now = 0;
int64_t TestClock() {
    return g_now;
}

// A volume question while the operation's progress dialog is up: the box
// stands over the dialog, the dialog's clock leaves out the time the user
// took, and Cancel makes every later cancel query of the run answer true.
TEST_F(TessarApp, AVolumeQuestionPausesTheProgressDialogAndCancelLasts) {
    const FXQPendingDialog::Clock before = FXQPendingDialog::setClock(&TestClock);
    g_now = 1000;
    ASSERT_TRUE(app->showProgressDialog());
    FXQDaPendingDialog* progress = app->progressDialog();
    ASSERT_NE(progress, nullptr);
    DodAvizaArchiveCallBack callback(app);
    const struct {
        const char* name;
        uint32_t reason;
        bool retry;
        bool cancelledAfter;
    } cases[] = {
        {"missing volume, retry", Processor::Err::NotFound, true, false},
        {"unreadable volume, cancel", Processor::Err::ReadError, false, true},
        {"a later retry", Processor::Err::NotFound, true, true},
    };
    int64_t paused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FXWindow* owner = nullptr;
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            owner = box->getOwner();
            g_now += 5000;                   // the user thinks
            key(c.retry ? 0xFF0D : 0xFF1B);  // Return: Retry, Escape: Cancel
        });
        const Common::Error answer =
            callback.RequestVolume(2, Common::MakeErrorRecord(COMMON_HERE, c.reason));
        paused += 5000;
        EXPECT_EQ(owner, progress);
        EXPECT_EQ(answer.Failed(), !c.retry);
        if (!c.retry) {
            EXPECT_EQ(answer.Code(), Processor::Err::Cancelled);
        }
        EXPECT_EQ(progress->pausedMillis(), paused) << "the question's time was counted";
        EXPECT_EQ(app->isCancelRequested(), c.cancelledAfter);
        EXPECT_EQ(app->progressDialog(), progress);
    }
    app->hideProgressDialog();
    FXQPendingDialog::setClock(before);
}

// The opener over archives that image_tool made: a plain one becomes a
// computer of the layer; one that refuses the empty password stays open as
// a reader, not attached; an opener that holds nothing only clears.
class TessarArchiveOpenerIntegration : public TessarApp {};

TEST_F(TessarArchiveOpenerIntegration, PlainArchivesAttachAndProtectedOnesStayReaders) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    TestSupport::TempDir dir;
    const std::string disk = dir.File("d.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(disk, 8u << 20));
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk}, "start=2048, size=8192, type=83\n"),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-E", "offset=1048576", disk, "4096"}),
              0);
    // The program's own archives, in their volume frame, by the image
    // tool's script.
    for (const auto& [name, password] :
         {std::pair<std::string, std::string>{"plain.qar", ""}, {"locked.qar", "secret"}}) {
        const std::string script = dir.File(name + ".xml");
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(
            f,
            "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>%s</file>%s"
            "</archive></backup>\n",
            dir.File(name).c_str(),
            password.empty() ? "" : ("<password>" + password + "</password>").c_str());
        std::fclose(f);
        const Platform::RunResult r =
            TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", disk});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    posix_dir folder(dir.Path());

    ArchiveOpener empty(app);
    EXPECT_FALSE(empty.attach()) << "attach without a reader";
    empty.close();
    EXPECT_EQ(empty.computer(), 0u);
    EXPECT_EQ(empty.reader(), nullptr);

    const struct {
        const char* name;
        const char16_t* file;
        bool attached;
    } cases[] = {
        {"plain", u"plain.qar", true},
        {"protected", u"locked.qar", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveOpener opener(app);
        ASSERT_TRUE(opener.open(&folder, c.file));
        EXPECT_EQ(opener.computer() != 0, c.attached);
        EXPECT_EQ(opener.reader() != nullptr, !c.attached) << "the reader is held or handed over";
        opener.close();
        EXPECT_EQ(opener.computer(), 0u);
        EXPECT_EQ(opener.reader(), nullptr);
    }
}

// The program's options, as the application's init takes them from its
// arguments.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int32_t mode;
    std::string path;
    uint32_t options;
};

class TessarAppOptions : public TessarApp, public ::testing::WithParamInterface<OptionCase> {
protected:
    TessarAppOptions() {
        args_ = {"tessar"};
        args_.insert(args_.end(), GetParam().args.begin(), GetParam().args.end());
    }
};

// Only the first recognised option counts; the archive path is the rest of
// its argument.
TEST_P(TessarAppOptions, TheFirstRecognisedOptionCounts) {
    const OptionCase& c = GetParam();
    EXPECT_EQ(app->startMode(), c.mode);
    std::string path;
    app->archivePath().str().toUTF8String(path);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(app->options(), c.options);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, TessarAppOptions,
    ::testing::Values(
        OptionCase{"none", {}, DodAvizaApp::kNoStart, "", 0},
        OptionCase{"mount", {"/mount:/a/b.qar"}, DodAvizaApp::kMount, "/a/b.qar", 0},
        OptionCase{"mount_with_a_dash", {"-mount:x.qar"}, DodAvizaApp::kMount, "x.qar", 0},
        OptionCase{"empty_mount", {"/mount:"}, DodAvizaApp::kMount, "", 0},
        OptionCase{"restore", {"-restore:/r.qar"}, DodAvizaApp::kRestore, "/r.qar", 0},
        OptionCase{"delete_hidden",
                   {"/delete_hidden"},
                   DodAvizaApp::kNoStart,
                   "",
                   DodAvizaApp::kDeleteHidden},
        OptionCase{"delete_hidden_behind_mount",
                   {"/mount:m", "/delete_hidden"},
                   DodAvizaApp::kMount,
                   "m",
                   0},
        OptionCase{"mount_behind_delete_hidden",
                   {"-delete_hidden", "/mount:m"},
                   DodAvizaApp::kNoStart,
                   "",
                   DodAvizaApp::kDeleteHidden},
        OptionCase{
            "unknown_arguments_pass", {"--other", "/restore:z"}, DodAvizaApp::kRestore, "z", 0}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

}  // namespace
