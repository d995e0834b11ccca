// AddReg lines and services sections carried out on local target trees,
// committed, and judged by hivexregedit --export (the keys that changed,
// and how) and hivexget.
#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <map>
#include <set>
#include <sstream>

#include "migrend/impl/addreg.h"
#include "migrend/impl/addservice.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/tests/stream_support.h"
#include "migrend/impl/tests/target_support.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"
#include "processor/trace.h"

namespace Migrend {
namespace {

using namespace MigrendTest;

std::unique_ptr<Inf> Parse(const std::string& text) {
    auto stream = MemoryStream(text);
    return ParseInf(stream.get(), nullptr, 0);
}

// An export as its keys and their lines.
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

// The keys whose lines differ, with their lines after ("<gone>" for a key
// that went).
Export Changed(const Export& before, const Export& after) {
    Export out;
    for (const auto& [key, lines] : after) {
        auto old = before.find(key);
        if (old == before.end() || old->second != lines) out[key] = lines;
    }
    for (const auto& [key, lines] : before)
        if (!after.count(key)) out[key] = {"<gone>"};
    return out;
}

std::string Hex16(const std::string& ascii, bool terminate = true) {
    std::string out;
    char b[8];
    for (size_t i = 0; i < ascii.size(); ++i) {
        std::snprintf(b, sizeof b, "%s%02x,00", i ? "," : "", uint8_t(ascii[i]));
        out += b;
    }
    if (terminate) out += ascii.empty() ? "00,00" : ",00,00";
    return out;
}

class DirectivesIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"hivexregedit", "hivexget"})) GTEST_SKIP();
    }
};

const char* kStrings =
    "[Strings]\nDrv = \"mydrv\"\nPath = \"System\\CurrentControlSet\\Services\\Y\"\n";

