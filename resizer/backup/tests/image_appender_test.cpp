/*
 * Appends backups of a memory disk to an archive held in memory and checks that older points in
 * time stay readable. Chain holds the disk, the archive and a copy of the volume taken after each
 * successful backup, which is later compared with what the archive's streams return. An append
 * opens the archive, gives the password if there is one, sets the parameters, selects and prepares
 * the bases, backs up and closes, in that order. Further tests cover the choice of a base, a
 * failed append and damaged list entries.
 */
#include "resizer/backup/image_appender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "resizer/backup/errors.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_verify.h"
#include "resizer/backup/tests/stream_fixture.h"
#include "resizer/fs_operation.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::kSector;
using ImageTest::MemoryDisk;

// In sectors. The volume ends at 3072, inside the disk, with room before and after it.
constexpr uint64_t kDisk = 4096, kStart = 1024, kSize = 2048;

// Reads a memory file that stays the test's.
struct BorrowedReader : ri_file {
    explicit BorrowedReader(rio_file* f) : f(f) {}
    void Read(void* b, uint32_t n, uint32_t& c) override {
        f->Read(b, n, c);
        // Moves the failure over to this object, because its user asks the reader for errors and
        // never sees the inner file.
        if (f->Failed()) SetError(f->TakeError());
    }
    int64_t SeekSet(int64_t p) override { return f->SeekSet(p); }
    int64_t SeekCurrent(int64_t d) override { return f->SeekCurrent(d); }
    int64_t SeekEnd(int64_t d) override { return f->SeekEnd(d); }
    // Not owned: the file must outlive the reader.
    rio_file* f;
};

