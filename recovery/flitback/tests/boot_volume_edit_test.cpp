// The preparation of a restored Windows volume: an NTFS volume made by
// mkntfs and filled through ntfs-3g, put into an archive by the image
// builder, its boot files read through the copy-on-read disk onto a target,
// then edited there (registry, driver file, page file, boot.ini, bitmap
// file); the target is judged by ntfscat, hivexget and hivexregedit
// --export, and the bitmap file by comparing every block it counts
// restored with the original volume.
#include "recovery/flitback/boot_volume_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/dir.h"
#include "processor/byte_order.h"
#include "recovery/flitback/boot_area.h"
#include "recovery/flitback/read_pass.h"
#include "recovery/flitback/tests/imaged_volume.h"
#include "recovery/flitback/tests/resource_drivers.h"
#include "recovery/flitback/tests/test_hive.h"
#include "recovery/flitback/volume_preparation.h"
#include "resizer/fs_operation.h"
#include "resizer/registry/register_processors.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using FlitbackTest::Dword;
using FlitbackTest::Multi;
using FlitbackTest::Sz;
using Processor::String;

constexpr uint64_t kOffset = 2048;  // the volume's first sector on the target
constexpr uint32_t kCluster = 4096;
const std::string kArcA = "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS";
const std::string kArcB = "multi(0)disk(0)rdisk(0)partition(2)\\WINNT";
const std::string kBootIni = "[boot loader]\r\ntimeout=30\r\ndefault=" + kArcB +
                             "\r\n[operating systems]\r\n" + kArcA + "=XP /fastdetect\r\n" + kArcB +
                             "=W2K\r\n";

// An executable header for the machine type (the start of ntdll.dll).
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

FlitbackTest::Tree Hive(bool volume_class) {
    const std::string cs = "ControlSet001\\";
    FlitbackTest::Tree t{
        {"Select", {Dword("Current", 1), Dword("Default", 1)}},
        {"Setup", {Sz("SystemPartition", "\\Device\\HarddiskVolume1")}},
        {cs + "Control\\Session Manager\\Memory Management", {Dword("DisablePagingExecutive", 0)}},
        {cs + "Control\\ServiceGroupOrder", {Multi("List", {"SCSI miniport", "Filter"})}},
        {cs + "Services\\atapi",
         {Dword("Start", 0), Sz("Group", "SCSI miniport"),
          FlitbackTest::ExpandSz("ImagePath", "system32\\DRIVERS\\atapi.sys")}},
    };
    if (volume_class)
        t[cs + "Control\\Class\\" + FlitbackTest::kVolumeClass] = {
            Sz("Class", "Volume"), Multi("UpperFilters", {"volsnap"})};
    return t;
}

struct Case {
    const char* name;
    uint16_t machine;
    bool volume_class;
    Flitback::DriverChoice driver;
    bool boot_ini = true;       // the volume has one
    bool edit_boot_ini = true;  // off for an NT 6 system
    uint32_t result = 0;
};

class FlitbackBootVolumeEdit : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { resizer::RegisterProcessors(); }
    std::string Tool(const std::vector<std::string>& argv) {
        Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << " " << argv.back() << ": " << r.err;
        return r.out;
    }
    TestSupport::TempDir tmp_;
};

