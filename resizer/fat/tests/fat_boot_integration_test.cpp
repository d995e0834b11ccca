// The FAT boot templates judged by a BIOS: a volume of every boot-code
// kind is written by this system's copy (the source volume made by mkfs.fat
// carries the kind, the target gets the template through the writer, FAT16
// to FAT32 through the type conversion), the test loader goes into its root
// folder with mcopy under the loader's name, fsck.fat -n judges the volume,
// and SeaBIOS in qemu-system-i386 boots the disk (a master boot record that
// chainloads the active partition made by sfdisk) or the floppy. The loader
// reports on the debug console which name it was started as, with which
// drive, and whether its last sector came along. Without the loader the
// template's message has to be on the screen.
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "resizer/fat/fat_boot.h"
#include "resizer/fat/tests/fat_boot_volume.h"
#include "resizer/fat/tests/fat_fixture.h"
#include "resizer/fs_operation.h"
#include "testkit/boot_fixture.h"

namespace {

using namespace FatTest;
namespace Fa = resizer::Fat;
namespace B = Processor::Bytes;

constexpr uint8_t kMbr[] = {
#include "resizer/fat/fat_test_mbr.inc"
};

using TestSupport::FirmwareBoot;
using TestSupport::kLoaderExit;

struct BootCase {
    const char* name;
    uint32_t kind;
    int sourceBits;                  // mkfs.fat -F of the source volume
    uint32_t targetType;             // kFsFAT16 (FAT12 too) or kFsFAT32
    bool floppy;                     // the volume is a 1.44 MB floppy, drive 0
    uint64_t start;                  // partition start on the hard disk
    uint64_t sectors;                // volume sectors
    std::vector<std::string> files;  // put into the root folder, the first is started
    const char* line;                // what the loader has to report
    // Before the loader: a file of this many clusters, then the root
    // entries of files of one cluster, every other one deleted again, so
    // the loader's chain runs through the holes.
    uint64_t fillClusters = 0;
    int gapFiles = 0;
};

// The case by its name in test listings.
void PrintTo(const BootCase& c, std::ostream* os) {
    *os << c.name;
}

// A 1.44 MB floppy as the disk layer describes one (80 cylinders, 2 heads,
// 18 sectors a track), the geometry the writer puts into the BPB and the
// FAT12 code reads the floppy by.
struct FloppyDisk : TestSupport::ImageDisk {
    explicit FloppyDisk(TestSupport::ImageDisk&& d) : ImageDisk(std::move(d)) {
        SetUp(512, 2879, Fdisk::Geometry{18, 1, 79});
    }
};

// A partition past cylinder 1023 of a 255-head, 63-sector geometry.
constexpr uint64_t kHigh = 1024ull * 255 * 63 + 2048;

const BootCase kBoots[] = {
    {"Fat16Ntldr",
     Fa::kBootNtldr,
     16,
     resizer::kFsFAT16,
     false,
     2048,
     131072,
     {"NTLDR"},
     "NTLDR reached, DL=80, whole file\\n"},
    {"Fat16ToFat32Ntldr",
     Fa::kBootNtldr,
     16,
     resizer::kFsFAT32,
     false,
     2048,
     140000,
     {"NTLDR"},
     "NTLDR reached, DL=80, whole file\\n"},
    {"Fat12FloppyNtldr",
     Fa::kBootNtldr,
     12,
     resizer::kFsFAT16,
     true,
     0,
     2880,
     {"NTLDR"},
     "NTLDR reached, DL=00, whole file\\n"},
    {"Fat16AboveCylinder1023Ntldr",
     Fa::kBootNtldr,
     16,
     resizer::kFsFAT16,
     false,
     kHigh,
     131072,
     {"NTLDR"},
     "NTLDR reached, DL=80, whole file\\n"},
    // Chains through holes: on the FAT12 floppy the loader's first
    // cluster is 341, whose entry straddles the FAT's first two sectors;
    // on FAT32 also a root folder of several clusters.
    {"Fat12FloppyFragmentedNtldr",
     Fa::kBootNtldr,
     12,
     resizer::kFsFAT16,
     true,
     0,
     2880,
     {"NTLDR"},
     "NTLDR reached, DL=00, whole file\\n",
     339,
     6},
    {"Fat16FragmentedBootmgr",
     Fa::kBootBootmgr,
     16,
     resizer::kFsFAT16,
     false,
     2048,
     131072,
     {"BOOTMGR"},
     "BOOTMGR reached, DL=80, whole file\\n",
     0,
     6},
    {"Fat32FragmentedNtldr",
     Fa::kBootNtldr,
     16,
     resizer::kFsFAT32,
     false,
     2048,
     140000,
     {"NTLDR"},
     "NTLDR reached, DL=80, whole file\\n",
     0,
     60},
    {"Fat16Cmldr",
     Fa::kBootCmldr,
     16,
     resizer::kFsFAT16,
     false,
     2048,
     131072,
     {"CMLDR"},
     "CMLDR reached, DL=80, whole file\\n"},
    {"Fat32Cmldr",
     Fa::kBootCmldr,
     16,
     resizer::kFsFAT32,
     false,
     2048,
     140000,
     {"CMLDR"},
     "CMLDR reached, DL=80, whole file\\n"},
    {"Fat16Bootmgr",
     Fa::kBootBootmgr,
     16,
     resizer::kFsFAT16,
     false,
     2048,
     131072,
     {"BOOTMGR"},
     "BOOTMGR reached, DL=80, whole file\\n"},
    {"Fat32Bootmgr",
     Fa::kBootBootmgr,
     16,
     resizer::kFsFAT32,
     false,
     2048,
     140000,
     {"BOOTMGR"},
     "BOOTMGR reached, DL=80, whole file\\n"},
    // Read by CHS, with the geometry the disk gave the writer.
    {"Fat16IoSys",
     Fa::kBootDos,
     16,
     resizer::kFsFAT16,
     false,
     2048,
     131072,
     {"IO.SYS", "MSDOS.SYS"},
     "IO.SYS reached, DL=80\\n"},
    {"Fat12FloppyIoSys",
     Fa::kBootDos,
     12,
     resizer::kFsFAT16,
     true,
     0,
     2880,
     {"IO.SYS", "MSDOS.SYS"},
     "IO.SYS reached, DL=00\\n"},
    {"Fat32IoSys",
     Fa::kBootDos,
     16,
     resizer::kFsFAT32,
     false,
     2048,
     140000,
     {"IO.SYS", "MSDOS.SYS"},
     "IO.SYS reached, DL=80\\n"},
    {"Fat16PtsDos",
     Fa::kBootPtsDos,
     16,
     resizer::kFsFAT16,
     false,
     2048,
     131072,
     {"PTSDOS.SYS"},
     "PTSDOS.SYS reached, DL=80\\n"},
    {"Fat32PtsDos",
     Fa::kBootPtsDos,
     16,
     resizer::kFsFAT32,
     false,
     2048,
     140000,
     {"PTSDOS.SYS"},
     "PTSDOS.SYS reached, DL=80\\n"},
    {"Fat16BootManager1",
     Fa::kBootManager1,
     16,
     resizer::kFsFAT16,
     false,
     2048,
     131072,
     {"TRIMVEX.SYS"},
     "TRIMVEX.SYS reached, DL=80\\n"},
    {"Fat32BootManager2",
     Fa::kBootManager2,
     16,
     resizer::kFsFAT32,
     false,
     2048,
     140000,
     {"TRIMVEX.SYS"},
     "TRIMVEX.SYS reached, DL=80\\n"},
    {"Fat12FloppyBootManager2",
     Fa::kBootManager2,
     12,
     resizer::kFsFAT16,
     true,
     0,
     2880,
     {"TRIMVEX.SYS"},
     "TRIMVEX.SYS reached, DL=00\\n"},
};

// Without the loader, or past what the template can read: its message on
// the screen.
const BootCase kMissing[] = {
    {"Fat16NtldrMissing",
     Fa::kBootNtldr,
     16,
     resizer::kFsFAT16,
     false,
     2048,
     131072,
     {},
     "NTLDR is missing"},
    {"Fat32BootmgrMissing",
     Fa::kBootBootmgr,
     16,
     resizer::kFsFAT32,
     false,
     2048,
     140000,
     {},
     "BOOTMGR is missing"},
    {"Fat32IoSysMissing",
     Fa::kBootDos,
     16,
     resizer::kFsFAT32,
     false,
     2048,
     140000,
     {},
     "Invalid system disk"},
    // Past what CHS reaches the IO.SYS code says so instead of reading a
    // wrapped address.
    {"Fat16IoSysAboveCylinder1023",
     Fa::kBootDos,
     16,
     resizer::kFsFAT16,
     false,
     kHigh,
     131072,
     {"IO.SYS", "MSDOS.SYS"},
     "Disk I/O error"},
    {"Fat16PtsDosMissing",
     Fa::kBootPtsDos,
     16,
     resizer::kFsFAT16,
     false,
     2048,
     131072,
     {},
     "Non-system disk, press any key..."},
    {"Fat12FloppyBootManager1Missing",
     Fa::kBootManager1,
     12,
     resizer::kFsFAT16,
     true,
     0,
     2880,
     {},
     "Non-system disk, press any key..."},
};

class FatBootIntegration : public ::testing::TestWithParam<BootCase> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "mcopy", "fsck.fat", "sfdisk"})) return;
        TestSupport::RequireFirmware();
    }

    // Writes the volume of the case with this system's copy and checks its
    // boot sectors and fsck.fat; returns the image to boot.
    std::string Prepare(const BootCase& c) {
        const bool fat32 = c.targetType == resizer::kFsFAT32;
        // The target: the floppy itself, or the active partition of a disk.
        const std::string image = dir.File(c.floppy ? "floppy.img" : "disk.img");
        FloppyDisk floppy(TestSupport::ImageDisk::Create(image, 2880));
        auto hard = TestSupport::ImageDisk::Create(c.floppy ? dir.File("unused.img") : image,
                                                   c.floppy ? 1 : c.start + c.sectors + 2048);
        TestSupport::ImageDisk& disk = c.floppy ? floppy : hard;
        if (!c.floppy) {
            const std::string table = "start=" + std::to_string(c.start) +
                                      ", size=" + std::to_string(c.sectors) +
                                      ", type=" + (fat32 ? "c" : "6") + ", bootable\n";
            Platform::RunResult r = TestSupport::RunTool({"sfdisk", "-q", image}, table);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            disk.WriteBytes(0, kMbr, sizeof kMbr);
        }
        WriteTemplateVolume(dir, &disk, c.start, c.sectors, c.kind, c.sourceBits, c.targetType);

        // The volume's own copy for mtools and fsck.fat, written back after.
        const std::string volume = dir.File("volume.img");
        WriteFileBytes(volume, disk.ReadBytes(c.start * 512, size_t(c.sectors * 512)));
        const size_t cluster_bytes = size_t(FileBytes(volume)[0x0D]) * 512;
        if (c.fillClusters) {
            const std::string fill =
                HostFile(dir, "fill", size_t(c.fillClusters) * cluster_bytes, 1);
            Mt({"mcopy", "-i", volume, fill, "::/FILL.BIN"});
        }
        for (int k = 0; k < c.gapFiles; ++k) {
            const std::string gap = HostFile(dir, "gap" + std::to_string(k), 100, k);
            Mt({"mcopy", "-i", volume, gap, "::/GAP" + std::to_string(k) + ".BIN"});
        }
        for (int k = 0; k < c.gapFiles; k += 2)
            Mt({"mdel", "-i", volume, "::/GAP" + std::to_string(k) + ".BIN"});
        if (c.gapFiles && fat32) {
            // The next-free hint of FSInfo (and its backup) "unknown", so
            // mcopy looks for free clusters from the start, in the holes.
            std::vector<uint8_t> v = FileBytes(volume);
            for (size_t at : {size_t(512 + 0x1EC), size_t(7 * 512 + 0x1EC)})
                B::PutLe32(v.data() + at, 0xFFFFFFFF);
            WriteFileBytes(volume, v);
        }
        for (size_t i = 0; i < c.files.size(); ++i) {
            const std::vector<uint8_t> loader = TestSupport::TestLoader(c.files[i]);
            const std::string host = dir.File("loader" + std::to_string(i));
            WriteFileBytes(host, loader);
            Mt({"mcopy", "-i", volume, host, "::/" + c.files[i]});
        }
        if (c.gapFiles) {
            // The chain has holes, so it is followed and not just read on.
            const std::set<uint64_t> chain = Clusters(volume, "/" + c.files[0]);
            EXPECT_GT(*chain.rbegin() - *chain.begin() + 1, chain.size());
        }
        Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", volume});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        const std::vector<uint8_t> written = FileBytes(volume);
        disk.WriteBytes(c.start * 512, written.data(), written.size());

        // Sector 0: the kind's code whole, after the writer's BPB.
        const uint8_t* s = written.data();
        EXPECT_EQ(Fa::DetectBootCode(s, fat32), c.kind);
        uint8_t t[512];
        Fa::CopyBootTemplate(t, c.kind, fat32);
        const size_t code_at = fat32 ? 0x5A : 0x3E;
        EXPECT_EQ(std::memcmp(s, t, 3), 0);
        EXPECT_EQ(std::memcmp(s + code_at, t + code_at, 512 - code_at), 0);
        EXPECT_EQ(B::GetLe16(s + 510), 0xAA55);
        EXPECT_EQ(B::GetLe32(s + 0x1C), uint32_t(c.start));
        // FAT32: the second sectors where the code of kinds 1, 3 and 4
        // reads them.
        if (fat32) {
            const uint32_t reserved = B::GetLe16(s + 0x0E);
            EXPECT_GT(reserved, 12u);
            uint8_t second[512];
            Fa::CopySecondBootSector(second, Fa::kBootDos);
            EXPECT_EQ(std::memcmp(s + 2 * 512, second, 512), 0);
            Fa::CopySecondBootSector(
                second, c.kind == Fa::kBootBootmgr ? Fa::kBootBootmgr : Fa::kBootNtldr);
            EXPECT_EQ(std::memcmp(s + 12 * 512, second, 512), 0);
        }
        return image;
    }

    TestSupport::TempDir dir;
};

