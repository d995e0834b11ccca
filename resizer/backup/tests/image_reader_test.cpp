/*
 * Builds small archives in memory with the image builder, opens them with the reader and compares
 * what comes back with the source disk. SourceArchive is the shared fixture: its constructor runs
 * the whole backup, keeps the source disk as the expected contents and leaves the finished archive
 * in bytes, from which Open makes a fresh reader for each use. Tests that damage or truncate an
 * archive change a copy of those bytes, so the fixture stays good. The item numbers 0 to 3 used by
 * the tests follow from the order of the builder calls in that constructor, and a change there
 * shifts them. The last test feeds readers into new builders and reads the result back.
 */
#include "resizer/backup/image_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "file/control_codes.h"
#include "file/time_zone_flag.h"
#include "processor/errors_runtime.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/tests/stream_fixture.h"
#include "storage/archive_disk.h"
#include "storage/da_computer.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::kSector;
using ImageTest::MemoryDisk;
using ImageTest::RaisedNumber;

// The saved sectors 0 to 2047 and the volume's sectors 2048 to 4047 touch without overlapping. The
// volume ends 48 sectors before the end of the disk, so the last sectors belong to neither item.
constexpr uint64_t kDisk = 4096, kStart = 2048, kSize = 2000;

// A disk whose sectors carry their numbers, with the first 2048 sectors
// saved as the disk's own and one volume imaged: items 0 (image), 1
// (disk), 2 (value), 3 (partition stream).
struct SourceArchive {
    // A null password leaves the archive unprotected. The offset goes into the source pattern, so
    // two archives built with different offsets hold different sectors and a mix-up between them
    // shows in a comparison.
    explicit SourceArchive(const char* password = nullptr, uint32_t codec = 1,
                           uint64_t offset = 0) {
        Bytes data = ImageTest::SourceSectors(offset, kDisk);
        std::memcpy(disk.bytes.data(), data.data(), data.size());
        // The builder owns the BorrowedFile but not the file behind it. That stays with the
        // fixture, so its contents can still be fetched once the builder has closed the archive.
        BackupImageBuilderImp builder(std::make_unique<ImageTest::BorrowedFile>(file.get()));
        BuilderParameters p;
        // The parameters are fetched first, so those not set below keep the values the builder
        // gave.
        builder.GetParameters(p);
        p.codec = codec;
        p.chunkSize = 32 * 1024;
        p.workers = 2;
        builder.SetParameters(p);
        // The length leaves out the terminating zero, as the lengths given to CheckPassword in the
        // tests do: "secret" counts 6.
        if (password)
            builder.SetPassword(reinterpret_cast<const uint8_t*>(password), std::strlen(password));
        builder.SetComment("the example");
        record.number = 1;
        record.sectorCount = kDisk;
        record.sectorsPerTrack = 63;
        record.headsMinusOne = 254;
        record.sectorSize = kSector;
        record.model = "Memory disk";
        SectorRange own{0, kStart};
        // Three calls from here on yield four items. The image item 0 gets no call of its own and
        // stands in front of the disk item 1; the value and the partition stream follow as 2 and
        // 3.
        EXPECT_FALSE(builder.BackUpDisk(record, disk, &own, 1, nullptr, {}, false).Failed());
        EXPECT_FALSE(builder.AddValueItem(2).Failed());
        VolumeInfo v;
        v.disk = &disk;
        v.sectorSize = kSector;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        PartitionRecord part;
        part.typeByte = 0x83;
        EXPECT_FALSE(builder.BackUpPlainVolume(v, part, {}, false).Failed());
        EXPECT_FALSE(builder.Close().Failed());
        // The snapshot is taken after Close, so it holds the finished archive.
        bytes = ImageTest::Contents(*file);
    }
    // A failed open is recorded without ending the test, and the returned pointer may then be
    // null. Callers that go on to use the reader for long assert it first.
    std::unique_ptr<BackupImageReader> Open(const Bytes& content) {
        std::unique_ptr<BackupImageReader> r;
        Common::Error e = CreateBackupImageReader(ImageTest::MemoryFile(content), r);
        EXPECT_FALSE(e.Failed()) << e.Code();
        return r;
    }
    std::unique_ptr<BackupImageReader> Open() { return Open(bytes); }

