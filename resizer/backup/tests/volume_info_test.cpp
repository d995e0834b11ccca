/*
 * Checks how a VolumeInfo is stored in a TagRecord and read back. Most tests start from one filled
 * sample, send it through writer, bytes, parser and reader, and compare the fields; others build
 * records tag by tag to reach defaults, refusals and an older NTFS form that the writer is not
 * asked for here. One test compares the stored bytes themselves, so tags and widths cannot drift
 * unnoticed. Two small rules, the first data sector and the system files to skip, are tested at
 * the end without a record.
 */
#include "resizer/backup/volume_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "processor/errors_runtime.h"
#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::RaisedNumber;

// The fields are mostly nonzero and different from each other on purpose. A zero number is
// normally left out of the record and an absent one reads as zero, so a field the writer forgot
// would go unseen if its sample value were zero.
VolumeInfo Sample(uint32_t type) {
    VolumeInfo v;
    v.type = type;
    v.sectorSize = 512;
    v.firstSector = 63;
    v.partitionSectors = 2097152;  // 1 GiB
    v.fsSectors = 2097150;
    v.sectorsPerBlock = 8;
    // 2097150 sectors in blocks of 8 give 262143 whole blocks; the last 6 sectors fill none.
    v.blockCount = 262143;
    v.freeBlocks = 1000;
    v.layoutWords[kLayoutA] = 32;
    v.layoutWords[kLayoutFeatures] = 0x201;
    v.layoutWords[kLayoutB] = 250;
    v.layoutWords[kLayoutC] = 2;
    v.layoutWords[kLayoutD] = 32;
    v.layoutWords[kLayoutG] = 4096;
    std::memcpy(v.label, "DATA", 4);
    for (int i = 0; i < 16; ++i) v.volumeId[i] = uint8_t(i + 1);
    v.described = true;
    v.dataBytes = 0x123456789aull;
    v.badBlocks = 3;
    v.fileCount = 1234;
    v.journalBlocks = 77;
    v.stateFlags = 0x45;
    // An absolute sector: 70 lies 7 sectors into a volume that starts at 63, and the record stores
    // that 7.
    v.markedSectors[0] = 70;
    return v;
}

// Goes through real bytes and a second TagRecord, so the reader sees only what was serialized.
// CheckAllRead then makes the trip fail if the writer emits a tag the reader does not ask for. The
// bytes are handed out through stored when the caller wants them.
VolumeInfo RoundTrip(const VolumeInfo& in, Bytes* stored = nullptr) {
    TagRecord w;
    WriteVolumeInfo(w, in);
    Bytes bytes = w.Serialize();
    if (stored) *stored = bytes;
    TagRecord r;
    r.Parse(bytes.data(), bytes.size());
    VolumeInfo out;
    ReadVolumeInfo(r, out);
    r.CheckAllRead();
    return out;
}

// Arrays are compared whole, so stray bytes after the label text count as a difference. Errors are
// compared by code only. A field added to VolumeInfo needs a line here, or the round trips say
// nothing about it.
void ExpectSame(const VolumeInfo& a, const VolumeInfo& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.sectorSize, b.sectorSize);
    EXPECT_EQ(a.firstSector, b.firstSector);
    EXPECT_EQ(a.partitionSectors, b.partitionSectors);
    EXPECT_EQ(a.markedSectors[0], b.markedSectors[0]);
    EXPECT_EQ(a.fsSectors, b.fsSectors);
    EXPECT_EQ(a.sectorsPerBlock, b.sectorsPerBlock);
    EXPECT_EQ(a.blockCount, b.blockCount);
    EXPECT_EQ(a.freeBlocks, b.freeBlocks);
    EXPECT_EQ(0, std::memcmp(a.layoutWords, b.layoutWords, sizeof a.layoutWords));
    EXPECT_EQ(0, std::memcmp(a.label, b.label, sizeof a.label));
    EXPECT_EQ(0, std::memcmp(a.volumeId, b.volumeId, sizeof a.volumeId));
    EXPECT_EQ(a.described, b.described);
    EXPECT_EQ(a.dataBytes, b.dataBytes);
    EXPECT_EQ(a.badBlocks, b.badBlocks);
    EXPECT_EQ(a.fileCount, b.fileCount);
    EXPECT_EQ(a.journalBlocks, b.journalBlocks);
    EXPECT_EQ(a.stateFlags, b.stateFlags);
    EXPECT_EQ(0, std::memcmp(a.typeWords, b.typeWords, sizeof a.typeWords));
    EXPECT_EQ(a.error.Code(), b.error.Code());
}

