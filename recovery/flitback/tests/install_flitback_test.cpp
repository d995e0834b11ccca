// The installer over the disk-administration layer, on a loop disk of the
// local computer: an NTFS Windows volume (mkntfs, filled through ntfs-3g,
// its kernel made by the mingw-w64 pair so the detection reads its
// version) and a Lockzone (mkfs.fat) holding a whole-disk archive of the
// disk made by image_tool; then the Windows partition is zeroed and its
// entry deleted. The installer's work is judged by sfdisk -d, cmp of the
// zone, ntfscat, hivexget and the bitmap file.
#include "recovery/flitback/install_flitback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/servpart/qlz_store.h"
#include "processor/backup/tests/processor_table.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
#include "processor/tests/script_test_util.h"
#include "recovery/flitback/flitback_archive.h"
#include "recovery/flitback/flitback_job.h"
#include "recovery/flitback/tests/test_hive.h"
#include "testkit/random_bytes.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using FlitbackTest::Dword;
using FlitbackTest::Multi;
using FlitbackTest::Sz;
using Processor::String;

constexpr uint64_t kWinStart = 2048, kWinSectors = 98304;       // 48 MiB
constexpr uint64_t kZoneStart = 102400, kZoneSectors = 131072;  // 64 MiB
constexpr uint64_t kDiskBytes = 128ull << 21;                   // 256 MiB
constexpr uint32_t kCluster = 4096;

const std::string kArc = "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS";
const std::string kBootIni = "[boot loader]\r\ntimeout=30\r\ndefault=" + kArc +
                             "\r\n[operating systems]\r\n" + kArc + "=\"XP\" /fastdetect\r\n";

std::string PeFile(uint16_t machine) {
    std::string b = TestSupport::RandomBytes(4096, machine);
    b[0] = 'M';
    b[1] = 'Z';
    const uint32_t pe = 0x80;
    for (int i = 0; i < 4; ++i) b[0x3C + i] = char(pe >> (8 * i));
    b.replace(pe, 4, std::string("PE\0\0", 4));
    b[pe + 4] = char(machine & 0xFF);
    b[pe + 5] = char(machine >> 8);
    return b;
}

FlitbackTest::Tree Hive() {
    const std::string cs = "ControlSet001\\";
    return {
        {"Select", {Dword("Current", 1), Dword("Default", 1)}},
        {"Setup", {Sz("SystemPartition", "\\Device\\HarddiskVolume1")}},
        {cs + "Control\\Session Manager\\Memory Management", {Dword("DisablePagingExecutive", 0)}},
        {cs + "Control\\ServiceGroupOrder", {Multi("List", {"SCSI miniport", "Filter"})}},
        {cs + "Control\\Class\\" + FlitbackTest::kVolumeClass,
         {Sz("Class", "Volume"), Multi("UpperFilters", {"volsnap"})}},
        {cs + "Services\\atapi",
         {Dword("Start", 0), Sz("Group", "SCSI miniport"),
          FlitbackTest::ExpandSz("ImagePath", "system32\\DRIVERS\\atapi.sys")}},
    };
}

std::string Slice(const std::string& bytes, uint64_t first, uint64_t sectors) {
    return bytes.substr(size_t(first * 512), size_t(sectors * 512));
}

class InstallFlitbackIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireLoopDevices()) return;
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mkntfs", "ntfs-3g",
                                        "ntfscat", "umount", "hivexregedit", "hivexget",
                                        "i686-w64-mingw32-windres", "i686-w64-mingw32-gcc"}))
            return;
        if (!TestSupport::IsRoot() || !std::filesystem::exists("/dev/fuse"))
            return TestSupport::Skip("mounting ntfs-3g needs root and /dev/fuse");
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
        previous_registry_ = DaProcessor::FsRegistry();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        installed_ = true;
        Make();
    }
    void TearDown() override {
        DaHooks::ResetAll();
        if (installed_) {
            DaProcessor::SetFsRegistry(previous_registry_);
            ArchiveTest::InstallProcessors(saved_);
        }
    }
    std::string Tool(const std::vector<std::string>& argv) {
        Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << " " << argv.back() << ": " << r.err;
        return r.out;
    }
    std::string Kernel() {
        const std::string rc = t_.Write(
            "k.rc",
            "1 VERSIONINFO\nFILEVERSION 5,1,2600,1\nPRODUCTVERSION 5,1,2600,1\nBEGIN\nEND\n");
        Tool({"i686-w64-mingw32-windres", rc, "-O", "coff", "-o", t_.File("k.o")});
        Tool({"i686-w64-mingw32-gcc", "-nostdlib", "-Wl,-e,start", "-s", "-o",
              t_.File("ntoskrnl.exe"), t_.Write("k.c", "void start(void) {}\n"), t_.File("k.o")});
        return FlitbackTest::ReadFile(t_.File("ntoskrnl.exe"));
    }
    void Make() {
        std::string why;
        ASSERT_TRUE(FlitbackTest::MakeHive(t_, "system", Hive(), &why)) << why;
        const std::string ntfs = t_.File("ntfs.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(ntfs, kWinSectors * 512));
        Tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", std::to_string(kCluster), "-p",
              std::to_string(kWinStart), "-H", "255", "-S", "63", ntfs});
        big_ = TestSupport::RandomBytes(6 * 1024 * 1024, 7);
        files_ = {
            {"ntldr", "....OS Loader V5.1...."},
            {"boot.ini", kBootIni},
            {"WINDOWS/system32/config/system", FlitbackTest::ReadFile(t_.File("system"))},
            {"WINDOWS/system32/ntoskrnl.exe", Kernel()},
            {"WINDOWS/system32/hal.dll", TestSupport::RandomBytes(70000, 2)},
            {"WINDOWS/system32/ntdll.dll", PeFile(0x14c)},
            {"WINDOWS/system32/drivers/atapi.sys", TestSupport::RandomBytes(90000, 3)},
            {"pagefile.sys", TestSupport::RandomBytes(2 * 1024 * 1024, 4)},
            {"Data/big.bin", big_},
        };
        const std::string mnt = t_.File("mnt");
        std::filesystem::create_directory(mnt);
        auto m = TestSupport::RunTool({"ntfs-3g", ntfs, mnt});
        ASSERT_EQ(m.status, 0) << m.err;
        for (const auto& [path, bytes] : files_) {
            std::filesystem::create_directories(
                std::filesystem::path(mnt + "/" + path).parent_path());
            std::ofstream(mnt + "/" + path, std::ios::binary) << bytes;
        }
        ASSERT_EQ(TestSupport::ToolStatus({"umount", mnt}), 0);
        // The NTFS loader's name in the boot code, as the detection reads it.
        std::string volume = FlitbackTest::ReadFile(ntfs);
        volume.replace(0x1A0, 11, "NTLDR      ");
        original_ = volume;

        img_ = TestSupport::MakeImage("flitback-install.img", kDiskBytes);
        ASSERT_TRUE(TestSupport::Sfdisk(img_, "label: dos\n" + std::to_string(kWinStart) + "," +
                                                  std::to_string(kWinSectors) + ",7,*\n" +
                                                  std::to_string(kZoneStart) + "," +
                                                  std::to_string(kZoneSectors) + ",bc\n"));
        TestSupport::WriteAt(img_, kWinStart * 512, volume.data(), volume.size());
        Tool({"mkfs.fat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "-h",
              std::to_string(kZoneStart), "--offset", std::to_string(kZoneStart), img_,
              std::to_string(kZoneSectors / 2)});
        // The whole disk archived, the archive put into the zone.
        const std::string out = t_.File("out");
        std::filesystem::create_directory(out);
        const std::string script = t_.Write(
            "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                              out + "/AAA.TSB</file></archive></backup>\n");
        Platform::RunResult r =
            TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", img_});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string zone = img_ + "@@" + std::to_string(kZoneStart * 512);
        for (const auto& e : std::filesystem::directory_iterator(out))
            Tool({"mcopy", "-i", zone, e.path().string(), "::" + e.path().filename().string()});
        DaProcessor::PitList pits;
        posix_dir dir(out);
        DaProcessor::ListImagePits(&dir, pits);
        ASSERT_EQ(pits.size(), 1u);
        archive_name_ = ScriptTest::U8(String(pits[0].fileName));
        // The Windows partition lost: zeroed and its entry deleted.
        const std::string zeros(kWinSectors * 512, '\0');
        TestSupport::WriteAt(img_, kWinStart * 512, zeros.data(), zeros.size());
        Tool({"sfdisk", "--delete", img_, "1"});
        ready_ = true;
    }

    TestSupport::TempDir t_;
    std::string img_, archive_name_, original_, big_;
    std::vector<std::pair<std::string, std::string>> files_;
    bool ready_ = false;
    bool installed_ = false;
    ArchiveTest::ProcessorTable saved_{};
    DaProcessor::FsProcessorRegistry* previous_registry_ = nullptr;
};