    // These members are initialised before the constructor body, which already writes to disk and
    // file. Afterwards disk is what the tests compare against and must not be changed.
    MemoryDisk disk{kDisk};
    std::unique_ptr<rio_file> file{ImageTest::MemoryFile()};
    DiskRecord record;
    Bytes bytes;
};

// Without e a returned error is dropped, and a failed read shows up when the caller compares the
// bytes. With e the caller gets the error, or a clear one after success.
Bytes ReadAll(Fdisk::SimpleDisk& d, uint64_t first, uint64_t count, Common::Error* e = nullptr) {
    Bytes out(size_t(count) * kSector);
    Common::Error r = d.IoOp(Fdisk::SimpleDisk::kRead, first, out.data(), count);
    if (e) *e = r;
    return out;
}

// The process's zone for a while (the C library reads TZ).
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        // The old value is copied into a string because the pointer from getenv need not survive
        // the setenv that follows.
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set is removed again instead of being set to an empty text, which
    // the C library treats differently; that is why old_ is optional. The tzset call makes the
    // library take up the restored value.
    ~ScopedZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// An image stamped in local time, two hours east of UTC: without the flag
// the process's zone is taken off again; with the flag (the program set the
// system's zone itself) the time is shown as stamped.
TEST(BackupImageReader, TheTimeZoneFlagShowsTheStoredTime) {
    // In a TZ value the offset counts westward, so -2 means two hours east of UTC. The guard is
    // declared before the archive, so building and reading both happen in this zone.
    ScopedZone zone("<+02>-2");
    SourceArchive a;
    auto first = a.Open();
    const uint32_t shifted = first->GetImageTime(0);
    // The flag is shared by all readers in the process, so it is set back to 0 below before the
    // test ends.
    SetTimeZoneFlag(1);
    // This needs a new reader, since the first one has already settled its answer for item 0.
    const uint32_t stored = a.Open()->GetImageTime(0);
    // Computed once per item: a reader keeps what it first answered.
    EXPECT_EQ(first->GetImageTime(0), shifted);
    SetTimeZoneFlag(0);
    // Two hours are 7200 seconds. The difference is taken in signed 64 bits, so a result the wrong
    // way round appears as -7200 and not as a huge unsigned number.
    EXPECT_EQ(int64_t(stored) - int64_t(shifted), 7200);
    EXPECT_EQ(a.Open()->GetImageTime(0), shifted);
}

