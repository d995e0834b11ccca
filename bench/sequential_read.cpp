// bench-links: storage processor
//
// Sequential read of a loop disk through the disk model against dd.
//
//   bench_sequential_read [folder] [MiB]
//
// An image file of the given size (default 256 MiB, in the folder or
// $TMPDIR or /tmp) filled with data is attached as a loop device (needs
// root and losetup). The outside figure is "dd bs=1M iflag=direct" from the
// device to /dev/null; the system's figure reads the same device through a
// block-device disk of the disk model (direct I/O) in 1 MiB requests, once
// into an aligned buffer and once into an unaligned one (bounce buffer).
// Each figure is MB/s; the ratios are the system over dd.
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
#include "processor/platform.h"
#include "storage/disk_u.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::MBps;
using BenchSupport::Run;

double ReadThroughDisk(disk_u& d, uint8_t* buffer, uint64_t sectors) {
    const uint64_t chunk = (1u << 20) / d.SectorSize();
    const auto t0 = Clock::now();
    for (uint64_t s = 0; s < sectors; s += chunk) {
        const uint64_t n = std::min(chunk, sectors - s);
        if (d.Read(s, buffer, n)) {
            std::fprintf(stderr, "read failed at sector %" PRIu64 "\n", s);
            std::exit(1);
        }
    }
    return MBps(sectors * d.SectorSize(), Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
    if (getuid() != 0) {
        std::puts("sequential_read: skipped (loop devices need root)");
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
    const std::string image = (folder / "bench_sequential_read.img").string();
    {
        std::ofstream out(image, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (uint64_t i = 0; i < mib; ++i) {
            for (size_t k = 0; k < block.size(); k += 4096) block[k] = char(i + k);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    Platform::RunResult a = Run({"losetup", "-f", "--show", image});
    if (!a.started || a.status != 0) {
        std::printf("sequential_read: skipped (losetup failed: %s)\n", a.err.c_str());
        std::filesystem::remove(image);
        return 0;
    }
    const std::string dev = a.out.substr(0, a.out.find('\n'));

    auto t0 = Clock::now();
    Platform::RunResult dd =
        Run({"dd", "if=" + dev, "of=/dev/null", "bs=1M", "iflag=direct", "status=none"});
    const double dd_rate = MBps(mib << 20, Clock::now() - t0);

    bool ok = false;
    disk_u d(nullptr, dev, &ok);
    double aligned = 0, unaligned = 0;
    if (ok && dd.status == 0) {
        void* p = nullptr;
        if (posix_memalign(&p, 4096, (1u << 20) + 4096) == 0) {
            std::unique_ptr<void, decltype(&free)> keep(p, &free);
            auto* b = static_cast<uint8_t*>(p);
            aligned = ReadThroughDisk(d, b, d.SectorCount());
            unaligned = ReadThroughDisk(d, b + 8, d.SectorCount());
        }
    }
    d.close_device();
    Run({"losetup", "-d", dev});
    std::filesystem::remove(image);
    if (!ok || dd.status != 0) {
        std::puts("sequential_read: failed to read the loop device");
        return 1;
    }
    std::printf("sequential read of %" PRIu64 " MiB from a loop disk\n", mib);
    std::printf("  dd bs=1M iflag=direct     %8.1f MB/s\n", dd_rate);
    std::printf("  disk model, aligned       %8.1f MB/s  ratio %.2f\n", aligned, aligned / dd_rate);
    std::printf("  disk model, unaligned     %8.1f MB/s  ratio %.2f\n", unaligned,
                unaligned / dd_rate);
    return 0;
}
