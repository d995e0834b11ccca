/*
 * Builds item lists with ImageListWriter, writes them as an archive end in a memory file, reads
 * them back with ImageListReader and compares the two. An archive here is stream data, then the
 * item list, the trailer record, the trailer's length in 4 bytes and the 4-byte magic. Fill and
 * the Sample functions supply a shared list of six items, and WriteArchive turns a writer into
 * bytes that a test can check, damage or cut. Other tests assemble the end by hand from TagRecord,
 * to reach states the writer does not produce. One integration test compares the password digest
 * with the openssl tool.
 */
#include "resizer/backup/image_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "file/control_codes.h"
#include "processor/byte_order.h"
#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::RaisedNumber;
namespace B = Processor::Bytes;

// Size of the filler that stands in for stream data. WriteArchive puts the item list at this
// offset, so stream positions given to a writer must end at or below 4096; the furthest in Fill
// ends at 1060 + 17 = 1077.
constexpr uint64_t kDataBytes = 4096;

// Sets distinct values so that swapped fields show up in the round trip. The cylinder count is
// left unset, because the round-trip test expects it to be derived from the sector count, heads
// and track size.
DiskRecord SampleDisk() {
    DiskRecord d;
    d.number = 1;
    // More than 32 bits can hold, so a sector count cut to 32 bits anywhere on the way would be
    // noticed.
    d.sectorCount = 6442450944ull;  // 3 TiB
    d.sectorsPerTrack = 63;
    d.headsMinusOne = 254;
    d.sectorSize = 512;
    d.biosNumber = 0x80;
    d.biosKnown = true;
    d.interfaceType = 10;
    d.host = 1, d.bus = 2, d.target = 3;
    d.model = "ACME Disk 3000";
    d.computerKind3 = true;
    d.name = u"Disk \u00e9 1";
    d.value7 = 9;
    d.closingFlag = true;
    return d;
}

// base is the list index of an earlier partition stream. 0 stands for no base and cannot clash
// with a real one, since the item at index 0 is an image.
PartitionRecord SamplePartition(uint32_t base) {
    PartitionRecord p;
    p.notAligned = true;
    p.mainTable = true;
    p.boot = true;
    p.hideMode = 2;
    p.typeByte = 0x07;
    // An explicit 0 beside untouched entries: the round trip must give back 0 here and 127 for
    // geometry[1], which is not set.
    p.geometry[0] = 0;
    p.geometry[3] = 200;
    p.driveLetter = 'C';
    // Table number 0 is a real value and must stay distinct from the untouched entry 0, which
    // reads back as 0xFFFF.
    p.tableNumbers[1] = 0;
    p.id[0] = 0xAA;
    p.label = u"System";
    p.baseItem = base;
    return p;
}

// The numbers agree with each other: 624999999 blocks of 8 sectors make 4999999992, which fits in
// the 4999999999 file system sectors. Both sector counts need more than 32 bits.
VolumeInfo SampleVolume() {
    VolumeInfo v;
    v.type = kFsNTFS;
    v.sectorSize = 512;
    v.firstSector = 2048;
    v.partitionSectors = 5000000000ull;
    v.fsSectors = 5000000000ull - 1;
    v.sectorsPerBlock = 8;
    v.blockCount = 624999999;
    v.freeBlocks = 1;
    v.typeWords[0] = 77;
    v.described = true;
    return v;
}

// The order of the calls fixes the indexes the tests rely on: 0 image, 1 disk, 2 value, 3 stream,
// 4 image, 5 stream. Inserting an item means changing those indexes and the base passed below.
void Fill(ImageListWriter& w) {
    uint8_t id1[16] = {1}, id2[16] = {2};
    const uint8_t comment[] = "first image";
    // The length leaves out the terminating zero, yet the comment reads back with one: 11 bytes
    // in, 12 bytes out.
    w.AddImage(1700000000u, 60, comment, sizeof comment - 1, 0, id1);
    w.AddDisk(SampleDisk(), PositionPair{100, 200});
    w.AddValue(3);
    // The three pairs are tail, hashes and auxiliary, in that order. The hashes start where the
    // tail ends, at 300 + 50 = 350.
    w.AddPartitionStream(SampleVolume(), SamplePartition(0), PositionPair{300, 50},
                         PositionPair{350, 32}, PositionPair{0, 0});
    w.AddImage(1700003600u, -90, nullptr, 0, 1, id2);
    // Base 3 is the index of the first stream, so this item refers back across the second image.
    w.AddPartitionStream(SampleVolume(), SamplePartition(3), PositionPair{1000, 60},
                         PositionPair{0, 0}, PositionPair{1060, 17});
}

Bytes WriteArchive(ImageListWriter& w) {
    auto f = ImageTest::MemoryFile(Bytes(kDataBytes, 0x5A));
    // The file position must be behind the filler before WriteEnd, so that the list lands at the
    // offset passed as its second argument.
    f->SeekEnd(0);
    w.WriteEnd(*f, kDataBytes);
    EXPECT_FALSE(f->Failed());
    return ImageTest::Contents(*f);
}

