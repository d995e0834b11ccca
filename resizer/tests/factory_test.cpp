// The factory table and detection, with scripted processors whose
// superblock answers are set per type.
#include <gtest/gtest.h>

#include "resizer/processor_factory.h"
#include "resizer/tests/processor_kit.h"
#include "testkit/mem_disk.h"

namespace {

using namespace ResizerTest;
using resizer::VolumeInfo;

// The partition starts at sector 8 and not at 0, so a processor placed without its offset shows
// up. Bit t of the mask allows type t.
VolumeInfo Description(Fdisk::SimpleDisk* disk, uint32_t type, uint32_t mask) {
    VolumeInfo d;
    d.disk = disk;
    d.sectorSize = 512;
    d.firstSector = 8;
    d.partitionSectors = 64;
    d.type = type;
    d.allowedTypes = mask;
    return d;
}

constexpr uint32_t Bit(uint32_t t) {
    return 1u << t;
}

struct DetectCase {
    const char* name;
    std::vector<uint32_t> registered;
    uint32_t recorded;
    uint32_t mask;
    // Answers set for single types; a type not listed here opens the volume.
    std::vector<std::pair<uint32_t, Answer>> answers;
    // The types whose superblock was asked for, in order. A type without a registered processor
    // does not appear.
    std::vector<uint32_t> tried;
    uint32_t type;         // of the processor found
    std::string error;     // or the error's text
    // Stays 0 for a plain error, which carries no type.
    uint32_t stamped = 0;  // type in an ErrorInSuperblock
};

class Detection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detection, TriesTypesInOrder) {
    const DetectCase& c = GetParam();
    // Registers the listed types before the answers are scripted and detection runs.
    ScopedTable table(c.registered);
    for (auto [t, a] : c.answers) Scripted().answers[t] = a;
    TestSupport::MemDisk disk(128);
    VolumeInfo d = Description(&disk, c.recorded, c.mask);
    std::unique_ptr<resizer::FSProcessor> p;
    std::string error;
    uint32_t stamped = 0;
    try {
        p = resizer::DetectProcessor(d);
    } catch (const resizer::ErrorInSuperblock& e) {
        // This handler stands before the general one because handlers are tried in order, and only
        // here is the type of the rejecting processor still at hand.
        stamped = e.type;
        e.Describe().toUTF8String(error);
    } catch (const Common::Error& e) {
        e.Describe().toUTF8String(error);
    }
    // Checked for failures as well, since the order of attempts matters even when nothing opens.
    EXPECT_EQ(Scripted().tried, c.tried);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(stamped, c.stamped);
    // After an error there is no processor to examine, so the type given in such a case is not
    // compared.
    if (c.error.empty()) {
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetType(), c.type);
        EXPECT_EQ(p->FirstSector(), 8u);
        EXPECT_EQ(p->FsSectors(), 64u);
    }
}

// Types 1, 3, 4, 6 and 8 are left out on purpose: the cases use 1, 3 and 6 as allowed or recorded
// types that have no processor.
const std::vector<uint32_t> kAll = {0, 2, 5, 7, 9, 10, 11};

