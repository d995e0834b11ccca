// The INF processor over local target trees: drivers ranked by their
// decorations, installed with their files (also out of gcab-made driver
// cache cabinets), old devices and static network settings cleaned, judged
// by hivexregedit, hivexget, cmp and cabextract.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "file/posix_dir.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/inf_processor.h"
#include "migrend/impl/tests/platform_root.h"
#include "migrend/impl/tests/stream_support.h"
#include "migrend/impl/tests/target_support.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"
#include "processor/errors_runtime.h"
#include "processor/nls/error_format.h"
#include "registry/file_reg.h"
#include "registry/file_reg_key.h"
#include "registry/hive_store.h"

namespace Migrend {
namespace {

using namespace MigrendTest;
namespace fs = std::filesystem;

std::unique_ptr<Inf> Parse(const std::string& text) {
    auto stream = MemoryStream(text);
    return ParseInf(stream.get(), nullptr, 0);
}

struct FakeProcessor final : ProcessorContext {
    TargetPlatform target;
    std::map<i_dir*, bool> forced;
    const TargetPlatform& Target() const override { return target; }
    bool IsLocationForced(i_dir* folder) override { return forced[folder]; }
    LocationCallback* GetLocationCallback() override { return nullptr; }
    void RaiseInstallStep(std::u16string_view) override {}
};

TEST(InfRanking, DecoratedSectionsAreChosenForPlatformAndVersion) {
    auto inf = Parse(
        "[Models]\nx=a,b\n[Models.NTx86]\nx=a,b\n[Models.NTx86.5.1]\nx=a,b\n[Models.NTx86.5.2]\n"
        "x=a,b\n[Models.NTamd64]\nx=a,b\n[Inst]\nx=1\n[Inst.NTamd64]\nx=1\n[Only]\nx=1\n"
        "[Bare]\nx=1\n");
    ASSERT_NE(inf, nullptr);
    struct Case {
        int32_t platform;
        uint32_t major, minor;
        const char16_t* base;
        SectionMode mode;
        const char16_t* expect;  // null: none
        int32_t level;
    } cases[] = {
        {PlatformCode::X86, 5, 1, u"Models", SectionMode::X86Models, u"Models.NTx86.5.1", 0},
        {PlatformCode::X86, 5, 2, u"Models", SectionMode::X86Models, u"Models.NTx86.5.2", 0},
        {PlatformCode::X86, 5, 0, u"Models", SectionMode::X86Models, u"Models.NTx86", 2},
        {PlatformCode::X86, 6, 0, u"Models", SectionMode::X86Models, u"Models.NTx86", 2},
        {PlatformCode::X64, 5, 2, u"Models", SectionMode::Models64, u"Models.NTamd64", 2},
        {PlatformCode::Itanium, 5, 2, u"Models", SectionMode::Models64, nullptr, 0},
        {PlatformCode::X86, 5, 1, u"Inst", SectionMode::Install, nullptr, 0},
        {PlatformCode::X64, 5, 1, u"Inst", SectionMode::Install, u"Inst.NTamd64", 2},
        {PlatformCode::X86, 5, 1, u"Only", SectionMode::Install, u"Only", 3},
        {PlatformCode::X64, 5, 1, u"Bare", SectionMode::Models64, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Processor::String(c.base).ToUtf8()) + " " +
                     std::to_string(c.platform) + " " + std::to_string(c.minor));
        TargetPlatform t;
        t.code = c.platform;
        t.major = c.major;
        t.minor = c.minor;
        int32_t level = -1;
        const Section* s = SelectDecoratedSection(t, *inf, c.base, c.mode, &level);
        if (!c.expect) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetName(), c.expect);
        EXPECT_EQ(level, c.level);
    }
}

TEST(InfRanking, DriverDatesAndVersions) {
    struct Case {
        const char16_t* text;
        bool ok;
        int32_t m, d, y;
    } dates[] = {{u"13/2005", true, 13, 2005, 0},
                 {u"1/2/3/4", false, 0, 0, 0},
                 {u"07/01/2001", true, 7, 1, 2001},
                 {u"", false, 0, 0, 0},
                 {u"x/1/2001", false, 0, 0, 0}};
    for (const Case& c : dates) {
        int32_t m, d, y;
        EXPECT_EQ(ParseDriverDate(c.text, m, d, y), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::vector<int32_t>({m, d, y}), std::vector<int32_t>({c.m, c.d, c.y}));
        }
    }
    auto a = Parse("[Version]\nDriverVer=07/01/2001,5.1.2600.0\n");
    auto b = Parse("[Version]\nDriverVer=07/01/2001,5.1.2600.1\n");
    auto c = Parse("[Version]\nDriverVer=08/01/2000,9.0\n");
    auto none = Parse("[Version]\nClass=x\n");
    EXPECT_EQ(CompareDriverVersions(*b, *a), 1);
    EXPECT_EQ(CompareDriverVersions(*a, *b), -1);
    EXPECT_EQ(CompareDriverVersions(*a, *c), 1);
    EXPECT_EQ(CompareDriverVersions(*none, *a), -1);
    EXPECT_EQ(CompareDriverVersions(*a, *a), 0);
}

std::string RankedInf(const std::string& driver_ver,
                      const std::string& signature = "$Windows NT$") {
    return "[Version]\nSignature=\"" + signature + "\"\nDriverVer=" + driver_ver +
           "\n[Manufacturer]\n%M%=Models,NTx86.5.1\n[Models.NTx86.5.1]\n%D%=Inst,B,A\n[Inst]"
           "\nCopyFiles=x\n"
           "[Strings]\nM=\"Maker\"\nD=\"Device\"\n";
}

