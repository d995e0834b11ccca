// The disk layer's view of a hive: values as named variables, iterators
// that count once and never create keys.
#include <gtest/gtest.h>

#include "registry/raw_reg_key.h"
#include "registry/tests/hive_support.h"

using Fdisk::NamedVars::Var;
using Registry::RawRegKey;
using RegistryTest::HiveFile;

namespace {

// Tests hive values seen as named variables, whose name tells the kind and whose content has a
// matching C++ type. The first test reads one value of each kind from a built hive, the second
// stores variables and reopens the file to see what arrived, and the third walks the iterators.
// Writes reach the file through a commit or the close, so results are checked after the key object
// has left its block.
TEST(RawRegKey, ValuesAsNamedVariables) {
    TestSupport::HiveKeySpec root{"ROOT",
                                  {{"sz", 1, std::string("h\0i\0\0\0", 6)},
                                   {"sz_open", 1, std::string("h\0i\0", 4)},
                                   {"msz", 7, std::string("a\0\0\0\0\0", 6)},
                                   {"dw", 4, std::string("\x07\0\0\0", 4)},
                                   {"qw", 11, std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8)},
                                   {"esz", 2, std::string("x\0\0\0", 4)}},
                                  {}};
    HiveFile hive(TestSupport::BuildHive(root));
    auto key = RawRegKey::OpenHive(hive.dir.get(), u"hive", true);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Value(u"sz")->Get().Get<std::u16string>(), u"hi");
    EXPECT_EQ(key->Value(u"sz_open")->Get().Get<std::u16string>(), u"hi");
    // Unlike the single string, which loses its closing NUL, a multi-string keeps its NULs: 6
    // bytes give 3 units. The length is needed because a bare literal would end at the first NUL.
    EXPECT_EQ(key->Value(u"msz")->Get().Get<std::u16string>(), std::u16string(u"a\0\0", 3));
    EXPECT_EQ(key->Value(u"dw")->Get().Get<uint32_t>(), 7u);
    EXPECT_EQ(key->Value(u"qw")->Get().Get<int64_t>(), -1);
    Var esz = key->Value(u"esz")->Get();
    // Type 2 has no string form here and comes back as its 4 raw bytes.
    EXPECT_EQ(esz.Name(), "BNR");
    EXPECT_EQ(esz.Get<std::vector<uint8_t>>().size(), 4u);
    Var missing = key->Value(u"missing")->Get();
    // A missing value is no error: it reads as a variable without a name, whose number is 0.
    EXPECT_EQ(missing.Name(), "");
    EXPECT_EQ(missing.Get<int32_t>(), 0);
}

TEST(RawRegKey, SetByKindAndRefusals) {
    HiveFile hive(TestSupport::MinimalHive());
    {
        auto key = RawRegKey::OpenHive(hive.dir.get(), u"hive", false);
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(key->Value(u"dw")->Set(Var("DW", uint32_t(9))));
        EXPECT_TRUE(key->Value(u"sz")->Set(Var("SZ", std::u16string(u"text"))));
        EXPECT_TRUE(key->Value(u"qw")->Set(Var("QW", int64_t(5))));
        EXPECT_TRUE(key->Value(u"b")->Set(Var("BNR", std::vector<uint8_t>{1, 2})));
        // A kind that cannot be stored is refused with false, whereas content that does not fit
        // its kind, as in the "bad" case below, throws.
        EXPECT_FALSE(key->Value(u"e")->Set(Var("ESZ", std::u16string(u"x"))));
        // The empty variable of a missing value stores nothing.
        EXPECT_TRUE(key->Value(u"copy")->Set(key->Value(u"missing")->Get()));
        EXPECT_THROW(key->Value(u"bad")->Set(Var("DW", std::u16string(u"x"))),
                     Fdisk::NamedVars::Error);
        ASSERT_TRUE(key->Commit());
    }
    auto root = hive.Open(true);
    EXPECT_EQ(root->get_dword(u"dw", 0), 9u);
    // Stored without a NUL, read back whole.
    EXPECT_EQ(root->get_string(u"sz", u""), u"text");
    // dw, sz, qw and b were stored; the refused, the empty and the throwing calls must have left
    // no value behind.
    EXPECT_EQ(root->value_count(), 4u);
}

TEST(RawRegKey, IteratorsCountOnceAndNeverCreate) {
    TestSupport::HiveKeySpec root{"ROOT", {{"v", 3, "1"}}, {}};
    // The keys are built out of order to show that the walk gives them sorted. The third has a
    // backslash in its name, which a path lookup takes for two levels.
    root.subkeys = {{"B", {}, {}}, {"A", {}, {}}, {"C\\D", {}, {}}};
    std::string bytes = TestSupport::BuildHive(root);
    HiveFile hive(bytes);
    {
        auto key = RawRegKey::OpenHive(hive.dir.get(), u"hive", false);
        auto it = key->Keys();
        std::u16string names;
        int empty = 0;
        for (; it->IsValid(); it->StepForward()) {
            auto sub = it->Current();
            if (sub)
                names += sub->Name();
            else
                ++empty;
        }
        EXPECT_EQ(names, u"AB");
        // The step for "C\D" yields null. Opening it by creating would have made a key C with a
        // subkey D instead.
        EXPECT_EQ(empty, 1);
        auto values = key->Values();
        ASSERT_TRUE(values->IsValid());
        key->Value(u"w")->Set(Var("DW", uint32_t(1)));
        values->StepForward();
        EXPECT_FALSE(values->IsValid());  // counted before the new value
        key->DeleteValue(u"w");
    }
    HiveFile again(bytes);
    {
        auto key = RawRegKey::OpenHive(again.dir.get(), u"hive", false);
        // Opened writable and closed again, so that a key created during the walk would be
        // committed and change the bytes.
        for (auto it = key->Keys(); it->IsValid(); it->StepForward()) it->Current();
    }
    EXPECT_TRUE(again.Bytes() == bytes);
}

}  // namespace
