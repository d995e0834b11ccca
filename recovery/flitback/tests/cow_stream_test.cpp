// The copy-on-read disk over the image streams of ext3, FAT32 and NTFS
// volumes (made by mkfs.ext3, mkfs.vfat and mkntfs, imaged by the image
// builder) with a loop device as the target: the edge cases, a failing
// source through the partition manager's error simulation, then a random
// run of reads and writes; afterwards every restored block of the target
// equals the expected bytes (cmp by block) and every read returned them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "recovery/flitback/disk_biw.h"
#include "recovery/flitback/tests/imaged_volume.h"
#include "recovery/flitback/tests/test_hive.h"
#include "testkit/image_disk.h"
#include "testkit/random_bytes.h"

namespace {

constexpr uint32_t kSS = 512;
constexpr uint64_t kOffset = 63;

struct Volume {
    const char* name;
    std::vector<std::string> mkfs;  // the image path is appended
    uint64_t megabytes;
    uint64_t block;  // sectors per cluster
};

class CowStreamIntegration : public ::testing::TestWithParam<Volume> {};

TEST_P(CowStreamIntegration, RestoredBlocksAlwaysHoldTheVolumesBytes) {
    const Volume& v = GetParam();
    if (!TestSupport::RequireTools({v.mkfs[0], "cmp"})) return;
    if (!TestSupport::RequireLoopDevices()) return;
    TestSupport::TempDir tmp;
    const std::string img = tmp.File("v.img");
    const bool fat = std::string(v.name) == "fat32";
    if (!fat) {
        ASSERT_TRUE(TestSupport::MakeImageFile(img, v.megabytes << 20));
    }
    std::vector<std::string> argv = v.mkfs;
    argv.push_back(img);
    if (fat) argv.push_back(std::to_string(v.megabytes * 1024));
    auto made = TestSupport::RunTool(argv);
    ASSERT_EQ(made.status, 0) << made.err;
    // Data past the file system's own, so that blocks differ from zeros.
    {
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        std::string noise = TestSupport::RandomBytes(256 * 1024, 5);
        f.seekp(std::streamoff((v.megabytes << 20) - noise.size()));
        f.write(noise.data(), std::streamsize(noise.size()));
    }
    FlitbackTest::ImagedVolume imaged(img);
    ASSERT_TRUE(imaged.stream);
    const uint64_t sectors = imaged.stream->SectorCount();
    ASSERT_EQ(sectors, (v.megabytes << 20) / kSS);

    const std::string target_img = tmp.File("target.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(target_img, (kOffset + sectors) * kSS));
    TestSupport::LoopDevice loop(target_img);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    auto target = std::make_unique<Fdisk::ImageFileDisk>(loop.Device(), kSS);

    // Sectors the source fails to read: a block of them is never restored.
    const uint64_t bad = (sectors / 2) / v.block * v.block;
    Fdisk::ErrorSimulation::SimpleDiskErrorMapper source(imaged.stream.get());
    source.AddError(Fdisk::SimpleDisk::kRead, bad, 1,
                    std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(0x99));
    Flitback::disk_biw d(&source, target.get(), v.block, kOffset);

    std::string model = FlitbackTest::ReadFile(img);
    auto check_read = [&](uint64_t first, uint64_t count) {
        std::vector<uint8_t> got(count * kSS);
        Common::Error e = d.Read(first, got.data(), count);
        if (e) return false;
        EXPECT_EQ(std::memcmp(got.data(), model.data() + first * kSS, got.size()), 0)
            << first << "+" << count;
        return true;
    };
    auto write = [&](uint64_t first, uint64_t count, uint8_t fill) {
        std::string data(count * kSS, char(fill));
        if (d.Write(first, data.data(), count)) return false;
        std::memcpy(model.data() + first * kSS, data.data(), data.size());
        return true;
    };
    const uint64_t B = v.block;
    // The edge cases, in blocks of this volume.
    EXPECT_TRUE(check_read(0, B));
    EXPECT_TRUE(d.Restored().Test(0));
    EXPECT_TRUE(check_read(B / 2, B));
    EXPECT_TRUE(write(4 * B + B / 2, B, 0xe1));  // completes blocks 4 and 5
    EXPECT_TRUE(d.Restored().Test(4));
    EXPECT_EQ(d.Restored().Test(5), B > 1);
    EXPECT_TRUE(check_read(4 * B, 2 * B));
    // The failing block.
    EXPECT_FALSE(check_read(bad, 1));
    EXPECT_FALSE(d.Restored().Test(d.BlockOf(bad)));
    if (B > 1) {
        EXPECT_FALSE(write(bad + 1, 1, 0xe2));
        EXPECT_FALSE(d.Restored().Test(d.BlockOf(bad)));
    }

    std::mt19937 rng(7);
    for (int step = 0; step < 300; ++step) {
        uint64_t first = rng() % sectors;
        uint64_t count = 1 + rng() % std::min<uint64_t>(64, sectors - first);
        const uint64_t bb = d.BlockOf(bad);
        bool hits = d.BlockOf(first) <= bb && bb <= d.BlockOf(first + count - 1);
        if (step % 50 == 49) d.SetPassThrough(!d.PassThrough());
        if (rng() % 3 == 0) {
            bool ok = write(first, count, uint8_t(step));
            if (!ok) {
                EXPECT_TRUE(hits) << step;
            }
        } else {
            bool ok = check_read(first, count);
            if (!ok) {
                EXPECT_TRUE(hits) << step;
            }
        }
    }
    EXPECT_FALSE(d.Restored().Test(d.BlockOf(bad)));
    // The device's cache goes to the image now: another process of a busy
    // machine (a scan of every block device) may hold the device open, so
    // its last close may come after the image is compared.
    {
        const int fd = ::open(loop.Device().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    target.reset();
    ASSERT_EQ(loop.Detach(), "");

    // cmp by block: every restored block of the target holds the expected
    // bytes.
    const std::string expected = tmp.File("expected.img");
    std::ofstream(expected, std::ios::binary) << model;
    // One cmp per run of restored blocks.
    uint64_t restored = 0;
    for (uint64_t b = 0; b < d.BitCount();) {
        if (!d.Restored().Test(b)) {
            ++b;
            continue;
        }
        uint64_t e = b;
        while (e < d.BitCount() && d.Restored().Test(e)) ++e;
        restored += e - b;
        const uint64_t bytes = (d.BlockEnd(e - 1) - d.BlockStart(b)) * kSS;
        auto r = TestSupport::RunTool({"cmp", "-n", std::to_string(bytes), "-i",
                                       std::to_string((kOffset + d.BlockStart(b)) * kSS) + ":" +
                                           std::to_string(d.BlockStart(b) * kSS),
                                       target_img, expected});
        ASSERT_EQ(r.status, 0) << "blocks " << b << "-" << e << ": " << r.out;
        b = e;
    }
    EXPECT_GT(restored, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, CowStreamIntegration,
    ::testing::Values(Volume{"ext3", {"mkfs.ext3", "-F", "-q", "-b", "4096"}, 16, 8},
                      Volume{"fat32", {"mkfs.vfat", "-F", "32", "-s", "1", "-C"}, 40, 1},
                      Volume{
                          "ntfs", {"mkntfs", "-F", "-f", "-q", "-s", "512", "-c", "4096"}, 16, 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
