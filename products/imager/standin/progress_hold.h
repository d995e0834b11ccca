// The stops of a stand-in's job, for a script that must see a running
// job's window: the job's thread waits at each stop (bounded) until the
// script releases it, and the script waits for the stop instead of for a
// time. And the still clock: a clock for the progress window that moves
// only when the script says time passed, so that what the window derives
// from time (rate, time left) follows from the script alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class GrFbStandin;
class FXQorvaneApp;

namespace ScriptKit {

class ProgressHold {
public:
    // Percentages, in the order the job passes them; empty: no stop.
    explicit ProgressHold(std::vector<int32_t> stops) : stops_(std::move(stops)) {}
    bool any() const { return !stops_.empty(); }
    // On the job's thread, at every report: once at the first report at or
    // past the next stop (a job's steps may pass over the percentage
    // itself), draw runs and the thread waits for the release (at most
    // two minutes).
    void reached(uint32_t percent, const std::function<void()>& draw = {});
    // On the script's thread: waits for a stop not waited for before.
    bool waitHeld(uint32_t milliseconds);
    // Lets the held job go on to its next stop.
    void release();
    // Lets the job go through every stop (a failed script).
    void releaseAll();

private:
    const std::vector<int32_t> stops_;
    std::atomic<size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false, released_ = false, all_ = false;
    uint32_t held_ = 0, seen_ = 0;
};

// The script's "stopped NAME [MS]": waits for the stop, then takes the
// picture NAME (in shots) once two looks at the screen agree (the job is
// held; the GUI thread draws on).
bool PictureAtHold(ProgressHold& hold, const std::string& shots, GrFbStandin& screen,
                   const std::string& screenFile, const std::vector<std::string>& words,
                   std::vector<std::string>& taken, std::string& reason);

// The script's "progress": prints the shown progress window's step, time
// left, bytes line and bars as "PROGRAM: progress ..." lines, read under
// the application's GUI lock; false with the reason when none is shown.
bool PrintProgressWindow(FXQorvaneApp& app, const char* program, std::string& reason);

// The still clock, in monotonic milliseconds.
int64_t StillClockMillis();
// The script's "clock SECONDS": that much time passes at once.
bool AdvanceStillClock(const std::vector<std::string>& words, std::string& reason);

}  // namespace ScriptKit
