// bench-links: diskadm storage processor
//
// One pass of the region overwrite of the disk commands over a loop device
// against dd.
//
//   bench_wipe_region [folder] [MiB]
//
// An image file of the given size (default 1024 MiB, in the folder or
// $TMPDIR or /tmp) is attached as a loop device (needs root and losetup).
// The outside figure is "dd if=/dev/zero bs=32M oflag=direct" over the whole
// device; the system's figure is one pass of da_wipe_region over the same
// device through a block-device disk of the disk model. Each figure is
// MB/s; the ratio is the system over dd.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "processor/diskadm/da_commands.h"
#include "storage/disk_u.h"

int main(int argc, char** argv) {
    using BenchSupport::Clock;
    using BenchSupport::MBps;
    using BenchSupport::Run;
    if (getuid() != 0) {
        std::puts("wipe_region: skipped (loop devices need root)");
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const std::string image = (folder / "bench_wipe_region.img").string();
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.seekp(std::streamoff(mib << 20) - 1);
        out.put('\0');
    }
    const std::string dev = BenchSupport::Attach(image);
    if (dev.empty()) {
        std::puts("wipe_region: skipped (losetup failed)");
        std::filesystem::remove(image);
        return 0;
    }
    auto t0 = Clock::now();
    const Platform::RunResult dd = Run({"dd", "if=/dev/zero", "of=" + dev, "bs=32M", "oflag=direct",
                                        "status=none", "count=" + std::to_string(mib / 32)});
    const double dd_rate = MBps((mib / 32) << 25, Clock::now() - t0);

    bool ok = false;
    disk_u d(nullptr, dev, &ok);
    double ours = 0;
    DaProcessor::WipeResult result = DaProcessor::WipeResult::kFailed;
    if (ok && BenchSupport::Ok(dd)) {
        const uint64_t sectors = d.SectorCount();
        t0 = Clock::now();
        result = DaProcessor::da_wipe_region(&d, 0, sectors, 1);
        ours = MBps(sectors * d.SectorSize(), Clock::now() - t0);
    }
    d.close_device();
    Run({"losetup", "-d", dev});
    std::filesystem::remove(image);
    if (!ok || !BenchSupport::Ok(dd) || result != DaProcessor::WipeResult::kDone) {
        std::puts("wipe_region: failed to write the loop device");
        return 1;
    }
    std::printf("one wipe pass over a %" PRIu64 " MiB loop disk\n", mib);
    std::printf("  dd bs=32M oflag=direct    %8.1f MB/s\n", dd_rate);
    std::printf("  da_wipe_region            %8.1f MB/s  ratio %.2f\n", ours, ours / dd_rate);
    return 0;
}
