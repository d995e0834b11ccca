#include "migrend/impl/dmi_table.h"

#include <gtest/gtest.h>

#include "migrend/impl/tests/platform_root.h"
#include "migrend/impl/tests/smbios_support.h"
#include "testkit/tools.h"

using namespace Migrend;
using MigrendTest::SmbiosTable;

namespace {

struct StringFact {
    const char* key;
    const char* dmidecode_keyword;
    const char* value;
};
const StringFact kStringFacts[] = {
    {"bios_vendor", "bios-vendor", "Firmware Maker"},
    {"bios_version", "bios-version", "1.2.3"},
    {"bios_release", "bios-release-date", "01/02/2020"},
    {"system_vendor", "system-manufacturer", "Machine Maker"},
    {"system_name", "system-product-name", "Model X"},
    {"system_version", "system-version", "v2"},
    {"system_serial", "system-serial-number", "SN-123"},
    {"system_sku", "system-sku-number", "SKU-9"},
    {"system_family", "system-family", "Family F"},
    {"board_vendor", "baseboard-manufacturer", "Board Maker"},
    {"board_product", "baseboard-product-name", "Board B"},
    {"board_version", "baseboard-version", "rev A"},
    {"board_serial", "baseboard-serial-number", "BSN-1"},
    {"box_vendor", "chassis-manufacturer", "Box Maker"},
    {"box_version", "chassis-version", "box v1"},
    {"box_serial", "chassis-serial-number", "CSN-7"},
    {"box_asset", "chassis-asset-tag", "Asset 42"},
};

TEST(DmiTable, FactsFromTheMemoryImage) {
    MigrendTest::PlatformRoot root;
    // An entry point at an address that is not a multiple of 16.
    root.Write("/dev/mem",
               MigrendTest::MemoryImage(MigrendTest::SampleTable(true), 0xF0005, 0xE1000));
    DmiTable table;
    for (const StringFact& f : kStringFacts) {
        std::string value;
        EXPECT_TRUE(table.GetString(f.key, value)) << f.key;
        EXPECT_EQ(value, f.value) << f.key;
    }
    struct Flag {
        const char* key;
        bool value;
    } flags[] = {{"pci", true},  {"isa", false}, {"flash", true},     {"bootcd", true},
                 {"pnp", false}, {"acpi", true}, {"usblegacy", true}, {"agp", false}};
    for (const Flag& f : flags) {
        bool value = !f.value;
        EXPECT_TRUE(table.GetFlag(f.key, value)) << f.key;
        EXPECT_EQ(value, f.value) << f.key;
    }
    struct Number {
        const char* key;
        uint32_t value;
    } numbers[] = {{"bios_start", 0xE800},
                   {"bios_major", 4},
                   {"bios_minor", 6},
                   {"embedded_controller_major", 0xFF},
                   {"wake_up_type", 6}};
    for (const Number& n : numbers) {
        uint32_t value = 0;
        EXPECT_TRUE(table.GetNumber(n.key, value)) << n.key;
        EXPECT_EQ(value, n.value) << n.key;
    }
    std::string text;
    bool flag;
    EXPECT_FALSE(table.GetString("BIOS_VENDOR", text));  // names are case-sensitive
    EXPECT_FALSE(table.GetFlag("bios_vendor", flag));
}

// Bytes of the sample table with one structure of a type cut short or
// damaged; every lookup stays inside the table.
TEST(DmiTable, HostileTables) {
    struct Case {
        const char* name;
        SmbiosTable table;
        const char* string_key;
        const char* number_key;
    };
    std::vector<Case> cases;
    {
        // The last structure's length byte claims more than the table holds.
        SmbiosTable t;
        std::vector<uint8_t> system(0x1B, 0);
        system[4] = 1;
        MigrendTest::AddStructure(t, 1, system, {"M"});
        t.bytes.resize(10);
        cases.push_back({"length byte past the table end", t, "system_sku", "wake_up_type"});
    }
    {
        SmbiosTable t;
        std::vector<uint8_t> system(0x1B, 0);
        system[4] = 1;
        system[5] = 7;  // only one string present
        MigrendTest::AddStructure(t, 1, system, {"M"});
        cases.push_back({"string number past the set", t, "system_name", nullptr});
    }
    {
        SmbiosTable t;
        std::vector<uint8_t> system(0x1B, 0);
        system[4] = 1;
        system[5] = 2;
        MigrendTest::AddStructure(t, 1, system, {"M"});
        t.bytes.resize(t.bytes.size() - 2);  // "M" without its zero, no double zero
        cases.push_back({"no double zero", t, "system_vendor", nullptr});
    }
    {
        SmbiosTable t;
        std::vector<uint8_t> system(8, 0);
        system[4] = 1;
        MigrendTest::AddStructure(t, 1, system, {"M"});
        cases.push_back({"field past the formatted part", t, "system_sku", "wake_up_type"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DmiTable table;
        table.Assign(c.table.bytes, c.table.structures);
        std::string text = "unchanged";
        EXPECT_FALSE(table.GetString(c.string_key, text));
        EXPECT_EQ(text, "unchanged");
        if (c.number_key) {
            uint32_t number = 0;
            EXPECT_FALSE(table.GetNumber(c.number_key, number));
        }
    }
}

TEST(DmiTable, NoTableFound) {
    struct Case {
        const char* name;
        std::string mem;
    } cases[] = {
        {"table address past the file",
         MigrendTest::MemoryImage(MigrendTest::SampleTable(true), 0xF0010, 0x200000)},
        {"bad checksum",
         [] {
             std::string m =
                 MigrendTest::MemoryImage(MigrendTest::SampleTable(true), 0xF0010, 0xE0000);
             m[0xF0010 + 14] ^= 1;
             return m;
         }()},
        {"memory image too short", std::string(0xF0008, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MigrendTest::PlatformRoot root;
        root.Write("/dev/mem", c.mem);
        DmiTable table;
        bool flag = false;
        EXPECT_FALSE(table.GetFlag("acpi", flag));
        EXPECT_FALSE(table.Loaded());
    }
    MigrendTest::PlatformRoot none;
    DmiTable table;
    bool flag = false;
    EXPECT_FALSE(table.GetFlag("acpi", flag));
}

// Every string fact against dmidecode's reading of the same table.
TEST(DmiTableIntegration, AgainstDmidecode) {
    if (!TestSupport::RequireTool("dmidecode")) return;
    SmbiosTable t = MigrendTest::SampleTable(true);
    // dmidecode's dump form: the entry point at 0, the table at 32.
    std::string dump = MigrendTest::EntryPoint(t, 32, uint16_t(t.bytes.size()));
    dump.resize(32, '\0');
    dump.append(t.bytes.begin(), t.bytes.end());
    MigrendTest::PlatformRoot root;
    root.Write("/dump.bin", dump);
    for (const StringFact& f : kStringFacts) {
        auto run = TestSupport::RunTool(
            {"dmidecode", "--from-dump", root.Path("/dump.bin"), "-s", f.dmidecode_keyword});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, std::string(f.value) + "\n") << f.dmidecode_keyword;
    }
    // The BIOS release numbers, which dmidecode prints as major.minor.
    root.Write("/dev/mem", MigrendTest::MemoryImage(t, 0xF0000, 0xE0000));
    DmiTable table;
    uint32_t major = 0, minor = 0;
    ASSERT_TRUE(table.GetNumber("bios_major", major));
    ASSERT_TRUE(table.GetNumber("bios_minor", minor));
    auto run = TestSupport::RunTool(
        {"dmidecode", "--from-dump", root.Path("/dump.bin"), "-s", "bios-revision"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.out, std::to_string(major) + "." + std::to_string(minor) + "\n");
}

}  // namespace
