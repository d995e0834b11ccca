// The BCD store read and changed through the hive code: the store is made by
// hivexregedit --merge (objects, elements, MBR device records, a GPT record,
// a longer device element, short and missing elements) beside a bootmgr
// file, and every change is judged by hivexregedit --export of the element.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "products/ordo/cfg_os/bcd_store.h"
#include "testkit/hive_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;

namespace {

// The last digit rises with the place in the store, so the tests can index what Entries() returns:
// kManager is 0, kSeven 1, kGpt 2, kShort 3, kNumbered 4 and kBare 5. An object added between them
// shifts the later indices.
const char kManager[] = "{11111111-0000-0000-0000-000000000001}";
const char kSeven[] = "{22222222-0000-0000-0000-000000000002}";
const char kGpt[] = "{33333333-0000-0000-0000-000000000003}";
const char kShort[] = "{44444444-0000-0000-0000-000000000004}";
const char kNumbered[] = "{55555555-0000-0000-0000-000000000005}";
const char kBare[] = "{66666666-0000-0000-0000-000000000006}";

// A failing tool is recorded with EXPECT, which does not stop the test: the caller goes on with
// whatever was printed, so the first failure reported is the one to look at.
std::string Tool(const std::vector<std::string>& argv) {
    Platform::RunResult r = TestSupport::RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

// Writes the low width bytes of v, lowest byte first. Nothing is range checked: at + width must
// stay within d, and width may be 8 at most. Put(d, 0x20, 1048576, 8) stores 00 00 10 00 00 00 00
// 00.
void Put(std::vector<uint8_t>& d, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A device record: kind, offset or number, partition style, signature.
std::vector<uint8_t> Record(size_t size, uint32_t kind, uint64_t place, uint32_t style,
                            uint32_t signature) {
    // Bytes that are not set below stay zero. The last field ends at 0x3C (60), so the 87-byte
    // record still holds every field and differs from a full one by its length alone.
    std::vector<uint8_t> d(size, 0);
    Put(d, 0x10, kind, 4);
    Put(d, 0x18, 0x48, 4);
    Put(d, 0x20, place, 8);
    Put(d, 0x34, style, 4);
    Put(d, 0x38, signature, 4);
    // Gives the bytes past 88 a recognizable pattern, so that a change that cuts or clears the
    // tail shows in the export. Byte 88 gets 0xA8, since 88 % 16 is 8; records of 88 bytes or
    // fewer get no tail.
    for (size_t i = 88; i < size; ++i) d[i] = uint8_t(0xA0 + i % 16);
    return d;
}

// Lower-case digits joined by commas, the spelling hivexregedit exports, so that results can be
// compared as plain text. The buffer of four holds a comma, two digits and the terminating zero.
std::string Hex(const std::vector<uint8_t>& d) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < d.size(); ++i) {
        std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", d[i]);
        out += b;
    }
    return out;
}

std::string Element(const std::string& object, const std::string& type, const std::string& value) {
    return "[\\Objects\\" + object + "\\Elements\\" + type + "]\n\"Element\"=" + value + "\n\n";
}
std::string Bin(const std::vector<uint8_t>& d) {
    return "hex(3):" + Hex(d);
}

// Members are initialized in the order they are declared, so tmp has to stay ahead of hive. The
// records are kept as members because the tests work out the expected exports from them.
struct Store {
    TestSupport::TempDir tmp;
    std::string hive = tmp.File("Boot/BCD");
    // The place is in bytes while the parser's offsets are in sectors: 1048576 / 512 is the 2048
    // the first test expects.
    std::vector<uint8_t> seven_os = Record(88, 6, 1048576, 1, 0x12345678);
    std::vector<uint8_t> seven_loader = Record(120, 6, 1048576, 1, 0x12345678);
    std::vector<uint8_t> gpt = Record(88, 6, 0x1111222233334444ull, 0, 0x55556666);
    std::vector<uint8_t> shorter = Record(87, 6, 1048576, 1, 0x12345678);
    std::vector<uint8_t> numbered = Record(88, 2, 3, 1, 0x12345678);

