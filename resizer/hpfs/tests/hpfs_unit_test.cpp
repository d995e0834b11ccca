// The HPFS processor over memory disks. Debian has no tool that makes
// HPFS volumes, so the fixture is built here from the format's documented
// layout: the boot sector's parameter block, the superblock at sector 16
// and the spare block at sector 17; the rest of the volume is a pattern the
// copy must carry over unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/fuzz/superblock_targets.h"
#include "resizer/hpfs/hpfs_processor.h"
#include "resizer/processor_factory.h"
#include "resizer/tests/processor_kit.h"
#include "testkit/mem_disk.h"

namespace {

using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using resizer::FormatParameters;
using resizer::HPFSProcessor;
using resizer::VolumeInfo;
using ResizerTest::RaisedNumber;
using ResizerTest::RaisedText;
using TestSupport::MemDisk;

// The number InvalidFileSystem carries, raised by each failed format check in ReadSuperblock.
constexpr uint32_t kNotHpfs = 0x70005;

// The comma expression runs both registrations while statics are initialised, before the tests
// start. The copy test needs both: HPFS to recognise the source, NoFS to write the target.
const bool kRegistered = (resizer::RegisterNoFSProcessor(), resizer::RegisterHPFSProcessor(), true);

// An HPFS volume of `sectors` sectors at `first`.
void BuildVolume(MemDisk& disk, uint64_t first, uint32_t sectors) {
    // The fill byte alone repeats every 256 sectors; the sector number at offset 100, counted from
    // the start of the volume, tells sectors 0 and 256 apart.
    for (uint32_t s = 0; s < sectors; ++s) {
        uint8_t* b = disk.Bytes(first + s);
        std::memset(b, int(s & 0xFF), 512);
        PutLe32(b + 100, s);
    }
    // From here sectors 0, 16 and 17 lose the pattern to the real structures, so the volume needs
    // at least 18 sectors.
    uint8_t* boot = disk.Bytes(first);
    std::memset(boot, 0, 512);
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    std::memcpy(boot + 3, "IBM 10.2", 8);
    PutLe16(boot + 0x0B, 512);
    // 2000 fits the 16-bit total at 0x13 and leaves 0 at 0x20; 100000 does not, so it goes to 0x20
    // with 0 at 0x13.
    PutLe16(boot + 0x13, sectors <= 0xFFFF ? uint16_t(sectors) : 0);
    PutLe32(boot + 0x18, 0x00020020);  // geometry of the old place
    PutLe32(boot + 0x1C, 7);           // hidden sectors of the old place
    PutLe32(boot + 0x20, sectors <= 0xFFFF ? 0 : sectors);
    boot[0x26] = 0x29;
    PutLe32(boot + 0x27, 0xC0FFEE11);
    std::memcpy(boot + 0x2B, "OS2 VOLUME ", 11);
    std::memcpy(boot + 0x36, "HPFS    ", 8);
    PutLe16(boot + 0x1FE, 0xAA55);
    uint8_t* super = disk.Bytes(first + 16);
    std::memset(super, 0, 512);
    PutLe32(super, 0xF995E849);
    PutLe32(super + 4, 0xFA53E9C5);
    super[8] = 2;  // version
    super[9] = 2;  // functional version
    PutLe32(super + 0x10, sectors);
    PutLe32(super + 0x14, 3);
    // The count must equal last minus first plus 1: for 2000 sectors the band runs from 1000 to
    // 1039, which is 40.
    PutLe32(super + 0x30, 40);
    PutLe32(super + 0x34, sectors / 2);
    PutLe32(super + 0x38, sectors / 2 + 39);
    uint8_t* spare = disk.Bytes(first + 17);
    std::memset(spare, 0, 512);
    PutLe32(spare, 0xF9911849);
    PutLe32(spare + 4, 0xFA5229C5);
}

// Each case starts from a valid volume on a fresh disk and spoils one aspect of it, so no damage
// carries over to the next case.
TEST(HpfsRecognition, Cases) {
    struct Case {
        const char* what;
        std::function<void(MemDisk&)> damage;
        // Only the size handed to SetPlacement varies; the disk itself keeps 2000 sectors.
        uint64_t partition;
        uint32_t error;
    };
    const Case cases[] = {
        {"valid", [](MemDisk&) {}, 2000, 0},
        {"no boot signature", [](MemDisk& d) { d.Bytes(0)[0x1FF] = 0; }, 2000, kNotHpfs},
        {"another file-system name",
         [](MemDisk& d) { std::memcpy(d.Bytes(0) + 0x36, "FAT16   ", 8); }, 2000, kNotHpfs},
        {"no spare block", [](MemDisk& d) { d.Bytes(17)[0] ^= 1; }, 2000, kNotHpfs},
        {"no superblock", [](MemDisk& d) { d.Bytes(16)[5] ^= 1; }, 2000, kNotHpfs},
        {"superblock of 17 sectors", [](MemDisk& d) { PutLe32(d.Bytes(16) + 0x10, 17); }, 2000,
         kNotHpfs},
        {"superblock larger than the boot sector says",
         [](MemDisk& d) { PutLe32(d.Bytes(16) + 0x10, 2001); }, 2000, kNotHpfs},
        {"more bad sectors than sectors", [](MemDisk& d) { PutLe32(d.Bytes(16) + 0x14, 2001); },
         2000, kNotHpfs},
        {"directory band count wrong", [](MemDisk& d) { PutLe32(d.Bytes(16) + 0x30, 41); }, 2000,
         kNotHpfs},
        {"directory band reversed",
         [](MemDisk& d) {
             // In 32-bit arithmetic 50 - 100 + 1 is 0xFFFFFFCF, so the count would agree with the
             // reversed band if the subtraction wrapped; the volume must still be refused.
             PutLe32(d.Bytes(16) + 0x34, 100);
             PutLe32(d.Bytes(16) + 0x38, 50);
             PutLe32(d.Bytes(16) + 0x30, 0xFFFFFFCF);
         },
         2000, kNotHpfs},
        {"boot sector of 17 sectors", [](MemDisk& d) { PutLe16(d.Bytes(0) + 0x13, 17); }, 2000,
         kNotHpfs},
        {"partition of 17 sectors", [](MemDisk&) {}, 17, kNotHpfs},
        {"volume larger than its partition", [](MemDisk&) {}, 1999, 0x70006},
    };
    for (const Case& c : cases) {
        MemDisk disk(2000);
        BuildVolume(disk, 0, 2000);
        c.damage(disk);
        HPFSProcessor p;
        p.SetPlacement(&disk, 0, 0, c.partition, nullptr, nullptr, nullptr);
        EXPECT_EQ(RaisedNumber([&] { p.ReadSuperblock(); }), c.error) << c.what;
        if (c.error == 0) {
            EXPECT_EQ(p.FsSectors(), 2000u);
            EXPECT_EQ(p.BlockCount(), 2000u);
            EXPECT_EQ(p.BadBlocks(), 3u);
            EXPECT_EQ(p.FreeBlocks(), 0u);
            EXPECT_EQ(GetLe32(p.VolumeId()), 0xC0FFEE11u);
            // The serial number is four bytes long; ReadSuperblock clears the rest of the field.
            for (int i = 4; i < 16; ++i) EXPECT_EQ(p.VolumeId()[i], 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Label())), "OS2 VOLUME ");
        }
    }
}

