#include "migrend/impl/hal_type.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "migrend/impl/tests/platform_root.h"
#include "migrend/impl/tests/smbios_support.h"

using namespace Migrend;

namespace {

const char kCpuinfoApic[] =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nflags\t\t: fpu vme de pse tsc msr pae mce cx8 apic "
    "sep\n\n"
    "processor\t: 1\nflags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep\n\n";
const char kCpuinfoX2apic[] = "processor\t: 0\nflags\t\t: fpu x2apic sse\n\n";
const char kCpuinfoNone[] = "processor\t: 0\nflags\t\t: fpu vme sse\n\n";

TEST(HalType, SixTypesFromProcTrees) {
    struct Case {
        const char* name;
        bool acpi_folder;
        int acpi_processors;  // CPUn folders under /proc/acpi/processor
        const char* cpuinfo;
        int smbios_acpi;  // -1 no table, else the BIOS characteristics bit
        const char* hal;
        int32_t count;
    } cases[] = {
        {"ACPI, APIC, two processors by ACPI", true, 2, kCpuinfoX2apic, -1, "ACPIAPIC_MP", 2},
        {"ACPI, APIC, one processor", true, 0, kCpuinfoX2apic, -1, "ACPIAPIC_UP", 1},
        {"ACPI without APIC", true, 2, kCpuinfoNone, -1, "ACPIPIC_UP", 2},
        {"SMBIOS says ACPI", false, 0, kCpuinfoApic, 1, "ACPIAPIC_MP", 2},
        {"SMBIOS says no ACPI", false, 0, kCpuinfoApic, 0, "MPS_MP", 2},
        {"no ACPI, APIC, one processor", false, 0, kCpuinfoX2apic, -1, "MPS_UP", 1},
        {"neither", false, 0, kCpuinfoNone, -1, "E_ISA_UP", 1},
        {"no processor lines", false, 0, "flags : apic\n", -1, "MPS_UP", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MigrendTest::PlatformRoot root;
        root.Write("/proc/cpuinfo", c.cpuinfo);
        if (c.acpi_folder) root.MakeFolder("/proc/acpi");
        for (int i = 0; i < c.acpi_processors; ++i)
            root.MakeFolder("/proc/acpi/processor/CPU" + std::to_string(i));
        if (c.smbios_acpi >= 0) {
            MigrendTest::SmbiosTable table = MigrendTest::SampleTable(c.smbios_acpi != 0);
            root.Write("/dev/mem", MigrendTest::MemoryImage(table, 0xF0005, 0xE0000));
        }
        EXPECT_EQ(GetProcessorCount(), c.count);
        EXPECT_EQ(SelectHalType(), c.hal);
        DeviceList devices = {{"stale"}};
        CollectHalDeviceIds(devices);
        DeviceList expected = {{c.hal}};
        if (std::string(c.hal).rfind("ACPI", 0) == 0) expected.push_back({"*PNP0C08"});
        EXPECT_EQ(devices, expected);
    }
}

TEST(HalType, NoProc) {
    MigrendTest::PlatformRoot root;
    EXPECT_EQ(GetProcessorCount(), 0);
    EXPECT_FALSE(IsAcpiPresent());
    EXPECT_FALSE(IsApicPresent());
    EXPECT_EQ(SelectHalType(), "E_ISA_UP");
}

class FakeCpu : public CpuFacts {
public:
    bool has = true;
    uint32_t highest = 0x80000008;
    uint32_t edx = 1u << 29;
    bool HasCpuid() const override { return has; }
    CpuidResult Cpuid(uint32_t function) const override {
        CpuidResult r;
        if (function == 0x80000000) r.eax = highest;
        if (function == 0x80000001) r.edx = edx;
        return r;
    }
};

TEST(HalType, SixtyFourBitTest) {
    FakeCpu cpu;
    EXPECT_TRUE(IsCpu64Capable(cpu));
    cpu.edx = ~(1u << 29);
    EXPECT_FALSE(IsCpu64Capable(cpu));
    cpu.edx = 1u << 29;
    cpu.highest = 0x80000000;
    EXPECT_FALSE(IsCpu64Capable(cpu));
    cpu.highest = 0x80000008;
    cpu.has = false;
    EXPECT_FALSE(IsCpu64Capable(cpu));
}

// The real instruction agrees with the kernel's "lm" flag of this machine.
TEST(HalType, HostInstructionAgreesWithCpuinfo) {
    std::ifstream in("/proc/cpuinfo");
    ASSERT_TRUE(in) << "this machine has no /proc/cpuinfo";
    std::string line;
    bool lm = false, seen = false;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        seen = true;
        lm = (line + " ").find(" lm ") != std::string::npos;
        break;
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(IsCpu64Capable(), lm);
}

}  // namespace
