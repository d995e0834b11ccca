// The driver installation run over a target tree on a local folder, with the
// machine's PCI functions under a stand-in /proc; hives judged by hivexget,
// files by cmp.
#include "migrend/impl/driver_install_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unicode/unistr.h>
#include <chrono>
#include <csignal>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "file/posix_dir.h"
#include "migrend/impl/driver_storage.h"
#include "migrend/impl/drivers.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/install_drivers_op.h"
#include "migrend/impl/tests/platform_root.h"
#include "migrend/impl/tests/stream_support.h"
#include "migrend/impl/tests/target_support.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"
#include "processor/base64.h"
#include "processor/error.h"
#include "processor/messenger.h"
#include "processor/progress.h"
#include "processor/trace.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "testkit/tools.h"

using namespace Migrend;
using namespace MigrendTest;
namespace fs = std::filesystem;

namespace {

// Builds the 256 bytes of one PCI function's configuration space with just its ids filled in. The
// zero bytes matter too: the subsystem and revision fields stay 0, which is why the tests expect
// ids ending in "SUBSYS_00000000&REV_00".
std::string Config(uint16_t vendor, uint16_t device, uint16_t class_code) {
    std::string c(256, '\0');
    // Multi-byte fields are written low byte first, as PCI lays them out: vendor 0x8086 at offset
    // 0 becomes 86 80. The caller has to keep at + bytes within the 256 bytes, since the index is
    // not checked.
    auto put = [&c](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) c[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, vendor, 2);
    put(2, device, 2);
    // The word at offset 10 holds the subclass in its low byte and the base class in its high
    // byte, so 0x0106 puts 06 at offset 10 and 01 at offset 11.
    put(10, class_code, 2);
    return c;
}

// Makes the shortest image from which a machine type can be read: a 64-byte DOS header, the "PE"
// signature at 0x80 and a 20-byte file header. The tests pass 0x014C for 32-bit x86 and 0x8664 for
// x64.
std::string PeHeaders(uint16_t machine) {
    std::string b(64, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    // The DOS header's last field, at offset 60, holds the position of the PE signature. It has to
    // agree with the padding in the next line, which brings the string to 0x80 bytes before the
    // signature is appended.
    b.replace(60, 4, Dword(0x80));
    b.resize(0x80, '\0');
    // The length is given explicitly because the signature ends in two NUL bytes, at which a plain
    // literal would be cut off.
    b += std::string("PE\0\0", 4);
    b += char(machine & 0xFF);
    b += char(machine >> 8);
    // The machine type takes the first 2 of the file header's 20 bytes, and these 18 zeros
    // complete it.
    b += std::string(18, '\0');
    return b;
}

// Stands in for the processor, so that the test machine's own CPU does not decide whether a 64-bit
// target is accepted. The constructor flag is the only thing that varies.
class FakeCpu : public CpuFacts {
public:
    explicit FakeCpu(bool long_mode) : long_mode_(long_mode) {}
    bool HasCpuid() const override { return true; }
    CpuidResult Cpuid(uint32_t function) const override {
        CpuidResult r;
        // Function 0x80000000 reports the highest extended function there is. It has to cover
        // 0x80000001, or a caller that checks the range first would not go on to read the long
        // mode bit.
        if (function == 0x80000000) r.eax = 0x80000001;
        // Bit 29 of EDX is the processor's long mode flag. With long_mode_ false the result keeps
        // its default, which stands for a 32-bit processor.
        if (function == 0x80000001 && long_mode_) r.edx = 1u << 29;
        return r;
    }

private:
    bool long_mode_;
};

// Composes a complete INF for one device. The service argument names the service, its .sys file
// and the copied file alike, so a test can tell from the service key or the file name which INF
// won. The models text goes in front of "[Inst]" unchanged and therefore has to end with its own
// line break.
std::string Inf(const std::string& guid, const std::string& models, const std::string& service) {
    // "Maker" in the strings section and the device's id later form the staging folder's name.
    // Start type 0 makes the service a boot driver, and directory id 12 is the system's drivers
    // folder, hence the image paths "System32\drivers\<service>.sys" in the tests.
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClassGuid=" + guid +
           "\r\nDriverVer=01/01/2005,1.0\r\n"
           "[Manufacturer]\r\n%Mfg%=Models,NTx86\r\n"
           "[Models.NTx86]\r\n" +
           models +
           "[Inst]\r\nCopyFiles=Inst.Copy\r\n"
           "[Inst.Services]\r\nAddService=" +
           service +
           ",2,Svc\r\n"
           "[Svc]\r\nServiceType=1\r\nStartType=0\r\nErrorControl=1\r\nServiceBinary=%12%\\" +
           service +
           ".sys\r\n"
           "[Inst.Copy]\r\n" +
           service +
           ".sys\r\n"
           "[DestinationDirs]\r\nDefaultDestDir=12\r\n"
           "[SourceDisksNames]\r\n1=\"Disk\",,,\r\n"
           "[SourceDisksFiles]\r\n" +
           service + ".sys=1\r\n[Strings]\r\nMfg=\"Maker\"\r\n";
}

// Windows setup classes: this one is for SCSI and RAID controllers and the next for network
// adapters. The install run and the network staging choose INFs by these GUIDs.
const char kScsiClass[] = "{4D36E97B-E325-11CE-BFC1-08002BE10318}";
const char kNetClass[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

std::string Get(const std::string& hive, const std::string& key, const std::string& value) {
    ::Platform::RunResult r = TestSupport::RunTool({"hivexget", hive, key, value});
    return r.status == 0 ? r.out : "<none>";
}

// cmp exits with 0 just for identical contents, so a missing file on either side counts as
// different too.
bool Same(const std::string& a, const std::string& b) {
    return TestSupport::RunTool({"cmp", a, b}).status == 0;
}

// Answers as scripted and records what it was asked.
class ScriptedCallback : public InstallDriversCallback {
public:
    void ReportProgress(uint32_t) override {}
    // Turns true once a question has been recorded, so a cancelling test first gets as far as the
    // first device without a driver instead of stopping at the start.
    bool IsCancelled() override { return cancel_after_ask && !asked.empty(); }
    // Keeps the first id of the device's list and answers with no folder. For the run that means
    // this device stays without a driver, which does not make the run fail.
    std::unique_ptr<i_dir> AskDriverLocation(const HardwareIdList& device) override {
        asked.push_back(device.empty() ? "" : device.front());
        return nullptr;
    }
    std::unique_ptr<i_dir> AskFileLocation(const std::u16string&, const std::u16string&,
                                           const std::u16string& file) override {
        // Narrows each UTF-16 unit to one char, which is exact for the ASCII file names used here.
        files.push_back(std::string(file.begin(), file.end()));
        return nullptr;
    }
    void ConnectStorage(DriverStorage*) override { ++connects; }
    bool cancel_after_ask = false;
    std::vector<std::string> asked, files;
    int connects = 0;
};

// Turns a thrown Common::Error into its code, so that success and failure are compared in the same
// way. Exceptions of other types pass through and fail the test.
uint32_t ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return Err::Success;
}

// Sets up a 32-bit target tree, three PCI functions and a driver storage for every test. The tree
// is built from spec, so a test that needs a different one changes spec and calls MakeTarget
// again.
class InstallRunIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip macro returns from SetUp at once, leaving target and the storage unset. A
        // derived fixture has to check for the skip before it uses them.
        if (!TestSupport::RequireTools({"hivexget", "cmp"})) GTEST_SKIP();
        // The listing is empty, so the device ids the tests expect have to come from the
        // configuration files below.
        platform.Write("/proc/bus/pci/devices", "");
        // Three functions with different parts to play: an AHCI controller (class 0106) whose
        // driver is in the storage, a SCSI controller (0100) without any driver, and a network
        // card (0200) that is not needed for booting.
        platform.Write("/proc/bus/pci/00/1f.2", Config(0x8086, 0x2922, 0x0106));
        platform.Write("/proc/bus/pci/00/10.0", Config(0x1000, 0x0030, 0x0100));
        platform.Write("/proc/bus/pci/00/03.0", Config(0x8086, 0x100E, 0x0200));
        // The machine type in this file decides whether the target counts as 32-bit or 64-bit.
        // Tests that need a 64-bit system replace this one entry.
        spec.files["WINDOWS/System32/ntdll.dll"] = PeHeaders(0x014C);
        // Current = 1 (type 4, a DWORD) selects ControlSet001, where the tests look for new
        // services. Services starts out empty, so a service found there later was written by the
        // run.
        spec.system =
            TestSupport::BuildHive(Key("ROOT", {},
                                       {Key("Select", {{"Current", 4, Dword(1)}}),
                                        Key("ControlSet001", {},
                                            {Key("Control", {},
                                                 {Key("Class"), Key("CriticalDeviceDatabase"),
                                                  Key("Session Manager", {}, {Key("SFC")})}),
                                             Key("Enum", {}, {Key("Root")}), Key("Services")})}));
        // DevicePath has type 2, an expandable string, so "%SystemRoot%" stays in it literally and
        // the tests compare it unexpanded. The version string 5.1 is that of Windows XP.
        spec.software = TestSupport::BuildHive(Key(
            "ROOT", {},
            {Key("Microsoft", {},
                 {Key("Windows", {},
                      {Key("CurrentVersion", {{"DevicePath", 2, Utf16z("%SystemRoot%\\inf")}})}),
                  Key("Windows NT", {},
                      {Key("CurrentVersion", {{"CurrentVersion", 1, Utf16z("5.1")}})})})}));
        // Has to come after spec is complete, because the tree is built from what spec holds at
        // this moment.
        MakeTarget();
        // The storage: the AHCI and the network drivers.
        storage_path = storage_tmp.Path() + "/storage";
        // The storage has one driver at its top and one in a subfolder, so finding the network
        // driver also shows that the search goes down into folders.
        WriteFileBytes(storage_path + "/ahci.inf",
                       Inf(kScsiClass, "%Dev%=Inst,PCI\\VEN_8086&DEV_2922\r\n", "ahcix"));
        WriteFileBytes(storage_path + "/ahcix.sys", "AHCI-DRIVER");
        WriteFileBytes(storage_path + "/net/e1000.inf",
                       Inf(kNetClass, "%Dev%=Inst,PCI\\VEN_8086&DEV_100E\r\n", "e1000"));
        WriteFileBytes(storage_path + "/net/e1000.sys", "E1000-DRIVER");
        // Lies beside the storage folder, not in it, and no INF names it. The staging test checks
        // that it does not turn up among the copied files.
        WriteFileBytes(storage_tmp.Path() + "/secret.sys", "SECRET");
    }
    // Replaces the whole tree with a new one made from spec. A root folder taken from the earlier
    // target belongs to the earlier tree and has to be fetched again.
    void MakeTarget() { target = std::make_unique<LocalTarget>(spec); }
    // The storage is created from a raw pointer, so the fixture holds the folder object in
    // storage_dir beyond the call. Each call puts a new folder object there.
    Processor::AutoRef<DriverStorage> Storage() {
        storage_dir = std::make_unique<posix_dir>(storage_path);
        return CreateLocalDriverStorage(storage_dir.get());
    }
    // Does a run with the one local storage and no chosen drivers. The default FakeCpu is a
    // temporary that lives until the full call expression ends, which covers the run.
    uint32_t Install(InstallDriversCallback* callback, const CpuFacts& cpu = FakeCpu(true)) {
        InstallDriversRequest request;
        request.callback = callback;
        request.storages.push_back(Storage());
        auto root = target->Root();
        return ErrorOf([&] { InstallDrivers(root.get(), u"WINDOWS", &request, cpu); });
    }

