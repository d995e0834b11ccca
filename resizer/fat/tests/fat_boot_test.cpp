// Boot sectors without outside tools: the built-in boot code of every kind
// and its detection, refusals of damaged boot sector fields, the FAT12/16
// boundary, and damaged volumes replayed through the fuzz target.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/fat/fs_fat.h"
#include "resizer/fat/fuzz/fat_volume_target.h"
#include "resizer/fat/tests/fat_fixture.h"

namespace {

using namespace resizer;
namespace Fa = resizer::Fat;
namespace By = Processor::Bytes;

// A minimal FAT12/16 volume: boot sector, FATs with their media entries, an
// empty fixed root of 512 entries.
std::vector<uint8_t> MinimalVolume(uint64_t clusters, uint32_t spc = 1, uint32_t fats = 2) {
    // The cluster count alone decides the entry width, so a caller picks FAT12 or FAT16 through
    // the number it passes.
    const uint32_t bits = Fa::IsFat12(clusters) ? 12 : 16;
    const uint64_t spf = Fa::Fat16Sectors(clusters);
    // One boot sector, the FATs, 32 sectors of root (512 entries of 32 bytes) and the data. For
    // 5000 clusters of one sector with 20-sector FATs this gives 1 + 40 + 32 + 5000 = 5073.
    const uint64_t total = 1 + fats * spf + 32 + clusters * spc;
    // The vector starts zeroed, which already means free FAT entries, an empty root and a zero in
    // each field not set below.
    std::vector<uint8_t> img(size_t(total * 512));
    uint8_t* s = img.data();
    std::memcpy(s, "\xEB\x3C\x90MSWIN4.1", 11);
    By::PutLe16(s + 0x0B, 512);
    s[0x0D] = uint8_t(spc);
    By::PutLe16(s + 0x0E, 1);
    s[0x10] = uint8_t(fats);
    By::PutLe16(s + 0x11, 512);
    // A total that fits 16 bits goes to 0x13. A larger one goes to 0x20 and leaves 0x13 zero,
    // which tells a reader to use the 32-bit field.
    if (total <= 0xFFFF)
        By::PutLe16(s + 0x13, uint16_t(total));
    else
        By::PutLe32(s + 0x20, uint32_t(total));
    s[0x15] = 0xF8;
    By::PutLe16(s + 0x16, uint16_t(spf));
    By::PutLe16(s + 0x18, 63);
    By::PutLe16(s + 0x1A, 255);
    s[0x24] = 0x80;
    // 0x29 announces that the serial number, label and type text that follow are present.
    s[0x26] = 0x29;
    By::PutLe32(s + 0x27, 0x12345678);
    std::memcpy(s + 0x2B, "NO NAME    ", 11);
    std::memcpy(s + 0x36, bits == 12 ? "FAT12   " : "FAT16   ", 8);
    By::PutLe16(s + 510, 0xAA55);
    // Copy k starts at sector 1 + k * spf. Its first two entries are reserved, and the low byte of
    // the first repeats the media byte 0xF8 from 0x15. In FAT12 the entries 0xFF8 and 0xFFF pack
    // into the three bytes F8 FF FF.
    for (uint32_t k = 0; k < fats; ++k) {
        uint8_t* fat = s + (1 + k * spf) * 512;
        if (bits == 12) {
            std::memcpy(fat, "\xF8\xFF\xFF", 3);
        } else {
            By::PutLe16(fat, 0xFFF8);
            By::PutLe16(fat + 2, 0xFFFF);
        }
    }
    return img;
}

TEST(FatBootCode, EveryTemplateIsDetectedAsItsKind) {
    for (bool fat32 : {false, true}) {
        uint8_t s[512];
        // Kinds start at 1 because 0 is the detector's answer for code it does not know, as the
        // generic sector below shows.
        for (uint32_t kind = 1; kind < Fa::kBootKindCount; ++kind) {
            Fa::CopyBootTemplate(s, kind, fat32);
            EXPECT_EQ(Fa::DetectBootCode(s, fat32), kind) << kind << (fat32 ? " FAT32" : "");
            EXPECT_TRUE(Fa::IsBootSector(s));
        }
        Fa::CopyGenericBootSector(s, fat32);
        EXPECT_EQ(Fa::DetectBootCode(s, fat32), 0u);
        EXPECT_EQ(std::memcmp(s, "\xE9\xA9\x01TRIMVEX0", 11), 0);
        EXPECT_EQ(std::memcmp(s + 0x1DD, "TRIMVEX SYS", 11), 0);
        // Kind 2 is the NT loader with the name changed, everywhere.
        Fa::CopyBootTemplate(s, Fa::kBootCmldr, fat32);
        // The last start tried is 507, so the five-byte comparison stays inside the sector.
        for (int i = 0; i + 5 <= 512; ++i) EXPECT_NE(std::memcmp(s + i, "NTLDR", 5), 0);
        const char* unknown =
            fat32 ? "Internal error: unknown OS for FAT32" : "Internal error: unknown OS for FAT16";
        // 0 and 8 lie just outside the kinds that have a template, and the refusal text names the
        // file system that was asked for.
        for (uint32_t kind : {0u, 8u})
            EXPECT_EQ(FatTest::RaisedText([&] { Fa::CopyBootTemplate(s, kind, fat32); }), unknown);
    }
    // The jump and OEM name of each kind.
    struct Head {
        uint32_t kind;
        bool fat32;
        const char* bytes;
    };
    // The eleven bytes are the jump (3) and the OEM name (8). The jump's second byte counts from
    // offset 2, so EB 3C lands at 0x3E, just behind a FAT16 BPB, and EB 58 at 0x5A, just behind a
    // FAT32 one.
    const Head heads[] = {{1, false, "\xEB\x3C\x90MSWIN4.1"}, {1, true, "\xEB\x58\x90MSWIN4.1"},
                          {4, false, "\xEB\x3C\x90MSDOS5.0"}, {5, true, "\xEB\x5E\x90PTSDOS70"},
                          {6, false, "\xEB\x42\x90TRIMVEX0"}, {7, true, "\xEB\x5E\x90TRIMVEX0"}};
    for (const Head& h : heads) {
        uint8_t s[512];
        Fa::CopyBootTemplate(s, h.kind, h.fat32);
        EXPECT_EQ(std::memcmp(s, h.bytes, 11), 0) << h.kind;
    }
}

TEST(FatBootCode, LoaderNamesAreFoundInTheCodeArea) {
    struct Case {
        const char* name;
        uint32_t kind;
    };
    // Names count with their padding to the 8.3 directory form: the bare five letters NTLDR,
    // followed here by zeros, give kind 0. The first case needs two adjacent names, 22 bytes in
    // all.
    const Case cases[] = {{"IO      SYSMSDOS   SYS", 1},
                          {"CMLDR      ", 2},
                          {"NTLDR      ", 3},
                          {"BOOTMGR    ", 4},
                          {"PTSDOS  SYS", 5},
                          {"NTLDR", 0}};
    for (bool fat32 : {false, true}) {
        for (const Case& c : cases) {
            std::vector<uint8_t> s = MinimalVolume(100);
            // Only the boot sector is kept. It has no code of its own and carries the same OEM
            // name in each case, so the planted name is what makes the answers differ.
            s.resize(512);
            std::memcpy(s.data() + 0x170, c.name, std::strlen(c.name));
            EXPECT_EQ(Fa::DetectBootCode(s.data(), fat32), c.kind) << c.name;
        }
        // Past the search area a name is not code.
        std::vector<uint8_t> s(512);
        // 0x1F5 + 11 = 0x200, so the name fills the last eleven bytes of the sector, signature
        // included, without leaving the buffer.
        std::memcpy(s.data() + 0x1F5, "NTLDR      ", 11);
        EXPECT_EQ(Fa::DetectBootCode(s.data(), fat32), 0u);
    }
}

TEST(FatBootCode, RenamedBootManagerLoaderKeepsItsKindAndName) {
    for (uint32_t kind : {uint32_t(Fa::kBootManager1), uint32_t(Fa::kBootManager2)}) {
        std::vector<uint8_t> img = MinimalVolume(5000);
        // The template's code under the volume's own BPB.
        uint8_t bpb[0x3E];
        // The BPB has to be saved first, because copying the template overwrites the whole sector,
        // geometry included.
        std::memcpy(bpb, img.data(), sizeof bpb);
        Fa::CopyBootTemplate(img.data(), kind, false);
        // Bytes 11 to 0x3D come back from the volume, while the jump and OEM name stay the
        // template's.
        std::memcpy(img.data() + 11, bpb + 11, sizeof bpb - 11);
        // The two loaders keep the file name at different offsets. With that name replaced, the
        // kind has to be recognised from something else in the sector.
        const uint32_t at = kind == Fa::kBootManager2 ? Fa::kLoaderNameLong : Fa::kLoaderNameShort;
        std::memcpy(img.data() + at, "MYBOOT  BIN", 11);
        TestSupport::TempDir dir;
        FatTest::WriteFileBytes(dir.File("v.img"), img);
        auto disk = TestSupport::ImageDisk::Open(dir.File("v.img"));
        FAT16Processor p;
        // The processor needs its place on the disk before it can read the superblock, and the
        // kind and loader name are asked for only after that read.
        p.SetPlacement(&disk, 512, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        p.ReadSuperblock();
        EXPECT_EQ(p.BootKind(), kind);
        EXPECT_EQ(std::memcmp(p.LoaderName(), "MYBOOT  BIN", 11), 0);
    }
}

// One way to spoil a valid boot sector. The flag picks the FAT32 or FAT12/16 starting sector, and
// the damage is a plain function pointer, so its lambdas cannot capture anything.
struct Field {
    const char* name;
    bool fat32;
    void (*damage)(uint8_t* s);
    uint32_t error;
};

// A FAT32 boot sector of 70000 one-sector clusters.
std::vector<uint8_t> Fat32Sector() {
    // Just the sector, with no FATs or data behind it. The 16-bit fields for root entries, total
    // sectors and FAT size stay zero, as FAT32 requires.
    std::vector<uint8_t> s(512);
    std::memcpy(s.data(), "\xEB\x58\x90MSWIN4.1", 11);
    By::PutLe16(s.data() + 0x0B, 512);
    s[0x0D] = 1;
    By::PutLe16(s.data() + 0x0E, 32);
    s[0x10] = 2;
    // 70002 entries of four bytes need 547 sectors. With that size the total below is 32 + 2 * 547
    // + 70000 = 71126.
    const uint32_t spf = uint32_t(Fa::Fat32Sectors(70000));
    By::PutLe32(s.data() + 0x24, spf);
    By::PutLe32(s.data() + 0x20, 32 + 2 * spf + 70000);
    By::PutLe32(s.data() + 0x2C, 2);
    By::PutLe16(s.data() + 0x32, 6);
    By::PutLe16(s.data() + 510, 0xAA55);
    return s;
}

TEST(FatBootSector, EachDamagedFieldIsRefusedWithItsError) {
    // Several values sit right at a limit. 17 root entries take 544 bytes, not whole sectors;
    // 70000 clusters are numbered 2 to 70001, so root cluster 70002 is the first one outside; two
    // FATs are numbered 0 and 1, so active FAT 2 does not exist.
    const Field fields[] = {
        {"exFAT cluster shift", false, [](uint8_t* s) { s[0x0D] = 0; }, Err::InvalidFormat},
        {"three sectors per cluster", false, [](uint8_t* s) { s[0x0D] = 3; }, Err::InvalidFormat},
        {"255 sectors per cluster", true, [](uint8_t* s) { s[0x0D] = 255; }, Err::InvalidFormat},
        {"4096-byte sectors", false, [](uint8_t* s) { By::PutLe16(s + 0x0B, 4096); },
         Err::InvalidFormat},
        {"no jump", false, [](uint8_t* s) { s[0] = 0; }, Err::InvalidFormat},
        {"no signature", true, [](uint8_t* s) { s[511] = 0; }, Err::InvalidFormat},
        {"no reserved sectors", false, [](uint8_t* s) { By::PutLe16(s + 0x0E, 0); },
         Err::InvalidFormat},
        {"no FAT", false, [](uint8_t* s) { s[0x10] = 0; }, Err::InvalidFormat},
        {"128 FATs", true, [](uint8_t* s) { s[0x10] = 128; }, Err::InvalidFormat},
        {"no root entries", false, [](uint8_t* s) { By::PutLe16(s + 0x11, 0); },
         Err::InvalidFormat},
        {"partial root sector", false, [](uint8_t* s) { By::PutLe16(s + 0x11, 17); },
         Err::InvalidFormat},
        {"no FAT sectors", false, [](uint8_t* s) { By::PutLe16(s + 0x16, 0); }, Err::InvalidFormat},
        {"FAT16 sector count on FAT32", true, [](uint8_t* s) { By::PutLe16(s + 0x16, 9); },
         Err::InvalidFormat},
        {"root cluster 1", true, [](uint8_t* s) { By::PutLe32(s + 0x2C, 1); }, Err::InvalidFormat},
        {"root cluster past the end", true, [](uint8_t* s) { By::PutLe32(s + 0x2C, 70002); },
         Err::InvalidFormat},
        {"active FAT 2 of 2", true, [](uint8_t* s) { By::PutLe16(s + 0x28, 2); },
         Err::InvalidFormat},
        {"version 1", true, [](uint8_t* s) { By::PutLe16(s + 0x2A, 1); },
         Err::UnsupportedFsVersion},
        {"larger than the partition", false,
         [](uint8_t* s) { By::PutLe16(s + 0x13, uint16_t(By::GetLe16(s + 0x13) + 64)); },
         Err::InvalidPartitionSize},
    };
    for (const Field& f : fields) {
        std::vector<uint8_t> s = f.fat32 ? Fat32Sector() : MinimalVolume(5000);
        // The partition size is taken before the damage, so raising the sector count by 64 makes
        // the volume larger than its partition instead of enlarging both.
        const uint64_t sectors = f.fat32 ? By::GetLe32(s.data() + 0x20) : s.size() / 512;
        // The untouched sector must parse first; otherwise a refusal afterwards would prove
        // nothing about the damaged field.
        EXPECT_NO_THROW(Fa::ParseBootSector(s.data(), f.fat32, sectors)) << f.name;
        f.damage(s.data());
        bool in_superblock = false;
        // The inner handler only notes the exception's type and rethrows it, so that the helper
        // outside can still turn it into an error number.
        const uint32_t got = FatTest::RaisedNumber([&] {
            try {
                Fa::ParseBootSector(s.data(), f.fat32, sectors);
            } catch (const ErrorInSuperblock&) {
                in_superblock = true;
                throw;
            }
        });
        EXPECT_EQ(got, f.error) << f.name;
        // Only a FAT volume that cannot be used stops detection.
        EXPECT_EQ(in_superblock, f.error != Err::InvalidFormat) << f.name;
    }
}

TEST(FatBootSector, FourThousandEightyFiveClustersAreFat16) {
    struct Case {
        uint64_t clusters;
        bool fat12;
        uint64_t fat_sectors;
    };
    // Two reserved entries are added to each count. 4084 clusters need 4086 * 1.5 = 6129 bytes, or
    // 12 sectors; 4085 need 4087 * 2 = 8174 bytes, or 16 sectors.
    const Case cases[] = {{4084, true, 12}, {4085, false, 16}, {4086, false, 16}};
    for (const Case& c : cases) {
        EXPECT_EQ(Fa::IsFat12(c.clusters), c.fat12) << c.clusters;
        EXPECT_EQ(Fa::Fat16Sectors(c.clusters), c.fat_sectors) << c.clusters;
        const std::vector<uint8_t> img = MinimalVolume(c.clusters);
        const Fa::Geometry g = Fa::ParseBootSector(img.data(), false, img.size() / 512);
        EXPECT_EQ(g.clusters, c.clusters);
        EXPECT_EQ(g.stateFlags, 0u);
    }
}

TEST(FatBootSector, ShortFatCutsTheClustersButNeverIntoFat12) {
    // A FAT16 volume whose FAT addresses fewer clusters than it has.
    std::vector<uint8_t> img = MinimalVolume(6000);
    By::PutLe16(img.data() + 0x16, 20);  // 20 x 256 - 2 = 5118 clusters
    // The shorter FATs also move the data forward, to sector 1 + 2 * 20 + 32 = 73. The 6081
    // sectors then have room for 6008 clusters, so the FAT's 5118 is the smaller limit.
    Fa::Geometry g = Fa::ParseBootSector(img.data(), false, img.size() / 512);
    EXPECT_EQ(g.clusters, 5118u);
    EXPECT_EQ(g.stateFlags, Fa::kShortFatFlag);
    // The volume's end is cut along with the clusters: 73 + 5118 = 5191 sectors.
    EXPECT_EQ(g.fsSectors, g.firstDataSector + 5118u);
    By::PutLe16(img.data() + 0x16, 15);  // 3838: would turn into FAT12
    EXPECT_EQ(
        FatTest::RaisedNumber([&] { Fa::ParseBootSector(img.data(), false, img.size() / 512); }),
        Err::InvalidFormat);
}

// Hand-made volumes at the FAT12/16 boundary are read as fsck.fat reads
// them: entry width and cluster count.
TEST(FatBoundaryIntegration, ClusterCountsAroundTheLimitAsFsckReadsThem) {
    REQUIRE_TOOL("fsck.fat");
    for (uint64_t n : {4084u, 4085u, 4086u}) {
        TestSupport::TempDir dir;
        const std::string path = dir.File("v.img");
        FatTest::WriteFileBytes(path, MinimalVolume(n));
        Platform::RunResult r = TestSupport::RunTool({"fsck.fat", "-n", "-v", path});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const bool fsck12 = r.out.find("12 bit entries") != std::string::npos;
        // One of the two texts must be there; without this check, output that names no width would
        // pass for FAT16.
        EXPECT_TRUE(fsck12 || r.out.find("16 bit entries") != std::string::npos) << r.out;
        // The leading space keeps the count from matching the tail of a longer number.
        EXPECT_NE(r.out.find(" " + std::to_string(n) + " data clusters"), std::string::npos)
            << r.out;
        auto disk = TestSupport::ImageDisk::Open(path);
        auto p = resizer::DetectProcessor(FatTest::Volume(&disk));
        FATProcessor& f = FatTest::AsFat(*p);
        EXPECT_EQ(p->BlockCount(), n);
        EXPECT_EQ(f.IsFat12(), fsck12) << n;
        // Beyond the boot sector, the full read must also find nothing to repair.
        p->ReadControlStructures(0, nullptr);
        EXPECT_EQ(p->StateFlags(), 0u) << n;
    }
}

// Damaged volumes through the fuzz target: refusals only, never a crash
// or a foreign exception.
TEST(FatFuzzReplay, DamagedVolumesAreReadOrRefused) {
    EXPECT_EQ(Fuzz::FatVolume(nullptr, 0), 0);
    // 200 clusters make a FAT12 volume with one sector per FAT, so the root starts at byte 3 * 512
    // = 1536.
    std::vector<uint8_t> base = MinimalVolume(200, 1, 2);
    const uint64_t spf = Fa::Fat16Sectors(200), root = (1 + 2 * spf) * 512;
    // A directory and a file whose chains loop, run off the end and
    // cross.
    auto entry = [&](int i, const char* name, uint8_t attr, uint16_t cluster, uint32_t size) {
        uint8_t* e = base.data() + root + 32 * i;
        std::memcpy(e, name, 11);
        e[11] = attr;
        By::PutLe16(e + 26, cluster);
        By::PutLe32(e + 28, size);
    };
    entry(0, "LOOP    DIR", 0x10, 2, 0);
    // 5000 bytes need ten clusters, but the chain from cluster 4 runs on to 201 and then links to
    // 202, one past the last.
    entry(1, "FILE    BIN", 0x20, 4, 5000);
    // The first cluster is already far outside the 200 that exist.
    entry(2, "WILD    BIN", 0x20, 0xFFF0, 100);
    // Both copies get the same links, so a difference between them cannot be the reason for a
    // refusal.
    for (uint32_t k = 0; k < 2; ++k) {
        uint8_t* fat = base.data() + (1 + k * spf) * 512;
        for (uint64_t c = 2; c < 202; ++c) {
            // 12-bit entries: 2 -> 3 -> 2 loops; the rest link onwards.
            const uint32_t v = c == 3 ? 2 : uint32_t(c + 1);
            uint8_t* p = fat + c * 3 / 2;
            uint32_t w = By::GetLe16(p);
            // Two entries share three bytes. An even cluster takes the low 12 bits of the word and
            // an odd one the high 12, each keeping the neighbour's four bits. Cluster 2 -> 3 and
            // cluster 3 -> 2 together give the bytes 03 20 00 at offset 3.
            w = c & 1 ? (w & 0x000F) | (v << 4) : (w & 0xF000) | (v & 0xFFF);
            By::PutLe16(p, uint16_t(w));
        }
    }
    EXPECT_EQ(Fuzz::FatVolume(base.data(), base.size()), 0);
    // A fixed seed makes each run damage the same bytes, so a failing round can be repeated. The
    // unsigned product below simply wraps at 32 bits.
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> v = base;
        for (int k = 0; k < 12; ++k) {
            seed = seed * 1103515245 + 12345;
            // Positions stop at 1536 + 1024 = 2560, which keeps the damage in the boot sector,
            // both FATs and the first two root sectors, where it changes the structure and not
            // file data.
            const size_t at = (seed >> 8) % std::min<size_t>(v.size(), root + 512 * 2);
            v[at] = uint8_t(seed >> 3);
        }
        EXPECT_EQ(Fuzz::FatVolume(v.data(), v.size()), 0);
    }
}

}  // namespace
