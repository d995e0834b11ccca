// The image builder over an image-file disk with the test processor and a
// scripted snapshot: which blocks an archive holds, chunks kept from a base,
// the snapshot's wishes and its loss, and the archive's items as the list
// reader finds them.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "file/posix_file.h"
#include "resizer/backup/compressor.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_restore.h"
#include "resizer/backup/job_queue.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/backup/tests/test_media.h"
#include "resizer/backup/tests/test_processor.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"

namespace {

using namespace resizer;
using ImageTest::Script;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kStart = 1024, kSize = 4090, kDiskSectors = 8192;
constexpr uint64_t kBlocks = 509;  // from sector 24 or 20, 8 sectors each, the last clipped

Bytes FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The volume's sectors as a stream gives them back: absent units are zeros.
Bytes Rebuild(const Bytes& archive, const PositionPair& tail, uint64_t sectors,
              std::vector<ChunkMapEntry>* map_out = nullptr) {
    StreamHeader h;
    std::vector<ChunkMapEntry> map;
    DecodeStreamTail(archive.data() + tail.position, tail.size, h, map);
    auto decoder = CreateDecoder(h.storeOnly ? 0 : 1);
    Bytes volume(size_t(sectors) * h.sectorSize);
    for (size_t c = 0; c < map.size(); ++c) {
        if (map[c].size == 0) continue;
        Bytes presence, units;
        DecodeChunk(h, archive.data() + map[c].position, map[c].size, *decoder, presence, units);
        size_t k = 0;
        for (uint32_t u = 0; u < h.unitsPerChunk; ++u) {
            if (!(presence[u / 8] >> (u % 8) & 1)) continue;
            for (uint32_t q = 0; q < h.sectorsPerUnit; ++q, k += h.sectorSize) {
                const int64_t s = int64_t((c * h.unitsPerChunk + u) * h.sectorsPerUnit + q) -
                                  int64_t(h.firstSectorOffset);
                if (s >= 0 && uint64_t(s) < sectors)
                    std::memcpy(&volume[size_t(s) * h.sectorSize], &units[k], h.sectorSize);
            }
        }
    }
    if (map_out) *map_out = map;
    return volume;
}

// A builder whose layout continues a base stream, as an appender's does.
class BaseLayout final : public PreviousBackup {
public:
    uint32_t b = 512, s = 8, u = 4, f = 0;
    std::vector<ChunkMapEntry> map;
    Bytes hashes;
    AuxiliaryMaps aux;
    uint32_t SectorSize() const override { return b; }
    uint32_t SectorsPerUnit() const override { return s; }
    uint32_t UnitsPerChunk() const override { return u; }
    uint32_t ChunkCount() const override { return uint32_t(map.size()); }
    uint32_t FirstSectorOffset() const override { return f; }
    std::vector<ChunkMapEntry> TakeChunkMap() override { return map; }
    Bytes TakeHashes() override { return hashes; }
    AuxiliaryMaps TakeAuxiliaryMaps() override { return aux; }
};

class BasedBuilder : public BackupImageBuilderImp {
public:
    using BackupImageBuilderImp::BackupImageBuilderImp;
    std::unique_ptr<PreviousBackup> base;

protected:
    std::unique_ptr<PreviousBackup> CreateLayout(const VolumeInfo& v, const PartitionRecord& r,
                                                 uint32_t& base_item) override {
        if (!base) return BackupImageBuilderImp::CreateLayout(v, r, base_item);
        base_item = 1;
        return std::move(base);
    }
};

class ImageBuilder : public ::testing::Test {
protected:
    void SetUp() override {
        disk = std::make_unique<TestSupport::ImageDisk>(
            TestSupport::ImageDisk::Create(dir.File("disk.img"), kDiskSectors));
        Bytes volume(kSize * 512);
        for (size_t i = 0; i < volume.size(); ++i) volume[i] = uint8_t((i / 512) * 7 + i % 251);
        std::memcpy(volume.data(), "TESTPROC", 8);
        disk->WriteBytes(kStart * 512, volume.data(), volume.size());
    }
    VolumeInfo Volume() {
        VolumeInfo v;
        v.disk = disk.get();
        v.sectorSize = 512;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        v.type = ImageTest::kTestType;
        return v;
    }
    Bytes Current() { return disk->ReadBytes(kStart * 512, kSize * 512); }
    // The bytes of the volume that the script's regions and used blocks
    // cover, zeros elsewhere.
    Bytes Expected(uint64_t first_block) {
        Bytes all = Current(), out(all.size());
        auto keep = [&](uint64_t a, uint64_t e) {
            e = std::min(e, kSize);
            std::memcpy(&out[a * 512], &all[a * 512], size_t(e - a) * 512);
        };
        const auto& r = Script().regions;
        for (size_t i = 0; i + 1 < r.size(); i += 2) keep(r[i], r[i + 1]);
        for (uint64_t b : Script().used) keep(first_block + b * 8, first_block + b * 8 + 8);
        return out;
    }
    void Regions(uint64_t first_block) {
        Script().regions = {0, 10, 12, 20, first_block};
        Script().firstBlockSector = first_block;
    }
    std::unique_ptr<BasedBuilder> Builder(const std::string& name, uint32_t type = 2) {
        path = dir.File(name);
        auto b = std::make_unique<BasedBuilder>(ImageTest::OpenForWriting(path));
        BuilderParameters p;
        b->GetParameters(p);
        p.chunkSize = 16 * 1024;  // S 8, U 4
        p.type = type;
        p.workers = 2;
        b->SetParameters(p);
        return b;
    }
    std::unique_ptr<ImageListReader> Read() {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        file = std::make_unique<posix_file>(fd);
        return std::make_unique<ImageListReader>(*file);
    }

