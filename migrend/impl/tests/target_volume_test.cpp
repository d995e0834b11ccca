// The target on real volumes reached through the built-in drivers: an NTFS
// image filled through an ntfs-3g mount gives what the same tree on a local
// folder gives, and ntfsfix finds the volume clean; on a full FAT volume
// the commit says that the hive was not written and the old one stays.
#include <gtest/gtest.h>

#include "file/filesys/fat/fat_driver.h"
#include "migrend/impl/addservice.h"
#include "migrend/impl/inf.h"
#include "migrend/impl/machine_type.h"
#include "migrend/impl/tests/stream_support.h"
#include "migrend/impl/tests/target_support.h"
#include "migrend/impl/win_sources.h"
#include "migrend/impl/windows_registry.h"

namespace Migrend {
namespace {

using namespace MigrendTest;

const char* kInf =
    "[Version]\nSignature=\"$Windows NT$\"\n"
    "[mydrv.Services]\nAddService = mydrv, 2, mydrv_Inst\n"
    "Include = dep.inf\nNeeds = dep.Services\n"
    "[mydrv_Inst]\nServiceType=1\nStartType=0\nErrorControl=1\n"
    "ServiceBinary=%12%\\mydrv.sys\nDependencies=PnP Filter\nAddReg=mydrv_Reg\n"
    "[mydrv_Reg]\nHKR,Parameters,Image,0x20000,%12%\\mydrv.sys\n"
    "[Strings]\n";
const char* kDependent =
    "[Version]\n[dep.Services]\nAddService = depsvc,,dep_Inst\n"
    "[dep_Inst]\nServiceType=1\nStartType=3\nErrorControl=1\nServiceBinary=%12%\\dep.sys\n"
    "[Strings]\n";

std::string PeHeaders(uint16_t machine) {
    std::string b(0x80, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    b.replace(60, 4, Dword(0x80));
    b += std::string("PE\0\0", 4);
    b += char(machine & 0xFF);
    b += char(machine >> 8);
    return b + std::string(18, '\0');
}

TreeSpec Tree() {
    TreeSpec spec;
    spec.system = SystemHive(2);
    spec.software =
        SoftwareHive("%SystemRoot%\\..\\..\\..\\var;%SystemRoot%\\inf;%SystemDrive%\\Drivers");
    spec.files["WINDOWS/System32/ntdll.dll"] = PeHeaders(0x8664);
    spec.files["WINDOWS/inf/dep.inf"] = kDependent;
    spec.files["Drivers/vendor.inf"] = "[Version]\n";
    spec.files["var/sentinel.inf"] = "[Version]\n";
    return spec;
}

struct Outcome {
    uint32_t machine = 99;
    bool sentinel_found = true;
    bool vendor_found = false;
    bool installed = false;
    std::u16string associated;
    bool committed = false;
};

// The same steps on any root folder.
Outcome RunSteps(rio_dir* root) {
    Outcome out;
    out.machine = GetTargetMachineType(root, u"windows");
    auto sources = WinSources::Create(root, u"Windows");
    rio_dir* search = sources->GetInfSearchDir();
    EXPECT_NE(search, nullptr);
    if (!search) return out;
    std::unique_ptr<ri_file> sentinel(search->OpenFile(u"sentinel.inf", false));
    out.sentinel_found = sentinel && sentinel->Succeeded();
    search->ResetError();
    std::unique_ptr<ri_file> vendor(search->OpenFile(u"vendor.inf", false));
    out.vendor_found = vendor && vendor->Succeeded();
    search->ResetError();
    auto registry = WindowsRegistry::Create(sources->GetWindowsDir());
    auto stream = MemoryStream(kInf);
    auto inf = ParseInf(stream.get(), nullptr, 0);
    std::optional<std::u16string> associated;
    out.installed = InstallServices(*inf, u"mydrv.Services", *registry, *sources, &associated);
    out.associated = associated.value_or(u"<none>");
    std::string why;
    out.committed = registry->Commit(&why);
    EXPECT_TRUE(out.committed) << why;
    return out;
}

void ExpectOutcome(const Outcome& o) {
    EXPECT_EQ(o.machine, MachineType::X64);
    EXPECT_FALSE(o.sentinel_found);
    EXPECT_TRUE(o.vendor_found);
    EXPECT_TRUE(o.installed);
    EXPECT_EQ(o.associated, u"mydrv");
    EXPECT_TRUE(o.committed);
}

TEST(TargetVolumeIntegration, AnNtfsVolumeGivesWhatTheLocalTreeGives) {
    if (!TestSupport::RequireTools({"hivexregedit", "hivexget"})) return;
    if (std::string why = NtfsMissing(); !why.empty()) {
        TestSupport::Skip(why);
        return;
    }
    LocalTarget local(Tree());
    {
        auto root = local.Root();
        ExpectOutcome(RunSteps(root.get()));
    }
    NtfsTarget volume;
    ASSERT_TRUE(volume.Make(Tree()));
    {
        std::unique_ptr<rio_dir> root = volume.Root();
        ASSERT_NE(root, nullptr);
        ExpectOutcome(RunSteps(root.get()));
    }
    volume.Close();
    volume.Fix();
    // The hives keep the names they had.
    EXPECT_EQ(RunOk({"ntfsls", "-p", "/WINDOWS/System32/config", volume.image}),
              ".\n..\nSOFTWARE\nSYSTEM\n");
    const std::string taken = volume.Take("/WINDOWS/System32/config/SYSTEM", "SYSTEM.ntfs");
    EXPECT_EQ(RunOk({"hivexregedit", "--export", taken, "\\"}),
              RunOk({"hivexregedit", "--export", local.Hive("SYSTEM"), "\\"}));
    // The current control set is set 2.
    EXPECT_EQ(RunOk({"hivexget", taken, "\\ControlSet002\\Services\\mydrv", "Start"}), "0\n");
    EXPECT_EQ(RunOk({"hivexget", taken, "\\ControlSet002\\Services\\mydrv", "ImagePath"}),
              "System32\\drivers\\mydrv.sys\n");
    EXPECT_EQ(RunOk({"hivexget", taken, "\\ControlSet002\\Services\\depsvc", "Start"}), "3\n");
    EXPECT_EQ(RunOk({"hivexget", taken, "\\ControlSet002\\Services\\mydrv\\Parameters", "Image"}),
              "D:\\WINDOWS\\system32\\drivers\\mydrv.sys\n");
    Platform::RunResult r =
        TestSupport::RunTool({"hivexget", taken, "\\ControlSet001\\Services\\mydrv", "Start"});
    EXPECT_NE(r.status, 0);
}

TEST(TargetVolumeIntegration, AFullFatVolumeKeepsTheOldHiveAndSaysSo) {
    if (!TestSupport::RequireTools(
            {"mkfs.fat", "fsck.fat", "mmd", "mdir", "mcopy", "mtype", "hivexsh", "hivexregedit"}))
        return;
    TestSupport::TempDir tmp;
    const std::string img = tmp.File("fat.img");
    const uint32_t kib = 2048;
    RunOk({"mkfs.fat", "-C", img, std::to_string(kib)});
    RunOk({"mmd", "-i", img, "::/WINDOWS", "::/WINDOWS/System32", "::/WINDOWS/System32/config"});
    const std::string old_system = tmp.Write("SYSTEM", SystemHive(1));
    RunOk({"mcopy", "-i", img, old_system, "::/WINDOWS/System32/config/SYSTEM"});
    RunOk({"mcopy", "-i", img, tmp.Write("SOFTWARE", SoftwareHive("")),
           "::/WINDOWS/System32/config/SOFTWARE"});
    const std::string before = RunOk({"hivexregedit", "--export", old_system, "\\"});
    // Fill all but a few clusters of what room is left.
    {
        std::string free_line = RunOk({"mdir", "-i", img, "::/"});
        std::string digits;
        const size_t at = free_line.find("bytes free");
        ASSERT_NE(at, std::string::npos) << free_line;
        for (size_t i = free_line.rfind('\n', at) + 1; i < at; ++i)
            if (free_line[i] >= '0' && free_line[i] <= '9') digits += free_line[i];
        const uint64_t room = std::stoull(digits);
        ASSERT_GT(room, 16384u);
        RunOk({"mcopy", "-i", img, tmp.Write("fill", std::string(room - 8192, 'f')), "::/FILL"});
    }
    {
        Fdisk::ImageFileDisk disk(img, 512);
        FATDriver* driver = FATDriver::TryCreate(&disk, 0, kib * 2ull, nullptr);
        ASSERT_NE(driver, nullptr);
        AddRefDriver(driver);
        {
            std::unique_ptr<rio_dir> root(driver->RootDirectory());
            ASSERT_NE(root, nullptr);
            auto sources = WinSources::Create(root.get(), u"WINDOWS");
            auto registry = WindowsRegistry::Create(sources->GetWindowsDir());
            ASSERT_NE(registry->GetServicesKey(), nullptr);
            auto key = registry->GetServicesKey()->CreateKey(u"mydrv");
            ASSERT_NE(key, nullptr);
            std::string big(64 * 1024, 'b');  // the new hive no longer fits
            ASSERT_TRUE(key->SetBinaryValue(u"Big", big.data(), uint32_t(big.size())));
            ASSERT_TRUE(key->SetDwordValue(u"Start", 0));
            std::string why;
            EXPECT_FALSE(registry->Commit(&why));
            EXPECT_NE(why.find("SYSTEM"), std::string::npos) << why;
        }
        ReleaseDriver(driver);
    }
    Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", img});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string taken =
        tmp.Write("SYSTEM.after", RunOk({"mtype", "-i", img, "::/WINDOWS/System32/config/SYSTEM"}));
    EXPECT_TRUE(ReadFileBytes(taken) == ReadFileBytes(old_system));
    Platform::RunResult shell = TestSupport::RunTool({"hivexsh", taken}, "ls\n");
    EXPECT_EQ(shell.status, 0) << shell.err;
    EXPECT_NE(shell.out.find("ControlSet001"), std::string::npos) << shell.out;
    EXPECT_EQ(RunOk({"hivexregedit", "--export", taken, "\\"}), before);
}

}  // namespace
}  // namespace Migrend
