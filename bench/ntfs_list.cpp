// bench-links: ntfs fdisk storage processor
//
// Listing a directory of many names through the NTFS directory iterator
// against ntfsls.
//
//   bench_ntfs_list [folder] [names]
//
// An image (in the folder or $TMPDIR or /tmp) is made by mkntfs and mounted
// with ntfs-3g (needs root and FUSE); one folder receives the names (default
// 100000 empty files). The folder is then listed by "ntfsls" to /dev/null and
// by the iterator over the image file; both are timed from start to the last
// name, best of three. The ratio is ntfsls's time over ours (above 1: ahead).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ntfs/dir_iterator.h"
#include "file/filesys/ntfs/disk_driver.h"
#include "file/filesys/ntfs/record_format.h"
#include "processor/error.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
using BenchSupport::Seconds;

}  // namespace

int main(int argc, char** argv) {
    if (getuid() != 0) {
        std::puts("ntfs_list: skipped (the ntfs-3g mount needs root)");
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t names = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    const std::string image = (folder / "bench_ntfs_list.img").string();
    const std::string mnt = (folder / "bench_ntfs_list.mnt").string();
    if (Run({"truncate", "-s", "512M", image}).status != 0 ||
        Run({"mkntfs", "-F", "-q", "-Q", image}).status != 0) {
        std::puts("ntfs_list: skipped (mkntfs failed)");
        return 0;
    }
    ::mkdir(mnt.c_str(), 0700);
    if (Run({"ntfs-3g", image, mnt}).status != 0) {
        std::puts("ntfs_list: skipped (ntfs-3g could not mount)");
        std::filesystem::remove(image);
        return 0;
    }
    std::filesystem::create_directory(mnt + "/many");
    for (uint64_t i = 0; i < names; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/many/file-%07" PRIu64 ".dat", i);
        const int fd = ::open((mnt + name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) ::close(fd);
    }
    Run({"umount", mnt});
    std::filesystem::remove(mnt);
    Run({"sync"});

    double tool = 1e9, ours = 1e9;
    size_t listed = 0;
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        Platform::RunResult r = Run({"ntfsls", "-f", image, "-p", "/many"});
        tool = std::min(tool, Seconds(Clock::now() - t0));
        if (r.status != 0) {
            std::fprintf(stderr, "ntfsls failed: %s\n", r.err.c_str());
            return 1;
        }
        const auto t1 = Clock::now();
        Fdisk::ImageFileDisk disk(image, 512);
        ntfs::SimpleDiskDriver driver(&disk);
        driver.Mount();
        // The folder's record number from the root's index, then its walk.
        auto root = std::make_shared<ntfs::DirectoryRecord>(driver, ntfs::kRecordRoot);
        ntfs::NTFSIterator at(root, Processor::String(u"many"), true);
        auto dir = std::make_shared<ntfs::DirectoryRecord>(driver,
                                                           at.RecordPosition() & 0xFFFFFFFFFFFFull);
        ntfs::NTFSIterator it(dir, Processor::String(), true);
        size_t n = 1;
        for (;;) {
            try {
                it.Next();
            } catch (const Common::Error&) {
                break;
            }
            ++n;
        }
        ours = std::min(ours, Seconds(Clock::now() - t1));
        listed = n;
    }
    std::filesystem::remove(image);
    std::printf("ntfs_list: %zu names: iterator %.3f s, ntfsls %.3f s, ratio %.2f\n", listed, ours,
                tool, tool / ours);
    return listed == names ? 0 : 1;
}