TEST(ImageList, EveryItemKindRoundTrips) {
    ImageListWriter w;
    Fill(w);
    const uint8_t note[] = "archive note";
    w.SetComment(note, sizeof note - 1);
    w.SetBlockSize(2048);
    // Zero is stored as a value of its own; a writer that is never given one reads back as
    // kArchiveValueDefault, as the trailer test checks.
    w.SetArchiveValue(0);
    Bytes archive = WriteArchive(w);
    // The last 8 bytes: the trailer's length and the magic.
    uint32_t length = B::GetLe32(&archive[archive.size() - 8]);
    EXPECT_GT(length, 0u);
    // Compared as bytes rather than as a number, which pins the order in the file: the magic is
    // 0x94E18A2B stored lowest byte first.
    EXPECT_EQ(Bytes(archive.end() - 4, archive.end()), (Bytes{0x2B, 0x8A, 0xE1, 0x94}));

    auto f = ImageTest::MemoryFile(archive);
    ImageListReader r(*f);
    EXPECT_FALSE(r.IsProtected());
    EXPECT_EQ(r.BlockSize(), 2048u);
    EXPECT_EQ(r.ArchiveValue(), 0u);
    // ASSERT and not EXPECT, because the ItemAt results below are dereferenced and a shorter list
    // must stop the test here.
    ASSERT_EQ(r.Count(), 6u);
    const ImageItem& first = *r.ItemAt(0);
    EXPECT_EQ(first.kind, ItemKind::Image);
    EXPECT_EQ(first.time, 1700000000u);
    EXPECT_EQ(first.offsetMinutes, 60);
    EXPECT_EQ(first.type, 0u);
    EXPECT_EQ(std::string(first.comment.begin(), first.comment.end()),
              std::string("first image", 12));
    EXPECT_EQ(first.id[0], 1);

    const ImageItem& disk = *r.ItemAt(1);
    ASSERT_EQ(disk.kind, ItemKind::Disk);
    EXPECT_EQ(disk.disk.sectorCount, 6442450944ull);
    // Derived as (sectors - 1) / heads / sectors per track, with headsMinusOne 254 giving 255
    // heads: 6442450943 / 255 / 63 = 401024.
    EXPECT_EQ(disk.disk.cylinders, (6442450944ull - 1) / 255 / 63);
    EXPECT_EQ(disk.disk.interfaceType, 10u);
    EXPECT_TRUE(disk.disk.biosKnown);
    EXPECT_EQ(disk.disk.biosNumber, 0x80);
    EXPECT_EQ(disk.disk.model, "ACME Disk 3000");
    EXPECT_EQ(disk.disk.name, u"Disk \u00e9 1");
    EXPECT_TRUE(disk.disk.computerKind3);
    EXPECT_TRUE(disk.disk.closingFlag);
    EXPECT_EQ(disk.diskStream, (PositionPair{100, 200}));

    EXPECT_EQ(r.ItemAt(2)->kind, ItemKind::Value);
    EXPECT_EQ(r.ItemAt(2)->value, 3u);

    const ImageItem& stream = *r.ItemAt(3);
    ASSERT_EQ(stream.kind, ItemKind::PartitionStream);
    EXPECT_EQ(stream.volume.partitionSectors, 5000000000ull);
    EXPECT_EQ(stream.volume.typeWords[0], 77u);
    EXPECT_EQ(stream.partition.hideMode, 2u);
    EXPECT_EQ(stream.partition.geometry[0], 0);
    EXPECT_EQ(stream.partition.geometry[1], 127);
    EXPECT_EQ(stream.partition.geometry[3], 200);
    EXPECT_EQ(stream.partition.driveLetter, 'C');
    // Entry 0 was not set by SamplePartition, so 0xFFFF is what an unset table number looks like
    // to a caller.
    EXPECT_EQ(stream.partition.tableNumbers[0], 0xFFFFu);
    EXPECT_EQ(stream.partition.tableNumbers[1], 0u);
    EXPECT_EQ(stream.partition.label, u"System");
    EXPECT_EQ(stream.tail, (PositionPair{300, 50}));
    EXPECT_EQ(stream.hashes, (PositionPair{350, 32}));

    const ImageItem& second = *r.ItemAt(4);
    EXPECT_EQ(second.type, 1u);
    EXPECT_EQ(second.offsetMinutes, -90);
    // The last image item carries the archive comment.
    EXPECT_EQ(std::string(second.comment.begin(), second.comment.end()),
              std::string("archive note", 13));
    EXPECT_EQ(r.ItemAt(5)->partition.baseItem, 3u);
    EXPECT_EQ(r.ItemAt(5)->auxiliary, (PositionPair{1060, 17}));
}