TEST_F(DirectivesIntegration, AddRegLinesChangeOnlyTheKeysTheyName) {
    const std::string services = "\\ControlSet001\\Services\\";
    struct Case {
        std::string lines;
        bool result;
        Export system;    // keys of SYSTEM that change, with their lines after
        Export software;  // the same for SOFTWARE
    } cases[] = {
        {"HKR,,Start,0x00010001,3", true, {{services + "X", {"\"Start\"=dword:00000003"}}}, {}},
        {"HKR,Parameters,Level,65537,10",
         true,
         {{services + "X", {}}, {services + "X\\Parameters", {"\"Level\"=dword:0000000a"}}},
         {}},
        {"HKLM,%Path%,Flag,0x10001,1h", true, {{services + "Y", {"\"Flag\"=dword:00000001"}}}, {}},
        {"HKLM,System\\CurrentControlSet,Top,0x10001,2",
         true,
         {{"\\ControlSet001", {"\"Marker\"=hex(1):" + Hex16("one"), "\"Top\"=dword:00000002"}}},
         {}},
        {"HKLM,SYSTEM\\ControlSet001\\Z,v,,text",
         true,
         {{"\\ControlSet001\\Z", {"\"v\"=hex(1):" + Hex16("text")}}},
         {}},
        // Only a whole name ends the control-set prefix.
        {"HKLM,System\\CurrentControlSetX\\Y,v,,t",
         true,
         {{"\\CurrentControlSetX", {}},
          {"\\CurrentControlSetX\\Y", {"\"v\"=hex(1):" + Hex16("t")}}},
         {}},
        {"HKLM,Software\\Vendor,v,0x10001,0x7fffffff",
         true,
         {},
         {{"\\Vendor", {"\"v\"=dword:7fffffff"}}}},
        {"HKCR,Vendor.File,,,\"opened\"",
         true,
         {},
         {{"\\Classes\\Vendor.File", {"@=hex(1):" + Hex16("opened")}}}},
        {"HKLM,Hardware\\X,v,,t", false, {}, {}},
        {"HKCU,Software\\X,v,,t", false, {}, {}},
        {"HKU,.Default,v,,t", false, {}, {}},
        // Over 32 bits a DWORD is refused, not cut to 0 (boot start).
        {"HKR,,Start,0x00010001,0x100000000", false, {{services + "X", {}}}, {}},
        {"HKR,,Start,0x00010001,three", false, {{services + "X", {}}}, {}},
        {"HKR,,Start,0x1000z1,3", false, {{services + "X", {}}}, {}},
        {"HKR,,Bin,1,01,ff,1ff", true, {{services + "X", {"\"Bin\"=hex(3):01,ff,ff"}}}, {}},
        {"HKR,,Bin,0x20001,0a,zz", false, {{services + "X", {}}}, {}},
        {"HKR,,Image,0,%11%\\drivers\\x.sys",
         true,
         {{services + "X", {"\"Image\"=hex(1):" + Hex16("D:\\WINDOWS\\system32\\drivers\\x.sys")}}},
         {}},
        {"HKR,,Image,0x20000,%12%\\x.sys",
         true,
         {{services + "X", {"\"Image\"=hex(2):" + Hex16("D:\\WINDOWS\\system32\\drivers\\x.sys")}}},
         {}},
        {"HKR,,M,0x10000,a,b\nHKR,,M,0x10008,c",
         true,
         {{services + "X",
           {"\"M\"=hex(7):" + Hex16("a") + "," + Hex16("b") + "," + Hex16("c") + ",00,00"}}},
         {}},
        {"HKR,,M,0,text\nHKR,,M,0x10008,c",
         true,
         {{services + "X", {"\"M\"=hex(7):" + Hex16("c") + ",00,00"}}},
         {}},
        {"HKR,,,0,default", true, {{services + "X", {"@=hex(1):" + Hex16("default")}}}, {}},
        {"HKR,,,0x10001,1", false, {{services + "X", {}}}, {}},
        {"HKR,,Gone,0,x\nHKR,,Gone,4", true, {{services + "X", {}}}, {}},
        {"HKR,,Keep,0,old\nHKR,,Keep,2,new\nHKR,,Only,0x20,x",
         true,
         {{services + "X", {"\"Keep\"=hex(1):" + Hex16("old")}}},
         {}},
        {"HKR,Made,Ignored,0x10,x", true, {{services + "X", {}}, {services + "X\\Made", {}}}, {}},
        // The first failing line ends the section; earlier lines stay.
        {"HKR,,A,0x10001,1\nHKCU,,B,,x\nHKR,,C,0x10001,1",
         false,
         {{services + "X", {"\"A\"=dword:00000001"}}},
         {}},
        // A root alone sets the default value to an empty text.
        {"HKR", true, {{services + "X", {"@=hex(1):00,00"}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        LocalTarget target;
        const Export system_before = Exported(target.Hive("SYSTEM"));
        const Export software_before = Exported(target.Hive("SOFTWARE"));
        auto inf =
            Parse("[Version]\nSignature=\"$Windows NT$\"\n[Lines]\n" + c.lines + "\n" + kStrings);
        ASSERT_NE(inf, nullptr);
        {
            auto windows = target.Windows();
            auto registry = WindowsRegistry::Create(windows.get());
            const std::u16string context = u"X";
            EXPECT_EQ(AddReg(*inf, u"Lines", &context, *registry), c.result);
            std::string why;
            ASSERT_TRUE(registry->Commit(&why)) << why;
        }
        EXPECT_EQ(Changed(system_before, Exported(target.Hive("SYSTEM"))), c.system);
        EXPECT_EQ(Changed(software_before, Exported(target.Hive("SOFTWARE"))), c.software);
    }
}

TEST_F(DirectivesIntegration, AddRegWithoutSectionOrContextFails) {
    LocalTarget target;
    auto inf = Parse("[Version]\n[Lines]\nHKR,,Start,0x10001,1\n[Empty]\n");
    auto windows = target.Windows();
    auto registry = WindowsRegistry::Create(windows.get());
    EXPECT_FALSE(AddReg(*inf, u"Missing", nullptr, *registry));
    EXPECT_FALSE(AddReg(*inf, u"Lines", nullptr, *registry));
    EXPECT_TRUE(AddReg(*inf, u"Empty", nullptr, *registry));
}

std::vector<std::string>* g_addreg_traces = nullptr;
void CollectAddRegTrace(int32_t level, uint32_t module, uint32_t, const char16_t* text) {
    if (!g_addreg_traces || !text || module != kAddRegTraceModule) return;
    std::string out = std::to_string(level) + " ";
    icu::UnicodeString(text).toUTF8String(out);
    g_addreg_traces->push_back(out);
}

// Each refused line is traced with its message at level 4 after the
// section's start line, so that a failed service can be followed in the log.
TEST_F(DirectivesIntegration, AddRegFailuresAreTracedWithTheirMessage) {
    struct Case {
        const char* lines;
        std::string trace;  // the failure's trace
    } cases[] = {
        {"HKLM,Hardware\\X,v,,t", "4 AddReg('Lines'): Unsuported subkey of HKLM"},
        {"HKCU,Software\\X,v,,t", "4 AddReg('Lines'): Unsuported HKCU"},
        {"HKR,,Start,0x1000z1,3", "4 AddReg('Lines'): Convert failed"},
        {"HKR,,,0x10001,1", "4 AddReg('Lines'): Invalid flags if value name empty"},
        {"HKR,,Start,0x00010001,three", "4 AddReg('Lines'): Invalid format in 'Start', for three"},
        {"HKR,,Bin,1,0a,zz", "4 AddReg('Lines'): Invalid format 'zz', number expected"},
    };
    std::vector<std::string> traces;
    g_addreg_traces = &traces;
    Processor::Trace::addSink(CollectAddRegTrace, nullptr, nullptr);
    const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    std::vector<std::vector<std::string>> seen;
    std::vector<bool> results;
    for (const Case& c : cases) {
        LocalTarget target;
        auto inf = Parse(std::string("[Version]\n[Lines]\n") + c.lines + "\n");
        ASSERT_NE(inf, nullptr);
        auto windows = target.Windows();
        auto registry = WindowsRegistry::Create(windows.get());
        const std::u16string context = u"X";
        traces.clear();
        results.push_back(AddReg(*inf, u"Lines", &context, *registry));
        seen.push_back(traces);
    }
    {
        LocalTarget target;
        auto inf = Parse("[Version]\n[Lines]\nHKR,,Start,0x10001,1\n");
        auto windows = target.Windows();
        auto registry = WindowsRegistry::Create(windows.get());
        traces.clear();
        results.push_back(AddReg(*inf, u"Lines", nullptr, *registry));
        seen.push_back(traces);
    }
    Processor::Trace::setLevel(level);
    Processor::Trace::removeSink(CollectAddRegTrace);
    g_addreg_traces = nullptr;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].lines);
        EXPECT_FALSE(results[i]);
        EXPECT_EQ(seen[i], (std::vector<std::string>{"1 AddReg('Lines')", cases[i].trace}));
    }
    EXPECT_FALSE(results.back());
    EXPECT_EQ(seen.back(),
              (std::vector<std::string>{"1 AddReg('Lines')",
                                        "4 AddReg('Lines'): Invalid argument, no context"}));
}