    PlatformRoot platform;
    TestSupport::TempDir storage_tmp;
    TreeSpec spec;
    std::unique_ptr<LocalTarget> target;
    std::string storage_path;
    std::unique_ptr<posix_dir> storage_dir;
};

// The callback gives no location for any device, yet the run has to end in success: devices left
// over are asked about, not treated as an error.
TEST_F(InstallRunIntegration, ADriverFromAStorageAndOneQuestionPerDeviceLeft) {
    ScriptedCallback callback;
    ASSERT_EQ(Install(&callback), Err::Success);
    const std::string system = target->Hive("SYSTEM");
    EXPECT_EQ(Get(system, "\\ControlSet001\\Services\\ahcix", "ImagePath"),
              "System32\\drivers\\ahcix.sys\n");
    EXPECT_TRUE(
        Same(target->root + "/WINDOWS/System32/drivers/ahcix.sys", storage_path + "/ahcix.sys"));
    // The SCSI controller, the HAL devices and the IDE channels stay; each
    // is asked for once, the AHCI controller never; the network card is no
    // boot device.
    ASSERT_FALSE(callback.asked.empty());
    // The question uses the most specific id of the SCSI controller, with subsystem and revision 0
    // from the zero bytes of its configuration space.
    EXPECT_EQ(callback.asked.front(), "PCI\\VEN_1000&DEV_0030&SUBSYS_00000000&REV_00");
    EXPECT_EQ(callback.asked.back(), "secondary_ide_channel");
    for (const auto& id : callback.asked) {
        EXPECT_EQ(id.find("DEV_2922"), std::string::npos);
        EXPECT_EQ(id.find("DEV_100E"), std::string::npos);
        // Counting each recorded id over the entire list gives 1 just when no device was asked
        // about twice.
        EXPECT_EQ(std::count(callback.asked.begin(), callback.asked.end(), id), 1) << id;
    }
}

// A driver disk with txtsetup.oem chosen by the user: its INF is searched
// first (forced) and the device its HardwareIds name joins the list.
TEST_F(InstallRunIntegration, AChosenDriverDiskIsSearchedFirst) {
    TestSupport::TempDir disk_tmp;
    const std::string disk = disk_tmp.Path() + "/disk";
    // The disk offers the controller's id in lower case and an ACPI id. Only the first may become
    // a device, as the check on AddOemScsiDevices below shows.
    WriteFileBytes(disk + "/txtsetup.oem",
                   "[Disks]\r\nd1 = \"LSI Disk\", \\lsi.tag, \\\r\n"
                   "[scsi]\r\nlsi = \"LSI Controller\"\r\n"
                   "[Files.scsi.lsi]\r\ndriver = d1, lsi.sys, lsi\r\ninf = d1, lsi.inf\r\n"
                   "[HardwareIds.scsi.lsi]\r\nid = \"pci\\VEN_1000&DEV_0030\", \"lsi\"\r\n"
                   "id = \"ACPI\\PNP0A03\", \"lsi\"\r\n");
    // This INF names the same device as the HardwareIds section. In the run without the disk this
    // controller is the first one asked about, so a missing question shows that the disk's driver
    // was used.
    WriteFileBytes(disk + "/lsi.inf",
                   Inf(kScsiClass, "%Dev%=Inst,PCI\\VEN_1000&DEV_0030\r\n", "lsi"));
    WriteFileBytes(disk + "/lsi.sys", "LSI-DRIVER");
    posix_dir disk_dir(disk);
    auto chosen = EnumDrivers(&disk_dir);
    ASSERT_EQ(chosen->GetCount(), 1u);

    DeviceList added;
    AddOemScsiDevices(added, chosen.Get());
    // The id keeps the spelling it has in txtsetup.oem, "pci\" in lower case included.
    EXPECT_EQ(added, (DeviceList{{"pci\\VEN_1000&DEV_0030"}}));

    ScriptedCallback callback;
    InstallDriversRequest request;
    request.callback = &callback;
    // Chosen drivers go in next to the storages, not in place of them: the checks below want lsi
    // from the disk and ahcix from the storage in the same run.
    request.chosen = chosen;
    request.storages.push_back(Storage());
    auto root = target->Root();
    ASSERT_EQ(ErrorOf([&] { InstallDrivers(root.get(), u"WINDOWS", &request, FakeCpu(true)); }),
              Err::Success);
    const std::string system = target->Hive("SYSTEM");
    EXPECT_EQ(Get(system, "\\ControlSet001\\Services\\lsi", "ImagePath"),
              "System32\\drivers\\lsi.sys\n");
    EXPECT_EQ(Get(system, "\\ControlSet001\\Services\\ahcix", "ImagePath"),
              "System32\\drivers\\ahcix.sys\n");
    EXPECT_TRUE(Same(target->root + "/WINDOWS/System32/drivers/lsi.sys", disk + "/lsi.sys"));
    for (const auto& id : callback.asked) {
        EXPECT_EQ(id.find("DEV_0030"), std::string::npos) << id;
        EXPECT_EQ(id.find("DEV_2922"), std::string::npos) << id;
    }
}

TEST_F(InstallRunIntegration, QuestionsAndTheirAnswersDecideTheResult) {
    ScriptedCallback cancelling;
    // From the first question on IsCancelled answers true, so the run has to stop before it asks
    // about a second device. That is why exactly one question is expected.
    cancelling.cancel_after_ask = true;
    EXPECT_EQ(Install(&cancelling), Err::Cancelled);
    EXPECT_EQ(cancelling.asked.size(), 1u);
    // Nobody to ask for the devices left.
    MakeTarget();
    // With a callback that finds nothing the run succeeds, but with no callback at all the first
    // device without a driver becomes an error.
    EXPECT_EQ(Install(nullptr), Err::NoDriverLine);
    // No request at all.
    auto root = target->Root();
    EXPECT_EQ(ErrorOf([&] { InstallDrivers(root.get(), u"WINDOWS", nullptr); }),
              Err::InvalidArgument);
}

TEST_F(InstallRunIntegration, A64BitTargetNeedsA64BitProcessor) {
    // Makes the target an x64 system. The hives stay the same, so the refusal below depends on the
    // machine type and the processor alone.
    spec.files["WINDOWS/System32/ntdll.dll"] = PeHeaders(0x8664);
    MakeTarget();
    ScriptedCallback callback;
    EXPECT_EQ(Install(&callback, FakeCpu(false)), Err::Target64OnCpu32);
    // The refusal has to come before anything is installed, so even the AHCI driver that the
    // storage does hold is absent.
    EXPECT_EQ(Get(target->Hive("SYSTEM"), "\\ControlSet001\\Services\\ahcix", "ImagePath"),
              "<none>");
}

