// bench-links: resizer_processors resizer storage fdisk processor
//
// Restoring and reading images: the system's image engine against
// partclone with pigz.
//
//   bench_imaging_restore [folder] [restore MiB] [range MiB]
//
// Restore: an ext3 partition image (default 1024 MiB, made by mke2fs -d
// from a folder of files, about a third of it used) is imaged by the
// system (image_tool's engine, fast codec) and by the peer
// ("partclone.extfs -c -s PART -o - | pigz -c"). Each is then restored onto
// a fresh target file: the system through the image reader's stream
// restore, the peer with "pigz -dc IMAGE | partclone.extfs -r -s - -O
// TARGET" (-O: the target file exists). Both run twice from a warm cache
// and the second figure counts; the ratio is the system's wall time over
// the peer's (the aim is at most 0.5). The system restores in a child
// process; its peak resident memory is printed beside partclone's (the aim
// is at most 64 MB whatever the partition's size). Each restored partition
// is checked with e2fsck -fn.
//
// Range read: from the image of a larger partition (default 10240 MiB) a
// 1 MiB range near its end and the blocks of one file (its block list from
// debugfs -R "blocks PATH") are read through a freshly opened archive, and
// compared with the original bytes; each should take under one second
// including the opening.
//
// Both move only the used blocks: the system through its ext3 processor.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_volume_archive.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/posix_file.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
using BenchSupport::Seconds;
using namespace resizer;

