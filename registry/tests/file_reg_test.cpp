// Key and value operations of the hive cursor: values of every size, names
// in both stored forms, subkey lists of every kind, and hostile hives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "registry/tests/hive_support.h"

using Registry::file_reg;
using RegistryTest::HiveFile;
using TestSupport::HiveKeySpec;
using TestSupport::HiveValueSpec;

namespace {

std::unique_ptr<file_reg> Image(const std::string& hive, bool read_only = false) {
    return file_reg::OpenImage(std::vector<uint8_t>(hive.begin(), hive.end()), read_only);
}

std::string Data(const file_reg& key, const std::u16string& name, uint32_t* type = nullptr) {
    uint32_t t = 0;
    std::vector<uint8_t> data;
    if (!key.read_value(name, t, data)) return "<none>";
    if (type) *type = t;
    return std::string(data.begin(), data.end());
}

// The raw size and data fields of a value's record.
void Fields(file_reg& key, const std::u16string& name, uint32_t& size, uint32_t& field) {
    uint32_t index = key.value_index(name);
    ASSERT_NE(index, Registry::kNone);
    Registry::Cell nk, list, vk;
    auto* s = key.store();
    ASSERT_TRUE(s->GetCell(key.offset(), nk));
    uint32_t list_offset = 0, value = 0;
    std::memcpy(&list_offset, nk.data + 40, 4);
    ASSERT_TRUE(s->GetCell(list_offset, list));
    std::memcpy(&value, list.data + 4 * index, 4);
    ASSERT_TRUE(s->GetCell(value, vk));
    std::memcpy(&size, vk.data + 4, 4);
    std::memcpy(&field, vk.data + 8, 4);
}

TEST(FileReg, ValuesOfEverySize) {
    struct Case {
        std::string data;
        uint32_t size_field;
        bool in_record;
    };
    const Case cases[] = {
        {"", 0x80000000u, true},
        {"abcd", 0x80000004u, true},
        {"abcde", 5u, false},
        {std::string(16344, 'a'), 16344u, false},
        {std::string(16345, 'b'), 16345u, false},
        {std::string(70000, 'c'), 70000u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        auto root = Image(TestSupport::MinimalHive());
        ASSERT_TRUE(root->set_binary(u"v", c.data.data(), uint32_t(c.data.size())));
        EXPECT_EQ(Data(*root, u"v"), c.data);
        uint32_t size = 0, field = 0;
        Fields(*root, u"v", size, field);
        EXPECT_EQ(size, c.size_field);
        if (!c.in_record) {
            Registry::Cell cell;
            ASSERT_TRUE(root->store()->GetCell(field, cell));
            bool big = c.data.size() > Registry::kSegmentData;
            EXPECT_EQ(big, std::memcmp(cell.data, "db", 2) == 0 && cell.length < c.data.size());
        }
    }
}

TEST(FileReg, ValueUpdatesKeepOneValueAndItsNeighbours) {
    HiveKeySpec root{"ROOT",
                     {{"before", 3, "12345678"},
                      {"v", 3, std::string(40000, 'd'), true},
                      {"after", 1, std::string("x\0\0\0", 4)}},
                     {}};
    const std::string sizes[] = {std::string(50000, 'e'), "abcdefgh", "ab",
                                 std::string(20000, 'f'), "",         std::string(9, 'g')};
    auto key = Image(TestSupport::BuildHive(root, 5));
    ASSERT_EQ(Data(*key, u"v"), std::string(40000, 'd'));
    for (const std::string& data : sizes) {
        SCOPED_TRACE(data.size());
        ASSERT_TRUE(key->set_binary(u"v", data.data(), uint32_t(data.size())));
        EXPECT_EQ(Data(*key, u"v"), data);
        EXPECT_EQ(Data(*key, u"before"), "12345678");
        EXPECT_EQ(key->get_string(u"after", u"?"), u"x");
        EXPECT_EQ(key->value_count(), 3u);
    }
    // Another type on the same name updates the value, type included.
    ASSERT_TRUE(key->set_dword(u"v", 7));
    EXPECT_EQ(key->get_dword(u"v", 0), 7u);
    ASSERT_TRUE(key->set_string(u"v", u"text"));
    EXPECT_EQ(key->value_count(), 3u);
    EXPECT_EQ(key->get_string(u"v", u"default"), u"text");
    EXPECT_EQ(key->get_dword(u"v", 99), 99u);
}

TEST(FileReg, QueriesByTypeAndCapacity) {
    auto root = Image(TestSupport::MinimalHive());
    ASSERT_TRUE(root->set_value(u"x", "a\0b\0\0\0", 6, Registry::ValueType::ExpandString));
    ASSERT_TRUE(root->set_binary(u"b", "1234", 4));
    EXPECT_EQ(root->get_string(u"x", u"def"), u"def");
    EXPECT_EQ(root->get_dword(u"b", 5), 5u);
    char small[2];
    uint32_t length = 2, type = 0;
    EXPECT_FALSE(root->query_value(u"x", small, length, type));
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(type, Registry::ValueType::ExpandString);
    EXPECT_TRUE(root->delete_value(u"x"));
    EXPECT_EQ(root->value_count(), 1u);
    EXPECT_FALSE(root->delete_value(u"x"));
    EXPECT_EQ(Data(*root, u"b"), "1234");
}

TEST(FileReg, NamesAreEightBitOnlyWhenEveryCharacterFits) {
    struct Case {
        std::u16string name;
        bool eight_bit;
        std::u16string other;  // a name that must not find it
    };
    const Case cases[] = {
        {u"\u00e9", true, u"e"},
        {u"\u00e9\u03a9", false, u"\u00e9\u00a9"},  // the old form kept only low bytes
        {u"\u03a9x", false, u"\u03a9y"},
        {u"Plain", true, u"Plainer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        auto root = Image(TestSupport::MinimalHive());
        auto key = root->create_key(c.name);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->key_name(), c.name);
        Registry::Cell nk;
        ASSERT_TRUE(root->store()->GetCell(key->offset(), nk));
        EXPECT_EQ((nk.data[2] & 0x20) != 0, c.eight_bit);
        EXPECT_NE(root->open_key(c.name), nullptr);
        EXPECT_EQ(root->open_key(c.other), nullptr);
        ASSERT_TRUE(root->set_dword(c.name, 3));
        EXPECT_EQ(root->value_name(0), c.name);
        EXPECT_EQ(root->get_dword(c.other, 0), 0u);
    }
    // Letters match without regard to case, as Windows finds them.
    auto root = Image(TestSupport::MinimalHive());
    ASSERT_NE(root->create_key(u"Select\u00e9\u03c9"), nullptr);
    EXPECT_NE(root->open_key(u"SELECT\u00c9\u03a9"), nullptr);
}

TEST(FileReg, HashesAndHints) {
    EXPECT_EQ(Registry::NameHash(u"abc"), 91494u);
    EXPECT_EQ(Registry::NameHash(u"ABC"), 91494u);
    // Beyond ASCII the character is upper-cased whole: "\u00e9" hashes as
    // U+00C9, "\u03c9" as U+03A9.
    EXPECT_EQ(Registry::NameHash(u"\u00e9"), 0xC9u);
    EXPECT_EQ(Registry::NameHash(u"a\u03c9"), 65u * 37 + 0x3A9);
    EXPECT_EQ(Registry::NameHint(u"abcdef"), 0x64636261u);
    EXPECT_EQ(Registry::NameHint(u"ab"), 0x6261u);
}

TEST(FileReg, PathsCreateWhatIsMissing) {
    auto root = Image(TestSupport::MinimalHive());
    ASSERT_NE(root->create_key(u"A"), nullptr);
    auto c = root->create_key(u"A\\B\\C\\");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->key_name(), u"C");
    EXPECT_NE(root->open_key(u"A\\B\\C"), nullptr);
    EXPECT_EQ(root->open_key(u"\\A"), nullptr);
    EXPECT_EQ(root->open_key(u"A\\\\B"), nullptr);
    EXPECT_EQ(root->open_key(u""), nullptr);
    EXPECT_EQ(root->create_key(u"\\X"), nullptr);
    EXPECT_EQ(root->subkey_count(), 1u);
    // A new key's time stamp is its parent's plus 256.
    Registry::Cell a, b;
    auto ka = root->open_key(u"A");
    auto kb = root->open_key(u"A\\B");
    ASSERT_TRUE(root->store()->GetCell(ka->offset(), a));
    ASSERT_TRUE(root->store()->GetCell(kb->offset(), b));
    uint64_t ta = 0, tb = 0;
    std::memcpy(&ta, a.data + 4, 8);
    std::memcpy(&tb, b.data + 4, 8);
    EXPECT_EQ(tb, ta + 256);
    // A key with subkeys is never deleted.
    EXPECT_FALSE(root->delete_key(u"A"));
    EXPECT_NE(root->open_key(u"A\\B\\C"), nullptr);
    EXPECT_TRUE(ka->open_key(u"B")->delete_key(u"C"));
    EXPECT_TRUE(ka->delete_key(u"B"));
    EXPECT_TRUE(root->delete_key(u"A"));
    EXPECT_EQ(root->subkey_count(), 0u);
}

TEST(FileReg, SubkeyListsOfEveryKindStayInNameOrder) {
    struct Case {
        const char* list;
        uint32_t minor;
    };
    const Case cases[] = {{"lf", 3}, {"lh", 5}, {"li", 5}, {"ri", 5}, {"ri", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        HiveKeySpec root{"ROOT", {}, {}, c.list, 2};
        for (const char* n : {"B", "D", "F", "H", "J"}) root.subkeys.push_back({n, {}, {}});
        auto key = Image(TestSupport::BuildHive(root, c.minor));
        for (const char16_t* n : {u"A", u"E", u"K", u"C", u"I", u"G"})
            ASSERT_NE(key->create_key(n), nullptr) << char(n[0]);
        std::u16string names;
        for (uint32_t i = 0; i < key->subkey_count(); ++i) names += key->subkey_name(i);
        EXPECT_EQ(names, u"ABCDEFGHIJK");
        EXPECT_TRUE(key->delete_key(u"F"));
        EXPECT_TRUE(key->delete_key(u"a"));
        names.clear();
        for (uint32_t i = 0; i < key->subkey_count(); ++i) names += key->subkey_name(i);
        EXPECT_EQ(names, u"BCDEGHIJK");
        EXPECT_EQ(key->subkey_name(99), u"");
    }
}

TEST(FileReg, LfListsTakeAtMost505Keys) {
    struct Case {
        uint32_t minor;
        bool takes_506th;
    };
    for (const Case& c : {Case{3, false}, Case{5, true}}) {
        SCOPED_TRACE(c.minor);
        auto root = Image(TestSupport::MinimalHive(c.minor));
        for (int i = 0; i < 505; ++i) {
            char16_t name[8] = {u'K', char16_t(u'0' + i / 100), char16_t(u'0' + i / 10 % 10),
                                char16_t(u'0' + i % 10)};
            ASSERT_NE(root->create_key(name), nullptr) << i;
        }
        EXPECT_EQ(root->create_key(u"Z") != nullptr, c.takes_506th);
        EXPECT_EQ(root->subkey_count(), c.takes_506th ? 506u : 505u);
    }
}

// Hostile hives: the damage is found, the answers are empty, and neither
// the reads nor the refused changes write anything.
TEST(FileReg, HostileHivesFailClearlyAndWriteNothing) {
    HiveKeySpec root{"ROOT", {}, {}, "ri", 2};
    HiveKeySpec alpha{"Alpha", {{"v5", 3, "12345"}, {"dw", 4, "\1\0\0\0"}}, {}};
    root.subkeys = {alpha, {"Beta", {}, {}}, {"Gamma", {}, {}}};
    const std::string good = TestSupport::BuildHive(root, 5);
    auto find = [](const std::string& h, const std::string& what) {
        size_t at = h.find(what, 4096);
        EXPECT_NE(at, std::string::npos) << what;
        return at;
    };
    auto put16 = [](std::string& h, size_t at, uint32_t v) {
        h[at] = char(v);
        h[at + 1] = char(v >> 8);
    };
    auto put32 = [](std::string& h, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = char(v >> (8 * i));
    };
    // A change that needs the damaged record.
    auto create = [](file_reg& root) { return root.create_key(u"Delta") != nullptr; };
    auto on_alpha = [](bool (*change)(file_reg&)) {
        return [change](file_reg& root) {
            auto alpha = root.open_key(u"Alpha");
            return alpha && change(*alpha);
        };
    };
    auto set_v5 = on_alpha([](file_reg& k) { return k.set_binary(u"v5", "abcdefgh", 8); });
    auto set_dw = on_alpha([](file_reg& k) { return k.set_dword(u"dw", 2); });
    auto add_new = on_alpha([](file_reg& k) { return k.set_dword(u"new", 2); });
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::function<bool(file_reg&)> change;
    };
    const Case cases[] = {
        {"key name length 65535", [&](std::string& h) { put16(h, find(h, "Alpha") - 4, 65535); },
         create},
        {"value name length past its cell",
         [&](std::string& h) { put16(h, find(h, "v5") - 18, 0x7000); }, add_new},
        {"data length past its cell",
         [&](std::string& h) { put32(h, find(h, "v5") - 16, 0x7FFFFF00); }, set_v5},
        {"inline data longer than 4",
         [&](std::string& h) { put32(h, find(h, "dw") - 16, 0x80000009); }, set_dw},
        {"value count past its list",
         [&](std::string& h) { put32(h, find(h, "Alpha") - 76 + 36, 0x00FFFFFF); }, add_new},
        {"list count past its cell", [&](std::string& h) { put16(h, find(h, "lh") + 2, 0xFFFF); },
         create},
        {"ri naming itself",
         [&](std::string& h) {
             size_t ri = find(h, "ri");
             put32(h, ri + 4, uint32_t(ri - 4 - 4096));
         },
         create},
        {"nested ri", [&](std::string& h) { h.replace(find(h, "lh"), 2, "ri"); }, create},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.damage(bytes);
        HiveFile hive(bytes);
        {
            auto key = hive.Open(false);
            ASSERT_NE(key, nullptr);
            // Reading the whole tree ends, whatever it finds.
            for (uint32_t i = 0; i < key->subkey_count(); ++i) {
                auto sub = key->open_key(key->subkey_name(i));
                if (!sub) continue;
                for (uint32_t v = 0; v < sub->value_count(); ++v) {
                    uint32_t type = 0;
                    std::vector<uint8_t> data;
                    sub->value_data(v, type, data);
                    EXPECT_LE(data.size(), 8u);
                }
            }
            EXPECT_FALSE(c.change(*key));
        }
        EXPECT_TRUE(hive.Bytes() == bytes);
    }
}

}  // namespace
