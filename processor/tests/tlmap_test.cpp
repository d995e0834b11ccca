#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "processor/thread_local_map.h"

using Processor::PerThreadTable;
using Processor::ThreadLocalMap;

namespace {

std::atomic<int> g_released{0};
void CountRelease(void* p) {
    ++g_released;
    delete static_cast<int*>(p);
}

TEST(TlmapTest, GetOnAFreshThreadGivesNullAndAnEmptyTable) {
    std::thread t([] {
        EXPECT_EQ(PerThreadTable::size(), 0u);
        EXPECT_EQ(PerThreadTable::get(PerThreadTable::newKey()), nullptr);
        EXPECT_EQ(PerThreadTable::size(), 0u);
    });
    t.join();
}

TEST(TlmapTest, KeysCountUp) {
    int32_t a = ThreadLocalMap::CreateKey();
    int32_t b = ThreadLocalMap::CreateKey();
    EXPECT_EQ(b, a + 1);
}

TEST(TlmapTest, ThreadEndReleasesEveryObjectOnce) {
    g_released = 0;
    const int32_t k1 = PerThreadTable::newKey(), k2 = PerThreadTable::newKey();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([=] {
            PerThreadTable::set(k1, new int(i), &CountRelease);
            PerThreadTable::set(k2, new int(i + 10), &CountRelease);
            PerThreadTable::set(PerThreadTable::newKey(), nullptr,
                                &CountRelease);  // nothing to release
            EXPECT_EQ(*static_cast<int*>(PerThreadTable::get(k1)), i);
            EXPECT_EQ(*static_cast<int*>(PerThreadTable::get(k2)), i + 10);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_released.load(), 8);
    // The main thread's own values are not touched by other threads' ends.
    EXPECT_EQ(PerThreadTable::get(k1), nullptr);
}

TEST(TlmapTest, EraseAndClear) {
    g_released = 0;
    std::thread t([] {
        const int32_t k = PerThreadTable::newKey();
        PerThreadTable::set(k, new int(1), &CountRelease);
        PerThreadTable::erase(k);
        EXPECT_EQ(g_released.load(), 1);
        EXPECT_EQ(PerThreadTable::get(k), nullptr);
        PerThreadTable::erase(k);  // nothing there
        PerThreadTable::set(k, new int(2), &CountRelease);
        PerThreadTable::set(PerThreadTable::newKey(), new int(3), &CountRelease);
        PerThreadTable::clear();
        EXPECT_EQ(g_released.load(), 3);
        EXPECT_EQ(PerThreadTable::size(), 0u);
        EXPECT_EQ(PerThreadTable::get(k), nullptr);  // a fresh, empty table
        EXPECT_EQ(PerThreadTable::size(), 0u);
    });
    t.join();
    EXPECT_EQ(g_released.load(), 3);
}

struct Counted {
    static std::atomic<int> alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
std::atomic<int> Counted::alive{0};
Counted* MakeCounted() {
    return new Counted();
}

TEST(TlmapTest, TlsRefGivesOneObjectPerThread) {
    {
        Processor::TlsRef<Counted> ref(&MakeCounted);
        Counted* mine = ref.Get();
        EXPECT_EQ(ref.Get(), mine);
        Counted* theirs = nullptr;
        std::thread t([&] {
            theirs = ref.Get();
            EXPECT_EQ(Counted::alive.load(), 2);
        });
        t.join();
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(Counted::alive.load(), 1);  // the other thread's went with it
    }
    EXPECT_EQ(Counted::alive.load(), 0);  // the handle deletes this thread's
}

}  // namespace
