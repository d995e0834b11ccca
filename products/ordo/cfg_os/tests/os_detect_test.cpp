// The installed systems of an emulated computer of one image disk made by
// Debian's tools: a FAT16 Windows 98 volume (mkfs.fat, mcopy of io.sys and
// msdos.sys), an NTFS boot volume of the NT loader (mkntfs, ntfscp of ntldr
// and boot.ini), a FAT32 volume holding WINDOWS\system32\ntoskrnl.exe built
// by the mingw-w64 pair at file version 5.1, and an ext3 volume of type
// 0x83. The boot code texts the loaders look for are written into the boot
// sectors the mkfs tools made. Results are checked against what the
// fixture holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "processor/diskadm/da_param_ids.h"
#include "processor/trace.h"
#include "products/ordo/cfg_os/os_detect.h"
#include "products/ordo/os_enum/boot_utils.h"
#include "products/ordo/os_enum/tests/layer_fixture.h"
#include "storage/emulated.h"
#include "storage/letter_order.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/hive_builder.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;
using namespace TestSupport;
namespace P = DaParam;

namespace {

TEST(BootSectorClass, TextsInTheirOrder) {
    struct Case {
        const char* text;
        uint32_t fs;
        uint32_t cls;
    };
    const Case cases[] = {
        {"IO      SYSMSDOS   SYS", 9, kBootDos},
        // Both texts: the DOS loader wins.
        {"NTLDR      IO      SYSMSDOS   SYS", 9, kBootDos},
        {"KERNEL  SYS PTSDOS  SYS", 10, kBootKernelSys},
        {"NTLDR      ", 10, kBootNtldr},
        {"BOOTMGR    ", 9, kBootBootmgr},
        {"nothing", 9, kBootUnknownFat},
        {"TRIMVEX SYS", 10, kBootOwnOrUnread},
        {"NTLDR ", 7, kBootNtldr},
        {"BOOTMGR ", 7, kBootBootmgr},
        {"unknown", 7, kBootOwnOrUnread},
        {"unknown", 131, kBootUnknownOther},
        {"TRIMVEX SYS", 131, kBootOwnOrUnread},
    };
    for (const Case& c : cases) {
        uint8_t sector[512] = {};
        std::memcpy(sector + 0x1A0, c.text, std::strlen(c.text));
        sector[510] = 0x55;
        sector[511] = 0xAA;
        EXPECT_EQ(ClassifyPartitionBootSector(sector, c.fs), c.cls) << c.text << " fs " << c.fs;
        sector[511] = 0;
        EXPECT_EQ(ClassifyPartitionBootSector(sector, c.fs), kBootOwnOrUnread) << c.text;
    }
    uint8_t ntfs[512] = {};
    const uint8_t ldr[] = {0x24, 0, 0x4C, 0, 0x44, 0, 0x52, 0, 0x24, 0};
    std::memcpy(ntfs + 100, ldr, sizeof ldr);
    ntfs[510] = 0x55;
    ntfs[511] = 0xAA;
    EXPECT_EQ(ClassifyPartitionBootSector(ntfs, 7), kBootLdr);
}

TEST(VolumePaths, NamesThatLeaveThePartitionAreRefused) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"WINDOWS", u"WINDOWS"},
        {u"WINNT\\system32", u"WINNT\\system32"},
        {u"bootsect.dos", u"bootsect.dos"},
        {u"..\\..\\etc", u""},
        {u"WINDOWS\\..\\..\\etc", u""},
        {u"SUB\\..\\WINDOWS", u""},
        {u"a/../b", u""},
        {u"...\\x", u""},
        {u"\\etc", u""},
        {u"/etc", u""},
        {u"c:\\WINDOWS", u""},
        {u"c:WINDOWS", u""},
        {u"", u""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(volume_relative_path(in), out) << path_to_text(in);
}

