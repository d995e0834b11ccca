// The agent's application on the screen: it reads the configuration at
// start and runs the task on a pooled worker while the GUI thread keeps
// serving the screen and the operations' questions. The result of the run
// is the program's exit status; no message box waits for a local user
// after a run (the agent runs unattended).
#pragma once

#include "fox_supp/fxq_app.h"
#include "products/remora/agent_program.h"

class TsDemonApp : public FXQorvaneApp {
public:
    TsDemonApp();

    // The base application's start on the screen, then the configuration;
    // false when a task named on the command line does not read.
    bool initAgent(int& argc, char** argv, const Remora::ProgramOptions& options);
    // Runs the task (when there is one) on a worker; the run's result.
    int32_t runAgent();

    const Tessarin::RemoraConfig& Configuration() const { return config_; }

private:
    static int32_t RunJob(void* self);

    Remora::ProgramOptions options_;
    Tessarin::RemoraConfig config_;
};
