// bench-links: resizer_processors resizer fdisk storage processor
//
// Shrinking a ReiserFS volume in place and growing it back: the ReiserFS
// processor (CalculateParameters and Resize on the same partition start)
// against resize_reiserfs on an identical copy of the image.
//
//   bench_reiserfs_resize [folder] [MiB] [fill MiB] [shrunk MiB]
//
// A volume of the given size (default 4096 MiB; in the folder or $TMPDIR or
// /tmp) is made by mkreiserfs and filled with files of the fill size in all
// (default 2048 MiB) by writing the tree directly, as the test fixtures do
// (this kernel has no reiserfs mount); a sparse copy goes to the peer. Both
// shrink to the shrunk size (default 3072 MiB) and grow back to the whole
// image. The figures are seconds; the ratio is the peer's time over ours.
// Both results are checked with reiserfsck --check.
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
#include "resizer/reiserfs/reiserfs_processor.h"
#include "resizer/reiserfs/tests/reiserfs_fixture.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Ok;
using BenchSupport::Run;
using BenchSupport::Seconds;

// Resizes the volume at the start of the image to sectors, in place.
void ResizeInPlace(const std::string& image, uint64_t from_sectors, uint64_t to_sectors) {
    Fdisk::ImageFileDisk disk(image);
    resizer::ReiserFSProcessor source;
    source.SetPlacement(&disk, 512, 0, from_sectors, nullptr, nullptr, nullptr);
    source.ReadSuperblock();
    source.ReadControlStructures(0, nullptr);
    resizer::ReiserFSProcessor target;
    target.SetPlacement(&disk, 512, 0, to_sectors, nullptr, nullptr, nullptr);
    resizer::FormatParameters p;
    target.CalculateParameters(p, &source);
    target.Resize(source);
}

bool Checked(const std::string& image) {
    const Platform::RunResult r = Run({"reiserfsck", "--check", "-q", "-y", image});
    return Ok(r) && r.err.find("No corruptions found") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const uint64_t fill = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
    const uint64_t shrunk = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 3072;
    const std::string ours = (folder / "bench_reiserfs_ours.img").string();
    const std::string peer = (folder / "bench_reiserfs_peer.img").string();
    std::filesystem::remove(ours);
    std::ofstream(ours).close();
    std::filesystem::resize_file(ours, mib << 20);
    if (!Ok(Run({"mkreiserfs", "-f", "-q", ours}))) {
        std::fprintf(stderr, "mkreiserfs failed (is reiserfsprogs installed?)\n");
        return 1;
    }
    // Files of 16 MiB, the last one shorter.
    std::vector<ReiserfsTest::FileSpec> files;
    const uint64_t blocks = fill << 8;  // 4 KiB blocks
    for (uint64_t at = 0, i = 0; at < blocks; at += 4096, ++i)
        files.push_back(
            {"file" + std::to_string(i), uint32_t(std::min<uint64_t>(4096, blocks - at))});
    const std::string why = ReiserfsTest::Populate(ReiserfsTest::Volume{ours}, files);
    if (!why.empty()) {
        std::fprintf(stderr, "filling failed: %s\n", why.c_str());
        return 1;
    }
    if (!Ok(Run({"cp", "--sparse=always", ours, peer}))) return 1;
    const uint64_t full = mib << 11, small = shrunk << 11;

    double our_time = 0, peer_time = 0;
    try {
        const Clock::time_point a = Clock::now();
        ResizeInPlace(ours, full, small);
        ResizeInPlace(ours, small, full);
        our_time = Seconds(Clock::now() - a);
    } catch (const Common::Error& e) {
        std::fprintf(stderr, "resize failed: error 0x%x\n", unsigned(e.Code()));
        return 1;
    }
    // The shrinker asks before it starts.
    const std::string yes = "y\n";
    Platform::RunOptions answer;
    answer.redirect_program = false;
    answer.input = &yes;
    const Clock::time_point b = Clock::now();
    const bool peer_ok =
        Ok(Platform::Run({"resize_reiserfs", "-f", "-q", "-s", std::to_string(shrunk) + "M", peer},
                         answer)) &&
        Ok(Platform::Run({"resize_reiserfs", "-f", "-q", peer}, answer));
    peer_time = Seconds(Clock::now() - b);
    if (!peer_ok) {
        std::fprintf(stderr, "resize_reiserfs failed\n");
        return 1;
    }
    const bool checked = Checked(ours) && Checked(peer);
    std::printf("shrink a %" PRIu64 " MiB ReiserFS holding %" PRIu64 " MiB to %" PRIu64
                " MiB and grow it back\n",
                mib, fill, shrunk);
    std::printf("  resize_reiserfs           %8.3f s\n", peer_time);
    std::printf("  ReiserFS processor        %8.3f s  ratio %.2f%s\n", our_time,
                our_time > 0 ? peer_time / our_time : 0.0, checked ? "" : "  (reiserfsck failed)");
    std::filesystem::remove(ours);
    std::filesystem::remove(peer);
    return checked ? 0 : 1;
}