std::string Tool(const std::vector<std::string>& argv) {
    Platform::RunResult r = RunTool(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out;
}

constexpr uint64_t kW98Start = 2048, kW98Size = 32768;
constexpr uint64_t kBootStart = 34816, kBootSize = 32768;
constexpr uint64_t kXpStart = 67584, kXpSize = 139264;
constexpr uint64_t kExtStart = 206848, kExtSize = 16384;

// The trace lines of module 57 with the thread that wrote them.
std::mutex g_lines_lock;
std::vector<std::pair<std::thread::id, std::string>> g_lines;
void Collect(int32_t, uint32_t module, uint32_t, const char16_t* text) {
    if (module != Processor::Trace::Module::Boot) return;
    std::string narrow;
    for (const char16_t* p = text; *p; ++p) narrow.push_back(*p < 0x80 ? char(*p) : '?');
    std::lock_guard<std::mutex> lock(g_lines_lock);
    g_lines.emplace_back(std::this_thread::get_id(), narrow);
}

class OsDetectOverImages : public BootTest::OsEnumLayer {
protected:
    void SetUp() override {
        BootTest::OsEnumLayer::SetUp();
        if (!RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mmd", "mkntfs", "ntfscp", "mkfs.ext3",
                           "i686-w64-mingw32-windres", "i686-w64-mingw32-gcc"}))
            GTEST_SKIP();
        level_ = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
        {
            std::lock_guard<std::mutex> lock(g_lines_lock);
            g_lines.clear();
        }
        Processor::Trace::addSink(Collect, nullptr, nullptr);
    }
    void TearDown() override {
        Processor::Trace::removeSink(Collect);
        Processor::Trace::setLevel(level_);
        BootTest::OsEnumLayer::TearDown();
    }
    std::string Kernel(uint32_t major, uint32_t minor) {
        const std::string v = std::to_string(major) + "," + std::to_string(minor);
        const std::string rc =
            tmp_.Write("k.rc", "1 VERSIONINFO\nFILEVERSION " + v + ",2600,1\nPRODUCTVERSION " + v +
                                   ",2600,1\nBEGIN\nEND\n");
        Tool({"i686-w64-mingw32-windres", rc, "-O", "coff", "-o", tmp_.File("k.o")});
        Tool({"i686-w64-mingw32-gcc", "-nostdlib", "-Wl,-e,start", "-s", "-o",
              tmp_.File("ntoskrnl.exe"), tmp_.Write("k.c", "void start(void) {}\n"),
              tmp_.File("k.o")});
        return tmp_.File("ntoskrnl.exe");
    }
    void Patch(uint64_t start, size_t at, const std::string& text) {
        WriteAt(img_, start * 512 + at, text.data(), text.size());
    }
    // boot_ini: the text of the NT boot volume's boot.ini; io_sys: the
    // Windows 98 loader.
    // nt_on_fat: the FAT16 volume boots the NT loader with the same boot.ini.
    void Make(const std::string& boot_ini, const std::string& io_sys, bool nt_on_fat = false,
              const std::string& loader = "io.sys") {
        img_ = MakeImage("detect.img", 112ull << 20);
        ASSERT_TRUE(Sfdisk(img_,
                           "label: dos\n2048,32768,6\n34816,32768,7\n67584,139264,c\n"
                           "206848,16384,83\n"));
        const std::string w98 = img_ + "@@" + std::to_string(kW98Start * 512);
        Tool({"mkfs.fat", "-F", "16", "--offset", std::to_string(kW98Start), img_,
              std::to_string(kW98Size / 2)});
        Tool(
            {"mcopy", "-i", w98, tmp_.Write(loader, io_sys),
             tmp_.Write("msdos.sys", "[Options]\r\nBootGUI=1\r\n[Paths]\r\nwindir=c:\\windows\r\n"),
             "::/"});
        Patch(kW98Start, 0x1D0, nt_on_fat ? "NTLDR      " : "IO      SYSMSDOS   SYS");
        if (nt_on_fat)
            Tool({"mcopy", "-i", w98, tmp_.Write("ntldr", "....OS Loader V5.1...."),
                  tmp_.Write("boot.ini", boot_ini), "::/"});
        // A DOS boot sector kept in a file, below a folder.
        std::string dos(512, '\0');
        dos.replace(0x1D0, 21, "IO      SYSMSDOS   SYS");
        dos[510] = '\x55';
        dos[511] = '\xAA';
        Tool({"mmd", "-i", w98, "::/SUB"});
        Tool({"mcopy", "-i", w98, tmp_.Write("bootsect.dos", dos), "::/SUB/bootsect.dos"});

        std::string ntfs = tmp_.File("ntfs.img");
        ASSERT_TRUE(MakeImageFile(ntfs, kBootSize * 512));
        Tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096", "-p",
              std::to_string(kBootStart), "-H", "255", "-S", "63", ntfs});
        Tool({"ntfscp", "-f", ntfs, tmp_.Write("ntldr", "....OS Loader V5.1...."), "ntldr"});
        Tool({"ntfscp", "-f", ntfs, tmp_.Write("boot.ini", boot_ini), "boot.ini"});
        if (ntfs_kernel_) {
            // WINDOWS\system32 made through an ntfs-3g mount (ntfscp makes
            // no folders).
            const std::string mnt = tmp_.File("mnt");
            ::mkdir(mnt.c_str(), 0755);
            Tool({"ntfs-3g", ntfs, mnt});
            Tool({"mkdir", "-p", mnt + "/WINDOWS/system32"});
            Tool({"cp", Kernel(5, 2), mnt + "/WINDOWS/system32/ntoskrnl.exe"});
            Tool({"umount", mnt});
        }
        std::vector<uint8_t> bytes = ReadFile(ntfs);
        WriteAt(img_, kBootStart * 512, bytes.data(), bytes.size());
        Patch(kBootStart, 0x1A0, "NTLDR      ");

        const std::string xp = img_ + "@@" + std::to_string(kXpStart * 512);
        Tool({"mkfs.fat", "-F", "32", "--offset", std::to_string(kXpStart), img_,
              std::to_string(kXpSize / 2)});
        Tool({"mmd", "-i", xp, "::/WINDOWS", "::/WINDOWS/system32", "::/SUB"});
        Tool({"mcopy", "-i", xp, Kernel(5, 1), "::/WINDOWS/system32/ntoskrnl.exe"});

        Tool({"mkfs.ext3", "-F", "-q", "-E", "offset=" + std::to_string(kExtStart * 512), img_,
              std::to_string(kExtSize / 2) + "k"});
        // A loader's boot record in the ext3 volume's first sector.
        Patch(kExtStart, 510, "\x55\xAA");
        ASSERT_TRUE(Open({img_}));
        // The emulated computer has no platform letters of its own: the
        // letters the DOS and NT conventions give are laid out as the local
        // computer does.
        assign_letter_slots(emulated_computer_instance());
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 4u);
    }
    // A FAT32 boot volume of the boot manager (bootmgr and Boot\BCD made by
    // hivexregedit), two FAT32 volumes each holding Windows\system32 with a
    // kernel of file version 6.0. The store's objects: "direct" names the
    // second partition by its byte offset and the disk's signature (when
    // asked for), "loose" has an 87-byte device (no device: resolved late),
    // "bare" has no Elements, "outside" names a root out of the volume.
    void MakeBcd(bool direct) {
        img_ = MakeImage("bcd.img", 112ull << 20);
        ASSERT_TRUE(Sfdisk(img_,
                           "label: dos\nlabel-id: 0x12345678\n2048,69632,c\n71680,69632,c\n"
                           "141312,69632,c\n"));
        const uint64_t starts[] = {2048, 71680, 141312};
        const std::string kernel = Kernel(6, 0);
        for (uint64_t start : starts) {
            Tool({"mkfs.fat", "-F", "32", "--offset", std::to_string(start), img_,
                  std::to_string(69632 / 2)});
            if (start == 2048) continue;
            const std::string v = img_ + "@@" + std::to_string(start * 512);
            Tool({"mmd", "-i", v, "::/Windows", "::/Windows/system32"});
            Tool({"mcopy", "-i", v, kernel, "::/Windows/system32/ntoskrnl.exe"});
        }
        const std::string boot = img_ + "@@" + std::to_string(2048 * 512);
        Tool({"mcopy", "-i", boot, tmp_.Write("bootmgr", std::string(4096, 'B')), "::/bootmgr"});
        const std::string hive = tmp_.Write("BCD", MinimalHive());
        auto bin = [](size_t size, uint64_t sector) {
            std::string out = "hex(3):";
            std::vector<uint8_t> d(size, 0);
            auto put = [&](size_t at, uint64_t v, int width) {
                for (int i = 0; i < width && at + size_t(i) < size; ++i)
                    d[at + size_t(i)] = uint8_t(v >> (8 * i));
            };
            put(0x10, 6, 4);
            put(0x20, sector * 512, 8);
            put(0x34, 1, 4);
            put(0x38, 0x12345678, 4);
            char b[4];
            for (size_t i = 0; i < d.size(); ++i) {
                std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", d[i]);
                out += b;
            }
            return out;
        };
        const char* objects[] = {
            "{11111111-0000-0000-0000-000000000001}", "{22222222-0000-0000-0000-000000000002}",
            "{33333333-0000-0000-0000-000000000003}", "{44444444-0000-0000-0000-000000000004}"};
        std::string reg = "Windows Registry Editor Version 5.00\n\n[\\Objects]\n\n";
        auto element = [&](int o, const char* type, const std::string& v) {
            reg += std::string("[\\Objects\\") + objects[o] + "\\Elements\\" + type +
                   "]\n\"Element\"=" + v + "\n\n";
        };
        for (int o : {0, 1, 3})
            reg += std::string("[\\Objects\\") + objects[o] + "]\n\n[\\Objects\\" + objects[o] +
                   "\\Elements]\n\n";
        reg += std::string("[\\Objects\\") + objects[2] + "]\n\"Kind\"=dword:00000001\n\n";
        const std::string loader = "\"\\\\Windows\\\\system32\\\\winload.exe\"";
        if (direct) {
            element(0, "12000002", loader);
            element(0, "12000004", "\"Direct\"");
            element(0, "22000002", "\"\\\\Windows\"");
            element(0, "21000001", bin(88, 71680));
        }
        element(1, "12000002", loader);
        element(1, "12000004", "\"Loose\"");
        element(1, "22000002", "\"\\\\Windows\"");
        element(1, "21000001", bin(87, 141312));
        element(3, "12000002", loader);
        element(3, "12000004", "\"Outside\"");
        element(3, "22000002", "\"\\\\..\\\\..\\\\Windows\"");
        element(3, "21000001", bin(88, 141312));
        Tool({"hivexregedit", "--merge", hive, tmp_.Write("bcd.reg", reg)});
        Tool({"mmd", "-i", boot, "::/Boot"});
        Tool({"mcopy", "-i", boot, hive, "::/Boot/BCD"});
        Patch(2048, 0x1A0, "BOOTMGR    ");
        ASSERT_TRUE(Open({img_}));
        ASSERT_TRUE(SelectDisk(1));
        ids_ = PartitionIds();
        ASSERT_EQ(ids_.size(), 3u);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(g_lines_lock);
        std::vector<std::string> out;
        for (auto& l : g_lines) out.push_back(l.second);
        return out;
    }
    std::string Dump() {
        std::string all;
        for (const std::string& l : Lines()) all += l + "\n";
        return all;
    }
    bool Traced(const std::string& line) {
        for (const std::string& l : Lines())
            if (l.find(line) != std::string::npos) return true;
        return false;
    }

    TempDir tmp_;
    std::string img_;
    std::vector<uint32_t> ids_;
    int32_t level_ = 0;
    // The NT boot volume holds a WINDOWS\system32 of its own with a kernel
    // of file version 5.2.
    bool ntfs_kernel_ = false;
};