TEST(InfRanking, RanksWeighIdentifierPositionCompatibilityForcednessAndDate) {
    FakeProcessor p;
    p.target.code = PlatformCode::X86;
    p.target.major = 5;
    p.target.minor = 1;
    HardwareIdList ids{"A", "B"};
    auto older = Parse(RankedInf("01/01/2001"));
    auto newer = Parse(RankedInf("01/01/2005"));
    auto w95 = Parse(RankedInf("01/01/2009", "$WINDOWS 95$"));
    LocalTarget t;
    auto forced_dir = t.Root();
    auto plain_dir = t.Windows();
    p.forced[forced_dir.get()] = true;

    // B at index 1 through value 1: rank 1; A through value 2: 0 + N = 2.
    DeviceCandidates r;
    r.ids = &ids;
    ASSERT_TRUE(RankInf(p, *older, r, false));
    ASSERT_EQ(r.candidates.size(), 2u);
    EXPECT_EQ(r.candidates.begin()->first, 1);
    EXPECT_EQ(r.candidates.rbegin()->first, 2);
    EXPECT_EQ(r.descriptions[1],
              std::make_pair(std::u16string(u"Maker"), std::u16string(u"Device")));
    EXPECT_FALSE(RankInf(p, *w95, r, false));

    struct Case {
        const char* name;
        bool first_forced, second_forced;
        bool second_wins;
    } cases[] = {
        {"newer from a plain folder wins over older", false, false, true},
        {"forced older keeps its place against newer", true, false, false},
        {"forced wins regardless of version", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first INF is the older one, the second the newer one unless a
        // forced older one is tested against a newer one.
        DeviceCandidates rec;
        rec.ids = &ids;
        const Inf& first = c.second_forced ? *newer : *older;
        const Inf& second = c.second_forced ? *older : *newer;
        ASSERT_TRUE(RankInf(p, first, rec, c.first_forced));
        rec.locations[&first] = c.first_forced ? forced_dir.get() : plain_dir.get();
        EXPECT_EQ(RankInf(p, second, rec, c.second_forced), c.second_wins);
        EXPECT_EQ(rec.candidates[1]->GetInf(), c.second_wins ? &second : &first);
    }
}

// What a line contributes depends on the sections the target can use: on
// x64 an undecorated models section or an install section decorated only
// for x86 gives nothing; a compatible match through a level-0 section ranks
// with a hardware match at the same index through a level-1 section.
TEST(InfRanking, LinesContributeOnlyThroughSectionsTheTargetUses) {
    HardwareIdList ids{"A", "B"};
    struct Case {
        const char* name;
        int32_t platform;
        std::string inf;
        std::vector<int32_t> ranks;
    } cases[] = {
        {"x64 and undecorated models",
         PlatformCode::X64,
         "[Manufacturer]\nM=Models\n[Models]\nD=Inst,A\n[Inst]\nx=1\n",
         {}},
        {"x64 and an install section for x86 only",
         PlatformCode::X64,
         "[Manufacturer]\nM=Models,NTamd64\n[Models.NTamd64]\nD=Inst,A\n[Inst.NTx86]\nx=1\n",
         {}},
        {"x64 and both decorated",
         PlatformCode::X64,
         "[Manufacturer]\nM=Models,NTamd64\n[Models.NTamd64]\nD=Inst,A\n[Inst.NTamd64]\nx=1\n",
         {4}},
        {"compatible at level 0 ties with hardware at level 1",
         PlatformCode::X86,
         "[Manufacturer]\nM=Models\nN=Other\n[Models.NTx86.5.1]\nD=Inst,X,B\n[Other.NTx86.5]\n"
         "D=Inst,B\n[Inst]\nx=1\n",
         {3}},
        {"no manufacturer", PlatformCode::X86, "[Models]\nD=Inst,A\n[Inst]\nx=1\n", {}},
        {"install section without entries",
         PlatformCode::X86,
         "[Manufacturer]\nM=Models\n[Models]\nD=Inst,A\n[Inst]\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProcessor p;
        p.target.code = c.platform;
        p.target.major = 5;
        p.target.minor = 1;
        auto inf = Parse(c.inf);
        ASSERT_NE(inf, nullptr);
        DeviceCandidates r;
        r.ids = &ids;
        EXPECT_EQ(RankInf(p, *inf, r, false), !c.ranks.empty());
        std::vector<int32_t> ranks;
        for (const auto& [rank, section] : r.candidates) ranks.push_back(rank);
        EXPECT_EQ(ranks, c.ranks);
    }
    // The level-0 section's compatible match came first; the level-1 line of
    // the same INF (same version) does not replace it.
    FakeProcessor p;
    p.target = {PlatformCode::X86, 5, 1, u""};
    auto tie = Parse(cases[3].inf);
    DeviceCandidates r;
    r.ids = &ids;
    ASSERT_TRUE(RankInf(p, *tie, r, false));
    EXPECT_EQ(r.descriptions[3].first, u"M");
}

// A date that does not parse counts as newer than one that does; a missing
// or unparsable version list leaves equal dates undecided.
TEST(InfRanking, DriverVersionComparisons) {
    struct Case {
        const char* a;
        const char* b;
        int expect;
    } cases[] = {
        {"DriverVer=xx/01/2001,1.0", "DriverVer=01/01/2001,1.0", 1},
        {"DriverVer=01/01/2001,1.0", "DriverVer=xx/01/2001,1.0", -1},
        {"DriverVer=xx", "DriverVer=yy", 0},
        {"DriverVer=01/01/2001", "DriverVer=01/01/2001,2.0", 0},
        {"DriverVer=01/01/2001,1.0", "DriverVer=01/01/2001,1.0.5", 0},
        {"DriverVer=01/01/2001,1.10", "DriverVer=01/01/2001,1.9", 1},
        {"DriverVer=02/01/2001,1.0", "DriverVer=01/31/2001,9.0", 1},
        {"Class=x", "DriverVer=01/01/2001", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        auto a = Parse(std::string("[Version]\n") + c.a + "\n");
        auto b = Parse(std::string("[Version]\n") + c.b + "\n");
        EXPECT_EQ(CompareDriverVersions(*a, *b), c.expect);
    }
    auto no_version = Parse("[Strings]\n");
    auto plain = Parse("[Version]\nDriverVer=01/01/2001\n");
    EXPECT_EQ(CompareDriverVersions(*no_version, *plain), -1);
    EXPECT_EQ(CompareDriverVersions(*plain, *no_version), 1);
    EXPECT_EQ(CompareDriverVersions(*no_version, *no_version), 0);
}

// ---------------------------------------------------------------------------
// Whole runs on target trees.

std::string Utf16Multi(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) {
        for (char ch : t) out += std::string{ch, '\0'};
        out += std::string(2, '\0');
    }
    return out + std::string(2, '\0');
}

constexpr const char* kCpuClass = "{50127DC3-0F36-415E-A6CC-4CB3BE910B65}";
constexpr const char* kNetClass = "{4D36E972-E325-11CE-BFC1-08002bE10318}";

// SYSTEM of a machine with an old processor driver (intelppm, installed by
// oem1.inf or by what InfPath names) and a network adapter with a static
// address whose card is gone.
std::string MachineSystemHive(const std::string& cpu_inf_path = "oem1.inf") {
    auto sz = [](const std::string& s) { return Utf16z(s); };
    HiveKeySpec cs = Key(
        "ControlSet001", {},
        {Key("Control", {},
             {Key("Class", {},
                  {Key(kCpuClass, {},
                       {Key("0000", {{"InfPath", 1, sz(cpu_inf_path)},
                                     {"InfSection", 1, sz("Cpu_Inst")}})}),
                   Key(kNetClass, {},
                       {Key("0000", {{"NetCfgInstanceId", 1, sz("{AD1}")},
                                     {"MatchingDeviceId", 1, sz("pci\\ven_1111&dev_2222")}})})}),
              Key("CriticalDeviceDatabase"), Key("Session Manager", {}, {Key("SFC")})}),
         Key("Enum", {},
             {Key("ACPI", {}, {Key("GenuineIntel_-_x86", {}, {Key("0", {{"X", 4, Dword(1)}})})}),
              Key("Root")}),
         Key("Services", {},
             {Key("Old", {{"Start", 4, Dword(3)}, {"Type", 4, Dword(1)}}),
              Key("intelppm", {{"Start", 4, Dword(1)}, {"Type", 4, Dword(1)}}),
              Key("{AD1}", {},
                  {Key("Parameters", {},
                       {Key("Tcpip", {{"EnableDHCP", 4, Dword(0)},
                                      {"IPAddress", 7, Utf16Multi({"10.0.0.5"})}})})}),
              Key("Tcpip", {},
                  {Key("Parameters", {},
                       {Key("Adapters", {}, {Key("{AD1}")}),
                        Key("Interfaces", {},
                            {Key("{AD1}", {{"EnableDHCP", 4, Dword(0)},
                                           {"IPAddress", 7, Utf16Multi({"10.0.0.5"})}})})})})})});
    HiveKeySpec root = Key("ROOT", {}, {Key("Select", {{"Current", 4, Dword(1)}}), std::move(cs)});
    return TestSupport::BuildHive(root);
}

std::string MachineSoftwareHive() {
    HiveKeySpec root =
        Key("ROOT", {},
            {Key("Microsoft", {},
                 {Key("Windows", {},
                      {Key("CurrentVersion", {{"DevicePath", 2, Utf16z("%SystemRoot%\\inf")}})}),
                  Key("Windows NT", {},
                      {Key("CurrentVersion", {{"CurrentVersion", 1, Utf16z("5.1")}})})})});
    return TestSupport::BuildHive(root);
}

const char* kCpuInf =
    "[Version]\nSignature=\"$Windows NT$\"\nClassGuid={50127DC3-0F36-415E-A6CC-4CB3BE910B65}\n"
    "[Manufacturer]\nIntel=Intel\n[Intel]\nCPU=Cpu_Inst,ACPI\\GenuineIntel_-_x86\n"
    "[Cpu_Inst]\nx=1\n[Cpu_Inst.NTx86.Services]\nAddService=intelppm,2,svc\n[svc]\nServiceType=1\n";

// A driver whose models are decorated; services and files as arguments.
std::string DriverInf(const std::string& service, const std::string& copy_files,
                      const std::string& dest_dirs, const std::string& guid = kNetClass,
                      const std::string& extra = "") {
    std::string inf = "[Version]\nSignature=\"$Windows NT$\"\nDriverVer=01/01/2005,1.0\n";
    if (!guid.empty()) inf += "ClassGuid=" + guid + "\n";
    return inf +
           "[Manufacturer]\n%Mfg%=Models,NTx86,NTx86.5.1,NTamd64\n"
           "[Models]\n%Dev%=Wrong_Inst,PCI\\VEN_8086&DEV_2922\n"
           "[Models.NTx86]\n%Dev%=Wrong_Inst,PCI\\VEN_8086&DEV_2922\n"
           "[Models.NTamd64]\n%Dev%=Wrong_Inst,PCI\\VEN_8086&DEV_2922\n"
           "[Models.NTx86.5.1]\n%Dev%=Drv_Inst,PCI\\VEN_8086&DEV_2922\n"
           "[Wrong_Inst]\nCopyFiles=@wrong.sys\n"
           "[Drv_Inst]\nCopyFiles=" +
           copy_files + "\n" + extra + "[Drv_Inst.Services]\nAddService=" + service + ",2," +
           service +
           "_Svc\n"
           "[" +
           service + "_Svc]\nServiceType=1\nStartType=0\nErrorControl=1\nServiceBinary=%12%\\" +
           service +
           ".sys\n"
           "[Drv.Copy]\n" +
           service +
           ".sys\n"
           "[Help.Copy]\nhelper.dll\n"
           "[DestinationDirs]\nDefaultDestDir=12\n" +
           dest_dirs +
           "[SourceDisksNames]\n1=\"Disk\",,,disk1\n"
           "[SourceDisksFiles]\n" +
           service + ".sys=1,sub\nhelper.dll=1\n[Strings]\nMfg=\"Maker\"\nDev=\"Controller\"\n";
}

DeviceList Devices() {
    DeviceList d(2);
    BuildPciHardwareIds(d[0], 0x8086, 0x2922, 0x0106, 0x12345678, 2);
    BuildPciHardwareIds(d[1], 0x1111, 0x3333, 0x0200, 0, 1);  // the new network card
    return d;
}

using Export = std::map<std::string, std::vector<std::string>>;

Export Exported(const std::string& hive) {
    std::istringstream in(RunOk({"hivexregedit", "--export", hive, "\\"}));
    Export out;
    std::string line, key;
    while (std::getline(in, line)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            key = line.substr(1, line.size() - 2);
            out[key];
        } else if (!line.empty() && !key.empty()) {
            out[key].push_back(line);
        }
    }
    return out;
}

std::string Get(const std::string& hive, const std::string& key, const std::string& value) {
    ::Platform::RunResult r = TestSupport::RunTool({"hivexget", hive, key, value});
    return r.status == 0 ? r.out : "<none>";
}

bool Same(const std::string& a, const std::string& b) {
    return TestSupport::RunTool({"cmp", a, b}).status == 0;
}

// Names of the folder that a temporary or kept copy would leave.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (!n.empty() && n[0] == '~') out.push_back(n);
    }
    return out;
}

