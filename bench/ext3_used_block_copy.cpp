// bench-links: resizer_processors resizer storage processor
//
// Copying the used blocks of an ext3 volume between two loop devices: the
// ext3 processor's used-block bitmap (GetBitmap), its block reads merged
// into runs, against partclone.extfs -b on the same devices.
//
//   bench_ext3_used_block_copy [folder] [MiB] [fill MiB]
//
// A volume of the given size (default 4096 MiB; in the folder or $TMPDIR or
// /tmp) is made by mkfs.ext3 -I 128 and filled through a loop mount with
// files of the fill size in all (default 2048 MiB); it and an empty target
// image are attached as loop devices with direct I/O (needs root). The page
// cache is dropped before each run. Each figure is MB/s of used data; the
// ratio is the system over partclone. The copy made by the system is
// checked with e2fsck -fn. Reads and writes overlap (writer threads).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "file/bitmap.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/sector_buffer.h"
#include "storage/disk_u.h"

namespace {

using BenchSupport::Attach;
using BenchSupport::Clock;
using BenchSupport::DropCaches;
using BenchSupport::MBps;
using BenchSupport::Ok;
using BenchSupport::Run;

// The used blocks of the source onto the same blocks of the target, runs
// of consecutive blocks read and written in transfers of up to 4 MiB. The
// devices are opened O_SYNC|O_DIRECT, so a transfer waits for the device:
// writer threads write pieces (several in flight, as a synchronous write
// waits for the medium) while the next ones are read, through a ring of
// buffers.
uint64_t CopyUsed(resizer::Ext2fsProcessor& from, Fdisk::SimpleDisk& to, const Bitmap& used) {
    const uint32_t spb = from.SectorsPerBlock();
    const uint64_t chunk_blocks = (4u << 20) / from.BlockSize();
    constexpr size_t kWriters = 8, kBuffers = 2 * kWriters;
    struct Piece {
        resizer::SectorBuffer buffer;
        uint64_t sector = 0, count = 0;
    };
    std::vector<Piece> pieces(kBuffers);
    for (Piece& p : pieces) p.buffer.Allocate(chunk_blocks * from.BlockSize(), 4096);
    std::mutex m;
    std::condition_variable changed;
    std::deque<size_t> filled, free;
    for (size_t i = 0; i < kBuffers; ++i) free.push_back(i);
    bool done = false;
    Common::Error failure;
    auto write = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [&] { return !filled.empty() || done; });
                if (filled.empty()) return;
                i = filled.front();
                filled.pop_front();
            }
            const Common::Error e =
                to.Write(pieces[i].sector, pieces[i].buffer.Data(), pieces[i].count);
            std::lock_guard<std::mutex> lock(m);
            if (e.Failed() && !failure.Failed()) failure = e;
            free.push_back(i);
            changed.notify_all();
        }
    };
    std::vector<std::thread> writers;
    for (size_t k = 0; k < kWriters; ++k) writers.emplace_back(write);
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
            changed.notify_all();
        }
        for (std::thread& t : writers) t.join();
    };
    uint64_t copied = 0;
    try {
        uint64_t b = used.FindSet(0, 0);
        while (b != Bitmap::kNone) {
            uint64_t end = used.FindClear(b, 0);
            if (end == Bitmap::kNone || end > used.Size()) end = used.Size();
            for (uint64_t at = b; at < end; at += chunk_blocks) {
                const uint64_t n = std::min(chunk_blocks, end - at);
                size_t i;
                {
                    std::unique_lock<std::mutex> lock(m);
                    changed.wait(lock, [&] { return !free.empty() || failure.Failed(); });
                    if (failure.Failed()) throw failure;
                    i = free.front();
                    free.pop_front();
                }
                from.ReadSectors(at * spb, n * spb, pieces[i].buffer.Data());
                pieces[i].sector = at * spb;
                pieces[i].count = n * spb;
                {
                    std::lock_guard<std::mutex> lock(m);
                    filled.push_back(i);
                    changed.notify_all();
                }
                copied += n * from.BlockSize();
            }
            b = end < used.Size() ? used.FindSet(end, 0) : Bitmap::kNone;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (failure.Failed()) throw failure;
    return copied;
}

}  // namespace

