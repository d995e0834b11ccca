// bench-links: processor
// Cost of the object collector: a member-reference assignment with the
// collector running against the same assignment with the collector taken
// down (the baseline; member references then fall back to a plain store
// under one mutex), and a plain counted-reference assignment for scale; then
// the time of one collector sweep over live graphs of growing size, and of
// reclaiming garbage cycles next to such a graph.
// Usage: bench_gc_member_ref [assignments (default 2000000)] [largest graph (default 100000)]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "processor/gc/collector.h"
#include "processor/gc/member_ref.h"
#include "processor/object.h"

using namespace Processor;

namespace {

struct Obj : RefObject {
    MemberRef<Obj> next{this};
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

template <class F>
double Time(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return Seconds(std::chrono::steady_clock::now() - t0);
}

// Nanoseconds per member-reference assignment, alternating two targets so
// that every assignment changes the edge and releases the old target.
double MemberAssignNs(long count) {
    RefPtr<Obj> owner = MakeRef<Obj>();
    RefPtr<Obj> a = MakeRef<Obj>(), b = MakeRef<Obj>();
    double s = Time([&] {
        for (long i = 0; i < count; ++i) owner->next = (i & 1) ? a.Get() : b.Get();
    });
    owner->next = nullptr;
    return s * 1e9 / double(count);
}

double RefPtrAssignNs(long count) {
    RefPtr<Obj> slot;
    RefPtr<Obj> a = MakeRef<Obj>(), b = MakeRef<Obj>();
    double s = Time([&] {
        for (long i = 0; i < count; ++i) slot.Assign((i & 1) ? a.Get() : b.Get());
    });
    return s * 1e9 / double(count);
}

// A live chain of n objects held from outside: every node is tracked and
// every sweep walks all of them.
std::vector<RefPtr<Obj>> LiveChain(size_t n) {
    std::vector<RefPtr<Obj>> v;
    v.reserve(n);
    for (size_t i = 0; i < n; ++i) v.push_back(MakeRef<Obj>());
    for (size_t i = 0; i + 1 < n; ++i) v[i]->next = v[i + 1].Get();
    return v;
}

// Two-object cycles, held from outside until the caller lets them go.
std::vector<RefPtr<Obj>> Cycles(int n) {
    std::vector<RefPtr<Obj>> held;
    for (int i = 0; i < n; ++i) {
        RefPtr<Obj> x = MakeRef<Obj>(), y = MakeRef<Obj>();
        x->next = y.Get();
        y->next = x.Get();
        held.push_back(x);
    }
    return held;
}

}  // namespace

int main(int argc, char** argv) {
    const long assignments = argc > 1 ? std::atol(argv[1]) : 2000000;
    const size_t largest = argc > 2 ? size_t(std::atol(argv[2])) : 100000;
    if (assignments <= 0 || largest == 0) {
        std::fprintf(stderr, "usage: %s [assignments] [largest graph]\n", argv[0]);
        return 2;
    }

    // The collector was started before main; take it down for the baseline
    // and start a fresh one afterwards.
    GC::Shutdown();
    if (GC::Exists()) {
        std::fprintf(stderr, "the collector did not go down\n");
        return 1;
    }
    const double off = MemberAssignNs(assignments);
    const double plain = RefPtrAssignNs(assignments);

    const uint32_t handle = GC::Start();
    if (!GC::ThreadRunning()) {
        std::fprintf(stderr, "the collector thread did not start\n");
        return 1;
    }
    const double on = MemberAssignNs(assignments);
    GC::Collect();

    std::printf("member-reference assignment (%ld):\n", assignments);
    std::printf("  collector off  %8.1f ns\n", off);
    std::printf("  collector on   %8.1f ns   ratio on/off %.2f\n", on, on / off);
    std::printf("  plain RefPtr   %8.1f ns   ratio on/plain %.2f\n", plain, on / plain);

    std::printf("\ncollector sweep against live graph size:\n");
    std::printf("  %10s %14s %14s %18s\n", "nodes", "sweep ms", "ns per node", "100 cycles ms");
    for (size_t n = 1000; n <= largest; n *= 10) {
        std::vector<RefPtr<Obj>> chain = LiveChain(n);
        GC::Collect();
        GC::Collect();
        constexpr int kSweeps = 5;
        double sweep = Time([] {
                           for (int i = 0; i < kSweeps; ++i) GC::Collect();
                       }) /
                       kSweeps;
        // One cycle is broken per pass, and each pass walks the live graph.
        std::vector<RefPtr<Obj>> cycles_held = Cycles(100);
        GC::Collect();
        double cycles = Time([&] {
            cycles_held.clear();
            GC::Collect();
            GC::Collect();
        });
        std::printf("  %10zu %14.3f %14.1f %18.3f\n", n, sweep * 1e3, sweep * 1e9 / double(n),
                    cycles * 1e3);
        for (auto& o : chain) o->next = nullptr;
    }
    GC::Release(handle);
    return 0;
}