using Files = std::map<std::string, std::string>;

struct TargetRun {
    TreeSpec spec;
    std::unique_ptr<LocalTarget> target;
    uint32_t result = 0;
    std::string drivers, system32, system, outside;

    explicit TargetRun(std::map<std::string, std::string> files,
                       const std::string& cpu_inf_path = "oem1.inf") {
        spec.system = MachineSystemHive(cpu_inf_path);
        spec.software = MachineSoftwareHive();
        spec.files = std::move(files);
        spec.files.emplace("WINDOWS/inf/oem1.inf", kCpuInf);
        target = std::make_unique<LocalTarget>(spec);
        drivers = target->root + "/WINDOWS/System32/drivers";
        system32 = target->root + "/WINDOWS/System32";
        system = target->Hive("SYSTEM");
        outside = target->tmp.Path();
    }
    uint32_t Execute(CustomInstall* custom = nullptr, bool with_drv = true,
                     OperationsProgress* listener = nullptr) {
        auto processor = CreateInfProcessor(PlatformCode::X86);
        posix_dir drv(target->root + "/drv");
        if (with_drv) {
            EXPECT_TRUE(processor->AddSearchLocation(&drv, nullptr));
        }
        if (listener) processor->Advise(listener);
        auto root = target->Root();
        result = processor->Execute(Devices(), root.get(), u"WINDOWS", true, custom);
        return result;
    }
};

std::map<std::string, std::string> DriverFiles(const std::string& inf) {
    return {{"drv/mydrv.inf", inf},
            {"drv/disk1/sub/mydrv.sys", "MYDRV-NEW-" + std::string(70000, 'n')},
            {"drv/disk1/helper.dll", "HELPER-BYTES"},
            {"drv/mydrv.sys", "WRONG-FOLDER"}};
}

// The configuration space of a PCI function as /proc/bus/pci shows it.
std::string PciConfig(uint16_t vendor, uint16_t device, uint16_t class_code) {
    std::string c(256, '\0');
    auto put = [&c](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) c[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, vendor, 2);
    put(2, device, 2);
    put(10, class_code, 2);
    return c;
}

class InfProcessorIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"hivexregedit", "hivexget", "cmp"})) GTEST_SKIP();
        // The machine of these runs: the disk controller of Devices() and
        // the network card 1111:3333 (never the host's own bus).
        platform.Write("/proc/bus/pci/devices", "");
        platform.Write("/proc/bus/pci/00/1f.2", PciConfig(0x8086, 0x2922, 0x0106));
        platform.Write("/proc/bus/pci/00/03.0", PciConfig(0x1111, 0x3333, 0x0200));
    }
    PlatformRoot platform;
};

TEST_F(InfProcessorIntegration, BestDriverGoesInWithFilesServicesAndDeviceEntry) {
    auto files = DriverFiles(DriverInf("mydrv", "Drv.Copy,Help.Copy", "Help.Copy=11,\"mysub\"\n"));
    files["WINDOWS/System32/mysub/keep.txt"] = "x";
    files["WINDOWS/System32/drivers/mydrv.sys"] = "MYDRV-OLD";
    TargetRun run(files);
    ASSERT_EQ(run.Execute(), Err::Success);
    const std::string cs = "\\ControlSet001";
    EXPECT_EQ(Get(run.system, cs + "\\Services\\mydrv", "ImagePath"),
              "System32\\drivers\\mydrv.sys\n");
    EXPECT_EQ(Get(run.system, cs + "\\Services\\mydrv", "Start"), "0\n");
    const std::string cdd = cs + "\\Control\\CriticalDeviceDatabase\\PCI#VEN_8086&DEV_2922";
    EXPECT_EQ(Get(run.system, cdd, "ClassGUID"), std::string(kNetClass) + "\n");
    EXPECT_EQ(Get(run.system, cdd, "Service"), "mydrv\n");
    // The files from the disk folder and its subdirectory, not the driver's
    // own folder.
    EXPECT_TRUE(Same(run.drivers + "/mydrv.sys", run.target->root + "/drv/disk1/sub/mydrv.sys"));
    EXPECT_TRUE(
        Same(run.system32 + "/mysub/helper.dll", run.target->root + "/drv/disk1/helper.dll"));
    EXPECT_EQ(Leftovers(run.system32), std::vector<std::string>{});
    // The old processor's driver off, its Enum entry gone.
    EXPECT_EQ(Get(run.system, cs + "\\Services\\intelppm", "Start"), "4\n");
    const Export e = Exported(run.system);
    EXPECT_FALSE(e.count(cs + "\\Enum\\ACPI\\GenuineIntel_-_x86"));
    EXPECT_TRUE(e.count(cs + "\\Enum\\ACPI"));
    // The adapter whose card is gone now asks DHCP, in both places.
    for (const std::string& key : {cs + "\\Services\\Tcpip\\Parameters\\Interfaces\\{AD1}",
                                   cs + "\\Services\\{AD1}\\Parameters\\Tcpip"}) {
        EXPECT_EQ(Get(run.system, key, "EnableDHCP"), "1\n") << key;
        EXPECT_EQ(Get(run.system, key, "IPAddress"), "0.0.0.0\n\n") << key;
    }
}

