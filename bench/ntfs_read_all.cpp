// bench-links: ntfs filesys fdisk storage file processor
//
// Reading every file of an NTFS volume through the NTFS driver against a
// read-only ntfs-3g mount.
//
//   bench_ntfs_read_all [folder] [small-files] [large-MiB]
//
// A tree of small files (default 3000, 1 to 16 KiB, in 30 folders) and four
// large ones (default 24 MiB each) is copied into a new mkntfs image
// through an ntfs-3g mount (needs root and /dev/fuse). The driver walks the
// tree through its Windows view, reading every file in 1 MiB reads; the
// peer is "tar -cf - ." on a read-only ntfs-3g mount, its output counted
// (tar does not read the files when it writes to /dev/null). Both read the
// image from the page cache. Figures are MB/s of file data; the ratio is
// the driver over ntfs-3g.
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
#include "file/filesys/ntfs/ntfs_volume.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::ReadTree;
using BenchSupport::Run;

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = getenv("TMPDIR");
    const std::string base = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const int small = argc > 2 ? atoi(argv[2]) : 3000;
    const uint64_t large_mib = argc > 3 ? strtoull(argv[3], nullptr, 10) : 24;
    namespace fs = std::filesystem;
    const fs::path work = fs::path(base) / ("ntfs_read_all." + std::to_string(getpid()));
    const fs::path mnt = work / "mnt";
    fs::create_directories(mnt);

    std::mt19937 g(7);
    uint64_t total = 0;
    std::vector<char> data(1 << 20);
    for (auto& c : data) c = char(g());
    uint64_t planned = uint64_t(small) * 16 * 1024 + 4 * (large_mib << 20);
    const std::string image = (work / "vol.img").string();
    const uint64_t image_bytes = (planned * 13 / 10 + (64 << 20)) & ~uint64_t(0xFFFFF);
    { std::ofstream f(image, std::ios::binary); }
    if (truncate(image.c_str(), off_t(image_bytes)) != 0) return 1;
    auto made = Run({"mkntfs", "-q", "-F", "-Q", image});
    if (made.status != 0) {
        fprintf(stderr, "mkntfs failed: %s\n", made.err.c_str());
        return 1;
    }
    if (Run({"ntfs-3g", image, mnt.string()}).status != 0) {
        fprintf(stderr, "ntfs-3g cannot mount the image (needs root and /dev/fuse)\n");
        return 1;
    }
    for (int i = 0; i < small; ++i) {
        const fs::path d = mnt / ("d" + std::to_string(i % 30));
        fs::create_directories(d);
        const size_t n = 1024 + g() % (15 * 1024);
        std::ofstream(d / ("f" + std::to_string(i)), std::ios::binary).write(data.data(), n);
        total += n;
    }
    for (int i = 0; i < 4; ++i) {
        std::ofstream f(mnt / ("large" + std::to_string(i)), std::ios::binary);
        for (uint64_t m = 0; m < large_mib; ++m) f.write(data.data(), data.size());
        total += large_mib << 20;
    }
    if (Run({"umount", mnt.string()}).status != 0) return 1;

    // Warm the page cache for both.
    Run({"cat", image});

    const auto t0 = Clock::now();
    uint64_t read = 0;
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ntfs::NTFSVolumeDriver* d =
            ntfs::NTFSVolumeDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        if (!d) {
            fprintf(stderr, "the driver refused the volume\n");
            return 1;
        }
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        read = ReadTree(root.get(), data);
    }
    const auto t1 = Clock::now();
    if (Run({"ntfs-3g", "-o", "ro", image, mnt.string()}).status != 0) return 1;
    const auto t2 = Clock::now();
    auto peer = Run({"tar", "-cf", "-", "-C", mnt.string(), "."});
    const auto t3 = Clock::now();
    Run({"umount", mnt.string()});
    fs::remove_all(work);
    if (peer.status != 0 || read != total || peer.out.size() < total) {
        fprintf(stderr, "tar status %d (%zu bytes), driver read %" PRIu64 " of %" PRIu64 " bytes\n",
                peer.status, peer.out.size(), read, total);
        return 1;
    }
    const double ours = BenchSupport::MBps(total, t1 - t0);
    const double theirs = BenchSupport::MBps(total, t3 - t2);
    printf("files: %d small, 4 x %" PRIu64 " MiB; %" PRIu64 " bytes\n", small, large_mib, total);
    printf("NTFS driver: %.1f MB/s\nntfs-3g + tar: %.1f MB/s\nratio: %.2f\n", ours, theirs,
           ours / theirs);
    return 0;
}