TEST(BackupImageReader, ItemsStreamsAndSavedSectorsReadBack) {
    SourceArchive a;
    auto r = a.Open();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->GetItemCount(), 4u);
    EXPECT_EQ(r->GetItemKind(0), 1u);
    EXPECT_EQ(r->GetItemKind(1), 2u);
    EXPECT_EQ(r->GetItemKind(2), 3u);
    EXPECT_EQ(r->GetItemKind(3), 4u);
    // Index 4 is one past the last item. Asking for its kind gives 0 and raises nothing, so a
    // caller can probe an index this way.
    EXPECT_EQ(r->GetItemKind(4), 0u);
    EXPECT_EQ(r->GetImageType(0), 0u);
    EXPECT_EQ(r->GetImageTime(0), r->GetImageTime(0));
    EXPECT_NE(r->GetImageId(0), nullptr);
    ASSERT_NE(r->GetArchiveComment(), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(r->GetArchiveComment()->data()), "the example");
    // An unprotected archive accepts the empty password and refuses any other.
    EXPECT_TRUE(r->CheckPassword(nullptr, 0));
    EXPECT_FALSE(r->CheckPassword(reinterpret_cast<const uint8_t*>("x"), 1));
    uint32_t value = 0;
    // The 2 expected here is the argument given to AddValueItem; that it equals the item's index
    // is chance.
    r->GetItemValue(2, value);
    EXPECT_EQ(value, 2u);
    DiskRecord d;
    r->GetDiskInfo(1, d);
    EXPECT_EQ(d.sectorCount, kDisk);
    EXPECT_EQ(d.model, "Memory disk");
    // Item 3 is a partition stream, so asking for its disk record raises an error instead of
    // filling d with something unrelated.
    EXPECT_EQ(RaisedNumber([&] { r->GetDiskInfo(3, d); }), Err::InvalidFormat);

    VolumeInfo v;
    PartitionRecord p;
    r->GetStreamInfo(3, v, p);
    EXPECT_EQ(v.firstSector, kStart);
    EXPECT_EQ(v.partitionSectors, kSize);
    EXPECT_EQ(p.typeByte, 0x83);
    auto s = r->OpenStream(3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->SectorCount(), kSize);
    EXPECT_TRUE(ReadAll(*s, 0, kSize) == a.disk.Range(kStart, kSize));
    EXPECT_TRUE(ReadAll(*s, kSize - 1, 1) == a.disk.Range(kStart + kSize - 1, 1));
    Common::Error e;
    // The first of the two sectors, 1999, exists and the second does not. The request fails as a
    // whole, and the error is returned by IoOp, not raised.
    ReadAll(*s, kSize - 1, 2, &e);
    EXPECT_EQ(e.Code(), Err::Internal);

    // A disk stream is addressed by the disk's own sector numbers. Sector 2048 exists on the
    // 4096-sector disk but was not saved, so reading it gives ReadError, unlike the Internal error
    // for a read past the end of the partition stream.
    auto saved = r->OpenDiskStream(1);
    EXPECT_TRUE(ReadAll(*saved, 0, kStart) == a.disk.Range(0, kStart));
    ReadAll(*saved, kStart, 1, &e);
    EXPECT_EQ(e.Code(), Err::ReadError);
    EXPECT_EQ(r->GetItemListPosition() > 0, true);
}

TEST(BackupImageReader, ProtectedArchiveShowsNothingBeforeTheRightPassword) {
    SourceArchive a("secret");
    auto r = a.Open();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetItemCount(), 0u);
    // Opening a protected archive succeeds, but its items stay hidden: the count is 0, and index 3
    // is refused like an item that does not exist.
    EXPECT_EQ(RaisedNumber([&] { r->OpenStream(3); }), Err::InvalidFormat);
    EXPECT_FALSE(r->CheckPassword(nullptr, 0));
    // The wrong password has the right length and differs in the case of one letter, so a check of
    // the length alone would not pass this test.
    EXPECT_FALSE(r->CheckPassword(reinterpret_cast<const uint8_t*>("secreT"), 6));
    EXPECT_EQ(r->GetItemCount(), 0u);
    // CheckPassword changes the reader: after the right password the same object shows its items
    // and can decode their streams. The two failed attempts before it do not spoil this one.
    EXPECT_TRUE(r->CheckPassword(reinterpret_cast<const uint8_t*>("secret"), 6));
    EXPECT_EQ(r->GetItemCount(), 4u);
    auto s = r->OpenStream(3);
    ASSERT_TRUE(s);
    EXPECT_TRUE(ReadAll(*s, 0, kSize) == a.disk.Range(kStart, kSize));
}