TEST_F(InstallRunIntegration, NetworkDriversAreStagedForTheNextStart) {
    ScriptedCallback callback;
    auto root = target->Root();
    std::vector<Processor::AutoRef<DriverStorage>> storages{Storage()};
    ASSERT_EQ(ErrorOf([&] {
                  CopyClassDrivers(2, root.get(), u"WINDOWS", storages, &callback, FakeCpu(true));
              }),
              Err::Success);
    // The folder name joins the manufacturer and the device's class id and keeps letters and
    // digits only: "Maker" and "PCI\CC_0200" give "MakerPCICC0200".
    const std::string staged = target->root + "/WINDOWS/Temp/MakerPCICC0200";
    EXPECT_TRUE(Same(staged + "/e1000.sys", storage_path + "/net/e1000.sys"));
    EXPECT_TRUE(Same(staged + "/e1000.inf", storage_path + "/net/e1000.inf"));
    EXPECT_FALSE(fs::exists(staged + "/secret.sys"));
    // The new folder is appended after a semicolon and the old entry stays in front, so the
    // system's own inf folder is still searched.
    EXPECT_EQ(Get(target->Hive("SOFTWARE"), "\\Microsoft\\Windows\\CurrentVersion", "DevicePath"),
              "%SystemRoot%\\inf;%SystemRoot%\\Temp\\MakerPCICC0200\n");
    // Nothing was installed into the system itself.
    EXPECT_EQ(Get(target->Hive("SYSTEM"), "\\ControlSet001\\Services\\e1000", "ImagePath"),
              "<none>");

    // With the driver in the target already nothing is copied.
    spec.files["WINDOWS/inf/e1000.inf"] = ReadFileBytes(storage_path + "/net/e1000.inf");
    MakeTarget();
    // MakeTarget has replaced the tree, so the folder from the first half no longer stands for the
    // target.
    root = target->Root();
    ASSERT_EQ(ErrorOf([&] {
                  CopyClassDrivers(2, root.get(), u"WINDOWS", storages, &callback, FakeCpu(true));
              }),
              Err::Success);
    // Not even the Temp folder may be made when there is nothing to stage.
    EXPECT_FALSE(fs::exists(target->root + "/WINDOWS/Temp"));
    EXPECT_EQ(Get(target->Hive("SOFTWARE"), "\\Microsoft\\Windows\\CurrentVersion", "DevicePath"),
              "%SystemRoot%\\inf\n");

    // An empty list of storages is refused as a wrong argument and not reported as a search
    // without result.
    EXPECT_EQ(ErrorOf([&] { CopyClassDrivers(2, root.get(), u"WINDOWS", {}, &callback); }),
              Err::InvalidArgument);
}

// The trace sink is a plain function with nowhere to keep a pointer of its own, so the test's list
// is reached through this global. Null means that nobody is collecting.
std::vector<std::string>* g_run_traces = nullptr;
void CollectRunTrace(int32_t, uint32_t module, uint32_t, const char16_t* text) {
    // Traces of other modules are dropped, so the list holds this module's messages alone.
    if (!g_run_traces || !text || module != kTraceModule) return;
    std::string out;
    icu::UnicodeString(text).toUTF8String(out);
    g_run_traces->push_back(out);
}

// The run tells what it does: which storage is used and which not (a share
// whose folder does not open traces that, its password at most as "*"),
// each device left without a driver, and its end; the staging of network
// drivers its start and its success.
TEST_F(InstallRunIntegration, TheRunTracesItsStepsAndNeverAPassword) {
    std::vector<std::string> traces;
    g_run_traces = &traces;
    // The sink, the trace level and the global pointer outlast a test, so they are undone further
    // down before the local vector they feed goes away.
    Processor::Trace::addSink(CollectRunTrace, nullptr, nullptr);
    // setLevel returns the level that was in force, which is kept here so that it can be restored
    // after the run.
    const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    // Static, so that the lambda below can use it without capturing anything.
    static std::unique_ptr<posix_dir> mount_root;
    mount_root = std::make_unique<posix_dir>(storage_tmp.Path());
    ScriptedCallback callback;
    InstallDriversRequest request;
    request.callback = &callback;
    auto in_root = [] { return static_cast<rio_dir*>(mount_root.get()); };
    // Three storages in one request: a share whose folder is absent, a share that needs a logon,
    // and the local one. The first two fail to connect, and the run still has to finish with the
    // third.
    request.storages = {CreateDriverStorage(u"\\\\srv\\missing", u"", u"", in_root),
                        CreateDriverStorage(u"\\\\srv\\locked", u"bob", u"pw-Secret-9", in_root),
                        Storage()};
    auto root = target->Root();
    EXPECT_EQ(ErrorOf([&] { InstallDrivers(root.get(), u"WINDOWS", &request, FakeCpu(true)); }),
              Err::Success);
    std::vector<Processor::AutoRef<DriverStorage>> storages{Storage()};
    EXPECT_EQ(ErrorOf([&] {
                  CopyClassDrivers(2, root.get(), u"WINDOWS", storages, &callback, FakeCpu(true));
              }),
              Err::Success);
    Processor::Trace::setLevel(level);
    Processor::Trace::removeSink(CollectRunTrace);
    g_run_traces = nullptr;
    mount_root.reset();

    // Looks for a whole message, not for a part, so a changed wording or an extra detail makes the
    // check fail.
    auto has = [&](const std::string& text) {
        return std::find(traces.begin(), traces.end(), text) != traces.end();
    };
    EXPECT_TRUE(
        has("GetDriverDir: Unable to open directory '\\\\srv\\missing', with code "
            "0x00040011"));
    EXPECT_TRUE(has("There are driver storage '\\\\srv\\missing' , not connected."));
    // The local storage has no network path, so its name in the message is empty.
    EXPECT_TRUE(has("There are driver storage '' used."));
    EXPECT_TRUE(has("Driver for 'PCI\\VEN_1000&DEV_0030&SUBSYS_00000000&REV_00' not found."));
    EXPECT_TRUE(has("Exit InstallDrivers."));
    EXPECT_TRUE(has("Copy drivers for selected devices."));
    EXPECT_TRUE(has("Copying successfully completed."));
    // The logon is refused (the folder here takes none): traced with the
    // password as "*".
    bool starred = false;
    // One pass does two checks: no message may contain the password, and at least one has to begin
    // with the logon text. Position 0 is required because the message may go on after the quoted
    // part.
    for (const auto& t : traces) {
        EXPECT_EQ(t.find("pw-Secret-9"), std::string::npos) << t;
        starred = starred || t.find(
                                 "GetDriverDir: Unable to set username('bob') and "
                                 "password('*')") == 0;
    }
    EXPECT_TRUE(starred);
    EXPECT_TRUE(has("There are driver storage '\\\\srv\\locked' , not connected."));
    // Counted over both calls, since the same callback served the install run and the staging.
    EXPECT_EQ(callback.connects, 2);
}

// A Temp that is a plain file can be neither made nor opened: nothing is
// staged and DevicePath keeps its value.
TEST_F(InstallRunIntegration, NoTempFolderStagesNothing) {
    // The entry sits exactly where the staging would make its folder.
    spec.files["WINDOWS/Temp"] = "not a folder";
    MakeTarget();
    ScriptedCallback callback;
    auto root = target->Root();
    std::vector<Processor::AutoRef<DriverStorage>> storages{Storage()};
    // A driver that is found but cannot be staged is reported as nothing installed, not as
    // success.
    EXPECT_EQ(ErrorOf([&] {
                  CopyClassDrivers(2, root.get(), u"WINDOWS", storages, &callback, FakeCpu(true));
              }),
              Err::NothingInstalled);
    EXPECT_EQ(Get(target->Hive("SOFTWARE"), "\\Microsoft\\Windows\\CurrentVersion", "DevicePath"),
              "%SystemRoot%\\inf\n");
    // The driver was found: only its staging failed.
    EXPECT_FALSE(fs::exists(target->root + "/WINDOWS/System32/drivers/e1000.sys"));
}

