// bench-links: resizer_ntfs resizer storage processor
//
// The used-cluster copy of an NTFS volume by the NTFS processor (quick
// mode, GetBitmap, block reads) against partclone.ntfs -b on the same two
// loop devices.
//
//   bench_ntfs_image_read [folder] [MiB of volume] [MiB of data]
//
// An image (default 4096 MiB, in the folder or $TMPDIR or /tmp) is made by
// mkntfs and filled through ntfs-3g (needs root and FUSE) with files of
// 16 MiB (default 2048 MiB in all); it and an empty image of the same size
// are attached as loop devices. partclone.ntfs copies the used clusters
// from one device to the other ("-b"); the processor reads the used
// clusters of its bitmap in runs of up to 4 MiB and writes them to the
// other device while the next run is read. The page cache is dropped
// before each run. Figures are MB/s of used data; the ratio is the
// processor over partclone.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "file/bitmap.h"
#include "processor/platform.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/sector_buffer.h"
#include "storage/disk_u.h"

namespace {

using BenchSupport::Attach;
using BenchSupport::Clock;
using BenchSupport::DropCaches;
using BenchSupport::MBps;
using BenchSupport::Ok;
using BenchSupport::Run;

// One transfer: sectors [first, first + count) of both devices.
struct Slot {
    uint64_t first = 0, count = 0;
    resizer::SectorBuffer buffer;
    bool full = false;
};

// The used clusters, read by the processor and written by a second thread
// behind two slots. Answers the bytes copied.
uint64_t CopyUsed(resizer::NTFSProcessor& p, disk_u& target) {
    p.ReadSuperblock();
    p.ReadControlStructures(1, nullptr);
    Bitmap used;
    p.GetBitmap(used);
    const uint64_t spc = p.SectorsPerBlock();
    const uint64_t most = 8192;  // sectors (4 MiB)
    Slot slots[2];
    for (Slot& s : slots) s.buffer.Allocate(most * 512, 4096);
    std::mutex m;
    std::condition_variable cv;
    bool done = false, failed = false;
    std::thread writer([&] {
        for (int i = 0;; i ^= 1) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return slots[i].full || done; });
            if (!slots[i].full) return;
            lock.unlock();
            if (target.Write(slots[i].first, slots[i].buffer.Data(), slots[i].count)) failed = true;
            lock.lock();
            slots[i].full = false;
            cv.notify_all();
        }
    });
    uint64_t bytes = 0;
    int next = 0;
    uint64_t c = used.FindSet(0, 0);
    while (c != Bitmap::kNone) {
        uint64_t end = used.FindClear(c, 0, used.Size());
        if (end == Bitmap::kNone) end = used.Size();
        for (uint64_t at = c * spc; at < end * spc;) {
            const uint64_t n = std::min(most, end * spc - at);
            Slot& s = slots[next];
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return !s.full; });
            }
            p.ReadSectors(at, n, s.buffer.Data());
            {
                std::lock_guard<std::mutex> lock(m);
                s.first = at;
                s.count = n;
                s.full = true;
            }
            cv.notify_all();
            next ^= 1;
            bytes += n * 512;
            at += n;
        }
        c = end < used.Size() ? used.FindSet(end, 0) : Bitmap::kNone;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    writer.join();
    if (failed) std::fputs("write failed\n", stderr);
    return failed ? 0 : bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
        std::puts("ntfs_image_read: skipped (needs root, loop devices and FUSE)");
        return 0;
    }
    for (const char* tool : {"mkntfs", "ntfs-3g", "losetup", "partclone.ntfs"}) {
        if (!Run({tool, "--help"}).started) {
            std::printf(
                "ntfs_image_read: skipped (%s is missing; partclone.ntfs is partclone's NTFS)\n",
                tool);
            return 0;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const uint64_t data_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
    const std::string source = (folder / "bench_ntfs_image_source.img").string();
    const std::string target = (folder / "bench_ntfs_image_target.img").string();
    const std::string mnt = (folder / "bench_ntfs_image_mnt").string();
    auto sized = [&](const std::string& path) {
        std::ofstream t(path, std::ios::binary | std::ios::trunc);
        t.seekp(std::streamoff(mib << 20) - 1);
        t.put(0);
    };
    sized(source);
    sized(target);
    if (!BenchSupport::MakeFilledNtfs(source, mnt, data_mib)) {
        std::puts("ntfs_image_read: failed to make the volume");
        return 1;
    }
    const std::string a = Attach(source), b = Attach(target);
    auto cleanup = [&] {
        if (!a.empty()) Run({"losetup", "-d", a});
        if (!b.empty()) Run({"losetup", "-d", b});
        std::filesystem::remove(source);
        std::filesystem::remove(target);
        std::filesystem::remove(mnt);
    };
    if (a.empty() || b.empty()) {
        std::puts("ntfs_image_read: skipped (losetup failed)");
        cleanup();
        return 0;
    }

    DropCaches();
    auto t0 = Clock::now();
    const Platform::RunResult pc = Run({"partclone.ntfs", "-b", "-q", "-s", a, "-o", b});
    const auto pc_time = Clock::now() - t0;

    uint64_t bytes = 0;
    Clock::duration ours_time{};
    {
        bool ok_a = false, ok_b = false;
        disk_u da(nullptr, a, &ok_a), db(nullptr, b, &ok_b);
        if (ok_a && ok_b && Ok(pc)) {
            try {
                resizer::NTFSProcessor p;
                p.SetPlacement(&da, 0, 0, da.SectorCount(), nullptr, nullptr, nullptr);
                DropCaches();
                t0 = Clock::now();
                bytes = CopyUsed(p, db);
                ours_time = Clock::now() - t0;
            } catch (const Common::Error& e) {
                std::fprintf(stderr, "copy failed: error 0x%x\n", unsigned(e.Code()));
            }
        }
        da.close_device();
        db.close_device();
    }
    cleanup();
    if (!Ok(pc)) {
        std::printf("ntfs_image_read: partclone.ntfs failed: %s%s\n", pc.out.c_str(),
                    pc.err.c_str());
        return 1;
    }
    if (bytes == 0) {
        std::puts("ntfs_image_read: the processor's copy failed");
        return 1;
    }
    const double theirs = MBps(bytes, pc_time), ours = MBps(bytes, ours_time);
    std::printf("used-cluster copy of a %" PRIu64 " MiB NTFS holding %" PRIu64 " MiB (%" PRIu64
                " MiB used) between two loop devices\n",
                mib, data_mib, bytes >> 20);
    std::printf("  partclone.ntfs -b          %8.1f MB/s\n", theirs);
    std::printf("  NTFS processor (quick)     %8.1f MB/s  ratio %.2f\n", ours, ours / theirs);
    return 0;
}