TEST_F(InfProcessorIntegration, AFailedCandidateLeavesNothingOfItself) {
    // The best candidate (level 0) has no class GUID: its services are
    // written before that is known. It replaces shared.sys and brings
    // bad.sys. The next INF's candidate (level 2) must find the target as
    // it was.
    const std::string bad =
        "[Version]\nSignature=\"$Windows NT$\"\n"
        "[Manufacturer]\nM=Models,NTx86.5.1\n[Models.NTx86.5.1]\nD=Bad_Inst,PCI\\VEN_8086&DEV_"
        "2922\n"
        "[Bad_Inst]\nCopyFiles=Bad.Copy\n[Bad.Copy]\nshared.sys\nbaddrv.sys\n"
        "[DestinationDirs]\nDefaultDestDir=12\n"
        "[Bad_Inst.Services]\nAddService=baddrv,2,bad_svc,bad_log\nAddService=Old,0,old_svc\n"
        "[old_svc]\nServiceType=2\nStartType=0\nErrorControl=3\nServiceBinary=%12%\\old.sys\n"
        "[bad_svc]\nServiceType=1\nStartType=0\nErrorControl=1\nServiceBinary=%12%\\baddrv.sys\n"
        "[bad_log]\nAddReg=bad_log_reg\n[bad_log_reg]\nHKR,,TypesSupported,0x00010001,7\n";
    const std::string good =
        "[Version]\nSignature=\"$Windows NT$\"\nClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\n"
        "[Manufacturer]\nM=Models,NTx86\n[Models.NTx86]\nD=Good_Inst,PCI\\VEN_8086&DEV_2922\n"
        "[Good_Inst]\nCopyFiles=@gooddrv.sys\n[DestinationDirs]\nDefaultDestDir=12\n"
        "[Good_Inst.Services]\nAddService=gooddrv,2,good_svc\n"
        "[good_svc]\nServiceType=1\nStartType=0\nErrorControl=1\nServiceBinary=%12%\\gooddrv.sys\n";
    std::map<std::string, std::string> common = {
        {"drv/good.inf", good},
        {"drv/gooddrv.sys", "GOOD"},
        {"WINDOWS/System32/drivers/shared.sys", "THE-SYSTEM'S-OWN"}};
    auto with_bad = common;
    with_bad["drv/bad.inf"] = bad;
    with_bad["drv/shared.sys"] = "REPLACEMENT";
    with_bad["drv/baddrv.sys"] = "BAD";
    TargetRun both(with_bad);
    TargetRun alone(common);
    ASSERT_EQ(alone.Execute(), Err::Success);
    ASSERT_EQ(both.Execute(), Err::Success);
    EXPECT_EQ(ReadFileBytes(both.drivers + "/shared.sys"), "THE-SYSTEM'S-OWN");
    EXPECT_FALSE(fs::exists(both.drivers + "/baddrv.sys"));
    EXPECT_EQ(ReadFileBytes(both.drivers + "/gooddrv.sys"), "GOOD");
    EXPECT_EQ(Leftovers(both.drivers), std::vector<std::string>{});
    EXPECT_EQ(Exported(both.system), Exported(alone.system));
}

// A custom install that lets the hive's writes fail from now on.
class FailingWrites : public ro_file {
public:
    explicit FailingWrites(ro_file* inner) : inner_(inner) {}
    ~FailingWrites() override { delete inner_; }
    void Write(const void*, uint32_t, uint32_t& count) override {
        count = 0;
        RecordError(0, Processor::Err::DiskFull);
    }
    void SetSize(int64_t size) override { inner_->SetSize(size); }
    int64_t SeekSet(int64_t p) override { return inner_->SeekSet(p); }
    int64_t SeekCurrent(int64_t d) override { return inner_->SeekCurrent(d); }
    int64_t SeekEnd(int64_t d) override { return inner_->SeekEnd(d); }

private:
    ro_file* inner_;
};

class BreakHiveWrites final : public CustomInstall {
public:
    void PrepareInstall(i_dir*, const HardwareIdList&, const Section*,
                        std::u16string_view) override {}
    void SetDeviceTexts(std::u16string_view, std::u16string_view) override {}
    uint32_t RunInstall(WinSources&, WindowsRegistry& registry) override {
        registry.GetServicesKey()->CreateKey(u"custom")->SetDwordValue(u"Start", 0);
        registry.GetSystemKey()->HiveKey()->Cursor()->store()->SetTemporaryOpener(
            [](rio_dir* dir, const char16_t* name) -> ro_file* {
                return new FailingWrites(dir->CreateFile(name, false, nullptr));
            });
        return Err::Success;
    }
};

TEST_F(InfProcessorIntegration, HivesNotWrittenBackFailTheRun) {
    TargetRun run(DriverFiles(DriverInf("mydrv", "Drv.Copy", "")));
    const std::string before = ReadFileBytes(run.system);
    BreakHiveWrites custom;
    EXPECT_EQ(run.Execute(&custom), Err::RegistryWriteFailed);
    EXPECT_TRUE(ReadFileBytes(run.system) == before);
}

TEST_F(InfProcessorIntegration, PathsFromTheInfAndTheRegistryStayInsideTheTarget) {
    struct Case {
        const char* name;
        std::string dest_dirs;
        std::string extra;  // of the install section
        std::string cpu_inf_path;
        uint32_t result;
    } cases[] = {
        {"absolute subdirectory", "Drv.Copy=12,\"OUTSIDE\"\n", "", "oem1.inf", Err::CopyFailed},
        {"drive subdirectory", "Drv.Copy=12,\"C:\\x\"\n", "", "oem1.inf", Err::CopyFailed},
        {"dot-dot subdirectory", "Drv.Copy=12,\"..\\..\\..\\..\\x\"\n", "", "oem1.inf",
         Err::CopyFailed},
        {"include above the INF folder", "", "Needs=Evil_Inst\nInclude=../../../x.inf\n",
         "oem1.inf", Err::Success},
        {"include above the INF folder, Windows form", "",
         "Needs=Evil_Inst\nInclude=..\\..\\..\\x.inf\n", "oem1.inf", Err::Success},
        {"InfPath above the INF folder", "", "", "../../../x.inf", Err::Success},
        {"absolute InfPath", "", "", "OUTSIDE_INF", Err::Success},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // x.inf beside the target: its section would bring evil.sys and its
        // services would turn "Old" off.
        const std::string evil =
            "[Version]\nSignature=\"$Windows NT$\"\n[Manufacturer]\nI=Intel\n"
            "[Intel]\nCPU=Cpu_Inst,ACPI\\GenuineIntel_-_x86\n[Cpu_Inst]\nx=1\n"
            "[Cpu_Inst.Services]\nAddService=Old,2,s\n[s]\nServiceType=1\n"
            "[Evil_Inst]\nCopyFiles=@evil.sys\n[DestinationDirs]\nDefaultDestDir=12\n";
        TargetRun run(DriverFiles(DriverInf("mydrv", "Drv.Copy", c.dest_dirs, kNetClass, c.extra)),
                      c.cpu_inf_path);
        WriteFileBytes(run.outside + "/x.inf", evil);
        WriteFileBytes(run.outside + "/evil.sys", "EVIL");
        fs::create_directories(run.outside + "/x");
        fs::create_directories(run.outside + "/outside");
        WriteFileBytes(run.outside + "/outside/mydrv.sys", "SENTINEL");
        // The absolute forms name the folders outside the target.
        for (std::string* s : {&c.dest_dirs}) {
            auto at = s->find("OUTSIDE");
            if (at != std::string::npos) s->replace(at, 7, run.outside + "/outside");
        }
        if (c.cpu_inf_path == "OUTSIDE_INF") c.cpu_inf_path = run.outside + "/x.inf";
        WriteFileBytes(run.target->root + "/drv/mydrv.inf",
                       DriverInf("mydrv", "Drv.Copy", c.dest_dirs, kNetClass, c.extra));
        if (c.cpu_inf_path != "oem1.inf") {
            run.spec.system = MachineSystemHive(c.cpu_inf_path);
            WriteFileBytes(run.system, run.spec.system);
        }
        EXPECT_EQ(run.Execute(), c.result);
        EXPECT_EQ(ReadFileBytes(run.outside + "/outside/mydrv.sys"), "SENTINEL");
        EXPECT_TRUE(fs::is_empty(run.outside + "/x"));
        EXPECT_FALSE(fs::exists(run.drivers + "/evil.sys"));
        EXPECT_EQ(Get(run.system, "\\ControlSet001\\Services\\Old", "Start"), "3\n");
        EXPECT_EQ(Leftovers(run.outside), std::vector<std::string>{});
    }
}