const char kBootIni[] =
    "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(3)\\WINDOWS\r\n"
    "[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(3)\\WINDOWS=\"Windows XP\" /fastdetect\r\n"
    "multi(0)disk(0)rdisk(0)partition(3)\\WINDOWS=\"Windows XP again\"\r\n"
    // Through a folder of the volume back to the same kernel, and out of
    // the volume: both refused.
    "multi(0)disk(0)rdisk(0)partition(3)\\SUB\\..\\WINDOWS=\"Around\"\r\n"
    "multi(0)disk(0)rdisk(0)partition(3)\\..\\..\\etc=\"Out\"\r\n";

std::string Win98Loader() {
    // "MSCM" past the read bound would make it Millennium Edition.
    std::string io(kMaxLoaderRead + 4096, 'x');
    io.replace(1000, 10, "Windows 98");
    io.replace(size_t(kMaxLoaderRead) + 100, 4, "MSCM");
    return io;
}

TEST_F(OsDetectOverImages, EveryPartitionExamined) {
    Make(kBootIni, Win98Loader());
    // Something selected before the pass comes back after it.
    da_set_param(P::kId, ids_[2]);
    const da_value computer = da_get_param(P::kComputer);
    const da_value disk = da_get_param(P::kCurDisk);
    std::vector<detected_os> out(3);
    DetectOperatingSystems(computer, out);
    EXPECT_EQ(da_get_param(P::kComputer), computer);
    EXPECT_EQ(da_get_param(P::kCurDisk), disk);
    EXPECT_EQ(da_get_param(P::kId), ids_[2]);

    struct Want {
        da_value boot, system;
        const char16_t* root;
        uint32_t type;
        const char16_t* name;
    };
    const Want want[] = {
        {ids_[0], ids_[0], u"WINDOWS", 9, nullptr},
        {ids_[1], ids_[2], u"WINDOWS", 20, u"Windows XP"},
        {ids_[3], 0, u"", 29, nullptr},
    };
    ASSERT_EQ(out.size(), std::size(want)) << Dump();
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].boot_partition, want[i].boot);
        EXPECT_EQ(out[i].system_partition, want[i].system);
        EXPECT_TRUE(path_equal_nocase(out[i].system_root, want[i].root))
            << path_to_text(out[i].system_root);
        EXPECT_EQ(out[i].os_type, want[i].type);
        EXPECT_TRUE(out[i].complete);
        EXPECT_EQ(out[i].name, want[i].name ? want[i].name : os_display_name(want[i].type));
    }
    for (const char* line :
         {"extern_class::Proceed begin", "Win9x bootsector detected", "windir is c:\\windows",
          "msdos.sys is present", "Nt loader bootsector detected", "boot.ini file content begin",
          "Left bootsector detected", "New os detected",
          "Detected operating systems:", "extern_class::Proceed end"})
        EXPECT_TRUE(Traced(line)) << line;
    EXPECT_TRUE(Traced("io.sys size is " + std::to_string(kMaxLoaderRead + 4096)));
}

