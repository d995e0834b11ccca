// Hives filled by hivexregedit, read and changed here, and judged by
// hivexsh, hivexget and hivexregedit --export.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "registry/tests/hive_support.h"
#include "testkit/tools.h"

using Registry::file_reg;
using RegistryTest::HiveFile;

namespace {

// Checks the registry code against the hivex tools. A test describes keys and values as a tree,
// renders it as .reg text and has hivexregedit merge that into a minimal hive, whose bytes the
// code under test then reads or changes. For a changed hive the expected tree is merged into a
// second minimal hive and the text exports of both are compared, since the cell layouts may differ
// where the contents agree. The fixture skips its tests when a tool is absent.
struct RegValue {
    std::string name;
    uint32_t type;
    std::string data;
};

// Types are written as raw hex whatever they are, so type 4 holding 5 becomes
// "Dw"=hex(4):05,00,00,00 and type 11 appears as hex(b). Names go in unescaped and must hold no
// quote or backslash.
std::string Hex(const RegValue& v) {
    std::string out = "\"" + v.name + "\"=hex(" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%x", v.type);
        return std::string(b);
    }() + "):";
    for (size_t i = 0; i < v.data.size(); ++i) {
        char b[4];
        // Without the cast a negative char would widen to ffffffff instead of printing as ff.
        std::snprintf(b, sizeof b, "%02x", uint8_t(v.data[i]));
        out += (i ? "," : "") + std::string(b);
    }
    return out;
}

// A .reg text of keys (paths below the root) and their values.
using Tree = std::map<std::string, std::vector<RegValue>>;

// The map sorts its paths, and a path comes before the longer ones that begin with it, so a parent
// key is written ahead of its subkeys.
std::string RegText(const Tree& tree) {
    std::string out = "Windows Registry Editor Version 5.00\n\n";
    for (const auto& [path, values] : tree) {
        out += "[\\" + path + "]\n";
        for (const RegValue& v : values) out += Hex(v) + "\n";
        out += "\n";
    }
    return out;
}

// Takes ASCII only and puts a zero byte after each character, which makes little-endian UTF-16:
// "a" gives 61 00, and 00 00 more with the closing NUL.
std::string Utf16(const std::string& ascii, bool nul = true) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    if (nul) out += std::string(2, '\0');
    return out;
}

std::u16string U(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The values of every type and size the tests use.
std::vector<RegValue> TypedValues() {
    // Lengths are spelled out where the data holds NULs, since a bare literal would end at the
    // first one. Bin, Four and Five lie around the 4-byte limit up to which a value record holds
    // its data itself.
    return {
        {"Str", 1, Utf16("System32")},
        {"Expand", 2, Utf16("%SystemRoot%\\x")},
        {"Bin", 3, std::string("\x01\x02\x03", 3)},
        {"Dw", 4, std::string("\x05\x00\x00\x00", 4)},
        {"Multi", 7, Utf16("a") + Utf16("b") + std::string(2, '\0')},
        {"Qw", 11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"Empty", 3, ""},
        {"Four", 3, "abcd"},
        {"Five", 3, "abcde"},
    };
}

// A SYSTEM-like tree: hundreds of services under one key.
Tree SystemTree() {
    Tree tree;
    tree["Select"] = {{"Current", 4, std::string("\x01\0\0\0", 4)}};
    tree["ControlSet001"] = {};
    tree["ControlSet001\\Services"] = {};
    for (int i = 0; i < 300; ++i) {
        char name[16];
        // Three digits keep the order by name equal to the order by number.
        std::snprintf(name, sizeof name, "Svc%03d", i);
        tree[std::string("ControlSet001\\Services\\") + name] = {
            {"Start", 4, std::string(1, char(i % 5)) + std::string(3, '\0')},
            {"ImagePath", 2, Utf16(std::string("drivers\\") + name + ".sys")}};
    }
    tree["Types"] = TypedValues();
    return tree;
}

std::string Tool(const std::vector<std::string>& argv, const std::string& input = {}) {
    Platform::RunResult r =
        input.empty() ? TestSupport::RunTool(argv) : TestSupport::RunTool(argv, input);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
    // failure the caller still gets the output and goes on.
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r.out;
}

// A hive made from the minimal base and merged with `tree` by hivexregedit.
std::string Merged(const TestSupport::TempDir& tmp, const Tree& tree, const std::string& name) {
    // The merged file stays in `tmp` under `name` besides being returned, and some tests compare
    // against it after their own copy was changed or closed.
    std::string path = tmp.File(name);
    RegistryTest::WriteBytes(path, TestSupport::MinimalHive());
    std::string reg = tmp.Write(name + ".reg", RegText(tree));
    Tool({"hivexregedit", "--merge", path, reg});
    return RegistryTest::ReadBytes(path);
}

std::string Export(const std::string& path) {
    return Tool({"hivexregedit", "--export", path, "\\"});
}

class RegistryHivexIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"hivexregedit", "hivexsh", "hivexget"})) GTEST_SKIP();
    }
};

