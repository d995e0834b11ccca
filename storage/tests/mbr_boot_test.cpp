// The master boot record code of new tables (bootcode/mbr_boot.s), judged by
// the emulator's firmware (SeaBIOS in qemu-system-i386) booting disks that
// the disk model partitioned: the active partition's boot sector (the probe
// of tests/pbr_probe.s) is started with the boot drive and its entry, and
// each refusal shows its text on the screen. The bytes the code must leave
// alone are compared with what sfdisk made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "processor/byte_order.h"
#include "storage/holder_tree.h"
#include "storage/partitions.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/disk_kit.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Processor::Bytes;

namespace {

const uint8_t kProbe[512] = {
#include "storage/tests/pbr_probe.inc"
};

std::vector<uint8_t> SectorZero(const std::string& path) {
    std::vector<uint8_t> s(512);
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char*>(s.data()), 512);
    EXPECT_TRUE(f.good()) << path;
    return s;
}

struct BootResult {
    std::string status, debugcon, screen;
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
    auto r = TestSupport::RunTool(argv);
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

// The exit port's status for the probe's value 0x10.
constexpr const char* kProbeExit = "33";

class MbrBootIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"qemu-system-i386", "python3", "sfdisk"})) return;
        if (access("/usr/share/seabios/bios-256k.bin", R_OK) != 0 &&
            access("/usr/share/seabios/bios.bin", R_OK) != 0)
            return TestSupport::Skip(
                "the emulator's firmware (SeaBIOS, package seabios) is not installed");
        ready_ = true;
    }
    void TearDown() override {
        if (c_) c_->release();
    }

    // A blank image partitioned by the disk model: the partitions given
    // (start, size, type), the one at `active` (or none, -1) made active,
    // written by the model's own writing walk.
    struct Part {
        uint64_t start, size;
        uint8_t type;
    };
    std::string Partition(const std::string& name, uint64_t bytes, const std::vector<Part>& parts,
                          int active,
                          const std::function<void(TestSupport::file_disk*)>& before_write = {}) {
        std::string path = TestSupport::MakeImage(name, bytes);
        EXPECT_FALSE(path.empty());
        c_ = TestSupport::StartImages({path});
        TestSupport::file_disk* d = c_->disk(1);
        EXPECT_NE(d, nullptr);
        if (!d) return path;
        std::vector<partition_holder*> made;
        for (const Part& p : parts) {
            made.push_back(create_partition(p.start, 0, p.size, true, d, p.type, nullptr, true));
            EXPECT_NE(made.back(), nullptr) << p.start;
        }
        if (active >= 0 && made[size_t(active)]) {
            EXPECT_TRUE(made[size_t(active)]->set_active(true));
        }
        if (before_write) before_write(d);
        d->root_holder()->set_dirty(true);
        Common::Error e;
        refresh_partitions(c_, kWalkWrite, d, &e);
        EXPECT_FALSE(e) << e.Code();
        c_->release();
        c_ = nullptr;
        return path;
    }

    bool ready_ = false;
    TestSupport::image_computer* c_ = nullptr;
};

TEST_F(MbrBootIntegration, ActivePartitionStartsWithBootDriveAndEntry) {
    if (!ready_) return;
    struct Case {
        const char* name;
        uint64_t disk_bytes;
        std::vector<Part> parts;
        int active;
        const char* seen;
    } cases[] = {
        {"second of two near the start",
         64ull << 20,
         {{2048, 20480, 0x83}, {22528, 20480, 0x0c}},
         1,
         "PBR reached, DL=80, LBA=00005800\\n"},
        // Cylinder 1023 ends at sector 16450559 with 255 heads and 63
        // sectors: this start is reached through the extensions only.
        {"past cylinder 1023",
         16ull << 30,
         {{2048, 20480, 0x83}, {30000000, 20480, 0x07}},
         1,
         "PBR reached, DL=80, LBA=01C9C380\\n"},
        {"first of three",
         64ull << 20,
         {{2048, 4096, 0x0b}, {8192, 4096, 0x83}, {16384, 4096, 0x83}},
         0,
         "PBR reached, DL=80, LBA=00000800\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Partition("mbrboot.img", c.disk_bytes, c.parts, c.active);
        // The entries as sfdisk reads them: the boot code left the table.
        std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(path);
        ASSERT_EQ(entries.size(), c.parts.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].start, c.parts[i].start);
            EXPECT_EQ(entries[i].size, c.parts[i].size);
        }
        const std::vector<uint8_t> disk = SectorZero(path);
        EXPECT_EQ(std::memcmp(disk.data(), DefaultBootCode(), 426), 0);
        EXPECT_EQ(disk[510], 0x55);
        EXPECT_EQ(disk[511], 0xAA);
        TestSupport::WriteAt(path, c.parts[size_t(c.active)].start * 512, kProbe, sizeof kProbe);
        BootResult b = FirmwareBoot(path);
        EXPECT_EQ(b.status, kProbeExit) << b.debugcon;
        EXPECT_EQ(b.debugcon, c.seen);
    }
}

