// The wizard frame's run: a wizard whose statement is no batch prepares and
// runs its operation object on a worker with the operation progress dialog
// shown by chore 2 and hidden by chore 3; whatever way the run ends (the
// preparation refuses or throws, the run cancels or throws) no progress
// dialog stays, and the run's log file in "Logs" is closed and read by
// xmllint. The closing page shows the summary text set after it was added.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "processor/backup/archive_state.h"
#include "processor/batch/batch.h"
#include "processor/error.h"
#include "processor/progress.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/fxq_subwizard_dialog.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_text.h"

using Processor::AutoRef;

namespace {

// The imaging program's application handles chores 2 and 3 as its commands
// of the same numbers; this one counts them as well.
class ChoreApp : public DaKit::BackupApp {
    FXDECLARE(ChoreApp)
public:
    explicit ChoreApp(DaKit::Seen* seen) : DaKit::BackupApp(seen) {}
    int32_t onChoreShow(FXObject* s, FXSelector sel, void* d) {
        ++shows;
        return onCmdShowProgress(s, sel, d);
    }
    int32_t onChoreHide(FXObject* s, FXSelector sel, void* d) {
        ++hides;
        return onCmdHideProgress(s, sel, d);
    }
    int shows = 0, hides = 0;

protected:
    ChoreApp() : DaKit::BackupApp(nullptr) {}
};

const FXMapEntry kChoreAppMap[] = {
    FXMAPFUNC(MsgChore, FXQSubwizardChore::ShowProgress, ChoreApp, onChoreShow),
    FXMAPFUNC(MsgChore, FXQSubwizardChore::HideProgress, ChoreApp, onChoreHide),
};
FXIMPLEMENT_ABSTRACT(ChoreApp, FXQBackupApp, kChoreAppMap, 2)

enum class Step { Go, Refuse, Throw };
constexpr uint32_t kThrown = 0x4711;

// An operation whose preparation and run answer as the case says.
class ScriptedOperation : public virtual Processor::Operation {
    PROCESSOR_IMPLEMENTS(Processor::Operation)
public:
    Step prepare = Step::Go;
    bool throwInRun = false;
    uint32_t answer = 0;
    bool prepared = false, performed = false;
    bool Prepare(const AutoRef<Processor::Progress>&) override {
        prepared = true;
        if (prepare == Step::Throw) throw Common::Error(0x51u, kThrown);
        return prepare == Step::Go;
    }
    uint32_t Perform(const AutoRef<Processor::Progress>&) override {
        performed = true;
        if (throwInRun) throw Common::Error(0x52u, kThrown);
        return answer;
    }
    void Complete() override {}
    void Cancel() override {}
};

class RunWizard : public FXQSubwizardDialog {
public:
    RunWizard(FXWindow* owner, const AutoRef<Processor::BatchStatement>& statement,
              const AutoRef<Processor::Operation>& operation,
              const AutoRef<Processor::Commit>& commit, uint32_t flags = 0)
        : FXQSubwizardDialog(owner, nullptr, flags, statement),
          operation_(operation),
          commit_(commit) {}
    AutoRef<Processor::Operation> getOperation() override { return operation_; }
    AutoRef<Processor::Commit> getCommit() override { return commit_; }
    bool prepareSummary() override { return allowSummary; }
    FXString resultText(int32_t result) override {
        asked.push_back(result);
        if (beforeBox) beforeBox();
        return text;
    }
    bool allowSummary = true;
    FXString text;
    std::function<void()> beforeBox;
    std::vector<int32_t> asked;

private:
    AutoRef<Processor::Operation> operation_;
    AutoRef<Processor::Commit> commit_;
};

std::vector<std::filesystem::path> LogFiles(const std::string& root) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".qar.log") == 0)
            out.push_back(it->path());
    }
    return out;
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SubwizardRun : public DaKit::Stage<ChoreApp> {
protected:
    void SetUp() override {
        setenv("ENV_TRACE_STORAGE_DIR", storage_.Path().c_str(), 1);
        DaKit::Stage<ChoreApp>::SetUp();
    }
    void TearDown() override {
        DaKit::Stage<ChoreApp>::TearDown();
        unsetenv("ENV_TRACE_STORAGE_DIR");
    }
    // The one log file the run left, which must read as XML.
    void ExpectOneClosedLog() {
        const auto logs = LogFiles(storage_.Path());
        ASSERT_EQ(logs.size(), 1u) << "one log file of the run in the storage folder";
        EXPECT_EQ(logs[0].parent_path().filename().string(), "Logs");
        const std::string text = ReadAll(logs[0]);
        EXPECT_NE(text.find("</log>"), std::string::npos) << "the log was closed:\n" << text;
        if (TestSupport::HaveTool("xmllint")) {
            const Platform::RunResult r =
                TestSupport::RunTool({"xmllint", "--noout", logs[0].string()});
            EXPECT_EQ(r.status, 0) << r.err;
        }
        std::filesystem::remove(logs[0]);
    }
    TestSupport::TempDir storage_;
};

