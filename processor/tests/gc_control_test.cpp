#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "processor/tests/gc_fixture.h"

using namespace gc_test;

namespace {

// Runs right after the collector was created by the earliest initialiser
// and before the collector module's own initialiser starts its thread.
struct EarlyProbe {
    bool existed = false;
    bool thread_running = true;
    uint64_t freed_before = 0;
    uint64_t freed_after = 0;

    EarlyProbe() {
        existed = GC::Exists();
        thread_running = GC::ThreadRunning();
        freed_before = GC::Stats().blocks_freed;
        { AutoRef<Thing> t(new ThingImpl(-1)); }
        freed_after = GC::Stats().blocks_freed;
    }
};

__attribute__((init_priority(102))) EarlyProbe g_early_probe;

TEST(CollectorStart, ExistsBeforeStaticObjectsAndStartsItsThreadLater) {
    EXPECT_TRUE(g_early_probe.existed);
    EXPECT_FALSE(g_early_probe.thread_running);
    // Without the thread the block was freed before the release returned.
    EXPECT_EQ(g_early_probe.freed_after, g_early_probe.freed_before + 1);
    EXPECT_TRUE(GC::ThreadRunning());
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::_Exit(1);
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// In a fresh process: the earliest initialiser kept handle 1.
[[noreturn]] void HandleLifecycle() {
    Check(GC::Exists() && GC::ThreadRunning(), "running at start");
    GC::Initialize();  // a handle is kept already: nothing
    uint32_t h2 = GC::Start();
    uint32_t h3 = GC::Start();
    Check(h2 == 2 && h3 == 3, "handles count up");
    GC::Release(h2);
    GC::Release(12345);  // unknown handle: nothing
    Check(GC::ThreadRunning(), "running while handles are left");
    GC::Shutdown();  // drops the kept handle 1
    Check(GC::ThreadRunning(), "running while handle 3 is left");
    GC::Shutdown();  // nothing kept: nothing

    {
        AutoRef<Thing> a = NewThing(0), b = NewThing(1);
        Impl(a)->AddStrong(b.Get());
        Impl(b)->AddStrong(a.Get());
    }
    GC::Release(h3);
    Check(!GC::Exists(), "taken down by the last handle");
    Check(!g_alive[0] && !g_alive[1], "final collection broke the cycle");

    // Without a collector objects and member references keep working.
    {
        AutoRef<Thing> t = NewThing(2);
        MemberRef<Thing> m(nullptr, t.Get());
        Check(t->CollectorNode() == nullptr, "no node without a collector");
        Check(t->RefCount() == 2, "member reference counts without a collector");
        Check(m.Get().Raw() == t.Get(), "member reference reads without a collector");
        m = nullptr;
        Check(t->RefCount() == 1, "reset without a collector");
    }
    Check(!g_alive[2], "freed without a collector");
    GC::Collect();
    GC::Release(h3);  // after the collector went: nothing

    uint32_t h4 = GC::Start();
    Check(h4 == 4, "a new start gets the next handle");
    Check(GC::ThreadRunning(), "a new collector starts its thread at once");
    GC::Release(h4);
    Check(!GC::Exists(), "taken down again");
    std::fprintf(stderr, "lifecycle ok\n");
    std::exit(0);
}

TEST(CollectorControlDeathTest, HandlesStartAndTakeDownTheCollector) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(HandleLifecycle(), ::testing::ExitedWithCode(0), "lifecycle ok");
}

struct LoudThing : ThingImpl {
    LoudThing() : ThingImpl(-1) {}
    ~LoudThing() override { std::fprintf(stderr, "cycle collected at exit\n"); }
};

// The exit handler collects what is left and joins the thread.
[[noreturn]] void CycleLeftAtExit() {
    AutoRef<Thing> a(new LoudThing), b(new LoudThing);
    Impl(a)->AddStrong(b.Get());
    Impl(b)->AddStrong(a.Get());
    a.Reset();
    b.Reset();
    std::exit(0);
}

TEST(CollectorControlDeathTest, LastExitHandlerCollectsWhatIsLeft) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CycleLeftAtExit(), ::testing::ExitedWithCode(0), "cycle collected at exit");
}

// A child forked without exec leaves through exit and its handlers while
// the parent's collector thread runs (the child has none): it must end.
TEST(CollectorControl, AForkedChildThatExitsEnds) {
    ASSERT_TRUE(GC::ThreadRunning());
    { AutoRef<Thing> kept = NewThing(3); }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) std::exit(7);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 300 && done == 0; ++i) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the child did not end within 30 s of its exit";
    }
    ASSERT_EQ(done, pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(GC::ThreadRunning()) << "the parent's collector runs on";
}

}  // namespace
