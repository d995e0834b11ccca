// Archive activities: jobs run once in their owner's thread and cancellable
// from another thread, and the slider that turns byte counts into whole
// percentages for a progress sink.
//
// Run answers the error that ended the job as a value and never throws; the
// job's steps raise their errors and Run turns them into that value in one
// place (Archive::Answered, archive/errors.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "file/dir.h"
#include "file/file_backup.h"

namespace Archive {

class Operation {
public:
    virtual Common::Error Run() = 0;
    virtual void Cancel() = 0;
    virtual ~Operation() = default;
};

// The flags may be set from another thread while the job runs, so they are
// atomic.
class Activity : public Operation {
public:
    void Cancel() override { cancelled_ = true; }
    virtual bool IsCancelled() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

class Progress {
public:
    virtual void ShowText(const std::u16string& text) = 0;
    virtual void ShowPercent(int percent) = 0;
    virtual ~Progress() = default;
};

class Slider : public backup_callback {
public:
    // The grand total belongs to the caller, who may grow it while the job
    // runs. source may be null; it is owned.
    Slider(i_dir* source, Progress* sink, const uint64_t* grand_total);
    ~Slider() override;
    Slider(const Slider&) = delete;
    Slider& operator=(const Slider&) = delete;

    void StartItem(uint64_t total) {
        item_total_ = total;
        item_position_ = 0;
    }
    void report_progress(uint64_t position) override;
    void FinishItem() {
        done_ += item_total_;
        item_total_ = item_position_ = 0;
    }
    void AddToTotal(uint64_t n, bool report);
    void SetDone(uint64_t n);
    void AddDone(uint64_t n) { SetDone(done_ + n); }
    void SetName(const std::u16string& name);
    // Shows the position again, for a position that moved without a report
    // (a writer's bytes reached the output while the job waited).
    void Refresh();
    void Cancel() { cancel_ = true; }
    bool is_cancelled() override { return cancel_; }
    int32_t on_error(void*, const char16_t*) override { return 0; }

    // Seconds of the monotonic clock (never 0); tests replace it.
    static uint64_t (*Clock)();

protected:
    // The position shown for the bytes taken so far: by default those
    // bytes; a job whose bytes are written behind its back shows what has
    // been written of them.
    virtual uint64_t Shown(uint64_t taken) { return taken; }

private:
    int Percent(uint64_t position, uint64_t total) const;
    void Show();

    std::unique_ptr<i_dir> source_;
    uint64_t item_total_ = 0;
    uint64_t item_position_ = 0;
    const uint64_t* grand_total_;
    uint64_t extra_total_ = 0;
    int last_percent_ = 0;
    uint64_t done_ = 0;
    std::atomic<bool> cancel_{false};
    Progress* sink_;
    uint64_t name_time_ = 0;   // a name report pending since then; 0 none
    uint64_t shown_time_ = 0;  // the last name shown without a source
    std::u16string last_folder_;
    std::u16string current_name_;
};

template <class Context>
class ActivityImpl : public Activity {
public:
    // The activity's own flag first: a job that stops when its context
    // says so then always finds itself cancelled, never failed.
    void Cancel() override {
        Activity::Cancel();
        if (Context* c = context_.load()) c->Cancel();
    }
    ~ActivityImpl() override { delete context_.load(); }

protected:
    // Replaces (and destroys) the previous context.
    void SetContext(Context* context) { delete context_.exchange(context); }
    Context* GetContext() const { return context_.load(); }

private:
    std::atomic<Context*> context_{nullptr};
};

}  // namespace Archive