// Every truncation is refused with an engine error; a flipped byte in any
// of the metadata (tails, maps, item list, trailer) is refused or read
// around, never a crash, never another kind of failure.
TEST(BackupImageReader, HostileArchivesAreRefused) {
    SourceArchive a(nullptr, 1);
    // The lengths are sampled in steps of 97 bytes, beginning with 0, an empty archive.
    for (size_t cut = 0; cut < a.bytes.size(); cut += 97) {
        std::unique_ptr<BackupImageReader> r;
        Common::Error e = CreateBackupImageReader(
            ImageTest::MemoryFile(Bytes(a.bytes.begin(), a.bytes.begin() + cut)), r);
        EXPECT_TRUE(e.Failed()) << cut;
        // The upper 16 bits of a code tell which group of errors it belongs to, and the engine's
        // own have 7 there.
        EXPECT_EQ(e.Code() >> 16, 7u) << cut;
    }
    std::unique_ptr<BackupImageReader> none;
    EXPECT_EQ(CreateBackupImageReader(nullptr, none).Code(), Err::ReadError);

    auto good = a.Open();
    VolumeInfo v;
    PartitionRecord p;
    good->GetStreamInfo(3, v, p);
    // The metadata lies behind the last chunk.
    uint64_t meta = 0;
    {
        auto s = good->OpenStream(3);
        // The highest end of any chunk is searched for, so the result does not depend on the order
        // in which the chunks were written. Flips start at that byte.
        const ImageStream& st = s->Stream();
        for (uint32_t c = 0; c < st.GetChunkCount(); ++c)
            meta = std::max(meta, st.GetChunkPosition(c) + st.GetChunkSize(c));
    }
    int opened = 0;
    for (size_t at = size_t(meta); at < a.bytes.size(); ++at) {
        // Each round damages a fresh copy, so exactly one byte differs from the good archive. The
        // mask is not zero, so the byte surely changes.
        Bytes bytes = a.bytes;
        bytes[at] ^= 0x5A;
        std::unique_ptr<BackupImageReader> r;
        // A refusal at opening is a good outcome for this byte, and the loop goes on to the next
        // one.
        if (CreateBackupImageReader(ImageTest::MemoryFile(bytes), r).Failed()) continue;
        ++opened;
        for (uint32_t i = 0; i < r->GetItemCount(); ++i) {
            // RaisedNumber gives 0 when nothing is raised. Kinds 4 and 2 are the partition stream
            // and the disk; the others have no sectors to read.
            const uint32_t code = RaisedNumber([&] {
                if (r->GetItemKind(i) == 4) {
                    auto s = r->OpenStream(i);
                    if (s) ReadAll(*s, 0, s->SectorCount());
                } else if (r->GetItemKind(i) == 2) {
                    auto d = r->OpenDiskStream(i);
                    ReadAll(*d, 0, 16);
                }
            });
            EXPECT_TRUE(code == 0 || (code >> 16) == 7) << at << " " << code;
        }
    }
    // If every flip were refused at opening, the reads above would never run and the loop would
    // prove nothing about them.
    EXPECT_GT(opened, 0);
}

// An archive medium that counts the control codes it is sent and answers
// "DMNT" with a failure, as a drive that cannot eject does.
class ReleasingMedium : public ri_file {
public:
    // The reader takes ownership of the medium, so the count lives in the test and is reached
    // through a pointer that must outlive the medium.
    ReleasingMedium(std::unique_ptr<rio_file> inner, uint32_t* releases)
        : inner_(std::move(inner)), releases_(releases) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        inner_->Read(buffer, size, count);
        // The inner file's error is moved to this object, because the reader looks at the wrapper
        // and would otherwise take a failed read for a good one.
        if (inner_->Failed()) SetError(inner_->TakeError());
    }
    void Rewind() override { inner_->Rewind(); }
    int64_t GetSize() override { return inner_->GetSize(); }
    int64_t SeekSet(int64_t position) override { return inner_->SeekSet(position); }
    int64_t SeekCurrent(int64_t delta) override { return inner_->SeekCurrent(delta); }
    int64_t SeekEnd(int64_t delta) override { return inner_->SeekEnd(delta); }
    void Control(control_message* message) override {
        // Other messages get the base class's answer and are not passed to the inner file.
        if (message->tag != ControlTag::ReleaseMedium) return ri_file::Control(message);
        ++*releases_;
        RecordError(COMMON_HERE, Processor::Err::ReadError);
    }