std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return s;
}

TEST_F(InfProcessorIntegration, AFullNtfsTargetKeepsTheOldDriverFile) {
    if (std::string why = NtfsMissing(); !why.empty()) GTEST_SKIP() << why;
    if (!TestSupport::RequireTools({"dd", "truncate", "mount"})) GTEST_SKIP();
    TreeSpec spec;
    spec.system = MachineSystemHive();
    spec.software = MachineSoftwareHive();
    spec.files = {{"WINDOWS/inf/oem1.inf", kCpuInf},
                  {"WINDOWS/System32/drivers/mydrv.sys", "MYDRV-OLD"}};
    NtfsTarget volume;
    ASSERT_TRUE(volume.Make(spec));
    {
        // All but some 100 KiB of the volume filled: the new driver (2 MiB)
        // does not fit.
        const std::string mnt = volume.tmp.File("mnt");
        ASSERT_EQ(TestSupport::RunTool({"ntfs-3g", volume.image, mnt}).status, 0);
        TestSupport::RunTool({"dd", "if=/dev/zero", "of=" + mnt + "/FILL", "bs=65536"});
        RunOk({"truncate", "-s", "-100K", mnt + "/FILL"});
        ::sync();
        ASSERT_EQ(TestSupport::RunTool({"umount", mnt}).status, 0);
    }
    LocalTarget drv_tree;
    const std::string drv = drv_tree.tmp.Path() + "/drv";
    WriteFileBytes(drv + "/mydrv.inf", DriverInf("mydrv", "Drv.Copy", ""));
    WriteFileBytes(drv + "/disk1/sub/mydrv.sys", Noise(2u << 20, 5));
    uint32_t result = 0;
    {
        std::unique_ptr<rio_dir> root = volume.Root();
        ASSERT_NE(root, nullptr);
        auto processor = CreateInfProcessor(PlatformCode::X86);
        posix_dir folder(drv);
        ASSERT_TRUE(processor->AddSearchLocation(&folder, nullptr));
        result = processor->Execute(Devices(), root.get(), u"WINDOWS", true, nullptr);
    }
    volume.Close();
    EXPECT_NE(result, Err::Success);
    volume.Fix();
    EXPECT_EQ(RunOk({"ntfscat", volume.image, "/WINDOWS/System32/drivers/mydrv.sys"}), "MYDRV-OLD");
    EXPECT_EQ(RunOk({"ntfsls", volume.image, "-p", "/WINDOWS/System32/drivers"}),
              ".\n..\nmydrv.sys\n");
}

// SYSTEM with one network class instance bound to adapter {AD1}, installed
// by net.inf for the card given, and the adapter's address.
std::string NetworkSystemHive(const std::string& matching, const std::string& address) {
    auto sz = [](const std::string& s) { return Utf16z(s); };
    HiveKeySpec cs =
        Key("ControlSet001", {},
            {Key("Control", {},
                 {Key("Class", {},
                      {Key(kNetClass, {},
                           {Key("0000", {{"NetCfgInstanceId", 1, sz("{ad1}")},
                                         {"MatchingDeviceId", 1, sz(matching)},
                                         {"InfPath", 1, sz("net.inf")},
                                         {"InfSection", 1, sz("Net_Inst")}})})}),
                  Key("CriticalDeviceDatabase")}),
             Key("Enum", {}, {Key("PCI", {}, {Key("VEN_1111&DEV_2222", {}, {Key("1")})})}),
             Key("Services", {},
                 {Key("netold", {{"Start", 4, Dword(3)}}), Key("second", {{"Start", 4, Dword(3)}}),
                  Key("Tcpip", {},
                      {Key("Parameters", {},
                           {Key("Adapters", {}, {Key("{AD1}")}),
                            Key("Interfaces", {},
                                {Key("{AD1}", {{"EnableDHCP", 4, Dword(0)},
                                               {"IPAddress", 7, Utf16Multi({address})}})})})})})});
    return TestSupport::BuildHive(
        Key("ROOT", {}, {Key("Select", {{"Current", 4, Dword(1)}}), std::move(cs)}));
}

