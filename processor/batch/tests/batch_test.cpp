// Batches, stages and statements: result codes and the records a run sends
// for each shape, cancel at each point, reboot requests, descriptions,
// marks, and operations that fail or throw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/batch/batch.h"
#include "processor/batch/batch_operation.h"
#include "processor/batch/tests/batch_test_util.h"

using namespace Processor;
using namespace BatchTest;
using ScriptTest::OperationLine;
using ScriptTest::U8;

namespace {

struct BatchFixture : ::testing::Test {
    void SetUp() override { ScriptTest::InstallBatchTexts(); }

    Log log;
    AutoRef<Batch> batch = CreateBatch(AutoRef<Interface>());

    // A stage of the batch holding the given operations.
    AutoRef<BatchStage> AddStage(const char* name, std::vector<AutoRef<Operation>> ops,
                                 const AutoRef<BatchStatement>& into = AutoRef<BatchStatement>()) {
        AutoRef<BatchStage> stage = CreateBatchStage(AutoRef<Interface>());
        for (auto& op : ops) stage->AppendOperation(op);
        stage->SetName(String(name));
        (into ? into : AutoRef<BatchStatement>(batch))->AppendCommand(AutoRef<BatchCommand>(stage));
        return stage;
    }

    Recorder* Record() {
        auto* r = new Recorder;
        batch->SetProgressHandler(AutoRef<ProgressHandler>(static_cast<ProgressHandler*>(r)));
        return r;
    }
};

int32_t FinalStatus(const Recorder* r) {
    if (r->full.empty() || r->full.back().Has(ProgressInfo::Running) == false) return -1;
    return r->full.back().status;
}

// Shapes of one or two stages with their command results, cancel and
// reboot requests, and what the run answers.
TEST_F(BatchFixture, ResultCodesAndFinalStatus) {
    enum Action { None, CancelBatch, Reboot };
    struct Op {
        uint32_t result;
        Action action;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<Op>> stages;
        uint32_t result;
        int32_t status;
        std::vector<std::string> performed;
    } cases[] = {
        {"empty batch", {}, 1, 6, {}},
        {"one success", {{{0, None}}}, 0, 5, {"s0o0"}},
        {"two stages", {{{0, None}}, {{0, None}, {0, None}}}, 0, 5, {"s0o0", "s1o0", "s1o1"}},
        {"failure stops", {{{77, None}, {0, None}}, {{0, None}}}, 77, 6, {"s0o0"}},
        {"after reboot", {{{3, None}}, {{0, None}}}, 3, 2, {"s0o0"}},
        {"reboot asked then success", {{{0, Reboot}}}, 0, 5, {"s0o0"}},
        {"reboot asked then failure", {{{77, Reboot}}}, 77, 6, {"s0o0"}},
        {"cancel then success", {{{0, CancelBatch}, {0, None}}, {{0, None}}}, 2, 4, {"s0o0"}},
        {"cancel then failure", {{{55, CancelBatch}}}, 55, 4, {"s0o0"}},
        {"cancel in the last command", {{{0, CancelBatch}}}, 0, 5, {"s0o0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        batch = CreateBatch(AutoRef<Interface>());
        Recorder* rec = Record();
        for (size_t s = 0; s < c.stages.size(); ++s) {
            std::vector<AutoRef<Operation>> ops;
            for (size_t o = 0; o < c.stages[s].size(); ++o) {
                auto [ref, op] = MakeOp("s" + std::to_string(s) + "o" + std::to_string(o), &log);
                op->result = c.stages[s][o].result;
                Batch* b = batch.Get();
                if (c.stages[s][o].action == CancelBatch)
                    op->during = [b](const AutoRef<Progress>&) { b->Cancel(); };
                if (c.stages[s][o].action == Reboot)
                    op->during = [](const AutoRef<Progress>& p) {
                        AutoRef<RebootHandler> r = p.Query<RebootHandler>();
                        ASSERT_TRUE(r);
                        r->RequestReboot();
                    };
                ops.push_back(ref);
            }
            AddStage("stage", ops);
        }
        EXPECT_EQ(batch->Run(), c.result);
        EXPECT_EQ(FinalStatus(rec), c.status);
        std::vector<std::string> performed;
        for (const std::string& l : log)
            if (l.size() > 8 && l.substr(l.size() - 8) == ".perform")
                performed.push_back(l.substr(0, l.size() - 8));
        EXPECT_EQ(performed, c.performed);
    }
}

TEST_F(BatchFixture, CancelBeforeRun) {
    batch->Cancel();
    EXPECT_EQ(batch->Run(), 1u);  // nothing to run
    auto [ref, op] = MakeOp("a", &log);
    AddStage("s", {ref});
    EXPECT_EQ(batch->Run(), 2u);
    EXPECT_TRUE(log.empty());
    // A batch stays cancelled.
    EXPECT_EQ(batch->Run(), 2u);
}

TEST_F(BatchFixture, DisabledCommandsAreSkipped) {
    auto [ref, op] = MakeOp("a", &log);
    op->enabled = false;
    batch->AppendOperation(ref);
    Recorder* rec = Record();
    EXPECT_EQ(batch->GetWeight(), 0u);
    EXPECT_EQ(batch->Run(), 1u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(FinalStatus(rec), ProgressInfo::kFailed);

    // A stage whose commands are all disabled succeeds with only its start.
    batch = CreateBatch(AutoRef<Interface>());
    rec = Record();
    AddStage("quiet", {ref});
    EXPECT_EQ(batch->Run(), 0u);
    ASSERT_EQ(rec->records.size(), 5u);
    EXPECT_EQ(rec->records[2], "done=0 stepDone=0 title=<separator type='gradient'/>quiet<endl/>");
}

// A plain statement goes on after its current command was cancelled, and
// the cancelled run then answers 2 (not 0).
TEST_F(BatchFixture, CancelledTopLevelStatementAnswersCancelled) {
    AutoRef<BatchStatement> statement = CreateBatchStatement(AutoRef<Interface>());
    auto [a_ref, a] = MakeOp("a", &log);
    auto [b_ref, b] = MakeOp("b", &log);
    Batch* raw = batch.Get();
    a->during = [raw](const AutoRef<Progress>&) { raw->Cancel(); };
    statement->AppendOperation(a_ref);
    statement->AppendOperation(b_ref);
    batch->AppendCommand(AutoRef<BatchCommand>(statement));
    Recorder* rec = Record();
    EXPECT_EQ(batch->Run(), 2u);
    EXPECT_EQ(log, (Log{"a.prepare", "a.perform", "a.cancel", "a.complete", "b.prepare",
                        "b.perform", "b.complete"}));
    EXPECT_EQ(FinalStatus(rec), ProgressInfo::kCancelled);
}

// Two stages of 1000 and 3000: the records of the whole run, weighted.
TEST_F(BatchFixture, ProgressRecordsOfTwoStages) {
    auto [a_ref, a] = MakeOp("a", &log);
    auto [b_ref, b] = MakeOp("b", &log);
    a->description = "first";
    a->title = "Backing up";
    b->weight = 3000;
    b->during = [](const AutoRef<Progress>& p) {
        AutoRef<ProgressCommit> c = p.Query<ProgressCommit>();
        c->Report(ProgressInfo().SetStepDone(1500));
    };
    AddStage("Backup", {a_ref});
    AddStage("Check", {b_ref});
    batch->SetPriority(4);
    Recorder* rec = Record();
    ASSERT_EQ(batch->Run(), 0u);
    const std::string s1 = "<separator type='gradient'/>Stage 1 of 2<endl/>Backup<endl/>";
    const std::string s2 = "<separator type='gradient'/>Stage 2 of 2<endl/>Check<endl/>";
    std::vector<std::string> expected = {
        // The run's phase is set once, with its total.
        "status=2 total=4000 done=0 stepDone=0 mode=2 running=1 priority=4",
        "done=0 stepDone=0 title=" + s1,
        // The stage's start, then operation 1 of 1 with its title as detail.
        "done=0 stepDone=0 title=" + s1,
        "stepTotal=1000 stepDone=0 title=" + s1 + OperationLine(1, 1, "first"),
        "detail=Backing up",
        "stepDone=1000 title=" + s1 + " caption=Current operation progress:",
        // The stage's finished commands, then the stage's end.
        "done=1000",
        "done=1000",
        "done=1000 stepDone=0 title=" + s2,
        "done=1000 stepDone=0 title=" + s2,
        // A step count without a step total of the operation's own counts
        // in its weight and moves the run's done.
        "done=2500 stepTotal=3000 stepDone=1500",
        "stepDone=3000 title=" + s2 + " caption=Current operation progress:",
        "done=4000",
        "done=4000",
        "status=5 done=4000 running=0",
    };
    EXPECT_EQ(rec->records, expected);
    EXPECT_EQ(U8(rec->full[0].processId), U8(GetProcessGuid()));
    EXPECT_NE(rec->full[0].startTime, 0);
}

// Operations that report in their own units and phases, in stages of
// different weights: the run's done stays in the batch's weight units (each
// operation's share of its stage scaled by its own fraction), never goes
// back, never passes the batch's total and reaches it at the end; the run's
// total and phase are the batch's own, and a step count never passes the
// step total it is sent with.
TEST_F(BatchFixture, OperationsOwnFiguresBecomeTheRunsWeightedPosition) {
    // One report of an operation; a zero bit leaves that field unset.
    struct Rec {
        uint32_t flags, total, done, stepTotal, stepDone;
        int32_t mode;
    };
    constexpr uint32_t T = ProgressInfo::Total, D = ProgressInfo::Done,
                       ST = ProgressInfo::StepTotal, SD = ProgressInfo::StepDone,
                       M = ProgressInfo::Mode;
    struct Op {
        uint32_t weight;
        std::vector<Rec> reports;
        // The run's done expected after the operation's last report.
        uint32_t after;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<Op>> stages;
    };
    const std::vector<Case> cases = {
        {"an own total: half of it is half of the weight",
         {{{500, {{T | D | M, 1000, 0, 0, 0, 2}, {D, 0, 500, 0, 0, 0}}, 250}},
          {{1500, {{T | D, 1000, 0, 0, 0, 0}, {D, 0, 999, 0, 0, 0}}, 500 + 1498}}}},
        {"a done past its own total is held at the operation's share",
         {{{1000, {{T | D, 1000, 0, 0, 0, 0}, {D, 0, 2000, 0, 0, 0}}, 1000},
           {1000, {{T | D, 10, 5, 0, 0, 0}}, 1500}}}},
        {"a position going back inside an operation is held",
         {{{1000, {{T | D, 100, 80, 0, 0, 0}, {D, 0, 10, 0, 0, 0}}, 800}}}},
        {"phases switching and a step count far over its tiny total",
         {{{2000,
            {{ST | SD | M, 0, 0, 1, 0, 1},
             {SD | M, 0, 0, 0, 145458, 2},
             {T | D | M, 4, 1, 0, 0, 1},
             {ST | SD | M, 0, 0, 100, 300, 2}},
            500}},
          {{3000, {{D, 0, 1500, 0, 0, 0}}, 2000 + 1500}}}},
        {"the second operation of a stage starts at the first one's end",
         {{{1000, {{T | D, 7, 7, 0, 0, 0}}, 1000},
           {1000, {{T | D, 4, 1, 0, 0, 0}, {T | D, 2000, 0, 0, 0, 0}}, 1250}},
          {{4000, {{T | D, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0, 0}}, 2000 + 1999}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        batch->Clear();
        uint32_t weight = 0;
        std::vector<std::pair<const Op*, TestOp*>> ops;
        Recorder* rec = nullptr;
        for (const auto& stage : c.stages) {
            std::vector<AutoRef<Operation>> refs;
            for (const Op& o : stage) {
                auto [ref, op] = MakeOp("op", &log);
                op->weight = o.weight;
                op->description = "work";
                weight += o.weight;
                const Op* plan = &o;
                Recorder** seen = &rec;
                op->during = [plan, seen](const AutoRef<Progress>& p) {
                    AutoRef<ProgressCommit> commit = p.Query<ProgressCommit>();
                    for (const Rec& r : plan->reports) {
                        ProgressInfo info;
                        if (r.flags & T) info.SetTotal(r.total);
                        if (r.flags & D) info.SetDone(r.done);
                        if (r.flags & ST) info.SetStepTotal(r.stepTotal);
                        if (r.flags & SD) info.SetStepDone(r.stepDone);
                        if (r.flags & M) info.SetMode(r.mode);
                        commit->Report(info);
                    }
                    // The run's position as the outer handler last heard it.
                    uint32_t last = 0;
                    for (const ProgressInfo& r : (*seen)->full)
                        if (r.Has(ProgressInfo::Done)) last = r.done;
                    EXPECT_EQ(last, plan->after);
                };
                refs.push_back(ref);
                ops.emplace_back(&o, op);
            }
            AddStage("s", refs);
        }
        rec = Record();
        ASSERT_EQ(batch->Run(), 0u);
        uint32_t last = 0, step_total = 0;
        bool any = false;
        for (const ProgressInfo& r : rec->full) {
            if (r.Has(ProgressInfo::Total)) {
                EXPECT_EQ(r.total, weight);
            }
            if (r.Has(ProgressInfo::Mode)) {
                EXPECT_EQ(r.mode, 2);
            }
            if (r.Has(ProgressInfo::StepTotal)) step_total = r.stepTotal;
            if (r.Has(ProgressInfo::StepDone) && step_total != 0) {
                EXPECT_LE(r.stepDone, step_total);
            }
            if (!r.Has(ProgressInfo::Done)) continue;
            EXPECT_LE(r.done, weight);
            EXPECT_GE(r.done, last) << "the run's done went back";
            last = r.done;
            any = true;
        }
        EXPECT_TRUE(any);
        EXPECT_EQ(last, weight);
        EXPECT_EQ(FinalStatus(rec), ProgressInfo::kSucceeded);
    }
}

// An operation straight in the batch, outside any stage: its own figures
// count in its weight too, and its weight is done once it ended.
TEST_F(BatchFixture, AnOperationOutsideAStageHasItsShareOfTheRun) {
    auto [a_ref, a] = MakeOp("a", &log);
    auto [b_ref, b] = MakeOp("b", &log);
    a->weight = 1000;
    b->weight = 3000;
    Recorder* rec = nullptr;
    a->during = [&rec](const AutoRef<Progress>& p) {
        p.Query<ProgressCommit>()->Report(ProgressInfo().SetTotal(10).SetDone(5));
        EXPECT_EQ(rec->full.back().done, 500u);
    };
    b->during = [&rec](const AutoRef<Progress>& p) {
        p.Query<ProgressCommit>()->Report(ProgressInfo().SetTotal(4).SetDone(1).SetMode(1));
        EXPECT_EQ(rec->full.back().done, 1750u);
        EXPECT_FALSE(rec->full.back().Has(ProgressInfo::Total));
        EXPECT_FALSE(rec->full.back().Has(ProgressInfo::Mode));
    };
    batch->AppendOperation(a_ref);
    AddStage("s", {b_ref});
    rec = Record();
    ASSERT_EQ(batch->Run(), 0u);
    EXPECT_EQ(rec->full.back().done, 4000u);
}

TEST_F(BatchFixture, DescriptionsAndNumbering) {
    auto [a_ref, a] = MakeOp("a", &log);
    auto [b_ref, b] = MakeOp("b", &log);
    a->description = "Back up disk 1";
    b->description = "Check the archive";
    AddStage("Backup", {a_ref});
    AddStage("Check", {b_ref});
    String text;
    batch->Describe(text);
    EXPECT_EQ(U8(text), "<separator type='gradient'/>Stage 1 of 2<endl/>Backup<endl/>" +
                            OperationLine(1, 1, "Back up disk 1") + "\n\n" +
                            "<separator type='gradient'/>Stage 2 of 2<endl/>Check<endl/>" +
                            OperationLine(1, 1, "Check the archive"));

    AutoRef<Batch> single = CreateBatch(AutoRef<Interface>());
    AddStage("Only", {a_ref}, AutoRef<BatchStatement>(single));
    single->Describe(text);
    EXPECT_EQ(U8(text),
              "<separator type='gradient'/>Only<endl/>" + OperationLine(1, 1, "Back up disk 1"));

    // In a stage of A (described), B (nested stage), C (dummy) and D
    // (described), A is operation 1 of 4 and D operation 2 of 4.
    AutoRef<Batch> mixed = CreateBatch(AutoRef<Interface>());
    auto [c_ref, c] = MakeOp<DummyOp>("c", &log);
    auto [d_ref, d] = MakeOp("d", &log);
    c->description = "dummy";
    d->description = "last";
    AutoRef<BatchStage> outer = CreateBatchStage(AutoRef<Interface>());
    outer->SetName(String(u"Outer"));
    outer->AppendOperation(a_ref);
    AutoRef<BatchStage> inner = CreateBatchStage(AutoRef<Interface>());
    inner->SetName(String(u"Inner"));
    inner->AppendOperation(b_ref);
    outer->AppendCommand(AutoRef<BatchCommand>(inner));
    outer->AppendOperation(c_ref);
    outer->AppendOperation(d_ref);
    mixed->AppendCommand(AutoRef<BatchCommand>(outer));
    EXPECT_EQ(mixed->GetStageCount(), 2u);
    outer->Describe(text);
    EXPECT_EQ(U8(text),
              OperationLine(1, 4, "Back up disk 1") + "dummy" + OperationLine(2, 4, "last"));
    mixed->Describe(text);
    // The nested stage is listed before the stage that holds it.
    EXPECT_EQ(U8(text).find("Stage 1 of 2<endl/>Inner"),
              std::string("<separator type='gradient'/>").size());

    auto* rec = new Recorder;
    mixed->SetProgressHandler(AutoRef<ProgressHandler>(static_cast<ProgressHandler*>(rec)));
    ASSERT_EQ(mixed->Run(), 0u);
    std::vector<std::string> titles;
    for (const ProgressInfo& r : rec->full)
        if (r.Has(ProgressInfo::Title) && U8(r.title).find("Operation") != std::string::npos)
            titles.push_back(U8(r.title).substr(U8(r.title).find("Operation"), 14));
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Operation 1 of", "Operation 1 of", "Operation 2 of"}));
    EXPECT_EQ(
        log, (Log{"a.prepare", "a.perform", "a.complete", "b.prepare", "b.perform", "b.complete",
                  "c.prepare", "c.perform", "c.complete", "d.prepare", "d.perform", "d.complete"}));
}

TEST_F(BatchFixture, MarksAndIterators) {
    AutoRef<BatchStatement> s = CreateBatchStatement(AutoRef<Interface>());
    std::vector<AutoRef<Operation>> ops;
    for (int i = 0; i < 4; ++i) ops.push_back(MakeOp(std::to_string(i), &log).first);
    s->AppendOperation(ops[0]);
    s->AppendOperation(ops[1]);
    s->RollbackToMark("never");
    s->SetMark("x");
    s->AppendOperation(ops[2]);
    s->AppendOperation(ops[3]);
    auto count = [&] {
        int n = 0;
        for (auto it = s->GetCommands(); it->HasCurrent(); it->StepForward()) ++n;
        return n;
    };
    EXPECT_EQ(count(), 4);
    s->RollbackToMark("never");
    EXPECT_EQ(count(), 4);
    s->RollbackToMark("x");
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(s->GetRemainingCommands(), nullptr);
    s->Clear();
    EXPECT_EQ(count(), 0);
    s->AppendOperation(ops[0]);
    s->RollbackToMark("x");  // marks went with Clear
    EXPECT_EQ(count(), 1);
}

// An operation that throws from Perform still releases what Prepare set
// up; the exception passes through the run, and the run's progress leaves
// the context's commit.
TEST_F(BatchFixture, ThrowingOperationStillCompletes) {
    auto* context = new Context;
    AutoRef<Interface> ctx = AsInterface(context);
    batch = CreateBatch(ctx);
    auto [a_ref, a] = MakeOp("a", &log);
    auto [b_ref, b] = MakeOp("b", &log);
    a->throws = true;
    AutoRef<BatchStage> stage = AddStage("s", {a_ref, b_ref});
    Recorder* rec = Record();
    EXPECT_THROW(batch->Run(), Common::Error);
    EXPECT_EQ(log, (Log{"a.prepare", "a.perform", "a.complete"}));
    EXPECT_EQ(context->HandlerCount(), 0u);
    // No end-of-run record; the remaining commands start at the thrown one.
    EXPECT_EQ(FinalStatus(rec), -1);
    auto remaining = stage->GetRemainingCommands();
    ASSERT_TRUE(remaining);
    int n = 0;
    for (; remaining->HasCurrent(); remaining->StepForward()) ++n;
    EXPECT_EQ(n, 2);
}

// The context's commit cancels the running batch; once the run ended, the
// commit no longer holds it, so a later cancel reaches nothing old.
TEST_F(BatchFixture, CommitOfTheContextCancelsOnlyTheRunningBatch) {
    auto* context = new Context;
    AutoRef<Interface> ctx = AsInterface(context);
    AutoRef<Batch> first = CreateBatch(ctx);
    auto [a_ref, a] = MakeOp("a", &log);
    first->AppendOperation(a_ref);
    auto* rec = new Recorder;
    first->SetProgressHandler(AutoRef<ProgressHandler>(static_cast<ProgressHandler*>(rec)));
    ASSERT_EQ(first->Run(), 0u);
    EXPECT_EQ(context->HandlerCount(), 0u);

    AutoRef<Batch> second = CreateBatch(ctx);
    auto [b_ref, b] = MakeOp("b", &log);
    auto [c_ref, c] = MakeOp("c", &log);
    b->during = [context](const AutoRef<Progress>& p) {
        EXPECT_EQ(context->HandlerCount(), 1u);
        context->RequestCancel();
        // Reboot requests reach the context through the progress.
        p.Query<RebootHandler>()->RequestReboot();
    };
    AutoRef<BatchStage> stage = AddStage("s", {b_ref, c_ref}, AutoRef<BatchStatement>(second));
    second->SetProgressHandler(AutoRef<ProgressHandler>(static_cast<ProgressHandler*>(rec)));
    EXPECT_EQ(second->Run(), 2u);
    EXPECT_FALSE(first->IsCancelled());
    EXPECT_EQ(context->reboots, 1);
    EXPECT_EQ(rec->cancels, 1);
    EXPECT_EQ(rec->full.back().status, ProgressInfo::kCancelled);
    EXPECT_EQ(context->HandlerCount(), 0u);
    EXPECT_TRUE(b->cancelled);
    EXPECT_FALSE(c->cancelled);
}

TEST(BatchOperationCommand, ForwardsToItsOperation) {
    Log log;
    auto [ref, op] = MakeOp<DummyOp>("op", &log);
    auto* raw = new BatchOperation(ref, AutoRef<Interface>());
    AutoRef<BatchCommand> command(static_cast<BatchCommand*>(raw));
    EXPECT_TRUE(command.Query<BatchDummyInterface>());
    EXPECT_TRUE(command.Query<Operation>());
    EXPECT_EQ(command->GetWeight(), 1000u);
    op->enabled = false;
    EXPECT_EQ(command->GetWeight(), 0u);
    EXPECT_FALSE(command->IsEnabled());
    op->enabled = true;

    // Declining to start: 1, and Complete is not called.
    op->prepare = false;
    EXPECT_EQ(command->Execute(AutoRef<Progress>()), 1u);
    EXPECT_EQ(log, (Log{"op.prepare"}));

    // Without a title no record precedes Prepare.
    op->prepare = true;
    op->result = 9;
    auto* commit = new ProgressCommitImpl;
    AutoRef<Progress> progress(static_cast<Progress*>(commit));
    EXPECT_EQ(command->Execute(progress), 9u);
    EXPECT_EQ(commit->GetVersion(), 0u);
    op->title = "Working";
    EXPECT_EQ(command->Execute(progress), 9u);
    ProgressInfo poll;
    poll.flags = ProgressInfo::Detail;
    commit->GetChanges(poll);
    EXPECT_EQ(U8(poll.detail), "Working");

    String text;
    op->description = "desc";
    EXPECT_EQ(command->Describe(text), 4);
    command->Cancel();
    EXPECT_TRUE(command->IsCancelled());
}

}  // namespace
