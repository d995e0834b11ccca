// Dictionaries: case-blind keys, the hash, resize points, marks, traversal
// order and a save/load round trip.
#include <gtest/gtest.h>

#include <vector>

#include "test_kit.h"
#include "toolkit/fx_dict.h"
#include "toolkit/fx_stream.h"

// Drives FXDict and FXStringDict through inserts, lookups, removals and saving, and checks the
// values, sizes and slot numbers a caller sees afterwards. A forward walk starts at first() and
// ends when next() reaches size(); a backward one ends at -1. Inserting under a key that is
// present returns the value already stored. A slot number holds only for the current table size,
// since a key's place is taken modulo that size.
TEST(Dict, KeysIgnoreCaseAndKeepTheirFirstSpelling) {
    FXDict d;
    int one = 1, two = 2;
    EXPECT_EQ(d.insert(FXString(u"Colors"), &one), &one);
    EXPECT_EQ(d.find(FXString(u"COLORS")), &one);
    EXPECT_EQ(d.find(FXString(u"colors")), &one);
    EXPECT_EQ(d.insert(FXString(u"COLORS"), &two), &one);
    int32_t slot = d.first();
    ASSERT_LT(slot, d.size());
    EXPECT_EQ(ToolkitTest::Utf8(d.key(slot)), "Colors");
    EXPECT_EQ(d.no(), 1);
    EXPECT_EQ(d.find(FXString(u"missing")), nullptr);
}

TEST(Dict, HashOfUpperCasedKey) {
    EXPECT_EQ(FXDict::hashOf(FXString(u"A")), 65);
    // The running hash is multiplied by 16 before the next upper-cased character is added: 'A'
    // gives 65, then 65 x 16 + 66 = 1106.
    EXPECT_EQ(FXDict::hashOf(FXString(u"ab")), 65 * 16 + 66);
    EXPECT_EQ(FXDict::hashOf(FXString(u"ab")), FXDict::hashOf(FXString(u"AB")));
}

TEST(Dict, ResizePoints) {
    FXDict d;
    int v = 0;
    EXPECT_EQ(d.size(), 4);
    const char16_t* keys[] = {u"k1", u"k2", u"k3", u"k4", u"k5",
                              u"k6", u"k7", u"k8", u"k9", u"k10"};
    for (int i = 0; i < 3; ++i) d.insert(FXString(keys[i]), &v);
    EXPECT_EQ(d.size(), 4);  // 300 < 320
    d.insert(FXString(keys[3]), &v);
    EXPECT_EQ(d.size(), 8);  // 400 >= 320
    // The seventh key makes 700 >= 640, so 8 slots become 16; ten keys give 1000 < 1280 and stay
    // there.
    for (int i = 4; i < 10; ++i) d.insert(FXString(keys[i]), &v);
    EXPECT_EQ(d.size(), 16);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(d.find(FXString(keys[i])), &v) << i;

    FXDict big;
    std::vector<FXString> names;
    for (int i = 0; i < 40; ++i) names.push_back(FXString().formatUtf16(u"key%d", i));
    for (const FXString& n : names) big.insert(n, &v);
    EXPECT_EQ(big.size(), 64);
    // Down to a tenth of the size (6 of 64) shrinks the table.
    for (int i = 0; i < 33; ++i) big.remove(names[size_t(i)]);
    // Seven keys are left, and 7 is above a tenth of 64 (6.4). The next removal leaves 6 and takes
    // the table straight to 16, passing over 32.
    EXPECT_EQ(big.size(), 64);
    big.remove(names[33]);
    EXPECT_EQ(big.no(), 6);
    EXPECT_EQ(big.size(), 16);
    for (int i = 34; i < 40; ++i) EXPECT_EQ(big.find(names[size_t(i)]), &v) << i;
    EXPECT_EQ(big.find(names[0]), nullptr);
}