// The services section of a driver with its install, AddReg and event-log
// sections; `start` and `type` are the StartType and ServiceType texts.
std::string DriverInf(const std::string& start, const std::string& extra = "") {
    return "[Version]\nSignature=\"$Windows NT$\"\n"
           "[mydrv.Services]\n"
           "AddService = mydrv, 0x00000002, mydrv_Service_Inst, mydrv_EventLog, security\n" +
           extra +
           "[mydrv_Service_Inst]\n"
           "DisplayName = \"My driver\"\n"
           "ServiceType = " +
           "1\n" + "StartType = " + start + "\n" +
           "ErrorControl = 1\n"
           "ServiceBinary = %12%\\mydrv.sys\n"
           "LoadOrderGroup = SCSI miniport\n"
           "Dependencies = PnP Filter, , Base\n"
           "AddReg = mydrv_AddReg\n"
           "[mydrv_AddReg]\n"
           "HKR,Parameters,BusType,0x00010001,3\n"
           "[mydrv_EventLog]\n"
           "AddReg = mydrv_EventLog_AddReg\n"
           "[mydrv_EventLog_AddReg]\n"
           "HKR,,EventMessageFile,0x00020000,\"%%SystemRoot%%\\System32\\IoLogMsg.dll\"\n"
           "HKR,,TypesSupported,0x00010001,7\n" +
           kStrings;
}

struct Installed {
    bool result = false;
    std::optional<std::u16string> associated;
    Export changed;
    std::string system;
};

Installed Install(LocalTarget& target, const std::string& inf_text,
                  const std::u16string& section = u"mydrv.Services") {
    Installed out;
    const Export before = Exported(target.Hive("SYSTEM"));
    auto inf = Parse(inf_text);
    EXPECT_NE(inf, nullptr);
    if (!inf) return out;
    {
        auto root = target.Root();
        auto sources = WinSources::Create(root.get(), u"WINDOWS");
        auto registry = WindowsRegistry::Create(sources->GetWindowsDir());
        out.result = InstallServices(*inf, section, *registry, *sources, &out.associated);
        std::string why;
        EXPECT_TRUE(registry->Commit(&why)) << why;
    }
    out.system = target.Hive("SYSTEM");
    out.changed = Changed(before, Exported(out.system));
    return out;
}

