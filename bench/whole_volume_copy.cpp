// bench-links: resizer_processors resizer storage processor
//
// A sector-by-sector copy of a partition between two loop devices by the
// whole-volume processor against dd.
//
//   bench_whole_volume_copy [folder] [MiB]
//
// Two image files of the given size (default 4096 MiB, in the folder or
// $TMPDIR or /tmp), the source filled with data, are attached as loop
// devices (needs root and losetup). The outside figure is "dd bs=4M
// iflag=direct oflag=direct" from one device to the other; the system's
// figure is a type-0 copy through block-device disks (direct I/O), whose
// reader and writer thread overlap. The page cache is dropped before each
// run. Each figure is MB/s; the ratio is the system over dd. The disk
// layer's writes are synchronous, so dd with oflag=direct,sync is shown
// as well, with the system's ratio to it.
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
#include "processor/platform.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "storage/disk_u.h"

namespace {

using BenchSupport::Attach;
using BenchSupport::Clock;
using BenchSupport::DropCaches;
using BenchSupport::MBps;
using BenchSupport::Run;

}  // namespace

int main(int argc, char** argv) {
    if (getuid() != 0) {
        std::puts("whole_volume_copy: skipped (loop devices need root)");
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const std::string source = (folder / "bench_whole_volume_source.img").string();
    const std::string target = (folder / "bench_whole_volume_target.img").string();
    {
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (uint64_t i = 0; i < mib; ++i) {
            for (size_t k = 0; k < block.size(); k += 512) block[k] = char(i * 31 + k / 512);
            out.write(block.data(), std::streamsize(block.size()));
        }
        std::ofstream t(target, std::ios::binary);
        t.seekp(std::streamoff(mib << 20) - 1);
        t.put(0);
    }
    const std::string a = Attach(source), b = Attach(target);
    auto cleanup = [&] {
        if (!a.empty()) Run({"losetup", "-d", a});
        if (!b.empty()) Run({"losetup", "-d", b});
        std::filesystem::remove(source);
        std::filesystem::remove(target);
    };
    if (a.empty() || b.empty()) {
        std::puts("whole_volume_copy: skipped (losetup failed)");
        cleanup();
        return 0;
    }
    const uint64_t bytes = mib << 20;

    DropCaches();
    auto t0 = Clock::now();
    Platform::RunResult dd =
        Run({"dd", "if=" + a, "of=" + b, "bs=4M", "iflag=direct", "oflag=direct", "status=none"});
    const double dd_rate = MBps(bytes, Clock::now() - t0);
    // The disk layer writes synchronously (O_SYNC with O_DIRECT), so dd with
    // the same write mode is measured too.
    DropCaches();
    t0 = Clock::now();
    Platform::RunResult dd_sync = Run(
        {"dd", "if=" + a, "of=" + b, "bs=4M", "iflag=direct", "oflag=direct,sync", "status=none"});
    const double dd_sync_rate = MBps(bytes, Clock::now() - t0);

    bool ok_a = false, ok_b = false;
    double ours = 0;
    bool copied = false;
    {
        disk_u da(nullptr, a, &ok_a), db(nullptr, b, &ok_b);
        if (ok_a && ok_b && dd.status == 0 && dd_sync.status == 0) {
            try {
                resizer::NoFSProcessor from, to;
                from.SetPlacement(&da, 0, 0, da.SectorCount(), nullptr, nullptr, nullptr);
                from.ReadSuperblock();
                to.SetPlacement(&db, 0, 0, db.SectorCount(), nullptr, nullptr, nullptr);
                to.CalculateParameters(resizer::FormatParameters{}, &from);
                DropCaches();
                t0 = Clock::now();
                to.Resize(from);
                ours = MBps(bytes, Clock::now() - t0);
                copied = true;
            } catch (const Common::Error& e) {
                std::fprintf(stderr, "copy failed: error 0x%x\n", unsigned(e.Code()));
            }
        }
        da.close_device();
        db.close_device();
    }
    cleanup();
    if (!copied) {
        std::puts("whole_volume_copy: failed to copy between the loop devices");
        return 1;
    }
    std::printf("copy of a %" PRIu64 " MiB partition between two loop devices\n", mib);
    std::printf("  dd bs=4M iflag=direct oflag=direct  %8.1f MB/s\n", dd_rate);
    std::printf("  dd ... oflag=direct,sync            %8.1f MB/s\n", dd_sync_rate);
    std::printf("  whole-volume processor              %8.1f MB/s  ratio %.2f (%.2f to sync dd)\n",
                ours, ours / dd_rate, ours / dd_sync_rate);
    return 0;
}