    Store() {
        // Has to have content: the last test shows that the store does not open beside an empty
        // bootmgr.
        tmp.Write("bootmgr", std::string(4096, 'B'));
        mkdir(tmp.File("Boot").c_str(), 0755);
        tmp.Write("Boot/BCD", TestSupport::MinimalHive());
        std::string reg = "Windows Registry Editor Version 5.00\n\n[\\Objects]\n\n";
        for (const char* o : {kManager, kSeven, kGpt, kShort, kNumbered})
            reg += std::string("[\\Objects\\") + o + "]\n\n[\\Objects\\" + o + "\\Elements]\n\n";
        reg += Element(kManager, "23000003", std::string("\"") + kSeven + "\"");
        reg += Element(kManager, "25000004", Bin({30, 0, 0, 0, 0, 0, 0, 0}));
        // The value is escaped twice, for C++ and for the reg syntax: four backslashes here are
        // two in the file and one in the store.
        reg += Element(kSeven, "12000002", "\"\\\\Windows\\\\system32\\\\winload.exe\"");
        reg += Element(kSeven, "12000004", "\"Windows 7\"");
        reg += Element(kSeven, "22000002", "\"\\\\Windows\"");
        reg += Element(kSeven, "21000001", Bin(seven_os));
        reg += Element(kSeven, "11000001", Bin(seven_loader));
        reg += Element(kGpt, "21000001", Bin(gpt));
        reg += Element(kGpt, "12000002", "\"\\\\Windows\\\\system32\\\\winload.efi\"");
        reg += Element(kShort, "21000001", Bin(shorter));
        reg += Element(kShort, "12000002", "\"\\\\Windows\\\\notsystem32\\\\winload.exe\"");
        reg += Element(kNumbered, "21000001", Bin(numbered));
        reg += Element(kNumbered, "12000002", "\"\\\\ntldr\"");
        // Left out of the loop above so that it gets a key and a value but no Elements subkey;
        // Entries() returns null in its place.
        reg += std::string("[\\Objects\\") + kBare + "]\n\"Kind\"=dword:00000001\n\n";
        Tool({"hivexregedit", "--merge", hive, tmp.Write("bcd.reg", reg)});
    }

    // The exported "Element" line of an element ("" when absent).
    std::string Exported(const std::string& object, const std::string& type,
                         const std::string& name = "Element") {
        std::string out = Tool(
            {"hivexregedit", "--export", hive, "\\Objects\\" + object + "\\Elements\\" + type});
        // The opening quote belongs to the search text. Without it, a search for Element would
        // also match the end of a longer value name in the same export.
        std::string want = "\"" + name + "\"=";
        size_t at = out.find(want);
        if (at == std::string::npos) return "";
        size_t end = out.find('\n', at);
        // When the value is on the last line and no newline follows, end is npos; the count is
        // then huge and substr stops at the end of the text.
        return out.substr(at + want.size(), end - at - want.size());
    }
};

class BcdStoreHivex : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"hivexregedit"})) GTEST_SKIP();
    }
};

std::unique_ptr<nt_boot_parser> Open(Store& s) {
    // The directory object lives only for this call, while the parser returned is used after it is
    // gone.
    posix_dir root(s.tmp.Path());
    return vista_bmgr_parser::open(&root);
}

// Every entry by its object name, in store order; null for an object
// without "Elements".
std::vector<std::unique_ptr<nt_boot_entry>> Entries(nt_boot_parser& p) {
    std::vector<std::unique_ptr<nt_boot_entry>> out;
    auto it = p.entries();
    // The loop keeps null entries instead of dropping them, so an index stays the object's place
    // in the store. A null iterator gives an empty list.
    for (; it && it->valid(); it->next()) out.push_back(it->entry());
    return out;
}

TEST_F(BcdStoreHivex, EntriesReadAsTheStoreHoldsThem) {
    Store s;
    auto p = Open(s);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->loader_generation(), 2u);
    auto e = Entries(*p);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_FALSE(e[5]) << "an object without Elements gives no entry";

    nt_boot_entry& seven = *e[1];
    EXPECT_EQ(seven.title(), u"Windows 7");
    EXPECT_EQ(seven.system_root(), u"Windows");
    EXPECT_TRUE(seven.is_windows_loader());
    EXPECT_FALSE(seven.is_ntldr_chain());
    uint64_t offset = 0;
    uint32_t signature = 0;
    EXPECT_TRUE(seven.get_os_offset(offset));
    EXPECT_EQ(offset, 2048u);
    EXPECT_TRUE(seven.get_loader_offset(offset));
    EXPECT_TRUE(seven.get_os_signature(signature));
    EXPECT_EQ(signature, 0x12345678u);
    int32_t n = 0;
    // Kind 6 names the partition by offset and signature, so the getters by partition number and
    // by BIOS disk have to refuse it.
    EXPECT_FALSE(seven.get_os_partition(n));
    EXPECT_FALSE(seven.get_os_bios_disk(n));
    // device_text() starts with the record in hex without commas: 88 bytes give 176 digits, and
    // the system root with its backslash follows from position 176.
    std::string digits = Hex(s.seven_os);
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    EXPECT_EQ(seven.device_text().substr(0, 176), digits);
    EXPECT_EQ(seven.device_text().substr(176), "\\Windows");

    // GPT-style record: GUIDs where offset and signature would be.
    EXPECT_TRUE(e[2]->is_windows_loader());
    EXPECT_FALSE(e[2]->get_os_offset(offset));
    EXPECT_FALSE(e[2]->get_os_signature(signature));
    // 87 bytes: no device; a path that is not system32 is no loader.
    EXPECT_FALSE(e[3]->get_os_offset(offset));
    EXPECT_FALSE(e[3]->get_os_signature(signature));
    EXPECT_FALSE(e[3]->is_windows_loader());
    // Partition given by number.
    EXPECT_TRUE(e[4]->get_os_partition(n));
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(e[4]->get_os_offset(offset));
    // The path \ntldr makes this entry a chain to the older loader, and the same path keeps it
    // from counting as a Windows loader.
    EXPECT_TRUE(e[4]->is_ntldr_chain());
    EXPECT_FALSE(e[4]->is_windows_loader());
}

