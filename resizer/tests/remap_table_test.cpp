// The remap table's batches: the cases of its rules, and a long random run
// against a plain map.
#include "resizer/remap_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "resizer/tests/processor_kit.h"

namespace {

using resizer::RemapTable;
using Pair = std::pair<uint32_t, uint32_t>;
constexpr uint32_t kRemove = RemapTable::kRemove;
// What Lookup returns when no committed key is equal to or above the one asked for.
const Pair kNothing{0xFFFFFFFF, 0xFFFFFFFF};

// Add only collects entries, and Commit makes them visible as one batch. Lookup gives the first
// committed key at or above the one asked for.
TEST(RemapTable, BatchRules) {
    {
        RemapTable t;
        t.Add(5, 100);
        t.Add(5, 200);
        t.Commit();
        // The later of two values for the same key wins, and one entry remains.
        EXPECT_EQ(t.Lookup(5), (Pair{5, 200}));
        EXPECT_EQ(t.CommittedCount(), 1u);
    }
    {
        RemapTable t;
        t.Add(5, 100);
        t.Add(9, 90);
        t.Commit();
        t.Add(5, kRemove);
        t.Commit();
        // With key 5 removed, asking for 5 finds the next key, 9. Above 9 there is nothing left.
        EXPECT_EQ(t.Lookup(5), (Pair{9, 90}));
        EXPECT_EQ(t.Lookup(10), kNothing);
    }
    {
        // Within a batch the removal wins, whatever its place.
        RemapTable t;
        t.Add(7, 1);
        t.Commit();
        t.Add(7, kRemove);
        t.Add(7, 300);
        t.Commit();
        EXPECT_EQ(t.Lookup(7), kNothing);
        EXPECT_EQ(t.CommittedCount(), 0u);
    }
    {
        RemapTable t;
        t.Add(3, 4);
        // The entry is pending and therefore not yet found.
        EXPECT_EQ(t.Lookup(3), kNothing);
        EXPECT_EQ(t.PendingCount(), 1u);
        t.Commit();
        EXPECT_EQ(t.KeyAt(0), 3u);
        EXPECT_EQ(ResizerTest::RaisedText([&] { t.KeyAt(1); }),
                  "Internal error: invalid remap table index");
        t.Clear();
        EXPECT_EQ(t.CommittedCount(), 0u);
        EXPECT_EQ(t.Lookup(0), kNothing);
    }
}

TEST(RemapTable, AgreesWithAPlainMap) {
    // A fixed seed makes every run use the same sequence, so a failure can be repeated.
    std::mt19937 random(11);
    RemapTable t;
    std::map<uint32_t, uint32_t> model;
    for (int batch = 0; batch < 200; ++batch) {
        std::map<uint32_t, uint32_t> last;
        std::map<uint32_t, bool> removed;
        const int n = int(random() % 40);
        for (int i = 0; i < n; ++i) {
            const uint32_t key = random() % 500;
            // About one entry in eight is a removal.
            const uint32_t value = random() % 8 == 0 ? kRemove : random() % 100000;
            t.Add(key, value);
            if (value == kRemove)
                removed[key] = true;
            else
                last[key] = value;
        }
        t.Commit();
        // Values go in first and removals after them, which gives removals the last word within a
        // batch.
        for (auto [k, v] : last) model[k] = v;
        for (auto [k, r] : removed) model.erase(k);
        ASSERT_EQ(t.CommittedCount(), model.size());
        // Keys stay below 500, so the last probe, 504, also tests the case with nothing above it.
        for (uint32_t key = 0; key < 510; key += 7) {
            auto it = model.lower_bound(key);
            const Pair want = it == model.end() ? kNothing : Pair{it->first, it->second};
            ASSERT_EQ(t.Lookup(key), want) << batch << " " << key;
        }
    }
}

// An allocator that fails at the first request.
void* NoMemory(void*, size_t) {
    return nullptr;
}

TEST(RemapTable, GrowthFailureIsNotEnoughMemory) {
    RemapTable t(&NoMemory);
    EXPECT_EQ(ResizerTest::RaisedNumber([&] { t.Add(1, 2); }), resizer::Err::NotEnoughMemory);
    // The failed Add must leave no half-made entry behind.
    EXPECT_EQ(t.PendingCount(), 0u);
}

}  // namespace
