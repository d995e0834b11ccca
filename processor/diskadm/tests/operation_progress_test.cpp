// The progress relay of an operation's commit and the callback active while
// an operation reads its batch text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/diskadm/da_operation.h"
#include "processor/diskadm/da_operation_progress.h"

using namespace DaProcessor;
using Processor::AutoRef;
using Processor::ProgressInfo;

namespace {

class Sink : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
public:
    void OnProgress(const ProgressInfo& r) override { got.push_back(r); }
    std::vector<ProgressInfo> got;
};

ProgressInfo Rec(uint32_t flags, uint32_t total, uint32_t done, uint32_t step_total,
                 uint32_t step_done) {
    ProgressInfo r;
    r.flags = flags;
    r.total = total;
    r.done = done;
    r.stepTotal = step_total;
    r.stepDone = step_done;
    return r;
}

constexpr uint32_t T = ProgressInfo::Total, D = ProgressInfo::Done, ST = ProgressInfo::StepTotal,
                   SD = ProgressInfo::StepDone;

TEST(OperationProgress, ScalesPositionsAndDropsWhatCannotBeShown) {
    struct Step {
        ProgressInfo in;
        bool forwarded;
        uint32_t flags;  // of the forwarded record
        uint32_t done;
        uint32_t step_done;
    };
    struct Case {
        const char* name;
        uint32_t scale;
        std::vector<Step> steps;
    } cases[] = {
        {"scale 1000, total 3, position 2",
         1000,
         {{Rec(T, 3, 0, 0, 0), false, 0, 0, 0}, {Rec(D, 0, 2, 0, 0), true, D, 666, 0}}},
        {"a position before any total is remembered, not forwarded",
         1000,
         {{Rec(D, 0, 5, 0, 0), false, 0, 0, 0},
          {Rec(T, 10, 0, 0, 0), false, 0, 0, 0},
          {Rec(T | D, 10, 5, 0, 0), true, D, 500, 0}}},
        {"only a total, or only an unknown flag, calls nothing",
         1000,
         {{Rec(T, 7, 0, 0, 0), false, 0, 0, 0},
          {Rec(ProgressInfo::Running, 0, 0, 0, 0), false, 0, 0, 0}}},
        {"a step position before a step total is dropped, 0 always goes",
         1000,
         {{Rec(SD, 0, 0, 0, 5), false, 0, 0, 0},
          {Rec(SD, 0, 0, 0, 0), true, SD, 0, 0},
          {Rec(ST | SD, 0, 0, 9, 5), true, ST | SD, 0, 5}}},
        {"a position past its total stays at the end of the range",
         1000,
         {{Rec(T | D, 2, 0xFFFFFFFF, 0, 0), true, D, 1000, 0}}},
        {"the full 32-bit range keeps its precision",
         0xFFFFFFFF,
         {{Rec(T | D, 0xFFFFFFFF, 0x80000000, 0, 0), true, D, 0x80000000, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* sink = new Sink;
        AutoRef<Processor::ProgressHandler> target(static_cast<Processor::ProgressHandler*>(sink));
        OperationProgress relay(target, c.scale);
        for (const Step& s : c.steps) {
            const size_t before = sink->got.size();
            relay.OnProgress(s.in);
            ASSERT_EQ(sink->got.size(), before + (s.forwarded ? 1 : 0));
            if (!s.forwarded) continue;
            const ProgressInfo& out = sink->got.back();
            EXPECT_EQ(out.flags, s.flags);
            if (out.Has(D)) {
                EXPECT_EQ(out.done, s.done);
            }
            if (out.Has(SD)) {
                EXPECT_EQ(out.stepDone, s.step_done);
            }
        }
    }
}

TEST(OperationProgress, TextsAndModeAreCopiedAndANullTargetIsQuiet) {
    auto* sink = new Sink;
    AutoRef<Processor::ProgressHandler> target(static_cast<Processor::ProgressHandler*>(sink));
    OperationProgress relay(target, 1000);
    ProgressInfo in;
    in.SetTitle(Processor::String(u"first")).SetCaption(Processor::String(u"second")).SetMode(2);
    in.SetDetail(Processor::String(u"dropped"));
    relay.OnProgress(in);
    ASSERT_EQ(sink->got.size(), 1u);
    EXPECT_EQ(sink->got[0].flags,
              uint32_t(ProgressInfo::Title | ProgressInfo::Caption | ProgressInfo::Mode));
    EXPECT_EQ(sink->got[0].title, Processor::String(u"first"));
    EXPECT_EQ(sink->got[0].caption, Processor::String(u"second"));
    EXPECT_EQ(sink->got[0].mode, 2);

    OperationProgress alone(nullptr, 1000);
    alone.OnProgress(Rec(T | D, 3, 2, 0, 0));  // nothing to call, nothing raised
}

class BusyOp : public virtual Operation {
    PROCESSOR_IMPLEMENTS(Operation)
public:
    explicit BusyOp(bool ignores) : ignores_(ignores) {}
    bool Prepare(const AutoRef<Processor::Progress>&) override { return true; }
    uint32_t Perform(const AutoRef<Processor::Progress>&) override { return 0; }
    void Complete() override {}
    void Cancel() override {}
    bool Record() override { return true; }
    bool Replay() override { return true; }
    bool IgnoresBusyPartitions() override { return ignores_; }

private:
    bool ignores_;
};

class CountingHandler : public CallbackDelegator {
public:
    int32_t PartitionBusy(uintptr_t, uint32_t, const Processor::String&) override {
        ++asked;
        return Answer::kRetry;
    }
    int asked = 0;
};

TEST(OperationCallback, BusyPartitionsAreIgnoredForTheOperation) {
    struct Case {
        bool ignores;
        int32_t answer;
    } cases[] = {{true, Answer::kIgnoreAllPartitions}, {false, Answer::kCancel}};
    for (const Case& c : cases) {
        AutoRef<Operation> op(static_cast<Operation*>(new BusyOp(c.ignores)));
        OperationCallback callback(op);
        EXPECT_EQ(callback.PartitionBusy(0, 1, Processor::String(u"C:")), c.answer);
    }
    // With a handler, an operation that does not ignore asks it; one that
    // ignores never does.
    auto* handler = new CountingHandler;
    AutoRef<CallbackHandler> h(static_cast<CallbackHandler*>(handler));
    for (bool ignores : {true, false}) {
        AutoRef<Operation> op(static_cast<Operation*>(new BusyOp(ignores)));
        AutoRef<Callback> cb(static_cast<Callback*>(new OperationCallback(op)));
        cb->SetHandler(h);
        const int32_t answer = cb->PartitionBusy(0, 1, Processor::String(u"C:"));
        EXPECT_EQ(answer, ignores ? Answer::kIgnoreAllPartitions : Answer::kRetry);
    }
    EXPECT_EQ(handler->asked, 1);

    // The operation base keeps the interface's default: ignore, unasked.
    AutoRef<Operation> base(static_cast<Operation*>(new OperationImpl));
    AutoRef<Callback> cb(static_cast<Callback*>(new OperationCallback(base)));
    cb->SetHandler(h);
    EXPECT_EQ(cb->PartitionBusy(0, 1, Processor::String(u"C:")), Answer::kIgnoreAllPartitions);
    EXPECT_EQ(handler->asked, 1);
}

}  // namespace
