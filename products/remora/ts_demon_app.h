// The agent's application on the screen: it reads the configuration at
// start and runs the task on a pooled worker while the GUI thread keeps
// serving the screen and the operations' questions. While the task runs,
// its progress shows in the window of the commit object ("Operation
// Progress"), whose Cancel (once confirmed) cancels the run. The result of
// the run is the program's exit status; no message box waits for a local
// user after a run (the agent runs unattended). Started without a task,
// the agent says so to the local user with the final message of a run
// that succeeded, and waits for its OK.
#pragma once

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_progress_commit.h"
#include "products/remora/agent_program.h"

class TsDemonApp : public FXQorvaneApp {
public:
    TsDemonApp();
    ~TsDemonApp() override;

    // The base application's start on the screen, then the configuration;
    // false when a task named on the command line does not read.
    bool initAgent(int& argc, char** argv, const Remora::ProgramOptions& options);
    // The configuration alone (the screen already up).
    bool readConfiguration(const Remora::ProgramOptions& options);
    // Runs the task (when there is one) on a worker; the run's result.
    // Without a task, the final message of 0 is shown first.
    int32_t runAgent();
    // The final message of a result, modal over the active window: 0 an
    // information, 2 a warning, any other an error, each with the run's
    // text (GUI thread).
    void showResult(int32_t result);

    const Tessarin::RemoraConfig& Configuration() const { return config_; }
    // The progress window of the running task; null outside a run.
    FXQProgressCommit* progressWindow() const { return progress_.Get(); }

protected:
    // The window made over the run's commit object (on the run's thread).
    virtual Processor::RefPtr<FXQProgressCommit> makeProgressWindow(
        const Processor::AutoRef<Processor::Commit>& commit);

private:
    static int32_t RunJob(void* self);
    static int32_t ShowJob(void* self);
    static int32_t HideJob(void* self);
    Processor::AutoRef<Processor::ProgressHandler> openProgress(
        const Processor::AutoRef<Processor::Commit>& commit);
    void closeProgress();

    Remora::ProgramOptions options_;
    Tessarin::RemoraConfig config_;
    Processor::RefPtr<FXQProgressCommit> progress_;
};