// One archive and its history. The k-th entry of states belongs to the k-th partition stream in
// the archive, so the order of backups must be the order of the streams.
struct Chain {
    Chain() {
        Bytes data = ImageTest::SourceSectors(0, kDisk);
        std::memcpy(disk.bytes.data(), data.data(), data.size());
    }
    VolumeInfo Volume() {
        VolumeInfo v;
        v.disk = &disk;
        v.sectorSize = kSector;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        return v;
    }
    // In these tests type 0 makes a full backup, 1 builds on the first stream and 2 on the latest.
    // Fields not set here keep what the builder reports.
    BuilderParameters Parameters(BackupImageBuilderImp& b, uint32_t type, uint32_t codec) {
        BuilderParameters p;
        b.GetParameters(p);
        p.codec = codec;
        p.chunkSize = 32 * 1024;
        p.workers = 2;
        p.type = type;
        return p;
    }
    // The first backup, of the builder's default type (hashes kept).
    void Full(uint32_t codec = 1, const char* password = nullptr) {
        // The builder writes through a borrowed file, so the archive stays in this object when the
        // builder is gone.
        BackupImageBuilderImp builder(std::make_unique<ImageTest::BorrowedFile>(file.get()));
        builder.SetParameters(Parameters(builder, 2, codec));
        if (password)
            builder.SetPassword(reinterpret_cast<const uint8_t*>(password), std::strlen(password));
        PartitionRecord part;
        ASSERT_FALSE(builder.BackUpPlainVolume(Volume(), part, {}, false).Failed());
        ASSERT_FALSE(builder.Close().Failed());
        // Reached only after a successful close, so states holds no entry for a backup that
        // failed.
        states.push_back(disk.Range(kStart, kSize));
    }
    // Appends one backup; returns the bytes it added.
    uint64_t Append(uint32_t type, uint32_t codec = 1, const char* password = nullptr,
                    uint32_t* failure = nullptr) {
        const uint64_t before = ImageTest::Contents(*file).size();
        std::unique_ptr<BackupImageAppender> a;
        // The reader and the writer work on the same memory file: old items are read while new
        // data is added.
        Common::Error e =
            CreateBackupImageAppender(std::make_unique<BorrowedReader>(file.get()),
                                      std::make_unique<ImageTest::BorrowedFile>(file.get()), a);
        EXPECT_FALSE(e.Failed()) << e.Code();
        if (!a) return 0;
        // Comes before the bases are selected, since a protected archive shows no items until its
        // password is accepted.
        if (password) {
            EXPECT_TRUE(
                a->SetPassword(reinterpret_cast<const uint8_t*>(password), std::strlen(password)));
        }
        a->SetParameters(Parameters(*a, type, codec));
        // A volume without a file system is laid out unaligned.
        PartitionRecord part;
        part.notAligned = true;
        // Bases are chosen for the volume as its analysis describes it.
        VolumeInfo analysed = Volume();
        AnalyseVolume(analysed);
        // The result is not checked: finding no base is a normal outcome, for example for a full
        // backup.
        a->SelectBases(analysed, part);
        EXPECT_FALSE(a->PrepareBases().Failed());
        e = a->BackUpPlainVolume(Volume(), part, {}, false);
        // Set on success as well, before the early return, so the caller gets the code either way.
        if (failure) *failure = e.Code();
        if (e.Failed()) return 0;
        EXPECT_FALSE(a->Close().Failed());
        states.push_back(disk.Range(kStart, kSize));
        return ImageTest::Contents(*file).size() - before;
    }
    // Counts sectors from the start of the volume, not of the disk.
    void Change(uint64_t sector, uint64_t count, uint8_t fill) {
        std::memset(&disk.bytes[size_t(kStart + sector) * kSector], fill, size_t(count) * kSector);
    }
    // Every stream of the archive reads as the volume at its time.
    void CheckPointsInTime(const char* password = nullptr) {
        // Opens a separate memory file with the archive's contents, so nothing the appender knew
        // can help the reading.
        BackupImageReaderImp reader(ImageTest::MemoryFile(ImageTest::Contents(*file)));
        if (password) {
            ASSERT_TRUE(reader.CheckPassword(reinterpret_cast<const uint8_t*>(password),
                                             std::strlen(password)));
        }
        EXPECT_FALSE(CheckImages(reader, nullptr, {}).Failed());
        size_t k = 0;
        for (uint32_t i = 0; i < reader.GetItemCount(); ++i) {
            if (reader.GetItemKind(i) != 4) continue;
            // Stops before states is indexed past its end if the archive holds more streams than
            // backups were made.
            ASSERT_LT(k, states.size());
            auto s = reader.OpenStream(i);
            ASSERT_TRUE(s);
            Bytes got(size_t(kSize) * kSector);
            // Reads the whole volume through one stream. For a stream with a base, unchanged
            // chunks have to come from the earlier ones.
            ASSERT_FALSE(s->IoOp(Fdisk::SimpleDisk::kRead, 0, got.data(), kSize).Failed());
            EXPECT_TRUE(got == states[k]) << "point in time " << k;
            // Item 0 is an image, so a base of 0 can only mean that the stream has none. Calling
            // this function twice would add the bases twice.
            bases.push_back(reader.ItemAt(i)->partition.baseItem);
            ++k;
        }
        // Catches streams that are missing, which the loop alone would not notice.
        EXPECT_EQ(k, states.size());
    }

    MemoryDisk disk{kDisk};
    std::unique_ptr<rio_file> file{ImageTest::MemoryFile()};
    std::vector<Bytes> states;
    std::vector<uint32_t> bases;
};

TEST(ImageAppender, FullIncrementalIncrementalDifferentialRestoreTheirTimes) {
    Chain c;
    c.Full();
    const uint64_t full = ImageTest::Contents(*c.file).size();
    // Unchanged: no chunk data at all, only the tail, hashes and list.
    const uint64_t unchanged = c.Append(2);
    EXPECT_LT(unchanged, full / 10);
    c.Change(100, 3, 0x11);
    c.Change(1500, 64, 0x22);
    c.Append(2);
    c.Change(700, 1, 0x33);
    // Built on the first stream, not the latest, so it has to carry all three changes made since
    // the full backup.
    c.Append(1);
    c.CheckPointsInTime();
    // Item indices: image 0, stream 1; image 2, stream 3 (base 1); image 4,
    // stream 5 (base 3, the latest); image 6, stream 7 (base 1, the first).
    EXPECT_EQ(c.bases, (std::vector<uint32_t>{0, 1, 3, 1}));
}