// Staged files that Windows is never told about are no success: a registry
// that refuses the new DevicePath fails the staging.
TEST_F(InstallRunIntegration, ADevicePathNotWrittenIsNoSuccess) {
    auto root = target->Root();
    auto sources = WinSources::Create(root.get(), u"WINDOWS");
    ASSERT_TRUE(sources);
    // This registry is the one that refuses the write: RunInstall below gets as far as copying the
    // files and then fails on DevicePath.
    auto registry = WindowsRegistry::Create(sources->GetWindowsDir(), true);
    ASSERT_TRUE(registry);
    // PrepareInstall receives this folder by pointer. Declared before the callback, it is
    // destroyed after it.
    posix_dir net(storage_path + "/net");
    std::unique_ptr<ri_file> stream(net.OpenFile(u"e1000.inf", false));
    ASSERT_TRUE(stream);
    auto inf = ParseInf(stream.get(), nullptr, InfFlag::Checksum);
    ASSERT_TRUE(inf);
    // The reference owns the object. The typed pointer taken from it is valid as long as the
    // reference holds on.
    Processor::AutoRef<DriverCallback> stage(new ScheduleInstall(nullptr, false));
    auto* schedule = static_cast<ScheduleInstall*>(stage.Raw());
    // Two ids are passed, the exact device and its class. The staging folder checked below is
    // named after the class id, "PCI\CC_0200", not after the first id in the list.
    schedule->PrepareInstall(&net, {"PCI\\VEN_8086&DEV_100E", "PCI\\CC_0200"},
                             inf->GetSection(u"Inst"), u"e1000.inf");
    schedule->SetDeviceTexts(u"Maker", u"Network card");
    EXPECT_EQ(schedule->RunInstall(*sources, *registry), Err::RegistryWriteFailed);
    // The copied files are still there after the failure: the error tells that Windows does not
    // know of them, not that they are absent.
    EXPECT_TRUE(Same(target->root + "/WINDOWS/Temp/MakerPCICC0200/e1000.sys",
                     storage_path + "/net/e1000.sys"));
    EXPECT_EQ(Get(target->Hive("SOFTWARE"), "\\Microsoft\\Windows\\CurrentVersion", "DevicePath"),
              "%SystemRoot%\\inf\n");

    // Incomplete input.
    Processor::AutoRef<DriverCallback> empty(new ScheduleInstall(nullptr, false));
    // Without PrepareInstall there is no folder, section or device to work on, and RunInstall has
    // to notice that itself.
    EXPECT_EQ(static_cast<ScheduleInstall*>(empty.Raw())->RunInstall(*sources, *registry),
              Err::InvalidArgument);
}

// The operation over a target tree: the driver its script carries (as its
// files) installed for the AHCI controller, the storage's network driver
// staged for the next start; judged by hivexget and the file's bytes.
TEST_F(InstallRunIntegration, TheOperationInstallsTheDriversItsScriptCarries) {
    // Base64 text is plain ASCII, so narrowing it unit by unit loses nothing.
    auto b64 = [](const std::string& bytes) {
        std::u16string t =
            Processor::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return std::string(t.begin(), t.end());
    };
    // The script's driver serves the same device as the storage's ahcix but is called ahcis, so
    // the service key and the file name show which of the two was taken.
    const std::string text =
        "<install_drivers><drivers><device><folder file_name=\"drivers\">"
        "<file file_name=\"ahci.inf\">" +
        b64(Inf(kScsiClass, "%Dev%=Inst,PCI\\VEN_8086&DEV_2922\r\n", "ahcis")) +
        "</file><file file_name=\"ahcis.sys\">" + b64("SCRIPT-AHCI") +
        "</file></folder></device></drivers></install_drivers>";
    Processor::XmlDocument document;
    Processor::MemoryByteSource source(text);
    int32_t line = 0, column = 0;
    ASSERT_TRUE(Processor::ParseXmlStream(document, source, line, column));

    TestSupport::TempDir files_tmp;
    FakeCpu cpu(true);
    // Declared outside the block, so that the path is still known after the operation has been
    // destroyed.
    std::string kept;
    {
        InstallDriversOperation op(&cpu);
        InstallDriversOpScript script(op, files_tmp.Path());
        ASSERT_EQ(script.Parse(*document.Root()), Processor::ParseResult::Done);
        ASSERT_TRUE(op.GetDriverList());
        ASSERT_EQ(op.GetDriverList()->GetCount(), 1u);
        // The script brings drivers but no target. Both Prepare and Perform have to refuse that,
        // and the same object has to stay usable once a target is set.
        EXPECT_FALSE(op.Prepare({}));  // no target yet
        EXPECT_EQ(op.Perform({}), Err::NoTargets);
        op.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"Windows XP");
        op.SetStorageList({Storage()});
        // Adds the network option to what the operation already has, so that options set by the
        // script are not lost.
        op.SetSearchOptions(op.GetSearchOptions() | SearchOption::FolderNetwork);
        ASSERT_TRUE(op.Prepare({}));
        ASSERT_EQ(op.Perform({}), Processor::BatchResult::Success);
        // Takes the first entry the operation has put into the temporary folder. It exists while
        // the operation lives and is checked again after the block.
        kept = fs::directory_iterator(files_tmp.Path())->path().string();
        EXPECT_TRUE(fs::exists(kept));
    }
    // The script's driver files go with the operation.
    EXPECT_FALSE(fs::exists(kept));
    const std::string system = target->Hive("SYSTEM");
    EXPECT_EQ(Get(system, "\\ControlSet001\\Services\\ahcis", "ImagePath"),
              "System32\\drivers\\ahcis.sys\n");
    EXPECT_EQ(ReadFileBytes(target->root + "/WINDOWS/System32/drivers/ahcis.sys"), "SCRIPT-AHCI");
    // Forced before the storage's own AHCI driver.
    EXPECT_FALSE(fs::exists(target->root + "/WINDOWS/System32/drivers/ahcix.sys"));
    bool staged = false;
    // Searches the entire Temp folder for the file, so the check does not depend on the name of
    // the staging folder.
    for (const auto& e : fs::recursive_directory_iterator(target->root + "/WINDOWS/Temp"))
        staged = staged || e.path().filename() == "e1000.sys";
    EXPECT_TRUE(staged);
    EXPECT_NE(Get(target->Hive("SOFTWARE"), "\\Microsoft\\Windows\\CurrentVersion", "DevicePath")
                  .find("%SystemRoot%\\Temp\\"),
              std::string::npos);

    // Cancelled before it runs: nothing is done.
    MakeTarget();
    InstallDriversOperation cancelled(&cpu);
    cancelled.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"XP");
    // Cancel comes before Perform and has to stay in force: Perform may not clear the request when
    // it starts.
    cancelled.Cancel();
    EXPECT_EQ(cancelled.Perform({}), Err::Cancelled);
    EXPECT_EQ(Get(target->Hive("SYSTEM"), "\\ControlSet001\\Services\\ahcix", "ImagePath"),
              "<none>");
}

// Asked for the first-logon mini-setup, the operation writes it with its
// storages and the other search flags into the system's batch after the
// drivers.
TEST_F(InstallRunIntegration, TheOperationLeavesTheMiniSetupForTheFirstLogon) {
    FakeCpu cpu(true);
    InstallDriversOperation op(&cpu);
    // The lookup finds no helper program. The batch still has to be written and the run has to
    // succeed; only the helper itself stays absent from the target.
    op.SetHelperLookup([](const char*) -> si_file* { return nullptr; });
    op.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"Windows XP");
    // The path of the second storage has to appear in the batch with its forward slashes as given.
    op.SetStorageList({Storage(), CreateDriverStorage(u"//srv/drivers", u"", u"")});
    op.SetSearchOptions(SearchOption::FirstLogon | SearchOption::MsDrivers);
    ASSERT_TRUE(op.Prepare({}));
    EXPECT_EQ(op.Perform({}), Processor::BatchResult::Success);
    const std::string batch = ReadFileBytes(target->root + "/WINDOWS/System32/qministp.dll.xml");
    // Search flags that are set appear as attributes with the value "true", while one that is not
    // set is left out altogether.
    EXPECT_NE(batch.find("<MiniSetup>"), std::string::npos) << batch;
    EXPECT_NE(batch.find("drv_dir_path=\"//srv/drivers\""), std::string::npos) << batch;
    EXPECT_NE(batch.find("search_ms_drivers=\"true\""), std::string::npos) << batch;
    EXPECT_EQ(batch.find("search_removable"), std::string::npos) << batch;
    // No helper programs to be had: nothing registered.
    EXPECT_FALSE(fs::exists(target->root + "/WINDOWS/System32/mset_srv.exe"));

    // Without the option, no batch.
    MakeTarget();
    InstallDriversOperation plain(&cpu);
    plain.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"Windows XP");
    // The result is of no interest here, just that no batch file was written.
    plain.Perform({});
    EXPECT_FALSE(fs::exists(target->root + "/WINDOWS/System32/qministp.dll.xml"));
}