private:
    std::unique_ptr<rio_file> inner_;
    uint32_t* releases_;
};

// DismountMedia asks the medium to let go only while the archive stream
// holds no error, and whatever error the medium then answers is dropped:
// the archive stays readable.
TEST(BackupImageReader, DismountMediaReleasesAHealthyMediumOnly) {
    SourceArchive a;
    for (const bool held_error : {false, true}) {
        SCOPED_TRACE(held_error ? "stream holds an error" : "stream clean");
        uint32_t releases = 0;
        // The implementation class is built directly, because the test needs its archive stream to
        // plant an error there.
        BackupImageReaderImp r(
            std::make_unique<ReleasingMedium>(ImageTest::MemoryFile(a.bytes), &releases));
        if (held_error) r.ArchiveStream().RecordError(COMMON_HERE, Processor::Err::ReadError);
        r.DismountMedia();
        EXPECT_EQ(releases, held_error ? 0u : 1u);
        // The stream ends up without an error in both rounds. With {false} that is the medium's
        // answer being dropped, with {true} the error planted before the call, which DismountMedia
        // also clears.
        EXPECT_FALSE(r.ArchiveStream().Failed());
        auto s = r.OpenStream(3);
        ASSERT_TRUE(s);
        EXPECT_TRUE(ReadAll(*s, 0, kSize) == a.disk.Range(kStart, kSize));
    }
}

// The disk model's archive disk reads the saved sectors through the
// reader.
TEST(BackupImageReader, ArchiveDiskReadsTheSavedSectors) {
    SourceArchive a;
    auto r = a.Open();
    auto* access = dynamic_cast<archive_access*>(r.get());
    ASSERT_NE(access, nullptr);
    archive_disk_record rec;
    // Through this interface a wrong kind of item comes back as a failed error, whereas
    // GetDiskInfo raises one.
    EXPECT_TRUE(access->disk_record(3, &rec).Failed());
    ASSERT_FALSE(access->disk_record(1, &rec).Failed());
    // This is the number of the last sector of the whole disk, 4095, and says nothing about how
    // many were saved.
    EXPECT_EQ(rec.last_sector, kDisk - 1);
    EXPECT_EQ(rec.max_head, 254u);
    EXPECT_STREQ(rec.model, "Memory disk");
    // The computer is ended with release, not delete. The block below makes sure the disk that
    // uses it is gone by then.
    auto* computer = new plain_computer;
    {
        archive_disk disk(computer, 1, access, 0);
        EXPECT_EQ(disk.position(), 1u);
        EXPECT_TRUE(disk.is_copied());
        Bytes got(4 * kSector);
        ASSERT_FALSE(disk.Read(0, got.data(), 4).Failed());
        EXPECT_TRUE(got == a.disk.Range(0, 4));
        // Sector 2048 lies below last_sector but was not saved, so the read fails instead of
        // returning made-up contents.
        EXPECT_TRUE(disk.Read(kStart, got.data(), 1).Failed());
    }
    computer->release();
}

