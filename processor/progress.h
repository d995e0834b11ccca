// Progress, commit and cancel: the record a running operation reports, the
// interfaces through which observers receive it, poll it and cancel, and the
// two implementations the rest of the system derives from.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "processor/gc/member_ref.h"
#include "processor/interface_ids.h"
#include "processor/messenger.h"
#include "processor/mutex.h"
#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

// One progress record; flags say which fields are valid.
struct ProgressInfo {
    enum Field : uint32_t {
        Total = 0x1,
        Done = 0x2,
        StepTotal = 0x4,
        StepDone = 0x8,
        Title = 0x10,
        Caption = 0x20,
        Running = 0x40,
        Status = 0x80,
        Mode = 0x100,
        ProcessId = 0x200,
        Elapsed = 0x400,
        Priority = 0x800,
        StartTime = 0x1000,
        Detail = 0x2000,
        StepBytes = 0x4000,
        AllFields = 0x100000,     // read by GetChanges only
        ChangedOnly = 0x10000000  // read by GetChanges only
    };
    // Values of status.
    static constexpr int32_t kRunning = 2;
    static constexpr int32_t kCancelled = 4;
    static constexpr int32_t kSucceeded = 5;
    static constexpr int32_t kFailed = 6;

    // The bytes behind the step's counts, which may be scaled to fit 32
    // bits or counted in units the record does not name; total 0 when the
    // layer does not know it.
    struct ByteCount {
        uint64_t done = 0;
        uint64_t total = 0;
        bool operator==(const ByteCount&) const = default;
    };

    uint32_t flags = 0;
    uint32_t version = 0;
    int32_t status = 0;
    int32_t mode = 0;
    uint32_t total = 0;
    uint32_t done = 0;
    uint32_t stepTotal = 0;
    uint32_t stepDone = 0;
    bool running = false;
    uint32_t elapsed = 0;
    // Seconds since 1970; 64-bit so that no date wraps.
    int64_t startTime = 0;
    String title;
    String caption;
    String detail;
    String processId;
    int32_t priority = 0;
    ByteCount stepBytes;

    bool Has(uint32_t bit) const noexcept { return (flags & bit) != 0; }

    ProgressInfo& SetStatus(int32_t v) { return Set(status, v, Status); }
    ProgressInfo& SetMode(int32_t v) { return Set(mode, v, Mode); }
    ProgressInfo& SetTotal(uint32_t v) { return Set(total, v, Total); }
    ProgressInfo& SetDone(uint32_t v) { return Set(done, v, Done); }
    ProgressInfo& SetStepTotal(uint32_t v) { return Set(stepTotal, v, StepTotal); }
    ProgressInfo& SetStepDone(uint32_t v) { return Set(stepDone, v, StepDone); }
    ProgressInfo& SetRunning(bool v) { return Set(running, v, Running); }
    ProgressInfo& SetStartTime(int64_t v) { return Set(startTime, v, StartTime); }
    ProgressInfo& SetTitle(const String& v) { return Set(title, v, Title); }
    ProgressInfo& SetCaption(const String& v) { return Set(caption, v, Caption); }
    ProgressInfo& SetDetail(const String& v) { return Set(detail, v, Detail); }
    ProgressInfo& SetProcessId(const String& v) { return Set(processId, v, ProcessId); }
    ProgressInfo& SetPriority(int32_t v) { return Set(priority, v, Priority); }
    ProgressInfo& SetStepBytes(uint64_t done, uint64_t total) {
        return Set(stepBytes, ByteCount{done, total}, StepBytes);
    }

private:
    template <class T, class V>
    ProgressInfo& Set(T& field, const V& v, uint32_t bit) {
        field = v;
        flags |= bit;
        return *this;
    }
};

// The older form: a percentage and a text.
struct SimpleProgress {
    static constexpr uint32_t kText = 0x1;
    static constexpr uint32_t kPercentage = 0x2;
    uint32_t flags = 0;
    uint32_t percentage = 0;
    String first;
    String second;
};