TEST_F(DirectivesIntegration, AddServiceWritesTheServiceKeyAndItsEventSource) {
    LocalTarget target;
    Installed done = Install(target, DriverInf("0"));
    EXPECT_TRUE(done.result);
    EXPECT_EQ(done.associated.value_or(u"<none>"), u"mydrv");
    const std::string services = "\\ControlSet001\\Services\\";
    const Export expect = {
        {services + "mydrv",
         {"\"Dependencies\"=hex(7):" + Hex16("PnP Filter") + "," + Hex16("Base") + ",00,00",
          "\"DisplayName\"=hex(1):" + Hex16("My driver"), "\"ErrorControl\"=dword:00000001",
          "\"Group\"=hex(1):" + Hex16("SCSI miniport"),
          "\"ImagePath\"=hex(2):" + Hex16("System32\\drivers\\mydrv.sys"),
          "\"Start\"=dword:00000000", "\"Type\"=dword:00000001"}},
        {services + "mydrv\\Parameters", {"\"BusType\"=dword:00000003"}},
        {services + "Eventlog", {}},
        {services + "Eventlog\\Security", {}},
        {services + "Eventlog\\Security\\mydrv",
         {"\"EventMessageFile\"=hex(2):" + Hex16("%SystemRoot%\\System32\\IoLogMsg.dll"),
          "\"TypesSupported\"=dword:00000007"}},
    };
    EXPECT_EQ(done.changed, expect);
    EXPECT_EQ(RunOk({"hivexget", done.system, "\\ControlSet001\\Services\\mydrv", "Start"}), "0\n");
    EXPECT_EQ(RunOk({"hivexget", done.system, "\\ControlSet001\\Services\\mydrv", "ImagePath"}),
              "System32\\drivers\\mydrv.sys\n");
    EXPECT_EQ(RunOk({"hivexget", done.system, "\\ControlSet001\\Services\\mydrv", "Dependencies"}),
              "PnP Filter\nBase\n\n");  // hivexget shows the list's end as an empty line
}

TEST_F(DirectivesIntegration, ANumberOverThirtyTwoBitsFailsTheService) {
    for (const char* start : {"0x100000000", "4294967296", "100000000h", "boot", ""}) {
        SCOPED_TRACE(start);
        LocalTarget target;
        Installed done = Install(target, DriverInf(start));
        EXPECT_FALSE(done.result);
        auto key = done.changed.find("\\ControlSet001\\Services\\mydrv");
        ASSERT_NE(key, done.changed.end());
        for (const std::string& line : key->second)
            EXPECT_EQ(line.find("\"Start\""), std::string::npos) << line;
    }
}

TEST_F(DirectivesIntegration, KeepFlagsLeaveExistingValues) {
    LocalTarget target;
    // "Old" exists with Start 3: flag 0x10 keeps it.
    std::string inf = DriverInf("0");
    inf.replace(inf.find("mydrv, 0x00000002"), 17, "Old, 0x00000012");
    Installed done = Install(target, inf);
    EXPECT_TRUE(done.result);
    EXPECT_EQ(RunOk({"hivexget", done.system, "\\ControlSet001\\Services\\Old", "Start"}), "3\n");
    EXPECT_EQ(RunOk({"hivexget", done.system, "\\ControlSet001\\Services\\Old", "ErrorControl"}),
              "1\n");
}