// The NT boot volume is its own system volume: boot.ini names the NTFS
// partition itself, whose WINDOWS\system32 (made by ntfs-3g) holds the
// kernel.
TEST_F(OsDetectOverImages, NtfsSystemVolume) {
    if (!IsRoot() || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        Skip("putting folders on NTFS needs an ntfs-3g mount: root and /dev/fuse");
        return;
    }
    if (!RequireTools({"ntfs-3g", "umount"})) return;
    ntfs_kernel_ = true;
    Make(
        "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
        "[operating systems]\r\n"
        "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"Windows Server\" /fastdetect\r\n",
        Win98Loader());
    const da_value computer = da_get_param(P::kComputer);
    std::vector<detected_os> out;
    DetectOperatingSystems(computer, out);
    std::vector<const detected_os*> nt;
    for (const detected_os& o : out)
        if (o.boot_partition == ids_[1]) nt.push_back(&o);
    ASSERT_EQ(nt.size(), 1u) << Dump();
    EXPECT_EQ(nt[0]->system_partition, ids_[1]);
    EXPECT_TRUE(path_equal_nocase(nt[0]->system_root, u"WINDOWS"));
    EXPECT_EQ(nt[0]->os_type, 21u) << "the kernel's version 5.2 read from the NTFS volume";
    EXPECT_TRUE(nt[0]->complete);
    EXPECT_EQ(nt[0]->name, u"Windows Server");
}

