// Volumes imaged sector by sector (no processor takes them): an unchanged
// one adds next to nothing to an incremental image, a changed one only its
// changed chunks, and a volume of zeros costs tens of bytes a chunk. Each
// point in time restores byte for byte (cmp) onto a disk that held other
// bytes everywhere.
#include <gtest/gtest.h>

#include "resizer/backup/tests/archive_round_trip.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "testkit/random_bytes.h"

namespace {

const bool kRegistered = (resizer::RegisterNoFSProcessor(), true);

constexpr uint64_t kStart = 2048;
constexpr uint64_t kChunkBytes = 256 * 1024;

struct Case {
    const char* name;
    uint64_t volumeBytes;
    // Fills the volume of the fresh disk image (start in bytes); empty on
    // success, else what is missing.
    std::string (*make)(const TestSupport::TempDir& dir, TestSupport::ImageDisk& disk,
                        uint64_t start, uint64_t bytes);
    bool zero;   // the volume holds only zeros
    bool dirty;  // restored onto a disk of other bytes (else of zeros)
};

std::string RandomVolume(const TestSupport::TempDir&, TestSupport::ImageDisk& disk, uint64_t start,
                         uint64_t bytes) {
    for (uint64_t at = 0; at < bytes; at += 1 << 20) {
        const std::string piece = TestSupport::RandomBytes(1 << 20, uint32_t(at >> 20) + 5);
        disk.WriteBytes(start + at, piece.data(), piece.size());
    }
    return "";
}

std::string ZeroVolume(const TestSupport::TempDir&, TestSupport::ImageDisk&, uint64_t, uint64_t) {
    return "";
}

// mkfs.xfs: no processor of this binary takes XFS.
std::string XfsVolume(const TestSupport::TempDir& dir, TestSupport::ImageDisk& disk, uint64_t start,
                      uint64_t bytes) {
    if (!TestSupport::HaveTool("mkfs.xfs")) return TestSupport::MissingTool("mkfs.xfs");
    const std::string fs = dir.File("xfs.img");
    if (!TestSupport::MakeImageFile(fs, bytes)) return "room for the XFS image";
    Platform::RunResult r = TestSupport::RunTool({"mkfs.xfs", "-q", fs});
    EXPECT_EQ(r.status, 0) << r.err;
    auto volume = TestSupport::ImageDisk::Open(fs);
    for (uint64_t at = 0; at < bytes; at += 1 << 20) {
        const std::vector<uint8_t> piece = volume.ReadBytes(at, 1 << 20);
        disk.WriteBytes(start + at, piece.data(), piece.size());
    }
    return "";
}

const Case kCases[] = {
    {"Random", 24u << 20, RandomVolume, false, true},
    {"Zeros", 64u << 20, ZeroVolume, true, true},
    {"Xfs", 320u << 20, XfsVolume, false, false},
};

class RawIncrementalIntegration : public ::testing::TestWithParam<Case> {};

TEST_P(RawIncrementalIntegration, UnchangedAddsOnlyItsMapAndEveryTimeRestores) {
    if (!TestSupport::RequireTools({"cmp"})) return;
    const Case& c = GetParam();
    TestSupport::TempDir dir;
    const std::string image = dir.File("disk.img");
    const uint64_t sectors = c.volumeBytes / 512;
    {
        auto disk = TestSupport::ImageDisk::Create(image, kStart + sectors + 2048);
        const std::string missing = c.make(dir, disk, kStart * 512, c.volumeBytes);
        if (!missing.empty()) return TestSupport::Skip(missing);
    }
    RoundTrip::Archive archive(dir.File("a.archive"), kStart, sectors);
    archive.Full(image);
    const uint64_t full = archive.Size();
    const uint64_t chunks = c.volumeBytes / kChunkBytes;
    if (c.zero) {
        // The disk's own 2 MiB of zeros are stored as sectors, in four
        // chunks of their own; the volume's chunks cost tens of bytes.
        EXPECT_LT(full, 16384 + chunks * 64) << full / chunks << " bytes a chunk";
    }
    const std::string restored = dir.File("restored.img");
    archive.Restore(0, image, restored, c.dirty);
    EXPECT_EQ(TestSupport::RunTool({"cmp", image, restored}).status, 0);

    // Unchanged: the volume adds a map entry and a hash a chunk, no chunk
    // data (the disk's own 2 MiB and the item list are written anew).
    const uint64_t overhead = 32768 + chunks * 32;
    const uint64_t added = archive.Append(image);
    EXPECT_LT(added, overhead) << "of " << full;
    if (!c.zero && c.dirty) {
        EXPECT_LT(added, full / 100) << "of " << full;
    }
    archive.Restore(1, image, restored, c.dirty);
    EXPECT_EQ(TestSupport::RunTool({"cmp", image, restored}).status, 0);

    // Two sectors changed: their chunk is stored again, no more.
    {
        auto disk = TestSupport::ImageDisk::Open(image);
        const std::string bytes = TestSupport::RandomBytes(1024, 77);
        disk.WriteBytes(kStart * 512 + 5 * kChunkBytes + 4096, bytes.data(), bytes.size());
    }
    EXPECT_LT(archive.Append(image), overhead + kChunkBytes + kChunkBytes / 64);
    archive.Restore(2, image, restored, c.dirty);
    EXPECT_EQ(TestSupport::RunTool({"cmp", image, restored}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Volumes, RawIncrementalIntegration, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