// The batch's progress with a messenger that answers as scripted (the
// last answer again and again) and records every question and every
// progress value.
class AskingProgress : public Processor::Progress, public Processor::Messenger {
    // The operation is handed the progress object alone and finds the messenger on the same
    // object, so both interfaces have to be declared here.
    PROCESSOR_IMPLEMENTS(Processor::Progress, Processor::Messenger)
public:
    bool SetProgress(const Processor::SimpleProgress& p) override {
        values.push_back(p.percentage);
        return true;
    }
    uint32_t Show(const Processor::DaTextRecord& m) override {
        std::string text;
        m.text.toUTF8String(text);
        questions.push_back(text);
        codes.push_back(m.code);
        flags.push_back(m.flags);
        // The answers are used up from the front, but the last one is kept. With Retry, Retry,
        // Ignore the first three questions get these in turn and later ones get Ignore again. An
        // empty list answers 0.
        const uint32_t a = answers.empty() ? 0 : answers.front();
        if (answers.size() > 1) answers.erase(answers.begin());
        return a;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    // Show adds one entry each to questions, codes and flags, so the same index in the three lists
    // belongs to the same question.
    std::vector<uint32_t> answers, codes, flags, values;
    std::vector<std::string> questions;
};

// Without a driver callback the user is asked through the batch's
// messenger: "ignore" asks again for the next device, "ignore all" never
// again (the devices left end the run normally), anything else cancels; the device and the system's
// name are protected in the question's mark-up; the result is kept.
TEST_F(InstallRunIntegration, QuestionsGoToTheMessengerWithTheirTextsProtected) {
    FakeCpu cpu(true);
    struct Case {
        const char* what;
        std::vector<uint32_t> answers;
        bool asked_again;
        uint32_t result, error;
    };
    // Devices left without a driver end the run normally.
    const Case cases[] = {
        {"ignore", {Processor::Answer::Ignore}, true, Processor::BatchResult::Success, 0},
        {"ignore all", {Processor::Answer::IgnoreAll}, false, Processor::BatchResult::Success, 0},
        {"cancel", {Processor::Answer::Cancel}, false, Err::Cancelled, Err::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTarget();
        InstallDriversOperation op(&cpu);
        // The name contains mark-up on purpose: it has to reach the question unchanged and between
        // quote characters.
        op.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"XP <b>Pro</b>");
        op.SetStorageList({Storage()});
        Processor::AutoRef<Processor::Progress> progress(new AskingProgress());
        // The raw pointer is used to read the records and stays valid because progress holds its
        // reference until the end of the loop's round.
        auto* asking = dynamic_cast<AskingProgress*>(progress.Raw());
        asking->answers = c.answers;
        ASSERT_TRUE(op.Prepare({}));
        EXPECT_EQ(op.Perform(progress), c.result);
        EXPECT_EQ(op.GetError().Code(), c.error);
        ASSERT_FALSE(asking->questions.empty());
        // "Ignore" leaves the next device to be asked about, so more than one question is
        // recorded. After "ignore all" or "cancel" there is exactly one.
        EXPECT_EQ(asking->questions.size() > 1, c.asked_again) << asking->questions.size();
        EXPECT_EQ(asking->codes.front(), Err::NoDriverLine);
        // Masking with the full value and comparing checks that every bit of "ignore all" is on
        // offer, not just some of them.
        EXPECT_EQ(asking->flags.front() & Processor::Answer::IgnoreAll,
                  Processor::Answer::IgnoreAll);
        // The mark-up's quote character, U+F800, is in the private use area. In UTF-8 it takes the
        // three bytes EF A0 80, and it stands on both sides of a protected text.
        const std::string quote = "\xEF\xA0\x80";  // U+F800
        EXPECT_NE(asking->questions.front().find(
                      quote + "PCI\\VEN_1000&DEV_0030&SUBSYS_00000000&REV_00" + quote),
                  std::string::npos)
            << asking->questions.front();
        EXPECT_NE(asking->questions.front().find(quote + "XP <b>Pro</b>" + quote),
                  std::string::npos)
            << asking->questions.front();
        for (uint32_t v : asking->values) EXPECT_LE(v, 100u);
    }
    // The outcome and the settings are reached through the interfaces.
    Processor::AutoRef<Processor::Operation> op(new InstallDriversOperation(&cpu));
    auto settings = Processor::QueryFrom<InstallDriversOp>(op.Raw());
    ASSERT_TRUE(settings);
    // A target without a folder is refused, and the call that follows shows that the operation
    // still accepts a proper one.
    EXPECT_FALSE(settings->SetTargetFolder(nullptr, u"WINDOWS", u"XP", u""));
    EXPECT_TRUE(settings->SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS",
                                          u"XP", u"a note"));
    std::shared_ptr<rio_dir> root;
    std::u16string windows, name, note;
    EXPECT_TRUE(settings->GetTargetFolder(root, windows, name, &note));
    EXPECT_EQ(note, u"a note");
    auto result = Processor::QueryFrom<InstallResult>(op.Raw());
    ASSERT_TRUE(result);
    // An operation that has not run yet reports no failure.
    EXPECT_FALSE(result->GetError().Failed());
}

// A storage that does not open is asked about again after each retry; a
// driver whose file is missing asks for the file. Paths, users, file and
// system names stay protected, also where the question picks its words.
TEST_F(InstallRunIntegration, StorageAndFileQuestionsKeepTheirTextsProtected) {
    FakeCpu cpu(true);
    // The INF stays and still matches the device, so the driver is found and the missing file is
    // noticed only when it is to be copied.
    std::filesystem::remove(storage_path + "/ahcix.sys");
    InstallDriversOperation op(&cpu);
    op.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"XP <b>Pro</b>");
    // The opener of the first storage returns null on each try, so a retry cannot succeed and
    // leads to the same question again.
    op.SetStorageList(
        {CreateDriverStorage(u"missing<i>", u"us<er>", u"pw", [] { return (rio_dir*)nullptr; }),
         Storage()});
    Processor::AutoRef<Processor::Progress> progress(new AskingProgress());
    auto* asking = dynamic_cast<AskingProgress*>(progress.Raw());
    // Two retries use up the first two answers. Ignore then settles the storage and, as the last
    // answer, also every file question after it.
    asking->answers = {Processor::Answer::Retry, Processor::Answer::Retry,
                       Processor::Answer::Ignore};
    ASSERT_TRUE(op.Prepare({}));
    op.Perform(progress);
    const std::string quote = "\xEF\xA0\x80";  // U+F800
    size_t storage_questions = 0, file_questions = 0;
    for (size_t i = 0; i < asking->questions.size(); ++i) {
        const std::string& q = asking->questions[i];
        // The code tells the kinds of question apart, since device questions can be in the same
        // list.
        if (asking->codes[i] == Err::StorageCancelled) {
            ++storage_questions;
            EXPECT_NE(q.find(quote + "missing<i>" + quote), std::string::npos) << q;
        }
        if (asking->codes[i] == Err::FileMissing) {
            ++file_questions;
            EXPECT_NE(q.find(quote + "ahcix.sys" + quote), std::string::npos) << q;
            // The "<bold>" tags are the message's own mark-up and stand outside the quote
            // characters, while the "<b>" of the system's name stands inside and is shown as text.
            EXPECT_NE(q.find("in <bold>" + quote + "XP <b>Pro</b>" + quote + "</bold>"),
                      std::string::npos)
                << q;
        }
    }
    // Two retries, then ignore: three questions about the one storage.
    EXPECT_EQ(storage_questions, 3u);
    EXPECT_GE(file_questions, 1u);
}

