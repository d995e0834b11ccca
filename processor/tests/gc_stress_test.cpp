// Mutator threads race the collector: they build garbage cycles, keep live
// cycles whose integrity they check all the time, and share weak and strong
// boards. A live object must never lose a member, a reference read from a
// member must never lead to a dead object, and in the end everything goes.
//
// Bounded: a fixed number of iterations per mutator (GC_STRESS_ITERATIONS
// raises it for a longer run by hand). Run it under ThreadSanitizer from a
// separate build:
//   cmake -S . -B build-tsan -G Ninja -DSANITIZE=thread && cmake --build build-tsan
//   build-tsan/processor/processor_tests --gtest_filter='CollectorStress.*'
// and under valgrind from the ordinary build:
//   valgrind --error-exitcode=1 --leak-check=full
//       build/processor/processor_tests --gtest_filter='CollectorStress.*'
// (one command line).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "processor/tests/gc_fixture.h"

using namespace gc_test;

namespace {

constexpr uint32_t kAlive = 0xa11ce5edu;
constexpr uint32_t kDead = 0xdeadbeefu;

std::atomic<int> g_stress_live{0};

struct StressObj : Thing {
    PROCESSOR_IMPLEMENTS(Thing)
    StressObj() { ++g_stress_live; }
    ~StressObj() override {
        magic = kDead;
        --g_stress_live;
    }
    int Id() const override { return 0; }

    std::atomic<uint32_t> magic{kAlive};
    MemberRef<Thing> next{this};
    MemberRef<Thing> other{this};
    MemberRef<Thing, 7> weak{this};
};

int Iterations() {
    const char* env = std::getenv("GC_STRESS_ITERATIONS");
    int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 300;
}

StressObj* As(const AutoRef<Thing>& t) {
    return static_cast<StressObj*>(t.Get());
}

constexpr int kBoard = 16;

struct Shared {
    AutoRef<Thing> holder{new StressObj};
    std::vector<std::unique_ptr<MemberRefPtr<Thing>>> strong;
    std::vector<std::unique_ptr<MemberRefPtr<Thing, 7>>> weak;
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};

    Shared() {
        for (int i = 0; i < kBoard; ++i) {
            strong.emplace_back(new MemberRefPtr<Thing>(holder.Get()));
            weak.emplace_back(new MemberRefPtr<Thing, 7>(nullptr));
        }
    }
    void Fail() { ++failures; }
    void CheckLive(const AutoRef<Thing>& t) {
        if (t && As(t)->magic.load() != kAlive) Fail();
    }
};

AutoRef<Thing> NewRing(int n, std::mt19937& rng) {
    std::vector<AutoRef<Thing>> v;
    for (int i = 0; i < n; ++i) v.push_back(AutoRef<Thing>(new StressObj));
    for (int i = 0; i < n; ++i) {
        As(v[i])->next = v[(i + 1) % n];
        if (rng() % 2) As(v[i])->other = v[rng() % n];
        if (rng() % 2) As(v[i])->weak = v[rng() % n];
    }
    return v[0];
}

// Walks a ring held from outside: every hop must succeed and come back.
void CheckRing(Shared& s, const AutoRef<Thing>& root, int n) {
    AutoRef<Thing> r = root;
    for (int i = 0; i < n; ++i) {
        AutoRef<Thing> nx = As(r)->next.Get();
        if (!nx) {
            s.Fail();
            return;
        }
        s.CheckLive(nx);
        r = nx;
    }
    if (!(r == root)) s.Fail();
}

void Mutator(Shared& s, unsigned seed, int iterations) {
    std::mt19937 rng(seed);
    constexpr int kKept = 3;
    AutoRef<Thing> kept = NewRing(kKept, rng);
    for (int it = 0; it < iterations; ++it) {
        // Garbage: a ring that nobody keeps.
        NewRing(1 + int(rng() % 4), rng);

        CheckRing(s, kept, kKept);
        if (rng() % 8 == 0) {
            // Rebuild the kept ring in place: re-targets live edges.
            AutoRef<Thing> b = As(kept)->next.Get();
            AutoRef<Thing> c = b ? As(b)->next.Get() : AutoRef<Thing>();
            if (!b || !c) {
                s.Fail();
            } else {
                As(kept)->next = c;
                As(c)->next = b;
                As(b)->next = kept;
            }
        }

        int slot = int(rng() % kBoard);
        switch (rng() % 4) {
            case 0:
                *s.strong[slot] = NewRing(1 + int(rng() % 3), rng);
                break;
            case 1:
                *s.weak[slot] = (rng() % 2) ? kept : NewRing(2, rng);
                break;
            case 2: {
                AutoRef<Thing> t = s.strong[slot]->Get();
                s.CheckLive(t);
                if (t) {
                    // A ring on the strong board is alive as long as it is there.
                    AutoRef<Thing> nx = As(t)->next.Get();
                    if (!nx) s.Fail();
                    s.CheckLive(nx);
                }
                ++s.reads;
                break;
            }
            default: {
                AutoRef<Thing> t = s.weak[slot]->Get();
                s.CheckLive(t);
                ++s.reads;
                break;
            }
        }
    }
    CheckRing(s, kept, kKept);
}

TEST(CollectorStress, MutatorsRaceTheCollector) {
    CollectAll();
    const GC::GraphStats before = GC::Stats();
    {
        Shared s;
        std::atomic<bool> stop{false};
        std::thread poker([&] {
            while (!stop) GC::Collect();
        });
        std::vector<std::thread> mutators;
        for (unsigned i = 0; i < 4; ++i)
            mutators.emplace_back(Mutator, std::ref(s), 1234u + i, Iterations());
        for (auto& t : mutators) t.join();
        stop = true;
        poker.join();
        EXPECT_EQ(s.failures.load(), 0);
        EXPECT_GT(s.reads.load(), 0);
        for (auto& m : s.strong) *m = nullptr;
        for (auto& m : s.weak) *m = nullptr;
    }
    CollectAll();
    EXPECT_EQ(g_stress_live.load(), 0);
    EXPECT_GT(GC::Stats().released, before.released);
}

}  // namespace
