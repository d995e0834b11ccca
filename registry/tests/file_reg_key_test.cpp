// The object model's view of a hive: variants by registry type, iterators
// that only read, and a file that changes only through a commit or the
// last release of the root.
#include <gtest/gtest.h>

#include "processor/binary.h"
#include "registry/file_reg_key.h"
#include "registry/tests/hive_support.h"

using Processor::AutoRef;
using Processor::String;
using Processor::Variant;
using Registry::FileRegKey;
using RegistryTest::HiveFile;

namespace {

std::string Raw(const Variant& v) {
    Processor::BinaryRef b = v.AsBinary();
    return b ? std::string(reinterpret_cast<const char*>(b->data), b->size) : std::string();
}

TEST(FileRegKey, VariantsByRegistryType) {
    TestSupport::HiveKeySpec root{"ROOT",
                                  {{"s", 1, std::string("h\0i\0\0\0", 6)},
                                   {"e", 2, std::string("%\0x\0\0\0", 6)},
                                   {"d", 4, std::string("\xff\xff\xff\xff", 4)},
                                   {"m", 7, std::string("a\0\0\0\0\0", 6)},
                                   {"q", 11, std::string("\x01\0\0\0\0\0\0\x80", 8)},
                                   {"b", 3, "xyz"}},
                                  {}};
    HiveFile hive(TestSupport::BuildHive(root));
    AutoRef<FileRegKey> key = FileRegKey::OpenReadOnly(hive.dir.get(), u"hive");
    struct Case {
        const char16_t* name;
        uint32_t get_type;
        uint32_t typed_type;
        uint32_t kind;
    };
    const Case cases[] = {
        {u"s", Variant::TString, Variant::TString, 0},
        {u"e", Variant::TString, Variant::TBinary, 1},
        {u"d", Variant::TULong, Variant::TULong, 0},
        {u"m", Variant::TBinary, Variant::TBinary, 2},
        {u"q", Variant::TLong64, Variant::TLong64, 0},
        {u"b", Variant::TBinary, Variant::TBinary, 0},
        {u"missing", Variant::TEmpty, Variant::TEmpty, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        AutoRef<Processor::TypedRegValue> v = key->TypedValue(String(c.name));
        EXPECT_EQ(v->Get().Type(), c.get_type);
        uint32_t kind = 9;
        EXPECT_EQ(v->GetTyped(kind).Type(), c.typed_type);
        EXPECT_EQ(kind, c.kind);
    }
    EXPECT_EQ(key->Value(u"s")->Get().AsString().ToU16(), u"hi");
    EXPECT_EQ(key->Value(u"e")->Get().AsString().ToU16(), u"%x");
    EXPECT_EQ(key->Value(u"d")->Get().AsULong(), 4294967295u);
    EXPECT_EQ(key->Value(u"q")->Get().AsLong64(), int64_t(0x8000000000000001ull));
    EXPECT_EQ(Raw(key->Value(u"b")->Get()), "xyz");
    // A read-only hive stores nothing.
    EXPECT_FALSE(key->Value(u"new")->Set(Variant::FromULong(1)));
}

TEST(FileRegKey, SetStoresByVariantType) {
    HiveFile hive(TestSupport::MinimalHive());
    {
        AutoRef<FileRegKey> key = FileRegKey::OpenWritable(hive.dir.get(), u"hive");
        auto set = [&](const char16_t* name, const Variant& v) {
            return key->Value(String(name))->Set(v);
        };
        EXPECT_TRUE(set(u"l", Variant::FromLong(-1)));
        EXPECT_TRUE(set(u"s", Variant::FromString(String(u"text"))));
        EXPECT_TRUE(set(u"q", Variant::FromULong64(0x0102030405060708ull)));
        EXPECT_TRUE(set(u"b", Variant::FromBinary(Processor::Binary::Copy("ab", 2))));
        EXPECT_TRUE(set(u"none", Variant()));
        EXPECT_FALSE(set(u"f", Variant::FromDouble(1.5)));
        EXPECT_TRUE(key->TypedValue(u"e")->SetTyped(1, Variant::FromString(String(u"%p"))));
        EXPECT_FALSE(key->TypedValue(u"x")->SetTyped(3, Variant::FromString(String(u"x"))));
        ASSERT_TRUE(key->Commit());
    }
    auto root = hive.Open(true);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->get_dword(u"l", 0), 0xFFFFFFFFu);
    EXPECT_EQ(root->get_string(u"s", u""), u"text");
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(root->read_value(u"q", type, data));
    EXPECT_EQ(type, 11u);
    ASSERT_TRUE(root->read_value(u"e", type, data));
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(root->value_index(u"none"), Registry::kNone);
    EXPECT_EQ(root->value_index(u"f"), Registry::kNone);
    EXPECT_EQ(root->value_count(), 5u);
}

TEST(FileRegKey, IteratorsGiveKeysInListOrderAndNeverCreate) {
    // A stored name with a separator in it cannot be opened by path; the
    // listing must not make keys of its parts.
    TestSupport::HiveKeySpec root{"ROOT", {{"v1", 3, "1"}, {"v2", 3, "2"}}, {}};
    root.subkeys = {{"Gamma", {}, {}}, {"Alpha", {}, {}}, {"Beta", {}, {}}, {"X\\Y", {}, {}}};
    std::string bytes = TestSupport::BuildHive(root);
    HiveFile hive(bytes);
    {
        AutoRef<FileRegKey> key = FileRegKey::OpenWritable(hive.dir.get(), u"hive");
        std::unique_ptr<Processor::RegKey::SubkeyIterator> it = key->Subkeys();
        ASSERT_NE(it, nullptr);
        std::u16string names;
        uint32_t empty = 0;
        for (; it->HasCurrent(); it->StepForward()) {
            AutoRef<Processor::RegKey> sub = it->CurrentKey();
            if (sub)
                names += sub->Name().ToU16() + u",";
            else
                ++empty;
        }
        EXPECT_EQ(names, u"Alpha,Beta,Gamma,");
        EXPECT_EQ(empty, 1u);
        std::unique_ptr<Processor::RegKey::Iterator> values = key->Values();
        std::u16string value_names;
        for (; values->HasCurrent(); values->StepForward())
            value_names += values->CurrentValue()->Name().ToU16();
        EXPECT_EQ(value_names, u"v1v2");
        EXPECT_EQ(key->OpenKey(u"X"), AutoRef<Processor::RegKey>());
    }
    EXPECT_TRUE(hive.Bytes() == bytes);
}

TEST(FileRegKey, TheFileChangesOnlyAtCommitOrAfterTheLastRelease) {
    std::string bytes = TestSupport::MinimalHive();
    HiveFile hive(bytes);
    AutoRef<FileRegKey> root = FileRegKey::OpenWritable(hive.dir.get(), u"hive");
    AutoRef<Processor::RegKey> sub = root->CreateKey(u"A\\B");
    ASSERT_TRUE(bool(sub));
    EXPECT_TRUE(sub->Value(u"x")->Set(Variant::FromULong(3)));
    root = AutoRef<FileRegKey>();
    // The subkey keeps the hive open.
    EXPECT_TRUE(hive.Bytes() == bytes);
    sub = AutoRef<Processor::RegKey>();
    auto check = hive.Open(true);
    ASSERT_NE(check, nullptr);
    auto b = check->open_key(u"A\\B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->get_dword(u"x", 0), 3u);
}

TEST(FileRegKey, AKeyOfNoHiveAnswersEmpty) {
    HiveFile hive("not a hive");
    AutoRef<FileRegKey> key = FileRegKey::OpenWritable(hive.dir.get(), u"hive");
    ASSERT_TRUE(bool(key));
    EXPECT_TRUE(key->Name().ToU16().empty());
    EXPECT_EQ(key->Values(), nullptr);
    EXPECT_EQ(key->Subkeys(), nullptr);
    EXPECT_FALSE(bool(key->OpenKey(u"A")));
    EXPECT_EQ(key->Value(u"x")->Get().Type(), Variant::TEmpty);
    EXPECT_FALSE(key->Commit());
    EXPECT_EQ(hive.Bytes(), "not a hive");
}

}  // namespace
