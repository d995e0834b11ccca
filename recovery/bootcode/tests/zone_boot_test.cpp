// The zone's boot sector: patched over volumes that mkfs.fat made and judged
// by fsck.fat and mtools, refused without a write when the sector is no FAT
// boot sector, and the boot disk's record refused past 32 bits. The boot
// itself is judged by the emulator's firmware (ZoneBootGuest).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "processor/diskadm/errors_diskadm.h"
#include "recovery/bootcode/errors_bootcode.h"
#include "recovery/bootcode/zone_boot.h"
#include "storage/structure_walk.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using Recovery::BootSector;
using TestSupport::ImageDisk;
using TestSupport::RunTool;

const uint8_t kTestLoader[512] = {
#include "recovery/bootcode/test_loader.inc"
};
// The partition boot sector of the storage model's boot cases: writes
// "PBR reached, DL=<drive>, LBA=<entry's start>" and ends the emulator.
const uint8_t kProbe[512] = {
#include "storage/tests/pbr_probe.inc"
};

uint32_t ThrownCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

bool Contains(const std::vector<uint8_t>& v, const std::string& s) {
    return std::search(v.begin(), v.end(), s.begin(), s.end()) != v.end();
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A FAT volume image made by mkfs.fat, the test loader copied to its root
// under `loader_name` (none when empty).
void MakeVolume(const TestSupport::TempDir& tmp, const std::string& image,
                const std::vector<std::string>& mkfs_options, uint64_t kib,
                const std::string& loader_name = "F11.SYS") {
    std::vector<std::string> argv = {"mkfs.fat", "-C"};
    argv.insert(argv.end(), mkfs_options.begin(), mkfs_options.end());
    argv.push_back(image);
    argv.push_back(std::to_string(kib));
    auto r = RunTool(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    if (loader_name.empty()) return;
    std::string loader =
        tmp.Write("loader.bin", std::string(reinterpret_cast<const char*>(kTestLoader), 512));
    r = RunTool({"mcopy", "-i", image, loader, "::" + loader_name});
    ASSERT_EQ(r.status, 0) << r.err;
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> mkfs;
    uint64_t kib;
    bool fat16_template;
    std::vector<uint64_t> written;  // the copy among the reserved sectors first
};

class ZoneBootImageTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ZoneBootImageTest, PatchKeepsTheVolumeAndItsBpb) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "mdir", "fsck.fat"})) return;
    const LayoutCase& c = GetParam();
    TestSupport::TempDir tmp;
    std::string image = tmp.File("zone.img");
    MakeVolume(tmp, image, c.mkfs, c.kib);
    std::vector<uint8_t> before;
    {
        ImageDisk disk = ImageDisk::Open(image);
        before = disk.ReadBytes(0, 512);
        ASSERT_EQ(Recovery::IsFat16Layout(before.data()), c.fat16_template);
        if (std::string(c.name) == "Fat16Spf256") {
            ASSERT_EQ(before[0x16] | (before[0x17] << 8), 0x100);
        }
        Recovery::InstallZoneBootSector(disk, 0);
        EXPECT_EQ(disk.Written(), c.written);
    }
    ImageDisk disk = ImageDisk::Open(image);
    std::vector<uint8_t> after = disk.ReadBytes(0, 512);
    const BootSector& t =
        c.fat16_template ? Recovery::Fat16ZoneBootTemplate() : Recovery::Fat32ZoneBootTemplate();
    const size_t bpb_end = c.fat16_template ? 0x3E : 0x5A;
    EXPECT_TRUE(std::equal(before.begin() + 11, before.begin() + bpb_end, after.begin() + 11))
        << "BPB changed";
    EXPECT_TRUE(std::equal(t.begin(), t.begin() + 11, after.begin()));
    EXPECT_EQ(after[0x1FE], 0x55);
    EXPECT_EQ(after[0x1FF], 0xAA);
    EXPECT_TRUE(Contains(after, "F11     SYS"));
    EXPECT_FALSE(Contains(after, "TRIMVEX SYS"));
    EXPECT_TRUE(Contains(after, "Non-system disk, press any key..."));
    // The rest of the volume is untouched: fsck finds nothing, mtools reads
    // the loader back.
    auto fsck = RunTool({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(fsck.out.find("differ"), std::string::npos) << fsck.out;
    // FAT32's copy of the boot sector is the live one byte for byte.
    if (c.written.size() > 1) {
        EXPECT_EQ(disk.ReadBytes(c.written[0] * 512, 512), after);
    }
    auto back = RunTool({"mcopy", "-n", "-i", image, "::F11.SYS", tmp.File("back.bin")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(ReadFile(tmp.File("back.bin")),
              std::string(reinterpret_cast<const char*>(kTestLoader), 512));
    // A second installation finds the code in place and writes nothing.
    ImageDisk again = ImageDisk::Open(image);
    Recovery::InstallZoneBootSector(again, 0);
    EXPECT_TRUE(again.Written().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ZoneBootImageTest,
    ::testing::Values(LayoutCase{"Fat12", {"-F", "12"}, 4096, true, {0}},
                      LayoutCase{"Fat16", {"-F", "16", "-n", "QORVANE LZ"}, 65536, true, {0}},
                      LayoutCase{"Fat16Spf256", {"-F", "16", "-s", "1"}, 33000, true, {0}},
                      LayoutCase{"Fat32", {"-F", "32", "-n", "QORVANE LZ"}, 98304, false, {6, 0}},
                      LayoutCase{"Fat32CopyAt3", {"-F", "32", "-b", "3"}, 98304, false, {3, 0}}),
    [](const auto& i) { return std::string(i.param.name); });

// Sectors that are no FAT boot sector the loader can go into: refused with
// nothing written, the image byte for byte as it was.
struct RefusedCase {
    const char* name;
    size_t offset;  // byte changed in a good FAT16 sector
    std::vector<uint8_t> bytes;
};

TEST(ZoneBootRefusalIntegration, NoFatBootSectorIsNeverWritten) {
    if (!TestSupport::RequireTools({"mkfs.fat", "cmp"})) return;
    const RefusedCase cases[] = {
        {"no signature", 510, {0x00, 0x00}},
        {"4096 bytes per sector", 0x0B, {0x00, 0x10}},
        {"3 sectors per cluster", 0x0D, {3}},
        {"0 sectors per cluster", 0x0D, {0}},
        {"3 FATs", 0x10, {3}},
        {"0 FATs", 0x10, {0}},
        {"no reserved sector", 0x0E, {0, 0}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir tmp;
        std::string image = tmp.File("zone.img");
        MakeVolume(tmp, image, {"-F", "16"}, 16384, "");
        {
            ImageDisk d = ImageDisk::Open(image);
            d.WriteBytes(c.offset, c.bytes.data(), c.bytes.size());
        }
        std::filesystem::copy_file(image, tmp.File("before.img"));
        ImageDisk disk = ImageDisk::Open(image);
        EXPECT_EQ(ThrownCode([&] { Recovery::InstallZoneBootSector(disk, 0); }),
                  Recovery::Err::NotFatBootSector);
        EXPECT_TRUE(disk.Written().empty());
        EXPECT_EQ(RunTool({"cmp", tmp.File("before.img"), image}).status, 0);
    }
}

// FAT32's copy of the boot sector (sector 6 here) as activation finds it:
// left behind by an activation that patched only the live sector, no copy
// named, a sector that is no copy of this volume, and one that cannot be
// read.
struct CopyCase {
    const char* name;
    std::function<void(ImageDisk&)> prepare;
    std::vector<uint64_t> written;
    uint32_t error;     // thrown, 0 for none
    bool copy_matches;  // sector 6 equals sector 0 afterwards
};

TEST(ZoneBootCopyIntegration, TheCopyFollowsTheLiveSectorOnlyWhenItIsThisVolumes) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat"})) return;
    auto patched_live_only = [](ImageDisk& d) {
        BootSector fresh = Recovery::PatchZoneBootSector(d.ReadBytes(0, 512).data());
        d.WriteBytes(0, fresh.data(), fresh.size());
    };
    const CopyCase cases[] = {
        {"an earlier activation left the copy", patched_live_only, {6}, 0, true},
        {"no copy named",
         [](ImageDisk& d) {
             const uint8_t none[2] = {0, 0};
             d.WriteBytes(0x32, none, 2);
             d.WriteBytes(6 * 512 + 0x32, none, 2);
         },
         {0},
         0,
         false},
        {"the copy is another volume's",
         [](ImageDisk& d) {
             const uint8_t other[4] = {0x12, 0x34, 0x56, 0x78};
             d.WriteBytes(6 * 512 + 0x43, other, 4);  // its serial number
         },
         {0},
         0,
         false},
        {"the copy cannot be read",
         [](ImageDisk& d) { d.FailAt(6); },
         {},
         Recovery::Err::BootSectorRead,
         false},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir tmp;
        std::string image = tmp.File("zone.img");
        MakeVolume(tmp, image, {"-F", "32", "-n", "QORVANE LZ"}, 98304, "");
        std::vector<uint8_t> copy_before;
        {
            ImageDisk disk = ImageDisk::Open(image);
            c.prepare(disk);
            copy_before = disk.ReadBytes(6 * 512, 512);
            EXPECT_EQ(ThrownCode([&] { Recovery::InstallZoneBootSector(disk, 0); }), c.error);
            EXPECT_EQ(disk.Written(), c.written);
        }
        ImageDisk disk = ImageDisk::Open(image);
        const std::vector<uint8_t> live = disk.ReadBytes(0, 512);
        const std::vector<uint8_t> copy = disk.ReadBytes(6 * 512, 512);
        if (c.copy_matches) {
            EXPECT_EQ(copy, live);
            auto fsck = RunTool({"fsck.fat", "-n", image});
            EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
            EXPECT_EQ(fsck.out.find("differ"), std::string::npos) << fsck.out;
        } else {
            EXPECT_EQ(copy, copy_before) << "a sector that is no copy was written";
        }
        if (c.error == 0) {
            EXPECT_TRUE(Contains(live, "F11     SYS"));
        }
    }
}

TEST(ZoneBootRefusal, UnformattedZoneAndUnreadableSector) {
    TestSupport::TempDir tmp;
    ImageDisk blank = ImageDisk::Create(tmp.File("blank.img"), 2048);
    EXPECT_EQ(ThrownCode([&] { Recovery::InstallZoneBootSector(blank, 63); }),
              Recovery::Err::NotFatBootSector);
    EXPECT_TRUE(blank.Written().empty());
    blank.FailAt(63);
    EXPECT_EQ(ThrownCode([&] { Recovery::InstallZoneBootSector(blank, 63); }),
              Recovery::Err::BootSectorRead);
    EXPECT_TRUE(blank.Written().empty());
    ImageDisk big = ImageDisk::Create(tmp.File("4k.img"), 64, 4096);
    EXPECT_EQ(ThrownCode([&] { Recovery::InstallZoneBootSector(big, 0); }),
              Recovery::Err::SectorSizeUnsupported);
}

TEST(ZoneBootRecord, FieldsAndTheLimitOfItsSector) {
    MbrExtRecord r = Recovery::ZoneBootRecord(0xFFFFFFFFull, 0x81);
    EXPECT_EQ(r.sector, 0xFFFFFFFFu);
    EXPECT_EQ(r.bios_drive, 0x81);
    EXPECT_EQ(r.extra[0], 'A');
    EXPECT_EQ(r.extra[1], 0);
    EXPECT_EQ(r.keep_boot_code, 1);
    EXPECT_EQ(ThrownCode([] { Recovery::ZoneBootRecord(0x100000000ull, 0x80); }),
              DaProcessor::Err::BootPointerTooFar);
}

// A zone past 2^32 sectors on a sparse GPT disk (sgdisk; the BPB cannot
// name such hidden sectors, so it names none): its boot sector is
// a good FAT one, but the boot disk's record could not point at it, so
// nothing is written at all; one sector lower the same zone is activated.
TEST(ZoneBootRecordIntegration, ZonePast32BitsIsRefusedBeforeAnyWrite) {
    if (!TestSupport::RequireTools({"sgdisk", "mkfs.fat", "cmp"})) return;
    TestSupport::TempDir tmp;
    const uint64_t far = (uint64_t(1) << 32) + 2048;
    const std::string image = tmp.File("big.img");
    ImageDisk::Create(image, far + 200000);
    auto sg =
        RunTool({"sgdisk", "-n", "1:" + std::to_string(far) + ":+65536", "-t", "1:bc00", image});
    ASSERT_EQ(sg.status, 0) << sg.err;
    const std::string zone = tmp.File("zone.img");
    MakeVolume(tmp, zone, {"-F", "16"}, 32768);
    {
        ImageDisk z = ImageDisk::Open(zone);
        ImageDisk d = ImageDisk::Open(image);
        std::vector<uint8_t> boot = z.ReadBytes(0, 512);
        d.WriteBytes(far * 512, boot.data(), boot.size());
    }
    ImageDisk disk = ImageDisk::Open(image);
    const std::vector<uint8_t> before = disk.ReadBytes(far * 512, 512);
    EXPECT_EQ(ThrownCode([&] { Recovery::InstallZoneBoot(disk, far, 0x80); }),
              DaProcessor::Err::BootPointerTooFar);
    EXPECT_TRUE(disk.Written().empty());
    EXPECT_EQ(disk.ReadBytes(far * 512, 512), before);
    EXPECT_EQ(RunTool({"sgdisk", "-v", image}).status, 0);
    // The same sector below the limit is patched and gets its record.
    const uint64_t near = 0xFFFFFFFFull;
    disk.WriteBytes(near * 512, before.data(), before.size());
    MbrExtRecord r = Recovery::InstallZoneBoot(disk, near, 0x80);
    EXPECT_EQ(r.sector, 0xFFFFFFFFu);
    EXPECT_EQ(disk.Written(), std::vector<uint64_t>{near});
    EXPECT_TRUE(Contains(disk.ReadBytes(near * 512, 512), "F11     SYS"));
}

// ---- Boots in the emulator ----

struct BootResult {
    std::string status;
    std::string debugcon;
    std::string screen;
};

BootResult FirmwareBoot(const std::string& image, const std::string& screen_text = {},
                        const std::string& key = {}) {
    std::vector<std::string> argv = {
        "python3", std::string(PROJECT_SOURCE_DIR) + "/testkit/guest/firmware_boot.py", image,
        "--timeout", "60"};
    if (!screen_text.empty()) {
        argv.push_back("--screen-text");
        argv.push_back(screen_text);
    }
    if (!key.empty()) {
        argv.push_back("--send-key");
        argv.push_back(key);
    }
    auto r = RunTool(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    BootResult b;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("status=", 0) == 0) b.status = line.substr(7);
        if (line.rfind("debugcon=", 0) == 0) b.debugcon = line.substr(9);
        if (line.rfind("screen=", 0) == 0) b.screen = line.substr(7);
    }
    return b;
}

// The exit port's status for the test loader's value 0x10.
constexpr const char* kLoaderExit = "33";

class ZoneBootGuest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"qemu-system-i386", "python3", "mkfs.fat", "mcopy"}))
            return;
        if (access("/usr/share/seabios/bios-256k.bin", R_OK) != 0 &&
            access("/usr/share/seabios/bios.bin", R_OK) != 0)
            TestSupport::Skip(
                "the emulator's firmware (SeaBIOS, package seabios) is not installed");
    }
    TestSupport::TempDir tmp;
};