int main(int argc, char** argv) {
    if (getuid() != 0) {
        std::puts("ext3_used_block_copy: skipped (loop devices and mounting need root)");
        return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const uint64_t fill = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
    const std::string source = (folder / "bench_ext3_source.img").string();
    const std::string target = (folder / "bench_ext3_target.img").string();
    const std::string mnt = (folder / "bench_ext3_mnt").string();
    for (const std::string& image : {source, target}) {
        std::ofstream t(image, std::ios::binary | std::ios::trunc);
        t.seekp(std::streamoff(mib << 20) - 1);
        t.put(0);
    }
    std::filesystem::create_directories(mnt);
    auto cleanup = [&] {
        std::filesystem::remove(source);
        std::filesystem::remove(target);
        std::filesystem::remove(mnt);
    };
    if (!Ok(Run({"mkfs.ext3", "-q", "-F", "-I", "128", "-b", "4096", source})) ||
        !Ok(Run({"mount", "-o", "loop", source, mnt}))) {
        std::puts("ext3_used_block_copy: skipped (mkfs.ext3 or mount failed)");
        cleanup();
        return 0;
    }
    {
        std::vector<char> block(1 << 20);
        for (uint64_t i = 0; i < fill; ++i) {
            if (i % 16 == 0)
                std::filesystem::create_directories(mnt + "/d" + std::to_string(i / 256));
            std::ofstream out(mnt + "/d" + std::to_string(i / 256) + "/f" + std::to_string(i / 16),
                              std::ios::binary | std::ios::app);
            for (size_t k = 0; k < block.size(); k += 512) block[k] = char(i * 31 + k / 512);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    Run({"umount", mnt});

    const std::string a = Attach(source), b = Attach(target);
    auto detach = [&] {
        if (!a.empty()) Run({"losetup", "-d", a});
        if (!b.empty()) Run({"losetup", "-d", b});
    };
    if (a.empty() || b.empty() || !Run({"partclone.extfs", "-v"}).started) {
        std::puts("ext3_used_block_copy: skipped (losetup or partclone.extfs missing)");
        detach();
        cleanup();
        return 0;
    }

    DropCaches();
    auto t0 = Clock::now();
    const Platform::RunResult peer = Run({"partclone.extfs", "-b", "-q", "-s", a, "-o", b});
    const auto peer_time = Clock::now() - t0;

    bool ok_a = false, ok_b = false;
    uint64_t bytes = 0;
    double ours = 0;
    bool copied = false;
    {
        disk_u da(nullptr, a, &ok_a), db(nullptr, b, &ok_b);
        if (ok_a && ok_b) {
            try {
                DropCaches();
                t0 = Clock::now();
                resizer::Ext3fsProcessor from;
                from.SetPlacement(&da, 0, 0, da.SectorCount(), nullptr, nullptr, nullptr);
                from.ReadSuperblock();
                from.ReadControlStructures(1, nullptr);
                Bitmap used;
                from.GetBitmap(used);
                bytes = CopyUsed(from, db, used);
                ours = MBps(bytes, Clock::now() - t0);
                copied = true;
            } catch (const Common::Error& e) {
                std::fprintf(stderr, "copy failed: error 0x%x\n", unsigned(e.Code()));
            }
        }
        da.close_device();
        db.close_device();
    }
    detach();
    // The backup superblocks are left out of what is copied; the check
    // reads the primary ones.
    const bool checked = copied && Ok(Run({"e2fsck", "-fn", target}));
    cleanup();
    if (!copied || !Ok(peer)) {
        std::puts("ext3_used_block_copy: a copy failed");
        return 1;
    }
    const double peer_rate = MBps(bytes, peer_time);
    std::printf("used blocks (%" PRIu64 " MiB) of a %" PRIu64 " MiB ext3 volume, loop to loop\n",
                bytes >> 20, mib);
    std::printf("  partclone.extfs -b        %8.1f MB/s\n", peer_rate);
    std::printf("  ext3 processor            %8.1f MB/s  ratio %.2f%s\n", ours, ours / peer_rate,
                checked ? "" : "  (e2fsck of the copy failed)");
    return checked ? 0 : 1;
}
