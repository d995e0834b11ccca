// Imaging over image files with the whole-volume processor: a partition of
// an sfdisk image made with mke2fs is imaged into an archive file, the
// stream is rebuilt by an independent zlib reader and compared with cmp;
// the disk's own sectors go into a disk stream; the driver answers the
// partition manager's requests over the same partition.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fdisk/ver2/fs_processors.h"
#include "file/posix_file.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/backup/tests/test_media.h"
#include "resizer/backup/tests/test_processor.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/fs_hooks.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/processor_factory.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"

namespace {

using namespace resizer;
using TestSupport::RunTool;

const bool kRegistered = (RegisterNoFSProcessor(), true);

constexpr uint64_t kStart = 2048, kSize = 8192, kDisk = 12288;

std::unique_ptr<o_file> OpenForWriting(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? nullptr : std::make_unique<posix_file>(fd);
}

// In one read: a byte-wise stream copy is slow in the unoptimised test
// build.
std::vector<uint8_t> FileBytes(const std::string& path) {
    return TestSupport::ReadFile(path);
}

// A disk image with one partition made by sfdisk, holding an ext3 file
// system made by mke2fs from a folder; the file system's own image stays
// beside it for cmp.
class ImagingIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "cmp", "python3"})) return;
        const std::string content = dir.File("content");
        std::filesystem::create_directories(content + "/d");
        for (int i = 0; i < 12; ++i) {
            std::ofstream f(content + "/d/f" + std::to_string(i), std::ios::binary);
            for (int k = 0; k < 9000 * (i + 1); ++k) f.put(char((k * 31 + i * 7) % 251));
        }
        fs = dir.File("fs.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(fs, kSize * 512));
        Platform::RunResult r =
            RunTool({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-d", content, fs});
        ASSERT_EQ(r.status, 0) << r.err;
        image = dir.File("disk.img");
        disk =
            std::make_unique<TestSupport::ImageDisk>(TestSupport::ImageDisk::Create(image, kDisk));
        const std::string table = "label: dos\nstart=" + std::to_string(kStart) +
                                  ", size=" + std::to_string(kSize) + ", type=83\n";
        Platform::RunOptions options;
        options.input = &table;
        r = Platform::Run(
            {TestSupport::FindTool("sfdisk"), "--no-reread", "--no-tell-kernel", image}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint8_t> bytes = FileBytes(fs);
        ASSERT_EQ(bytes.size(), kSize * 512);
        disk->WriteBytes(kStart * 512, bytes.data(), bytes.size());
    }

    VolumeInfo Volume(std::atomic<uint8_t>* cancel = nullptr) {
        VolumeInfo v;
        v.disk = disk.get();
        v.sectorSize = 512;
        v.firstSector = kStart;
        v.partitionSectors = kSize;
        v.cancelFlag = cancel;
        return v;
    }

    TestSupport::TempDir dir;
    std::string fs, image;
    std::unique_ptr<TestSupport::ImageDisk> disk;
};

TEST_F(ImagingIntegration, PartitionStreamRebuildsTheVolume) {
    for (int codec : {0, 1, 8}) {
        const std::string archive = dir.File("archive" + std::to_string(codec));
        StreamPositions pos;
        {
            StreamWrapper stream(OpenForWriting(archive), 0);
            SnapshotEmulation source(disk.get(), kStart, kSize);
            VolumeBackupOptions o;
            o.codec = codec;
            o.chunkBytes = 64 * 1024;
            VolumeBackupResult r = BackUpVolume(source, Volume(), stream, o);
            EXPECT_EQ(r.sectorsCopied, kSize);
            EXPECT_EQ(r.stored.type, kFsNone);
            pos = r.positions;
            stream.Commit();
        }
        // Type 0 keeps no hashes.
        EXPECT_EQ(pos.hashes, PositionPair{});
        const std::string rebuilt = dir.File("rebuilt" + std::to_string(codec));
        Platform::RunResult py =
            RunTool({"python3", TEST_SOURCE_DIR "/reassemble_stream.py", archive,
                     std::to_string(pos.map.position), std::to_string(pos.map.size),
                     std::to_string(kSize), rebuilt});
        ASSERT_EQ(py.status, 0) << py.err;
        Platform::RunResult c = RunTool({"cmp", rebuilt, fs});
        EXPECT_EQ(c.status, 0) << "codec " << codec << ": " << c.out;
        // The chunk map covers the volume: 64 KiB chunks, every one stored.
        std::vector<uint8_t> bytes = FileBytes(archive);
        StreamHeader h;
        std::vector<ChunkMapEntry> map;
        DecodeStreamTail(bytes.data() + pos.map.position, pos.map.size, h, map);
        EXPECT_EQ(h.sectorsPerUnit * h.unitsPerChunk, 128u);
        EXPECT_EQ(map.size(), kSize / 128);
        for (const ChunkMapEntry& e : map) EXPECT_NE(e.size, 0u);
    }
}

TEST_F(ImagingIntegration, ReadErrorAndCancelEndTheBackup) {
    StreamWrapper stream(OpenForWriting(dir.File("failed")), 0);
    disk->FailAt(kStart + 3000);
    SnapshotEmulation source(disk.get(), kStart, kSize);
    std::string text;
    try {
        BackUpVolume(source, Volume(), stream, VolumeBackupOptions{});
    } catch (const Common::Error& e) {
        e.Describe().toUTF8String(text);
    }
    EXPECT_NE(text.find("Read error"), std::string::npos) << text;
    std::atomic<uint8_t> cancel{1};
    StreamWrapper stream2(OpenForWriting(dir.File("cancelled")), 0);
    uint32_t code = 0;
    try {
        BackUpVolume(source, Volume(&cancel), stream2, VolumeBackupOptions{});
    } catch (const Common::Error& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, Err::Cancelled);
}

// The disk's own sectors (boot record and the gap before the partition):
// every record decodes to the disk's bytes, with its sector number.
TEST_F(ImagingIntegration, DiskStreamHoldsTheDisksOwnSectors) {
    const std::string archive = dir.File("disk-archive");
    PositionPair tail;
    {
        StreamWrapper stream(OpenForWriting(archive), 0);
        tail = BackUpDisk(*disk, {{1, 100}, {0, 1}, {50, 10}, {101, 1947}, {500, 0}}, stream, 8,
                          16 * 1024, nullptr);
    }
    std::vector<uint8_t> bytes = FileBytes(archive);
    DiskStreamHeader h;
    std::vector<DiskChunkEntry> index;
    DecodeDiskTail(bytes.data() + tail.position, tail.size, h, index);
    EXPECT_FALSE(h.wideSectors);
    auto decoder = CreateDecoder(8);
    uint64_t next = 0;
    for (const DiskChunkEntry& e : index) {
        std::vector<uint8_t> plain(size_t(h.recordsPerChunk) * h.RecordBytes());
        uint32_t n = decoder->Transform(bytes.data() + e.position, e.size, plain.data(),
                                        uint32_t(plain.size()));
        for (uint32_t k = 0; k < n / h.RecordBytes(); ++k, ++next) {
            const uint8_t* r = &plain[size_t(k) * h.RecordBytes()];
            ASSERT_EQ(Processor::Bytes::GetLe32(r), next);
            ASSERT_EQ(std::vector<uint8_t>(r + 4, r + 4 + 512), disk->ReadBytes(next * 512, 512))
                << next;
        }
    }
    EXPECT_EQ(next, kStart);  // merged: 0 to 2047, each sector once
}

// The partition manager's requests reach the driver: a basic query finds
// type 0 (no ext3 processor is registered), create with type 0 wipes.
TEST_F(ImagingIntegration, PartitionManagerRequestsGoThroughTheDriver) {
    InstallFileSystemProcessors();
    SnapshotEmulation view(disk.get(), kStart, kSize);
    Fdisk::PartitionParameters p;
    p.device = disk.get();
    p.sector_size = 512;
    p.size = kDisk;
    p.type = fs_ext3;
    EXPECT_FALSE(Fdisk::RunFileSystemRequest(Fdisk::kFsBasicQuery, p).Failed());
    EXPECT_EQ(p.type, fs_none);
    Fdisk::CreationParameters c;
    c.type = fs_none;
    ASSERT_FALSE(Fdisk::RunFileSystemRequest(Fdisk::kFsCreate, p, &c).Failed());
    EXPECT_EQ(disk->ReadBytes(0, 69632), std::vector<uint8_t>(69632, 0));
    EXPECT_EQ(disk->ReadBytes((kDisk - 1) * 512, 512), std::vector<uint8_t>(512, 0));
    Fdisk::SetFileSystemProcessors(nullptr);
}

// The whole archive as the builder leaves it: an independent reader walks
// the trailer, the item list, every item and its stream; the volume comes
// back byte for byte (cmp), the disk's own sectors too, and the hash block
// holds the MD5 of every stored chunk.
TEST_F(ImagingIntegration, BuilderArchiveReadsBackWhole) {
    struct Case {
        uint32_t codec, type;
    } cases[] = {{8, 0}, {0, 2}, {1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "codec " << k.codec << " type " << k.type);
        const std::string name = std::to_string(k.codec) + "-" + std::to_string(k.type);
        const std::string archive = dir.File("whole" + name);
        std::unique_ptr<BackupImageBuilder> builder;
        ASSERT_FALSE(CreateBackupImageBuilder(OpenForWriting(archive), builder).Failed());
        BuilderParameters p;
        builder->GetParameters(p);
        p.codec = k.codec;
        p.type = k.type;
        p.chunkSize = 32 * 1024;
        builder->SetParameters(p);
        ASSERT_FALSE(builder->SetComment("nightly").Failed());
        DiskRecord d;
        d.number = 1;
        d.sectorCount = kDisk;
        d.sectorsPerTrack = 63;
        d.headsMinusOne = 254;
        d.sectorSize = 512;
        const SectorRange ranges[] = {{0, 1}, {1, kStart - 1}};
        std::vector<uint64_t> marks;
        EXPECT_FALSE(builder
                         ->BackUpDisk(
                             d, *disk, ranges, 2, nullptr,
                             [&](uint64_t done, uint64_t) { marks.push_back(done); }, true)
                         .Failed());
        EXPECT_EQ(marks.back(), kStart);
        ASSERT_FALSE(builder->AddValueItem(2).Failed());
        PartitionRecord r;
        r.typeByte = 0x83;
        uint64_t last = 0, total = 0;
        Common::Error e = builder->BackUpPlainVolume(
            Volume(), r,
            [&](uint64_t done, uint64_t all) {
                EXPECT_GE(done, last);
                last = done;
                total = all;
            },
            true);
        ASSERT_FALSE(e.Failed()) << e.Code();
        EXPECT_EQ(last, kSize);
        EXPECT_EQ(total, kSize);
        ASSERT_FALSE(builder->Close().Failed());
        builder.reset();

        const std::string out = dir.File("out" + name);
        std::filesystem::create_directories(out);
        Platform::RunResult py =
            RunTool({"python3", TEST_SOURCE_DIR "/read_archive.py", archive, out});
        ASSERT_EQ(py.status, 0) << py.err;
        const std::string hashes = k.type == 0 ? "0" : std::to_string(kSize / 64);
        EXPECT_EQ(py.out,
                  "trailer comment=nightly protected=0\n"
                  "0 image type=0 id=16\n"  // the head has no type flag
                  "1 disk number=1 sectors=12288 saved=2048\n"
                  "2 value 2\n"
                  "3 partition first=2048 sectors=8192 chunks=" +
                      std::to_string(kSize / 64) + " hashes=" + hashes + " notaligned=1\n");
        Platform::RunResult c = RunTool({"cmp", out + "/item3.img", fs});
        EXPECT_EQ(c.status, 0) << c.out;
        EXPECT_EQ(FileBytes(out + "/item1.disk"), disk->ReadBytes(0, kStart * 512));
    }
}

// With the test processor the archive holds its regions and used blocks
// only: the independent reader gives back exactly those, zeros elsewhere.
TEST_F(ImagingIntegration, OnlyTheProcessorsBlocksArePresent) {
    ImageTest::ScopedTestProcessor registered;
    disk->WriteBytes(kStart * 512, "TESTPROC", 8);  // ext3 leaves its first sector unused
    ImageTest::Script().regions = {0, 2, 2, 16, 16};
    ImageTest::Script().firstBlockSector = 16;
    for (uint64_t b : {0, 1, 2, 3, 200, 201, 202, 700, 1021}) ImageTest::Script().used.push_back(b);
    const std::string archive = dir.File("blocks");
    std::unique_ptr<BackupImageBuilder> builder;
    ASSERT_FALSE(CreateBackupImageBuilder(OpenForWriting(archive), builder).Failed());
    VolumeInfo v = Volume();
    v.type = ImageTest::kTestType;
    ASSERT_FALSE(builder->BackUpPlainVolume(v, PartitionRecord(), nullptr, false).Failed());
    ASSERT_FALSE(builder->Close().Failed());
    const std::string out = dir.File("blocks-out");
    std::filesystem::create_directories(out);
    Platform::RunResult py = RunTool({"python3", TEST_SOURCE_DIR "/read_archive.py", archive, out});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_NE(py.out.find("1 partition first=2048 sectors=8192"), std::string::npos) << py.out;
    EXPECT_NE(py.out.find("notaligned=0"), std::string::npos) << py.out;
    std::vector<uint8_t> volume = disk->ReadBytes(kStart * 512, kSize * 512),
                         expected(volume.size());
    auto keep = [&](uint64_t a, uint64_t e) {
        std::copy(volume.begin() + a * 512, volume.begin() + e * 512, expected.begin() + a * 512);
    };
    keep(0, 16);
    for (uint64_t b : ImageTest::Script().used) keep(16 + b * 8, std::min(16 + b * 8 + 8, kSize));
    const std::string want = dir.File("blocks-want");
    std::ofstream(want, std::ios::binary)
        .write(reinterpret_cast<const char*>(expected.data()), std::streamsize(expected.size()));
    Platform::RunResult c = RunTool({"cmp", out + "/item1.img", want});
    EXPECT_EQ(c.status, 0) << c.out;
}

// With the ext3 processor only the used blocks are stored: the volume the
// independent reader rebuilds passes e2fsck and gives back every file.
TEST_F(ImagingIntegration, Ext3ProcessorStoresAVolumeThatChecksClean) {
    if (!TestSupport::RequireTools({"e2fsck", "debugfs"})) return;
    struct Registered {
        ProcessorFactory saved = ResizerFactoryTable::Get(kFsExt3);
        Registered() { RegisterExt3fsProcessor(); }
        ~Registered() { ResizerFactoryTable::Set(kFsExt3, saved); }
    } registered;
    VolumeInfo v = Volume();
    v.allowedTypes = 1u << kFsExt3;
    ASSERT_FALSE(RecognizeFileSystem(v).Failed());
    ASSERT_EQ(v.type, kFsExt3);
    v.allowedTypes = 0;
    const std::string archive = dir.File("ext3");
    std::unique_ptr<BackupImageBuilder> builder;
    ASSERT_FALSE(CreateBackupImageBuilder(OpenForWriting(archive), builder).Failed());
    uint64_t total = 0;
    ASSERT_FALSE(builder
                     ->BackUpPlainVolume(
                         v, PartitionRecord(), [&](uint64_t, uint64_t t) { total = t; }, false)
                     .Failed());
    EXPECT_LT(total, kSize);  // the free blocks are not read
    ASSERT_FALSE(builder->Close().Failed());
    const std::string out = dir.File("ext3-out");
    std::filesystem::create_directories(out);
    Platform::RunResult py = RunTool({"python3", TEST_SOURCE_DIR "/read_archive.py", archive, out});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_NE(py.out.find("notaligned=0"), std::string::npos) << py.out;
    const std::string rebuilt = out + "/item1.img";
    Platform::RunResult fsck = RunTool({"e2fsck", "-fn", rebuilt});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    for (int i : {0, 5, 11}) {
        const std::string name = "/d/f" + std::to_string(i), got = dir.File("got" + name.substr(3));
        Platform::RunResult d = RunTool({"debugfs", "-R", "dump " + name + " " + got, rebuilt});
        ASSERT_EQ(d.status, 0) << d.err;
        Platform::RunResult c = RunTool({"cmp", got, dir.File("content") + name});
        EXPECT_EQ(c.status, 0) << name << c.out;
    }
}

// A value of dumpe2fs -h by its name.
std::string DumpField(const std::string& dump, const std::string& name) {
    const std::string text = "\n" + dump;
    const size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos) return "";
    const size_t from = text.find_first_not_of(' ', at + name.size() + 2);
    return text.substr(from, text.find('\n', from) - from);
}

// On a medium that pads (a disc, a tape) the builder stores the volume
// without analysing it; the reader's AnalyseStream then reads the file
// system inside the image: the figures are dumpe2fs's, the caller's
// placement stays, the result is kept for later reads of the item, and a
// cancelled analysis keeps nothing.
TEST_F(ImagingIntegration, AnalyseStreamDescribesAStoredVolume) {
    if (!TestSupport::RequireTools({"dumpe2fs"})) return;
    struct Registered {
        ProcessorFactory saved = ResizerFactoryTable::Get(kFsExt3);
        Registered() { RegisterExt3fsProcessor(); }
        ~Registered() { ResizerFactoryTable::Set(kFsExt3, saved); }
    } registered;
    VolumeInfo v = Volume();
    v.allowedTypes = 1u << kFsExt3;
    ASSERT_FALSE(RecognizeFileSystem(v).Failed());
    ASSERT_EQ(v.type, kFsExt3);
    v.allowedTypes = 0;
    v.described = false;
    const std::string archive = dir.File("padded");
    {
        std::unique_ptr<BackupImageBuilder> builder;
        ASSERT_FALSE(CreateBackupImageBuilder(
                         std::make_unique<ImageTest::ScriptedMedium>(
                             ImageTest::ScriptedMedium::Script{}, OpenForWriting(archive)),
                         builder)
                         .Failed());
        ASSERT_TRUE(builder->MediaPads());
        ASSERT_FALSE(builder->BackUpPlainVolume(v, PartitionRecord(), {}, false).Failed());
        ASSERT_FALSE(builder->Close().Failed());
    }
    std::unique_ptr<BackupImageReader> reader;
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(CreateBackupImageReader(std::make_unique<posix_file>(fd), reader).Failed());
    uint32_t item = reader->GetItemCount();
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i)
        if (reader->GetItemKind(i) == 4) item = i;
    ASSERT_LT(item, reader->GetItemCount());
    VolumeInfo stored;
    PartitionRecord partition;
    ASSERT_FALSE(reader->GetStreamInfo(item, stored, partition).Failed());
    ASSERT_FALSE(stored.described);

    std::atomic<uint8_t> cancel{1};
    VolumeInfo cancelled;
    cancelled.cancelFlag = &cancel;
    EXPECT_EQ(reader->AnalyseStream(item, cancelled).Code(), Err::Cancelled);
    ASSERT_FALSE(reader->GetStreamInfo(item, stored, partition).Failed());
    EXPECT_FALSE(stored.described);
    EXPECT_FALSE(stored.error.Failed());

    VolumeInfo placed;
    placed.disk = disk.get();
    placed.sectorSize = 512;
    placed.firstSector = 4000;
    placed.partitionSectors = kSize;
    placed.markedSectors[0] = 4002;
    const Common::Error e = reader->AnalyseStream(item, placed);
    ASSERT_FALSE(e.Failed()) << e.Code();
    const Platform::RunResult dump = RunTool({"dumpe2fs", "-h", fs});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const uint64_t block_size = std::stoull(DumpField(dump.out, "Block size"));
    EXPECT_TRUE(placed.described);
    EXPECT_EQ(placed.type, kFsExt3);
    EXPECT_EQ(placed.blockCount, std::stoull(DumpField(dump.out, "Block count")));
    EXPECT_EQ(placed.freeBlocks, std::stoull(DumpField(dump.out, "Free blocks")));
    EXPECT_EQ(uint64_t(placed.sectorsPerBlock) * 512, block_size);
    EXPECT_EQ(placed.disk, disk.get());
    EXPECT_EQ(placed.firstSector, 4000u);
    EXPECT_EQ(placed.partitionSectors, kSize);
    EXPECT_EQ(placed.markedSectors[0], 4002u);

    // Later reads of the item see the analysis, without the caller's flag.
    ASSERT_FALSE(reader->GetStreamInfo(item, stored, partition).Failed());
    EXPECT_TRUE(stored.described);
    EXPECT_EQ(stored.blockCount, placed.blockCount);
    EXPECT_EQ(stored.freeBlocks, placed.freeBlocks);
    EXPECT_EQ(stored.cancelFlag, nullptr);
    VolumeInfo again;
    again.cancelFlag = &cancel;
    EXPECT_FALSE(reader->AnalyseStream(item, again).Failed());
    EXPECT_EQ(again.blockCount, placed.blockCount);
}