TEST_F(InfProcessorIntegration, OldNetworkCardsAreCleanedAndPresentOnesKept) {
    const std::string net_inf =
        "[Version]\nSignature=\"$Windows NT$\"\n[Manufacturer]\nM=Models\n"
        "[Models]\nD=Net_Inst,PCI\\VEN_1111&DEV_2222\n[Net_Inst]\nx=1\n"
        "[Net_Inst.NT.Services]\nAddService=netold,2,s\n"
        "[Net_Inst.NTx86.Services]\nAddService=missing,2,s\nAddService=second,2,s\n[s]\n"
        "ServiceType=1\n";
    struct Case {
        const char* name;
        uint16_t present_device;  // of vendor 0x1111
        std::string address;
        std::string start;  // of netold
        std::string dhcp;
        bool enum_kept;
    } cases[] = {
        {"card gone, static address", 0x3333, "10.0.0.5", "4\n", "1\n", false},
        {"card present", 0x2222, "10.0.0.5", "3\n", "1\n", true},
        {"card gone, address already 0.0.0.0", 0x3333, "0.0.0.0", "4\n", "0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeSpec spec;
        spec.system = NetworkSystemHive("PCI\\VEN_1111&DEV_2222", c.address);
        spec.software = MachineSoftwareHive();
        spec.files = {{"WINDOWS/inf/net.inf", net_inf}};
        LocalTarget target(spec);
        {
            auto root = target.Root();
            auto sources = WinSources::Create(root.get(), u"WINDOWS");
            auto registry = WindowsRegistry::Create(sources->GetWindowsDir());
            DeviceList present(1);
            BuildPciHardwareIds(present[0], 0x1111, c.present_device, 0x0200, 0, 1);
            EXPECT_TRUE(CleanupOldHardware(*registry, *sources, present));
            ASSERT_TRUE(registry->Commit());
        }
        const std::string system = target.Hive("SYSTEM");
        const std::string cs = "\\ControlSet001";
        EXPECT_EQ(Get(system, cs + "\\Services\\netold", "Start"), c.start);
        // The first service of the decorated section has no key: the
        // section's later lines are left alone.
        EXPECT_EQ(Get(system, cs + "\\Services\\second", "Start"), "3\n");
        EXPECT_EQ(
            Get(system, cs + "\\Services\\Tcpip\\Parameters\\Interfaces\\{AD1}", "EnableDHCP"),
            c.dhcp);
        EXPECT_EQ(Exported(system).count(cs + "\\Enum\\PCI\\VEN_1111&DEV_2222"),
                  c.enum_kept ? 1u : 0u);
    }
}

// A run seeks drivers for the boot devices only; the network card on the
// machine's bus is not among them, yet its driver must stay on.
TEST_F(InfProcessorIntegration, ARunKeepsTheDriverOfANetworkCardStillOnTheBus) {
    const std::string net_inf =
        "[Version]\nSignature=\"$Windows NT$\"\n[Manufacturer]\nM=Models\n"
        "[Models]\nD=Net_Inst,PCI\\VEN_1111&DEV_2222\n[Net_Inst]\nx=1\n"
        "[Net_Inst.NT.Services]\nAddService=netold,2,s\n[s]\nServiceType=1\n";
    struct Case {
        const char* name;
        std::string matching;  // the card the instance was installed for
        std::string start;     // of netold afterwards
    } cases[] = {
        {"card on the bus", "PCI\\VEN_1111&DEV_3333", "3\n"},
        {"card gone", "PCI\\VEN_1111&DEV_2222", "4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeSpec spec;
        spec.system = NetworkSystemHive(c.matching, "10.0.0.5");
        spec.software = MachineSoftwareHive();
        spec.files = {{"WINDOWS/inf/net.inf", net_inf}};
        LocalTarget target(spec);
        {
            auto root = target.Root();
            auto p = CreateInfProcessor(PlatformCode::X86);
            DeviceList boot{Devices()[0]};
            EXPECT_EQ(p->Execute(boot, root.get(), u"WINDOWS", true, nullptr),
                      Err::NothingInstalled);
        }
        EXPECT_EQ(Get(target.Hive("SYSTEM"), "\\ControlSet001\\Services\\netold", "Start"),
                  c.start);
    }
}

struct Recorder final : OperationsProgress {
    std::vector<int32_t> positions;
    std::vector<std::string> done;
    void OnProgress(int32_t p, int32_t) override { positions.push_back(p); }
    void OnDeviceDone(const HardwareIdList& ids, uint32_t r) override {
        done.push_back(ids[0] + "=" + std::to_string(r));
    }
};

struct AnswerFilter final : InfFilter {
    uint32_t answer;
    std::vector<int>* log;
    int id;
    AnswerFilter(uint32_t a, std::vector<int>* l, int i) : answer(a), log(l), id(i) {}
    uint32_t AcceptInf(const Inf&) override {
        log->push_back(id);
        return answer;
    }
};

TEST_F(InfProcessorIntegration, ArgumentsLocationsAndFiltersDecideTheResult) {
    TargetRun run(DriverFiles(DriverInf("mydrv", "Drv.Copy", "")));
    auto root = run.target->Root();
    posix_dir drv(run.target->root + "/drv");
    {
        auto p = CreateInfProcessor(PlatformCode::X86);
        Recorder rec;
        p->Advise(&rec);
        EXPECT_EQ(p->Execute(Devices(), root.get(), u"WINDOWS", false, nullptr),
                  Err::NothingInstalled);
        EXPECT_TRUE(rec.positions.empty());
        DeviceList with_empty = Devices();
        with_empty.push_back({});
        EXPECT_EQ(p->Execute(with_empty, root.get(), u"WINDOWS", true, nullptr),
                  Err::InvalidArgument);
        EXPECT_EQ(p->Execute(Devices(), root.get(), u"NOWINDOWS", true, nullptr),
                  Err::InvalidArgument);
        // The same folder twice is one location.
        posix_dir again(run.target->root + "/drv");
        EXPECT_TRUE(p->AddSearchLocation(&drv, nullptr));
        EXPECT_TRUE(p->AddSearchLocation(&again, nullptr));
        EXPECT_TRUE(p->RemoveSearchLocation(&again));
        EXPECT_FALSE(p->RemoveSearchLocation(&drv));
    }
    struct Case {
        const char* name;
        std::vector<uint32_t> answers;
        uint32_t result;
        std::vector<int> asked_first;  // filters asked for the first INF
    } cases[] = {
        {"a cancel stops the search", {Err::InfRejected, Err::Cancelled}, Err::Cancelled, {0, 1}},
        {"all refuse", {Err::InfRejected, Err::InvalidInf}, Err::NothingInstalled, {0, 1}},
        {"the first accepting one lets it through",
         {Err::Success, Err::Cancelled},
         Err::Success,
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetRun fresh(DriverFiles(DriverInf("mydrv", "Drv.Copy", "")));
        auto fresh_root = fresh.target->Root();
        posix_dir folder(fresh.target->root + "/drv");
        auto p = CreateInfProcessor(PlatformCode::X86);
        std::vector<int> log;
        std::vector<std::unique_ptr<AnswerFilter>> filters;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            filters.push_back(std::make_unique<AnswerFilter>(c.answers[i], &log, int(i)));
            p->AddFilter(filters.back().get());
        }
        ASSERT_TRUE(p->AddSearchLocation(&folder, nullptr));
        EXPECT_EQ(p->Execute(Devices(), fresh_root.get(), u"WINDOWS", false, nullptr), c.result);
        ASSERT_GE(log.size(), c.asked_first.size());
        EXPECT_EQ(std::vector<int>(log.begin(), log.begin() + long(c.asked_first.size())),
                  c.asked_first);
    }
}

struct Examined final : OperationsProgress {
    std::vector<std::string> names;
    void OnExamineFile(std::u16string_view name) override {
        names.emplace_back(name.begin(), name.end());  // the names here are ASCII
    }
};

// Which files of a location count as INF files decides between "no INF
// file at all" and "no INF for these devices": a LAYOUT.INF and an x.in
// are never examined, a bare .INF is.
TEST_F(InfProcessorIntegration, TheNameTestDecidesWhichFilesAreExamined) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // under drv/
        uint32_t result;
        std::vector<std::string> examined;
    } cases[] = {
        {"only a layout file and a near miss",
         {{"LAYOUT.INF", "[Version]\n"}, {"x.in", "[Version]\n"}},
         Err::NoInfFiles,
         {}},
        {"a four-character name that matches no device",
         {{".INF", "[Version]\nSignature=\"$Windows NT$\"\n"}, {"x.in", "[Version]\n"}},
         Err::NothingInstalled,
         {".INF"}},
        {"an INF that does not parse is examined and skipped",
         {{"bad.inf", "[Version\n"}},
         Err::NothingInstalled,
         {"bad.inf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> files;
        for (const auto& [name, text] : c.files) files["drv/" + name] = text;
        TargetRun run(files);
        auto root = run.target->Root();
        posix_dir drv(run.target->root + "/drv");
        auto p = CreateInfProcessor(PlatformCode::X86);
        Examined seen;
        p->Advise(&seen);
        ASSERT_TRUE(p->AddSearchLocation(&drv, nullptr));
        EXPECT_EQ(p->Execute(Devices(), root.get(), u"WINDOWS", false, nullptr), c.result);
        EXPECT_EQ(seen.names, c.examined);
    }
}

// Records each candidate it is asked to install and fails those of the
// INFs it is told to fail.
class TriedInstalls final : public CustomInstall {
public:
    std::vector<std::string> tried;
    std::vector<std::string> failing;
    void PrepareInstall(i_dir*, const HardwareIdList&, const Section*,
                        std::u16string_view inf_name) override {
        current_.assign(inf_name.begin(), inf_name.end());  // the names here are ASCII
        tried.push_back(current_);
    }
    void SetDeviceTexts(std::u16string_view, std::u16string_view) override {}
    uint32_t RunInstall(WinSources&, WindowsRegistry&) override {
        return std::find(failing.begin(), failing.end(), current_) != failing.end()
                   ? Err::InvalidInf
                   : Err::Success;
    }

private:
    std::string current_;
};

struct Forced final : LocationInfo {
    bool recursive;
    explicit Forced(bool r) : recursive(r) {}
    bool IsForced() override { return true; }
    bool IsRecursive() override { return recursive; }
};

std::string ModelInf(const std::string& id, const std::string& driver_ver) {
    return "[Version]\nSignature=\"$Windows NT$\"\nClassGuid={4D36E97B-E325-11CE-BFC1-"
           "08002BE10318}\nDriverVer=" +
           driver_ver + "\n[Manufacturer]\nM=Models,NTx86\n[Models.NTx86]\nD=Inst," + id +
           "\n[Inst]\nx=1\n";
}

// Candidates of a forced location are tried first, even ranked below the
// others, also when the INF lies in a subfolder that a recursive walk of
// the forced location met; the first device whose candidates all fail
// decides the result, and every device with candidates is reported done.
TEST_F(InfProcessorIntegration, ForcedLocationsComeFirstAndTheFirstFailureDecides) {
    struct Case {
        const char* name;
        const char* forced_inf;  // under forced/
        bool recursive;
    } cases[] = {
        {"INF in the forced folder", "compat.inf", false},
        {"INF in a subfolder of a recursive forced folder", "sub/compat.inf", true},
    };
    const std::string device = Devices()[0][0];
    const std::string card = Devices()[1][0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetRun run(
            {{"plain/exact.inf", ModelInf("PCI\\VEN_8086&DEV_2922", "01/01/2009,9.0")},
             {std::string("forced/") + c.forced_inf, ModelInf("PCI\\CC_0106", "01/01/2001,1.0")},
             {"plain/card.inf", ModelInf("PCI\\VEN_1111&DEV_3333", "01/01/2001,1.0")}});
        auto root = run.target->Root();
        posix_dir plain(run.target->root + "/plain");
        posix_dir forced(run.target->root + "/forced");
        Forced options(c.recursive);
        auto p = CreateInfProcessor(PlatformCode::X86);
        ASSERT_TRUE(p->AddSearchLocation(&plain, nullptr));
        ASSERT_TRUE(p->AddSearchLocation(&forced, &options));
        Recorder rec;
        p->Advise(&rec);
        TriedInstalls install;
        install.failing = {"compat.inf", "exact.inf"};
        EXPECT_EQ(p->Execute(Devices(), root.get(), u"WINDOWS", false, &install), Err::InvalidInf);
        EXPECT_EQ(install.tried, (std::vector<std::string>{"compat.inf", "exact.inf", "card.inf"}));
        EXPECT_EQ(rec.done,
                  (std::vector<std::string>{device + "=" + std::to_string(Err::InvalidInf),
                                            card + "=" + std::to_string(Err::Success)}));
    }
}

struct Steps final : OperationsProgress {
    std::vector<std::string> steps;
    void OnInstallStep(std::u16string_view step) override {
        steps.emplace_back(step.begin(), step.end());  // the steps here are ASCII
    }
};

// The steps of one driver's installation as a listener sees them, and what
// they leave in the target: CopyFiles values in order (the first failure
// ends the install), Needs followed into the target's INF folder (a missing
// file there is no error, a Needs without Include is), a dependent section
// copied and announced but given no service, no services section no error.
TEST_F(InfProcessorIntegration, InstallStepsAndWhatTheyLeave) {
    const std::string dep =
        "[Version]\nSignature=\"$Windows NT$\"\n[dep.Inst]\nCopyFiles=@dep.sys\nAddReg=dep.Reg\n"
        "[dep.Inst.Services]\nAddService=depsvc,2,dep_Svc\n[dep_Svc]\nServiceType=1\n"
        "StartType=0\nErrorControl=1\nServiceBinary=%12%\\dep.sys\n"
        "[DestinationDirs]\nDefaultDestDir=12\n";
    struct Case {
        const char* name;
        std::string copy_files;
        std::string extra;  // lines of the install section, then sections
        bool no_services;   // the INF without its services section
        uint32_t result;
        std::vector<std::string> steps;
        bool service;  // mydrv's service and database entry written
        bool dep_copied;
    } cases[] = {
        {"needs without include",
         "Drv.Copy",
         "Needs=dep.Inst\n",
         false,
         Err::InvalidInf,
         {"CopyFiles", "Needs"},
         false,
         false},
        {"include of a file the INF folder lacks",
         "Drv.Copy",
         "Needs=dep.Inst\nInclude=missing.inf\n",
         false,
         Err::Success,
         {"CopyFiles", "Needs", "Drv_Inst.Services", "Install to critical database"},
         true,
         false},
        {"dependent section",
         "Drv.Copy",
         "Needs=dep.Inst\nInclude=dep.inf\nAddReg=own.Reg\n",
         false,
         Err::Success,
         {"CopyFiles", "Needs", "CopyFiles", "AddReg", "AddReg", "Drv_Inst.Services",
          "Install to critical database"},
         true,
         true},
        {"the first CopyFiles value fails",
         "Bad.Copy,Drv.Copy",
         "[Bad.Copy]\nabsent.sys\n",
         false,
         Err::CopyFailed,
         {"CopyFiles"},
         false,
         false},
        {"no services section", "Drv.Copy", "", true, Err::Success, {"CopyFiles"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string inf = DriverInf("mydrv", c.copy_files, "", kNetClass, c.extra);
        if (c.no_services) {
            const size_t at = inf.find("[Drv_Inst.Services]");
            inf.replace(at, std::string("[Drv_Inst.Services]").size(), "[Other.Services]");
        }
        Files files = DriverFiles(inf);
        files["WINDOWS/inf/dep.inf"] = dep;
        files["WINDOWS/inf/dep.sys"] = "DEP-BYTES";
        TargetRun run(files);
        Steps steps;
        EXPECT_EQ(run.Execute(nullptr, true, &steps), c.result);
        EXPECT_EQ(steps.steps, c.steps);
        const std::string cs = "\\ControlSet001";
        const Export e = Exported(run.system);
        EXPECT_EQ(e.count(cs + "\\Services\\mydrv"), c.service ? 1u : 0u);
        EXPECT_EQ(e.count(cs + "\\Control\\CriticalDeviceDatabase\\PCI#VEN_8086&DEV_2922"),
                  c.service ? 1u : 0u);
        // A dependent section never gets a service of its own.
        EXPECT_EQ(e.count(cs + "\\Services\\depsvc"), 0u);
        EXPECT_EQ(fs::exists(run.drivers + "/dep.sys"), c.dep_copied);
        if (c.dep_copied) {
            EXPECT_EQ(ReadFileBytes(run.drivers + "/dep.sys"), "DEP-BYTES");
        }
        // The copy that failed first left the second value's file alone.
        if (c.result == Err::CopyFailed) {
            EXPECT_FALSE(fs::exists(run.drivers + "/mydrv.sys"));
        }
        if (c.no_services) {
            EXPECT_TRUE(
                Same(run.drivers + "/mydrv.sys", run.target->root + "/drv/disk1/sub/mydrv.sys"));
        }
    }
}

TEST(FileCopyOp, SectionLinesAndDestinationsDecideWhatIsCopied) {
    struct Case {
        const char* name;
        std::string section;      // the lines of [Files]
        std::string destination;  // the DestinationDirs line for Files
        uint32_t cause;           // 0: success
        std::string expect_a;     // drivers/a.sys afterwards ("" missing)
    } cases[] = {
        {"copied over the old file", "a.sys\n", "Files=12\n", 0, "NEW-A"},
        {"do not overwrite", "a.sys,,,0x10\n", "Files=12\n", 0, "OLD-A"},
        {"replace only, destination missing", "b.sys,,,0x400\n", "Files=12\n", 0, "OLD-A"},
        {"renamed on the way", "a.sys,b.sys\n", "Files=12\n", 0, "NEW-B"},
        {"flags not a number", "a.sys,,,zz\n", "Files=12\n", FileErr::BadEntry, "OLD-A"},
        {"unknown directory number", "a.sys\n", "Files=99\n", FileErr::MissingSection, "OLD-A"},
        {"missing subdirectory", "a.sys\n", "Files=12,nosuch\n", FileErr::MissingSection, "OLD-A"},
        {"destination name with a folder", "..\\a.sys,a.sys\n", "Files=12\n", FileErr::BadEntry,
         "OLD-A"},
        {"source found nowhere", "a.sys,c.sys\n", "Files=12\n", FileErr::NotFound, "OLD-A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeSpec spec;
        spec.files = {{"WINDOWS/System32/drivers/a.sys", "OLD-A"},
                      {"drv/a.sys", "NEW-A"},
                      {"drv/b.sys", "NEW-B"}};
        LocalTarget target(spec);
        auto inf =
            Parse("[Version]\n[Files]\n" + c.section + "[DestinationDirs]\n" + c.destination);
        ASSERT_NE(inf, nullptr);
        auto root = target.Root();
        auto sources = WinSources::Create(root.get(), u"WINDOWS");
        posix_dir drv(target.root + "/drv");
        auto op = CreateFileCopyOp(*sources, PlatformCode::X86);
        Common::Error e = op->Copy(*inf, &drv, u"Files");
        if (c.cause == 0) {
            EXPECT_FALSE(e.Failed());
        } else {
            EXPECT_EQ(e.Code(), Err::CopyFailed);
            EXPECT_EQ(e.GetCause().Code(), c.cause);
        }
        EXPECT_EQ(ReadFileBytes(target.root + "/WINDOWS/System32/drivers/a.sys"), c.expect_a);
        EXPECT_EQ(Leftovers(target.root), std::vector<std::string>{});
    }
}

// Answers a folder for every file asked for, or none, and counts the asks.
struct FolderAnswer final : LocationCallback {
    std::string folder;  // "" answers none
    std::vector<std::string> asked;
    std::unique_ptr<i_dir> LocateMissingFile(std::u16string_view name) override {
        asked.emplace_back(name.begin(), name.end());  // the names here are ASCII
        if (folder.empty()) return nullptr;
        return std::make_unique<posix_dir>(folder);
    }
};

// A single file by "@", an empty value, a missing file section, and a file
// the driver's folder lacks, which the location callback is asked for.
TEST(FileCopyOp, SingleFilesEmptyValuesAndTheLocationCallback) {
    TreeSpec spec;
    spec.files = {{"drv/a.sys", "NEW-A"}, {"other/c.sys", "FROM-OTHER"}};
    LocalTarget target(spec);
    auto inf = Parse("[Version]\n[Files]\nc.sys\n[DestinationDirs]\nDefaultDestDir=12\n");
    ASSERT_NE(inf, nullptr);
    auto root = target.Root();
    auto sources = WinSources::Create(root.get(), u"WINDOWS");
    posix_dir drv(target.root + "/drv");
    const std::string drivers = target.root + "/WINDOWS/System32/drivers/";
    auto op = CreateFileCopyOp(*sources, PlatformCode::X86);

    Common::Error empty = op->Copy(*inf, &drv, u"");
    EXPECT_EQ(empty.Code(), Err::InvalidArgument);
    EXPECT_EQ(Processor::ErrorText(empty).ToU16(),
              u"Empty file section name was specified for copying.");

    EXPECT_FALSE(op->Copy(*inf, &drv, u"@a.sys").Failed());
    EXPECT_EQ(ReadFileBytes(drivers + "a.sys"), "NEW-A");

    Common::Error missing = op->Copy(*inf, &drv, u"NoSuch");
    EXPECT_EQ(missing.Code(), Err::CopyFailed);
    EXPECT_EQ(missing.GetCause().Code(), FileErr::MissingSection);

    // Asked once and answered with nothing: not found.
    FolderAnswer none;
    op->SetLocationCallback(&none);
    Common::Error nowhere = op->Copy(*inf, &drv, u"Files");
    EXPECT_EQ(nowhere.Code(), Err::CopyFailed);
    EXPECT_EQ(nowhere.GetCause().Code(), FileErr::NotFound);
    EXPECT_EQ(none.asked, std::vector<std::string>{"c.sys"});
    EXPECT_FALSE(fs::exists(drivers + "c.sys"));

    FolderAnswer other;
    other.folder = target.root + "/other";
    op->SetLocationCallback(&other);
    EXPECT_FALSE(op->Copy(*inf, &drv, u"Files").Failed());
    EXPECT_EQ(other.asked, std::vector<std::string>{"c.sys"});
    EXPECT_EQ(ReadFileBytes(drivers + "c.sys"), "FROM-OTHER");
}

// ---------------------------------------------------------------------------
// The driver cache cabinets.

class DriverCacheIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"gcab", "cabextract", "touch", "hivexget", "cmp"}))
            GTEST_SKIP();
    }
    // A cabinet of the files (name, bytes, date) in the cache folder.
    static void MakeCab(
        const std::string& folder, const std::string& cab,
        const std::vector<std::tuple<std::string, std::string, std::string>>& files) {
        TestSupport::TempDir work;
        std::vector<std::string> argv{"gcab", "-c", "-z", folder + "/" + cab};
        for (const auto& [name, bytes, date] : files) {
            WriteFileBytes(work.File(name), bytes);
            RunOk({"touch", "-d", date, work.File(name)});
            argv.push_back(work.File(name));
        }
        // gcab stores names as given; -n keeps them plain.
        argv.insert(argv.begin() + 1, "-n");
        RunOk(argv);
    }
};