// The description shows the system's name as plain text however it is
// spelled, the search options and the chosen drivers.
TEST(InstallDriversDescription, TheSystemsNameIsProtected) {
    InstallDriversOperation op;
    Processor::String text;
    op.Describe(text);
    std::string plain;
    text.toUTF8String(plain);
    EXPECT_NE(plain.find("Qorvane Hardshift"), std::string::npos) << plain;
    // Without a target and without options their headings are left out rather than shown empty.
    EXPECT_EQ(plain.find("Operating systems"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Use operating system drivers"), std::string::npos) << plain;

    // The folder only gives the operation a target to describe. The name carries a link tag that
    // has to show as text.
    op.SetTargetFolder(std::make_shared<posix_dir>("/"), u"WINDOWS",
                       u"Windows XP <link verb=format>x</link>");
    op.SetSearchOptions(SearchOption::MsDrivers);
    op.Describe(text);
    // The conversion appends to the string, so without this the first description would still be
    // in it and could satisfy or break the checks below.
    plain.clear();
    text.toUTF8String(plain);
    const std::string quote = "\xEF\xA0\x80";  // U+F800
    EXPECT_NE(plain.find(quote + "Windows XP <link verb=format>x</link>" + quote),
              std::string::npos)
        << plain;
    EXPECT_NE(plain.find("Operating systems"), std::string::npos) << plain;
    EXPECT_NE(plain.find("Use operating system drivers"), std::string::npos) << plain;
    // Using the operating system's own drivers and searching online are separate options: setting
    // the first may not bring the text of the second.
    EXPECT_EQ(plain.find("Search for drivers on Microsoft"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Enforced drivers"), std::string::npos) << plain;
}

// In a batch the operation's success is the batch's success (it answered
// 0x1D0000 before, which a batch takes as a failure code).
TEST_F(InstallRunIntegration, ABatchRunsTheOperationToSuccess) {
    FakeCpu cpu(true);
    auto* op = new InstallDriversOperation(&cpu);
    // The batch takes operations by reference, and this one also keeps the operation alive for the
    // checks. The raw pointer is there for the setters alone.
    Processor::AutoRef<Processor::Operation> ref(op);
    op->SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"Windows XP");
    op->SetStorageList({Storage()});
    Processor::AutoRef<Processor::Batch> batch =
        Processor::CreateBatch(Processor::AutoRef<Processor::Interface>());
    batch->AppendOperation(ref);
    EXPECT_EQ(batch->Run(), Processor::BatchResult::Success);
    EXPECT_EQ(Get(target->Hive("SYSTEM"), "\\ControlSet001\\Services\\ahcix", "ImagePath"),
              "System32\\drivers\\ahcix.sys\n");
}

// A run killed at any moment leaves each hive whole, the old one or the new
// one: hivexget reads both, and the service is there whole or not at all.
TEST_F(InstallRunIntegration, AKilledRunLeavesEachHiveWhole) {
    // The delays spread the kill from before the first write to long after it. Which stage each
    // one hits depends on the machine, so both outcomes are accepted below.
    for (const int delay_ms : {0, 2, 5, 10, 20, 40, 80, 160}) {
        SCOPED_TRACE(delay_ms);
        MakeTarget();
        // The run needs a process of its own, because SIGKILL can be neither caught nor limited to
        // one thread.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child works on the same tree on disk as the parent. It leaves through _exit, which
        // skips destructors and the test framework's ending; otherwise it would clean up the
        // folders that the parent still has to examine.
        if (child == 0) {
            FakeCpu cpu(true);
            InstallDriversOperation op(&cpu);
            op.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"XP");
            op.SetStorageList({Storage()});
            op.Perform({});
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure that it has ended and writes no more before the hives
        // are read. It works just as well when the child had finished before the kill.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Reading a value that was there from the start shows that the hive can still be opened
        // and walked, whichever version of it is on disk.
        EXPECT_EQ(TestSupport::RunTool({"hivexget", target->Hive("SYSTEM"), "\\Select", "Current"})
                      .status,
                  0);
        EXPECT_EQ(TestSupport::RunTool({"hivexget", target->Hive("SOFTWARE"),
                                        "\\Microsoft\\Windows\\CurrentVersion", "DevicePath"})
                      .status,
                  0);
        const std::string path =
            Get(target->Hive("SYSTEM"), "\\ControlSet001\\Services\\ahcix", "ImagePath");
        EXPECT_TRUE(path == "<none>" || path == "System32\\drivers\\ahcix.sys\n") << path;
    }
}

// Asked for a driver, cancels the operation from another thread.
class CancellingCallback : public DriverCallback {
    PROCESSOR_IMPLEMENTS(DriverCallback)
public:
    explicit CancellingCallback(Processor::Operation* op) : op_(op) {}
    std::unique_ptr<i_dir> LocateFile(const std::u16string&, Driver*, const std::u16string&,
                                      const std::u16string&) override {
        return nullptr;
    }
    std::unique_ptr<i_dir> LocateDriver(const std::u16string& system,
                                        const std::u16string& device) override {
        systems.push_back(std::string(system.begin(), system.end()));
        devices.push_back(std::string(device.begin(), device.end()));
        // Joining the thread makes sure that the cancel has taken effect before the question
        // returns, so the test does not depend on timing. It also means that the operation may not
        // hold a lock that Cancel needs while it asks, or the join would never return.
        std::thread([this] { op_->Cancel(); }).join();
        return nullptr;
    }
    std::vector<std::string> systems, devices;

private:
    Processor::Operation* op_;
};

// The questions of the run reach the driver callback with the system's
// name; a cancel from another thread ends the run as cancelled.
TEST_F(InstallRunIntegration, TheOperationCancelledFromAnotherThreadWhileAsking) {
    FakeCpu cpu(true);
    InstallDriversOperation op(&cpu);
    // The callback and the operation refer to each other: the operation through the reference it
    // is given, the callback through a plain pointer.
    Processor::AutoRef<DriverCallback> ask(new CancellingCallback(&op));
    auto* asked = static_cast<CancellingCallback*>(ask.Raw());
    op.SetDriverCallback(ask);
    op.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"Windows XP");
    op.SetStorageList({Storage()});
    ASSERT_TRUE(op.Prepare({}));
    EXPECT_EQ(op.Perform({}), Err::Cancelled);
    EXPECT_TRUE(op.IsCancelled());
    // One question and no second: the cancel has to be noticed before the next device.
    ASSERT_EQ(asked->systems.size(), 1u);
    EXPECT_EQ(asked->systems.front(), "Windows XP");
    EXPECT_EQ(asked->devices.front(), "PCI\\VEN_1000&DEV_0030&SUBSYS_00000000&REV_00");
    // Nothing staged after the cancel.
    EXPECT_FALSE(fs::exists(target->root + "/WINDOWS/Temp") &&
                 !fs::is_empty(target->root + "/WINDOWS/Temp"));
}

// Partition targets: the program's detection and mounting, here over two
// target trees standing for partitions 1 and 2.
struct Partitions {
    std::map<uint64_t, std::vector<DetectedSystem>> systems;
    std::map<uint64_t, std::string> folders;
    int detections = 0;
    std::vector<uint64_t> closed;
    // Any value but 0 makes each closing fail with that code.
    uint32_t close_error = 0;
};
// The hooks are plain functions, so they reach the fixture's data through this pointer. It is set
// from SetUp to TearDown.
Partitions* g_partitions = nullptr;
void DetectOn(uint64_t partition, std::vector<DetectedSystem>& out) {
    // Counts one per partition examined, not one per Prepare.
    ++g_partitions->detections;
    out = g_partitions->systems[partition];
}
Common::Error ClosePartition(uint64_t partition) {
    // Recorded before the result is decided, so a closing that fails is in the list as well.
    g_partitions->closed.push_back(partition);
    return g_partitions->close_error ? Common::Error(COMMON_HERE, g_partitions->close_error)
                                     : Common::Error();
}
std::unique_ptr<rio_dir> OpenPartition(uint64_t partition) {
    auto it = g_partitions->folders.find(partition);
    // A partition without a folder gives null, which the operation has to take as a failed mount.
    if (it == g_partitions->folders.end()) return nullptr;
    return std::make_unique<posix_dir>(it->second);
}

class PartitionTargetsIntegration : public InstallRunIntegration {
protected:
    void SetUp() override {
        InstallRunIntegration::SetUp();
        // A skip in the base SetUp returns from that function only, so without this line the code
        // below would use a target that was never made.
        if (IsSkipped()) return;
        // The second system has the same hives but lives in WINNT, so its file list has to be
        // replaced to put ntdll.dll under that folder.
        TreeSpec second = spec;
        second.windows = "WINNT";
        second.files = {{"WINNT/System32/ntdll.dll", PeHeaders(0x014C)}};
        other = std::make_unique<LocalTarget>(second);
        parts.folders = {{1, target->root}, {2, other->root}};
        // Just the first entry is to be treated for targets 1 and 2: "Windows 98" is not NT-based,
        // and "Elsewhere" is reported along with partition 1 but lies on partition 3.
        parts.systems[1] = {{u"Windows XP", 1, u"WINDOWS", 18},
                            {u"Windows 98", 1, u"WINDOWS", 5},
                            {u"Elsewhere", 3, u"WINDOWS", 18}};
        parts.systems[2] = {{u"Windows 2003", 2, u"WINNT", 19}};
        g_partitions = &parts;
        old_detector = SetSystemDetector(&DetectOn);
        old_opener = SetPartitionFolderOpener(&OpenPartition);
        old_closer = SetPartitionFolderCloser(&ClosePartition);
        traces.clear();
        g_run_traces = &traces;
        Processor::Trace::addSink(CollectRunTrace, nullptr, nullptr);
        level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    }
    void TearDown() override {
        // The pointer is null when SetUp was skipped. Nothing was replaced then, and restoring
        // would install the null hooks kept as defaults.
        if (g_partitions) {
            Processor::Trace::setLevel(level);
            Processor::Trace::removeSink(CollectRunTrace);
            g_run_traces = nullptr;
            SetSystemDetector(old_detector);
            SetPartitionFolderOpener(old_opener);
            SetPartitionFolderCloser(old_closer);
            g_partitions = nullptr;
        }
    }
    std::vector<std::string> Names(const InstallDriversOperation& op) {
        std::vector<std::string> out;
        for (const auto& s : op.SelectedSystems())
            out.push_back(std::string(s.name.begin(), s.name.end()));
        return out;
    }
    bool Traced(const std::string& text) {
        return std::find(traces.begin(), traces.end(), text) != traces.end();
    }
    std::unique_ptr<LocalTarget> other;
    Partitions parts;
    SystemDetector old_detector = nullptr;
    PartitionFolderOpener old_opener = nullptr;
    PartitionFolderCloser old_closer = nullptr;
    std::vector<std::string> traces;
    int32_t level = 0;
};

// Every NT-family system whose Windows folder lies on a target partition is
// treated, in the order of the partitions; detection runs once.
TEST_F(PartitionTargetsIntegration, TheNtSystemsOfThePartitionsAreTreated) {
    FakeCpu cpu(true);
    InstallDriversOperation op(&cpu);
    ASSERT_TRUE(op.SetTargetPartitions({1, 2}));
    op.SetStorageList({Storage()});
    ASSERT_TRUE(op.Prepare({}));
    // The second Prepare has to reuse the first one's findings: two partitions give 2 detections,
    // where a repeated search would give 4.
    ASSERT_TRUE(op.Prepare({}));
    EXPECT_EQ(parts.detections, 2);
    EXPECT_EQ(Names(op), (std::vector<std::string>{"Windows XP", "Windows 2003"}));
    EXPECT_TRUE(Traced("Detected operating system: Windows 98 (Not NT-based)"));
    EXPECT_TRUE(Traced("Detected operating system: Windows XP (NT-based)"));
    EXPECT_EQ(op.Perform({}), Processor::BatchResult::Success);
    EXPECT_EQ(Get(target->Hive("SYSTEM"), "\\ControlSet001\\Services\\ahcix", "ImagePath"),
              "System32\\drivers\\ahcix.sys\n");
    EXPECT_EQ(Get(other->root + "/WINNT/System32/config/SYSTEM", "\\ControlSet001\\Services\\ahcix",
                  "ImagePath"),
              "System32\\drivers\\ahcix.sys\n");
    EXPECT_TRUE(Traced("Exit install drivers operation."));
    // Each partition is closed once and in the order of treatment, so the first one is written
    // back before the run ends.
    EXPECT_EQ(parts.closed, (std::vector<uint64_t>{1, 2}));
    std::vector<uint64_t> partitions;
    EXPECT_TRUE(op.GetTargetPartitions(partitions));
    EXPECT_EQ(partitions, (std::vector<uint64_t>{1, 2}));
}

// A filter in other letter case still picks its system; a target without
// any NT-family system prepares once, treats nothing and keeps the reason;
// one without partitions does not prepare.
TEST_F(PartitionTargetsIntegration, FiltersAndTargetsWithoutSystems) {
    FakeCpu cpu(true);
    InstallDriversOperation op(&cpu);
    // Partition 0 is refused as a target, although a folder name is given.
    EXPECT_FALSE(op.SetTargetSystem(0, u"WINNT"));
    EXPECT_FALSE(op.ChangeTargetSystem(2, u""));
    // The filter is in lower case while the detected folder is "WINNT".
    ASSERT_TRUE(op.SetTargetSystem(2, u"winnt"));
    ASSERT_TRUE(op.Prepare({}));
    EXPECT_EQ(Names(op), (std::vector<std::string>{"Windows 2003"}));

    parts.systems[1] = {{u"Windows 98", 1, u"WINDOWS", 5}};
    ASSERT_TRUE(op.SetTargetPartitions({1}));
    EXPECT_TRUE(op.Prepare({}));
    // The error counts as failed although its code is the one for success, so the code alone does
    // not show that there was nothing to treat. Failed() does.
    EXPECT_EQ(op.GetError().Code(), Err::Success);
    EXPECT_TRUE(op.GetError().Failed());
    EXPECT_FALSE(op.Prepare({}));
    // With no system selected Perform has nothing to do and reports success, even after the second
    // Prepare was refused.
    EXPECT_EQ(op.Perform({}), Processor::BatchResult::Success);
    EXPECT_EQ(Get(target->Hive("SYSTEM"), "\\ControlSet001\\Services\\ahcix", "ImagePath"),
              "<none>");

    // The setter accepts an empty list, and the lack of targets comes out in Prepare.
    ASSERT_TRUE(op.SetTargetPartitions({}));
    EXPECT_FALSE(op.Prepare({}));
    EXPECT_EQ(op.GetError().Code(), Err::NoTargets);
    // Starts with a stray entry to show that a partition target without partitions empties the
    // list, in contrast to the folder target below.
    std::vector<uint64_t> partitions{9};
    EXPECT_FALSE(op.GetTargetPartitions(partitions));
    EXPECT_TRUE(partitions.empty());
    // A folder target drops the partition target: the list is left alone.
    partitions = {9};
    op.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"XP");
    EXPECT_FALSE(op.GetTargetPartitions(partitions));
    EXPECT_EQ(partitions, (std::vector<uint64_t>{9}));
}

// Progress goes over the systems: each system's run fills its third.
TEST_F(PartitionTargetsIntegration, ProgressSpreadsOverTheSystems) {
    FakeCpu cpu(true);
    TreeSpec third = spec;
    // A local object, so the tree of the third partition stays in place until the operation has
    // been destroyed.
    LocalTarget last(third);
    parts.folders[3] = last.root;
    parts.systems[3] = {{u"Windows XP two", 3, u"WINDOWS", 18}};
    InstallDriversOperation op(&cpu);
    ASSERT_TRUE(op.SetTargetPartitions({1, 2, 3}));
    op.SetStorageList({Storage()});
    ASSERT_TRUE(op.Prepare({}));
    ASSERT_EQ(op.SelectedSystems().size(), 3u);
    Processor::AutoRef<Processor::Progress> progress(new AskingProgress());
    auto* asking = dynamic_cast<AskingProgress*>(progress.Raw());
    // One "ignore all" settles the questions about devices without a driver, so the run can go on
    // through the systems.
    asking->answers = {Processor::Answer::IgnoreAll};
    EXPECT_EQ(op.Perform(progress), Processor::BatchResult::Success);
    ASSERT_FALSE(asking->values.empty());
    // With three systems the first one's share ends at 100 / 3 = 33, so the first value reported
    // may not lie above it.
    EXPECT_LE(asking->values.front(), 33u);
    EXPECT_GE(asking->values.back(), 66u);
    EXPECT_LE(asking->values.back(), 100u);
    // Half of the second system's run: 50 / 3 + 100 / 3.
    EXPECT_NE(std::find(asking->values.begin(), asking->values.end(), 49u), asking->values.end());
    // Some value within each system's third.
    for (uint32_t third_start : {0u, 33u, 66u}) {
        EXPECT_TRUE(std::any_of(asking->values.begin(), asking->values.end(), [&](uint32_t v) {
            return v >= third_start && v <= third_start + 34;
        })) << third_start;
    }
}

// A volume whose changes cannot be written back fails the run at that
// system, however well the installation went.
TEST_F(PartitionTargetsIntegration, AFailedWriteBackFailsTheRun) {
    FakeCpu cpu(true);
    // The drivers install as usual, so this code can reach the result only through the closing of
    // the partition.
    parts.close_error = 0x4000A;
    InstallDriversOperation op(&cpu);
    ASSERT_TRUE(op.SetTargetPartitions({1, 2}));
    op.SetStorageList({Storage()});
    ASSERT_TRUE(op.Prepare({}));
    EXPECT_EQ(op.Perform({}), 0x4000Au);
    EXPECT_EQ(op.GetError().Code(), 0x4000Au);
    // The run stops after the first failed closing, so partition 2 is not even begun.
    EXPECT_EQ(parts.closed, (std::vector<uint64_t>{1}));
}

// A system whose partition cannot be mounted ends the run; the systems
// before it stay treated. A cancel on a partition target gives 2.
TEST_F(PartitionTargetsIntegration, AnUnmountableSystemEndsTheRunAndACancelGivesTwo) {
    FakeCpu cpu(true);
    // Detection still reports the system on partition 2, so Prepare succeeds and the problem shows
    // only when Perform opens the folder.
    parts.folders.erase(2);
    InstallDriversOperation op(&cpu);
    ASSERT_TRUE(op.SetTargetPartitions({1, 2}));
    op.SetStorageList({Storage()});
    ASSERT_TRUE(op.Prepare({}));
    EXPECT_EQ(op.Perform({}), Err::MountFailed);
    EXPECT_EQ(op.GetError().Code(), Err::MountFailed);
    EXPECT_EQ(Get(target->Hive("SYSTEM"), "\\ControlSet001\\Services\\ahcix", "ImagePath"),
              "System32\\drivers\\ahcix.sys\n");

    MakeTarget();
    // The new tree has its own root, and the map would otherwise still lead to the one that
    // MakeTarget has just replaced.
    parts.folders[1] = target->root;
    InstallDriversOperation cancelled(&cpu);
    Processor::AutoRef<DriverCallback> ask(new CancellingCallback(&cancelled));
    cancelled.SetDriverCallback(ask);
    ASSERT_TRUE(cancelled.SetTargetPartitions({1}));
    cancelled.SetStorageList({Storage()});
    ASSERT_TRUE(cancelled.Prepare({}));
    // On a partition target a cancel is returned as the batch's own result, while the error keeps
    // the specific code. The folder target in the earlier test returns Err::Cancelled itself.
    EXPECT_EQ(cancelled.Perform({}), Processor::BatchResult::Cancelled);
    EXPECT_EQ(cancelled.GetError().Code(), Err::Cancelled);
}

struct ExitTrace {
    std::string text;
    uint32_t code = 0;
};
// Used like g_run_traces: the sink has no other way to reach the test's list, and null switches
// the collecting off.
std::vector<ExitTrace>* g_exit_traces = nullptr;
void CollectExitTrace(int32_t, uint32_t module, uint32_t code, const char16_t* text) {
    if (!g_exit_traces || !text || module != kTraceModule) return;
    std::string out;
    icu::UnicodeString(text).toUTF8String(out);
    // Keeps just the closing message of the operation, together with its code, which the other
    // collector drops.
    if (out == "Exit install drivers operation.") g_exit_traces->push_back({out, code});
}

// A folder target stages network drivers only when its option asks for
// it; its run ends with the exit trace carrying its outcome, and a new
// target record does not inherit the outcome of the last one.
TEST_F(InstallRunIntegration, AFolderTargetStagesNetworkDriversOnlyWhenAsked) {
    struct Case {
        const char* name;
        uint32_t options;
        // Also decides the target's kind: true pairs a 64-bit processor with a 32-bit system,
        // false a 32-bit processor with a 64-bit system. Only the second pair is refused.
        bool cpu64;
        uint32_t result;
        bool staged;
    };
    const Case cases[] = {
        {"storages without the folder option", 0, true, Processor::BatchResult::Success, false},
        {"storages with the folder option", SearchOption::FolderNetwork, true,
         Processor::BatchResult::Success, true},
        {"a 64-bit system on a 32-bit processor", SearchOption::FolderNetwork, false,
         Err::Target64OnCpu32, false},
    };
    std::vector<ExitTrace> exits;
    g_exit_traces = &exits;
    Processor::Trace::addSink(CollectExitTrace, nullptr, nullptr);
    const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spec.files["WINDOWS/System32/ntdll.dll"] = PeHeaders(c.cpu64 ? 0x014C : 0x8664);
        MakeTarget();
        // The list is shared by the cases, so it is emptied to make the count of one below hold
        // for this run alone.
        exits.clear();
        FakeCpu cpu(c.cpu64);
        InstallDriversOperation op(&cpu);
        op.SetTargetFolder(std::shared_ptr<rio_dir>(target->Root()), u"WINDOWS", u"Windows XP");
        op.SetStorageList({Storage()});
        op.SetSearchOptions(c.options);
        // Succeeds even for the 64-bit system on the 32-bit processor, since that mismatch is
        // found during Perform.
        ASSERT_TRUE(op.Prepare({}));
        EXPECT_EQ(op.Perform({}), c.result);
        EXPECT_EQ(op.GetError().Code(), c.result);
        EXPECT_EQ(fs::exists(target->root + "/WINDOWS/Temp/MakerPCICC0200/e1000.sys"), c.staged);
        // The file and the registry entry have to agree: either both are there or neither is.
        EXPECT_EQ(
            Get(target->Hive("SOFTWARE"), "\\Microsoft\\Windows\\CurrentVersion", "DevicePath")
                    .find("MakerPCICC0200") != std::string::npos,
            c.staged);
        // Exactly one exit trace is expected per run, for a failed run as well.
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].code, c.result);
        if (c.result == Processor::BatchResult::Success) {
            // The boot-critical step ran in every case that succeeded.
            EXPECT_EQ(Get(target->Hive("SYSTEM"), "\\ControlSet001\\Services\\ahcix", "ImagePath"),
                      "System32\\drivers\\ahcix.sys\n");
            continue;
        }
        // The failed folder's error is not the outcome of a partition
        // target made afterwards.
        ASSERT_TRUE(op.GetError().Failed());
        // Setting partitions, even an empty list, starts a new target record, so the failure of
        // the folder run has to be gone.
        op.SetTargetPartitions({});
        EXPECT_FALSE(op.GetError().Failed());
    }
    Processor::Trace::setLevel(level);
    Processor::Trace::removeSink(CollectExitTrace);
    g_exit_traces = nullptr;
}