TEST(ImageList, HeadImageRecordAndOffsets) {
    ImageItem head;
    head.time = 5;
    head.offsetMinutes = 0;
    TagRecord rec;
    BuildItemRecord(rec, head, 0);
    Bytes bytes = rec.Serialize();
    TagRecord back;
    back.Parse(bytes.data(), bytes.size());
    // These three reads mark their tags as consumed. CheckAllRead throws on a tag nobody read, so
    // the test fails if BuildItemRecord adds any further tag for such an item.
    back.ReadU32(0x60);
    back.ReadU32(0x88);
    back.ReadFixed(0xa0, head.id, 16);
    EXPECT_NO_THROW(back.CheckAllRead());  // 0x60 (0x88 and 0xa0 zero: left out)

    // The sign sits in the lowest bit and the minutes above it: 60 becomes 2 * 60 = 120, and -600
    // becomes 2 * 600 + 1 = 1201. Code 1 would mean minus zero, so it is free to stand for
    // kOffsetUnknown.
    const int32_t offsets[][2] = {{kOffsetUnknown, 1}, {-1, 3}, {0, 0}, {60, 120}, {-600, 1201}};
    for (auto& o : offsets) {
        EXPECT_EQ(EncodeOffset(o[0]), uint32_t(o[1]));
        EXPECT_EQ(DecodeOffset(uint32_t(o[1])), o[0]);
    }
}

TEST(ImageList, ImplicitImageItemAndUtf16Comment) {
    ImageListWriter w;
    // The list starts with a stream and no image, so the reader has to supply an image item in
    // front of it; the count becomes 2.
    w.AddPartitionStream(SampleVolume(), PartitionRecord(), PositionPair{0, 10}, {}, {});
    // FF FE marks the text as UTF-16, lowest byte first. It goes in as 6 bytes and comes back as
    // 8, with a two-byte terminator.
    const uint8_t wide[] = {0xFF, 0xFE, 'A', 0, 'B', 0};
    w.SetComment(wide, sizeof wide);
    Bytes archive = WriteArchive(w);
    auto f = ImageTest::MemoryFile(archive);
    ImageListReader r(*f);
    ASSERT_EQ(r.Count(), 2u);
    const ImageItem& image = *r.ItemAt(0);
    EXPECT_EQ(image.kind, ItemKind::Image);
    EXPECT_EQ(image.type, 0u);
    EXPECT_EQ(image.offsetMinutes, kOffsetUnknown);
    uint8_t expected[16];
    uint8_t zeros[20] = {};
    // A plain memory file tells no identity, so the implicit image's identifier is the digest of
    // 20 zero bytes. The unknown offset, code 1, does not enter it.
    Md5::Digest(zeros, sizeof zeros, expected);
    EXPECT_EQ(0, std::memcmp(image.id, expected, 16));
    // Written as tag 0x22 and read back whole, never as a 0x61 text.
    EXPECT_EQ(r.Comment(), (Bytes{0xFF, 0xFE, 'A', 0, 'B', 0, 0, 0}));
    EXPECT_EQ(image.comment, r.Comment());

    // An earlier image's UTF-16 comment survives whole in its own record.
    ImageListWriter again;
    uint8_t id[16] = {};
    again.AddImage(1, 0, wide, sizeof wide, 0, id);
    // A second image is needed because the last image gives up its own comment to the archive
    // comment; only an earlier one keeps its text.
    again.AddImage(2, 0, nullptr, 0, 2, id);
    auto g = ImageTest::MemoryFile(WriteArchive(again));
    ImageListReader second(*g);
    ASSERT_EQ(second.Count(), 2u);
    EXPECT_EQ(second.ItemAt(0)->comment, (Bytes{0xFF, 0xFE, 'A', 0, 'B', 0, 0, 0}));
}

// A medium that answers the identity question, over a memory file.
class IdentityMedium : public ri_file {
public:
    // refusal: the error the medium answers the identity question with (0:
    // it answers).
    explicit IdentityMedium(const Bytes& bytes, uint32_t refusal = 0)
        : inner_(ImageTest::MemoryFile(bytes)), refusal_(refusal) {}
    // The error is moved over after the read because the reader looks at this object and never
    // sees the wrapped file.
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        inner_->Read(buffer, size, count);
        Take();
    }
    int64_t SeekSet(int64_t p) override { return Took(inner_->SeekSet(p)); }
    int64_t SeekCurrent(int64_t d) override { return Took(inner_->SeekCurrent(d)); }
    int64_t SeekEnd(int64_t d) override { return Took(inner_->SeekEnd(d)); }
    void Control(control_message* m) override {
        // Messages with another tag get the base class's handling and are not passed on to the
        // wrapped file. Past this check the tag tells which message type it is, which the cast
        // below depends on.
        if (m->tag != ControlTag::ArchiveIdentity) return ri_file::Control(m);
        if (refusal_ != 0) return RecordError(0, refusal_);
        auto* answer = static_cast<ArchiveIdentityMessage*>(m);
        // Milliseconds, while image items hold seconds: the implicit image is expected to show
        // 1234567.
        answer->time_ms = 1234567000;
        answer->archive_id = 0x11223344;
        answer->format_magic = 0x8F5C36C6;
    }