    ImageTest::ScopedTestProcessor registered;
    TestSupport::TempDir dir;
    std::unique_ptr<TestSupport::ImageDisk> disk;
    std::string path;
    std::unique_ptr<posix_file> file;
};

TEST_F(ImageBuilder, StoresOnlyTheProcessorsBlocksAndRegions) {
    Regions(20);
    Script().used = {0, 1, 2, kBlocks - 1};
    for (uint64_t b = 100; b <= 130; ++b) Script().used.push_back(b);
    auto builder = Builder("only");
    uint64_t done = 0, total = 0;
    ASSERT_FALSE(builder
                     ->BackUpPlainVolume(
                         Volume(), PartitionRecord(),
                         [&](uint64_t d, uint64_t t) { done = d, total = t; }, false)
                     .Failed());
    EXPECT_EQ(total, 18u + 34 * 8 + 6);  // regions, 35 blocks, the last clipped to 6
    EXPECT_EQ(done, total);
    ASSERT_FALSE(builder->Close().Failed());
    auto list = Read();
    ASSERT_EQ(list->Count(), 2u);
    const ImageItem* item = list->ItemAt(1);
    ASSERT_EQ(item->kind, ItemKind::PartitionStream);
    EXPECT_EQ(item->volume.type, ImageTest::kTestType);
    EXPECT_TRUE(item->volume.described);
    EXPECT_EQ(item->volume.firstSector, kStart);
    EXPECT_FALSE(item->partition.notAligned);
    EXPECT_NE(item->hashes.size, 0u);
    EXPECT_EQ(Rebuild(FileBytes(path), item->tail, kSize), Expected(20));
}

// The copy's position is what has reached the archive: at every report
// the stored chunks in the file (store-only, so each sector takes its 512
// bytes) hold at least the sectors reported, and the last report, the
// total, comes once every chunk is written. Counted by what was handed to
// the pipeline, the first report comes before any chunk is in the file.
TEST_F(ImageBuilder, ThePositionIsWhatHasReachedTheArchive) {
    Regions(20);
    Script().used.clear();
    for (uint64_t b = 0; b < kBlocks; ++b) Script().used.push_back(b);
    auto builder = Builder("position");
    BuilderParameters p;
    builder->GetParameters(p);
    p.codec = 0;
    builder->SetParameters(p);
    struct Report {
        uint64_t done, total, file;
    };
    std::vector<Report> reports;
    ASSERT_FALSE(builder
                     ->BackUpPlainVolume(
                         Volume(), PartitionRecord(),
                         [&](uint64_t d, uint64_t t) {
                             std::error_code ec;
                             const uint64_t size = std::filesystem::file_size(path, ec);
                             reports.push_back({d, t, ec ? 0 : size});
                         },
                         false)
                     .Failed());
    const uint64_t file_after = std::filesystem::file_size(path);
    ASSERT_GE(reports.size(), 3u) << "the position did not rise in steps";
    const uint64_t total = reports.front().total;
    EXPECT_EQ(reports.front().done, 0u);
    uint64_t last = 0;
    for (const Report& r : reports) {
        SCOPED_TRACE(testing::Message() << r.done << " of " << r.total << " sectors, " << r.file
                                        << " bytes in the file");
        EXPECT_EQ(r.total, total);
        EXPECT_GE(r.done, last);
        EXPECT_LE(r.done * 512, r.file) << "the position is ahead of the archive";
        last = r.done;
    }
    EXPECT_EQ(reports.back().done, total);
    EXPECT_GE(file_after, total * 512);
    ASSERT_FALSE(builder->Close().Failed());
}

// A chunk of the base whose used blocks are all unchanged is kept unread,
// except where the copy writes into it (a region ending inside it) or where
// blocks do not line up with the chunks: those are stored anew, whole.
TEST_F(ImageBuilder, KeptChunksNeverLoseTheirBlocks) {
    struct Case {
        uint64_t firstBlock;
        bool someKept;
    } cases[] = {{24, true}, {20, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.firstBlock);
        Regions(k.firstBlock);
        Script().used.clear();
        for (uint64_t b = 0; b < kBlocks; ++b) Script().used.push_back(b);
        Script().items = {3};
        Script().unchanged = {0};  // the first backup: maps, nothing kept yet
        auto builder = Builder("kept" + std::to_string(k.firstBlock));
        ASSERT_FALSE(
            builder->BackUpPlainVolume(Volume(), PartitionRecord(), nullptr, false).Failed());
        const ImageItem first = [&] {
            ImageItem copy;
            const ImageItem* i = builder->ItemAt(1);
            copy.tail = i->tail;
            copy.hashes = i->hashes;
            copy.auxiliary = i->auxiliary;
            return copy;
        }();
        ASSERT_NE(first.auxiliary.size, 0u);

        // The base as an appender would load it.
        Bytes bytes = FileBytes(path);
        auto base = std::make_unique<BaseLayout>();
        StreamHeader h;
        DecodeStreamTail(bytes.data() + first.tail.position, first.tail.size, h, base->map);
        std::vector<ChunkMapEntry> base_map = base->map;
        base->map.resize(kSize / 32 + 2);
        base->hashes.assign(base->map.size() * 16, 0);
        auto digests =
            DecodeHashBlock(bytes.data() + first.hashes.position, first.hashes.size, base_map);
        for (size_t c = 0, d = 0; c < base_map.size(); ++c)
            if (base_map[c].size) std::memcpy(&base->hashes[c * 16], digests[d++].data(), 16);
        base->aux =
            DecodeAuxiliaryMaps(bytes.data() + first.auxiliary.position, first.auxiliary.size);
        builder->base = std::move(base);

        // Blocks 0 to 199 are unchanged; block 300 changed on the disk.
        Script().unchanged.clear();
        for (uint64_t b = 0; b < 200; ++b) Script().unchanged.push_back(b);
        Script().items = {5};
        Bytes changed(512, 0xEE);
        disk->WriteBytes((kStart + k.firstBlock + 300 * 8) * 512, changed.data(), 512);
        ImageTest::ScriptedSnapshot source(disk.get(), kStart, kSize);
        ASSERT_FALSE(
            builder->BackUpVolume(&source, Volume(), PartitionRecord(), nullptr, false).Failed());
        // Block 0 shares chunk 0 with a region: read again, never lost.
        EXPECT_NE(std::find(source.reads.begin(), source.reads.end(), k.firstBlock),
                  source.reads.end());
        // Aligned, the chunks of blocks 1 to 196 are kept unread (block 200
        // changed shares a chunk with 197 to 199); the last block is clipped.
        EXPECT_EQ(source.sectorsRead, k.someKept ? 18 + 313 * 8 - 6 : 18 + kBlocks * 8 - 2);
        EXPECT_EQ(Script().itemsReceived, 1u);  // the base's maps reached the processor
        EXPECT_EQ(Script().hashesReceived,
                  Bytes({3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
        ASSERT_FALSE(builder->Close().Failed());
        auto list = Read();
        ASSERT_EQ(list->Count(), 3u);
        const ImageItem* second = list->ItemAt(2);
        EXPECT_EQ(second->partition.baseItem, 1u);
        bytes = FileBytes(path);
        EXPECT_EQ(Rebuild(bytes, second->tail, kSize), Expected(k.firstBlock));
        AuxiliaryMaps aux =
            DecodeAuxiliaryMaps(bytes.data() + second->auxiliary.position, second->auxiliary.size);
        ASSERT_EQ(aux.records.size(), 1u);
        EXPECT_EQ(aux.records[0][0], 5);
    }
}

// The processor failing to compare its maps costs speed, never the backup.
TEST_F(ImageBuilder, MapsThatCannotBeHadCopyEverything) {
    Regions(24);
    for (uint64_t b = 0; b < kBlocks; ++b) Script().used.push_back(b);
    Script().unchangedRaises = true;
    auto builder = Builder("nomaps");
    ASSERT_FALSE(builder->BackUpPlainVolume(Volume(), PartitionRecord(), nullptr, false).Failed());
    ASSERT_FALSE(builder->Close().Failed());
    auto list = Read();
    EXPECT_EQ(list->ItemAt(1)->auxiliary, PositionPair{});
    EXPECT_EQ(Rebuild(FileBytes(path), list->ItemAt(1)->tail, kSize), Expected(24));
}

TEST_F(ImageBuilder, SnapshotWishesOrderTheCopyAndItsLossEndsIt) {
    Regions(24);
    for (uint64_t b = 0; b < kBlocks; ++b)
        if (b != 50) Script().used.push_back(b);
    struct Case {
        const char* name;
        std::deque<uint64_t> wishes;
        int lose;
        uint32_t code;
        const char* text;
    } cases[] = {
        {"area first", {24 + 300 * 8 + 3}, -1, 0, ""},
        {"before the blocks", {10}, -1, Err::Internal, "Internal error: start sector is too small"},
        {"unused block",
         {24 + 50 * 8},
         -1,
         Err::Internal,
         "Internal error: start sector is not in uncopied area"},
        {"lost", {}, 5, Err::SnapshotFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto builder = Builder(std::string("wish-") + c.name);
        ImageTest::ScriptedSnapshot source(disk.get(), kStart, kSize);
        source.wishes = c.wishes;
        source.loseAfterReads = c.lose;
        Common::Error e =
            builder->BackUpVolume(&source, Volume(), PartitionRecord(), nullptr, false);
        EXPECT_EQ(e.Code(), c.code);
        if (*c.text) {
            std::string text;
            e.Describe().toUTF8String(text);
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
        if (c.code == Err::SnapshotFailed) {
            EXPECT_EQ(e.GetCause().Code(), Err::ReadError);
        }
        if (c.code) {
            // A failed backup is no archive: no item list, no trailer.
            EXPECT_EQ(builder->Close().Code(), c.code);
            EXPECT_THROW(Read(), Common::Error);
            continue;
        }
        ASSERT_FALSE(builder->Close().Failed());
        auto list = Read();
        ASSERT_EQ(list->Count(), 2u);
        // Regions, then the stream chunk holding the wished block (blocks
        // 297 to 300), then the rest in order.
        ASSERT_GE(source.reads.size(), 5u);
        EXPECT_EQ(source.reads[0], 0u);
        EXPECT_EQ(source.reads[1], 12u);
        EXPECT_EQ(source.reads[2], 24u);  // block 0 ends the regions' chunk
        EXPECT_EQ(source.reads[3], 24u + 297 * 8);
        EXPECT_EQ(source.reads[4], 32u);
        EXPECT_EQ(Rebuild(FileBytes(path), list->ItemAt(1)->tail, kSize), Expected(24));
    }
}

// A description taken at the snapshot's generation stands; one of another
// generation, or from a source without generations, is analysed again.
TEST_F(ImageBuilder, StaleDescriptionIsAnalysedAgain) {
    Regions(24);
    Script().used = {0, 1};
    struct Case {
        bool hasGeneration;
        uint64_t generation;
        int reads;
    } cases[] = {{true, 7, 1}, {true, 8, 2}, {false, 7, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generation);
        Script().controlReads = 0;
        auto builder = Builder("gen");
        ImageTest::ScriptedSnapshot source(disk.get(), kStart, kSize);
        source.generation = c.generation;
        source.hasGeneration = c.hasGeneration;
        VolumeInfo v = Volume();
        v.described = true;
        v.sectorsPerBlock = 8;
        v.blockCount = kBlocks;
        v.fsSectors = kSize;
        v.extraSize = 7;
        ASSERT_FALSE(builder->BackUpVolume(&source, v, PartitionRecord(), nullptr, false).Failed());
        EXPECT_EQ(Script().controlReads, c.reads);  // the maps read once, an analysis once more
        EXPECT_TRUE(builder->ItemAt(1)->volume.described);
        ASSERT_FALSE(builder->Close().Failed());
    }
}

TEST_F(ImageBuilder, RefusalsBeforeAnyItem) {
    auto builder = Builder("refused");
    EXPECT_EQ(builder->BackUpVolume(nullptr, Volume(), PartitionRecord(), nullptr, false).Code(),
              Err::SnapshotFailed);
    VolumeInfo v = Volume();
    v.allowedTypes = 1u << 5;
    ImageTest::ScriptedSnapshot source(disk.get(), kStart, kSize);
    EXPECT_EQ(builder->BackUpVolume(&source, v, PartitionRecord(), nullptr, false).Code(),
              Err::Internal);
    EXPECT_EQ(builder->Count(), 0u);
    EXPECT_EQ(builder->AddValueItem(7).Code(), Err::Internal);
    // Close answers the first failure and writes nothing.
    EXPECT_EQ(builder->Close().Code(), Err::SnapshotFailed);
    EXPECT_EQ(FileBytes(path).size(), 0u);
    // An empty archive cannot be closed.
    auto empty = Builder("empty");
    EXPECT_EQ(empty->Close().Code(), Err::Internal);
    DiskRecord d;
    d.sectorSize = 4096;
    const SectorRange r[] = {{0, 1}};
    EXPECT_EQ(builder->BackUpDisk(d, *disk, r, 1, nullptr, nullptr, false).Code(), Err::Internal);
    std::unique_ptr<BackupImageBuilder> none;
    EXPECT_EQ(CreateBackupImageBuilder(nullptr, none).Code(), Err::WriteError);
    EXPECT_EQ(none, nullptr);
}

// A read error of the disk at a chosen sector ends the volume with "Read
// error", the disk's error attached; the disk stream of another disk still
// goes in, but the backup is incomplete: Close answers the read error and
// writes no end, so the file never reads as an archive.
TEST_F(ImageBuilder, ReadErrorOfTheErrorSimulationDisk) {
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper failing(disk.get());
    failing.AddError(Fdisk::SimpleDisk::kRead, kStart + 2000, 1,
                     std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x3eb));
    auto builder = Builder("simulated");
    VolumeInfo v = Volume();
    v.type = kFsNone;
    v.disk = &failing;
    Common::Error e = builder->BackUpPlainVolume(v, PartitionRecord(), nullptr, false);
    EXPECT_EQ(e.Code(), Err::ReadError);
    EXPECT_TRUE(e.GetCause().Failed());
    DiskRecord d;
    d.number = 1;
    d.sectorCount = kDiskSectors;
    d.sectorsPerTrack = 63;
    d.sectorSize = 512;
    const SectorRange r[] = {{0, 63}};
    ASSERT_FALSE(builder->BackUpDisk(d, *disk, r, 1, nullptr, nullptr, false).Failed());
    EXPECT_EQ(builder->Count(), 2u);
    EXPECT_EQ(builder->ItemAt(1)->kind, ItemKind::Disk);
    EXPECT_NE(builder->ItemAt(1)->diskStream.size, 0u);
    EXPECT_EQ(builder->Close().Code(), Err::ReadError);
    EXPECT_THROW(Read(), Common::Error);
    std::unique_ptr<BackupImageReader> reader;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(CreateBackupImageReader(std::make_unique<posix_file>(fd), reader).Code(),
              Err::ImageCorrupted);
}

// Password, comment, mark and the medium's answers; the media lock reaches
// the medium when the caller asks for it.
TEST_F(ImageBuilder, PasswordCommentMarkAndMediaLock) {
    path = dir.File("protected");
    ImageTest::ScriptedMedium::Script script;
    script.pad_error = Processor::Err::NotSupported;  // a file does not pad
    auto medium =
        std::make_unique<ImageTest::ScriptedMedium>(script, ImageTest::OpenForWriting(path));
    ImageTest::ScriptedMedium* seen = medium.get();
    std::unique_ptr<BackupImageBuilder> builder;
    ASSERT_FALSE(CreateBackupImageBuilder(std::move(medium), builder).Failed());
    EXPECT_FALSE(builder->MediaPads());
    EXPECT_EQ(builder->MediaStream(), seen);
    builder->SetMark(7);
    EXPECT_EQ(builder->GetMark(), 7);
    EXPECT_TRUE(builder->SetPassword(reinterpret_cast<const uint8_t*>("secret"), 6));
    ASSERT_FALSE(builder->SetComment("weekly").Failed());
    VolumeInfo v = Volume();
    v.type = kFsNone;
    ASSERT_FALSE(builder->BackUpPlainVolume(v, PartitionRecord(), nullptr, true).Failed());
    ASSERT_EQ(seen->lock_messages.size(), 1u);
    EXPECT_NE(seen->lock_messages[0], nullptr);
    ASSERT_FALSE(builder->Close().Failed());
    builder.reset();
    auto list = Read();
    EXPECT_TRUE(list->IsProtected());
    EXPECT_EQ(list->Count(), 0u);
    EXPECT_FALSE(list->CheckPassword(reinterpret_cast<const uint8_t*>("wrong"), 5));
    ASSERT_TRUE(list->CheckPassword(reinterpret_cast<const uint8_t*>("secret"), 6));
    ASSERT_EQ(list->Count(), 2u);
    const ImageItem* image = list->ItemAt(0);
    ASSERT_TRUE(image->hasComment);
    EXPECT_EQ(std::string(image->comment.begin(), image->comment.end()).substr(0, 6), "weekly");
}

// The fresh layout of a new stream: units follow the file system's blocks
// (halved while a block is larger than a chunk, one sector for an odd
// count), chunk boundaries fall on the FAT block grid unless the volume is
// not aligned, and only an image type other than full keeps hashes.
TEST(FreshLayout, FollowsTheBlockGridOfTheVolume) {
    struct Case {
        const char* what;
        uint32_t type, sectors_per_block, chunk_bytes;
        uint32_t reserved, fats, fat_sectors, root_sectors;  // FAT layout words
        bool not_aligned;
        uint32_t image_type;
        uint32_t s, u, offset;
    };
    const Case cases[] = {
        {"4 KiB blocks, default chunk", kFsExt2, 8, 0x40000, 0, 0, 0, 0, false, 2, 8, 64, 0},
        {"odd block of 3 sectors, 1-sector chunk", kFsExt2, 3, 512, 0, 0, 0, 0, false, 2, 1, 1, 0},
        {"halved to an odd 5 sectors, then 1", kFsExt2, 10, 2048, 0, 0, 0, 0, false, 2, 1, 4, 0},
        {"block larger than a chunk is halved", kFsExt2, 32, 4096, 0, 0, 0, 0, false, 2, 8, 1, 0},
        {"FAT32 data from sector 100", kFsFAT32, 8, 0x40000, 32, 2, 34, 0, false, 2, 8, 64, 412},
        {"FAT32 not aligned", kFsFAT32, 8, 0x40000, 32, 2, 34, 0, true, 2, 8, 64, 0},
        {"FAT16 with its root folder", kFsFAT16, 4, 0x40000, 4, 2, 64, 32, false, 0, 4, 128, 348},
        {"a full image keeps no hashes", kFsExt2, 8, 0x40000, 0, 0, 0, 0, false, 0, 8, 64, 0},
    };
    constexpr uint64_t kSectors = 1000000;
    for (const Case& c : cases) {
        VolumeInfo v;
        v.type = c.type;
        v.sectorSize = 512;
        v.partitionSectors = kSectors;
        v.sectorsPerBlock = c.sectors_per_block;
        v.layoutWords[kLayoutA] = c.reserved;
        v.layoutWords[kLayoutC] = c.fats;
        v.layoutWords[kLayoutB] = c.fat_sectors;
        v.layoutWords[kLayoutD] = c.root_sectors;
        auto layout = CreateFreshLayout(v, c.chunk_bytes, c.not_aligned, c.image_type != 0);
        EXPECT_EQ(layout->SectorsPerUnit(), c.s) << c.what;
        EXPECT_EQ(layout->UnitsPerChunk(), c.u) << c.what;
        EXPECT_EQ(layout->FirstSectorOffset(), c.offset) << c.what;
        const uint64_t chunk = uint64_t(c.s) * c.u;
        EXPECT_EQ(layout->ChunkCount(), kSectors / chunk + 2) << c.what;
        // The first data sector starts a chunk.
        EXPECT_EQ((FirstDataSector(v) + layout->FirstSectorOffset()) % chunk,
                  c.not_aligned ? FirstDataSector(v) % chunk : 0u)
            << c.what;
        const auto map = layout->TakeChunkMap();
        EXPECT_EQ(map.size(), layout->ChunkCount()) << c.what;
        for (const ChunkMapEntry& e : map) ASSERT_EQ(e.size, 0u) << c.what;
        const auto hashes = layout->TakeHashes();
        EXPECT_EQ(hashes.size(), c.image_type ? size_t(layout->ChunkCount()) * 16 : 0u) << c.what;
        EXPECT_TRUE(layout->TakeAuxiliaryMaps().bitmap.empty()) << c.what;
    }
    // 4 KiB blocks in 256 KiB chunks: 20 chunks in flight per queue.
    EXPECT_EQ(QueueDepth(512, 8, 64), 20u);
}

// A full backup through the builder writes no hash block; an incremental
// one does.
TEST_F(ImageBuilder, OnlyAFullImageGoesWithoutHashes) {
    Regions(20);
    Script().used = {0, 1, 2};
    for (uint32_t type : {0u, 2u}) {
        auto builder = Builder(type ? "incremental" : "full", type);
        ASSERT_FALSE(
            builder->BackUpPlainVolume(Volume(), PartitionRecord(), nullptr, false).Failed());
        ASSERT_FALSE(builder->Close().Failed());
        auto list = Read();
        ASSERT_EQ(list->Count(), 2u);
        EXPECT_EQ(list->ItemAt(1)->hashes.size != 0, type != 0) << type;
        EXPECT_EQ(Rebuild(FileBytes(path), list->ItemAt(1)->tail, kSize), Expected(20)) << type;
    }
}

// Back up disk sorts and merges its ranges: {63, 10}, {0, 63}, {70, 5}
// (and an empty one) save sectors 0 to 74 once each, in one range, with
// their own bytes; progress counts 75.
TEST_F(ImageBuilder, DiskRangesAreSortedAndMergedBeforeSaving) {
    Bytes own(300 * 512);
    for (size_t i = 0; i < own.size(); ++i) own[i] = uint8_t(i / 512 * 13 + i % 509);
    disk->WriteBytes(0, own.data(), own.size());
    DiskRecord d;
    d.number = 1;
    d.sectorCount = kDiskSectors;
    d.sectorsPerTrack = 63;
    d.headsMinusOne = 15;
    d.sectorSize = 512;
    const SectorRange r[] = {{63, 10}, {0, 63}, {200, 0}, {70, 5}};
    auto builder = Builder("disk");
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    ASSERT_FALSE(builder
                     ->BackUpDisk(
                         d, *disk, r, 4, nullptr,
                         [&](uint64_t done, uint64_t total) {
                             seen.push_back({done, total});
                         },
                         false)
                     .Failed());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (std::pair<uint64_t, uint64_t>{0, 75}));
    EXPECT_EQ(seen.back(), (std::pair<uint64_t, uint64_t>{75, 75}));
    ASSERT_FALSE(builder->Close().Failed());
    auto list = Read();
    ASSERT_EQ(list->Count(), 2u);
    const ImageItem* item = list->ItemAt(1);
    ASSERT_EQ(item->kind, ItemKind::Disk);
    DiskInputStream saved(*file, item->diskStream, item->disk);
    std::vector<uint64_t> sectors;
    for (uint32_t c = 0; c < saved.ChunkCount(); ++c) {
        saved.LoadChunk(c);
        for (uint32_t i = 0; i < saved.Records(); ++i) {
            const uint64_t s = saved.RecordSector(i);
            sectors.push_back(s);
            ASSERT_LT(s, 300u);
            EXPECT_EQ(0, std::memcmp(saved.RecordData(i), &own[size_t(s) * 512], 512)) << s;
        }
    }
    std::vector<uint64_t> expected(75);
    for (uint64_t s = 0; s < 75; ++s) expected[s] = s;
    EXPECT_EQ(sectors, expected);
    Bytes sector(512);
    EXPECT_TRUE(saved.IoOp(Fdisk::SimpleDisk::kRead, 75, sector.data(), 1).Failed());

    // A sector the disk cannot read: "Read error" with the disk's error
    // attached, and no disk item.
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper failing(disk.get());
    failing.AddError(Fdisk::SimpleDisk::kRead, 70, 1,
                     std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x3eb));
    auto second = Builder("unreadable");
    Common::Error e = second->BackUpDisk(d, failing, r, 4, nullptr, nullptr, false);
    EXPECT_EQ(e.Code(), Err::ReadError);
    EXPECT_TRUE(e.GetCause().Failed());
    ASSERT_EQ(second->Count(), 1u);
    EXPECT_EQ(second->ItemAt(0)->kind, ItemKind::Image);
}

// A cancel during a copy ends the operation with "Operation canceled by
// user" and adds no item for what was being copied; the builder then
// refuses to close the archive as a finished one.
TEST_F(ImageBuilder, ACancelEndsTheCopyWithoutAnItem) {
    Regions(20);
    Script().used.clear();
    for (uint64_t b = 0; b < kBlocks; ++b) Script().used.push_back(b);
    std::atomic<uint8_t> cancel{0};
    auto builder = Builder("cancelled");
    VolumeInfo v = Volume();
    v.cancelFlag = &cancel;
    ImageTest::ScriptedSnapshot source(disk.get(), kStart, kSize);
    Common::Error e = builder->BackUpVolume(
        &source, v, PartitionRecord(),
        // Given with the first report, before anything is read.
        [&](uint64_t, uint64_t) { cancel = 1; }, false);
    EXPECT_EQ(e.Code(), Err::Cancelled);
    // The copy stopped after its first piece (a region of 10 sectors).
    EXPECT_EQ(source.sectorsRead, 10u);
    ASSERT_EQ(builder->Count(), 1u);  // the image item only
    EXPECT_EQ(builder->ItemAt(0)->kind, ItemKind::Image);

    DiskRecord d;
    d.number = 1;
    d.sectorCount = kDiskSectors;
    d.sectorsPerTrack = 63;
    d.sectorSize = 512;
    const SectorRange r[] = {{0, 1000}};
    std::atomic<uint8_t> stop{1};
    EXPECT_EQ(builder->BackUpDisk(d, *disk, r, 1, &stop, nullptr, false).Code(), Err::Cancelled);
    EXPECT_EQ(builder->Count(), 1u);
    EXPECT_EQ(builder->Close().Code(), Err::Cancelled);
    EXPECT_THROW(Read(), Common::Error);
}

}  // namespace
