/*
 * Stops a running job at chosen percentages so that a script can look at its screen while nothing
 * moves. The job's threads call reached, which blocks them; the script's side waits with waitHeld,
 * takes a picture with PictureAtHold and lets the job go with release. One mutex and one condition
 * variable serve both sides, so each change of state wakes all waiters, which then test their own
 * condition. A clock that moves only on command and a printout of the progress window's texts and
 * bars complete the script's means.
 */
#include "products/imager/standin/progress_hold.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_pending_dialog.h"
#include "graphics/standin/fb_standin.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_progress_bar.h"

namespace ScriptKit {

namespace {

std::string ScreenBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Far from 0, which the window reads as "not started".
std::atomic<int64_t> gStillMillis{1000000};

}  // namespace

void ProgressHold::reached(uint32_t percent, const std::function<void()>& draw) {
    size_t n = next_.load();
    // Only the next stop is compared. With stops 30 and 60, a report of 70 takes the stop at 30,
    // and the report after it takes 60.
    if (n >= stops_.size() || percent < uint32_t(stops_[n])) return;
    // Reporters on several threads: one of them takes the stop.
    if (!next_.compare_exchange_strong(n, n + 1)) return;
    // Drawn before the hold is announced, so that the waiting script finds this percentage on the
    // screen.
    if (draw) draw();
    std::unique_lock<std::mutex> hold(mutex_);
    // After releaseAll a stop is still taken and drawn, but no longer holds the job.
    if (all_) return;
    holding_ = true;
    released_ = false;
    ++held_;
    changed_.notify_all();
    // The wait gives up the mutex, so release can get in. After two minutes the job goes on by
    // itself, even if nobody releases it.
    changed_.wait_for(hold, std::chrono::minutes(2), [&] { return released_ || all_; });
    holding_ = false;
    changed_.notify_all();
}

bool ProgressHold::waitHeld(uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    // Counting holds keeps one stop from being reported twice: after the first, held_ and seen_
    // are both 1, and the next call waits until held_ is 2.
    if (!changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                           [&] { return holding_ && held_ > seen_; }))
        return false;
    seen_ = held_;
    return true;
}

void ProgressHold::release() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (holding_) released_ = true;
    changed_.notify_all();
}

void ProgressHold::releaseAll() {
    std::lock_guard<std::mutex> hold(mutex_);
    all_ = true;
    changed_.notify_all();
}

bool PictureAtHold(ProgressHold& hold, const std::string& shots, GrFbStandin& screen,
                   const std::string& screenFile, const std::vector<std::string>& words,
                   std::vector<std::string>& taken, std::string& reason) {
    if (words.empty() || words.size() > 2 || shots.empty()) {
        reason = "stopped needs NAME [MS] and --shots";
        return false;
    }
    // The name becomes part of a path, so a slash or a dot is refused; the folder and ".png" are
    // added below.
    if (words[0].find_first_of("/.") != std::string::npos) {
        reason = "stopped: " + words[0] + " is no picture name";
        return false;
    }
    uint32_t ms = 5000;
    if (words.size() == 2)
        ms = uint32_t(std::min(std::strtoul(words[1].c_str(), nullptr, 10), 3600000ul));
    // One deadline covers both waits: of 5000 ms, a hold that comes after 3000 leaves 2000 for the
    // screen to settle.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (!hold.any() || !hold.waitHeld(ms)) {
        reason = "stopped: the job did not stop at --hold-at";
        return false;
    }
    // The picture is taken once two readings 50 ms apart are equal; a change makes the newer
    // reading the one to compare with.
    for (std::string last = ScreenBytes(screenFile); std::chrono::steady_clock::now() < until;) {
        ::usleep(50000);
        std::string now = ScreenBytes(screenFile);
        if (now != last) {
            last = std::move(now);
            continue;
        }
        std::filesystem::create_directories(shots);
        const std::string path = shots + "/" + words[0] + ".png";
        if (!screen.savePng(screenFile, path)) {
            reason = "stopped: the picture " + words[0] + " was not saved";
            return false;
        }
        taken.push_back(path);
        return true;
    }
    reason = "stopped: the screen kept changing";
    return false;
}

int64_t StillClockMillis() {
    return gStillMillis.load();
}

bool AdvanceStillClock(const std::vector<std::string>& words, std::string& reason) {
    char* end = nullptr;
    const long seconds = words.size() == 1 ? std::strtol(words[0].c_str(), &end, 10) : -1;
    // With any other count of words end is still null, so the count is tested first. A rest after
    // the digits, as in "5s", is refused.
    if (words.size() != 1 || *end || seconds < 0 || seconds > 86400 * 400) {
        reason = "clock needs SECONDS (0 to 34560000)";
        return false;
    }
    // From the starting value of 1000000, "5" gives 1005000.
    gStillMillis.fetch_add(int64_t(seconds) * 1000);
    return true;
}

namespace {

struct ProgressSeen {
    FXQorvaneApp* app = nullptr;
    bool found = false;
    std::string step, bytes, remaining;
    uint32_t stepPosition = 0, stepTotal = 0, position = 0, total = 0;
};

std::string Narrowed(const FXString& text) {
    std::string out;
    text.str().toUTF8String(out);
    return out;
}

int32_t ReadProgressWindow(void* p) {
    auto* seen = static_cast<ProgressSeen*>(p);
    FXWindow* root = seen->app->getRootWindow();
    // Looks through the root's direct children; if several progress dialogs are shown, the later
    // one's values replace the earlier one's.
    for (FXWindow* w = root ? root->getFirst() : nullptr; w; w = w->getNext()) {
        auto* d = dynamic_cast<FXQPendingDialog*>(w);
        if (!d || !d->shown()) continue;
        seen->found = true;
        if (FXLabel* l = d->stepLabel()) seen->step = Narrowed(l->getText());
        if (FXLabel* l = d->remainingLabel()) seen->remaining = Narrowed(l->getText());
        // A hidden bytes label is passed over, so its old text is not reported.
        if (FXLabel* l = d->bytesLabel(); l && l->shown()) seen->bytes = Narrowed(l->getText());
        if (FXProgressBar* b = d->stepBar()) {
            seen->stepPosition = b->getProgress();
            seen->stepTotal = b->getTotal();
        }
        if (FXProgressBar* b = d->totalBar()) {
            seen->position = b->getProgress();
            seen->total = b->getTotal();
        }
    }
    return 0;
}

}  // namespace

bool PrintProgressWindow(FXQorvaneApp& app, const char* program, std::string& reason) {
    ProgressSeen seen;
    seen.app = &app;
    // The windows are read inside the application's locked call; the results are copied into a
    // local and printed after it.
    app.callLocked(&ReadProgressWindow, &seen);
    if (!seen.found) {
        reason = "progress: no progress window is shown";
        return false;
    }
    std::printf("%s: progress step |%s|\n", program, seen.step.c_str());
    std::printf("%s: progress remaining |%s|\n", program, seen.remaining.c_str());
    std::printf("%s: progress bytes |%s|\n", program, seen.bytes.c_str());
    std::printf("%s: progress bars %u/%u %u/%u\n", program, seen.stepPosition, seen.stepTotal,
                seen.position, seen.total);
    std::fflush(stdout);
    return true;
}

}  // namespace ScriptKit