struct RunCase {
    const char* name;
    Step prepare;
    bool throwInRun;
    uint32_t answer;
    int32_t result;  // 0: the error comes back
    bool performs;
};

TEST_F(SubwizardRun, OperationObjectEndsWithoutProgressDialogAndWithAClosedLog) {
    if (!TestSupport::RequireTool("xmllint")) return;
    const RunCase cases[] = {
        {"finishes", Step::Go, false, 0, FXQSubwizardResult::Finished, true},
        {"run cancelled", Step::Go, false, 2, FXQSubwizardResult::Cancelled, true},
        {"run fails", Step::Go, false, 7, FXQSubwizardResult::Failed, true},
        {"preparation refuses", Step::Refuse, false, 0, FXQSubwizardResult::Failed, false},
        {"preparation throws", Step::Throw, false, 0, 0, false},
        {"run throws", Step::Go, true, 0, 0, true},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        daApp_->shows = daApp_->hides = 0;
        auto* op = new ScriptedOperation;
        AutoRef<Processor::Operation> keep(static_cast<Processor::Operation*>(op));
        op->prepare = c.prepare;
        op->throwInRun = c.throwInRun;
        op->answer = c.answer;
        auto* commit = new Processor::CommitImpl;
        AutoRef<Processor::Commit> commitRef(static_cast<Processor::Commit*>(commit));
        auto* w =
            new RunWizard(root_, Processor::CreateBatchStatement(AutoRef<Processor::Interface>()),
                          keep, commitRef);
        // Not created: a wizard without pages finishes as it is created.
        int32_t result = -1;
        uint32_t thrown = 0;
        try {
            result = w->executeOperation();
        } catch (const Common::Error& e) {
            thrown = e.Code();
        }
        pump();
        if (c.result)
            EXPECT_EQ(result, c.result);
        else
            EXPECT_EQ(thrown, kThrown) << "the worker's error is passed on";
        EXPECT_EQ(op->performed, c.performs);
        EXPECT_EQ(daApp_->shows, 1) << "chore 2 shows the progress dialog";
        EXPECT_EQ(daApp_->hides, 1) << "chore 3 is posted on every way out";
        EXPECT_EQ(daApp_->progressDialog(), nullptr) << "no progress dialog stays";
        EXPECT_EQ(app_->getModalWindow(), nullptr);
        if (c.result)
            EXPECT_EQ(w->asked, std::vector<int32_t>{c.result});
        else
            EXPECT_TRUE(w->asked.empty()) << "no result text after an error";
        ExpectOneClosedLog();
        delete w;
    }
}

TEST_F(SubwizardRun, SummaryPageShowsTheTextSetAfterItWasAdded) {
    // The picture holds the summary's caret: on the driven clock no blink
    // hides it.
    AppKit::DrivenClock clock;
    auto* w = new RunWizard(root_, Processor::CreateBatchStatement(AutoRef<Processor::Interface>()),
                            {}, {});
    FXQWizardPageDesc first;
    first.id = 1;
    w->addPage(first);
    w->addSummaryPage(FXString(u"The wizard is ready to proceed."), false);
    w->setSummaryText(FXString(u"first text"));
    w->create();
    w->show(PLACEMENT_OWNER);
    pump();
    // Refused by prepareSummary: the wizard stays on the first page.
    w->allowSummary = false;
    clickOn(w->getNextButton());
    pump();
    EXPECT_EQ(w->getCurrentPageId(), 1);
    w->allowSummary = true;
    clickOn(w->getNextButton());
    pump();
    ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    EXPECT_TRUE(w->getNextButton()->isEnabled());
    w->setSummaryText(FXString(u"second text"));
    pump();
    bool found = false;
    std::vector<FXWindow*> todo{w};
    while (!todo.empty()) {
        FXWindow* x = todo.back();
        todo.pop_back();
        if (auto* t = dynamic_cast<FXText*>(x))
            if (DaKit::Narrow(t->getText()) == "second text") found = true;
        for (FXWindow* c = x->getFirst(); c; c = c->getNext()) todo.push_back(c);
    }
    EXPECT_TRUE(found) << "the closing page shows the summary set while it is up";
    EXPECT_TRUE(WidgetKit::MatchesReference("subwizard_summary", grab(w)));
    w->hide();
    delete w;
}

}  // namespace