// Two images (copied in from two archives) copied on into a new archive:
// the copy opens and reads both, with no base index.
TEST(CopyImages, TwoImagesIntoANewArchive) {
    // The two archives differ in codec and in sector contents, so an image that is swapped or
    // decoded with the other's settings fails the comparison at the end.
    SourceArchive first(nullptr, 1, 0), second(nullptr, 0, 7777);
    auto r1 = first.Open(), r2 = second.Open();
    auto* i1 = dynamic_cast<BackupImageReaderImp*>(r1.get());
    auto* i2 = dynamic_cast<BackupImageReaderImp*>(r2.get());
    auto both = ImageTest::MemoryFile();
    {
        BackupImageBuilderImp b(std::make_unique<ImageTest::BorrowedFile>(both.get()));
        // Images are named by the index of their image item, not by counting images.
        const uint32_t image = 0;
        uint64_t last = 0, total = 0;
        ASSERT_FALSE(i1->CopyImages(b, &image, 1, nullptr, [&](uint64_t d, uint64_t t) {
                           last = d, total = t;
                       }).Failed());
        // The last progress report must reach the total, and the total must not be 0, or equal
        // numbers would also come from a callback that never ran.
        EXPECT_EQ(last, total);
        EXPECT_GT(total, 0u);
        // The archive is readable between the images.
        auto middle = ImageTest::Contents(*both);
        std::unique_ptr<BackupImageReader> m;
        ASSERT_FALSE(CreateBackupImageReader(ImageTest::MemoryFile(middle), m).Failed());
        EXPECT_EQ(m->GetItemCount(), 4u);
        // The second image goes through the same builder, which is still open after the snapshot
        // in the middle.
        ASSERT_FALSE(i2->CopyImages(b, &image, 1, nullptr, {}).Failed());
        EXPECT_FALSE(b.Close().Failed());
    }
    // Item 1 is a disk and not an image.
    const uint32_t bad = 1;
    {
        // The refused copy gets a builder and file of its own, so it cannot touch the archive the
        // rest of the test uses.
        auto scratch = ImageTest::MemoryFile();
        BackupImageBuilderImp b(std::make_unique<ImageTest::BorrowedFile>(scratch.get()));
        EXPECT_EQ(RaisedNumber([&] { i1->CopyImages(b, &bad, 1, nullptr, {}); }),
                  Err::AttributeListCorrupted);
    }
    std::unique_ptr<BackupImageReader> two;
    ASSERT_FALSE(
        CreateBackupImageReader(ImageTest::MemoryFile(ImageTest::Contents(*both)), two).Failed());
    ASSERT_EQ(two->GetItemCount(), 8u);
    auto* t = dynamic_cast<BackupImageReaderImp*>(two.get());
    auto copy = ImageTest::MemoryFile();
    {
        BackupImageBuilderImp b(std::make_unique<ImageTest::BorrowedFile>(copy.get()));
        // Each image brings four items, so the second image item is number 4.
        const uint32_t images[] = {0, 4};
        ASSERT_FALSE(t->CopyImages(b, images, 2, nullptr, {}).Failed());
        EXPECT_FALSE(b.Close().Failed());
    }
    std::unique_ptr<BackupImageReader> c;
    ASSERT_FALSE(
        CreateBackupImageReader(ImageTest::MemoryFile(ImageTest::Contents(*copy)), c).Failed());
    ASSERT_EQ(c->GetItemCount(), 8u);
    const SourceArchive* sources[] = {&first, &second};
    // For k = 1 the image item is 4, the disk 5 and the partition stream 7. Each is compared with
    // the archive it first came from, after two copies.
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(c->GetItemKind(4 * k), 1u);
        VolumeInfo v;
        PartitionRecord p;
        c->GetStreamInfo(4 * k + 3, v, p);
        EXPECT_EQ(p.baseItem, 0u);
        auto s = c->OpenStream(4 * k + 3);
        ASSERT_TRUE(s);
        EXPECT_TRUE(ReadAll(*s, 0, kSize) == sources[k]->disk.Range(kStart, kSize)) << k;
        auto d = c->OpenDiskStream(4 * k + 1);
        EXPECT_TRUE(ReadAll(*d, 0, kStart) == sources[k]->disk.Range(0, kStart)) << k;
    }
    // The pointer is tested before memcmp reads 16 bytes through it. The second image keeps its
    // identifier when it is copied.
    EXPECT_EQ(
        c->GetImageId(4) != nullptr && std::memcmp(c->GetImageId(4), two->GetImageId(4), 16) == 0,
        true);
}

}  // namespace
}  // namespace resizer