// An inbox driver of the target's own INF folder whose file is only in the
// driver cache.
const char* kInboxInf =
    "[Version]\nSignature=\"$Windows NT$\"\nClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\n"
    "[Manufacturer]\nM=Models\n[Models]\nD=Box_Inst,PCI\\VEN_8086&DEV_2922\n"
    "[Box_Inst]\nCopyFiles=@boxdrv.sys\n[DestinationDirs]\nDefaultDestDir=12\n"
    "[Box_Inst.Services]\nAddService=boxdrv,2,box_svc\n"
    "[box_svc]\nServiceType=1\nStartType=0\nErrorControl=1\nServiceBinary=%12%\\boxdrv.sys\n"
    "[SourceDisksNames]\n1=\"cd\",,,i386\n[SourceDisksFiles]\nboxdrv.sys=1\n";

TEST_F(DriverCacheIntegration, TheNewestCopyAmongTheCabinetsIsTaken) {
    TargetRun run(Files{{"WINDOWS/inf/box.inf", kInboxInf}});
    const std::string cache = run.target->root + "/WINDOWS/Driver Cache/i386";
    fs::create_directories(cache);
    MakeCab(cache, "driver.cab",
            {{"other.sys", "O", "2001-08-23 12:00"},
             {"boxdrv.sys", Noise(90000, 1), "2001-08-23 12:00"}});
    MakeCab(cache, "sp2.cab", {{"BOXDRV.SYS", Noise(90000, 2), "2004-08-04 08:00"}});
    MakeCab(cache, "sp1.cab", {{"boxdrv.sys", Noise(90000, 3), "2002-09-09 10:00"}});
    EXPECT_NE(RunOk({"cabextract", "-l", cache + "/sp2.cab"}).find("BOXDRV.SYS"),
              std::string::npos);
    ASSERT_EQ(run.Execute(nullptr, false), Err::Success);
    const std::string expect = RunOk({"cabextract", "-F", "BOXDRV.SYS", "-p", cache + "/sp2.cab"});
    EXPECT_TRUE(ReadFileBytes(run.drivers + "/boxdrv.sys") == expect);
    EXPECT_EQ(Leftovers(run.drivers), std::vector<std::string>{});
    EXPECT_EQ(Get(run.system, "\\ControlSet001\\Services\\boxdrv", "Start"), "0\n");
}