TEST_F(DirectivesIntegration, NeedsIsFollowedOnceAndOnlyInsideTheInfFolder) {
    const std::string other =
        "[Version]\n[dep.Services]\nAddService = depsvc,,dep_Inst\n"
        "[dep_Inst]\nServiceType=1\nStartType=3\nErrorControl=1\nServiceBinary=%12%\\dep.sys\n"
        "[Strings]\n";
    struct Case {
        std::string include;  // the Include line's file
        std::string needs;
        bool result;
        bool dep_installed;
    } cases[] = {
        {"other.inf", "dep.Services", true, true},
        {"OTHER.INF", "dep.Services", true, true},
        {"missing.inf", "dep.Services", true, false},
        // Includes itself: the second Needs is refused.
        {"self.inf", "mydrv.Services", false, false},
        {"..\\outside.inf", "dep.Services", false, false},
        {"../outside.inf", "dep.Services", false, false},
        {"C:\\outside.inf", "dep.Services", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.include);
        TreeSpec spec;
        spec.files["WINDOWS/inf/other.inf"] = other;
        const std::string self =
            DriverInf("0", "Include = " + c.include + "\nNeeds = " + c.needs + "\n");
        spec.files["WINDOWS/inf/self.inf"] = self;
        LocalTarget target(spec);
        WriteFileBytes(target.root + "/WINDOWS/outside.inf", other);
        WriteFileBytes(target.root + "/outside.inf", other);
        Installed done = Install(target, self);
        EXPECT_EQ(done.result, c.result);
        EXPECT_EQ(done.changed.count("\\ControlSet001\\Services\\depsvc") != 0, c.dep_installed);
    }
}

// The event log and source an AddService line names decide where the event
// source goes; a service-install section without a required entry fails the
// call after the values before it were written.
TEST_F(DirectivesIntegration, EventSourcesAndRequiredServiceEntries) {
    const std::string install =
        "[svc_Inst]\nDisplayName=Shown\nDescription=Told\nServiceType=1\nStartType=3\n"
        "ErrorControl=1\nServiceBinary=%12%\\svc.sys\n"
        "[svc_Log]\nAddReg=svc_Log_Reg\n[svc_Log_Reg]\nHKR,,TypesSupported,0x00010001,7\n";
    const std::string services = "\\ControlSet001\\Services\\";
    struct Case {
        std::string tail;  // of the AddService line, after the install section
        std::string key;   // the event source's key below Services
    } cases[] = {
        {", svc_Log, security, Src", "Eventlog\\Security\\Src"},
        {", svc_Log, APPLICATION", "Eventlog\\Application\\svc"},
        {", svc_Log, Odd, Src", "Eventlog\\System\\Src"},
        {", svc_Log", "Eventlog\\System\\svc"},
        {", svc_Log, , ", "Eventlog\\System\\svc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        LocalTarget target;
        Installed done = Install(
            target,
            "[Version]\n[s.Services]\nAddService = svc, 0, svc_Inst" + c.tail + "\n" + install,
            u"s.Services");
        EXPECT_TRUE(done.result);
        ASSERT_EQ(done.changed.count(services + c.key), 1u);
        EXPECT_EQ(done.changed[services + c.key],
                  std::vector<std::string>{"\"TypesSupported\"=dword:00000007"});
        EXPECT_EQ(done.changed.count(services + "svc"), 1u);
    }
    LocalTarget target;
    std::string without_type = install;
    without_type.erase(without_type.find("ServiceType=1\n"), std::string("ServiceType=1\n").size());
    Installed done =
        Install(target, "[Version]\n[s.Services]\nAddService = svc, 0, svc_Inst\n" + without_type,
                u"s.Services");
    EXPECT_FALSE(done.result);
    EXPECT_EQ(done.changed[services + "svc"],
              (std::vector<std::string>{"\"Description\"=hex(1):" + Hex16("Told"),
                                        "\"DisplayName\"=hex(1):" + Hex16("Shown")}));
}

TEST_F(DirectivesIntegration, AssociatedServiceFollowsTheKnownGroups) {
    struct Case {
        std::string second_group;
        std::u16string associated;
    } cases[] = {{"SCSI miniport", u"second"}, {"Vendor Group", u"mydrv"}};
    for (const Case& c : cases) {
        LocalTarget target;
        std::string inf = DriverInf("0", "AddService = second, 2, second_Inst\n");
        inf +=
            "[second_Inst]\nServiceType=1\nStartType=3\nErrorControl=1\n"
            "ServiceBinary=%12%\\second.sys\nLoadOrderGroup=" +
            c.second_group + "\n";
        Installed done = Install(target, inf);
        EXPECT_TRUE(done.result);
        EXPECT_EQ(done.associated.value_or(u"<none>"), c.associated);
    }
    LocalTarget target;
    Installed none = Install(target, DriverInf("0"), u"nothing.Services");
    EXPECT_FALSE(none.result);
    EXPECT_FALSE(none.associated.has_value());
}

}  // namespace
}  // namespace Migrend
