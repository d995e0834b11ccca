#include "migrend/impl/pci_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/tests/platform_root.h"
#include "processor/error.h"
#include "testkit/tools.h"

using namespace Migrend;

namespace {

std::string Config(uint16_t vendor, uint16_t device, uint8_t revision, uint16_t class_code,
                   uint32_t subsystem, size_t size = 256) {
    std::string c(size, '\0');
    auto put = [&c](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            if (at + i < c.size()) c[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, vendor, 2);
    put(2, device, 2);
    put(8, revision, 1);
    put(9, 0x8A, 1);  // programming interface, not kept
    put(10, class_code, 2);
    put(44, subsystem, 4);
    return c;
}

TEST(PciIds, EightIdentifiers) {
    struct Case {
        uint16_t vendor, device, class_code;
        uint32_t subsystem;
        uint8_t revision;
        HardwareIdList ids;
    } cases[] = {
        {0x8086,
         0x7190,
         0x0600,
         0,
         3,
         {"PCI\\VEN_8086&DEV_7190&SUBSYS_00000000&REV_03", "PCI\\VEN_8086&DEV_7190&SUBSYS_00000000",
          "PCI\\VEN_8086&DEV_7190&REV_03", "PCI\\VEN_8086&DEV_7190",
          "PCI\\VEN_8086&DEV_7190&CC_0600", "PCI\\VEN_8086&CC_0600", "PCI\\VEN_8086",
          "PCI\\CC_0600"}},
        {0x10de,
         0x0a2b,
         0x0300,
         0xabcd10de,
         0xa2,
         {"PCI\\VEN_10DE&DEV_0A2B&SUBSYS_ABCD10DE&REV_A2", "PCI\\VEN_10DE&DEV_0A2B&SUBSYS_ABCD10DE",
          "PCI\\VEN_10DE&DEV_0A2B&REV_A2", "PCI\\VEN_10DE&DEV_0A2B",
          "PCI\\VEN_10DE&DEV_0A2B&CC_0300", "PCI\\VEN_10DE&CC_0300", "PCI\\VEN_10DE",
          "PCI\\CC_0300"}},
    };
    for (const Case& c : cases) {
        HardwareIdList ids = {"stale"};
        BuildPciHardwareIds(ids, c.vendor, c.device, c.class_code, c.subsystem, c.revision);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(PciIds, ClassFiltersAndSameDevice) {
    HardwareIdList ide, scsi, vga;
    BuildPciHardwareIds(ide, 0x8086, 0x7111, 0x0101, 0, 1);
    BuildPciHardwareIds(scsi, 0x1000, 0x0030, 0x0100, 0, 1);
    BuildPciHardwareIds(vga, 0x1234, 0x1111, 0x0300, 0, 2);
    ClassCodeFilter storage{0x01, 0xFF, 0xFF, {}};
    EXPECT_TRUE(ClassCodeMatches(storage, ide));
    EXPECT_TRUE(ClassCodeMatches(storage, scsi));
    EXPECT_FALSE(ClassCodeMatches(storage, vga));
    EXPECT_EQ(storage.pattern, "CC_01");
    ClassCodeFilter ide_only{0x01, 0x01, 0xFF, {}};
    EXPECT_TRUE(ClassCodeMatches(ide_only, ide));
    EXPECT_FALSE(ClassCodeMatches(ide_only, scsi));
    ClassCodeFilter with_interface{0x01, 0x01, 0x8A, {}};
    EXPECT_FALSE(ClassCodeMatches(with_interface, ide));
    EXPECT_EQ(with_interface.pattern, "CC_01018A");

    HardwareIdList lower = ide;
    for (auto& id : lower)
        std::transform(id.begin(), id.end(), id.begin(),
                       [](char ch) { return char(std::tolower(ch)); });
    EXPECT_TRUE(SameHardwareIds(ide, lower));
    EXPECT_FALSE(SameHardwareIds(ide, scsi));
    HardwareIdList shorter(ide.begin(), ide.end() - 1);
    EXPECT_FALSE(SameHardwareIds(ide, shorter));
}

TEST(PciIds, BusFoldersUnderThePlatformRoot) {
    MigrendTest::PlatformRoot root;
    root.Write("/proc/bus/pci/devices", "0000\t80867190\t0\n");
    root.Write("/proc/bus/pci/00/00.0", Config(0x8086, 0x7190, 3, 0x0600, 0));
    root.Write("/proc/bus/pci/0a/01.0", Config(0x1000, 0x0030, 1, 0x0100, 0x10001000));
    root.Write("/proc/bus/pci/10/02.1", Config(0x10de, 0x0a2b, 0xa2, 0x0300, 0xabcd10de));
    // A bus of a second domain is passed over, even with a short file.
    root.Write("/proc/bus/pci/0001:00/00.0", Config(0x1af4, 0x1000, 0, 0x0200, 0, 64));
    DeviceList devices = {{"stale"}};
    CollectPciDeviceIds(devices);
    ASSERT_EQ(devices.size(), 3u);
    std::vector<std::string> first;
    for (const auto& d : devices) {
        ASSERT_EQ(d.size(), 8u);
        first.push_back(d[0]);
    }
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"PCI\\VEN_1000&DEV_0030&SUBSYS_10001000&REV_01",
                                               "PCI\\VEN_10DE&DEV_0A2B&SUBSYS_ABCD10DE&REV_A2",
                                               "PCI\\VEN_8086&DEV_7190&SUBSYS_00000000&REV_03"}));
}

TEST(PciIds, FailuresOfTheWalk) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"no /proc/bus/pci", {}},
        {"no device", {{"/proc/bus/pci/devices", ""}}},
        {"a 64-byte device file fails the whole walk",
         {{"/proc/bus/pci/00/00.0", Config(0x8086, 0x7190, 3, 0x0600, 0)},
          {"/proc/bus/pci/00/01.0", Config(0x8086, 0x7191, 3, 0x0600, 0, 64)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MigrendTest::PlatformRoot root;
        for (const auto& [path, bytes] : c.files) root.Write(path, bytes);
        DeviceList devices = {{"stale"}};
        try {
            CollectPciDeviceIds(devices);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Err::PciEnumerationFailed);
        }
        EXPECT_TRUE(devices.empty());
    }
}