TEST_P(FatBootIntegration, BiosBootsTheLoaderOfTheKind) {
    const BootCase& c = GetParam();
    const std::string image = Prepare(c);
    if (HasFailure()) return;
    const TestSupport::FirmwareBootResult b = FirmwareBoot(image, c.floppy, {});
    EXPECT_EQ(b.status, kLoaderExit) << b.debugcon;
    EXPECT_EQ(b.debugcon, c.line);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatBootIntegration, ::testing::ValuesIn(kBoots),
                         [](const auto& i) { return std::string(i.param.name); });

class FatBootMessageIntegration : public FatBootIntegration {};

TEST_P(FatBootMessageIntegration, FailedBootShowsTheMessage) {
    const BootCase& c = GetParam();
    const std::string image = Prepare(c);
    if (HasFailure()) return;
    const TestSupport::FirmwareBootResult b = FirmwareBoot(image, c.floppy, c.line);
    EXPECT_EQ(b.status, "timeout");
    EXPECT_NE(b.screen.find(c.line), std::string::npos) << b.screen;
    EXPECT_EQ(b.debugcon, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatBootMessageIntegration, ::testing::ValuesIn(kMissing),
                         [](const auto& i) { return std::string(i.param.name); });

// The templates' fixed bytes, without a BIOS.
TEST(FatBootTemplates, LayoutOfEveryKind) {
    struct Layout {
        uint32_t kind;
        bool fat32;
        const char* head;  // jump and OEM name
        uint32_t nameAt;   // loader name, 0 for the searched names
        const char* name;
    };
    const Layout layouts[] = {
        {1, false, "\xEB\x3C\x90MSWIN4.1", 0, "IO      SYSMSDOS   SYS"},
        {1, true, "\xEB\x58\x90MSWIN4.1", 0, "IO      SYSMSDOS   SYSWINBOOT SYS"},
        {2, false, "\xEB\x3C\x90MSWIN4.1", 0, "CMLDR      "},
        {2, true, "\xEB\x58\x90MSWIN4.1", 0, "CMLDR      "},
        {3, false, "\xEB\x3C\x90MSWIN4.1", 0, "NTLDR      "},
        {3, true, "\xEB\x58\x90MSWIN4.1", 0, "NTLDR      "},
        {4, false, "\xEB\x3C\x90MSDOS5.0", 0, "BOOTMGR    "},
        {4, true, "\xEB\x58\x90MSDOS5.0", 0, "BOOTMGR    "},
        {5, false, "\xEB\x42\x90PTSDOS70", Fa::kLoaderNameShort, "PTSDOS  SYS"},
        {5, true, "\xEB\x5E\x90PTSDOS70", Fa::kLoaderNameShort, "PTSDOS  SYS"},
        {6, false, "\xEB\x42\x90TRIMVEX0", Fa::kLoaderNameShort, "TRIMVEX SYS"},
        {6, true, "\xEB\x5E\x90TRIMVEX0", Fa::kLoaderNameShort, "TRIMVEX SYS"},
        {7, false, "\xEB\x42\x90TRIMVEX0", Fa::kLoaderNameLong, "TRIMVEX SYS"},
        {7, true, "\xEB\x5E\x90TRIMVEX0", Fa::kLoaderNameLong, "TRIMVEX SYS"},
    };
    for (const Layout& l : layouts) {
        uint8_t s[512];
        Fa::CopyBootTemplate(s, l.kind, l.fat32);
        const std::string where = std::to_string(l.kind) + (l.fat32 ? " FAT32" : " FAT12/16");
        EXPECT_EQ(std::memcmp(s, l.head, 11), 0) << where;
        // The BPB range is the volume's: all zeros in the template.
        const size_t bpb_end = l.fat32 ? 0x5A : 0x3E;
        for (size_t i = 11; i < bpb_end; ++i) EXPECT_EQ(s[i], 0) << where << " at " << i;
        EXPECT_EQ(B::GetLe16(s + 510), 0xAA55) << where;
        const std::string code(reinterpret_cast<const char*>(s) + bpb_end,
                               reinterpret_cast<const char*>(s) + 510);
        if (l.nameAt)
            EXPECT_EQ(std::memcmp(s + l.nameAt, l.name, 11), 0) << where;
        else
            EXPECT_NE(code.find(l.name), std::string::npos) << where;
        // The short jump lands inside the code, past the BPB.
        EXPECT_GE(2u + s[1], bpb_end) << where;
    }
    // The second sectors of the FAT32 code: each a sector of its own code
    // with the mark its sector 0 checks.
    for (uint32_t kind : {1u, 3u, 4u}) {
        uint8_t s[512];
        Fa::CopySecondBootSector(s, kind);
        EXPECT_EQ(B::GetLe16(s + 510), 0xAA55) << kind;
        EXPECT_EQ(s[0x1FC], 'L') << kind;
        EXPECT_EQ(s[0x1FD], '0' + kind) << kind;
    }
}

}  // namespace