// 100000 is above 0xFFFF, so the total has to come from the 32-bit field.
TEST(HpfsRecognition, LargeTotalAndSectorSize) {
    MemDisk disk(100000);
    BuildVolume(disk, 0, 100000);
    HPFSProcessor p;
    p.SetPlacement(&disk, 0, 0, 100000, nullptr, nullptr, nullptr);
    EXPECT_EQ(p.ReadSuperblock(), 100000u);
    EXPECT_EQ(p.FsSectors(), 100000u);
    // The same bytes on a disk of 2048-byte sectors are not HPFS.
    MemDisk large(1000, 2048);
    // 20480 bytes cover the first 40 of the 512-byte sectors, superblock and spare block included,
    // yet ReadSuperblock refuses the sector size before it reads anything.
    std::memcpy(large.Bytes(0), disk.Bytes(0), 2048 * 10);
    HPFSProcessor q;
    q.SetPlacement(&large, 0, 0, 1000, nullptr, nullptr, nullptr);
    EXPECT_EQ(RaisedNumber([&] { q.ReadSuperblock(); }), kNotHpfs);
}

TEST(HpfsProcessor, EverythingBeyondTheSuperblockFails) {
    HPFSProcessor p;
    Bitmap used;
    EXPECT_EQ(RaisedText([&] { p.ReadControlStructures(0, nullptr); }), "Unsupported filesystem");
    EXPECT_THROW(p.ReadControlStructures(1, nullptr), resizer::ErrorInSuperblock);
    EXPECT_EQ(RaisedText([&] { p.CalculateParameters(FormatParameters{}, nullptr); }),
              "Format impossible");
    // The processor can serve as its own source because Resize raises without looking at the
    // argument.
    EXPECT_EQ(RaisedText([&] { p.Resize(p); }), "Internal error: HPFSProcessor::Resize is dummy");
    EXPECT_EQ(RaisedText([&] { p.Format(); }), "Internal error: HPFSProcessor::Format is dummy");
    EXPECT_EQ(RaisedText([&] { p.GetBitmap(used); }),
              "Internal error: HPFSProcessor::GetBitmap is dummy");
    // HPFSProcessor does not override SetLabel, so this is the refusal it inherits.
    EXPECT_EQ(RaisedText([&] { p.SetLabel(FormatParameters{}); }), "Unable to set volume label");
}

// The result keeps a pointer to the disk, which must outlive it. Allowing ext2 as well means the
// mask alone does not settle the type.
VolumeInfo Volume(MemDisk& disk, uint64_t first, uint64_t sectors) {
    VolumeInfo v;
    v.disk = &disk;
    v.sectorSize = 512;
    v.firstSector = first;
    v.partitionSectors = sectors;
    v.allowedTypes = (1u << resizer::kFsHPFS) | (1u << resizer::kFsExt2);
    return v;
}