TEST_F(OsDetectOverImages, Win9xLoaders) {
    struct Case {
        const char* file;
        std::string body;
        uint32_t type;
    };
    const Case cases[] = {
        // winboot.sys alone: its size is traced under io.sys's name.
        {"winboot.sys", "FAT32" + std::string(99995, 'x'), 8},
        {"io.sys", std::string(100000, 'x'), 5},
        {"io.sys", "MSCM" + std::string(99996, 'x'), 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + std::to_string(c.type));
        Make("[operating systems]\r\n", c.body, false, c.file);
        {
            std::lock_guard<std::mutex> lock(g_lines_lock);
            g_lines.clear();
        }
        std::vector<detected_os> out;
        DetectOperatingSystemsOfHolder(ids_[0], out);
        ASSERT_EQ(out.size(), 2u) << Dump();
        EXPECT_EQ(out[0].os_type, c.type);
        EXPECT_EQ(out[0].boot_partition, ids_[0]);
        EXPECT_EQ(out[0].system_partition, ids_[0]);
        EXPECT_EQ(out[0].system_root, u"WINDOWS");
        EXPECT_TRUE(Traced("io.sys size is 100000"));
        TestSupport::LayerTest::TearDown();
    }
}

TEST_F(OsDetectOverImages, SmallLoaderAndHolderForm) {
    // io.sys under 100000 bytes is no Windows 9x loader.
    Make("[operating systems]\r\n", std::string(99999, 'x'));
    std::vector<detected_os> out;
    DetectOperatingSystemsOfHolder(ids_[1], out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].os_type, 29u);
    EXPECT_TRUE(Traced("io.sys size is 99999"));
}