// The recorded type goes first, then the mask's types by rising number, so 7 with {9, 5} tries 7,
// 5, 9. Type 0 follows as the whole volume only if nothing was recorded; otherwise the result is
// "Invalid format". A bad superblock differs from "not mine": it ends the search at once, so in
// that case type 5 is not asked. A mask that names no usable type counts as no mask.
INSTANTIATE_TEST_SUITE_P(
    Cases, Detection,
    ::testing::Values(
        DetectCase{"NoMaskWholeVolume", kAll, 0, 0, {}, {0}, 0, ""},
        DetectCase{"MaskOfUnregisteredTypes", kAll, 0, Bit(1) | Bit(3) | Bit(6), {}, {0}, 0, ""},
        DetectCase{"MaskBitZeroDoesNotCount", kAll, 0, Bit(0), {}, {0}, 0, ""},
        DetectCase{"RecordedFirstThenMaskOrder",
                   kAll,
                   7,
                   Bit(9) | Bit(5),
                   {{7, Answer::kNotMine}},
                   {7, 5},
                   5,
                   ""},
        DetectCase{"SecondOfMaskOpens",
                   kAll,
                   7,
                   Bit(9) | Bit(5),
                   {{7, Answer::kNotMine}, {5, Answer::kNotMine}},
                   {7, 5, 9},
                   9,
                   ""},
        DetectCase{"RecordedTypeNothingOpens",
                   kAll,
                   7,
                   Bit(9) | Bit(5),
                   {{7, Answer::kNotMine}, {5, Answer::kNotMine}, {9, Answer::kNotMine}},
                   {7, 5, 9},
                   0,
                   "Invalid format"},
        DetectCase{"UnrecordedNothingOpensIsWholeVolume",
                   kAll,
                   0,
                   Bit(9) | Bit(5),
                   {{5, Answer::kNotMine}, {9, Answer::kNotMine}},
                   {5, 9, 0},
                   0,
                   ""},
        DetectCase{"BadSuperblockStopsWithItsType",
                   kAll,
                   0,
                   Bit(2) | Bit(5),
                   {{2, Answer::kBadSuperblock}},
                   {2},
                   0,
                   "Unsupported FS version",
                   2},
        DetectCase{"OnlyTheRecordedTypeInTheMask", kAll, 7, Bit(7), {}, {7}, 7, ""},
        DetectCase{"RecordedTypeUnregisteredMovesOn", kAll, 3, Bit(5), {}, {5}, 5, ""},
        DetectCase{"RecordedTypeOutOfRange", kAll, 12, Bit(5), {}, {5}, 5, ""}),
    [](const ::testing::TestParamInfo<DetectCase>& i) { return std::string(i.param.name); });

TEST(Factory, RefusesNumbersWithoutProcessor) {
    ScopedTable table({0, 5});
    // 12, 100 and 0xFFFFFFFF lie past the end of the table, while 3 is within it but has no
    // processor. All four give the same error.
    for (uint32_t t : {12u, 0xFFFFFFFFu, 3u, 100u})
        EXPECT_EQ(RaisedText([&] { resizer::CreateProcessor(t); }), "Invalid format") << t;
    EXPECT_EQ(resizer::CreateProcessor(5)->GetType(), 5u);
    // Registering outside the table gives an internal error, unlike asking for such a type, which
    // is reported as a bad format.
    EXPECT_EQ(RaisedText([] { resizer::ResizerFactoryTable::Set(12, nullptr); }),
              "Internal error: unknown FS type");
}

TEST(Factory, OpenRefusesEmptyPartitionAndPlaces) {
    ScopedTable table({5});
    TestSupport::MemDisk disk(128);
    VolumeInfo d = Description(&disk, 5, 0);
    d.markedSectors[0] = 9;
    // With no sectors the call must fail before the superblock is asked for, which the empty list
    // of tried types confirms.
    d.partitionSectors = 0;
    EXPECT_EQ(RaisedNumber([&] { resizer::OpenProcessor(d, 5); }),
              resizer::Err::InvalidPartitionSize);
    EXPECT_TRUE(Scripted().tried.empty());
    d.partitionSectors = 20;
    // Declared before the processor, which keeps a pointer to it, so the flag is destroyed after
    // its user.
    std::atomic<uint8_t> cancel{0};
    d.cancelFlag = &cancel;
    auto p = resizer::OpenProcessor(d, 5);
    EXPECT_EQ(p->Disk(), &disk);
    EXPECT_EQ(p->PartitionSectors(), 20u);
    EXPECT_EQ(p->MarkedSectors()[0], 9u);
    EXPECT_EQ(p->CancelSource(), &cancel);
}

// The source of an operation: the described flag of the output only after
// a full read.
struct PrepareCase {
    const char* name;
    // Whether the request asks for the control structures to be read; the snapshot case reads them
    // without it.
    bool read;
    uint32_t mode;
    bool snapshot;
    // Whether the record passed in already came from a full read, as opposed to the flag expected
    // in the output below.
    bool recorded_described;
    bool described;
    uint32_t file_count;
};

class Preparation : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(Preparation, DescribedOnlyAfterFullRead) {
    const PrepareCase& c = GetParam();
    ScopedTable table({0, 5});
    TestSupport::MemDisk disk(128);
    VolumeInfo d = Description(&disk, 5, Bit(5));
    d.described = c.recorded_described;
    // The old record says 7 files and a scripted read counts 42, so the output's number tells
    // where it came from.
    d.fileCount = 7;
    resizer::SourceRequest request;
    request.describe = true;
    request.readControlStructures = c.read;
    request.mode = c.mode;
    request.underSnapshot = c.snapshot;
    VolumeInfo out;
    auto p = resizer::PrepareSource(request, d, &out);
    EXPECT_EQ(p->GetType(), 5u);
    EXPECT_EQ(out.described, c.described);
    EXPECT_EQ(out.fileCount, c.file_count);
    EXPECT_EQ(out.type, 5u);
}