private:
    void Take() {
        if (inner_->Failed()) SetError(inner_->TakeError());
    }
    // The seek runs while the argument is evaluated, so its error is already in the wrapped file
    // when Take looks for it. The seek's result is passed on unchanged.
    int64_t Took(int64_t r) {
        Take();
        return r;
    }
    std::unique_ptr<rio_file> inner_;
    uint32_t refusal_;
};

TEST(ImageList, IdentityOfTheMediumNamesImplicitImages) {
    ImageListWriter w;
    // No stream data: the list starts at 0 and the trailer has no tag 0.
    w.AddPartitionStream(SampleVolume(), PartitionRecord(), {}, {}, {});
    // Only its untouched id is used; the time and offset are given to AddImage again as arguments.
    ImageItem timed;
    timed.time = 77;
    timed.offsetMinutes = 60;
    w.AddImage(77, 60, nullptr, 0, 2, timed.id);
    auto f = ImageTest::MemoryFile();
    w.WriteEnd(*f, 0);
    Bytes archive = ImageTest::Contents(*f);
    IdentityMedium medium(archive);
    ImageListReader r(medium);
    EXPECT_EQ(r.List().position, 0u);
    ASSERT_EQ(r.Count(), 3u);
    EXPECT_EQ(r.ItemAt(0)->time, 1234567u);
    // The digest input is 20 bytes: archive_id and format_magic, lowest byte first, then time,
    // offset code and item index. For the implicit image the last three stay 0, even though its
    // time reads 1234567.
    uint8_t identity[20] = {0x44, 0x33, 0x22, 0x11, 0xC6, 0x36, 0x5C, 0x8F};
    uint8_t expected[16];
    Md5::Digest(identity, sizeof identity, expected);
    EXPECT_EQ(0, std::memcmp(r.ItemAt(0)->id, expected, 16));
    // The stored image has no identifier tag (all zeros): its identifier
    // is the digest of the identity, its time, its offset code and index.
    B::PutLe32(identity + 8, 77);
    // Offset 60 has the code 120, and the index below is 2 because the implicit image and the
    // stream come first. The index counts the implicit image.
    B::PutLe32(identity + 12, 120);
    B::PutLe32(identity + 16, 2);
    Md5::Digest(identity, sizeof identity, expected);
    EXPECT_EQ(0, std::memcmp(r.ItemAt(2)->id, expected, 16));
    EXPECT_EQ(r.ItemAt(2)->type, 2u);
}

TEST(ImageList, AMediumThatCannotTellItsIdentity) {
    ImageListWriter w;
    w.AddPartitionStream(SampleVolume(), PartitionRecord(), {}, {}, {});
    auto f = ImageTest::MemoryFile();
    w.WriteEnd(*f, 0);
    Bytes archive = ImageTest::Contents(*f);
    // Not supported: time and identity 0, the list is read.
    IdentityMedium unsupported(archive, Processor::Err::NotSupported);
    ImageListReader r(unsupported);
    ASSERT_EQ(r.Count(), 2u);
    EXPECT_EQ(r.ItemAt(0)->time, 0u);
    uint8_t zeros[20] = {}, expected[16];
    Md5::Digest(zeros, sizeof zeros, expected);
    EXPECT_EQ(0, std::memcmp(r.ItemAt(0)->id, expected, 16));
    // The refusal was taken off the medium, so later reads through it do not trip over an old
    // error.
    EXPECT_FALSE(unsupported.Failed());
    // Any other answer is a read error with the medium's error as cause,
    // never a list with made-up identifiers.
    IdentityMedium failing(archive, Processor::Err::ReadError);
    // Caught by hand because the cause has to be checked as well as the code.
    try {
        ImageListReader refused(failing);
        ADD_FAILURE() << "read with the medium failing";
    } catch (const Error& e) {
        EXPECT_EQ(e.Code(), Err::ReadError);
        EXPECT_EQ(e.GetCause().Code(), Processor::Err::ReadError);
    }
}

