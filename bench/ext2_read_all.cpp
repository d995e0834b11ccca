// bench-links: ext2 filesys fdisk storage file processor
//
// Reading every file of an ext3 volume through the ext2 driver against
// debugfs.
//
//   bench_ext2_read_all [folder] [small-files] [large-MiB]
//
// A tree of small files (default 4000, 1 to 16 KiB, in 40 folders) and
// four large ones (default 32 MiB each) is made in the folder (or $TMPDIR
// or /tmp) and copied into a new ext3 image by "mkfs.ext3 -d". The driver
// walks the tree through its POSIX view, reading every file in 1 MiB
// reads; debugfs runs "rdump / DIR" into a folder on tmpfs (/dev/shm).
// Both read the image from the page cache. Figures are MB/s of file data;
// the ratio is the driver over debugfs.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/read_tree.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ext2/ext2_driver.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::ReadTree;
using BenchSupport::Run;

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = getenv("TMPDIR");
    const std::string base = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const int small = argc > 2 ? atoi(argv[2]) : 4000;
    const uint64_t large_mib = argc > 3 ? strtoull(argv[3], nullptr, 10) : 32;
    namespace fs = std::filesystem;
    const fs::path work = fs::path(base) / ("ext2_read_all." + std::to_string(getpid()));
    const fs::path tree = work / "tree";
    fs::create_directories(tree);

    std::mt19937 g(7);
    uint64_t total = 0;
    std::vector<char> data(1 << 20);
    for (auto& c : data) c = char(g());
    for (int i = 0; i < small; ++i) {
        const fs::path d = tree / ("d" + std::to_string(i % 40));
        fs::create_directories(d);
        const size_t n = 1024 + g() % (15 * 1024);
        std::ofstream(d / ("f" + std::to_string(i)), std::ios::binary).write(data.data(), n);
        total += n;
    }
    for (int i = 0; i < 4; ++i) {
        std::ofstream f(tree / ("large" + std::to_string(i)), std::ios::binary);
        for (uint64_t m = 0; m < large_mib; ++m) f.write(data.data(), data.size());
        total += large_mib << 20;
    }
    const std::string image = (work / "vol.img").string();
    const uint64_t image_bytes = (total * 13 / 10 + (64 << 20)) & ~uint64_t(0xFFFFF);
    { std::ofstream f(image, std::ios::binary); }
    if (truncate(image.c_str(), off_t(image_bytes)) != 0) return 1;
    auto made = Run({"mkfs.ext3", "-q", "-F", "-b", "4096", "-d", tree.string(), image});
    if (made.status != 0) {
        fprintf(stderr, "mkfs.ext3 failed: %s\n", made.err.c_str());
        return 1;
    }
    fs::remove_all(tree);

    // Warm the page cache for both.
    Run({"cat", image});

    const auto t0 = Clock::now();
    uint64_t read = 0;
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        if (!d) {
            fprintf(stderr, "the driver refused the volume\n");
            return 1;
        }
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        read = ReadTree(root.get(), data);
    }
    const auto t1 = Clock::now();
    const fs::path out = fs::path("/dev/shm") / ("ext2_read_all." + std::to_string(getpid()));
    fs::create_directories(out);
    const auto t2 = Clock::now();
    auto peer = Run({"debugfs", "-R", "rdump / " + out.string(), image});
    const auto t3 = Clock::now();
    fs::remove_all(out);
    fs::remove_all(work);
    if (peer.status != 0 || read != total) {
        fprintf(stderr, "debugfs status %d, driver read %" PRIu64 " of %" PRIu64 " bytes\n",
                peer.status, read, total);
        return 1;
    }
    const double ours = BenchSupport::MBps(total, t1 - t0);
    const double theirs = BenchSupport::MBps(total, t3 - t2);
    printf("files: %d small, 4 x %" PRIu64 " MiB; %" PRIu64 " bytes\n", small, large_mib, total);
    printf("ext2 driver: %.1f MB/s\ndebugfs rdump: %.1f MB/s\nratio: %.2f\n", ours, theirs,
           ours / theirs);
    return 0;
}