// The last case is the counterpart: with type and codec that fit, the same steps do use the stream
// at item 1 as base.
TEST(ImageAppender, BasesThatDoNotFitAreNotUsed) {
    struct Case {
        const char* what;
        uint32_t type;
        uint32_t codec;
        uint32_t base;
    } cases[] = {
        {"full", 0, 1, 0},
        {"store-only against a deflate base", 2, 0, 0},
        {"incremental", 2, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Chain c;
        c.Full(1);
        c.Change(10, 10, 0x44);
        c.Append(k.type, k.codec);
        c.CheckPointsInTime();
        ASSERT_EQ(c.bases.size(), 2u);
        EXPECT_EQ(c.bases[1], k.base);
        // The appended image is not the head: its type is stored, and a
        // full one reads back as full rather than as incremental.
        BackupImageReaderImp reader(ImageTest::MemoryFile(ImageTest::Contents(*c.file)));
        // Image and stream twice over, so the appended image is item 2.
        ASSERT_EQ(reader.GetItemCount(), 4u);
        ASSERT_EQ(reader.ItemAt(2)->kind, ItemKind::Image);
        EXPECT_EQ(reader.ItemAt(2)->type, k.type);
    }
}

// A base is looked for only among streams of the same volume: every field
// that names it must agree, the others may change between backups.
TEST(ImageAppender, ABaseIsChosenOnlyForTheSameVolume) {
    struct Case {
        const char* what;
        std::function<void(VolumeInfo&, PartitionRecord&)> change;
        bool chosen;
    } cases[] = {
        {"the same volume", [](VolumeInfo&, PartitionRecord&) {}, true},
        {"another sector size", [](VolumeInfo& v, PartitionRecord&) { v.sectorSize = 4096; },
         false},
        {"another start", [](VolumeInfo& v, PartitionRecord&) { ++v.firstSector; }, false},
        {"a grown volume", [](VolumeInfo& v, PartitionRecord&) { ++v.partitionSectors; }, false},
        {"another file system", [](VolumeInfo& v, PartitionRecord&) { v.type = kFsExt2; }, false},
        {"another file-system size", [](VolumeInfo& v, PartitionRecord&) { ++v.fsSectors; }, false},
        {"another block size", [](VolumeInfo& v, PartitionRecord&) { v.sectorsPerBlock *= 2; },
         false},
        {"another block count", [](VolumeInfo& v, PartitionRecord&) { ++v.blockCount; }, false},
        {"processor value A", [](VolumeInfo& v, PartitionRecord&) { ++v.layoutWords[kLayoutA]; },
         false},
        {"processor value B", [](VolumeInfo& v, PartitionRecord&) { ++v.layoutWords[kLayoutB]; },
         false},
        {"processor byte C", [](VolumeInfo& v, PartitionRecord&) { ++v.layoutWords[kLayoutC]; },
         false},
        {"processor value D", [](VolumeInfo& v, PartitionRecord&) { ++v.layoutWords[kLayoutD]; },
         false},
        {"processor value F", [](VolumeInfo& v, PartitionRecord&) { ++v.layoutWords[kLayoutF]; },
         false},
        {"another partition", [](VolumeInfo&, PartitionRecord& r) { r.id[3] ^= 1; }, false},
        // What changes with use does not make it another volume.
        {"fewer free blocks", [](VolumeInfo& v, PartitionRecord&) { ++v.freeBlocks; }, true},
        {"processor value E",
         [](VolumeInfo& v, PartitionRecord&) { ++v.layoutWords[kLayoutD + 1]; }, true},
        {"processor value G", [](VolumeInfo& v, PartitionRecord&) { ++v.layoutWords[kLayoutG]; },
         true},
    };
    // One full backup serves all cases. An appender is opened for each of them but only selects;
    // no case goes on to a backup.
    Chain c;
    c.Full();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::unique_ptr<BackupImageAppender> a;
        ASSERT_FALSE(
            CreateBackupImageAppender(std::make_unique<BorrowedReader>(c.file.get()),
                                      std::make_unique<ImageTest::BorrowedFile>(c.file.get()), a)
                .Failed());
        a->SetParameters(c.Parameters(*a, 2, 1));
        VolumeInfo analysed = c.Volume();
        AnalyseVolume(analysed);
        PartitionRecord part;
        part.notAligned = true;
        // Applied after the analysis, which could otherwise overwrite the changed field.
        k.change(analysed, part);
        EXPECT_EQ(a->SelectBases(analysed, part), k.chosen);
    }
}

