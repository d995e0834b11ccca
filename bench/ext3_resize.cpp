// bench-links: resizer_processors resizer fdisk processor
//
// Resizing an ext3 volume in place: the ext3 processor's copy with
// relocation against resize2fs on an identical copy of the same image.
//
//   bench_ext3_resize [folder] [MiB] [fill MiB] [grow MiB] [shrink MiB]
//
// A volume of the given size (default 4096 MiB; in the folder or $TMPDIR or
// /tmp) is made by mke2fs -t ext3 -I 128 from a folder of files of the fill
// size in all (default 2048 MiB), then copied. Each image is grown in place
// (default to 6144 MiB) and then shrunk (default to 3072 MiB): the system
// through its processors, resize2fs on the copy after the e2fsck -f it
// requires (not timed). The page cache is dropped before each timed run
// when running as root. Every result is checked with e2fsck -fn; the ratios
// are resize2fs's time over the system's (above 1: the system is faster).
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
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/processor_factory.h"
#include "resizer/registry/register_processors.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::DropCaches;
using BenchSupport::Ok;
using BenchSupport::Run;
using BenchSupport::Seconds;

void SetSize(const std::string& image, uint64_t bytes) {
    std::filesystem::resize_file(image, bytes);
}

// The share of the system's time its consistency scan took (the reads
// before the first write).
double g_scan = 0;

// The volume at the start of the image resized in place to mib; false on
// failure.
bool ResizeOurs(const std::string& image, uint64_t mib) {
    try {
        const auto start = Clock::now();
        Fdisk::ImageFileDisk disk(image);
        resizer::VolumeInfo v;
        v.disk = &disk;
        v.sectorSize = 512;
        v.partitionSectors = disk.SectorCount();
        v.allowedTypes = 1u << resizer::kFsExt3;
        std::unique_ptr<resizer::FSProcessor> source = resizer::DetectProcessor(v);
        if (!source || source->GetType() != resizer::kFsExt3) return false;
        source->ReadControlStructures(0, nullptr);
        g_scan = Seconds(Clock::now() - start);
        std::unique_ptr<resizer::FSProcessor> target = resizer::CreateProcessor(resizer::kFsExt3);
        target->SetPlacement(
            &disk, 512, 0, (mib << 20) / 512, nullptr, [](uint64_t, uint64_t) {}, nullptr);
        resizer::FormatParameters p;
        p.targetType = resizer::kFsExt3;
        target->CalculateParameters(p, source.get());
        source->DisableCancel();
        target->DisableCancel();
        target->Resize(*source);
        return true;
    } catch (const Common::Error& e) {
        std::fprintf(stderr, "resize failed: error 0x%x\n", unsigned(e.Code()));
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const uint64_t fill = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
    const uint64_t grow = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 6144;
    const uint64_t shrink = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 3072;
    const std::string ours = (folder / "bench_ext3_resize_ours.img").string();
    const std::string peer = (folder / "bench_ext3_resize_peer.img").string();
    const std::string content = (folder / "bench_ext3_resize_content").string();
    auto cleanup = [&] {
        std::filesystem::remove(ours);
        std::filesystem::remove(peer);
        std::filesystem::remove_all(content);
    };
    if (!Run({"resize2fs"}).started || !Run({"mke2fs", "-V"}).started) {
        std::puts("ext3_resize: skipped (resize2fs or mke2fs missing)");
        return 0;
    }
    // Files of 1 to 31 MiB in folders, filled with a pattern.
    {
        std::vector<char> block(1 << 20);
        uint64_t done = 0;
        for (uint64_t i = 0; done < fill; ++i) {
            const std::string dir = content + "/d" + std::to_string(i / 32);
            std::filesystem::create_directories(dir);
            std::ofstream out(dir + "/f" + std::to_string(i), std::ios::binary);
            const uint64_t n = std::min<uint64_t>(1 + i % 31, fill - done);
            for (uint64_t k = 0; k < n; ++k) {
                for (size_t j = 0; j < block.size(); j += 512) block[j] = char(i * 31 + k + j);
                out.write(block.data(), std::streamsize(block.size()));
            }
            done += n;
        }
    }
    { std::ofstream(ours, std::ios::binary | std::ios::trunc); }
    SetSize(ours, mib << 20);
    if (!Ok(Run({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-b", "4096", "-d", content,
                 ours}))) {
        std::puts("ext3_resize: skipped (mke2fs -d failed)");
        cleanup();
        return 0;
    }
    std::filesystem::remove_all(content);
    std::filesystem::copy_file(ours, peer, std::filesystem::copy_options::overwrite_existing);
    resizer::RegisterProcessors();

    struct Step {
        const char* name;
        uint64_t mib;
        double ours = 0, peer = 0, scan = 0;
        bool checked = false;
    };
    Step steps[] = {{"grow", grow}, {"shrink", shrink}};
    bool ok = true;
    for (Step& s : steps) {
        if (s.mib > mib || &s == &steps[0]) {
            SetSize(ours, std::max(s.mib, mib) << 20);
            SetSize(peer, std::max(s.mib, mib) << 20);
        }
        DropCaches();
        auto t0 = Clock::now();
        const bool done = ResizeOurs(ours, s.mib);
        s.ours = Seconds(Clock::now() - t0);
        s.scan = g_scan;
        // resize2fs wants a checked volume first; that is not timed.
        Run({"e2fsck", "-f", "-y", peer});
        DropCaches();
        t0 = Clock::now();
        const bool peer_done = Ok(Run({"resize2fs", peer, std::to_string(s.mib) + "M"}));
        s.peer = Seconds(Clock::now() - t0);
        s.checked = done && Ok(Run({"e2fsck", "-fn", ours}));
        if (!done || !peer_done) ok = false;
    }
    cleanup();
    if (!ok) {
        std::puts("ext3_resize: a resize failed");
        return 1;
    }
    std::printf("ext3 volume of %" PRIu64 " MiB holding %" PRIu64 " MiB, resized in place\n", mib,
                fill);
    bool checked = true;
    for (const Step& s : steps) {
        std::printf("  %-6s to %6" PRIu64
                    " MiB  resize2fs %7.2f s  ext3 processor %7.2f s (scan %.3f s)  ratio %.2f%s\n",
                    s.name, s.mib, s.peer, s.ours, s.scan, s.peer / s.ours,
                    s.checked ? "" : "  (e2fsck of the result failed)");
        checked = checked && s.checked;
    }
    return checked ? 0 : 1;
}