// A cancel mid-copy adds no partition item; a read error names its cause;
// closed afterwards, the incomplete backup answers its first failure and
// leaves no end, so the file never reads as an archive (the outside
// reader refuses it).
TEST_F(ImagingIntegration, FailedVolumeLeavesNoArchive) {
    const std::string archive = dir.File("partial");
    std::unique_ptr<BackupImageBuilder> builder;
    ASSERT_FALSE(CreateBackupImageBuilder(OpenForWriting(archive), builder).Failed());
    std::atomic<uint8_t> cancel{0};
    uint64_t seen = 0;
    Common::Error e = builder->BackUpPlainVolume(
        Volume(&cancel), PartitionRecord(),
        // Cancelled at the copy's first report: the position counts what
        // reached the archive, which on a volume this small may otherwise
        // first move at its end.
        [&](uint64_t done, uint64_t) {
            seen = done;
            cancel = 1;
        },
        false);
    EXPECT_EQ(e.Code(), Err::Cancelled);
    EXPECT_LT(seen, kSize);
    disk->FailAt(kStart + 3000);
    e = builder->BackUpPlainVolume(Volume(), PartitionRecord(), nullptr, false);
    std::string text;
    e.Describe().toUTF8String(text);
    EXPECT_EQ(e.Code(), Err::ReadError);
    EXPECT_TRUE(e.GetCause().Failed()) << text;
    EXPECT_EQ(builder->Close().Code(), Err::Cancelled);
    const std::string out = dir.File("partial-out");
    std::filesystem::create_directories(out);
    Platform::RunResult py = RunTool({"python3", TEST_SOURCE_DIR "/read_archive.py", archive, out});
    EXPECT_TRUE(py.started);
    EXPECT_NE(py.status, 0) << py.out;
    EXPECT_EQ(py.out.find("trailer"), std::string::npos) << py.out;
}