TEST(ImageAppender, ProtectedArchiveNeedsItsPasswordAndKeepsIt) {
    Chain c;
    c.Full(1, "secret");
    {
        std::unique_ptr<BackupImageAppender> a;
        ASSERT_FALSE(
            CreateBackupImageAppender(std::make_unique<BorrowedReader>(c.file.get()),
                                      std::make_unique<ImageTest::BorrowedFile>(c.file.get()), a)
                .Failed());
        EXPECT_FALSE(a->SetPassword(reinterpret_cast<const uint8_t*>("wrong"), 5));
        // Without an accepted password the backup is refused. Closing still succeeds, and the
        // append further down shows that the archive remains usable.
        const Common::Error e = a->BackUpPlainVolume(c.Volume(), PartitionRecord(), {}, false);
        EXPECT_EQ(e.Code(), Err::Internal);
        EXPECT_FALSE(a->Close().Failed());
    }
    c.Change(0, 1, 0x55);
    c.Append(2, 1, "secret");
    BackupImageReaderImp reader(ImageTest::MemoryFile(ImageTest::Contents(*c.file)));
    // Before the password is given, the reader lists nothing rather than failing.
    EXPECT_EQ(reader.GetItemCount(), 0u);
    EXPECT_FALSE(reader.CheckPassword(reinterpret_cast<const uint8_t*>("wrong"), 5));
    c.CheckPointsInTime("secret");
}

TEST(ImageAppender, AFailedAppendLeavesTheOldEndReadable) {
    Chain c;
    c.Full();
    const Bytes before = ImageTest::Contents(*c.file);
    // A volume that cannot be read ends the append; the caller cuts the
    // partial data away, and even without the cut nothing old is lost
    // until a new end is written.
    VolumeInfo broken = c.Volume();
    // 8192 sectors from sector 1024 run past the end of the 4096-sector disk, so reading has to
    // fail on the way.
    broken.partitionSectors = kDisk * 2;
    std::unique_ptr<BackupImageAppender> a;
    ASSERT_FALSE(CreateBackupImageAppender(std::make_unique<BorrowedReader>(c.file.get()),
                                           std::make_unique<ImageTest::BorrowedFile>(c.file.get()),
                                           a)
                     .Failed());
    a->SetParameters(c.Parameters(*a, 2, 1));
    EXPECT_TRUE(a->BackUpPlainVolume(broken, PartitionRecord(), {}, false).Failed());
    // The size to cut back to after a failure.
    EXPECT_EQ(a->OldSize(), before.size());
    a.reset();
    Bytes after = ImageTest::Contents(*c.file);
    // Does the caller's cut. The comparison then shows that the append changed nothing before the
    // old end.
    after.resize(before.size());
    EXPECT_TRUE(after == before);
    c.file = ImageTest::MemoryFile(after);
    c.CheckPointsInTime();
}