namespace {

// A wizard whose commit yields a batch runs it with the progress commit,
// without chores 2 and 3; a failed run whose commit was asked to cancel
// ends as cancelled.
TEST_F(SubwizardRun, BatchRunsWithTheProgressCommit) {
    struct Case {
        const char* name;
        uint32_t answer;
        bool cancelAsked;
        int32_t result;
    };
    const Case cases[] = {
        {"finishes", 0, false, FXQSubwizardResult::Finished},
        {"fails", 7, false, FXQSubwizardResult::Failed},
        {"fails after a cancel request", 7, true, FXQSubwizardResult::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        daApp_->shows = daApp_->hides = 0;
        auto* op = new ScriptedOperation;
        AutoRef<Processor::Operation> keep(static_cast<Processor::Operation*>(op));
        op->answer = c.answer;
        auto* commit = new Processor::CommitImpl;
        AutoRef<Processor::Commit> commitRef(static_cast<Processor::Commit*>(commit));
        auto* w = new RunWizard(root_, {}, {}, commitRef);
        AutoRef<Processor::BatchStatement> batch = w->currentBatch();
        ASSERT_TRUE(batch.Query<Processor::Batch>()) << "the commit's statement is a batch";
        batch->AppendOperation(keep);
        if (c.cancelAsked) commit->RequestCancel();
        EXPECT_EQ(w->executeOperation(), c.result);
        pump();
        EXPECT_TRUE(op->prepared);
        EXPECT_EQ(daApp_->shows, 0) << "a batch reports through its progress commit";
        EXPECT_EQ(app_->getModalWindow(), nullptr) << "the progress commit's dialog went";
        ExpectOneClosedLog();
        delete w;
    }
}

}  // namespace

namespace {

// The result text goes to the run's log as an event of module 100 and to a
// box on the screen; the box is watched for only once the run has ended.
TEST_F(SubwizardRun, ResultTextIsLoggedAndShown) {
    if (!TestSupport::RequireTool("xmllint")) return;
    auto* op = new ScriptedOperation;
    AutoRef<Processor::Operation> keep(static_cast<Processor::Operation*>(op));
    auto* w = new RunWizard(root_, Processor::CreateBatchStatement(AutoRef<Processor::Interface>()),
                            keep, {});
    w->text = FXString(u"The operation has finished.");
    bool shown = false;
    w->beforeBox = [&] {
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            shown = box->textView()->textLayout().text() == u"The operation has finished.";
            clickOn(box->buttonRow()->getFirst());
        });
    };
    EXPECT_EQ(w->executeOperation(), FXQSubwizardResult::Finished);
    EXPECT_TRUE(shown);
    const auto logs = LogFiles(storage_.Path());
    ASSERT_EQ(logs.size(), 1u);
    const std::string text = ReadAll(logs[0]);
    EXPECT_NE(text.find("module=\"100\" code=\"0\""), std::string::npos) << text;
    EXPECT_NE(text.find("The operation has finished."), std::string::npos) << text;
    ExpectOneClosedLog();
    delete w;
}

// The frame gets its "&Help" button only while the application has a help
// handler to answer it.
TEST_F(SubwizardRun, HelpButtonOnlyWithAHelpHandler) {
    for (const bool withHandler : {false, true}) {
        SCOPED_TRACE(withHandler ? "with a help handler" : "without one");
        if (withHandler)
            daApp_->setHelpHandler(FXString(u"wizards"), [](FXQHelpRequest*) { return true; });
        auto* w = new RunWizard(root_, {}, {}, {});
        EXPECT_EQ(w->getHelpButton() != nullptr, withHandler);
        EXPECT_EQ((w->getOptions() & WIZARD_HELP) != 0, withHandler);
        delete w;
        daApp_->setHelpHandler(FXString(), nullptr);
    }
}

// An archive can be used as it stands only on a backup server; a file, a
// hidden zone or no place at all cannot.
TEST_F(SubwizardRun, ArchiveIsUsableOnlyOnABackupServer) {
    TestSupport::TempDir folder;
    struct Case {
        const char* name;
        std::function<bool(Tessarin::TsImageArchive&)> open;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"no place", [](Tessarin::TsImageArchive&) { return true; }, false},
        {"backup server",
         [](Tessarin::TsImageArchive& a) {
             return a.OpenBackupServer(Processor::String(u"storserv://host/archives/a"));
         },
         true},
        {"file in a folder",
         [&](Tessarin::TsImageArchive& a) {
             return a.OpenArchiveFile(Processor::String((folder.Path() + "/a.qar").c_str()));
         },
         false},
        {"hidden zone", [](Tessarin::TsImageArchive& a) { return a.OpenHiddenZone(); }, false},
    };
    auto* w = new RunWizard(root_, {}, {}, {});
    EXPECT_FALSE(w->canUseArchive(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tessarin::TsImageArchive archive;
        ASSERT_TRUE(c.open(archive));
        EXPECT_EQ(w->canUseArchive(&archive), c.usable);
    }
    delete w;
}

}  // namespace