TEST_F(InstallFlitbackIntegration, RestoresTheWindowsPartitionAndKeepsTheZone) {
    if (!ready_) return;
    const std::string before = FlitbackTest::ReadFile(img_);
    const std::string w2k = "driver for 2000 and later", nt4 = "driver for NT 4",
                      x64 = "driver for 64-bit Windows";
    std::vector<std::pair<uint32_t, std::string>> errors;
    std::vector<uint32_t> progress;
    uint32_t result = 0;
    {
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        {
            Flitback::FlitbackArchive archive;
            ASSERT_EQ(archive.Open(String(("\\" + archive_name_).c_str()), 1),
                      Flitback::ArchiveResult::kOpened);
            Flitback::InstallRequest r;
            r.reader = archive.Reader();
            r.image_computer = archive.Archive()->ArchiveComputer();
            r.image_name = String(("\\" + archive_name_).c_str());
            r.drivers = {
                {w2k.data(), w2k.size()}, {nt4.data(), nt4.size()}, {x64.data(), x64.size()}};
            r.archive_holder = archive.Holder();
            r.machine = archive.Machine();
            r.progress = [&](uint32_t p) { progress.push_back(p); };
            r.error = [&](const String& text, uint32_t code) {
                errors.push_back({code, ScriptTest::U8(text)});
            };
            result = Flitback::InstallFlitback(r);
        }
        EXPECT_EQ(computer.Close(), "");
    }
    // The image's Lockzone partition lies over the machine's: it is not
    // restored, and only that is reported.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 11u);
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(progress.back(), 100u);

    const std::string after = FlitbackTest::ReadFile(img_);
    EXPECT_TRUE(Slice(after, kZoneStart, kZoneSectors) == Slice(before, kZoneStart, kZoneSectors))
        << "the zone holding the archive stays as it was";
    const std::string table = Tool({"sfdisk", "-d", img_});
    EXPECT_NE(table.find("start=        2048, size=       98304, type=7, bootable"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("start=      102400, size=      131072, type=bc"), std::string::npos)
        << table;

    const std::string now = t_.File("now.img");
    std::ofstream(now, std::ios::binary) << Slice(after, kWinStart, kWinSectors);
    EXPECT_EQ(Tool({"ntfscat", now, "/WINDOWS/system32/drivers/FLITDRV.SYS"}), w2k);
    for (const char* kept : {"WINDOWS/system32/ntoskrnl.exe", "WINDOWS/system32/hal.dll",
                             "WINDOWS/system32/drivers/atapi.sys"})
        for (const auto& [path, bytes] : files_)
            if (path == kept) {
                EXPECT_TRUE(Tool({"ntfscat", now, std::string("/") + kept}) == bytes) << kept;
            }
    EXPECT_NE(TestSupport::RunTool({"ntfscat", now, "/pagefile.sys"}).status, 0);
    std::ofstream(t_.File("edited"), std::ios::binary)
        << Tool({"ntfscat", now, "/WINDOWS/system32/config/system"});
    const std::string h = t_.File("edited");
    const std::string svc = "\\ControlSet001\\Services\\";
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv", "Group"}), "Filter\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "netsvc", "Group"}), "NetworkProvider\n");
    const std::string params = Tool({"hivexregedit", "--export", h, svc + "flitdrv\\Parameters"});
    for (const std::string& line : {std::string("\"Volume0\"=dword:00000000"),
                                    std::string("\"TargetPartitionStart\"=dword:00000800"),
                                    std::string("\"TargetVolumeClusterSize\"=dword:00000008")})
        EXPECT_NE(params.find(line), std::string::npos) << line << " in\n" << params;
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv\\Parameters", "SourceDevice"}),
              "\\Device\\Harddisk0\\Partition2\n");

    // The bitmap file counts every block restored, and those hold the
    // original's bytes; the large file's blocks stay in the image.
    const std::string bitmap = Tool({"ntfscat", now, "/bitmap.qnv"});
    ASSERT_GE(bitmap.size(), 4u);
    const uint32_t n = Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(bitmap.data()));
    EXPECT_EQ(n, kWinSectors / (kCluster / 512) + 1);
    ASSERT_GE(bitmap.size(), 4 + (n + 31) / 32 * 4);
    const std::string restored = FlitbackTest::ReadFile(now);
    for (size_t at = 0; at + kCluster <= original_.size(); at += kCluster) {
        if (original_.compare(at, kCluster, big_, 0, kCluster) != 0) continue;
        const uint64_t b = at / kCluster;
        EXPECT_FALSE((uint8_t(bitmap[4 + b / 8]) >> (b % 8)) & 1) << "block " << b;
        EXPECT_EQ(restored.substr(at, kCluster).find_first_not_of('\0'), std::string::npos);
    }
}

}  // namespace

