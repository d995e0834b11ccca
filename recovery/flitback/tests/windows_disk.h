// A disk of the Flitback tests: an NTFS Windows volume (mkntfs, filled
// through ntfs-3g, its kernel made by the mingw-w64 pair) with the NT
// loader's boot.ini naming it (with nt6: the boot manager and its store
// "Boot\BCD" naming it), and a Lockzone (mkfs.fat) holding a
// whole-disk archive "AAA.TSB" of the disk made by image_tool; then the
// Windows partition is zeroed and its entry deleted, as a lost system
// whose restore starts from the zone. With own_loader the loader (the boot
// manager and its store made by hivexregedit, or ntldr and boot.ini) lies
// on a small NTFS partition of its own before Windows, lost the same way.
// Needs root and /dev/fuse for the ntfs-3g mount, and the tools
// RequireTools is asked for.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "recovery/flitback/tests/test_bcd.h"
#include "recovery/flitback/tests/test_hive.h"
#include "testkit/random_bytes.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace FlitbackTest {

constexpr uint64_t kWinStart = 2048, kWinSectors = 98304;       // 48 MiB
constexpr uint64_t kZoneStart = 102400, kZoneSectors = 131072;  // 64 MiB
constexpr uint64_t kDiskBytes = 128ull << 21;                   // 256 MiB
constexpr uint32_t kCluster = 4096;
constexpr uint64_t kLoaderSectors = 32768;  // 16 MiB

const std::string kArc = "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS";
const std::string kOtherArc = "multi(0)disk(0)rdisk(0)partition(3)\\WINNT";
// The loader's boot.ini, its default and first entry `arc`.
inline std::string BootIniFor(const std::string& arc) {
    return "[boot loader]\r\ntimeout=30\r\ndefault=" + arc + "\r\n[operating systems]\r\n" + arc +
           "=XP /fastdetect\r\n" + kOtherArc + "=W2K\r\n";
}
// The nine lines the preparation leaves of it: the first entry alone, the
// default and both entries kept aside.
inline std::string EditedBootIniFor(const std::string& arc) {
    return "[boot loader]\r\ntimeout=30\r\ndefault=" + arc + "\r\n[operating systems]\r\n" + arc +
           "=XP /fastdetect\r\n[qorvane flitback]\r\ndefault=" + arc + "\r\n" + arc +
           "=XP /fastdetect\r\n" + kOtherArc + "=W2K\r\n";
}
const std::string kBootIni = BootIniFor(kArc);
const std::string kEditedBootIni = EditedBootIniFor(kArc);
// Windows as the second partition, behind a loader's own.
const std::string kSecondArc = "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS";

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

Tree Hive() {
    const std::string cs = "ControlSet001\\";
    return {
        {"Select", {Dword("Current", 1), Dword("Default", 1)}},
        {"Setup", {Sz("SystemPartition", "\\Device\\HarddiskVolume1")}},
        {cs + "Control\\Session Manager\\Memory Management", {Dword("DisablePagingExecutive", 0)}},
        {cs + "Control\\ServiceGroupOrder", {Multi("List", {"SCSI miniport", "Filter"})}},
        {cs + "Control\\Class\\" + kVolumeClass,
         {Sz("Class", "Volume"), Multi("UpperFilters", {"volsnap"})}},
        {cs + "Services\\atapi",
         {Dword("Start", 0), Sz("Group", "SCSI miniport"),
          ExpandSz("ImagePath", "system32\\DRIVERS\\atapi.sys")}},
    };
}

std::string Slice(const std::string& bytes, uint64_t first, uint64_t sectors) {
    return bytes.substr(size_t(first * 512), size_t(sectors * 512));
}

