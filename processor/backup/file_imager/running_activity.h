// The long work a file backup builder or reader runs: published under its
// owner's lock while it runs, so that a cancel from another thread reaches
// it and never an activity that has already ended.
#pragma once

#include <memory>
#include <mutex>

#include "archive/activity.h"
#include "processor/error.h"

namespace DaProcessor {

class RunningActivity {
public:
    explicit RunningActivity(std::recursive_mutex& lock) : lock_(lock) {}
    // Runs the activity (none: success) and forgets it when it ends.
    Common::Error Run(std::unique_ptr<::Archive::Activity> activity) {
        ::Archive::Activity* raw = activity.get();
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            running_ = std::move(activity);
        }
        Common::Error result;
        if (raw) result = raw->Run();
        std::lock_guard<std::recursive_mutex> hold(lock_);
        running_.reset();
        return result;
    }
    void Cancel() {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (running_) running_->Cancel();
    }
    void Reset() {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        running_.reset();
    }

private:
    std::recursive_mutex& lock_;
    std::unique_ptr<::Archive::Activity> running_;
};

}  // namespace DaProcessor
