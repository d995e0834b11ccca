// bench-links: fat filesys file storage fdisk processor
//
// Reading every file of a FAT32 volume through the FAT driver against
// mcopy.
//
//   bench_fat_read_all [folder] [small files] [large MiB]
//
// A FAT32 image (in the folder or $TMPDIR or /tmp) is made by mkfs.fat and
// filled by one "mcopy -s" with a tree of small files (default 3000, 1 to
// 40 KiB, in 30 folders) and four large ones (default 64 MiB each). Then,
// in the same run, "mcopy -s -n" copies the whole volume into a tmpfs
// folder (/dev/shm) and the driver reads every file through its Windows
// view in 1 MiB reads; each side runs twice and its faster run counts (the
// first warms the page cache). Figures are MB/s; the ratio is the driver
// over mcopy.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/windows_view.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
namespace fs = std::filesystem;

uint64_t ReadTree(rio_dir* dir, std::vector<char>& buffer, uint64_t& files) {
    uint64_t bytes = 0;
    std::unique_ptr<i_dir::iterator> it(dir->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        if (it->GetType() == FileType::Directory) {
            std::unique_ptr<rio_dir> sub(dir->OpenDirectory(it->GetName()));
            if (!sub || sub->Failed()) {
                std::fprintf(stderr, "cannot open a folder\n");
                std::exit(1);
            }
            bytes += ReadTree(sub.get(), buffer, files);
            continue;
        }
        std::unique_ptr<si_file> f(dir->OpenFile(it->GetName(), false));
        if (!f || f->Failed()) {
            std::fprintf(stderr, "cannot open a file\n");
            std::exit(1);
        }
        for (;;) {
            uint32_t n = 0;
            f->Read(buffer.data(), uint32_t(buffer.size()), n);
            if (f->Failed()) {
                std::fprintf(stderr, "read failed: 0x%x\n", f->ErrorCode());
                std::exit(1);
            }
            if (n == 0) break;
            bytes += n;
        }
        ++files;
    }
    return bytes;
}

void WriteHostFile(const fs::path& p, uint64_t size, uint32_t seed) {
    std::ofstream out(p, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 31 + seed * 7) & 0xFF);
    while (size > 0) {
        const size_t n = size_t(std::min<uint64_t>(size, chunk.size()));
        out.write(chunk.data(), std::streamsize(n));
        size -= n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = argc > 1 ? argv[1] : tmp ? tmp : "/tmp";
    const uint64_t small = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3000;
    const uint64_t large_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 64;
    const std::string work = folder + "/bench_fat_read_all." + std::to_string(getpid());
    const std::string image = work + "/fat32.img";
    const fs::path host = work + "/tree";
    fs::create_directories(host);

    // The tree to copy in.
    uint64_t total = 0;
    for (uint64_t i = 0; i < small; ++i) {
        const fs::path dir = host / ("folder " + std::to_string(i % 30));
        fs::create_directories(dir);
        const uint64_t size = 1024 + (i * 7919) % (40 * 1024);
        WriteHostFile(dir / ("small file number " + std::to_string(i) + ".dat"), size, uint32_t(i));
        total += size;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        WriteHostFile(host / ("LARGE" + std::to_string(i) + ".BIN"), large_mib << 20, i);
        total += large_mib << 20;
    }
    const uint64_t kib = (total + (total >> 2)) / 1024 + 300 * 1024;
    auto mk = Run({"mkfs.fat", "-C", "-F", "32", "-s", "8", image, std::to_string(kib)});
    if (mk.status != 0) {
        std::fprintf(stderr, "mkfs.fat failed: %s\n", mk.err.c_str());
        return 1;
    }
    std::vector<std::string> fill = {"mcopy", "-s", "-i", image};
    for (auto& e : fs::directory_iterator(host)) fill.push_back(e.path().string());
    fill.push_back("::/");
    auto filled = Run(fill);
    fs::remove_all(host);
    if (filled.status != 0) {
        std::fprintf(stderr, "mcopy into the image failed: %s\n", filled.err.c_str());
        return 1;
    }

    // mcopy -s -n of the whole volume into tmpfs.
    double mcopy_best = 1e30;
    for (int round = 0; round < 2; ++round) {
        char shm[] = "/dev/shm/bench_fat_read_all.XXXXXX";
        if (!mkdtemp(shm)) {
            std::fprintf(stderr, "no tmpfs folder in /dev/shm\n");
            return 1;
        }
        const auto t0 = Clock::now();
        auto r = Run({"mcopy", "-s", "-n", "-i", image, "::/", shm});
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        fs::remove_all(shm);
        if (r.status != 0) {
            std::fprintf(stderr, "mcopy out of the image failed: %s\n", r.err.c_str());
            return 1;
        }
        mcopy_best = std::min(mcopy_best, s);
    }

    // The driver, through its Windows view.
    double driver_best = 1e30;
    uint64_t bytes = 0, files = 0;
    std::vector<char> buffer(1 << 20);
    for (int round = 0; round < 2; ++round) {
        const auto t0 = Clock::now();
        Fdisk::ImageFileDisk disk(image);
        const uint64_t sectors = fs::file_size(image) / 512;
        FATDriver* d = FATDriver::TryCreate(&disk, 0, sectors, nullptr);
        if (!d) {
            std::fprintf(stderr, "the driver refused the volume\n");
            return 1;
        }
        AddRefDriver(d);
        files = 0;
        {
            std::unique_ptr<rio_dir> root(d->RootDirectory());
            bytes = ReadTree(root.get(), buffer, files);
        }
        ReleaseDriver(d);
        driver_best =
            std::min(driver_best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    fs::remove_all(work);
    if (bytes != total || files != small + 4) {
        std::fprintf(stderr,
                     "the driver read %" PRIu64 " bytes in %" PRIu64
                     " files, the volume holds %" PRIu64 " in %" PRIu64 "\n",
                     bytes, files, total, small + 4);
        return 1;
    }
    const double mb = double(bytes) / 1e6;
    std::printf("files: %" PRIu64 ", bytes: %" PRIu64 "\n", files, bytes);
    std::printf("mcopy -s -n:  %.1f MB/s (%.3f s)\n", mb / mcopy_best, mcopy_best);
    std::printf("FAT driver:   %.1f MB/s (%.3f s)\n", mb / driver_best, driver_best);
    std::printf("ratio (driver / mcopy): %.2f\n", mcopy_best / driver_best);
    return 0;
}