TEST(VolumeInfo, RoundTripOfEveryType) {
    // Only some types carry words of their own; they get distinct values, so two words swapped
    // between writer and reader would show. The other types keep the words at their defaults,
    // which must come back too.
    for (uint32_t type = 0; type < kFsTypeCount; ++type) {
        VolumeInfo v = Sample(type);
        if (type == kFsExt2 || type == kFsExt3)
            v.typeWords[0] = 5, v.typeWords[1] = 6, v.typeWords[2] = 1;
        if (type == kFsJFS) v.typeWords[0] = 9, v.typeWords[1] = 10;
        if (type == kFsNTFS)
            for (int i = 0; i < 16; ++i) v.typeWords[i] = i < 15 ? 1000u + i : 1;
        if (type == kFsFAT16 || type == kFsFAT32) {
            for (int i = 0; i < 8; ++i) v.typeWords[i] = 0x01020304u * (i + 1);
            v.typeWords[8] = 0xF8;
        }
        SCOPED_TRACE(type);
        ExpectSame(RoundTrip(v), v);
    }
    // 12 is outside the known types. The writer must raise rather than store a record without a
    // type, which the reader would refuse.
    VolumeInfo bad = Sample(12);
    TagRecord w;
    EXPECT_EQ(ImageTest::RaisedText([&] { WriteVolumeInfo(w, bad); }),
              "Internal error: unknown FS type");
}

TEST(VolumeInfo, SizesPast2TiB) {
    VolumeInfo v = Sample(kFsNTFS);
    // Both the start and the length are above 32 bits: 3 << 31 is 0x180000000 sectors, five bytes
    // once stored.
    v.firstSector = 0x1'0000'0800ull;
    v.partitionSectors = 3ull << 31;  // 3 TiB of 512-byte sectors
    v.fsSectors = v.partitionSectors - 8;
    v.blockCount = v.fsSectors / 8;
    v.freeBlocks = v.blockCount - 5;
    // The last sector of the volume, so even its distance from the start, 6442450943, needs more
    // than 32 bits.
    v.markedSectors[0] = v.firstSector + (v.partitionSectors - 1);
    ExpectSame(RoundTrip(v), v);

    // A reader with 32-bit fields refuses the longer value.
    TagRecord w;
    WriteVolumeInfo(w, v);
    Bytes bytes = w.Serialize();
    TagRecord r;
    r.Parse(bytes.data(), bytes.size());
    EXPECT_EQ(RaisedNumber([&] { r.ReadU32(0x12); }), Err::UnsupportedImageVersion);
}

// Since high zero bytes are cut, a small value takes the same bytes whether added as 32 or 64
// bits. That is what lets wider fields leave the records of small volumes unchanged. The order of
// the adds below is free, as Serialize sorts by tag.
TEST(VolumeInfo, SmallVolumeBytesMatchThe32BitForm) {
    VolumeInfo v = Sample(kFsFAT32);
    Bytes stored;
    RoundTrip(v, &stored);
    // The same record as the 32-bit writer made it.
    TagRecord old;
    old.AddFlag(0x0f);
    old.AddFlag(0x17);
    old.AddFlag(0x72);
    old.AddU32(2, 512);
    old.AddU32(0x11, 63);
    old.AddU32(0x12, 2097152);
    old.AddU32(0x13, 2097150);
    old.AddU32(3, 8);
    old.AddU32(0x14, 262143);
    old.AddU32(0x15, 1000);
    old.AddU32(0x16, 32);
    old.AddU32(0x1b, 250);
    old.AddU8(0x1c, 2);
    old.AddU32(0x1d, 32);
    old.AddU32(0x20, 4096);
    // Raw bytes are not trimmed: all 64 bytes of the label are stored, the zeros after DATA
    // included.
    old.Add(0x22, v.label, 64);
    old.Add(0x23, v.volumeId, 16);
    old.AddU64(0x24, v.dataBytes);
    old.AddU32(0x25, 3);
    old.AddU32(0x27, 1234);
    old.AddU32(0x2f, 77);
    // 70 - 63 = 7, the marked sector relative to the volume's start. Forcing changes the bytes
    // only for a zero.
    old.AddU32(0x5b, 7, true);
    old.AddFlag(0x73);
    old.AddFlag(0x75);
    old.AddFlag(0x68);
    EXPECT_EQ(stored, old.Serialize());
}

