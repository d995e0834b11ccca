/*
 * Merges progress reports into one stored record, stamps each field with the version at which it
 * last changed, and serves pollers from those stamps. Report takes the object's mutex and calls
 * Update, which stores the changes and calls OnProgress; CommitImpl overrides that to pass the
 * report to its handlers, while GetChanges lets others poll from a version they have seen. The
 * handler map has a lock of its own, and cancellation reaches the handlers by the same walk.
 */
#include "processor/progress.h"

#include <time.h>

#include <vector>

namespace Processor {
namespace {

// A field's flag bit with functions to compare and copy it, so that one loop can serve fields of
// different types. Elapsed has no entry because GetChanges computes it.
struct FieldAccess {
    uint32_t bit;
    bool (*same)(const ProgressInfo&, const ProgressInfo&);
    void (*copy)(ProgressInfo& to, const ProgressInfo& from);
};

template <auto M>
constexpr FieldAccess Access(uint32_t bit) {
    return {bit, [](const ProgressInfo& a, const ProgressInfo& b) { return a.*M == b.*M; },
            [](ProgressInfo& to, const ProgressInfo& from) { to.*M = from.*M; }};
}

using P = ProgressInfo;

// The order in which reports store fields.
const FieldAccess kUpdateOrder[] = {
    Access<&P::total>(P::Total),         Access<&P::done>(P::Done),
    Access<&P::title>(P::Title),         Access<&P::detail>(P::Detail),
    Access<&P::stepTotal>(P::StepTotal), Access<&P::stepDone>(P::StepDone),
    Access<&P::caption>(P::Caption),     Access<&P::running>(P::Running),
    Access<&P::startTime>(P::StartTime), Access<&P::status>(P::Status),
    Access<&P::mode>(P::Mode),           Access<&P::processId>(P::ProcessId),
    Access<&P::priority>(P::Priority),   Access<&P::stepBytes>(P::StepBytes)};

// The order in which polls return them.
const FieldAccess kPollOrder[] = {
    Access<&P::total>(P::Total),         Access<&P::done>(P::Done),
    Access<&P::title>(P::Title),         Access<&P::detail>(P::Detail),
    Access<&P::stepTotal>(P::StepTotal), Access<&P::stepDone>(P::StepDone),
    Access<&P::caption>(P::Caption),     Access<&P::running>(P::Running),
    Access<&P::status>(P::Status),       Access<&P::mode>(P::Mode),
    Access<&P::processId>(P::ProcessId), Access<&P::priority>(P::Priority),
    Access<&P::startTime>(P::StartTime), Access<&P::stepBytes>(P::StepBytes)};

bool IsFinal(int32_t status) {
    return status == P::kCancelled || status == P::kSucceeded || status == P::kFailed;
}

}  // namespace

ProgressCommitImpl::ProgressCommitImpl() = default;
ProgressCommitImpl::~ProgressCommitImpl() = default;

void ProgressCommitImpl::Update(const ProgressInfo& info, bool notify) {
    ProgressInfo copy(info);
    bool changed = false, priority_changed = false;
    for (const FieldAccess& f : kUpdateOrder) {
        if (!copy.Has(f.bit) || f.same(state_, copy)) continue;
        f.copy(state_, copy);
        // Fields changed by one report share a number: if the first report sets total and done,
        // both get 1 and the counter moves to 2; if the next changes done alone, done gets 2 and
        // total keeps 1.
        versions_[f.bit] = counter_;
        if (f.bit == P::Priority)
            priority_changed = true;
        else
            changed = true;
    }
    // A counter of 1 lets a report through even if it changes nothing, and moves to 2; after that,
    // reports without a change are silent.
    if (changed || priority_changed || counter_ <= 1) {
        ++counter_;
        // Observers get the report as it came, with its own flags, and not the merged state.
        if (notify) OnProgress(copy);
    }
    // A final status starts the numbering afresh for the next operation.
    if (IsFinal(copy.status)) counter_ = 1;
}

void ProgressCommitImpl::Report(const ProgressInfo& info) {
    ScopedLock lock(GetMutex());
    // A report from inside a notification on this thread is dropped.
    if (busy_) return;
    busy_ = true;
    // Clears the flag also when Update throws. Declared after the lock, it is destroyed before the
    // mutex is released.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{busy_};
    Update(info, true);
}

// Flags are request and answer in one: the bit of a field that is not returned is cleared, so a
// caller reusing the record must set it again. AllFields selects no field by itself, it only lifts
// the version test. With done at 2 and total at 1, a ChangedOnly poll for both from version 1
// returns done, clears Total and sets version to 2.
bool ProgressCommitImpl::GetChanges(ProgressInfo& info) {
    ScopedLock lock(GetMutex());
    const uint32_t seen = info.version;
    const bool every = info.Has(P::AllFields) || !info.Has(P::ChangedOnly);
    uint32_t best = 0;
    bool done_returned = false;
    for (const FieldAccess& f : kPollOrder) {
        if (!info.Has(f.bit)) continue;
        auto it = versions_.find(f.bit);
        uint32_t version = it == versions_.end() ? 0 : it->second;
        if (every || version > seen) {
            f.copy(info, state_);
            if (version > best) best = version;
            if (f.bit == P::Done) done_returned = true;
        } else {
            info.flags &= ~f.bit;
        }
    }
    // Elapsed goes together with done: it is dropped when done was not returned or the start time
    // is unknown (0).
    if (info.Has(P::Elapsed)) {
        if (done_returned && state_.startTime != 0) {
            int64_t seconds = int64_t(::time(nullptr)) - state_.startTime;
            // A clock set back gives 0, never a huge count.
            info.elapsed = seconds <= 0                    ? 0
                           : seconds > int64_t(UINT32_MAX) ? UINT32_MAX
                                                           : uint32_t(seconds);
        } else {
            info.flags &= ~uint32_t(P::Elapsed);
        }
    }
    if (best != 0) info.version = best;
    return best != 0;
}

uint32_t ProgressCommitImpl::GetVersion() {
    ScopedLock lock(GetMutex());
    // The counter holds the next number to give, so the last one given is one less; 0 means none
    // yet.
    return counter_ - 1;
}

AutoRef<Messenger> ProgressCommitImpl::GetMessenger() {
    ScopedLock lock(GetMutex());
    return messenger_.Get();
}

void ProgressCommitImpl::SetMessenger(const AutoRef<Messenger>& messenger) {
    ScopedLock lock(GetMutex());
    messenger_ = messenger;
}

uint32_t ProgressCommitImpl::Message(const DaTextRecord& message) {
    AutoRef<Messenger> m = GetMessenger();
    return m ? m->Show(message) : 0;
}

bool ProgressCommitImpl::SetProgress(const SimpleProgress& progress) {
    ProgressInfo info;
    if (progress.flags & SimpleProgress::kText) {
        info.flags |= P::Caption | P::Mode;
        info.mode = 2;
        info.caption = progress.second;
    }
    if (progress.flags & SimpleProgress::kPercentage) {
        info.flags |= P::StepTotal | P::StepDone;
        info.stepTotal = 100;
        info.stepDone = progress.percentage;
    }
    Report(info);
    return true;
}

// ---------------------------------------------------------------------------

CommitImpl::CommitImpl() {
    handler_lock_.Init();
}

CommitImpl::~CommitImpl() {
    handlers_.clear();
    handler_lock_.Destroy();
}

// Handlers are called from a snapshot without the handler lock, so that a
// handler may add or remove handlers; one removed during the walk may still
// receive the current notification.
template <class F>
void CommitImpl::Notify(F call) {
    std::vector<AutoRef<ProgressHandler>> snapshot;
    {
        ScopedLock lock(handler_lock_);
        snapshot.reserve(handlers_.size());
        for (auto& [key, ref] : handlers_) {
            // An owned reference keeps the handler alive through its call, even if it is removed
            // meanwhile.
            AutoRef<ProgressHandler> h = ref->Get();
            if (h) snapshot.push_back(std::move(h));
        }
    }
    for (AutoRef<ProgressHandler>& h : snapshot) call(h.Get());
}

void CommitImpl::OnProgress(const ProgressInfo& info) {
    Notify([&](ProgressHandler* h) { h->OnProgress(ProgressInfo(info)); });
}

void CommitImpl::RequestCancel() {
    // Set before the handlers are told, so that one asking IsCancelRequested from its Cancel sees
    // true.
    cancel_requested_ = true;
    Notify([](ProgressHandler* h) { h->Cancel(false); });
}

bool CommitImpl::IsCancelRequested() {
    return cancel_requested_;
}

void CommitImpl::AddHandler(const AutoRef<ProgressHandler>& handler) {
    if (!handler) return;
    ScopedLock lock(handler_lock_);
    const ProgressHandler* key = handler.Raw();
    // The pointer is the identity: a handler added twice is kept once and told once.
    if (handlers_.count(key)) return;
    handlers_.emplace(key, std::make_unique<MemberRefPtr<ProgressHandler>>(this, handler));
}

void CommitImpl::RemoveHandler(const AutoRef<ProgressHandler>& handler) {
    std::unique_ptr<MemberRefPtr<ProgressHandler>> gone;
    {
        ScopedLock lock(handler_lock_);
        auto it = handlers_.find(handler.Raw());
        if (it == handlers_.end()) return;
        gone = std::move(it->second);
        handlers_.erase(it);
    }
    // Released outside the lock: it may be the handler's last reference.
}

size_t CommitImpl::HandlerCount() {
    ScopedLock lock(handler_lock_);
    return handlers_.size();
}

}  // namespace Processor