TEST_F(RegistryHivexIntegration, TheBuilderHivesOpenInHivexsh) {
    TestSupport::TempDir tmp;
    for (uint32_t minor : {3u, 5u}) {
        std::string path = tmp.Write("min", TestSupport::MinimalHive(minor));
        // The root of the minimal hive has no subkeys, so the right listing is empty. A hive that
        // hivexsh cannot open is caught by the status check in the helper.
        EXPECT_EQ(Tool({"hivexsh", "-f", tmp.Write("s", "ls\n"), path}), "");
    }
}

TEST_F(RegistryHivexIntegration, ReadsWhatHivexWrote) {
    TestSupport::TempDir tmp;
    Tree tree = SystemTree();
    HiveFile hive(Merged(tmp, tree, "merged"));
    auto root = hive.Open(true);
    ASSERT_NE(root, nullptr);
    auto types = root->open_key(u"Types");
    ASSERT_NE(types, nullptr);
    for (const RegValue& v : TypedValues()) {
        SCOPED_TRACE(v.name);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_TRUE(types->read_value(U(v.name), type, data));
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(std::string(data.begin(), data.end()), v.data);
        // For type 3 the output of hivexget is expected to be the bare data, so it can be compared
        // without any parsing.
        if (v.type == 3) {
            EXPECT_EQ(Tool({"hivexget", hive.path, "\\Types", v.name}), v.data);
        }
    }
    auto services = root->open_key(u"ControlSet001\\Services");
    ASSERT_NE(services, nullptr);
    // The names are joined into one text, so their order has to match the listing of hivexsh too,
    // not just the set.
    std::string listed;
    for (uint32_t i = 0; i < services->subkey_count(); ++i) {
        std::u16string n = services->subkey_name(i);
        listed += std::string(n.begin(), n.end()) + "\n";
    }
    EXPECT_EQ(listed, Tool({"hivexsh", "-f", tmp.Write("ls", "cd \\ControlSet001\\Services\nls\n"),
                            hive.path}));
    EXPECT_EQ(services->subkey_count(), 300u);
    auto svc = root->open_key(u"ControlSet001\\Services\\Svc123");
    ASSERT_NE(svc, nullptr);
    // 123 % 5 is 3. The default of 9 lies outside the stored range of 0 to 4, so a missing value
    // cannot pass for a read one.
    EXPECT_EQ(svc->get_dword(u"Start", 9), 3u);
}

TEST_F(RegistryHivexIntegration, UnchangedOpenAndCloseKeepEveryByte) {
    TestSupport::TempDir tmp;
    std::string bytes = Merged(tmp, SystemTree(), "merged");
    HiveFile hive(bytes);
    {
        auto root = hive.Open(false);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->subkey_count(), 3u);
        // A deletion that finds nothing must not mark the hive as changed, or the close would
        // rewrite it and the comparison below would fail.
        EXPECT_FALSE(root->delete_key(u"Missing"));
    }
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", "-s", hive.path, tmp.File("merged")}), 0);
}