// The trailer of a writer that was given nothing: only the list's pair
// and the magic; what a reader does not understand it keeps and gives
// back, and a password record under 0x59 protects nothing.
TEST(ImageList, TrailerKeepsWhatItDoesNotUnderstand) {
    // Works back from the end: skip the 8 bytes of length and magic, then take as many bytes as
    // the length says.
    auto trailer_of = [](const Bytes& archive) {
        uint32_t length = B::GetLe32(&archive[archive.size() - 8]);
        return Bytes(archive.end() - 8 - length, archive.end() - 8);
    };
    ImageListWriter plain;
    Fill(plain);
    Bytes archive = WriteArchive(plain);
    // Only tags 0 and 1: no block size, archive value, password or comment.
    TagRecord t;
    Bytes trailer = trailer_of(archive);
    t.Parse(trailer.data(), trailer.size());
    const PositionPair list = t.ReadPair(0);
    EXPECT_EQ(list, (PositionPair{kDataBytes,
                                  uint32_t(archive.size() - kDataBytes - 8 - trailer.size())}));
    // The pair read above accounts for tags 0 and 1, so this throws if the writer stored anything
    // it was not given.
    EXPECT_NO_THROW(t.CheckAllRead());
    auto f = ImageTest::MemoryFile(archive);
    ImageListReader r(*f);
    EXPECT_EQ(r.ArchiveValue(), kArchiveValueDefault);
    EXPECT_EQ(r.BlockSize(), 0u);
    EXPECT_FALSE(r.HasComment());

    // A hand-made end: the list of the archive above, its trailer with a
    // 0x59 record and an archive value.
    TagRecord hand;
    hand.AddPair(0, list);
    uint8_t record[20];
    for (int i = 0; i < 20; ++i) record[i] = uint8_t(0xA0 + i);
    hand.Add(0x59, record, sizeof record);
    hand.AddU32(0x9d, 5);
    // Keeps the filler and the list at their old offsets, so the list pair taken from the first
    // archive still points to the right bytes.
    Bytes end(archive.begin(), archive.end() - 8 - trailer.size());
    Bytes t2 = hand.Serialize();
    end.insert(end.end(), t2.begin(), t2.end());
    B::AppendLe32(end, uint32_t(t2.size()));
    B::AppendLe32(end, kArchiveMagic);
    auto g = ImageTest::MemoryFile(end);
    ImageListReader kept(*g);
    EXPECT_FALSE(kept.IsProtected());
    EXPECT_EQ(kept.Count(), 6u);  // read at once, no password asked
    // An archive without protection accepts the absent password; PasswordProtection shows that it
    // refuses a non-empty one.
    EXPECT_TRUE(kept.CheckPassword(nullptr, 0));
    EXPECT_EQ(kept.ArchiveValue(), 5u);
    // Written again (as an appender does): 0x9d given back, 0x59 and 0x62
    // not written.
    ImageListWriter again;
    Fill(again);
    again.SetArchiveValue(kept.ArchiveValue());
    // Copying from an unprotected archive must leave the writer unprotected, even though a 0x59
    // record was present in the source.
    kept.CopyPasswordRecord(again);
    EXPECT_FALSE(again.IsProtected());
    Bytes rewritten = trailer_of(WriteArchive(again));
    TagRecord back;
    back.Parse(rewritten.data(), rewritten.size());
    back.ReadPair(0);
    EXPECT_EQ(back.ReadU32(0x9d), 5u);
    EXPECT_FALSE(back.Has(0x59));
    EXPECT_FALSE(back.Has(0x62));
    EXPECT_NO_THROW(back.CheckAllRead());
}

// The last image item takes the archive comment; its own text is dropped.
// A value record may carry disk tags, which are ignored.
TEST(ImageList, CommentsAndTolerantValueRecords) {
    uint8_t id[16] = {};
    const uint8_t own_first[] = "first", own_last[] = "last";
    struct Case {
        const char* what;
        const char* archive_comment;  // null: none
        const char* last_expected;    // null: no comment
    };
    // The first case shows that the last image loses its own text even when no archive comment
    // takes its place.
    const Case cases[] = {
        {"no archive comment", nullptr, nullptr},
        {"archive comment", "archive", "archive"},
    };
    for (const Case& c : cases) {
        ImageListWriter w;
        w.AddImage(1, 0, own_first, 5, 0, id);
        w.AddImage(2, 0, own_last, 4, 2, id);
        if (c.archive_comment)
            w.SetComment(reinterpret_cast<const uint8_t*>(c.archive_comment),
                         strlen(c.archive_comment));
        auto f = ImageTest::MemoryFile(WriteArchive(w));
        ImageListReader r(*f);
        ASSERT_EQ(r.Count(), 2u) << c.what;
        EXPECT_EQ(r.ItemAt(0)->comment, (Bytes{'f', 'i', 'r', 's', 't', 0})) << c.what;
        EXPECT_EQ(r.ItemAt(1)->hasComment, c.last_expected != nullptr) << c.what;
        if (c.last_expected) {
            // One byte more than strlen, to include the terminating zero that the reader returns.
            Bytes expected(c.last_expected, c.last_expected + strlen(c.last_expected) + 1);
            EXPECT_EQ(r.ItemAt(1)->comment, expected) << c.what;
        }
    }

    // A list of one value record with the disk tags beside its flag.
    TagRecord value;
    value.AddFlag(0x69);
    value.AddFlag(0x48);
    value.AddU32(0x49, 1);
    value.AddU32(0x12, 100);
    value.AddU8(0x4a, 63);
    value.AddU8(0x4b, 15);
    value.AddU32(0x02, 512);
    Bytes rec = value.Serialize();
    Bytes archive(16, 0);
    // A record in the list is preceded by a 16-bit length that counts its own two bytes, hence the
    // + 2. The list holds just this record, so its size in the trailer is the same number.
    B::AppendLe16(archive, uint16_t(rec.size() + 2));
    archive.insert(archive.end(), rec.begin(), rec.end());
    TagRecord t;
    t.AddPair(0, PositionPair{16, uint32_t(rec.size() + 2)});
    Bytes tb = t.Serialize();
    archive.insert(archive.end(), tb.begin(), tb.end());
    B::AppendLe32(archive, uint32_t(tb.size()));
    B::AppendLe32(archive, kArchiveMagic);
    auto f = ImageTest::MemoryFile(archive);
    ImageListReader r(*f);
    ASSERT_EQ(r.Count(), 2u);  // the implicit image, then the value
    EXPECT_EQ(r.ItemAt(1)->kind, ItemKind::Value);
    EXPECT_EQ(r.ItemAt(1)->value, 2u);
}