TEST_P(FlitbackBootVolumeEdit, RegistryDriverPageFileAndBitmap) {
    const Case& c = GetParam();
    if (!TestSupport::RequireTools(
            {"mkntfs", "ntfs-3g", "ntfscat", "umount", "hivexregedit", "hivexget"}))
        return;
    if (!TestSupport::IsRoot() || !std::filesystem::exists("/dev/fuse"))
        return TestSupport::Skip("mounting ntfs-3g needs root and /dev/fuse");
    std::string why;
    ASSERT_TRUE(FlitbackTest::MakeHive(tmp_, "system", Hive(c.volume_class), &why)) << why;
    const std::string hive = FlitbackTest::ReadFile(tmp_.File("system"));

    const std::string img = tmp_.File("ntfs.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(img, 48u << 20));
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", std::to_string(kCluster), img}),
              0);
    const std::string big = TestSupport::RandomBytes(6 * 1024 * 1024, 7);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"WINDOWS/system32/config/system", hive},
        {"WINDOWS/system32/ntoskrnl.exe", TestSupport::RandomBytes(300000, 1)},
        {"WINDOWS/system32/hal.dll", TestSupport::RandomBytes(70000, 2)},
        {"WINDOWS/system32/ntdll.dll", PeFile(c.machine)},
        {"WINDOWS/system32/drivers/atapi.sys", TestSupport::RandomBytes(90000, 3)},
        {"WINDOWS/system32/drivers/FLITDRV.SYS", "an old driver, longer than the new ones"},
        {"pagefile.sys", TestSupport::RandomBytes(2 * 1024 * 1024, 4)},
        {"Data/big.bin", big},
    };
    std::vector<std::pair<std::string, std::string>> written = files;
    if (c.boot_ini) written.push_back({"boot.ini", kBootIni});
    {
        const std::string mnt = tmp_.File("mnt");
        std::filesystem::create_directory(mnt);
        auto m = TestSupport::RunTool({"ntfs-3g", img, mnt});
        ASSERT_EQ(m.status, 0) << m.err;
        for (const auto& [path, bytes] : written) {
            std::filesystem::create_directories(
                std::filesystem::path(mnt + "/" + path).parent_path());
            std::ofstream(mnt + "/" + path, std::ios::binary) << bytes;
        }
        ASSERT_EQ(TestSupport::ToolStatus({"umount", mnt}), 0);
    }

    FlitbackTest::ImagedVolume imaged(img);
    ASSERT_TRUE(imaged.stream);
    const uint64_t sectors = imaged.stream->SectorCount();
    const std::string target_path = tmp_.File("target.img");
    Flitback::DriverChoice chosen = Flitback::DriverChoice::kW2k;
    std::vector<uint32_t> progress;
    const std::string w2k = "driver for 2000 and later", nt4 = "driver for NT 4",
                      x64 = "driver for 64-bit Windows";
    {
        auto target = std::make_unique<Fdisk::ImageFileDisk>(
            Fdisk::ImageFileDisk::Create(target_path, kOffset + sectors));
        Flitback::VolumePreparation p;
        p.stream = imaged.stream.get();
        p.target = target.get();
        p.target_first = kOffset;
        p.volume.disk = &imaged.volume;
        p.volume.sectorSize = 512;
        p.volume.partitionSectors = sectors;
        p.volume.allowedTypes = 1u << resizer::kFsNTFS;
        ASSERT_FALSE(resizer::ReadFileSystemSummary(p.volume).Failed());
        ASSERT_EQ(p.volume.sectorsPerBlock, kCluster / 512);
        // The partition's boot area is restored first, as with every
        // partition of the disk.
        ASSERT_FALSE(
            Flitback::CopyBootArea(p.volume, imaged.stream.get(), target.get(), kOffset).Failed());
        Flitback::BootVolumeEdit& edit = p.edit;
        edit.windows_directory = String("\\WINDOWS");
        edit.volume_values = {{"Volume0", Processor::Variant::FromULong(2)}};
        edit.source_device = String("\\Device\\Harddisk0\\Partition2");
        edit.image_name = String("\\image1");
        edit.source_image_number = 1;
        edit.drivers = {
            {w2k.data(), w2k.size()}, {nt4.data(), nt4.size()}, {x64.data(), x64.size()}};
        p.edit_boot_ini = c.edit_boot_ini;
        p.progress = [&](uint32_t percent) { progress.push_back(percent); };
        ASSERT_EQ(Flitback::PrepareRestoredVolume(p, &chosen), c.result);
    }
    // Both read passes and every edit ran, also when boot.ini then stops it.
    EXPECT_EQ(progress, (std::vector<uint32_t>{35, 60, 70, 80, 90}));
    EXPECT_EQ(chosen, c.driver);

    // The target volume as the tools see it.
    const std::string original = FlitbackTest::ReadFile(img);
    const std::string now = tmp_.File("now.img");
    const std::string target = FlitbackTest::ReadFile(target_path);
    std::ofstream(now, std::ios::binary) << target.substr(kOffset * 512, size_t(sectors) * 512);
    const std::string& want = c.driver == Flitback::DriverChoice::kNt4   ? nt4
                              : c.driver == Flitback::DriverChoice::kX64 ? x64
                                                                         : w2k;
    EXPECT_EQ(Tool({"ntfscat", now, "/WINDOWS/system32/drivers/FLITDRV.SYS"}), want);
    for (const char* kept : {"WINDOWS/system32/ntoskrnl.exe", "WINDOWS/system32/hal.dll",
                             "WINDOWS/system32/drivers/atapi.sys"})
        for (const auto& [path, bytes] : files)
            if (path == kept) {
                EXPECT_TRUE(Tool({"ntfscat", now, std::string("/") + kept}) == bytes) << kept;
            }
    if (c.result != 0) {
        // Stopped at boot.ini: the edits before it stay, no bitmap file
        // claims a state.
        EXPECT_NE(TestSupport::RunTool({"ntfscat", now, "/bitmap.qnv"}).status, 0);
        return;
    }
    // The first entry alone and the default; the others kept aside.
    if (c.boot_ini)
        EXPECT_EQ(Tool({"ntfscat", now, "/boot.ini"}),
                  "[boot loader]\r\ntimeout=30\r\ndefault=" + kArcA +
                      "\r\n[operating systems]\r\n" + kArcA +
                      "=XP /fastdetect\r\n[qorvane flitback]\r\ndefault=" + kArcB + "\r\n" + kArcA +
                      "=XP /fastdetect\r\n" + kArcB + "=W2K\r\n");
    else
        EXPECT_NE(TestSupport::RunTool({"ntfscat", now, "/boot.ini"}).status, 0);
    EXPECT_NE(TestSupport::RunTool({"ntfscat", now, "/pagefile.sys"}).status, 0)
        << "the page file is gone";

    std::ofstream(tmp_.File("edited"), std::ios::binary)
        << Tool({"ntfscat", now, "/WINDOWS/system32/config/system"});
    const std::string h = tmp_.File("edited");
    const std::string svc = "\\ControlSet001\\Services\\";
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv", "Group"}), "Filter\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv", "Start"}), "0\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv", "Type"}), "1\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "netsvc", "Group"}), "NetworkProvider\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "netsvc", "ObjectName"}),
              "NT AUTHORITY\\NetworkService\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "netsvc", "ImagePath"}),
              "%SystemRoot%\\system32\\NETSVC.EXE\n");
    EXPECT_EQ(Tool({"hivexget", h, "\\ControlSet001\\Control\\Session Manager\\Memory Management",
                    "DisablePagingExecutive"}),
              "1\n");
    const std::string params = Tool({"hivexregedit", "--export", h, svc + "flitdrv\\Parameters"});
    for (const std::string& line : {
             std::string("\"Volume0\"=dword:00000002"),
             std::string("\"SourcePartitionStart\"=dword:00000000"),
             std::string("\"SourcePartitionImageNumber\"=dword:00000001"),
             std::string("\"TargetPartitionStart\"=dword:00000800"),
             std::string("\"TargetVolumeClusterSize\"=dword:00000008"),
             std::string("\"OldDisablePagingExecutive\"=dword:00000000"),
             std::string("\"RemoteImage\"=dword:00000000"),
         })
        EXPECT_NE(params.find(line), std::string::npos) << line << " in\n" << params;
    for (const char* name : {"SourceDevice", "SourceImageName", "TargetDevice", "VolumeClassName"})
        EXPECT_NE(params.find(std::string("\"") + name + "\"=hex(1):"), std::string::npos)
            << name << " in\n"
            << params;
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv\\Parameters", "SourceDevice"}),
              "\\Device\\Harddisk0\\Partition2\n");
    EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv\\Parameters", "TargetDevice"}),
              "\\Device\\HarddiskVolume1\n");
    if (c.volume_class) {
        EXPECT_EQ(
            Tool({"hivexget", h,
                  std::string("\\ControlSet001\\Control\\Class\\") + FlitbackTest::kVolumeClass,
                  "UpperFilters"}),
            "flitdrv\nvolsnap\n\n");  // hivexget shows the list's end as an empty line
        EXPECT_EQ(Tool({"hivexget", h, svc + "flitdrv\\Parameters", "VolumeClassName"}),
                  std::string(FlitbackTest::kVolumeClass) + "\n");
        EXPECT_NE(params.find("\"OldVolumeFilters\"="), std::string::npos) << params;
    }

    // The bitmap file: N = sectors / cluster + 1, and every block it counts
    // restored (its own clusters included) holds the original's bytes.
    const std::string bitmap = Tool({"ntfscat", now, "/bitmap.qnv"});
    ASSERT_GE(bitmap.size(), 4u);
    const uint32_t n = Processor::Bytes::GetLe32(reinterpret_cast<const uint8_t*>(bitmap.data()));
    EXPECT_EQ(n, sectors / (kCluster / 512) + 1);
    ASSERT_GE(bitmap.size(), 4 + (n + 31) / 32 * 4);
    const std::string restored = FlitbackTest::ReadFile(now);
    uint64_t set = 0;
    for (uint64_t b = 0; b < n; ++b) {
        const bool on = (uint8_t(bitmap[4 + b / 8]) >> (b % 8)) & 1;
        set += on;
        const size_t at = size_t(b) * kCluster;
        if (on || at >= restored.size()) continue;
        // A block the driver will still fetch from the image was never
        // written here: an edit left unmarked would be overwritten by it.
        const size_t len = std::min<size_t>(kCluster, restored.size() - at);
        EXPECT_EQ(std::string_view(restored).substr(at, len).find_first_not_of('\0'),
                  std::string_view::npos)
            << "block " << b << " written but not marked";
    }
    EXPECT_GT(set, 0u);
    // The large file stays in the image: none of its blocks is restored.
    for (size_t at = 0; at + kCluster <= original.size(); at += kCluster) {
        if (original.compare(at, kCluster, big, 0, kCluster) != 0) continue;
        const uint64_t b = at / kCluster;
        EXPECT_FALSE((uint8_t(bitmap[4 + b / 8]) >> (b % 8)) & 1) << "block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, FlitbackBootVolumeEdit,
    ::testing::Values(Case{"x64", 0x8664, true, Flitback::DriverChoice::kX64},
                      Case{"x86", 0x14c, true, Flitback::DriverChoice::kW2k},
                      Case{"x64NoVolumeClass", 0x8664, false, Flitback::DriverChoice::kNt4},
                      // NT 6 has no boot.ini and needs none.
                      Case{"nt6", 0x8664, true, Flitback::DriverChoice::kX64, false, false, 0},
                      Case{"noBootIni", 0x14c, true, Flitback::DriverChoice::kW2k, false, true,
                           Flitback::PrepareResult::kNoBootIni}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The edits given the placeholder driver images of tessar's resource
// archive, straight on a Windows volume (no copy-on-read disk in between):
// refused with 30 before the hive is opened, so the volume stays byte for
// byte as it was (cmp), its hive holds no "flitdrv" service (hivexget) and
// no driver file is written (ntfscat).
TEST(FlitbackPlaceholderEditIntegration, VolumeAndHiveUntouched) {
    if (!TestSupport::RequireTools(
            {"mkntfs", "ntfs-3g", "ntfscat", "umount", "hivexregedit", "hivexget", "cmp"}))
        return;
    if (!TestSupport::IsRoot() || !std::filesystem::exists("/dev/fuse"))
        return TestSupport::Skip("mounting ntfs-3g needs root and /dev/fuse");
    resizer::RegisterProcessors();
    const std::vector<std::string> archived = FlitbackTest::ResourceDriverImages();
    ASSERT_EQ(archived.size(), 3u) << "tessar.dat beside " TESSAR_PROGRAM_BESIDE_ARCHIVE;
    TestSupport::TempDir tmp;
    std::string why;
    ASSERT_TRUE(FlitbackTest::MakeHive(tmp, "system", Hive(true), &why)) << why;
    const std::string hive = FlitbackTest::ReadFile(tmp.File("system"));
    const std::string img = tmp.File("ntfs.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(img, 16u << 20));
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", std::to_string(kCluster), img}),
              0);
    {
        const std::string mnt = tmp.File("mnt");
        std::filesystem::create_directory(mnt);
        auto m = TestSupport::RunTool({"ntfs-3g", img, mnt});
        ASSERT_EQ(m.status, 0) << m.err;
        for (const auto& [path, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"WINDOWS/system32/config/system", hive},
                 {"WINDOWS/system32/ntdll.dll", PeFile(0x14c)},
                 {"WINDOWS/system32/drivers/atapi.sys", TestSupport::RandomBytes(9000, 3)},
                 {"pagefile.sys", TestSupport::RandomBytes(65536, 4)}}) {
            std::filesystem::create_directories(
                std::filesystem::path(mnt + "/" + path).parent_path());
            std::ofstream(mnt + "/" + path, std::ios::binary) << bytes;
        }
        ASSERT_EQ(TestSupport::ToolStatus({"umount", mnt}), 0);
    }
    const std::string before = tmp.File("before.img");
    std::filesystem::copy_file(img, before);

    const std::string driver = "driver for 2000 and later";
    // All three from the archive, and each alone beside two drivers.
    const struct {
        const char* what;
        std::string w2k, nt4, x64;
    } cases[] = {
        {"the archive's three", archived[0], archived[1], archived[2]},
        {"the archive's 2000 driver", archived[0], driver, driver},
        {"the archive's NT 4 driver", driver, archived[1], driver},
        {"the archive's 64-bit driver", driver, driver, archived[2]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Fdisk::ImageFileDisk disk(img);
            std::unique_ptr<rio_dir> root = Flitback::OpenFileSystem(&disk, 0, disk.SectorCount());
            ASSERT_TRUE(root);
            Flitback::BootVolumeEdit edit;
            edit.windows_directory = String("\\WINDOWS");
            edit.source_device = String("\\Device\\Harddisk0\\Partition2");
            edit.image_name = String("\\image1");
            edit.target_partition_start = kOffset;
            edit.cluster_sectors = kCluster / 512;
            edit.drivers = {{c.w2k.data(), c.w2k.size()},
                            {c.nt4.data(), c.nt4.size()},
                            {c.x64.data(), c.x64.size()}};
            std::vector<uint32_t> progress;
            EXPECT_EQ(Flitback::EditBootVolume(root.get(), edit, nullptr,
                                               [&](uint32_t p) { progress.push_back(p); }),
                      Flitback::EditResult::kPlaceholderDriver);
            EXPECT_TRUE(progress.empty());
        }
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", "-s", before, img}), 0)
            << "the volume is as it was";
        const std::string now_hive = tmp.File("now-system");
        {
            Platform::RunResult cat =
                TestSupport::RunTool({"ntfscat", img, "/WINDOWS/system32/config/system"});
            ASSERT_EQ(cat.status, 0) << cat.err;
            std::ofstream(now_hive, std::ios::binary) << cat.out;
        }
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", "-s", tmp.File("system"), now_hive}), 0)
            << "the hive is as it was";
        EXPECT_NE(TestSupport::RunTool(
                      {"hivexget", now_hive, "\\ControlSet001\\Services\\flitdrv", "Start"})
                      .status,
                  0)
            << "no flitdrv service";
        EXPECT_NE(
            TestSupport::RunTool({"ntfscat", img, "/WINDOWS/system32/drivers/FLITDRV.SYS"}).status,
            0)
            << "no driver file";
        EXPECT_EQ(TestSupport::RunTool({"ntfscat", img, "/pagefile.sys"}).status, 0)
            << "the page file stays";
    }
}

}  // namespace
