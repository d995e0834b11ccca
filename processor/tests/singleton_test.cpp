#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "processor/interface_ids.h"
#include "processor/mutex.h"
#include "processor/plain_thread.h"
#include "processor/singleton.h"

using namespace Processor;

namespace {

struct Counted : RefObject {
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> gone{0};
    Counted() { ++made; }
    ~Counted() override { ++gone; }
    int value = 0;
};
using CountedSingleton = Singleton<Counted>;

TEST(Singleton, ThreadsRacingForTheFirstInstanceShareOne) {
    const int made = Counted::made;
    std::vector<RefPtr<Counted>> got(8);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            got[i] = CountedSingleton::Instance();
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(Counted::made - made, 1);
    for (auto& r : got) EXPECT_EQ(r.Get(), got[0].Get());
    EXPECT_EQ(got[0]->RefCount(), 8);
}

TEST(Singleton, TheLastReleaseDestroysAndTheNextInstanceIsNew) {
    const int made = Counted::made, gone = Counted::gone;
    {
        RefPtr<Counted> a = CountedSingleton::Instance();
        a->value = 5;
        RefPtr<Counted> b = CountedSingleton::Instance();
        EXPECT_EQ(a.Get(), b.Get());
    }
    EXPECT_EQ(Counted::gone - gone, 1);
    EXPECT_EQ(CountedSingleton::Peek(), nullptr);
    RefPtr<Counted> c = CountedSingleton::Instance();
    EXPECT_EQ(Counted::made - made, 2);
    EXPECT_EQ(c->value, 0);
}

// The last reference is released on another thread while this one holds
// the class mutex: the pending Destroy waits, Instance takes the old object
// again, and the Destroy then leaves it in place.
TEST(Singleton, InstanceDuringAPendingDestroyKeepsTheOldObject) {
    RefPtr<Counted> first = CountedSingleton::Instance();
    first->value = 7;
    Counted* raw = first.Get();
    const int made = Counted::made, gone = Counted::gone;
    std::thread releaser;
    RefPtr<Counted> again;
    {
        ScopedLock lock(CountedSingleton::ClassMutex());
        releaser = std::thread([&] { first.Drop(); });
        while (raw->RefCount() != 0) std::this_thread::yield();
        again = CountedSingleton::Instance();
    }
    releaser.join();
    EXPECT_EQ(again.Get(), raw);
    EXPECT_EQ(again->value, 7);
    EXPECT_EQ(Counted::made, made);
    EXPECT_EQ(Counted::gone, gone);
    EXPECT_EQ(CountedSingleton::Peek(), raw);
    again.Drop();
    EXPECT_EQ(Counted::gone - gone, 1);
    EXPECT_EQ(CountedSingleton::Peek(), nullptr);
}

// Both orders of the two pending Destroy calls end with one deletion.
TEST(Singleton, TwoPendingDestroysDeleteOnce) {
    RefPtr<Counted> first = CountedSingleton::Instance();
    Counted* raw = first.Get();
    const int gone = Counted::gone;
    std::thread a, b;
    {
        ScopedLock lock(CountedSingleton::ClassMutex());
        a = std::thread([&] { first.Drop(); });
        while (raw->RefCount() != 0) std::this_thread::yield();
        RefPtr<Counted> revived = CountedSingleton::Instance();
        b = std::thread([r = std::move(revived)]() mutable { r.Drop(); });
        while (raw->RefCount() != 0) std::this_thread::yield();
    }
    a.join();
    b.join();
    EXPECT_EQ(Counted::gone - gone, 1);
    EXPECT_EQ(CountedSingleton::Peek(), nullptr);
}

struct Built {
    static inline std::atomic<int> count{0};
    Built() { ++count; }
    int payload = 3;
};

TEST(StaticObjects, BuiltOnceByRacingThreads) {
    static constinit StaticObject<Built> object;
    std::vector<Built*> seen(8);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = &object.Get();
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(Built::count.load(), 1);
    for (Built* b : seen) EXPECT_EQ(b, seen[0]);
    EXPECT_EQ(seen[0]->payload, 3);
}

struct Probe : virtual Interface {
    PROCESSOR_INTERFACE(Probe, IID::Progress)
};

// Once a meta-class exists, asking for it takes no lock: it answers while
// another thread holds the process-wide mutex.
TEST(MetaClasses, AnExistingMetaClassIsReadWithoutTheGlobalMutex) {
    InterfaceMetaClass<Probe>* m = InterfaceMetaClass<Probe>::Instance();
    Plain::Event locked(true, false), done(true, false);
    std::atomic<bool> timed_out{false};
    std::thread holder([&] {
        ScopedLock lock(GlobalMutex::Get());
        locked.Set();
        if (!done.WaitFor(10000)) timed_out = true;
    });
    locked.Wait();
    InterfaceMetaClass<Probe>* again = InterfaceMetaClass<Probe>::Instance();
    done.Set();
    holder.join();
    EXPECT_FALSE(timed_out) << "Instance waited for the global mutex";
    EXPECT_EQ(again, m);
}

}  // namespace