TEST(ImageList, PasswordProtection) {
    ImageListWriter w;
    Fill(w);
    const uint8_t pw[] = "secret";
    w.SetPassword(pw, 6);
    Bytes archive = WriteArchive(w);
    auto f = ImageTest::MemoryFile(archive);
    ImageListReader r(*f);
    EXPECT_TRUE(r.IsProtected());
    // The items stay hidden until a password is accepted. The failed attempts below leave the
    // reader usable, so the right password still opens the list.
    EXPECT_EQ(r.Count(), 0u);
    EXPECT_FALSE(r.CheckPassword(nullptr, 0));
    EXPECT_FALSE(r.CheckPassword(reinterpret_cast<const uint8_t*>("secreT"), 6));
    EXPECT_EQ(r.Count(), 0u);
    EXPECT_TRUE(r.CheckPassword(pw, 6));
    EXPECT_EQ(r.Count(), 6u);

    ImageListWriter plain;
    Fill(plain);
    Bytes open_archive = WriteArchive(plain);
    auto g = ImageTest::MemoryFile(open_archive);
    ImageListReader open(*g);
    EXPECT_TRUE(open.CheckPassword(nullptr, 0));
    // Nothing is protected here, but a non-empty password does not match and is refused.
    EXPECT_FALSE(open.CheckPassword(pw, 6));
}

// The archive end built by hand: trailer record, its length, the magic.
Bytes HandMadeEnd(uint64_t data, const TagRecord& trailer, uint32_t length_override = 0,
                  uint32_t magic = kArchiveMagic) {
    Bytes out(data, 0);
    Bytes t = trailer.Serialize();
    out.insert(out.end(), t.begin(), t.end());
    // An override of 0 means the real length, so a stored length of 0 cannot be asked for here and
    // has to be patched in afterwards.
    B::AppendLe32(out, length_override ? length_override : uint32_t(t.size()));
    B::AppendLe32(out, magic);
    return out;
}

TEST(ImageList, DamagedEndsAreRefused) {
    ImageListWriter w;
    Fill(w);
    Bytes good = WriteArchive(w);
    // Every truncation: refused, never crashing.
    for (size_t n = 0; n < good.size(); n += (n < kDataBytes - 16 ? 97 : 1)) {
        auto f = ImageTest::MemoryFile(Bytes(good.begin(), good.begin() + n));
        uint32_t number = RaisedNumber([&] { ImageListReader r(*f); });
        EXPECT_TRUE(number == Err::ImageCorrupted || number == Err::ReadError) << n;
    }
    TagRecord t;
    // With 32 data bytes this list covers 16 to 24 and lies inside the file, but its zero bytes
    // are no valid records. With 20 data bytes the same pair runs 4 bytes into the trailer.
    t.AddPair(0, PositionPair{16, 8});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    TagRecord huge;
    huge.AddPair(0, PositionPair{16, 0xFFFFFF00u});
    TagRecord past;
    past.AddPair(0, PositionPair{0xFFFFFFFFFFFFull, 8});
    TagRecord unknown;
    // The same unreadable list as in t, yet another error is expected: the unknown tag has to be
    // reported before the items are parsed.
    unknown.AddPair(0, PositionPair{16, 8});
    unknown.AddU8(0x77, 1);
    const Case cases[] = {
        {"wrong magic", HandMadeEnd(32, t, 0, 0x94E18A2C)},
        {"L = 0", HandMadeEnd(32, t, 0xFFFFFFFF) /* replaced below */},
        {"L larger than the file", HandMadeEnd(32, t, 1000)},
        {"list size larger than the file", HandMadeEnd(32, huge)},
        {"list past the end", HandMadeEnd(32, past)},
        {"list overlapping the trailer", HandMadeEnd(20, t)},
        {"items that do not parse", HandMadeEnd(32, t)},
        {"unknown trailer tag", HandMadeEnd(32, unknown)},
        {"shorter than 8 bytes", Bytes{1, 2, 3}},
    };
    for (Case c : cases) {
        // The loop takes each case by value, so the length field, 8 bytes from the end, can be
        // overwritten in the copy.
        if (std::string(c.what) == "L = 0") B::PutLe32(&c.bytes[c.bytes.size() - 8], 0);
        auto f = ImageTest::MemoryFile(c.bytes);
        uint32_t number = RaisedNumber([&] { ImageListReader r(*f); });
        uint32_t expected = std::string(c.what) == "unknown trailer tag"
                                ? Err::UnsupportedImageVersion
                                : Err::ImageCorrupted;
        EXPECT_EQ(number, expected) << c.what;
    }
    // A 0x61 comment that begins with FF FE.
    TagRecord ff;
    // Text beginning with the UTF-16 mark belongs under tag 0x22, so under 0x61 it counts as
    // damage.
    const uint8_t bad[] = {0xFF, 0xFE, 'x'};
    ff.Add(0x61, bad, 3);
    auto f = ImageTest::MemoryFile(HandMadeEnd(8, ff));
    EXPECT_EQ(RaisedNumber([&] { ImageListReader r(*f); }), Err::ImageCorrupted);
}