// The record's reference as the disk model stores it (the zone's record):
// with the letter 'A' F11 starts the referenced sector with DL = the
// record's drive, and without a key the active partition starts after the
// wait; with another letter the reference is not followed, F11 or not.
// The referenced sector is the probe with its first word changed, so that
// the two are told apart.
TEST_F(MbrBootIntegration, F11FollowsTheReferenceOfLetterA) {
    if (!ready_) return;
    std::vector<uint8_t> zone(kProbe, kProbe + sizeof kProbe);
    const std::string pbr = "PBR reached", zon = "ZON reached";
    auto at = std::search(zone.begin(), zone.end(), pbr.begin(), pbr.end());
    ASSERT_NE(at, zone.end());
    std::copy(zon.begin(), zon.end(), at);
    struct Case {
        const char* name;
        uint8_t letter;
        const char* key;
        const char* seen;
    } cases[] = {
        {"A, no key", 'A', "", "PBR reached, DL=80, LBA=00000800\\n"},
        {"A, F11", 'A', "f11", "ZON reached, DL=80"},
        {"B, F11", 'B', "f11", "PBR reached, DL=80, LBA=00000800\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            Partition("mbrboot.img", 64ull << 20, {{2048, 20480, 0x0c}, {22528, 20480, 0xbc}}, 0,
                      [&](TestSupport::file_disk* d) {
                          MbrExtReference ref;
                          InitMbrExtReference(ref, false);
                          ref.target = d;
                          ref.record.sector = 22528;
                          ref.record.bios_drive = 0x80;
                          ref.record.extra[0] = c.letter;
                          StoreMbrExtReference(ref, true);
                      });
        const std::vector<uint8_t> mbr = SectorZero(path);
        EXPECT_EQ(std::memcmp(mbr.data(), DefaultBootCode(), 426), 0);
        const extension_record r = parse_extension_record(mbr.data(), false, 63, 254);
        EXPECT_TRUE(r.valid && r.has_reference);
        EXPECT_EQ(r.extra[0], c.letter);
        TestSupport::WriteAt(path, 2048 * 512, kProbe, sizeof kProbe);
        TestSupport::WriteAt(path, 22528 * 512, zone.data(), zone.size());
        BootResult b = FirmwareBoot(path, {}, c.key);
        EXPECT_EQ(b.status, kProbeExit) << b.debugcon;
        EXPECT_EQ(b.debugcon.rfind(c.seen, 0), 0u) << b.debugcon;
    }
}

// What the code refuses, each with its text on the screen and nothing
// started: the table is spoiled after the model wrote it, as another
// program or damage would leave it.
TEST_F(MbrBootIntegration, RefusalsShowTheirText) {
    if (!ready_) return;
    enum Spoil { kNone, kSecondActive, kNoProbe, kPastTheEnd };
    struct Case {
        const char* name;
        int active;
        Spoil spoil;
        const char* text;
    } cases[] = {
        {"no active partition", -1, kNone, "No active partition."},
        {"two active partitions", 0, kSecondActive, "Several active partitions."},
        {"boot sector without 55 AA", 1, kNoProbe, "Missing operating system."},
        {"active partition past the disk's end", 1, kPastTheEnd, "Disk read error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Partition("mbrboot.img", 64ull << 20,
                                           {{2048, 20480, 0x83}, {22528, 20480, 0x0c}}, c.active);
        std::vector<uint8_t> mbr = SectorZero(path);
        ASSERT_EQ(std::memcmp(mbr.data(), DefaultBootCode(), 426), 0);
        if (c.spoil != kNoProbe) {
            // A sector that would start if the code went on regardless.
            TestSupport::WriteAt(path, 2048 * 512, kProbe, sizeof kProbe);
            TestSupport::WriteAt(path, 22528 * 512, kProbe, sizeof kProbe);
        }
        if (c.spoil == kSecondActive) mbr[446 + 16] = 0x80;
        if (c.spoil == kPastTheEnd) PutLe32(mbr.data() + 446 + 16 + 8, 0x7FFFF000u);
        TestSupport::WriteAt(path, 0, mbr.data(), 512);
        BootResult b = FirmwareBoot(path, c.text);
        EXPECT_NE(b.screen.find(c.text), std::string::npos) << b.screen;
        EXPECT_EQ(b.debugcon, "");
        EXPECT_EQ(b.status, "timeout");
    }
}

