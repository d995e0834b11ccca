// bench-links: ntfs fdisk storage processor
//
// Reading a fragmented file of an NTFS volume through the NTFS core against
// ntfscat.
//
//   bench_ntfs_read [folder] [MiB]
//
// An image (in the folder or $TMPDIR or /tmp) is made by mkntfs and mounted
// with ntfs-3g (needs root and FUSE); two files are written there in turns,
// 64 KiB at a time, so that each is fragmented; the first (default 1024 MiB)
// is read by "ntfscat" to /dev/null and by the core over the image file in
// 1 MiB reads. Figures are MB/s; the ratio is the core over ntfscat.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ntfs/disk_driver.h"
#include "file/filesys/ntfs/mft.h"
#include "file/filesys/ntfs/nonres_attribute.h"
#include "file/filesys/ntfs/record_format.h"
#include "processor/platform.h"

extern char** environ;

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
using BenchSupport::Seconds;

}  // namespace

int main(int argc, char** argv) {
    if (getuid() != 0) {
        std::puts("ntfs_read: skipped (the ntfs-3g mount needs root)");
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const std::string image = (folder / "bench_ntfs_read.img").string();
    const std::string mnt = (folder / "bench_ntfs_read.mnt").string();
    {
        Platform::RunResult t =
            Run({"truncate", "-s", std::to_string((2 * mib + 64) << 20), image});
        Platform::RunResult m = Run({"mkntfs", "-F", "-q", "-Q", image});
        if (t.status != 0 || m.status != 0) {
            std::printf("ntfs_read: skipped (mkntfs failed: %s)\n", m.err.c_str());
            return 0;
        }
    }
    ::mkdir(mnt.c_str(), 0700);
    if (Run({"ntfs-3g", image, mnt}).status != 0) {
        std::puts("ntfs_read: skipped (ntfs-3g could not mount)");
        std::filesystem::remove(image);
        return 0;
    }
    {
        std::vector<char> block(1 << 16);
        FILE* a = std::fopen((mnt + "/a").c_str(), "wb");
        FILE* b = std::fopen((mnt + "/b").c_str(), "wb");
        for (uint64_t i = 0; a && b && i < mib * 16; ++i) {
            for (size_t k = 0; k < block.size(); k += 512) block[k] = char(i + k);
            std::fwrite(block.data(), 1, block.size(), a);
            std::fflush(a);
            std::fwrite(block.data(), 1, block.size(), b);
            std::fflush(b);
        }
        if (a) std::fclose(a);
        if (b) std::fclose(b);
    }
    Run({"umount", mnt});
    std::filesystem::remove(mnt);
    Platform::RunResult info = Run({"ntfsinfo", "-F", "a", image});
    const auto at = info.out.find("Dumping Inode ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "file not found on the volume\n");
        return 1;
    }
    const uint64_t inode = std::strtoull(info.out.c_str() + at + 14, nullptr, 10);
    Run({"sync"});

    const double tool = BenchSupport::NtfscatSeconds(image, inode);
    uint64_t bytes = 0;
    size_t runs = 0;
    double ours = 0;
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ntfs::SimpleDiskDriver driver(&disk);
        const auto t0 = Clock::now();
        driver.Mount();
        ntfs::FileRecordHandle r = ntfs::OpenRecord(driver, inode);
        ntfs::AttributeHandle d(r.Get(), r->FindAttribute(ntfs::kTypeData, 0, Processor::String()));
        std::vector<uint8_t> buffer(1 << 20);
        for (uint64_t off = 0; off < d->GetSize(); off += buffer.size())
            bytes += d->Read(off, uint32_t(buffer.size()), buffer.data());
        ours = Seconds(Clock::now() - t0);
        if (auto* nr = dynamic_cast<ntfs::NonresAttribute*>(d.Get()))
            runs = nr->Runs().Runs().size();
    }
    std::filesystem::remove(image);
    std::printf(
        "ntfs_read: %" PRIu64 " MiB in %zu runs: core %.1f MB/s, ntfscat %.1f MB/s, ratio %.2f\n",
        bytes >> 20, runs, double(bytes) / 1e6 / ours, double(bytes) / 1e6 / tool, tool / ours);
    return 0;
}