TEST(VolumeInfo, ReadingRules) {
    // Defaults: one sector per block, file-system size = volume size; the
    // anchor is made absolute.
    TagRecord w;
    w.AddFlag(0x0b);
    w.AddU32(2, 512);
    w.AddU32(0x11, 63);
    w.AddU32(0x12, 1000);
    w.AddU32(0x5b, 7, true);
    Bytes bytes = w.Serialize();
    TagRecord r;
    r.Parse(bytes.data(), bytes.size());
    VolumeInfo v;
    ReadVolumeInfo(r, v);
    // Neither tag 3 nor tag 0x13 was written, so these two come from the defaults; the marked
    // sector is 63 + 7.
    EXPECT_EQ(v.sectorsPerBlock, 1u);
    EXPECT_EQ(v.fsSectors, 1000u);
    EXPECT_EQ(v.markedSectors[0], 70u);
    EXPECT_TRUE(v.described);
    EXPECT_FALSE(v.error.Failed());

    struct Case {
        const char* what;
        void (*add)(TagRecord&);
        uint32_t number;
    };
    // The older NTFS rows each break one value the derivation needs: sector size, sectors per
    // block, block count, or a count larger than the reserve. They must end in an error and not in
    // a division by zero or a count below zero.
    const Case cases[] = {
        {"no type flag", [](TagRecord& t) { t.AddU32(2, 512); }, Err::UnsupportedImageVersion},
        {"feature flag with a value",
         [](TagRecord& t) {
             t.AddFlag(0x0b);
             t.AddU8(0x17, 1);
         },
         Err::UnsupportedImageVersion},
        {"ntfs older form with zero sector size",
         [](TagRecord& t) {
             t.AddFlag(0x0d);
             t.AddU32(0x14, 100);
             t.AddU32(3, 8);
         },
         Err::ImageCorrupted},
        {"ntfs older form with zero sectors per block",
         [](TagRecord& t) {
             t.AddFlag(0x0d);
             t.AddU32(2, 512);
             t.AddU32(0x12, 800);
             // Forced, because an absent tag 3 would be read as one sector per block and the zero
             // would never arrive.
             t.AddU32(3, 0, true);
             t.AddU32(0x14, 100);
             t.AddU32(0x20, 4096);
         },
         Err::ImageCorrupted},
        {"ntfs older form with zero block count",
         [](TagRecord& t) {
             t.AddFlag(0x0d);
             t.AddU32(2, 512);
             t.AddU32(0x12, 800);
         },
         Err::ImageCorrupted},
        {"ntfs older form count not above the reserve",
         [](TagRecord& t) {
             t.AddFlag(0x0d);
             t.AddU32(2, 512);
             t.AddU32(0x12, 800);
             t.AddU32(0x14, 100);
             // These 100 blocks alone use up the whole count of 100 from tag 0x14, leaving nothing
             // above the reserve.
             t.AddU32(0x2f, 100);
         },
         Err::ImageCorrupted},
    };
    for (const Case& c : cases) {
        TagRecord t;
        c.add(t);
        Bytes b = t.Serialize();
        TagRecord p;
        p.Parse(b.data(), b.size());
        VolumeInfo out;
        EXPECT_EQ(RaisedNumber([&] { ReadVolumeInfo(p, out); }), c.number) << c.what;
    }

    // A feature flag with value 0 only sets its bit.
    TagRecord f;
    f.AddFlag(0x0b);
    f.AddFlag(0x18);
    Bytes fb = f.Serialize();
    TagRecord fp;
    fp.Parse(fb.data(), fb.size());
    // Tag 0x18 stands for bit 1 of the feature word, hence 2. v still holds the earlier record's
    // values when it is passed in again.
    ReadVolumeInfo(fp, v);
    EXPECT_EQ(v.layoutWords[kLayoutFeatures], 2u);
}