// The run's INF filters go by the class GUID only, compared ignoring
// case; an INF without one passes neither.
TEST(InstallRunFilters, ClassGuidsDecide) {
    struct Case {
        const char* version;
        bool boot_critical;
        bool network;
    };
    // The first four GUIDs are the setup classes for SCSI adapters, disk controllers, the computer
    // itself and system devices, which can matter for booting. The fifth is for network adapters
    // and the last for USB. "Class=Net" without a GUID shows that the class name is not
    // considered.
    const Case cases[] = {
        {"Class=SCSIAdapter\r\nClassGUID={4d36e97b-e325-11ce-bfc1-08002be10318}", true, false},
        {"ClassGUID={4D36E96A-E325-11CE-BFC1-08002BE10318}", true, false},
        {"ClassGUID={4D36E966-E325-11CE-BFC1-08002BE10318}", true, false},
        {"ClassGUID={4D36E97D-E325-11CE-BFC1-08002BE10318}", true, false},
        {"ClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}", false, true},
        {"Class=Net", false, false},
        {"ClassGUID={36FC9E60-C465-11CF-8056-444553540000}", false, false},
    };
    IdeScsiHalInfFilter boot;
    NetInfFilter net;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        auto stream = MemoryStream(std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\n") +
                                   c.version + "\r\n");
        auto inf = ParseInf(stream.get(), nullptr, 0);
        ASSERT_TRUE(inf);
        // AcceptInf answers with a code, so it is compared with success first and the result then
        // with the expected flag.
        EXPECT_EQ(boot.AcceptInf(*inf) == Err::Success, c.boot_critical);
        EXPECT_EQ(net.AcceptInf(*inf) == Err::Success, c.network);
    }
}