TEST_F(ZoneBootGuest, ZoneVolumeAloneLoadsTheLoader) {
    struct Case {
        const char* name;
        std::vector<std::string> mkfs;
        uint64_t kib;
        const char* entry;
    } cases[] = {
        {"FAT16", {"-F", "16", "-n", "QORVANE LZ"}, 65536, "FAT12/16 entry"},
        {"FAT12", {"-F", "12"}, 4096, "FAT12/16 entry"},
        {"FAT32", {"-F", "32", "-n", "QORVANE LZ"}, 98304, "FAT32 entry"},
        // A root folder of several clusters: the chain is followed through
        // the FAT, and the loader is the last entry.
        {"FAT32 long root", {"-F", "32", "-s", "1"}, 98304, "FAT32 entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = tmp.File(std::string("zone-") + c.name + ".img");
        MakeVolume(tmp, image, c.mkfs, c.kib,
                   std::string(c.name) == "FAT32 long root" ? "" : "F11.SYS");
        if (std::string(c.name) == "FAT32 long root") {
            std::vector<std::string> argv = {"mcopy", "-i", image};
            std::string filler = tmp.Write("filler.txt", "x");
            for (int i = 0; i < 60; ++i) {
                std::string name = "::/FILLER" + std::to_string(i) + ".TXT";
                ASSERT_EQ(RunTool({"mcopy", "-i", image, filler, name}).status, 0);
            }
            std::string loader = tmp.Write(
                "loader.bin", std::string(reinterpret_cast<const char*>(kTestLoader), 512));
            ASSERT_EQ(RunTool({"mcopy", "-i", image, loader, "::F11.SYS"}).status, 0);
        }
        {
            ImageDisk disk = ImageDisk::Open(image);
            Recovery::InstallZoneBootSector(disk, 0);
        }
        BootResult b = FirmwareBoot(image);
        EXPECT_EQ(b.status, kLoaderExit) << b.debugcon;
        EXPECT_EQ(b.debugcon, std::string("F11.SYS started through the ") + c.entry + "\\n");
    }
}

TEST_F(ZoneBootGuest, WithoutTheLoaderOrWithWrongBytesTheMessageShows) {
    struct Case {
        const char* name;
        const char* loader_name;
        size_t spoil;  // byte of the loader spoiled, 0 none
        std::vector<std::string> mkfs;
        uint64_t kib;
    } cases[] = {
        {"FAT16 no F11.SYS", "", 0, {"-F", "16"}, 32768},
        {"FAT16 other name", "TRIMVEX.SYS", 0, {"-F", "16"}, 32768},
        {"FAT16 wrong bytes", "F11.SYS", 0x0A, {"-F", "16"}, 32768},
        {"FAT32 no F11.SYS", "", 0, {"-F", "32"}, 98304},
        {"FAT32 wrong bytes", "F11.SYS", 0x69, {"-F", "32"}, 98304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = tmp.File("zone.img");
        std::remove(image.c_str());
        MakeVolume(tmp, image, c.mkfs, c.kib, "");
        if (*c.loader_name) {
            std::string bytes(reinterpret_cast<const char*>(kTestLoader), 512);
            if (c.spoil) bytes[c.spoil] = '\x90';
            std::string loader = tmp.Write("loader.bin", bytes);
            ASSERT_EQ(
                RunTool({"mcopy", "-i", image, loader, std::string("::") + c.loader_name}).status,
                0);
        }
        {
            ImageDisk disk = ImageDisk::Open(image);
            Recovery::InstallZoneBootSector(disk, 0);
        }
        BootResult b = FirmwareBoot(image, "Non-system disk, press any key...");
        EXPECT_NE(b.screen.find("Non-system disk, press any key..."), std::string::npos)
            << b.screen;
        EXPECT_EQ(b.debugcon, "");
        EXPECT_EQ(b.status, "timeout");
    }
}

// A whole disk: the storage model's master boot record with the zone's
// record boots the active partition (the probe) without a key, and on F11
// the zone partition (type 0xBC), whose boot sector finds the loader
// through its hidden sectors; once near the start, once past cylinder 1023
// on a 16 GiB sparse disk (the packet path).
TEST_F(ZoneBootGuest, WholeDiskChainloadsTheZone) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    struct Case {
        const char* name;
        uint64_t disk_mib;
        uint64_t zone_start;  // sectors
        const char* fat;
        uint64_t zone_kib;
    } cases[] = {
        {"FAT16 at 11 MiB", 128, 22528, "16", 65536},
        {"FAT32 past cylinder 1023", 16384, 30000000, "32", 98304},
        {"FAT16 past cylinder 1023", 16384, 31000000, "16", 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string disk_image = tmp.File("disk.img");
        std::remove(disk_image.c_str());
        ImageDisk::Create(disk_image, c.disk_mib * 2048);
        std::string layout =
            "label: dos\nunit: sectors\n\n1 : start=2048, size=20480, type=83, bootable\n"
            "2 : start=" +
            std::to_string(c.zone_start) + ", size=" + std::to_string(c.zone_kib * 2) +
            ", type=bc\n";
        auto sf = RunTool({"sfdisk", "--no-reread", "--no-tell-kernel", disk_image}, layout);
        ASSERT_EQ(sf.status, 0) << sf.err;
        // The zone volume, made apart with its hidden sectors, then put in.
        std::string zone = tmp.File("zone.img");
        std::remove(zone.c_str());
        MakeVolume(tmp, zone, {"-F", c.fat, "-h", std::to_string(c.zone_start), "-n", "QORVANE LZ"},
                   c.zone_kib);
        {
            ImageDisk z = ImageDisk::Open(zone);
            ImageDisk d = ImageDisk::Open(disk_image);
            std::vector<uint8_t> bytes = z.ReadBytes(0, size_t(c.zone_kib * 1024));
            d.WriteBytes(c.zone_start * 512, bytes.data(), bytes.size());
            d.WriteBytes(2048 * 512, kProbe, sizeof kProbe);
            // Sector 0 as the boot disk's writing walk leaves it once the
            // zone's record is stored: the code, the record, the table.
            std::vector<uint8_t> mbr = d.ReadBytes(0, 512);
            std::memcpy(mbr.data(), DefaultBootCode(), 426);
            const MbrExtRecord r = Recovery::ZoneBootRecord(c.zone_start, 0x80);
            const uint8_t overrides[4] = {0, 0, 0, 0};
            write_extension_record(mbr.data(), overrides, r.sector, r.bios_drive, r.extra);
            d.WriteBytes(0, mbr.data(), mbr.size());
        }
        auto table_before = RunTool({"sfdisk", "-d", disk_image});
        {
            ImageDisk d = ImageDisk::Open(disk_image);
            Recovery::InstallZoneBootSector(d, c.zone_start);
            // FAT32's copy of the boot sector (mkfs.fat puts it at 6) first.
            const std::vector<uint64_t> written =
                std::string(c.fat) == "32" ? std::vector<uint64_t>{c.zone_start + 6, c.zone_start}
                                           : std::vector<uint64_t>{c.zone_start};
            EXPECT_EQ(d.Written(), written);
        }
        EXPECT_EQ(RunTool({"sfdisk", "-d", disk_image}).out, table_before.out);
        BootResult plain = FirmwareBoot(disk_image);
        EXPECT_EQ(plain.status, kLoaderExit) << plain.debugcon;
        EXPECT_EQ(plain.debugcon, "PBR reached, DL=80, LBA=00000800\\n");
        BootResult f11 = FirmwareBoot(disk_image, {}, "f11");
        EXPECT_EQ(f11.status, kLoaderExit) << f11.debugcon;
        const std::string entry = std::string(c.fat) == "32" ? "FAT32 entry" : "FAT12/16 entry";
        EXPECT_EQ(f11.debugcon, "F11.SYS started through the " + entry + "\\n");
    }
}

}  // namespace
