// bench-links: resizer_processors resizer fdisk storage processor
//
// Shrinking a FAT32 volume in place and growing it back, against
// fatresize on an identical copy.
//
//   bench_fat_resize [folder] [volume MiB] [data MiB]
//
// A disk image (in the folder or $TMPDIR or /tmp) gets one partition at
// 1 MiB of the volume size (default 4096 MiB), formatted FAT32 with 4 KiB
// clusters by mkfs.fat and filled by mcopy with 32 MiB files to 7/8 of the
// volume, after which every other file is deleted until the data (default
// 2048 MiB) remains, spread over the whole volume. The image is copied;
// then, in the same run, the volume is shrunk to 3/4 of its size and grown
// back to the whole partition, once by the FAT processors (the copy
// operation, in place) and once by fatresize on the copy. Each step starts
// from a cold cache when run as root. Both results are checked with
// fsck.fat -n. Ratios are fatresize's time over ours.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "fdisk/ver2/image_file_disk.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
namespace fs = std::filesystem;

constexpr uint64_t kStart = 2048;

void WriteHostFile(const fs::path& p, uint64_t size, uint32_t seed) {
    std::ofstream out(p, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 31 + seed * 7 + i / 4093) & 0xFF);
    while (size > 0) {
        const size_t n = size_t(std::min<uint64_t>(size, chunk.size()));
        out.write(chunk.data(), std::streamsize(n));
        size -= n;
    }
}

[[noreturn]] void Fail(const std::string& what, const Platform::RunResult& r) {
    std::fprintf(stderr, "%s failed: %s%s\n", what.c_str(), r.out.c_str(), r.err.c_str());
    std::exit(1);
}

// Our copy operation, in place on the image.
double Ours(const std::string& image, uint64_t from_sectors, uint64_t to_sectors) {
    BenchSupport::DropCaches();
    Fdisk::ImageFileDisk disk(image);
    resizer::VolumeInfo source, target;
    for (resizer::VolumeInfo* v : {&source, &target}) {
        v->disk = &disk;
        v->sectorSize = 512;
        v->firstSector = kStart;
        v->allowedTypes = 1u << resizer::kFsFAT16 | 1u << resizer::kFsFAT32;
    }
    source.partitionSectors = from_sectors;
    target.partitionSectors = to_sectors;
    resizer::FormatParameters p;
    p.targetType = resizer::kFsFAT32;
    const auto t0 = Clock::now();
    const Common::Error e = resizer::CopyVolume(p, source, target, nullptr);
    ::sync();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (e.Failed()) {
        std::string text;
        e.Describe().toUTF8String(text);
        std::fprintf(stderr, "our resize failed: %s\n", text.c_str());
        std::exit(1);
    }
    return s;
}

double Peer(const std::string& image, uint64_t to_sectors) {
    BenchSupport::DropCaches();
    const auto t0 = Clock::now();
    auto r =
        Run({"fatresize", "-f", "-q", "-n", "1", "-s", std::to_string(to_sectors * 512), image});
    ::sync();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r.status != 0) Fail("fatresize", r);
    return s;
}

// fsck.fat -n over the partition through a loop device (or a copy).
bool Clean(const std::string& image, const std::string& work, uint64_t sectors) {
    const std::string part = work + "/check.img";
    auto dd = Run({"dd", "if=" + image, "of=" + part, "bs=1M", "skip=1",
                   "count=" + std::to_string(sectors / 2048), "conv=sparse", "status=none"});
    if (dd.status != 0) Fail("dd", dd);
    auto r = Run({"fsck.fat", "-n", part});
    fs::remove(part);
    if (r.status != 0) std::fprintf(stderr, "fsck.fat: %s\n", r.out.c_str());
    return r.status == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = argc > 1 ? argv[1] : tmp ? tmp : "/tmp";
    const uint64_t volume_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const uint64_t data_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
    const std::string work = folder + "/bench_fat_resize." + std::to_string(getpid());
    fs::create_directories(work);
    const std::string ours = work + "/ours.img", peer = work + "/peer.img";
    const uint64_t sectors = volume_mib * 2048, small = sectors / 4 * 3;
    resizer::RegisterNoFSProcessor();
    resizer::RegisterProcessors();

    {
        std::ofstream(ours).close();
        fs::resize_file(ours, (kStart + sectors) * 512);
    }
    const std::string table =
        "start=" + std::to_string(kStart) + ", size=" + std::to_string(sectors) + ", type=c\n";
    {
        Platform::RunOptions o;
        o.redirect_program = false;
        o.input = &table;
        auto r = Platform::Run({"sfdisk", "-q", ours}, o);
        if (r.status != 0) Fail("sfdisk", r);
    }
    auto mk = Run({"mkfs.fat", "-F", "32", "-s", "8", "--offset", std::to_string(kStart), ours,
                   std::to_string(sectors / 2)});
    if (mk.status != 0) Fail("mkfs.fat", mk);
    const std::string target = ours + "@@" + std::to_string(kStart * 512);
    const fs::path host = work + "/file.bin";
    WriteHostFile(host, uint64_t(32) << 20, 1);
    const uint64_t files = volume_mib * 7 / 8 / 32;
    for (uint64_t i = 0; i < files; ++i) {
        auto r =
            Run({"mcopy", "-i", target, host.string(), "::/file " + std::to_string(i) + ".bin"});
        if (r.status != 0) Fail("mcopy", r);
    }
    // Every other file goes, from the start, until the data is what was
    // asked for.
    uint64_t left = files * 32;
    for (uint64_t i = 0; i < files && left > data_mib; i += 2, left -= 32) {
        auto r = Run({"mdel", "-i", target, "::/file " + std::to_string(i) + ".bin"});
        if (r.status != 0) Fail("mdel", r);
    }
    fs::remove(host);
    auto cp = Run({"cp", "--sparse=always", ours, peer});
    if (cp.status != 0) Fail("cp", cp);

    std::printf("FAT32 %" PRIu64 " MiB holding %" PRIu64 " MiB, 4 KiB clusters%s\n", volume_mib,
                left, geteuid() == 0 ? "" : " (not root: caches stay warm)");
    const double our_shrink = Ours(ours, sectors, small);
    const double peer_shrink = Peer(peer, small);
    const double our_grow = Ours(ours, small, sectors);
    const double peer_grow = Peer(peer, sectors);
    const bool clean = Clean(ours, work, sectors) && Clean(peer, work, sectors);
    std::printf("shrink to 3/4: ours %.2f s, fatresize %.2f s, ratio %.2f\n", our_shrink,
                peer_shrink, peer_shrink / our_shrink);
    std::printf("grow back:     ours %.2f s, fatresize %.2f s, ratio %.2f\n", our_grow, peer_grow,
                peer_grow / our_grow);
    std::printf("both volumes clean: %s\n", clean ? "yes" : "NO");
    fs::remove_all(work);
    return clean ? 0 : 1;
}