// A full medium ends the backup with "Disk is full", returned, no hang.
TEST_F(ImagingIntegration, FullMediumIsDiskFull) {
    std::unique_ptr<BackupImageBuilder> builder;
    ASSERT_FALSE(CreateBackupImageBuilder(OpenForWriting("/dev/full"), builder).Failed());
    Common::Error e = builder->BackUpPlainVolume(Volume(), PartitionRecord(), nullptr, false);
    EXPECT_EQ(e.Code(), Err::DiskFull);
    EXPECT_EQ(builder->Close().Code(), Err::DiskFull);
}

// The disk model's view of the engine: a handler in use is processed in
// place of the context's placement, which comes back afterwards; a
// described file-system object stands for a read.
class HandlerOver : public vol_handler {
public:
    explicit HandlerOver(Fdisk::SimpleDisk* disk) : vol_handler(0), disk_(disk) {
        SetUp(disk->SectorSize(), disk->LastSector(), disk->GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        return disk_->IoOp(op, first, buffer, count);
    }
    uint64_t in_use_count() const override { return inUse; }
    std::unique_ptr<fs_object> file_system_object() override {
        return object ? std::make_unique<DescribedFileSystem>(*object) : nullptr;
    }
    uint64_t inUse = 1;
    const VolumeInfo* object = nullptr;

private:
    Fdisk::SimpleDisk* disk_;
};

TEST(EngineServices, ProcessTheHandlerAndRestoreThePlacement) {
    TestSupport::TempDir dir;
    auto disk = TestSupport::ImageDisk::Create(dir.File("d.img"), 4096);
    HandlerOver handler(&disk);
    InstallImageEngineServices();
    VolumeInfo info;
    info.sectorSize = 512;
    info.firstSector = 77;
    info.partitionSectors = 99;
    EXPECT_FALSE(process_volume(&info, &handler, false).Failed());
    EXPECT_EQ(info.type, kFsNone);
    EXPECT_EQ(info.fsSectors, 4096u);  // found on the handler's whole device
    EXPECT_EQ(info.disk, nullptr);
    EXPECT_EQ(info.firstSector, 77u);
    EXPECT_EQ(info.partitionSectors, 99u);
    // Not in use: the context's own placement (none) is processed.
    handler.inUse = 0;
    EXPECT_TRUE(process_volume(&info, &handler, false).Failed());
    EXPECT_TRUE(info.error.Failed());
    // A described object answers without a read.
    VolumeInfo described;
    described.type = kFsExt3;
    described.described = true;
    described.blockCount = 1234;
    described.firstSector = 5;
    handler.object = &described;
    EXPECT_FALSE(read_volume_info(&info, &handler, false).Failed());
    EXPECT_EQ(info.type, kFsExt3);
    EXPECT_EQ(info.blockCount, 1234u);
    EXPECT_EQ(info.firstSector, 77u);
    EngineImageServices services;
    EXPECT_EQ(services.process_file_system(0x4000, &info).Code(), Err::Internal);
    EXPECT_EQ(services.process_file_system_object(&info, nullptr).Code(), Err::InvalidFormat);
    SetImageEngineServices(nullptr);
}

TEST(CreationParameters, ReachFormatParametersFieldByField) {
    Fdisk::CreationParameters c;
    c.type = fs_fat32;
    c.block_size = 8;
    c.reserved_sectors = 32;
    c.fat_count = 2;
    c.root_size = 512;
    c.enable_64k_clusters = true;
    c.bytes_per_inode = 8192;
    c.options = 0x5;
    c.options_mask = 0x7;
    c.disable_fitting = true;
    c.minimize_size = true;
    c.new_serial_number = true;
    c.set_volume_label = true;
    std::strcpy(c.volume_label, "BACKUP");
    c.ext_partition_start = 63;
    c.do_not_fix_geometry = true;
    Fdisk::Text16 dir(u"restored");
    c.merge_dir_name = &dir;
    std::u16string text;
    FormatParameters p = FormatParametersFrom(c, text);
    EXPECT_EQ(p.targetType, kFsFAT32);
    EXPECT_EQ(p.forcedBlockSize, 8);
    EXPECT_EQ(p.reservedSectors, 32);
    EXPECT_EQ(p.fatCount, 2);
    EXPECT_EQ(p.rootDirectorySectors, 512);
    EXPECT_TRUE(p.allowLargeClusters);
    EXPECT_EQ(p.bytesPerInode, 8192u);
    EXPECT_EQ(p.featureValues, 5u);
    EXPECT_EQ(p.featureMask, 7u);
    EXPECT_TRUE(p.noShift);
    EXPECT_TRUE(p.minimal);
    // A new serial number is the target keeping its own fresh one; by
    // default a copy takes the source's.
    EXPECT_TRUE(p.keepVolumeId);
    {
        std::u16string none;
        EXPECT_FALSE(FormatParametersFrom(Fdisk::CreationParameters(), none).keepVolumeId);
    }
    EXPECT_TRUE(p.labelGiven);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.label), "BACKUP");
    EXPECT_EQ(p.hiddenBase, 63u);
    EXPECT_TRUE(p.keepBootSector);
    EXPECT_EQ(std::u16string(p.mergeDirectory), u"restored");
}

TEST(DiskRanges, MergeToTheLargerEnd) {
    uint64_t total = 0;
    auto m = MergeRanges({{10, 100}, {20, 5}, {110, 10}, {0x1'0000'0000ull, 8}, {300, 0}}, &total);
    EXPECT_EQ(m, (std::vector<std::pair<uint64_t, uint64_t>>{{10, 110}, {0x1'0000'0000ull, 8}}));
    EXPECT_EQ(total, 118u);
}

}  // namespace