// A chosen txtsetup.oem driver adds the PCI identifiers its section names
// as devices: only those that begin with "PCI\", in any case.
TEST(InstallRunOemDevices, OnlyPciIdentifiersOfTheChosenDriverAreAdded) {
    TestSupport::TempDir dir;
    // Of the four ids two qualify. "PCI_VEN_1000" has no backslash after "PCI" and the ACPI id has
    // another prefix, so both are left out.
    WriteFileBytes(dir.Path() + "/disk/txtsetup.oem",
                   "[Disks]\r\nd1 = \"Driver Disk\", \\disk1.tag, \\\r\n"
                   "[Defaults]\r\nscsi = ahci\r\n"
                   "[scsi]\r\nahci = \"AHCI Storage\"\r\n"
                   "[Files.scsi.ahci]\r\ndriver = d1, ahcix.sys, ahci\r\n"
                   "[HardwareIds.scsi.ahci]\r\n"
                   "id = \"pci\\VEN_1000&DEV_0030\", \"ahcix\"\r\n"
                   "id = \"PCI_VEN_1000\", \"ahcix\"\r\n"
                   "id = \"ACPI\\PNP0A03\", \"ahcix\"\r\n"
                   "id = \"PCI\\VEN_8086&DEV_2922\", \"ahcix\"\r\n");
    WriteFileBytes(dir.Path() + "/disk/ahcix.sys", "ahcix driver");
    posix_dir folder(dir.Path() + "/disk");
    auto chosen = EnumDrivers(&folder);
    ASSERT_EQ(chosen->GetCount(), 1u);
    // Starts with one device to show that new ones are added behind those already in the list.
    DeviceList devices{{"PCI\\VEN_1234&DEV_0001"}};
    AddOemScsiDevices(devices, chosen.Get());
    // The new entries keep the order and the letter case of the file.
    EXPECT_EQ(devices, (DeviceList{{"PCI\\VEN_1234&DEV_0001"},
                                   {"pci\\VEN_1000&DEV_0030"},
                                   {"PCI\\VEN_8086&DEV_2922"}}));
    // A null list of chosen drivers is allowed and adds nothing.
    AddOemScsiDevices(devices, nullptr);
    EXPECT_EQ(devices.size(), 3u);
}

TEST(UniqueFolderName, LettersAndDigitsThenCounters) {
    TestSupport::TempDir dir;
    // Both existing folders are there to force a counter: the first collides with a name made of
    // text, the second with the first counter tried when no text is left.
    fs::create_directories(dir.Path() + "/MakerPCICC0200");
    fs::create_directories(dir.Path() + "/2");
    posix_dir folder(dir.Path());
    // A taken name gets "~2" appended. In the second case "ä", the blank, the dot and the signs
    // drop out, which leaves "MkerLtdPCIVEN1". With no letters or digits the name is the bare
    // counter, which starts at 2, and as "2" exists the result is "3".
    struct Case {
        std::u16string manufacturer;
        std::string id;
        std::u16string name;
    } cases[] = {
        {u"Maker", "PCI\\CC_0200", u"MakerPCICC0200~2"},
        {u"Mäker Ltd.", "PCI\\VEN_1", u"MkerLtdPCIVEN1"},
        {u"", "", u"3"},
        {u"-- --", "&\\", u"3"},
    };
    // The last two cases both give "3" because the function only picks a free name and does not
    // create the folder.
    for (const auto& c : cases)
        EXPECT_EQ(MakeUniqueFolderName(c.manufacturer, c.id, &folder), c.name);
}

}  // namespace