// The tools the disk is made with.
inline const std::vector<std::string>& WindowsDiskTools() {
    static const std::vector<std::string> tools = {"sfdisk",
                                                   "mkfs.fat",
                                                   "mcopy",
                                                   "mmd",
                                                   "mkntfs",
                                                   "ntfs-3g",
                                                   "ntfscat",
                                                   "umount",
                                                   "hivexregedit",
                                                   "hivexget",
                                                   "i686-w64-mingw32-windres",
                                                   "i686-w64-mingw32-gcc"};
    return tools;
}

class WindowsDisk {
public:
    WindowsDisk(TestSupport::TempDir& dir, std::string tool)
        : t(dir), image_tool(std::move(tool)) {}
    std::string Tool(const std::vector<std::string>& argv) {
        Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << " " << argv.back() << ": " << r.err;
        return r.out;
    }
    std::string Kernel() {
        const std::string rc = t.Write(
            "k.rc",
            "1 VERSIONINFO\nFILEVERSION 5,1,2600,1\nPRODUCTVERSION 5,1,2600,1\nBEGIN\nEND\n");
        Tool({"i686-w64-mingw32-windres", rc, "-O", "coff", "-o", t.File("k.o")});
        Tool({"i686-w64-mingw32-gcc", "-nostdlib", "-Wl,-e,start", "-s", "-o",
              t.File("ntoskrnl.exe"), t.Write("k.c", "void start(void) {}\n"), t.File("k.o")});
        return FlitbackTest::ReadFile(t.File("ntoskrnl.exe"));
    }
    // An NTFS volume image of the files, made by mkntfs and filled through
    // an ntfs-3g mount.
    void MakeNtfs(const std::string& path, uint64_t start, uint64_t sectors,
                  const std::vector<std::pair<std::string, std::string>>& content) {
        ASSERT_TRUE(TestSupport::MakeImageFile(path, sectors * 512));
        Tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", std::to_string(kCluster), "-p",
              std::to_string(start), "-H", "255", "-S", "63", path});
        const std::string mnt = t.File("mnt");
        std::filesystem::create_directory(mnt);
        auto m = TestSupport::RunTool({"ntfs-3g", path, mnt});
        ASSERT_EQ(m.status, 0) << m.err;
        for (const auto& [name, bytes] : content) {
            std::filesystem::create_directories(
                std::filesystem::path(mnt + "/" + name).parent_path());
            std::ofstream(mnt + "/" + name, std::ios::binary) << bytes;
        }
        ASSERT_EQ(TestSupport::ToolStatus({"umount", mnt}), 0);
    }
    void Make() {
        if (own_loader) {
            loader_start = kWinStart;
            win_start = loader_start + kLoaderSectors;
            zone_start = win_start + kWinSectors + 2048;
        }
        std::string why;
        ASSERT_TRUE(FlitbackTest::MakeHive(t, "system", Hive(), &why)) << why;
        const std::string ntfs = t.File("ntfs.img");
        if (fat32) {
            ASSERT_TRUE(TestSupport::MakeImageFile(ntfs, kWinSectors * 512));
            // Clusters of one sector: a FAT32 volume of this size needs that
            // many of them.
            Tool({"mkfs.fat", "-F", "32", "-s", "1", "-n", "WINDOWS", "-h",
                  std::to_string(win_start), ntfs});
        }
        big = TestSupport::RandomBytes(6 * 1024 * 1024, 7);
        files = {
            {"WINDOWS/system32/winload.exe", TestSupport::RandomBytes(50000, 8)},
            {"WINDOWS/system32/config/system", FlitbackTest::ReadFile(t.File("system"))},
            {"WINDOWS/system32/ntoskrnl.exe", Kernel()},
            {"WINDOWS/system32/hal.dll", TestSupport::RandomBytes(70000, 2)},
            {"WINDOWS/system32/ntdll.dll", PeFile(0x14c)},
            {"WINDOWS/system32/drivers/atapi.sys", TestSupport::RandomBytes(90000, 3)},
            {"pagefile.sys", TestSupport::RandomBytes(2 * 1024 * 1024, 4)},
            {"Data/big.bin", big},
        };
        if (own_loader) {
            if (nt6) {
                const std::vector<BcdObject> store = {{"{aaaaaaaa-0000-0000-0000-000000000001}",
                                                       "\\WINDOWS\\system32\\winload.exe",
                                                       BcdDevice(6, win_start * 512), "\\WINDOWS"}};
                ASSERT_TRUE(FlitbackTest::MakeHive(t, "BCD", BcdTree(store), &why)) << why;
                loader_files = {
                    {"bootmgr", TestSupport::RandomBytes(40000, 9)},
                    {"Boot/BCD", FlitbackTest::ReadFile(t.File("BCD"))},
                    {"Boot/en-US/bootmgr.exe.mui", TestSupport::RandomBytes(9000, 10)},
                };
            } else {
                loader_files = {
                    {"ntldr", "....OS Loader V5.1...." + TestSupport::RandomBytes(30000, 9)},
                    {"ntdetect.com", TestSupport::RandomBytes(20000, 10)},
                    {"boot.ini", BootIniFor(kSecondArc)},
                };
            }
            // Read by no pass: only the whole volume's restore brings it.
            loader_files.push_back(
                {"Recovery/winre.bin", TestSupport::RandomBytes(1024 * 1024, 12)});
            MakeNtfs(t.File("loader.img"), loader_start, kLoaderSectors, loader_files);
            loader_original = FlitbackTest::ReadFile(t.File("loader.img"));
            // The loader's name in the boot code and its backup copy.
            const char* name = nt6 ? "BOOTMGR    " : "NTLDR      ";
            loader_original.replace(0x1A0, 11, name);
            loader_original.replace((kLoaderSectors - 1) * 512 + 0x1A0, 11, name);
        } else if (nt6) {
            files.push_back({"bootmgr", TestSupport::RandomBytes(40000, 9)});
            files.push_back({"Boot/BCD", Bcd({{"{aaaaaaaa-0000-0000-0000-000000000001}",
                                               "\\WINDOWS\\system32\\winload.exe",
                                               BcdDevice(6, win_start * 512), "\\WINDOWS"}})});
            files.push_back({"Boot/en-US/bootmgr.exe.mui", TestSupport::RandomBytes(9000, 10)});
        } else {
            files.push_back({"ntldr", "....OS Loader V5.1...."});
            files.push_back({"boot.ini", kBootIni});
        }
        if (fat32)
            FillWithMtools(ntfs);
        else
            MakeNtfs(ntfs, win_start, kWinSectors, files);
        std::string volume = FlitbackTest::ReadFile(ntfs);
        // The NTFS loader's name in the boot code, as the detection reads it.
        if (!fat32 && !own_loader) volume.replace(0x1A0, 11, nt6 ? "BOOTMGR    " : "NTLDR      ");
        original = volume;

        img = TestSupport::MakeImage(own_loader ? "flitback-install-loader.img"
                                     : nt6      ? "flitback-install-nt6.img"
                                     : fat32    ? "flitback-install-fat32.img"
                                                : "flitback-install.img",
                                     kDiskBytes);
        std::string table = "label: dos\n";
        if (own_loader)
            table += std::to_string(loader_start) + "," + std::to_string(kLoaderSectors) + ",7,*\n";
        table += std::to_string(win_start) + "," + std::to_string(kWinSectors) +
                 (fat32 ? ",c" : ",7") + (own_loader ? "\n" : ",*\n") + std::to_string(zone_start) +
                 "," + std::to_string(kZoneSectors) + ",bc\n";
        ASSERT_TRUE(TestSupport::Sfdisk(img, table));
        TestSupport::WriteAt(img, win_start * 512, volume.data(), volume.size());
        if (own_loader)
            TestSupport::WriteAt(img, loader_start * 512, loader_original.data(),
                                 loader_original.size());
        Tool({"mkfs.fat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "-h",
              std::to_string(zone_start), "--offset", std::to_string(zone_start), img,
              std::to_string(kZoneSectors / 2)});
        std::vector<std::string> argv = {image_tool, "script", "", "--disk", img};
        std::string sources = "<source disk=\"1\"/>";
        if (second_disk) {
            // A data disk of one FAT16 partition.
            img2 = TestSupport::MakeImage("flitback-second.img", 64ull << 20);
            ASSERT_TRUE(TestSupport::Sfdisk(img2, "label: dos\n2048,100000,6\n"));
            Tool({"mkfs.fat", "-F", "16", "-n", "DATA", "-h", "2048", "--offset", "2048", img2,
                  "50000"});
            Tool({"mcopy", "-i", img2 + "@@" + std::to_string(2048 * 512),
                  t.Write("data.txt", TestSupport::RandomBytes(30000, 11)), "::data.txt"});
            second_original = FlitbackTest::ReadFile(img2);
            sources += "<source disk=\"2\"/>";
            argv.insert(argv.end(), {"--disk", img2});
        }
        // The whole disk archived, the archive put into the zone.
        const std::string out = t.File("out");
        std::filesystem::create_directory(out);
        argv[2] = t.Write("backup.xml", "<?xml version=\"1.0\"?>\n<backup>" + sources +
                                            "<archive><file>" + out +
                                            "/AAA.TSB</file></archive></backup>\n");
        Platform::RunResult r = TestSupport::RunTool(argv);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string zone = img + "@@" + std::to_string(zone_start * 512);
        for (const auto& e : std::filesystem::directory_iterator(out))
            Tool({"mcopy", "-i", zone, e.path().string(), "::" + e.path().filename().string()});
        // The Windows partition lost: zeroed and its entry deleted.
        const std::string zeros(kWinSectors * 512, '\0');
        TestSupport::WriteAt(img, win_start * 512, zeros.data(), zeros.size());
        if (own_loader) {
            // The loader's partition lost with it.
            const std::string lost(kLoaderSectors * 512, '\0');
            TestSupport::WriteAt(img, loader_start * 512, lost.data(), lost.size());
            Tool({"sfdisk", "--delete", img, "1", "2"});
        } else
            Tool({"sfdisk", "--delete", img, "1"});
        if (second_disk) {
            const std::string lost(100000 * 512, '\0');
            TestSupport::WriteAt(img2, 2048 * 512, lost.data(), lost.size());
            Tool({"sfdisk", "--delete", img2, "1"});
        }
        ready = true;
    }

    // The files put onto a FAT volume by mmd and mcopy.
    void FillWithMtools(const std::string& volume) {
        std::set<std::string> made;
        int n = 0;
        for (const auto& [path, bytes] : files) {
            for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
                if (made.insert(path.substr(0, at)).second) {
                    Tool({"mmd", "-i", volume, "::/" + path.substr(0, at)});
                }
            Tool(
                {"mcopy", "-i", volume, t.Write("fat" + std::to_string(n++), bytes), "::/" + path});
        }
    }

    TestSupport::TempDir& t;
    std::string image_tool;
    std::string img, original, big;
    std::vector<std::pair<std::string, std::string>> files;
    bool nt6 = false;
    // The loader on a partition of its own (kLoaderSectors at loader_start):
    // with nt6 the boot manager and its store, else ntldr and a boot.ini
    // naming the second partition; Windows after it. loader_files are that
    // volume's files and loader_original its bytes.
    bool own_loader = false;
    uint64_t loader_start = 0, win_start = kWinStart, zone_start = kZoneStart;
    std::vector<std::pair<std::string, std::string>> loader_files;
    std::string loader_original;
    bool fat32 = false;  // the Windows volume FAT32 (mkfs.fat, mtools) instead of NTFS
    // A second disk (img2) archived with the first, its partition then lost
    // the same way; second_original is the disk as it was.
    bool second_disk = false;
    std::string img2, second_original;
    bool ready = false;
};

}  // namespace FlitbackTest