TEST_F(OsDetectOverImages, HostileBootIni) {
    // A boot-sector entry whose file is reached through a folder and back,
    // after a megabyte of comment lines: nothing of it is used.
    std::string ini = "[boot loader]\r\ntimeout=30\r\n";
    while (ini.size() < (1u << 20)) ini += ";" + std::string(70, 'c') + "\r\n";
    ini += "[operating systems]\r\nC:\\SUB\\..\\SUB\\bootsect.dos=\"DOS\"\r\n";
    Make(ini, std::string(100, 'x'), true);
    std::vector<detected_os> out;
    DetectOperatingSystemsOfHolder(ids_[1], out);
    ASSERT_EQ(out.size(), 1u) << Dump();
    EXPECT_EQ(out[0].os_type, 29u);
    size_t traced = 0;
    for (const std::string& l : Lines()) traced += l.size();
    // Two volumes hold it, each traced to its first 100000 bytes.
    EXPECT_LT(traced, 300000u) << "boot.ini traced to its bound";
    // The DOS boot sector in the file is never read.
    for (const std::string& l : Lines()) {
        EXPECT_EQ(l.find("Win9x bootsector detected"), l.npos) << l;
        EXPECT_EQ(l.find("io.sys size is"), l.npos) << l;
    }
}

TEST_F(OsDetectOverImages, OnePassAtATime) {
    Make(kBootIni, std::string(100000, 'x'));
    da_set_param(P::kId, ids_[0]);
    const da_value computer = da_get_param(P::kComputer);
    // A second pass asked while the first is running waits for it.
    std::atomic<bool> started{false};
    std::thread second([&] {
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<detected_os> out;
        DetectOperatingSystems(computer, out);
    });
    const std::thread::id first = std::this_thread::get_id();
    struct Hold {
        static void Wait(int32_t, uint32_t, uint32_t, const char16_t* text) {
            if (std::u16string_view(text).find(u"Nt loader bootsector detected") !=
                std::u16string_view::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    };
    {
        std::vector<detected_os> out;
        std::thread::id me = first;
        (void)me;
        Processor::Trace::addSink(Hold::Wait, nullptr, nullptr);
        started = true;
        DetectOperatingSystems(computer, out);
        Processor::Trace::removeSink(Hold::Wait);
    }
    second.join();
    // Every line of the first pass comes before the second pass's first.
    std::lock_guard<std::mutex> lock(g_lines_lock);
    size_t first_end = 0, second_begin = g_lines.size();
    for (size_t i = 0; i < g_lines.size(); ++i) {
        if (g_lines[i].first == first && g_lines[i].second == "extern_class::Proceed end")
            first_end = i;
        if (g_lines[i].first != first && second_begin == g_lines.size()) second_begin = i;
    }
    EXPECT_GT(first_end, 0u);
    EXPECT_LT(first_end, second_begin);
    EXPECT_LT(second_begin, g_lines.size()) << "the second pass ran";
}

TEST_F(OsDetectOverImages, BootManagerStore) {
    if (!RequireTool("hivexregedit")) GTEST_SKIP();
    struct Case {
        bool direct;
        // (name, system partition index) of the records.
        std::vector<std::pair<std::u16string, size_t>> want;
    };
    // With "direct" taking the second partition, the late resolution of
    // "loose" has one candidate left; without it, two, and drops it.
    const Case cases[] = {{true, {{u"Direct", 1}, {u"Loose", 2}}}, {false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direct);
        MakeBcd(c.direct);
        const std::vector<uint8_t> before = ReadFile(img_);
        std::vector<detected_os> out;
        DetectOperatingSystemsOfDisk(da_get_param(P::kCurDisk), out);
        ASSERT_EQ(out.size(), c.want.size()) << Dump();
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].name, c.want[i].first);
            EXPECT_EQ(out[i].boot_partition, ids_[0]);
            EXPECT_EQ(out[i].system_partition, ids_[c.want[i].second]);
            EXPECT_EQ(out[i].os_type, 22u);
            EXPECT_TRUE(path_equal_nocase(out[i].system_root, u"Windows"));
        }
        EXPECT_TRUE(Traced("Vista bootmanager bootsector detected"));
        EXPECT_TRUE(Traced("Sys partition not defined yet"));
        EXPECT_TRUE(ReadFile(img_) == before) << "the pass writes nothing";
        TestSupport::LayerTest::TearDown();
    }
}

}  // namespace