TEST(Dict, ReplaceFollowsTheMarks) {
    FXStringDict d;
    d.replace(FXString(u"key"), u"user", true);
    // An unmarked value does not displace a marked one, even when it is written later; a marked
    // value displaces either kind.
    d.replace(FXString(u"key"), u"shared", false);
    EXPECT_EQ(std::u16string(d.find(FXString(u"key"))), u"user");
    d.replace(FXString(u"key"), u"newer", true);
    EXPECT_EQ(std::u16string(d.find(FXString(u"key"))), u"newer");
    FXStringDict e;
    e.replace(FXString(u"key"), u"shared", false);
    e.replace(FXString(u"key"), u"user", true);
    EXPECT_EQ(std::u16string(e.find(FXString(u"key"))), u"user");
}

TEST(Dict, TraversalVisitsUsedSlotsInOrderAndSkipsDeleted) {
    FXDict d;
    int v = 0;
    for (const char16_t* k : {u"a", u"b", u"c"}) d.insert(FXString(k), &v);
    // Three keys leave the size at 4, so a, b and c sit at 65 x 13 mod 4 = 1, then 2 and 3.
    // Removing b leaves a gap that next() must step over.
    d.remove(FXString(u"b"));
    std::vector<int32_t> slots;
    for (int32_t s = d.first(); s < d.size(); s = d.next(s)) slots.push_back(s);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_LT(slots[0], slots[1]);
    EXPECT_EQ(d.last(), slots[1]);
    EXPECT_EQ(d.prev(slots[0]), -1);
    // The slots are those of the probing rule: (hash x 13) mod size.
    for (int32_t s : slots) {
        uint32_t h = uint32_t(FXDict::hashOf(d.key(s)));
        EXPECT_EQ(uint32_t(s), (h * 13u) % uint32_t(d.size()));
    }
    FXDict empty;
    EXPECT_EQ(empty.first(), empty.size());
    EXPECT_EQ(empty.last(), -1);
}

TEST(Dict, SaveAndLoadKeepKeysAndMarks) {
    FXStringDict d;
    d.replace(FXString(u"One"), u"1", true);
    d.replace(FXString(u"two"), u"2", false);
    FXMemoryStream out;
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    out.saveObject(&d);
    ASSERT_TRUE(out.close());
    uint8_t* data = nullptr;
    uint64_t space = 0;
    // The buffer passes to this test, which frees it at the end, after the loading stream has been
    // closed.
    out.takeBuffer(data, space);
    FXMemoryStream in;
    ASSERT_TRUE(in.open(data, space, FXStreamLoad));
    FXObject* o = nullptr;
    in.loadObject(o);
    EXPECT_EQ(in.status(), FXStreamOK);
    in.close();
    auto* loaded = dynamic_cast<FXStringDict*>(o);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->no(), 2);
    int32_t one = -1, two = -1;
    for (int32_t s = loaded->first(); s < loaded->size(); s = loaded->next(s)) {
        if (loaded->key(s) == FXString(u"One")) one = s;
        if (loaded->key(s) == FXString(u"two")) two = s;
        EXPECT_EQ(loaded->data(s), nullptr);
    }
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    EXPECT_TRUE(loaded->mark(one));
    EXPECT_FALSE(loaded->mark(two));
    delete loaded;
    free(data);
}

TEST(DictDeathTest, EmptyKeysAreFatal) {
    // This style starts the test binary anew for a death check instead of going on from the fork.
    // The fatal call happens in that child, so d stays empty here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FXDict d;
    EXPECT_DEATH(d.insert(FXString(), nullptr),
                 ToolkitTest::Exactly("FXDict::insert: NULL key argument.\n"));
    EXPECT_DEATH(d.find(FXString()), ToolkitTest::Exactly("FXDict::find: NULL key argument.\n"));
    EXPECT_DEATH(d.remove(FXString()),
                 ToolkitTest::Exactly("FXDict::remove: NULL key argument.\n"));
    EXPECT_DEATH(d.replace(FXString(), nullptr),
                 ToolkitTest::Exactly("FXDict::replace: NULL key argument.\n"));
}