// The CHS path: the firmware offers no extensions for a diskette, so the
// code reads through function 02h with the geometry of function 08h (18
// sectors, 2 heads on a 1.44 MB diskette). The diskette carries the code
// and a table as the disk model writes them; the probe lies at the
// entry's start. The emulator is run directly (the boot script drives hard
// disks); it ends through the probe's exit port, `timeout` only bounds a
// code that would hang.
TEST_F(MbrBootIntegration, DisketteIsReadThroughChs) {
    if (!ready_) return;
    if (!TestSupport::RequireTool("timeout")) return;
    struct Case {
        const char* name;
        uint32_t start;
        const char* seen;
    } cases[] = {
        {"cylinder 1, head 0, sector 5", 40, "PBR reached, DL=00, LBA=00000028\n"},
        {"last sector: cylinder 79, head 1, sector 18", 2879, "PBR reached, DL=00, LBA=00000B3F\n"},
    };
    TestSupport::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image(1474560, '\0');
        std::memcpy(image.data(), DefaultBootCode(), 426);
        uint8_t* entry = reinterpret_cast<uint8_t*>(image.data()) + 446;
        entry[0] = 0x80;
        entry[4] = 0x01;
        PutLe32(entry + 8, c.start);
        PutLe32(entry + 12, 1);
        image[510] = '\x55';
        image[511] = '\xAA';
        std::memcpy(image.data() + uint64_t(c.start) * 512, kProbe, sizeof kProbe);
        const std::string path = tmp.Write("diskette.img", image);
        const std::string debugcon = tmp.File("debugcon");
        std::remove(debugcon.c_str());
        auto r = TestSupport::RunTool({"timeout",
                                       "120",
                                       "qemu-system-i386",
                                       "-accel",
                                       "tcg",
                                       "-m",
                                       "32",
                                       "-display",
                                       "none",
                                       "-no-reboot",
                                       "-drive",
                                       "file=" + path + ",format=raw,if=floppy",
                                       "-boot",
                                       "a",
                                       "-debugcon",
                                       "file:" + debugcon,
                                       "-device",
                                       "isa-debug-exit,iobase=0xf4,iosize=4",
                                       "-serial",
                                       "none",
                                       "-parallel",
                                       "none",
                                       "-net",
                                       "none",
                                       "-monitor",
                                       "none"});
        EXPECT_EQ(r.status, 33) << r.err;
        std::ifstream f(debugcon, std::ios::binary);
        const std::string seen((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(seen, c.seen);
    }
}

}  // namespace

namespace {

// The writing walk and the code under a reference: a root whose record
// names a partition gets this system's code in place of other code (only
// it follows the reference), and every byte from 440 on stays as sfdisk
// wrote it; code that is ours already is not rewritten.
class MbrReferenceIntegration : public ::testing::Test {};

TEST_F(MbrReferenceIntegration, OtherCodeIsReplacedAndTheRestKept) {
    if (!TestSupport::RequireTool("sfdisk")) return;
    struct Case {
        const char* name;
        bool ours_before;
    } cases[] = {{"other code", false}, {"this system's code", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TestSupport::MakeImage("reference.img", 64ull << 20);
        ASSERT_TRUE(TestSupport::SfdiskOwnGeometry(path,
                                                   "label: dos\nlabel-id: 0x1234abcd\n"
                                                   "start=2048, size=20480, type=83, bootable\n"
                                                   "start=22528, size=20480, type=bc\n"));
        std::vector<uint8_t> before = SectorZero(path);
        for (size_t i = 0; i < 440; ++i) before[i] = uint8_t(0x5A ^ (i * 7));
        if (c.ours_before) std::memcpy(before.data(), DefaultBootCode(), 426);
        TestSupport::WriteAt(path, 0, before.data(), 512);

        TestSupport::image_computer* computer = TestSupport::StartImages({path});
        TestSupport::file_disk* d = computer->disk(1);
        ASSERT_NE(d, nullptr);
        MbrExtReference ref;
        InitMbrExtReference(ref, false);
        ref.target = d;
        ref.record.sector = 22528;
        ref.record.bios_drive = 0x80;
        ref.record.extra[0] = 'A';
        StoreMbrExtReference(ref, false);
        Common::Error e;
        refresh_partitions(computer, kWalkWrite, d, &e);
        EXPECT_FALSE(e) << e.Code();
        computer->release();

        std::vector<uint8_t> after = SectorZero(path);
        EXPECT_EQ(std::memcmp(after.data(), DefaultBootCode(), 426), 0);
        EXPECT_TRUE(std::equal(after.begin() + 440, after.end(), before.begin() + 440));
        extension_record r = parse_extension_record(after.data(), false, 63, 254);
        EXPECT_TRUE(r.valid);
        EXPECT_TRUE(r.has_reference);
        EXPECT_EQ(r.sector, 22528u);
        EXPECT_EQ(r.bios_drive, 0x80);
        EXPECT_EQ(r.extra[0], 'A');
        EXPECT_EQ(TestSupport::SfdiskLabelId(path), 0x1234abcdu);
    }
}

}  // namespace
