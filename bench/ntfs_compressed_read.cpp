// bench-links: ntfs fdisk storage processor
//
// Reading a compressed file of an NTFS volume through the NTFS core against
// ntfscat.
//
//   bench_ntfs_compressed_read [folder] [MiB]
//
// An image (in the folder or $TMPDIR or /tmp) is made by mkntfs and mounted
// with ntfs-3g -o compression (needs root and FUSE); a folder is marked
// compressed through system.ntfs_attrib_be and one file (default 512 MiB) of
// text-like bytes with varying lines is written there, so that ntfs-3g
// stores it LZNT1-compressed unit by unit. The file is read by "ntfscat" to
// /dev/null and by the core over the image file in 1 MiB reads; the core's
// bytes are then checked against what was written (untimed). Figures are
// MB/s of file data; the ratio is the core over ntfscat.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ntfs/disk_driver.h"
#include "file/filesys/ntfs/mft.h"
#include "file/filesys/ntfs/record_format.h"
#include "processor/byte_order.h"
#include "processor/platform.h"

extern char** environ;

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
using BenchSupport::Seconds;

constexpr size_t kBlock = 1 << 20;

// Block i of the file: lines of words with a counter and a few varying
// bytes, which LZNT1 shrinks to about a third.
void FillBlock(uint64_t i, std::vector<uint8_t>& b) {
    static const char* const words[] = {"volume ", "cluster ", "record ", "index ",
                                        "stream ", "sector ",  "bitmap ", "journal "};
    uint32_t x = uint32_t(i * 2654435761u + 1);
    size_t at = 0;
    while (at < b.size()) {
        x = x * 1103515245u + 12345u;
        char line[96];
        const int n = std::snprintf(line, sizeof line, "%s%s%08" PRIx64 " %u\n", words[x >> 29],
                                    words[(x >> 26) & 7], i * kBlock + at, (x >> 8) & 0xffff);
        for (int k = 0; k < n && at < b.size(); ++k) b[at++] = uint8_t(line[k]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (getuid() != 0) {
        std::puts("ntfs_compressed_read: skipped (the ntfs-3g mount needs root)");
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 512;
    const std::string image = (folder / "bench_ntfs_compressed_read.img").string();
    const std::string mnt = (folder / "bench_ntfs_compressed_read.mnt").string();
    {
        Platform::RunResult t = Run({"truncate", "-s", std::to_string((mib + 64) << 20), image});
        Platform::RunResult m = Run({"mkntfs", "-F", "-q", "-Q", "-c", "4096", image});
        if (t.status != 0 || m.status != 0) {
            std::printf("ntfs_compressed_read: skipped (mkntfs failed: %s)\n", m.err.c_str());
            return 0;
        }
    }
    ::mkdir(mnt.c_str(), 0700);
    if (Run({"ntfs-3g", "-o", "compression", image, mnt}).status != 0) {
        std::puts("ntfs_compressed_read: skipped (ntfs-3g could not mount)");
        std::filesystem::remove(image);
        return 0;
    }
    ::mkdir((mnt + "/c").c_str(), 0700);
    const bool marked =
        Run({"setfattr", "-n", "system.ntfs_attrib_be", "-v", "0x00000800", mnt + "/c"}).status ==
        0;
    if (marked) {
        std::vector<uint8_t> block(kBlock);
        FILE* f = std::fopen((mnt + "/c/f").c_str(), "wb");
        for (uint64_t i = 0; f && i < mib; ++i) {
            FillBlock(i, block);
            std::fwrite(block.data(), 1, block.size(), f);
        }
        if (f) std::fclose(f);
    }
    Run({"umount", mnt});
    std::filesystem::remove(mnt);
    if (!marked) {
        std::puts("ntfs_compressed_read: skipped (setfattr could not mark the folder)");
        std::filesystem::remove(image);
        return 0;
    }
    Platform::RunResult info = Run({"ntfsinfo", "-F", "c/f", image});
    const auto at = info.out.find("Dumping Inode ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "file not found on the volume\n");
        return 1;
    }
    const uint64_t inode = std::strtoull(info.out.c_str() + at + 14, nullptr, 10);
    Run({"sync"});

    const double tool = BenchSupport::NtfscatSeconds(image, inode);
    uint64_t bytes = 0;
    uint64_t stored = 0;
    double ours = 0;
    bool compressed = false;
    bool equal = true;
    {
        Fdisk::ImageFileDisk disk(image, 512);
        ntfs::SimpleDiskDriver driver(&disk);
        const auto t0 = Clock::now();
        driver.Mount();
        ntfs::FileRecordHandle r = ntfs::OpenRecord(driver, inode);
        ntfs::AttributeHandle d(r.Get(), r->FindAttribute(ntfs::kTypeData, 0, Processor::String()));
        std::vector<uint8_t> buffer(kBlock);
        for (uint64_t off = 0; off < d->GetSize(); off += buffer.size())
            bytes += d->Read(off, uint32_t(buffer.size()), buffer.data());
        ours = Seconds(Clock::now() - t0);
        compressed = (ntfs::hdr::Flags(d->GetHeader()) & ntfs::kFlagCompressionMask) != 0;
        // The compressed size: the clusters that hold data.
        stored = Processor::Bytes::GetLe64(d->GetHeader() + 0x40);
        std::vector<uint8_t> expected(kBlock);
        for (uint64_t i = 0; i < mib && equal; ++i) {
            FillBlock(i, expected);
            equal = d->Read(i * kBlock, uint32_t(kBlock), buffer.data()) == kBlock &&
                    std::memcmp(buffer.data(), expected.data(), kBlock) == 0;
        }
    }
    std::filesystem::remove(image);
    if (!compressed || !equal || bytes != mib << 20) {
        std::fprintf(stderr, "ntfs_compressed_read: %s\n",
                     !compressed ? "the file was not stored compressed"
                                 : "the core read other bytes than were written");
        return 1;
    }
    std::printf("ntfs_compressed_read: %" PRIu64 " MiB (%" PRIu64
                " MiB stored): core %.1f MB/s, ntfscat %.1f MB/s, ratio %.2f\n",
                bytes >> 20, stored >> 20, double(bytes) / 1e6 / ours, double(bytes) / 1e6 / tool,
                tool / ours);
    return 0;
}
