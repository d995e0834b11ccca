// bench-links: resizer_processors resizer_ntfs resizer storage processor
//
// Shrinking an NTFS volume in place and growing it back, by the NTFS
// processor (through the copy operation the programs run) against
// ntfsresize on an identical copy.
//
//   bench_ntfs_resize [folder] [MiB of volume] [MiB of data] [MiB after shrinking] [runs]
//
// An image (default 4096 MiB, in the folder or $TMPDIR or /tmp) is made by
// mkntfs and filled through ntfs-3g (needs root and FUSE) with files of
// 16 MiB (default 2048 MiB in all), then copied; both are attached as loop
// devices with direct I/O. Each side shrinks its volume to the smaller
// size (default 3072 MiB) and grows it back to the whole device, `runs`
// times (default 1; each run starts from the grown volume of the last).
// The page cache is dropped before each step. Figures are seconds; the
// ratios are ntfsresize's time over the processor's (above 1: the
// processor is faster), per run and over all runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "processor/platform.h"
#include "resizer/fs_operation.h"
#include "resizer/registry/register_processors.h"
#include "storage/disk_u.h"

namespace {

using BenchSupport::Attach;
using BenchSupport::Clock;
using BenchSupport::DropCaches;
using BenchSupport::Ok;
using BenchSupport::Run;
using BenchSupport::Seconds;

// The processor's copy of the volume at the start of the device from
// `from` sectors onto `to` sectors, in place.
bool Ours(Fdisk::SimpleDisk& disk, uint64_t from, uint64_t to, double& seconds) {
    resizer::VolumeInfo s, d;
    for (resizer::VolumeInfo* v : {&s, &d}) {
        v->disk = &disk;
        v->sectorSize = 512;
        v->allowedTypes = 0xFFE;
    }
    s.partitionSectors = from;
    d.partitionSectors = to;
    resizer::FormatParameters p;
    p.targetType = resizer::kFsNTFS;
    bool changed = false;
    DropCaches();
    const auto t0 = Clock::now();
    const Common::Error e = resizer::CopyVolume(p, s, d, &changed);
    seconds = Seconds(Clock::now() - t0);
    if (e.Failed()) {
        std::string text;
        e.Describe().toUTF8String(text);
        std::fprintf(stderr, "processor: %s (0x%x)\n", text.c_str(), unsigned(e.Code()));
        return false;
    }
    return true;
}

bool Theirs(const std::vector<std::string>& argv, double& seconds) {
    DropCaches();
    const auto t0 = Clock::now();
    const Platform::RunResult r = Run(argv);
    seconds = Seconds(Clock::now() - t0);
    if (!Ok(r)) std::fprintf(stderr, "ntfsresize: %s%s\n", r.out.c_str(), r.err.c_str());
    return Ok(r);
}

}  // namespace

int main(int argc, char** argv) {
    if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
        std::puts("ntfs_resize: skipped (needs root, loop devices and FUSE)");
        return 0;
    }
    for (const char* tool : {"mkntfs", "ntfs-3g", "losetup", "ntfsresize"}) {
        if (!Run({tool, "--help"}).started) {
            std::printf("ntfs_resize: skipped (%s is missing)\n", tool);
            return 0;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const uint64_t data_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
    const uint64_t small_mib = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 3072;
    const uint64_t runs = argc > 5 ? std::max<uint64_t>(1, std::strtoull(argv[5], nullptr, 10)) : 1;
    if (mib == 0 || data_mib >= small_mib || small_mib >= mib) {
        std::puts(
            "ntfs_resize: the data must be less than the shrunk size, which must be less "
            "than the volume");
        return 1;
    }
    const std::string ours_image = (folder / "bench_ntfs_resize_ours.img").string();
    const std::string theirs_image = (folder / "bench_ntfs_resize_theirs.img").string();
    const std::string mnt = (folder / "bench_ntfs_resize_mnt").string();
    {
        std::ofstream t(ours_image, std::ios::binary | std::ios::trunc);
        t.seekp(std::streamoff(mib << 20) - 1);
        t.put(0);
    }
    if (!BenchSupport::MakeFilledNtfs(ours_image, mnt, data_mib)) {
        std::puts("ntfs_resize: failed to make the volume");
        return 1;
    }
    Run({"cp", "--sparse=always", ours_image, theirs_image});
    const std::string a = Attach(ours_image), b = Attach(theirs_image);
    auto cleanup = [&] {
        if (!a.empty()) Run({"losetup", "-d", a});
        if (!b.empty()) Run({"losetup", "-d", b});
        std::filesystem::remove(ours_image);
        std::filesystem::remove(theirs_image);
        std::filesystem::remove(mnt);
    };
    if (a.empty() || b.empty()) {
        std::puts("ntfs_resize: skipped (losetup failed)");
        cleanup();
        return 0;
    }
    const uint64_t whole = mib << 11, small = small_mib << 11;
    struct Times {
        double their_shrink = 0, their_grow = 0, our_shrink = 0, our_grow = 0;
    };
    std::vector<Times> times;
    bool theirs_ok = true, ours_ok = true;
    resizer::RegisterProcessors();
    for (uint64_t run = 0; run < runs && theirs_ok && ours_ok; ++run) {
        Times t;
        theirs_ok = Theirs({"ntfsresize", "-f", "-f", "-s", std::to_string(small_mib << 20), b},
                           t.their_shrink) &&
                    Theirs({"ntfsresize", "-f", "-f", b}, t.their_grow);
        bool ok = false;
        disk_u disk(nullptr, a, &ok);
        ours_ok =
            ok && Ours(disk, whole, small, t.our_shrink) && Ours(disk, small, whole, t.our_grow);
        disk.close_device();
        times.push_back(t);
    }
    // Both results must be sound volumes.
    const bool ours_sound = ours_ok && Ok(Run({"ntfsfix", "-n", a}));
    cleanup();
    if (!theirs_ok || !ours_ok || !ours_sound) {
        std::printf("ntfs_resize: failed (ntfsresize %s, processor %s, check %s)\n",
                    theirs_ok ? "ok" : "failed", ours_ok ? "ok" : "failed",
                    ours_sound ? "ok" : "failed");
        return 1;
    }
    std::printf("shrink a %" PRIu64 " MiB NTFS holding %" PRIu64 " MiB to %" PRIu64
                " MiB in place, then grow it back\n",
                mib, data_mib, small_mib);
    Times sum;
    for (size_t i = 0; i < times.size(); ++i) {
        const Times& t = times[i];
        std::printf("  run %zu\n", i + 1);
        std::printf("    ntfsresize      shrink %7.2f s   grow %7.2f s\n", t.their_shrink,
                    t.their_grow);
        std::printf("    NTFS processor  shrink %7.2f s   grow %7.2f s\n", t.our_shrink,
                    t.our_grow);
        std::printf("    ratio (ntfsresize / processor)  shrink %.2f   grow %.2f   total %.2f\n",
                    t.their_shrink / t.our_shrink, t.their_grow / t.our_grow,
                    (t.their_shrink + t.their_grow) / (t.our_shrink + t.our_grow));
        sum.their_shrink += t.their_shrink;
        sum.their_grow += t.their_grow;
        sum.our_shrink += t.our_shrink;
        sum.our_grow += t.our_grow;
    }
    std::printf(
        "  all runs: ratio (ntfsresize / processor)  shrink %.2f   grow %.2f   total %.2f\n",
        sum.their_shrink / sum.our_shrink, sum.their_grow / sum.our_grow,
        (sum.their_shrink + sum.their_grow) / (sum.our_shrink + sum.our_grow));
    return 0;
}