TEST(VolumeInfo, NtfsOlderFormDerivesBlockValues) {
    TagRecord t;
    t.AddFlag(0x0d);
    t.AddU32(2, 512);
    t.AddU32(0x12, 80000);
    t.AddU32(3, 8);
    t.AddU32(0x14, 10000);
    t.AddU32(0x15, 1000);
    t.AddU32(0x2f, 100);    // tenth processor value
    t.AddU32(0x20, 65537);  // G
    Bytes b = t.Serialize();
    TagRecord p;
    p.Parse(b.data(), b.size());
    VolumeInfo v;
    ReadVolumeInfo(p, v);
    p.CheckAllRead();
    // reserve = 100 + 1 + (65536 / 8 / 512) / 8 = 103; used 9000.
    uint32_t first = 9000 - 103;
    EXPECT_FALSE(v.described);
    // 8 << n gives 8, 16, 32, 64 and 128 for the five words that are filled; the next step would
    // be 256, and its word stays zero.
    for (int n = 0; n < 5; ++n) EXPECT_EQ(v.typeWords[n], first) << n;  // 8 << 4 = 128
    EXPECT_EQ(v.typeWords[5], 0u);
}

TEST(VolumeInfo, AnalysisErrorComesBackWhole) {
    VolumeInfo v = Sample(kFsExt2);
    v.error = Error(0, Err::InodeCorrupted);
    EXPECT_EQ(RoundTrip(v).error.Code(), Err::InodeCorrupted);
    // An error of another facility is stored as unknown, never by its low bits.
    v.error = Common::Error(0, Processor::Err::NotReady);  // 0x4000b
    Common::Error back = RoundTrip(v).error;
    EXPECT_EQ(back.Code(), Err::Internal);
    std::string text;
    back.Describe().toUTF8String(text);
    EXPECT_EQ(text, "Internal error: unknown error");
}

// FAT16 gives 1 + 2 * 250 + 32 = 533. FAT32 leaves out the last term and gives 501. For NTFS the
// answer is 0 whatever the layout words hold.
TEST(VolumeInfo, FirstDataSector) {
    VolumeInfo v;
    v.layoutWords[kLayoutA] = 1;
    v.layoutWords[kLayoutC] = 2;
    v.layoutWords[kLayoutB] = 250;
    v.layoutWords[kLayoutD] = 32;
    v.type = kFsFAT16;
    EXPECT_EQ(FirstDataSector(v), 533u);
    v.type = kFsFAT32;
    EXPECT_EQ(FirstDataSector(v), 501u);
    v.type = kFsNTFS;
    EXPECT_EQ(FirstDataSector(v), 0u);
}

TEST(VolumeInfo, SkippedSystemFiles) {
    struct Case {
        const char16_t* name;
        bool all;
        bool skipped;
    };
    // The flag widens the list: pagefile.sys is skipped only when it is set, win386.swp either
    // way. The whole name has to match, so one changed or added character at the end keeps the
    // file.
    const Case cases[] = {
        {u"pagefile.sys", true, true},       {u"pagefile.sys", false, false},
        {u"win386.swp", true, true},         {u"win386.swp", false, true},
        {u"VMMHIBER.W9X", false, true},      {u"386spart.par", true, true},
        {u"hiberfil.sy\u00e9", true, false}, {u"pagefile.sys1", true, false},
        {u"readme.txt", true, false},        {u"", true, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(IsSkippedSystemFile(cases[i].name, cases[i].all), cases[i].skipped) << i;
}

}  // namespace
}  // namespace resizer