// The same changes made here and by hivexregedit export alike.
TEST_F(RegistryHivexIntegration, ChangesExportAsHivexMadeThem) {
    TestSupport::TempDir tmp;
    Tree tree = SystemTree();
    HiveFile hive(Merged(tmp, tree, "merged"));
    Tree changes;
    changes["Types"] = {
        {"Dw", 1, Utf16("now a string")},     // another type on a name
        {"Four", 3, "abcdefgh"},              // grows into a cell
        {"Five", 3, "ab"},                    // shrinks into the record
        {"Big", 3, std::string(40000, 'B')},  // a "db" record
        {"New", 4, std::string("\x07\0\0\0", 4)},
    };
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ControlSet001\\Services\\New%03d", i);
        changes[name] = {{"Start", 4, std::string("\x02\0\0\0", 4)}};
    }
    changes["Added\\Deeper\\Deepest"] = {{"S", 1, Utf16("x")}};
    changes["Added"] = {};
    changes["Added\\Deeper"] = {};
    {
        auto root = hive.Open(false);
        ASSERT_NE(root, nullptr);
        for (const auto& [path, values] : changes) {
            std::u16string p;
            for (char c : path) p += char16_t(uint8_t(c));
            // For a path that exists already, such as Types, this has to give the present key with
            // its values intact, because the expected tree keeps the ones not named in `changes`.
            auto key = root->create_key(p);
            ASSERT_NE(key, nullptr) << path;
            for (const RegValue& v : values) {
                std::u16string n;
                for (char c : v.name) n += char16_t(uint8_t(c));
                ASSERT_TRUE(key->set_value(n, v.data.data(), uint32_t(v.data.size()), v.type))
                    << v.name;
            }
        }
        std::string why;
        ASSERT_TRUE(root->commit(&why)) << why;
    }
    Tree all = tree;
    for (const auto& [path, values] : changes) {
        auto& into = all[path];
        for (const RegValue& v : values) {
            // A changed name keeps its place in the list and a new one goes to the end, so no name
            // occurs twice in the text given to hivexregedit.
            bool found = false;
            for (RegValue& old : into)
                if (old.name == v.name) old = v, found = true;
            if (!found) into.push_back(v);
        }
    }
    std::string oracle = tmp.File("oracle");
    RegistryTest::WriteBytes(oracle, TestSupport::MinimalHive());
    Tool({"hivexregedit", "--merge", oracle, tmp.Write("all.reg", RegText(all))});
    EXPECT_EQ(Export(hive.path), Export(oracle));
    // One segment of a "db" record holds at most 16344 bytes, so 40000 bytes take three: 16344,
    // 16344 and 7312. Reading the value with hivexget shows that they join up again.
    EXPECT_EQ(Tool({"hivexget", hive.path, "\\Types", "Big"}), std::string(40000, 'B'));
    std::string ls = tmp.Write("ls", "cd \\ControlSet001\\Services\nls\n");
    EXPECT_EQ(Tool({"hivexsh", "-f", ls, hive.path}), Tool({"hivexsh", "-f", ls, oracle}));
}

TEST_F(RegistryHivexIntegration, DeletionsLeaveASoundHive) {
    TestSupport::TempDir tmp;
    Tree tree = SystemTree();
    HiveFile hive(Merged(tmp, tree, "merged"));
    {
        auto root = hive.Open(false);
        auto services = root->open_key(u"ControlSet001\\Services");
        ASSERT_NE(services, nullptr);
        // Every second service goes, 150 of the 300, which spreads the removals over the whole
        // subkey list instead of one end of it.
        for (int i = 0; i < 300; i += 2) {
            char name[16];
            std::snprintf(name, sizeof name, "Svc%03d", i);
            ASSERT_TRUE(services->delete_key(U(name))) << name;
        }
        auto types = root->open_key(u"Types");
        ASSERT_TRUE(types->delete_value(u"Bin"));
        ASSERT_TRUE(root->commit());
    }
    Tree expected = tree;
    for (int i = 0; i < 300; i += 2) {
        char name[40];
        std::snprintf(name, sizeof name, "ControlSet001\\Services\\Svc%03d", i);
        expected.erase(name);
    }
    auto& types = expected["Types"];
    for (size_t i = 0; i < types.size(); ++i)
        if (types[i].name == "Bin") types.erase(types.begin() + long(i));
    std::string oracle = tmp.File("oracle");
    RegistryTest::WriteBytes(oracle, TestSupport::MinimalHive());
    Tool({"hivexregedit", "--merge", oracle, tmp.Write("all.reg", RegText(expected))});
    EXPECT_EQ(Export(hive.path), Export(oracle));
}

// A second session continues in the last bin the first one wrote.
TEST_F(RegistryHivexIntegration, ASecondSessionResumesTheLastBin) {
    TestSupport::TempDir tmp;
    HiveFile hive(Merged(tmp, {{"Base", {{"A", 4, std::string("\x01\0\0\0", 4)}}}}, "merged"));
    // Each pass opens, commits and closes, so the next one has only the file to learn from where
    // the last bin has room.
    for (const char16_t* name : {u"First", u"Second", u"Third"}) {
        auto root = hive.Open(false);
        ASSERT_NE(root, nullptr);
        auto key = root->create_key(name);
        ASSERT_NE(key, nullptr);
        ASSERT_TRUE(key->set_binary(u"v", "12345", 5));
        ASSERT_TRUE(root->commit());
    }
    Tree expected{{"Base", {{"A", 4, std::string("\x01\0\0\0", 4)}}},
                  {"First", {{"v", 3, "12345"}}},
                  {"Second", {{"v", 3, "12345"}}},
                  {"Third", {{"v", 3, "12345"}}}};
    std::string oracle = tmp.File("oracle");
    RegistryTest::WriteBytes(oracle, TestSupport::MinimalHive());
    Tool({"hivexregedit", "--merge", oracle, tmp.Write("all.reg", RegText(expected))});
    EXPECT_EQ(Export(hive.path), Export(oracle));
    // The three sessions share one new bin.
    EXPECT_EQ(hive.Bytes().size(), RegistryTest::ReadBytes(tmp.File("merged")).size() + 4096);
}

}  // namespace