// a | b without a shell; b's output goes to out (empty: nowhere). True when
// both end with status 0; b_peak_kib (when given) gets b's peak resident
// memory.
bool Pipeline(const std::vector<std::string>& a, const std::vector<std::string>& b,
              const std::string& out, uint64_t* b_peak_kib = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    auto start = [&](const std::vector<std::string>& argv, int in, int outfd) {
        pid_t pid = fork();
        if (pid == 0) {
            if (in >= 0) dup2(in, 0);
            if (outfd >= 0) dup2(outfd, 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> args;
            for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid;
    };
    const int sink = out.empty()
                         ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                         : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pa = start(a, -1, fds[1]);
    const pid_t pb = start(b, fds[0], sink);
    close(fds[0]);
    close(fds[1]);
    close(sink);
    int sa = 0, sb = 0;
    struct rusage usage {};
    waitpid(pa, &sa, 0);
    wait4(pb, &sb, 0, &usage);
    if (b_peak_kib) *b_peak_kib = uint64_t(usage.ru_maxrss);
    return WIFEXITED(sa) && WEXITSTATUS(sa) == 0 && WIFEXITED(sb) && WEXITSTATUS(sb) == 0;
}

// Files of mixed content (text-like and pseudo-random) adding up to about
// bytes.
void MakeContent(const std::string& folder, uint64_t bytes) {
    std::filesystem::create_directories(folder + "/text");
    std::filesystem::create_directories(folder + "/data");
    uint32_t seed = 12345;
    uint64_t made = 0;
    for (int i = 0; made < bytes; ++i) {
        const bool text = i % 2 == 0;
        const uint64_t n = std::min<uint64_t>(bytes - made, uint64_t(1 + i % 7) << 20);
        std::ofstream f(folder + (text ? "/text/t" : "/data/d") + std::to_string(i),
                        std::ios::binary);
        std::vector<char> buf(static_cast<size_t>(n));
        for (size_t k = 0; k < buf.size(); ++k) {
            seed = seed * 1664525u + 1013904223u;
            buf[k] =
                text ? char('a' + (k * 7 + i) % 26 + ((k % 61) == 0 ? -55 : 0)) : char(seed >> 24);
        }
        f.write(buf.data(), std::streamsize(buf.size()));
        made += n;
    }
}

bool MakeExt3(const std::string& image, const std::string& content, uint64_t mib) {
    std::filesystem::remove(image);
    { std::ofstream(image, std::ios::binary).close(); }
    std::filesystem::resize_file(image, mib << 20);
    Platform::RunResult r =
        Run({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-d", content, image});
    return r.started && r.status == 0;
}

bool Backup(const std::string& part, const std::string& archive) {
    return BenchSupport::BackupPlainVolume(part, archive);
}

std::unique_ptr<BackupImageReader> Open(const std::string& archive) {
    return BenchSupport::OpenArchive(archive);
}

// The index of the archive's partition stream.
uint32_t StreamItem(BackupImageReader& r) {
    for (uint32_t i = 0; i < r.GetItemCount(); ++i)
        if (r.GetItemKind(i) == 4) return i;
    return 0;
}

// In a child process: peak_kib gets its peak resident memory.
bool RestoreSystem(const std::string& archive, const std::string& target, uint64_t sectors,
                   uint64_t& peak_kib) {
    std::filesystem::remove(target);
    Fdisk::ImageFileDisk::Create(target, sectors);
    const BenchSupport::ChildRestore c =
        BenchSupport::RestoreStreamInChild(archive, target, sectors);
    peak_kib = c.peak_kib;
    return c.ok;
}

// peak_kib: partclone's peak resident memory.
bool RestorePeer(const std::string& image, const std::string& target, uint64_t bytes,
                 uint64_t& peak_kib) {
    std::filesystem::remove(target);
    { std::ofstream(target, std::ios::binary).close(); }
    std::filesystem::resize_file(target, bytes);
    return Pipeline({"pigz", "-dc", image}, {"partclone.extfs", "-r", "-s", "-", "-O", target}, "",
                    &peak_kib);
}

bool Clean(const std::string& image) {
    Platform::RunResult r = Run({"e2fsck", "-fn", image});
    return r.started && r.status == 0;
}

std::vector<uint8_t> FileBytes(const std::string& path, uint64_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(offset));
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* tool : {"mke2fs", "e2fsck", "debugfs", "pigz", "partclone.extfs"}) {
        Platform::RunResult r = Run({"which", tool});
        if (!r.started || r.status != 0) {
            std::printf("imaging_restore: skipped (%s is missing)\n", tool);
            return 0;
        }
    }
    RegisterNoFSProcessor();
    RegisterProcessors();
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder =
        (argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(tmp ? tmp : "/tmp")) /
        "bench_imaging_restore";
    const uint64_t restore_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const uint64_t range_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10240;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string content = (folder / "content").string();
    MakeContent(content, std::max<uint64_t>((restore_mib << 20) / 3, 1 << 20));

    // Restore.
    const std::string part = (folder / "part.img").string();
    const std::string archive = (folder / "part.archive").string();
    const std::string peer = (folder / "part.pc.gz").string();
    const std::string target = (folder / "target.img").string();
    if (!MakeExt3(part, content, restore_mib)) {
        std::puts("imaging_restore: mke2fs failed");
        return 1;
    }
    if (!Backup(part, archive) ||
        !Pipeline({"partclone.extfs", "-c", "-s", part, "-o", "-"}, {"pigz", "-c"}, peer)) {
        std::puts("imaging_restore: the images could not be made");
        return 1;
    }
    const uint64_t sectors = restore_mib << 11;
    double ours = 0, theirs = 0;
    uint64_t ours_kib = 0, theirs_kib = 0;
    bool ours_ok = true, theirs_ok = true;
    for (int round = 0; round < 2; ++round) {
        auto t0 = Clock::now();
        ours_ok = RestoreSystem(archive, target, sectors, ours_kib) && ours_ok;
        ours = Seconds(Clock::now() - t0);
        ours_ok = Clean(target) && ours_ok;
        t0 = Clock::now();
        theirs_ok = RestorePeer(peer, target, restore_mib << 20, theirs_kib) && theirs_ok;
        theirs = Seconds(Clock::now() - t0);
        theirs_ok = Clean(target) && theirs_ok;
    }
    std::printf("restore of a %" PRIu64 " MiB ext3 partition (archive %" PRIu64
                " bytes, peer image %" PRIu64 " bytes)\n",
                restore_mib, uint64_t(std::filesystem::file_size(archive)),
                uint64_t(std::filesystem::file_size(peer)));
    std::printf("  system:                 %7.2f s, peak RSS %6.1f MB%s\n", ours,
                double(ours_kib) / 1024, ours_ok ? "" : "  (e2fsck -fn failed!)");
    std::printf("  pigz | partclone.extfs: %7.2f s, peak RSS %6.1f MB (partclone)%s\n", theirs,
                double(theirs_kib) / 1024, theirs_ok ? "" : "  (e2fsck -fn failed!)");
    std::printf("  ratio system / peer:    %7.2f (aim: at most 0.5)\n", ours / theirs);

    // Range read.
    std::filesystem::remove(target);
    std::filesystem::remove(peer);
    const std::string big = (folder / "big.img").string();
    const std::string big_archive = (folder / "big.archive").string();
    if (!MakeExt3(big, content, range_mib) || !Backup(big, big_archive)) {
        std::puts("imaging_restore: the large image could not be made");
        return 1;
    }
    std::string file_path;
    for (const auto& e : std::filesystem::directory_iterator(content + "/data")) {
        file_path = "/data/" + e.path().filename().string();
        break;
    }
    Platform::RunResult blocks = Run({"debugfs", "-R", "blocks " + file_path, big});
    std::vector<uint64_t> list;
    {
        std::istringstream in(blocks.out);
        for (uint64_t b; in >> b;) list.push_back(b);
    }
    Platform::RunResult bs = Run({"dumpe2fs", "-h", big});
    uint64_t block_size = 4096;
    if (size_t at = bs.out.find("Block size:"); at != std::string::npos)
        block_size = std::strtoull(bs.out.c_str() + at + 11, nullptr, 10);
    const uint64_t spb = block_size / 512;

    auto t0 = Clock::now();
    bool range_ok = false;
    {
        auto r = Open(big_archive);
        auto s = r ? r->OpenStream(StreamItem(*r)) : nullptr;
        if (s) {
            const uint64_t first = s->SectorCount() - 4096;
            std::vector<uint8_t> got(2048 * 512);
            range_ok = !s->IoOp(Fdisk::SimpleDisk::kRead, first, got.data(), 2048).Failed() &&
                       got == FileBytes(big, first * 512, got.size());
        }
    }
    const double range = Seconds(Clock::now() - t0);
    t0 = Clock::now();
    bool file_ok = !list.empty();
    {
        auto r = Open(big_archive);
        auto s = r ? r->OpenStream(StreamItem(*r)) : nullptr;
        std::vector<uint8_t> got(static_cast<size_t>(block_size));
        for (uint64_t b : list) {
            if (!s || s->IoOp(Fdisk::SimpleDisk::kRead, b * spb, got.data(), spb).Failed() ||
                got != FileBytes(big, b * block_size, got.size()))
                file_ok = false;
        }
    }
    const double file = Seconds(Clock::now() - t0);
    std::printf("range reads from the image of a %" PRIu64 " MiB partition, opening included\n",
                range_mib);
    std::printf("  1 MiB near the end:     %7.3f s%s\n", range, range_ok ? "" : "  (differs!)");
    std::printf("  %s (%zu blocks): %7.3f s%s\n", file_path.c_str(), list.size(), file,
                file_ok ? "" : "  (differs!)");
    std::filesystem::remove_all(folder);
    return 0;
}
