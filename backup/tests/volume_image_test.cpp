// The image builder writing a split archive through the multi-volume
// writer (through the engine's stream wrapper, which hands it the write
// lock and asks for padding), read back through the multi-volume reader:
// the stream is byte for byte the one the builder wrote, the chunk map it
// points to decodes, and a whole archive (items and trailer) read back
// through the volumes is walked by the engine's independent Python reader,
// which rebuilds the volume for cmp.
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/tests/volume_fixture.h"
#include "file/control_codes.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/backup/stream_wrapper.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace backupmedia {
namespace {

using namespace VolumeTest;

// Passes everything to the writer and keeps a copy of the stream.
class RecordingMedium : public o_file {
public:
    // Takes over the writer but only refers to copy, which the caller must keep alive longer than
    // this medium.
    RecordingMedium(std::unique_ptr<MultiFileArchiveWriter> writer, Bytes& copy)
        : writer_(std::move(writer)), copy_(copy) {}
    void Write(const void* data, uint32_t length, uint32_t& written) override {
        writer_->Write(data, length, written);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        // Only the bytes the writer reports as taken are copied, so a short write leaves the copy
        // equal to the stream.
        copy_.insert(copy_.end(), p, p + written);
        Take();
    }
    void Flush() override {
        writer_->Flush();
        Take();
    }
    void Control(control_message* message) override {
        // Remembers whether a mutex came with the message, then forwards it like any other. Only
        // Write adds to the copy, so bytes a writer added by itself in answer to a message would
        // show up as a difference.
        if (message->tag == ControlTag::WriteLock)
            locked = static_cast<WriteLockMessage*>(message)->mutex != nullptr;
        writer_->Control(message);
        Take();
    }
    bool locked = false;

private:
    // Runs after each forwarded call and moves a writer error to this object, since the stream
    // wrapper or builder above deals only with the medium.
    void Take() {
        if (writer_->Failed()) SetError(writer_->TakeError());
    }
    std::unique_ptr<MultiFileArchiveWriter> writer_;
    Bytes& copy_;
};

TEST(VolumeImage, BuilderWritesASplitArchive) {
    TestSupport::TempDir dir;
    constexpr uint64_t kSectors = 8192;  // 4 MiB
    auto disk = TestSupport::ImageDisk::Create(dir.File("disk.img"), kSectors + 2048);
    Bytes content = Pattern(kSectors * 512, 90);
    // Zeroes every third byte. The other two thirds stay noise, so the image compresses a little
    // but is still large enough for several volumes of 400000 bytes.
    for (size_t i = 0; i < content.size(); i += 3) content[i] = 0;  // compressible
    disk.WriteBytes(2048 * 512, content.data(), content.size());

    std::filesystem::create_directory(dir.File("out"));
    Bytes written;
    resizer::StreamPositions positions;
    // A plain pointer to look at the medium after the stream wrapper has taken ownership, valid
    // only while the wrapper lives.
    RecordingMedium* medium = nullptr;
    {
        auto writer = MakeWriter(dir.File("out"), "image.tib", 400000);
        ASSERT_TRUE(writer);
        auto recording = std::make_unique<RecordingMedium>(std::move(writer), written);
        medium = recording.get();
        resizer::StreamWrapper stream(std::move(recording), 0);
        EXPECT_FALSE(stream.Padding());  // a folder does not pad
        ASSERT_NE(stream.Lock(true), nullptr);
        // Shows that the lock message went through the wrapper to the medium with a mutex in it.
        EXPECT_TRUE(medium->locked);
        resizer::SnapshotEmulation source(&disk, 2048, kSectors);
        resizer::VolumeInfo info;
        info.disk = &disk;
        info.sectorSize = 512;
        info.firstSector = 2048;
        info.partitionSectors = kSectors;
        resizer::VolumeBackupOptions options;
        options.chunkBytes = 64 * 1024;
        resizer::VolumeBackupResult r = resizer::BackUpVolume(source, info, stream, options);
        EXPECT_EQ(r.sectorsCopied, kSectors);
        positions = r.positions;
        stream.Lock(false);
        // Committed before the block ends. Leaving the block destroys the wrapper and with it the
        // writer, so the volumes are closed before they are listed and read.
        stream.Commit();
    }
    // More than three full volumes of data, which is why at least four files are expected below.
    ASSERT_GT(written.size(), 3u * 400000);
    const std::vector<std::string> files = Listing(dir.File("out"));
    EXPECT_GE(files.size(), 4u);
    // The number goes before the extension. A plain image.tib would sort ahead of image1.tib, so
    // this also shows that no such file exists, although ReadArchive opens the set by that name.
    EXPECT_EQ(files.front(), "image1.tib");

    uint32_t code = 0;
    const Bytes back = ReadArchive(dir.File("out"), "image.tib", code);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(back.size(), written.size());
    EXPECT_TRUE(back == written);
    // The chunk map the builder points to, read through the volumes.
    ASSERT_LE(positions.map.position + positions.map.size, back.size());
    resizer::StreamHeader header;
    std::vector<resizer::ChunkMapEntry> map;
    resizer::DecodeStreamTail(back.data() + positions.map.position, positions.map.size, header,
                              map);
    // 4194304 bytes in chunks of 65536 give 64 entries.
    EXPECT_EQ(map.size(), kSectors * 512 / (64 * 1024));
}

TEST(VolumeImageIntegration, BuilderClosesASplitArchive) {
    if (!TestSupport::RequireTools({"python3", "cmp"})) return;
    TestSupport::TempDir dir;
    constexpr uint64_t kSectors = 6144;  // 3 MiB
    auto disk = TestSupport::ImageDisk::Create(dir.File("disk.img"), kSectors + 2048);
    Bytes content = Pattern(kSectors * 512, 91);
    // Each even byte holds the low 8 bits of its 4 KiB block number, so it stays the same for 4096
    // bytes. The odd bytes stay noise, about 1.5 MiB, enough for three volumes of 500000.
    for (size_t i = 0; i < content.size(); i += 2) content[i] = uint8_t(i >> 12);
    disk.WriteBytes(2048 * 512, content.data(), content.size());
    // Holds the partition alone, without the 2048 sectors before it on the disk, to match the file
    // the Python reader rebuilds.
    PutFile(dir.File("volume.img"), content);

    std::filesystem::create_directory(dir.File("out"));
    Bytes written;
    {
        auto writer = MakeWriter(dir.File("out"), "full.tib", 500000);
        ASSERT_TRUE(writer);
        std::unique_ptr<resizer::BackupImageBuilder> builder;
        ASSERT_FALSE(resizer::CreateBackupImageBuilder(
                         std::make_unique<RecordingMedium>(std::move(writer), written), builder)
                         .Failed());
        resizer::BuilderParameters p;
        // Reads the current parameters first, so that only the type and chunk size change and the
        // others keep their values.
        builder->GetParameters(p);
        p.type = 0;
        p.chunkSize = 64 * 1024;
        builder->SetParameters(p);
        ASSERT_FALSE(builder->SetComment("split").Failed());
        resizer::VolumeInfo info;
        info.disk = &disk;
        info.sectorSize = 512;
        info.firstSector = 2048;
        info.partitionSectors = kSectors;
        resizer::PartitionRecord record;
        record.typeByte = 0x83;
        Common::Error e = builder->BackUpPlainVolume(info, record, nullptr, true);
        ASSERT_FALSE(e.Failed()) << e.Code();
        // Closed inside the block, before the builder and its writer are destroyed, so that the
        // archive is complete when the volumes are read.
        ASSERT_FALSE(builder->Close().Failed());
    }
    EXPECT_GE(Listing(dir.File("out")).size(), 3u);
    uint32_t code = 0;
    const Bytes back = ReadArchive(dir.File("out"), "full.tib", code);
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(back == written);
    // Joins the volumes into one file, because the Python reader is given a single stream and
    // knows nothing of the split.
    PutFile(dir.File("stream.tib"), back);
    const std::string rebuilt = dir.File("rebuilt");
    std::filesystem::create_directory(rebuilt);
    Platform::RunResult py =
        TestSupport::RunTool({"python3", PROJECT_SOURCE_DIR "/resizer/fsnone/tests/read_archive.py",
                              dir.File("stream.tib"), rebuilt});
    ASSERT_EQ(py.status, 0) << py.err;
    // The comment, first sector and sector count must match the values given to the builder above:
    // split, 2048 and 6144.
    EXPECT_NE(py.out.find("trailer comment=split"), std::string::npos) << py.out;
    EXPECT_NE(py.out.find("1 partition first=2048 sectors=6144"), std::string::npos) << py.out;
    Platform::RunResult c =
        TestSupport::RunTool({"cmp", rebuilt + "/item1.img", dir.File("volume.img")});
    EXPECT_EQ(c.status, 0) << c.out;
}

}  // namespace
}  // namespace backupmedia