std::string Joined(const HardwareIdList& ids) {
    std::string out;
    for (const std::string& id : ids) out += id + " ";
    return out;
}

// This machine's own functions against lspci's reading of the same files.
TEST(PciIdsIntegration, ThisMachineAgainstLspci) {
    if (!TestSupport::RequireTool("lspci")) return;
    if (!TestSupport::IsRoot()) {
        TestSupport::Skip("reading whole PCI configuration headers needs root");
        return;
    }
    if (!std::filesystem::exists("/proc/bus/pci")) {
        TestSupport::Skip("this kernel has no /proc/bus/pci");
        return;
    }
    auto run = TestSupport::RunTool({"lspci", "-A", "linux-proc", "-n", "-mm", "-v"});
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.status, 0) << run.err;
    // Records of "Tag:\tvalue" lines, separated by blank lines.
    std::vector<std::string> expected;
    std::istringstream in(run.out);
    std::map<std::string, std::string> rec;
    auto flush = [&] {
        if (rec.empty()) return;
        auto hex = [&](const char* key) {
            return rec.count(key) ? std::stoul(rec[key], nullptr, 16) : 0ul;
        };
        HardwareIdList ids;
        uint32_t subsystem = uint32_t(hex("SDevice") << 16 | hex("SVendor"));
        BuildPciHardwareIds(ids, uint16_t(hex("Vendor")), uint16_t(hex("Device")),
                            uint16_t(hex("Class")), subsystem, uint8_t(hex("Rev")));
        expected.push_back(Joined(ids));
        rec.clear();
    };
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            flush();
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        rec[line.substr(0, colon)] = value;
    }
    flush();
    ASSERT_FALSE(expected.empty());
    DeviceList devices;
    CollectPciDeviceIds(devices);
    std::vector<std::string> found;
    for (const auto& d : devices) found.push_back(Joined(d));
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

}  // namespace