// Mode 0 and mode 4 are full reads and set the flag; mode 1 counts the files but does not. A
// record that was already complete keeps its flag and its own 7 files through a mode 1 read.
// Without a read an incomplete record's 7 is dropped and 0 is reported. Under a snapshot the read
// happens although it was not requested, hence 42.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preparation,
    ::testing::Values(PrepareCase{"NoRead", false, 0, false, false, false, 0},
                      PrepareCase{"FullRead", true, 0, false, false, true, 42},
                      PrepareCase{"QuickImageRead", true, 1, false, false, false, 42},
                      PrepareCase{"QuickReadFromFullRecord", true, 1, false, true, true, 7},
                      PrepareCase{"ImageStreamReadBack", true, 4, false, false, true, 42},
                      PrepareCase{"Snapshot", false, 0, true, false, true, 42}),
    [](const ::testing::TestParamInfo<PrepareCase>& i) { return std::string(i.param.name); });

TEST(Preparation, RejectedSuperblockStampsTheDescription) {
    ScopedTable table({0, 2, 5});
    Scripted().answers[2] = Answer::kBadSuperblock;
    TestSupport::MemDisk disk(128);
    // Nothing is recorded, so the search starts with the lowest allowed type, 2, the one scripted
    // to reject its superblock.
    VolumeInfo d = Description(&disk, 0, Bit(2) | Bit(5));
    resizer::SourceRequest request;
    request.describe = request.describeOnly = true;
    VolumeInfo out;
    EXPECT_EQ(RaisedText([&] { resizer::PrepareSource(request, d, &out); }),
              "Unsupported FS version");
    // The output is filled in although the call raised an error, so the caller learns which type
    // refused the volume.
    EXPECT_EQ(out.type, 2u);
}

TEST(Preparation, SectorBySectorSourceIsLoadedFromTheDescription) {
    ScopedTable table({0, 5});
    TestSupport::MemDisk disk(128);
    VolumeInfo d = Description(&disk, 5, Bit(5));
    // The recorded length, 30 sectors, is shorter than the 64-sector partition.
    d.fsSectors = 30;
    d.blockCount = 30;
    d.sectorsPerBlock = 1;
    resizer::SourceRequest request;
    request.sectorBySector = true;
    // No output description is passed, which is allowed here because the request does not ask for
    // one.
    auto p = resizer::PrepareSource(request, d, nullptr);
    EXPECT_EQ(p->GetType(), 0u);
    // Type 5 is recorded and allowed, yet it is not asked: a sector-by-sector request goes
    // straight to type 0.
    EXPECT_TRUE(Scripted().tried == std::vector<uint32_t>{0});
}

TEST(Rebuild, CopyFromFailedDescriptionIsRefused) {
    ScopedTable table({0, 5});
    TestSupport::MemDisk disk(128);
    VolumeInfo d = Description(&disk, 5, 0);
    d.fsSectors = d.blockCount = 64;
    d.sectorsPerBlock = 1;
    // Marks the description as the result of a failed read; the calls below differ in what they
    // accept from it.
    d.error = resizer::Error(COMMON_HERE, resizer::Err::InodeCorrupted);
    EXPECT_EQ(RaisedText([&] { resizer::RebuildProcessor(d, 5, true, true); }),
              "Resize impossible");
    // The same description and type pass once the third argument is false, so the recorded error
    // blocks only the copy.
    auto p = resizer::RebuildProcessor(d, 5, false, true);
    EXPECT_EQ(p->GetType(), 5u);
    EXPECT_EQ(p->FirstSector(), 8u);
    EXPECT_EQ(resizer::RebuildProcessor(d, 0, false, false)->GetType(), 0u);
    // The type passed matches the recorded one, and it is still refused because the table has no
    // processor for 3.
    d.type = 3;  // recorded type this program did not register
    EXPECT_EQ(RaisedText([&] { resizer::RebuildProcessor(d, 3, false, false); }), "Invalid format");
}

}  // namespace