// The archive's items, taken out to be damaged and written back as a new
// end at the old list's place.
struct ListSurgery : ImageListReader {
    using ImageListReader::ImageListReader;
    // Opens up the inherited list so that a test can change items that were read in the normal
    // way.
    std::vector<std::unique_ptr<ImageItem>>& Items() { return items_; }
};
struct ListWriter : ImageListWriter {
    void Put(std::vector<std::unique_ptr<ImageItem>> items) { items_ = std::move(items); }
};

// Only the list differs from the input archive: everything before the old list is copied as it is,
// and a new end is written at the same position. The damage is applied to all partition streams.
Bytes WithDamagedBase(const Bytes& archive, const std::function<void(ImageItem&)>& damage) {
    std::unique_ptr<rio_file> in = ImageTest::MemoryFile(archive);
    ListSurgery old(*in);
    const uint64_t list = old.List().position;
    for (auto& item : old.Items())
        if (item->kind == ItemKind::PartitionStream) damage(*item);
    ListWriter writer;
    writer.Put(std::move(old.Items()));
    std::unique_ptr<rio_file> out =
        ImageTest::MemoryFile(Bytes(archive.begin(), archive.begin() + ptrdiff_t(list)));
    ImageTest::BorrowedFile to(out.get());
    writer.WriteEnd(to, list);
    return ImageTest::Contents(*out);
}

TEST(ImageAppender, ADamagedBaseIsRefusedAndTheArchiveStaysAsItWas) {
    struct Case {
        const char* what;
        // A hash takes 16 bytes per chunk, so a step of 16 is one chunk. 0xFFFFFFF0 is also a
        // multiple of 16, so its size cannot be refused merely for being uneven. The auxiliary
        // cases point at the hash block, which exists, so that their position is valid and only
        // the size or content is wrong.
        std::function<void(ImageItem&)> damage;
    } cases[] = {
        {"a hash block one chunk short", [](ImageItem& i) { i.hashes.size -= 16; }},
        {"a hash block one chunk long", [](ImageItem& i) { i.hashes.size += 16; }},
        {"a hash block of 4 GiB", [](ImageItem& i) { i.hashes.size = 0xFFFFFFF0; }},
        {"a hash block past the archive's end",
         [](ImageItem& i) { i.hashes.position = 0x7FFFFFFFFFFF0000ull; }},
        {"an auxiliary block of 4 GiB",
         [](ImageItem& i) {
             i.auxiliary = {i.hashes.position, 0xFFFFFFF0};
         }},
        {"an auxiliary block whose bitmap runs past its end",
         [](ImageItem& i) {
             i.auxiliary = {i.hashes.position, 1};
         }},
    };
    Chain c;
    c.Full();
    const Bytes sound = ImageTest::Contents(*c.file);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Starts from the sound archive each time, so damage does not add up over the cases.
        const Bytes damaged = WithDamagedBase(sound, k.damage);
        c.file = ImageTest::MemoryFile(damaged);
        std::unique_ptr<BackupImageAppender> a;
        Common::Error e =
            CreateBackupImageAppender(std::make_unique<BorrowedReader>(c.file.get()),
                                      std::make_unique<ImageTest::BorrowedFile>(c.file.get()), a);
        // The damage may be noticed on opening or only when the bases are prepared; both count, as
        // the error is checked after this block.
        if (!e.Failed()) {
            a->SetParameters(c.Parameters(*a, 2, 1));
            PartitionRecord part;
            part.notAligned = true;
            VolumeInfo analysed = c.Volume();
            AnalyseVolume(analysed);
            a->SelectBases(analysed, part);
            e = a->PrepareBases();
            // Lets go of the appender before the archive is compared, so anything it wrote on its
            // way out would be seen.
            a.reset();
        }
        EXPECT_EQ(e.Code(), Err::ImageCorrupted);
        EXPECT_TRUE(ImageTest::Contents(*c.file) == damaged);
    }
}

}  // namespace
}  // namespace resizer