TEST(ImageList, DamagedItemsAreRefusedWhole) {
    ImageListWriter w;
    Fill(w);
    Bytes good = WriteArchive(w);
    uint32_t trailer = B::GetLe32(&good[good.size() - 8]);
    // The list runs from kDataBytes up to here; the trailer and the 8 closing bytes behind it are
    // left intact, so failures come from the items alone.
    size_t list_end = good.size() - 8 - trailer;
    // Flip every byte of the item list: each read either fails with an
    // image error or gives a whole list; none crashes or half-reads.
    for (size_t i = kDataBytes; i < list_end; ++i) {
        Bytes damaged = good;
        // The mask is not zero, so the byte really changes in each round.
        damaged[i] ^= 0x41;
        auto f = ImageTest::MemoryFile(damaged);
        try {
            ImageListReader r(*f);
            EXPECT_GT(r.Count(), 0u);
        } catch (const Common::Error& e) {
            EXPECT_EQ(Processor::ModuleOf(e.Code()), 7u) << i;
        }
    }
    // A base item that is not an earlier stream.
    ImageListWriter bad;
    uint8_t id[16] = {};
    bad.AddImage(1, 0, nullptr, 0, 0, id);
    bad.AddPartitionStream(SampleVolume(), SamplePartition(0), {}, {}, {});
    // This stream is item 2, so base 2 names itself; 1 would be the valid choice. The writer
    // accepts it and the reader must catch it.
    bad.AddPartitionStream(SampleVolume(), SamplePartition(2), {}, {}, {});
    auto f = ImageTest::MemoryFile(WriteArchive(bad));
    EXPECT_EQ(RaisedNumber([&] { ImageListReader r(*f); }), Err::ImageCorrupted);
    // A stream that points past the item list.
    ImageListWriter beyond;
    beyond.AddImage(1, 0, nullptr, 0, 0, id);
    // One byte at 4096 is the first byte of the list itself, just beyond the last place stream
    // data may occupy.
    beyond.AddPartitionStream(SampleVolume(), PartitionRecord(), PositionPair{kDataBytes, 1}, {},
                              {});
    auto g = ImageTest::MemoryFile(WriteArchive(beyond));
    EXPECT_EQ(RaisedNumber([&] { ImageListReader r(*g); }), Err::ImageCorrupted);
}

TEST(ImageList, DamagedProtectedListStaysRefused) {
    ImageListWriter w;
    Fill(w);
    const uint8_t pw[] = "pw";
    w.SetPassword(pw, 2);
    Bytes archive = WriteArchive(w);
    archive[kDataBytes] ^= 0xFF;  // the first record's length
    auto f = ImageTest::MemoryFile(archive);
    // The constructor succeeds although the list is damaged, because a protected list is not
    // parsed before the password is accepted. The error therefore comes from CheckPassword, even
    // with the right password.
    ImageListReader r(*f);
    EXPECT_EQ(RaisedNumber([&] { r.CheckPassword(pw, 2); }), Err::ImageCorrupted);
    // Asked again, the list does not pass for an empty one.
    EXPECT_EQ(RaisedNumber([&] { r.CheckPassword(pw, 2); }), Err::ImageCorrupted);
    EXPECT_EQ(r.Count(), 0u);
}

// Both fields enter the cylinder formula (sectors - 1) / heads / sectors per track: a sector count
// of 0 would wrap around, and a track size of 0 would divide by zero. The reader answers with an
// unsupported version, not with corruption.
TEST(ImageList, DiskRecordWithoutGeometryIsRefused) {
    for (int field = 0; field < 2; ++field) {
        ImageListWriter w;
        DiskRecord d = SampleDisk();
        if (field == 0)
            d.sectorCount = 0;
        else
            d.sectorsPerTrack = 0;
        uint8_t id[16] = {};
        w.AddImage(1, 0, nullptr, 0, 0, id);
        w.AddDisk(d, PositionPair{0, 10});
        auto f = ImageTest::MemoryFile(WriteArchive(w));
        EXPECT_EQ(RaisedNumber([&] { ImageListReader r(*f); }), Err::UnsupportedImageVersion)
            << field;
    }
}