TEST_F(DriverCacheIntegration, ACutCabinetLeavesTheOldFileAsItWas) {
    TargetRun run(
        Files{{"WINDOWS/inf/box.inf", kInboxInf},
              {"WINDOWS/System32/drivers/boxdrv.sys", "THE-DRIVER-THE-SYSTEM-STARTED-WITH"}});
    const std::string cache = run.target->root + "/WINDOWS/Driver Cache/i386";
    fs::create_directories(cache);
    MakeCab(cache, "driver.cab", {{"boxdrv.sys", Noise(400000, 7), "2004-08-04 08:00"}});
    const std::string whole = ReadFileBytes(cache + "/driver.cab");
    WriteFileBytes(cache + "/driver.cab", whole.substr(0, whole.size() / 2));
    EXPECT_NE(run.Execute(nullptr, false), Err::Success);
    EXPECT_EQ(ReadFileBytes(run.drivers + "/boxdrv.sys"), "THE-DRIVER-THE-SYSTEM-STARTED-WITH");
    EXPECT_EQ(Leftovers(run.drivers), std::vector<std::string>{});
    EXPECT_EQ(Get(run.system, "\\ControlSet001\\Services\\boxdrv", "Start"), "<none>");
}

// ---------------------------------------------------------------------------
// Progress.

TEST_F(InfProcessorIntegration, ProgressSpreadsOverLocationsAndDevices) {
    // The INF folder holds oem1.inf and ten more: count 12 against a budget
    // of 25 gives an event every file advancing by 2; drv holds one INF
    // (count 2: every file, by 12).
    std::map<std::string, std::string> files = DriverFiles(DriverInf("mydrv", "Drv.Copy", ""));
    for (int i = 0; i < 10; ++i)
        files["WINDOWS/inf/n" + std::to_string(i) + ".inf"] =
            "[Version]\nSignature=\"$Windows NT$\"\n";
    files["WINDOWS/inf/layout.inf"] = "[Version]\n";
    TargetRun run(files);
    Recorder rec;
    ASSERT_EQ(run.Execute(nullptr, true, &rec), Err::Success);
    std::vector<int32_t> expect{0};
    for (int32_t p = 0; p < 22; p += 2) expect.push_back(p);
    expect.push_back(22);  // drv's one file
    expect.insert(expect.end(), {50, 50, 75, 100});
    EXPECT_EQ(rec.positions, expect);
    // The network card matched no INF: no event of its own, its share shown.
    EXPECT_EQ(rec.done,
              std::vector<std::string>{Devices()[0][0] + "=" + std::to_string(Err::Success)});
}

}  // namespace
}  // namespace Migrend
