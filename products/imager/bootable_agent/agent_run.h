// One run of the agent's task: the commit object, the task script built
// over it, the server that serves the remote peer while the task runs, and
// the teardown. It knows nothing of a screen: the program puts it on a
// worker thread and shows what it likes of the result.
//
// Order of a run:
//  1. the commit object, the initializer and the task script over it;
//  2. the disk-administration layer opened (when not yet open), then the
//     configured disk-administration state read onto it, before the task
//     is parsed, so that the task's statements find what the state names;
//  3. the task parsed; a task that does not read completely runs nothing
//     (its stages read so far may be the half of a plan, such as a
//     deletion whose restore never came): the result is 1;
//  4. the server: the login check made from the configured user name and
//     password (the configuration's password is forgotten at once), the
//     identity handler with the session text, the progress sink on the
//     commit object; then started;
//  5. the program's progress window opened over the commit object, the
//     run announced to the sink and the window, the batch run, the window
//     closed;
//  6. the server stopped and waited for, the handlers released, the task
//     script and the commit object released, the layer's state released.
//
// Result: 0 success, 2 cancelled (by the peer or by Cancel), 1 any failure,
// a task that was not understood included. Without a task there is no
// server and the result is 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "processor/diskadm/da_commit.h"
#include "processor/network/agent_handlers.h"
#include "processor/network/server.h"
#include "processor/progress.h"
#include "products/imager/bootable_agent/remora_config.h"
#include "products/imager/bootable_agent/task_script.h"

namespace Tessarin {

namespace RunResult {
constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kCancelled = 2;
}  // namespace RunResult

// The final message of a run's result, from the program's catalogue:
// "Operation has succeeded.", "Terminated by user" (2) or "Operation has
// completed with errors." (any other).
Processor::String RunResultText(int result);

// The platform hook that writes the system's time zone (minutes west of
// UTC and the daylight flag) without touching the clock; true when
// written. The default reads the zone and writes it back with the two
// values through settimeofday. Tests replace it: writing the zone changes
// the host kernel's.
using TimeZoneWriter = std::function<bool(int32_t minutes_west, int32_t daylight)>;
// Installs a writer (empty: the default); answers the one before.
TimeZoneWriter SetTimeZoneWriter(TimeZoneWriter writer);
// Writes the configured zone when its offset or its daylight flag is not
// 0, and then sets the time-zone flag (file/time_zone_flag.h) whether the
// write took or not; true when it wrote one.
bool ApplyTimeZone(const RemoraConfig& config);

class AgentRun {
public:
    // config: the configuration read at start (its password is forgotten
    // when the login check is made). settings: the server's (port 7654
    // unless told).
    explicit AgentRun(RemoraConfig& config, Network::ServerSettings settings = {});
    virtual ~AgentRun();
    AgentRun(const AgentRun&) = delete;
    AgentRun& operator=(const AgentRun&) = delete;

    // The whole run on the calling thread.
    int runTaskScript();

    // The four steps around a run.
    virtual void announceRun();
    virtual bool startServer();
    virtual void stopServer();
    virtual void finishRun();

    // Cancels the running task (any thread); nothing outside a run.
    void Cancel();

    // Called on the run's thread once the server listens, with its port.
    std::function<void(uint16_t)> on_listening;
    // The messenger given to the commit object and the task script (the
    // program's; none: questions are answered by the operations' defaults).
    Processor::AutoRef<Processor::Messenger> messenger;
    // The program's window of the run's progress: opened over the commit
    // object once the server is up, so that its handler hears every record
    // from the announcement on, and closed after the batch (on the run's
    // thread; the program moves what must happen on its GUI thread there).
    struct ProgressWindow {
        std::function<Processor::AutoRef<Processor::ProgressHandler>(
            const Processor::AutoRef<Processor::Commit>&)>
            open;
        std::function<void()> close;
    };
    ProgressWindow progress_window;

private:
    RemoraConfig& config_;
    const Network::ServerSettings settings_;
    std::mutex lock_;  // guards commit_ against Cancel
    Processor::AutoRef<DaProcessor::CommitImpl> commit_;
    std::unique_ptr<ScriptImpl> script_;
    std::shared_ptr<Network::Server> server_;
    std::shared_ptr<Network::ServerHandler> login_;
    std::shared_ptr<Network::ServerHandler> identity_;
    Processor::AutoRef<Network::ProgressSink> sink_;
    bool opened_layer_ = false;
};

}  // namespace Tessarin