TEST(ImageList, WriterErrors) {
    ImageListWriter empty;
    auto f = ImageTest::MemoryFile();
    EXPECT_EQ(ImageTest::RaisedText([&] { empty.WriteEnd(*f, 0); }),
              "Internal error: can't create empty archive");
    ImageListWriter hide;
    PartitionRecord p;
    // Mode 2 in SamplePartition is written without complaint; 3 is outside the known modes.
    p.hideMode = 3;
    uint8_t id[16] = {};
    hide.AddImage(1, 0, nullptr, 0, 0, id);
    hide.AddPartitionStream(SampleVolume(), p, {}, {}, {});
    EXPECT_EQ(ImageTest::RaisedText([&] { hide.WriteEnd(*f, 0); }),
              "Internal error: unknown hide mode");
    // The same file went through both refused writes, so its size of 0 shows that the items are
    // checked before the first byte goes out.
    EXPECT_EQ(f->GetSize(), 0);  // nothing written before the check
    // A stream that holds an error: "Write error" with it as the cause.
    ImageListWriter w;
    Fill(w);
    // The error is planted before the call, so WriteEnd must notice a stream that has already
    // failed and wrap that error.
    f->RecordError(0, Processor::Err::WriteError);
    try {
        w.WriteEnd(*f, 0);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.Code(), Err::WriteError);
        EXPECT_EQ(e.GetCause().Code(), Processor::Err::WriteError);
    }
}

// The crypt text of "openssl passwd -1" decoded to the 16 raw bytes.
bool DecodeCrypt(const std::string& text, uint8_t out[16]) {
    static const std::string alphabet =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    size_t dollar = text.rfind('$');
    // 23 is the last dollar sign plus 22 characters. 16 bytes are 128 bits, and at 6 bits a
    // character that takes 22.
    if (dollar == std::string::npos || text.size() < dollar + 23) return false;
    std::string enc = text.substr(dollar + 1, 22);
    auto value = [&](size_t at, int chars) {
        uint32_t v = 0;
        // The first character holds the lowest 6 bits: "./" gives 0 + (1 << 6) = 64.
        for (int i = 0; i < chars; ++i) v |= uint32_t(alphabet.find(enc[at + i])) << (6 * i);
        return v;
    };
    // MD5-crypt stores the digest bytes interleaved. Four characters give 24 bits, and the first
    // index in a row takes the highest byte. The five rows cover 15 bytes, all but number 11.
    const int groups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
    for (int g = 0; g < 5; ++g) {
        uint32_t v = value(size_t(g) * 4, 4);
        out[groups[g][0]] = uint8_t(v >> 16);
        out[groups[g][1]] = uint8_t(v >> 8);
        out[groups[g][2]] = uint8_t(v);
    }
    // The byte left over from the groups has two characters of its own, 12 bits of which the low 8
    // count.
    out[11] = uint8_t(value(20, 2));
    return true;
}

TEST(ImageListIntegration, PasswordDigestEqualsOpensslMd5Crypt) {
    if (!TestSupport::RequireTool("openssl")) return;
    std::string openssl = TestSupport::FindTool("openssl");
    // Each salt must have exactly four characters, since that many are copied into the record
    // further down.
    const char* salts[] = {"abcd", "Zz09", "./x."};
    // The last password is longer than the 16 bytes of an MD5 digest, so the digest has to be
    // repeated to cover it, which the short ones do not exercise.
    const char* passwords[] = {"secret", "a", "a much longer password of more than sixteen bytes"};
    for (const char* salt : salts) {
        for (const char* pw : passwords) {
            Platform::RunResult r = Platform::Run({openssl, "passwd", "-1", "-salt", salt, pw});
            ASSERT_TRUE(r.started);
            ASSERT_EQ(r.status, 0) << r.err;
            uint8_t expected[16];
            ASSERT_TRUE(DecodeCrypt(r.out.substr(0, r.out.find('\n')), expected)) << r.out;
            // Through an archive: the trailer's record and the reader's check.
            PasswordDigestRecord rec{};
            std::memcpy(rec.salt, salt, 4);
            // Reads the salt from the record and puts the digest into the same record, so the salt
            // must be copied in first.
            Md5::KeyedDigest(rec, reinterpret_cast<const uint8_t*>(pw), strlen(pw));
            EXPECT_EQ(0, std::memcmp(rec.digest, expected, 16)) << salt << " " << pw;
            ImageListWriter w;
            Fill(w);
            // Hands over the finished record in place of the password, so the reader's check runs
            // against a digest already proved equal to openssl's.
            w.SetProtection(true, rec);
            Bytes archive = WriteArchive(w);
            auto f = ImageTest::MemoryFile(archive);
            ImageListReader reader(*f);
            EXPECT_TRUE(reader.CheckPassword(reinterpret_cast<const uint8_t*>(pw), strlen(pw)));
        }
    }
}

}  // namespace
}  // namespace resizer
