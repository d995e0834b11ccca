// Typed property bags: typed reads, constant values, obligatory keys and
// copies.
#include <gtest/gtest.h>

#include "fdisk/ver2/keys.h"

namespace Fdisk {
namespace {

using NamedVars::Key;
using NamedVars::ULong;
using NamedVars::VarContainer;

// Exercises the property bag through typed keys, where a key joins a name with a value type and
// several keys may share one name. Failing reads throw, and CodeOfGet turns the outcome into a
// number: 0 for no throw, the bare code for the bag's own error, the code with its top bit set for
// another Common::Error. The handler for the bag's own error stands first, so that it is not taken
// for a plain one. Set, in contrast, returns its error, and those tests look at the returned
// value.
uint32_t CodeOfGet(const std::function<void()>& read) {
    try {
        read();
    } catch (const NamedVars::Error& e) {
        return e.Code();
    } catch (const Common::Error& e) {
        return e.Code() | 0x80000000u;  // a plain Common::Error, not the bag's
    }
    return 0;
}

// Reading a value through a key of another type, one row per mismatch.
TEST(NamedVarsTest, ReadingAsAnotherTypeThrowsWrongType) {
    // These keys share one text, so each finds what another stored and only the type can differ.
    constexpr Key<uint32_t> as_uint{"Value"};
    constexpr Key<ULong> as_ulong{"Value"};
    constexpr Key<int32_t> as_i32{"Value"};
    constexpr Key<uint64_t> as_u64{"Value"};
    constexpr Key<bool> as_bool{"Value"};
    constexpr Key<DM::PlexType> as_enum{"Value"};
    constexpr Key<Text> as_text{"Value"};
    constexpr Key<Text16> as_text16{"Value"};
    // The text has to equal that of Keys::LdmLuidKey; with another text the read would end in
    // KeyAbsent, not WrongType.
    constexpr Key<uint64_t> luid_as_u64{"LdmLuid"};

    struct Row {
        const char* what;
        std::function<void(VarContainer&)> store;
        std::function<void(const VarContainer&)> read;
    };
    // The last two rows show that the default of GetOr and the missing-parameter error of Require
    // are for absent keys: a present value of another type gives WrongType in both.
    const Row rows[] = {
        {"uint read as ulong", [&](VarContainer& b) { b.Set(as_uint, 5u); },
         [&](const VarContainer& b) { b.Get(as_ulong); }},
        {"ulong read as uint", [&](VarContainer& b) { b.Set(as_ulong, 5u); },
         [&](const VarContainer& b) { b.Get(as_uint); }},
        {"enum read as number", [&](VarContainer& b) { b.Set(as_enum, DM::Raid5); },
         [&](const VarContainer& b) { b.Get(as_uint); }},
        {"number read as enum", [&](VarContainer& b) { b.Set(as_uint, 5u); },
         [&](const VarContainer& b) { b.Get(as_enum); }},
        {"i32 read as u64", [&](VarContainer& b) { b.Set(as_i32, 1); },
         [&](const VarContainer& b) { b.Get(as_u64); }},
        {"bool read as i32", [&](VarContainer& b) { b.Set(as_bool, true); },
         [&](const VarContainer& b) { b.Get(as_i32); }},
        {"text read as text16", [&](VarContainer& b) { b.Set(as_text, Text("x")); },
         [&](const VarContainer& b) { b.Get(as_text16); }},
        {"LdmLuid read as u64", [&](VarContainer& b) { b.Set(Keys::LdmLuidKey, LdmLuid{7}); },
         [&](const VarContainer& b) { b.Get(luid_as_u64); }},
        {"GetOr of a present value of another type", [&](VarContainer& b) { b.Set(as_uint, 5u); },
         [&](const VarContainer& b) { b.GetOr(as_ulong, 9u); }},
        {"Require of a present value of another type", [&](VarContainer& b) { b.Set(as_uint, 5u); },
         [&](const VarContainer& b) { b.Require(as_u64); }},
    };
    for (const Row& row : rows) {
        VarContainer bag;
        row.store(bag);
        EXPECT_EQ(CodeOfGet([&] { row.read(bag); }), Err::WrongType) << row.what;
    }
    // Read through its own key it comes back whole.
    VarContainer bag;
    // Eight different bytes, so a value cut to 32 bits or with swapped halves would be noticed.
    bag.Set(Keys::LdmLuidKey, LdmLuid{0x1122334455667788u});
    EXPECT_EQ(bag.Get(Keys::LdmLuidKey).value, 0x1122334455667788u);
}

TEST(NamedVarsTest, AbsentKeys) {
    VarContainer bag;
    EXPECT_EQ(CodeOfGet([&] { bag.Get(Keys::SectorSize); }), Err::KeyAbsent);
    EXPECT_EQ(bag.GetOr(Keys::ChunkSize, 128u), 128u);
    // GetOr handed back its default without storing it.
    EXPECT_FALSE(bag.Has(Keys::ChunkSize));
    try {
        bag.Require(Keys::PlexTypeName);
        FAIL() << "no error";
    } catch (const NamedVars::Error&) {
        FAIL() << "the missing-parameter error is a plain Common::Error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Err::ParameterMissing);
        // The name of the missing key travels in the cause, whose own code is 0; the outer error
        // has the code to test for.
        Common::Error cause = e.GetCause();
        ASSERT_TRUE(cause.Record() != nullptr);
        EXPECT_EQ(cause.Code(), 0u);
        EXPECT_EQ(Processor::String(cause.Describe()).ToUtf8(), "PlexTypeName");
    }
}

TEST(NamedVarsTest, NumbersWidenToTheKeyType) {
    VarContainer bag;
    ASSERT_FALSE(bag.Set(Keys::Size, int32_t(-1)).Failed());
    // The sign is extended to the 64 bits of the key: -1 gives all ones, where plain zero-filling
    // would give 0xFFFFFFFF.
    EXPECT_EQ(bag.Get(Keys::Size), 0xFFFFFFFFFFFFFFFFull);
    ASSERT_FALSE(bag.Set(Keys::Start, uint8_t(7)).Failed());
    EXPECT_EQ(bag.Get(Keys::Start), 7u);
}

TEST(NamedVarsTest, SetOverAnotherTypeReplacesIt) {
    constexpr Key<uint32_t> as_uint{"Thing"};
    constexpr Key<Text> as_text{"Thing"};
    VarContainer bag;
    bag.Set(as_uint, 3u);
    EXPECT_FALSE(bag.Set(as_text, Text("three")).Failed());
    EXPECT_EQ(bag.Get(as_text), "three");
    EXPECT_EQ(CodeOfGet([&] { bag.Get(as_uint); }), Err::WrongType);
    // Entries go by name alone, so the text took the place of the number instead of standing
    // beside it.
    EXPECT_EQ(bag.Count(), 1u);
}

TEST(NamedVarsTest, ConstantValuesStay) {
    constexpr Key<uint32_t> fixed{"Fixed", 1};
    // Lacks the constant mark of the key above. The refusal below therefore comes from the stored
    // value, not from the key used to set it.
    constexpr Key<uint32_t> loose{"Fixed"};
    VarContainer bag;
    ASSERT_FALSE(bag.Set(fixed, 1u).Failed());
    // Through any key of the same text: returned, not thrown.
    Common::Error e = bag.Set(loose, 2u);
    EXPECT_EQ(e.Code(), Err::ValueConstant);
    EXPECT_EQ(bag.Get(fixed), 1u);

    // A copy taken out of the bag is still constant. Assigning to it throws, while the bag's Set
    // returned the same code.
    NamedVars::Var var = bag.Entries().at("Fixed");
    EXPECT_TRUE(var.IsConstant());
    EXPECT_EQ(CodeOfGet([&] { var = 5u; }), Err::ValueConstant);
    EXPECT_EQ(var.Get<uint32_t>(), 1u);
}

TEST(NamedVarsTest, VarValues) {
    NamedVars::Var empty;
    EXPECT_EQ(empty.Get<int32_t>(), 0);
    EXPECT_EQ(empty.Name(), "");
    NamedVars::Var reg("Count", int64_t(-5));
    EXPECT_EQ(reg.Get<int64_t>(), -5);
    reg = std::string("text");  // an assignment may change the type
    EXPECT_EQ(reg.Get<std::string>(), "text");
    // Assignment replaces value and type but keeps the name.
    EXPECT_EQ(reg.Name(), "Count");
    // A bare 4u is an unsigned int, so the type to store is named here; reading it back as
    // uint32_t then fails.
    auto ulong = NamedVars::Var::Make<ULong>("Id", 4u);
    EXPECT_EQ(ulong.Get<ULong>(), 4u);
    EXPECT_EQ(CodeOfGet([&] { ulong.Get<uint32_t>(); }), Err::WrongType);
}

TEST(NamedVarsTest, CopiedBagIsIndependent) {
    VarContainer a;
    a.Set(Keys::SectorSize, 512u);
    a.Set(Keys::PartitionType,
          Guid::FromBytes(reinterpret_cast<const uint8_t*>("0123456789abcdef")));
    VarContainer b = a;
    // Changes a key that both bags have, and the next line adds a new one: neither may reach the
    // bag copied from.
    b.Set(Keys::SectorSize, 4096u);
    b.Set(Keys::Model, Text("disk"));
    EXPECT_EQ(a.Get(Keys::SectorSize), 512u);
    EXPECT_FALSE(a.Has(Keys::Model));
    EXPECT_EQ(b.Get(Keys::PartitionType), a.Get(Keys::PartitionType));
    // Keys are ordered by byte comparison: upper case before lower case.
    b.Set(Keys::Portion, 1u);
    EXPECT_EQ(b.Entries().begin()->first, "Model");
    // This key's text begins with a small letter: 'p' is 0x70, above 'Z' at 0x5A, so it sorts
    // behind the capitalised names.
    EXPECT_EQ(b.Entries().rbegin()->first, "portion");
}

}  // namespace
}  // namespace Fdisk
