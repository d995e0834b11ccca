// bench-links: diskadm storage processor
//
// One pass of the administration layer's region wipe over a loop disk
// against dd writing zeros to the same device.
//
//   bench_wipe_region [folder] [MiB]
//
// A sparse image file of the given size (default 1024 MiB, in the folder or
// $TMPDIR or /tmp) is attached as a loop device (needs root and losetup).
// The outside figure is "dd if=/dev/zero bs=32M oflag=direct" over the whole
// device; the system's figure is da_wipe_region with one pass through a
// block-device disk of the disk model. Each figure is MB/s; the ratio is the
// system over dd. The disk model opens devices for synchronous writes, so
// dd with oflag=direct,sync is shown as well: the same writes, each one on
// the device before the next.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "processor/diskadm/da_commands.h"
#include "processor/platform.h"
#include "storage/disk_u.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::MBps;
using BenchSupport::Run;

}  // namespace

int main(int argc, char** argv) {
    if (getuid() != 0) {
        std::puts("wipe_region: skipped (loop devices need root)");
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const std::string image = (folder / "bench_wipe_region.img").string();
    if (Run({"truncate", "-s", std::to_string(mib) + "M", image}).status != 0) {
        std::puts("wipe_region: could not make the image");
        return 1;
    }
    Platform::RunResult a = Run({"losetup", "-f", "--show", image});
    if (!a.started || a.status != 0) {
        std::printf("wipe_region: skipped (losetup failed: %s)\n", a.err.c_str());
        std::filesystem::remove(image);
        return 0;
    }
    const std::string dev = a.out.substr(0, a.out.find('\n'));

    auto t0 = Clock::now();
    Platform::RunResult dd =
        Run({"dd", "if=/dev/zero", "of=" + dev, "bs=32M", "count=" + std::to_string(mib / 32),
             "oflag=direct", "status=none"});
    const double dd_rate = MBps((mib / 32) << 25, Clock::now() - t0);

    t0 = Clock::now();
    Platform::RunResult dd_sync =
        Run({"dd", "if=/dev/zero", "of=" + dev, "bs=32M", "count=" + std::to_string(mib / 32),
             "oflag=direct,sync", "status=none"});
    const double dd_sync_rate = MBps((mib / 32) << 25, Clock::now() - t0);

    bool ok = false;
    disk_u d(nullptr, dev, &ok);
    double ours = 0;
    if (ok && dd.status == 0) {
        const uint64_t sectors = ((mib / 32) << 25) / d.SectorSize();
        t0 = Clock::now();
        const DaProcessor::WipeResult r = DaProcessor::da_wipe_region(&d, 0, sectors, 1);
        ours = MBps(sectors * d.SectorSize(), Clock::now() - t0);
        if (r != DaProcessor::WipeResult::kDone) ok = false;
    }
    d.close_device();
    Run({"losetup", "-d", dev});
    std::filesystem::remove(image);
    if (!ok || dd.status != 0 || dd_sync.status != 0) {
        std::puts("wipe_region: failed to write the loop device");
        return 1;
    }
    std::printf("one wipe pass over %" PRIu64 " MiB of a loop disk\n", mib);
    std::printf("  dd bs=32M oflag=direct    %8.1f MB/s\n", dd_rate);
    std::printf("  dd bs=32M oflag=direct,sync %6.1f MB/s\n", dd_sync_rate);
    std::printf("  da_wipe_region            %8.1f MB/s  ratio %.2f (%.2f to the synchronous dd)\n",
                ours, ours / dd_rate, ours / dd_sync_rate);
    return 0;
}