namespace {

// The job's own failures come before anything is written: no archive of
// that name and number (the file text with the blank a kernel command line
// leaves behind it included), a setting naming no member, a missing or
// unreadable member.
TEST_F(InstallFlitbackIntegration, JobStopsBeforeWritingWithoutArchiveOrMembers) {
    if (!ready_) return;
    const std::string before = FlitbackTest::ReadFile(img_);
    struct Case {
        std::string file;
        int32_t index;
        const char* empty_setting;  // null: all four named
        uint32_t member_result;
        uint32_t result;
    } cases[] = {
        {"\\" + archive_name_, 2, nullptr, 0, 5},
        {"\\" + archive_name_ + " ", 1, nullptr, 0, 5},
        {"\\" + archive_name_, 1, "flitback_nt_driver_name", 0, 8},
        {"\\" + archive_name_, 1, nullptr, Flitback::JobResult::kNoMember, 9},
        {"\\" + archive_name_, 1, nullptr, Flitback::JobResult::kMemberUnread, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.index) + " " + std::to_string(c.result));
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        Flitback::FlitbackJobRequest r;
        r.file = c.file;
        r.index = c.index;
        r.setting = [&](const char* key) -> std::optional<std::u16string> {
            if (c.empty_setting && std::string(key) == c.empty_setting) return std::u16string();
            std::string k(key);
            return std::u16string(k.begin(), k.end());
        };
        r.member = [&](const std::string& name, std::vector<uint8_t>& bytes) {
            bytes.assign(name.begin(), name.end());
            return name == "flitback_x64_driver_name" ? c.member_result : 0u;
        };
        EXPECT_EQ(Flitback::RunFlitbackJob(r), c.result);
        EXPECT_EQ(computer.Close(), "");
        EXPECT_TRUE(FlitbackTest::ReadFile(img_) == before) << "the disk stays as it was";
    }
}

}  // namespace