class ProgressHandler : public virtual Interface {
    PROCESSOR_INTERFACE(ProgressHandler, IID::ProgressHandler)
public:
    virtual void OnProgress(const ProgressInfo& info) = 0;
    virtual void Cancel(bool) {}
};

class ProgressCommit : public virtual ProgressHandler {
    PROCESSOR_INTERFACE(ProgressCommit, IID::ProgressCommit, ProgressHandler)
public:
    // Fills the record from the state; true when a returned field ever
    // changed.
    virtual bool GetChanges(ProgressInfo& info) = 0;
    virtual void Report(const ProgressInfo& info) = 0;
    virtual uint32_t GetVersion() = 0;
    virtual AutoRef<Messenger> GetMessenger() = 0;
    virtual void SetMessenger(const AutoRef<Messenger>& messenger) = 0;
    // The messenger's reply, 0 without messenger.
    virtual uint32_t Message(const DaTextRecord& message) = 0;
};

class Commit : public virtual ProgressCommit {
    PROCESSOR_INTERFACE(Commit, IID::Commit, ProgressCommit)
public:
    virtual bool Confirm() = 0;
    virtual void Nudge() = 0;
    virtual void RequestCancel() = 0;
    virtual void AddHandler(const AutoRef<ProgressHandler>& handler) = 0;
    virtual void RemoveHandler(const AutoRef<ProgressHandler>& handler) = 0;
    virtual bool IsCancelRequested() = 0;
};

class Progress : public virtual Interface {
    PROCESSOR_INTERFACE(Progress, IID::Progress)
public:
    virtual bool SetProgress(const SimpleProgress& progress) = 0;
};

class RebootHandler : public virtual Interface {
    PROCESSOR_INTERFACE(RebootHandler, IID::RebootHandler)
public:
    virtual void RequestReboot() = 0;
};

// Keeps the latest value of every field with the version at which it last
// changed, so that pollers receive only what is new.
class ProgressCommitImpl : public virtual ProgressCommit,
                           public virtual Progress,
                           public ProtectedObject {
    PROCESSOR_IMPLEMENTS(ProgressCommit, Progress)
public:
    ProgressCommitImpl();
    ~ProgressCommitImpl() override;

    void OnProgress(const ProgressInfo&) override {}
    void Cancel(bool) override {}
    bool GetChanges(ProgressInfo& info) override;
    void Report(const ProgressInfo& info) override;
    uint32_t GetVersion() override;
    AutoRef<Messenger> GetMessenger() override;
    void SetMessenger(const AutoRef<Messenger>& messenger) override;
    uint32_t Message(const DaTextRecord& message) override;
    bool SetProgress(const SimpleProgress& progress) override;

protected:
    // Stores the changed fields; notifies through OnProgress when something
    // changed (or on the first report). Called with the mutex held.
    virtual void Update(const ProgressInfo& info, bool notify);

private:
    ProgressInfo state_;
    uint32_t counter_ = 1;
    std::map<uint32_t, uint32_t> versions_;
    MemberRef<Messenger> messenger_{this};
    bool busy_ = false;
};

// Adds the cancel flag and the handlers told of every report and of
// cancellation.
class CommitImpl : public ProgressCommitImpl, public virtual Commit {
    PROCESSOR_IMPLEMENTS(Commit, Progress)
public:
    CommitImpl();
    ~CommitImpl() override;

    void OnProgress(const ProgressInfo& info) override;
    bool Confirm() override { return true; }
    void Nudge() override {}
    void RequestCancel() override;
    void AddHandler(const AutoRef<ProgressHandler>& handler) override;
    void RemoveHandler(const AutoRef<ProgressHandler>& handler) override;
    bool IsCancelRequested() override;
    virtual int32_t GetStatus() { return ProgressInfo::kSucceeded; }

    size_t HandlerCount();

private:
    template <class F>
    void Notify(F call);

    Mutex handler_lock_;
    std::map<const ProgressHandler*, std::unique_ptr<MemberRefPtr<ProgressHandler>>> handlers_;
    std::atomic<bool> cancel_requested_{false};
};

}  // namespace Processor
