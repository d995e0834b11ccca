// Which disks say they may be read from several threads at once, and a
// parallel read of one that does: every thread with its own buffer, the
// pieces put together must be the file byte for byte (judged by cmp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/image_file_disk.h"
#include "resizer/backup/snapshot_source.h"
#include "testkit/image_disk.h"
#include "testkit/mem_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

TEST(DiskParallelReads, EachKindOfDiskAnswersWhatItCanTake) {
    TestSupport::TempDir dir;
    const std::string path = dir.File("disk.img");
    auto image = TestSupport::ImageDisk::Create(path, 2048);
    Fdisk::ImageFileDisk file(path);
    TestSupport::MemDisk memory(2048);
    struct Case {
        const char* kind;
        std::function<std::unique_ptr<Fdisk::SimpleDisk>()> make;
        const Fdisk::SimpleDisk* plain;  // or a disk not owned by the case
        bool parallel;
    };
    using Ptr = std::unique_ptr<Fdisk::SimpleDisk>;
    const Case cases[] = {
        {"image file", nullptr, &file, true},
        {"test image", nullptr, &image, true},
        // Its lock makes it safe, but one read at a time.
        {"memory disk", nullptr, &memory, false},
        {"snapshot window on an image file",
         [&] { return Ptr(new resizer::SnapshotEmulation(&file, 100, 500)); }, nullptr, true},
        {"snapshot window on a memory disk",
         [&] { return Ptr(new resizer::SnapshotEmulation(&memory, 100, 500)); }, nullptr, false},
        {"portion of an image file",
         [&] { return Ptr(new Fdisk::ContiguousDisk(&file, 64, 1024)); }, nullptr, true},
        {"portion of a memory disk",
         [&] { return Ptr(new Fdisk::ContiguousDisk(&memory, 64, 1024)); }, nullptr, false},
        {"restricted, passing on", [&] { return Ptr(new Fdisk::SimpleDiskRestricted(&file, 1)); },
         nullptr, true},
        {"restricted, refusing", [&] { return Ptr(new Fdisk::SimpleDiskRestricted(&file, 2)); },
         nullptr, false},
        {"restricted, without a disk",
         [&] { return Ptr(new Fdisk::SimpleDiskRestricted(nullptr, 0)); }, nullptr, false},
    };
    for (const Case& c : cases) {
        Ptr owned = c.make ? c.make() : nullptr;
        const Fdisk::SimpleDisk* disk = owned ? owned.get() : c.plain;
        EXPECT_EQ(disk->ParallelReads(), c.parallel) << c.kind;
    }
}

TEST(DiskParallelReadsIntegration, PiecesReadOnManyThreadsGiveTheFile) {
    if (!TestSupport::RequireTool("cmp")) return;
    TestSupport::TempDir dir;
    // An odd number of sectors, so that the last piece is a short one.
    constexpr uint64_t kSectors = 16411;
    const std::string source = dir.Write("source.img", TestSupport::RandomBytes(kSectors * 512, 7));
    Fdisk::ImageFileDisk disk(source);
    ASSERT_TRUE(disk.ParallelReads());
    ASSERT_EQ(disk.SectorCount(), kSectors);

    // Pieces of uneven sizes, dealt out to the threads in turn, so that
    // reads of neighbouring pieces overlap in time.
    struct Piece {
        uint64_t first, count;
    };
    std::vector<Piece> pieces;
    for (uint64_t s = 0, k = 0; s < kSectors; ++k) {
        const uint64_t n = std::min<uint64_t>(1 + (k * 37) % 129, kSectors - s);
        pieces.push_back({s, n});
        s += n;
    }
    constexpr size_t kThreads = 8;
    std::vector<uint8_t> copy(kSectors * 512, 0);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> buffer;
            for (size_t k = t; k < pieces.size(); k += kThreads) {
                const Piece& p = pieces[k];
                buffer.assign(p.count * 512, 0xEE);
                Common::Error e = disk.Read(p.first, buffer.data(), p.count);
                if (e.Failed()) {
                    failures[t] = "read of " + std::to_string(p.first) + " failed";
                    return;
                }
                std::memcpy(copy.data() + p.first * 512, buffer.data(), buffer.size());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (const std::string& f : failures) EXPECT_EQ(f, "");
    const std::string copied = dir.Write("copy.img", std::string(copy.begin(), copy.end()));
    const Platform::RunResult same = TestSupport::RunTool({"cmp", source, copied});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
}

}  // namespace