namespace {

// The MBR step: the first BIOS disk of the local computer (a loop device
// standing for the machine's disk, through a platform root showing only
// it) with the MBR that GRUB legacy's own shell installs gives one record
// of the MBR (no boot partition); the same image as a computer that is not
// the local one (the emulated computer, as an archive's is) gives none.
class OsDetectMbrStep : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = DaProcessor::FsRegistry();
        DaProcessor::SetFsRegistry(&registry_);
    }
    void TearDown() override {
        da_shutdown();
        DaProcessor::SetFsRegistry(previous_);
    }
    std::string GrubDisk() {
        const std::string stages = "/usr/lib/grub/x86_64-pc";
        const std::string img = MakeImage("mbrstep.img", 32ull << 20);
        EXPECT_TRUE(Sfdisk(img, "label: dos\nlabel-id: 0x6D627230\n2048,30000,83\n"));
        const std::string root = tmp_.Path() + "/root";
        EXPECT_EQ(ToolStatus({"mkdir", "-p", root + "/boot/grub"}), 0);
        for (const char* f : {"stage1", "stage2", "e2fs_stage1_5"})
            EXPECT_EQ(ToolStatus({"cp", stages + "/" + f, root + "/boot/grub/"}), 0) << f;
        const std::string part = tmp_.File("part.img");
        EXPECT_TRUE(MakeImageFile(part, 30000ull * 512));
        EXPECT_EQ(ToolStatus({"mkfs.ext2", "-q", "-F", "-d", root, part}), 0);
        std::vector<uint8_t> bytes = ReadFile(part);
        WriteAt(img, 2048ull * 512, bytes.data(), bytes.size());
        const std::string map = tmp_.Write("device.map", "(hd0) " + img + "\n");
        Platform::RunResult r = RunTool({"grub", "--batch", "--no-floppy", "--device-map=" + map},
                                        "root (hd0,0)\nsetup (hd0)\nquit\n");
        EXPECT_NE(r.out.find("succeeded"), std::string::npos) << r.out << r.err;
        return img;
    }
    static std::vector<detected_os> MbrRecords() {
        std::vector<detected_os> out, mbr;
        DetectOperatingSystems(da_get_param(P::kComputer), out);
        for (const detected_os& o : out)
            if (o.boot_partition == 0) mbr.push_back(o);
        return mbr;
    }
    TempDir tmp_;
    BootTest::FsByType registry_;
    DaProcessor::FsProcessorRegistry* previous_ = nullptr;
};

TEST_F(OsDetectMbrStep, OnlyTheLocalComputersFirstDisk) {
    if (!RequireTools({"grub", "mkfs.ext2", "sfdisk"})) return;
    if (access("/usr/lib/grub/x86_64-pc/stage2", R_OK) != 0)
        return Skip("GRUB legacy's stage files (package grub-legacy) are not installed");
    if (!RequireLoopDevices()) return;
    const std::string img = GrubDisk();
    {
        LoopDevice loop(img, {.partscan = true});
        ASSERT_TRUE(loop.Ok()) << loop.Why();
        PlatformRoot root("os-detect-mbr");
        root.show_devices({loop.Device()});
        // The machine's GRUB names the disk its first BIOS disk.
        root.write("/boot/grub/device.map", "(hd0) " + loop.Device() + "\n");
        da_init(DaInit::kJournal);
        ASSERT_EQ(da_get_param(P::kComputerLocal), 1u);
        da_set_param(P::kDiskNum, 1);
        ASSERT_EQ(da_get_param(P::kDiskBiosNum), 0x80u) << "the only disk is the first BIOS disk";
        const std::vector<detected_os> mbr = MbrRecords();
        ASSERT_EQ(mbr.size(), 1u);
        EXPECT_EQ(mbr[0].os_type, 47u);
        EXPECT_EQ(mbr[0].name, os_display_name(47));
        EXPECT_EQ(mbr[0].system_partition, 0u);
        EXPECT_TRUE(mbr[0].complete);
        da_shutdown();
    }
    // The same disk in a computer that is not the local one.
    da_use_emulated_images({img});
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    da_set_param(P::kOpenEmulated, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_EQ(da_get_param(P::kComputerLocal), 0u);
    EXPECT_TRUE(MbrRecords().empty());
}

}  // namespace