TEST(HpfsDescription, WithAndWithoutControlStructures) {
    MemDisk disk(3000);
    BuildVolume(disk, 100, 2000);
    VolumeInfo quick = Volume(disk, 100, 2000);
    EXPECT_FALSE(resizer::RecognizeFileSystem(quick).Failed());
    EXPECT_EQ(quick.type, resizer::kFsHPFS);
    EXPECT_FALSE(quick.error.Failed());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(quick.label)), "OS2 VOLUME ");
    EXPECT_EQ(GetLe32(quick.volumeId), 0xC0FFEE11u);
    EXPECT_EQ(quick.fsSectors, 2000u);

    // AnalyseVolume goes on to the control structures, which HPFS refuses. The error comes back
    // both as the result and in the description, yet the type found stays HPFS.
    VolumeInfo full = Volume(disk, 100, 2000);
    const Common::Error e = resizer::AnalyseVolume(full);
    EXPECT_EQ(e.Code(), 0x70010u);
    EXPECT_EQ(full.type, resizer::kFsHPFS);
    EXPECT_EQ(full.error.Code(), 0x70010u);
}

TEST(HpfsCopy, SectorBySectorWithTheBootSectorPatched) {
    MemDisk disk(6000);
    BuildVolume(disk, 100, 2000);
    VolumeInfo source = Volume(disk, 100, 2000);
    ASSERT_FALSE(resizer::RecognizeFileSystem(source).Failed());
    ASSERT_EQ(source.type, resizer::kFsHPFS);
    // The target starts beyond the source's last sector, 2099, so the two can share a disk; its
    // partition is 500 sectors larger than the volume.
    VolumeInfo target = Volume(disk, 3000, 2500);
    FormatParameters p;
    // The target gets the whole-volume processor, while the source's recorded type still says
    // HPFS, which is what has the boot sector patched.
    p.targetType = resizer::kFsNone;
    p.hiddenBase = 1000;
    bool changed = false;
    ASSERT_FALSE(resizer::CopyVolume(p, source, target, &changed).Failed());
    EXPECT_TRUE(changed);
    // The boot sector gets the target disk's geometry and its place
    // relative to the hidden base; every other byte of the volume is the
    // source's.
    resizer::NoFSProcessor probe;
    // Placed where the copy went, the probe yields the geometry the boot sector should now hold.
    // Its low half is 63, unlike the fixture's 32, so an unpatched field would show.
    probe.SetPlacement(&disk, 0, 3000, 2500, nullptr, nullptr, nullptr);
    ASSERT_EQ(probe.GetGeometry() & 0xFFFF, 63u);
    const uint8_t* boot = disk.Bytes(3000);
    EXPECT_EQ(GetLe32(boot + 0x18), probe.GetGeometry());
    // First sector 3000 less the hidden base of 1000.
    EXPECT_EQ(GetLe32(boot + 0x1C), 2000u);
    // This range and the next leave out just bytes 0x18 to 0x1F, the geometry and the hidden
    // sectors.
    EXPECT_EQ(std::memcmp(boot, disk.Bytes(100), 0x18), 0);
    EXPECT_EQ(std::memcmp(boot + 0x20, disk.Bytes(100) + 0x20, 512 - 0x20), 0);
    EXPECT_EQ(std::memcmp(disk.Bytes(3001), disk.Bytes(101), 1999 * 512), 0);
    // The source is untouched.
    EXPECT_EQ(GetLe32(disk.Bytes(100) + 0x1C), 7u);
}

}  // namespace

namespace {

// The superblock fuzz target over its seeds, cut short and with bytes
// flipped in the structures it reads.
TEST(SuperblockFuzzTarget, SeedsAndDamagedSeeds) {
    for (const char* name : {"swap_v1", "hpfs"}) {
        std::ifstream f(
            std::string(PROJECT_SOURCE_DIR "/resizer/fuzz/seeds_superblock_volume/") + name,
            std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(f)),
                                        std::istreambuf_iterator<char>());
        ASSERT_GE(seed.size(), 4096u) << name;
        // A result of 0 does not mean that the volume was accepted; the damaged seeds below must
        // give it too.
        EXPECT_EQ(resizer::Fuzz::SuperblockVolume(seed.data(), seed.size()), 0);
        // 1000 bytes end inside the second sector, long before the superblock at byte 8192.
        EXPECT_EQ(resizer::Fuzz::SuperblockVolume(seed.data(), 1000), 0);
        for (size_t at : {size_t(0x13), size_t(1028), size_t(1032), size_t(16 * 512 + 0x10),
                          size_t(16 * 512 + 0x30)}) {
            // Each offset gets its own copy of the seed, so damage does not add up.
            std::vector<uint8_t> damaged = seed;
            damaged[at] ^= 0xFF;
            damaged[at + 3] ^= 0x80;
            EXPECT_EQ(resizer::Fuzz::SuperblockVolume(damaged.data(), damaged.size()), 0);
        }
    }
}

}  // namespace