TEST_F(BcdStoreHivex, DeviceChangesKeepTheWholeElement) {
    Store s;
    {
        auto p = Open(s);
        ASSERT_TRUE(p);
        auto e = Entries(*p);
        ASSERT_EQ(e.size(), 6u);
        // Offsets are set in sectors: 4096 becomes 4096 * 512 = 2097152 in the record's byte field
        // at 0x20.
        EXPECT_TRUE(e[1]->set_os_offset(4096));
        EXPECT_TRUE(e[1]->set_os_signature(0xCAFEF00D));
        EXPECT_TRUE(e[1]->set_loader_offset(4096));
        EXPECT_TRUE(e[1]->set_loader_signature(0xCAFEF00D));
        EXPECT_FALSE(e[1]->set_os_partition(2)) << "kind 6 has no number";
        EXPECT_FALSE(e[2]->set_os_offset(4096)) << "GPT record";
        EXPECT_FALSE(e[2]->set_os_signature(0xCAFEF00D)) << "GPT record";
        EXPECT_FALSE(e[3]->set_os_offset(4096)) << "87 bytes";
        EXPECT_FALSE(e[4]->set_os_offset(4096)) << "kind 2 has no offset";
        EXPECT_TRUE(e[4]->set_os_partition(5));
    }
    // The expected bytes are the original records with just the changed fields overwritten, so any
    // other byte touched by a setter fails the comparison. The parser and its entries are gone by
    // now, so the export shows what reached the file.
    std::vector<uint8_t> os = s.seven_os, loader = s.seven_loader, numbered = s.numbered;
    Put(os, 0x20, 4096ull * 512, 8);
    Put(os, 0x38, 0xCAFEF00D, 4);
    Put(loader, 0x20, 4096ull * 512, 8);
    Put(loader, 0x38, 0xCAFEF00D, 4);
    Put(numbered, 0x20, 5, 4);
    EXPECT_EQ(s.Exported(kSeven, "21000001"), Bin(os));
    EXPECT_EQ(s.Exported(kSeven, "11000001"), Bin(loader)) << "the tail past 88 bytes stays";
    // A refused setter must leave the element as it was, not merely return false.
    EXPECT_EQ(s.Exported(kGpt, "21000001"), Bin(s.gpt));
    EXPECT_EQ(s.Exported(kShort, "21000001"), Bin(s.shorter));
    EXPECT_EQ(s.Exported(kNumbered, "21000001"), Bin(numbered));
}

TEST_F(BcdStoreHivex, DefaultAndTimeoutKeptAndPutBack) {
    Store s;
    const std::string old_default = s.Exported(kManager, "23000003");
    const std::string old_timeout = s.Exported(kManager, "25000004");
    ASSERT_FALSE(old_default.empty());
    {
        auto p = Open(s);
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->restore_default()) << "nothing kept yet";
        EXPECT_FALSE(p->restore_timeout()) << "nothing kept yet";
        auto e = Entries(*p);
        ASSERT_EQ(e.size(), 6u);
        // Stores the new default under Element and keeps the earlier one in a second value beside
        // it, which the checks below read by its name.
        EXPECT_TRUE(p->set_default_keep(*e[4]));
        EXPECT_TRUE(p->set_timeout_keep(5));
    }
    EXPECT_NE(s.Exported(kManager, "23000003"), old_default);
    EXPECT_EQ(s.Exported(kManager, "23000003", "QorvaneElement"), old_default);
    EXPECT_EQ(s.Exported(kManager, "25000004"), Bin({5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.Exported(kManager, "25000004", "QorvaneElement"), old_timeout);
    {
        // A newly opened parser can put the values back, because what was kept lies in the store
        // and not in the first parser's memory.
        auto p = Open(s);
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->restore_default());
        EXPECT_TRUE(p->restore_timeout());
    }
    EXPECT_EQ(s.Exported(kManager, "23000003"), old_default);
    EXPECT_EQ(s.Exported(kManager, "25000004"), old_timeout);
    // Putting back also removes the kept value, so the element ends as it was before the first
    // change.
    EXPECT_EQ(s.Exported(kManager, "23000003", "QorvaneElement"), "");
    EXPECT_EQ(s.Exported(kManager, "25000004", "QorvaneElement"), "");
}

TEST_F(BcdStoreHivex, NoStoreWithoutBootmgr) {
    Store s;
    // Boot/BCD stays valid throughout; only bootmgr changes. An empty file is refused in the same
    // way as a missing one.
    s.tmp.Write("bootmgr", "");
    EXPECT_FALSE(Open(s));
    std::remove(s.tmp.File("bootmgr").c_str());
    EXPECT_FALSE(Open(s));
}

}  // namespace
