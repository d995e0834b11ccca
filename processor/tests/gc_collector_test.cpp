#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "processor/tests/gc_fixture.h"

using namespace gc_test;

namespace {

struct EdgeRow {
    int from;
    int to;
    bool weak = false;
};

struct GraphCase {
    const char* name;
    int nodes;
    std::vector<EdgeRow> edges;
    std::set<int> held;       // kept by references outside any object
    std::set<int> survivors;  // alive after a full collection
};

void PrintTo(const GraphCase& c, std::ostream* os) {
    *os << c.name;
}

class CollectorGraphs : public ::testing::TestWithParam<GraphCase> {};

// Builds the graph, drops every reference but the held ones, collects, and
// checks who survived and that the survivors' member references are intact.
TEST_P(CollectorGraphs, ReclaimsExactlyTheUnreachableGroups) {
    const GraphCase& c = GetParam();
    ASSERT_TRUE(GC::ThreadRunning());
    CollectAll();
    const int live_before = g_live_count;
    std::vector<AutoRef<Thing>> held;
    {
        std::vector<AutoRef<Thing>> all;
        for (int i = 0; i < c.nodes; ++i) all.push_back(NewThing(i));
        for (const EdgeRow& e : c.edges) {
            if (e.weak)
                Impl(all[e.from])->AddWeak(all[e.to].Get());
            else
                Impl(all[e.from])->AddStrong(all[e.to].Get());
        }
        for (int h : c.held) held.push_back(all[h]);
    }
    CollectAll();
    for (int i = 0; i < c.nodes; ++i)
        EXPECT_EQ(g_alive[i].load(), c.survivors.count(i) == 1) << "object " << i;

    // A survivor's strong members still lead where they led.
    for (const AutoRef<Thing>& h : held) {
        for (auto& m : Impl(h)->strong) {
            AutoRef<Thing> t = m->Get();
            ASSERT_TRUE(t) << "member of survivor " << h->Id() << " was cleared";
            EXPECT_TRUE(c.survivors.count(t->Id()));
        }
    }
    held.clear();
    CollectAll();
    for (int i = 0; i < c.nodes; ++i) EXPECT_FALSE(g_alive[i].load()) << "object " << i;
    EXPECT_EQ(g_live_count.load(), live_before);
}

std::vector<EdgeRow> Ring(int n) {
    std::vector<EdgeRow> r;
    for (int i = 0; i < n; ++i) r.push_back({i, (i + 1) % n});
    return r;
}

std::vector<EdgeRow> Clique(int n) {
    std::vector<EdgeRow> r;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j) r.push_back({i, j});
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CollectorGraphs,
    ::testing::Values(GraphCase{"two_cycle", 2, {{0, 1}, {1, 0}}, {}, {}},
                      GraphCase{"self_loop", 1, {{0, 0}}, {}, {}},
                      GraphCase{"ring_of_five", 5, Ring(5), {}, {}},
                      GraphCase{"clique_of_five", 5, Clique(5), {}, {}},
                      GraphCase{"two_disjoint_cycles", 4, {{0, 1}, {1, 0}, {2, 3}, {3, 2}}, {}, {}},
                      GraphCase{"chain_into_cycle", 4, {{3, 2}, {2, 0}, {0, 1}, {1, 0}}, {}, {}},
                      GraphCase{"held_cycle", 2, {{0, 1}, {1, 0}}, {1}, {0, 1}},
                      // The garbage cycle points at an object held from outside: only the
                      // cycle goes.
                      GraphCase{"cycle_holds_outsider", 3, {{0, 1}, {1, 0}, {0, 2}}, {2}, {2}},
                      GraphCase{
                          "outsider_holds_cycle", 3, {{2, 0}, {0, 1}, {1, 0}}, {2}, {0, 1, 2}},
                      GraphCase{"held_member_of_ring", 5, Ring(5), {3}, {0, 1, 2, 3, 4}},
                      // Weak back-edges keep nothing alive and form no cycle.
                      GraphCase{"weak_back_edge", 2, {{0, 1}, {1, 0, true}}, {}, {}},
                      GraphCase{"weak_back_edge_held", 2, {{0, 1}, {1, 0, true}}, {0}, {0, 1}},
                      GraphCase{"shared_tail_of_two_cycles",
                                5,
                                {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {1, 4}, {3, 4}},
                                {2},
                                {2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Collector, ManyCyclesNeedSeveralPassesInOneCollection) {
    CollectAll();
    const GC::GraphStats before = GC::Stats();
    constexpr int kCycles = 20;
    {
        std::vector<AutoRef<Thing>> all;
        for (int i = 0; i < 2 * kCycles; ++i) all.push_back(NewThing(i));
        for (int i = 0; i < kCycles; ++i) {
            Impl(all[2 * i])->AddStrong(all[2 * i + 1].Get());
            Impl(all[2 * i + 1])->AddStrong(all[2 * i].Get());
        }
    }
    CollectAll();
    for (int i = 0; i < 2 * kCycles; ++i) EXPECT_FALSE(g_alive[i].load());
    const GC::GraphStats after = GC::Stats();
    // One node is released per pass, so every cycle takes a pass of its own.
    EXPECT_GE(after.garbage - before.garbage, uint64_t(kCycles));
    EXPECT_GE(after.released - before.released, uint64_t(kCycles));
}

TEST(Collector, WeakReferenceReadsEmptyOnceItsTargetDies) {
    MemberRef<Thing, 7> weak(nullptr);
    {
        AutoRef<Thing> a = NewThing(0);
        weak = a;
        AutoRef<Thing> r = weak.Get();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Id(), 0);
        EXPECT_EQ(a->RefCount(), 2);  // the weak reference holds nothing itself
    }
    // Dead at once, before any collection.
    EXPECT_FALSE(g_alive[0].load());
    EXPECT_FALSE(weak.Get());
    CollectAll();
    EXPECT_EQ(weak.Peek(), nullptr);  // cleared by the collector
}

TEST(Collector, WeakReferenceIntoACollectedCycleIsCleared) {
    MemberRef<Thing, 7> weak(nullptr);
    {
        AutoRef<Thing> a = NewThing(0), b = NewThing(1);
        Impl(a)->AddStrong(b.Get());
        Impl(b)->AddStrong(a.Get());
        weak = b;
    }
    EXPECT_TRUE(g_alive[1].load());
    CollectAll();
    EXPECT_FALSE(g_alive[0].load());
    EXPECT_FALSE(g_alive[1].load());
    EXPECT_FALSE(weak.Get());
    EXPECT_EQ(weak.Peek(), nullptr);
}

TEST(Collector, MemberReferencesCountAndReplaceTheirTargets) {
    AutoRef<Thing> owner = NewThing(0), x = NewThing(1), y = NewThing(2);
    MemberRef<Thing>& m = Impl(owner)->AddStrong(x.Get());
    EXPECT_EQ(x->RefCount(), 2);
    m = y;
    EXPECT_EQ(x->RefCount(), 1);
    EXPECT_EQ(y->RefCount(), 2);
    EXPECT_EQ(m->Id(), 2);  // member access through a counted reference
    m = nullptr;
    EXPECT_EQ(y->RefCount(), 1);
    EXPECT_FALSE(m.Get());
    EXPECT_THROW(m->Id(), Processor::Error);
    MemberRef<Thing>& n = Impl(owner)->AddStrong(nullptr);
    n = m;  // copies an empty target
    EXPECT_FALSE(n.Get());
    m = x;
    n = m;
    EXPECT_EQ(x->RefCount(), 3);
}

TEST(Collector, HolderOfAMemberReferenceReleasesItsTarget) {
    AutoRef<Thing> t = NewThing(0);
    {
        RefPtr<AutoDeleteRef<MemberRef<Thing>>> h =
            MakeRef<AutoDeleteRef<MemberRef<Thing>>>(nullptr, t.Get());
        EXPECT_EQ(t->RefCount(), 2);
        EXPECT_EQ(h->value.Get()->Id(), 0);
    }
    EXPECT_EQ(t->RefCount(), 1);
    auto* h = new AutoDeleteRef<MemberRef<Thing>>(nullptr, t.Get());
    EXPECT_EQ(t->RefCount(), 2);
    AutoDeleteRef<MemberRef<Thing>>::Delete(h);
    AutoDeleteRef<MemberRef<Thing>>::Delete(nullptr);
    EXPECT_EQ(t->RefCount(), 1);
}

// A weak read of a garbage candidate between marking and picking makes the
// pass give up; the next pass sees the reader's reference.
struct ReadDuringPass {
    MemberRef<Thing, 7>* weak = nullptr;
    uint32_t armed_after = 0;
    std::atomic<bool> fired{false};
    AutoRef<Thing> got;
};

void ReadHook(void* data, uint32_t epoch) {
    auto* r = static_cast<ReadDuringPass*>(data);
    if (epoch <= r->armed_after || r->fired) return;
    r->got = r->weak->Get();
    r->fired = true;
}

TEST(Collector, WeakReadDuringAPassMakesItAbort) {
    CollectAll();
    MemberRef<Thing, 7> weak(nullptr);
    {
        AutoRef<Thing> a = NewThing(0), b = NewThing(1);
        Impl(a)->AddStrong(b.Get());
        Impl(b)->AddStrong(a.Get());
        weak = a;
    }
    ReadDuringPass r;
    r.weak = &weak;
    const GC::GraphStats before = GC::Stats();
    r.armed_after = before.epoch;  // only passes that start after the drop
    GC::SetPassHook(&ReadHook, &r);
    CollectAll();
    GC::SetPassHook(nullptr, nullptr);
    ASSERT_TRUE(r.fired);
    ASSERT_TRUE(r.got);
    EXPECT_GT(GC::Stats().aborted, before.aborted);
    EXPECT_TRUE(g_alive[0].load());
    EXPECT_TRUE(g_alive[1].load());
    // The cycle was not broken by the aborted pass.
    ASSERT_EQ(Impl(r.got)->strong.size(), 1u);
    EXPECT_TRUE(Impl(r.got)->strong[0]->Get());
    r.got.Reset();
    CollectAll();
    EXPECT_FALSE(g_alive[0].load());
    EXPECT_FALSE(g_alive[1].load());
    EXPECT_FALSE(weak.Get());
}

TEST(Collector, MemoryOfObjectsWithoutNodeGoesThroughThePendingList) {
    CollectAll();
    const uint64_t freed = GC::Stats().blocks_freed;
    {
        AutoRef<Thing> plain = NewThing(0);
        EXPECT_EQ(plain->CollectorNode(), nullptr);
    }
    EXPECT_FALSE(g_alive[0].load());  // destroyed at once
    CollectAll();
    EXPECT_GT(GC::Stats().blocks_freed, freed);
}

TEST(Collector, ObjectsOnlyGetANodeWhenTheyTakePartInAMemberReference) {
    AutoRef<Thing> a = NewThing(0), b = NewThing(1), c = NewThing(2);
    EXPECT_EQ(a->CollectorNode(), nullptr);
    MemberRef<Thing> outside(nullptr, c.Get());  // owner none: only the target gets a node
    EXPECT_NE(c->CollectorNode(), nullptr);
    Impl(a)->AddStrong(b.Get());
    EXPECT_NE(a->CollectorNode(), nullptr);
    EXPECT_NE(b->CollectorNode(), nullptr);
    EXPECT_EQ(GC::NodeOf(nullptr), nullptr);
    EXPECT_EQ(GC::NodeOf(a.Get()), a->CollectorNode());
}

// Event callbacks run once per sweep on the collector thread; a callback
// registered during a sweep waits for the next one, and a collection asked
// for from the collector thread runs inline.
struct EventProbe {
    std::atomic<int> a_calls{0};
    std::atomic<int> b_calls{0};
    std::atomic<int> a_calls_at_first_b{-1};
    std::atomic<bool> inline_collect_done{false};
    GC::EventRecord* b = nullptr;
};

void EventB(void* data) {
    auto* p = static_cast<EventProbe*>(data);
    if (p->b_calls++ == 0) p->a_calls_at_first_b = p->a_calls.load();
}

void EventA(void* data) {
    auto* p = static_cast<EventProbe*>(data);
    if (p->a_calls++ == 0) {
        p->b = GC::RegisterEvent(nullptr, nullptr, &EventB, p);
        GC::Collect();  // on the collector thread: inline, no wait for itself
        p->inline_collect_done = true;
    }
}

TEST(CollectorEvents, CallbacksRunPerSweepAndLateOnesWaitForTheNext) {
    EventProbe p;
    GC::EventRecord* a = GC::RegisterEvent(nullptr, nullptr, &EventA, &p);
    ASSERT_NE(a, nullptr);
    CollectAll();
    CollectAll();
    GC::UnregisterEvent(a);
    GC::UnregisterEvent(p.b);
    EXPECT_TRUE(p.inline_collect_done);
    EXPECT_GE(p.a_calls.load(), 2);
    EXPECT_GE(p.b_calls.load(), 1);
    EXPECT_EQ(p.a_calls_at_first_b.load(), 2);
}

TEST(CollectorEvents, DroppingTheEventHandleReleasesTheMemberReference) {
    AutoRef<Thing> t = NewThing(0);
    MemberRef<Thing> m(nullptr, t.Get());
    EXPECT_EQ(t->RefCount(), 2);
    {
        std::unique_ptr<GC::Event> e =
            GC::CreateEvent(nullptr, m.CollectorEdge(), nullptr, nullptr);
        CollectAll();
        EXPECT_EQ(t->RefCount(), 2);
    }
    CollectAll();  // a sweep may still have held the callback holder
    EXPECT_EQ(t->RefCount(), 1);
    EXPECT_FALSE(m.Get());
}

}  // namespace
