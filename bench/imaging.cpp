// bench-links: resizer_processors resizer fdisk storage file processor
//
// Imaging one ext3 partition image into an archive file, by the system
// and by its peers, with restore and incremental images, in one run.
//
//   bench_imaging [--system-only] [folder] [partition MiB] [content MiB]
//
// --system-only leaves out every outside program's line (the read limit,
// the peers and the peer restore): the system's own lines, and the
// incremental against the full image, are measured as before.
//
// The partition image (default 4096 MiB) is made by "mke2fs -t ext3 -I 128
// -d" from a copy of files under /usr (default 2048 MiB of them), in the
// folder or $TMPDIR or /tmp; a second image with the default inode size is
// made from the same copy. Before every run the image is read once, so all
// runs start from the same (warm) page cache.
//
// On the 128-byte-inode image, each line with its wall time, size and
// ratios:
// - the read limit: "partclone.extfs -c -s IMG -O /dev/null";
// - the peers: "partclone.extfs -c -s IMG -o - | pigz -6 -p8", "| zstd -T8
//   -3", and "fsarchiver savefs -j8 -Z3" of the image on a read-only loop
//   device (needs root);
// - the system (image_tool backup) with codec 8 (zlib level 6) against the
//   pigz line and codec 1 against the zstd line and the read limit;
// - restore of the codec-1 archive's partition stream by the image reader
//   onto a fresh image file, in a child process, with its peak resident
//   memory (wait4), against "zstd -dc | partclone.extfs -r"; the restored
//   volume is checked with e2fsck -fn;
// - an incremental image (image_tool append) of the unchanged volume and
//   one after 1 % of the file bytes were rewritten (through a loop mount,
//   needs root), against the full image's time and size; the unchanged
//   one also by the library (the steps image_tool takes) on the image
//   file, read by the chunk workers together and, through a disk that
//   does not take parallel reads, one at a time.
// On the default-inode image the system (library, as the engine is called
// by the products) with codecs 8 and 1 against partclone | pigz, and the
// processor the system used: the ext2/ext3 processor takes 128-byte
// inodes (only the used blocks are read); a volume it refuses falls back
// to the whole-volume one, which copies every sector.
//
// The aims: codec 8 at most 0.35x the pigz pipeline's time at at most
// 1.0x its size; every backup and incremental within 48 MB of resident
// memory (each system line prints its peak, wait4 of the child); restore
// at most 64 MB; the unchanged incremental at most 0.1x the full image's
// time. This takes about ten minutes on the default workload; it is not
// run by the tests.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_volume_archive.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/posix_file.h"
#include "resizer/backup/image_appender.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"

namespace fs = std::filesystem;

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
using BenchSupport::Seconds;
using BenchSupport::WarmCache;

bool g_peers = true;  // off: the outside programs' lines are left out

// producer | filter [| filter2] > output, each with an argument vector.
bool Pipeline(const std::vector<std::vector<std::string>>& stages, const std::string& output) {
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    std::vector<pid_t> pids;
    int input = -1;
    for (size_t i = 0; i < stages.size(); ++i) {
        int p[2] = {-1, -1};
        const bool last = i + 1 == stages.size();
        if (!last && pipe2(p, O_CLOEXEC) != 0) return false;
        pid_t pid = fork();
        if (pid == 0) {
            if (input >= 0) dup2(input, 0);
            dup2(last ? out : p[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            std::vector<char*> argv;
            for (const std::string& a : stages[i]) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        pids.push_back(pid);
        if (input >= 0) ::close(input);
        if (!last) {
            ::close(p[1]);
            input = p[0];
        }
    }
    ::close(out);
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

struct Figure {
    double seconds = 0;
    uint64_t bytes = 0;
    bool ok = false;
    uint32_t type = 0;
};

Figure System(const std::string& image, const std::string& archive, uint32_t codec) {
    Figure f;
    WarmCache(image);
    Fdisk::ImageFileDisk disk(image);
    resizer::VolumeInfo v;
    v.disk = &disk;
    v.sectorSize = disk.SectorSize();
    v.partitionSectors = disk.SectorCount();
    v.allowedTypes = 0xFFE;
    resizer::RecognizeFileSystem(v);
    v.allowedTypes = 0;
    const Clock::time_point start = Clock::now();
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::unique_ptr<resizer::BackupImageBuilder> builder;
    if (fd < 0 ||
        resizer::CreateBackupImageBuilder(std::make_unique<posix_file>(fd), builder).Failed())
        return f;
    resizer::BuilderParameters p;
    builder->GetParameters(p);
    p.codec = codec;
    p.type = 0;
    builder->SetParameters(p);
    Common::Error e = builder->BackUpPlainVolume(v, resizer::PartitionRecord(), nullptr, false);
    if (e.Failed()) {
        std::printf("imaging: the system failed with 0x%" PRIx32 "\n", e.Code());
        return f;
    }
    auto* b = static_cast<resizer::BackupImageBuilderImp*>(builder.get());
    f.type = b->ItemAt(1)->volume.type;
    f.ok = !builder->Close().Failed();
    builder.reset();
    f.seconds = Seconds(Clock::now() - start);
    f.bytes = fs::file_size(archive);
    return f;
}

Figure Peer(const std::string& image, const std::string& archive,
            const std::vector<std::vector<std::string>>& filters) {
    Figure f;
    WarmCache(image);
    std::vector<std::vector<std::string>> stages = {
        {"partclone.extfs", "-c", "-s", image, "-o", "-"}};
    stages.insert(stages.end(), filters.begin(), filters.end());
    const Clock::time_point start = Clock::now();
    f.ok = Pipeline(stages, archive);
    f.seconds = Seconds(Clock::now() - start);
    f.bytes = f.ok ? fs::file_size(archive) : 0;
    return f;
}

void Line(const char* name, const Figure& f, const Figure& peer) {
    if (!f.ok) {
        std::printf("  %-34s failed\n", name);
        return;
    }
    std::printf("  %-34s %8.2f s %12" PRIu64 " bytes", name, f.seconds, f.bytes);
    if (peer.ok && peer.seconds > 0 && peer.bytes > 0)
        std::printf("   time %.2fx  size %.3fx", f.seconds / peer.seconds,
                    double(f.bytes) / double(peer.bytes));
    std::printf("\n");
}

// One outside program (argv[0] from PATH, output to /dev/null) with its
// wall time and peak resident memory.
struct Process {
    double seconds = 0;
    uint64_t peak_kib = 0;
    bool ok = false;
};

Process Measure(const std::vector<std::string>& argv) {
    Process p;
    const Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return p;
    p.seconds = Seconds(Clock::now() - start);
    p.peak_kib = uint64_t(usage.ru_maxrss);
    p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return p;
}

Process RestoreInChild(const std::string& archive, const std::string& target, uint64_t sectors) {
    const BenchSupport::ChildRestore c =
        BenchSupport::RestoreStreamInChild(archive, target, sectors);
    return Process{c.seconds, c.peak_kib, c.ok};
}

uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const uint64_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// The image_tool program beside this benchmark in the build tree.
std::string ImageTool() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path tool = self.parent_path().parent_path() / "products/image_tool/image_tool";
    return fs::exists(tool, ec) ? tool.string() : std::string();
}

void Ratio(const char* name, double value, double peer) {
    if (peer > 0) std::printf("   %s %.3fx", name, value / peer);
}

void Row(const char* name, double seconds, uint64_t bytes) {
    std::printf("  %-38s %8.2f s", name, seconds);
    if (bytes) std::printf(" %12" PRIu64 " bytes", bytes);
}

// A disk that passes every request on but does not say it takes reads
// from several threads: the chunk workers then read one at a time.
class OneReadAtATime final : public Fdisk::SimpleDisk {
public:
    explicit OneReadAtATime(Fdisk::SimpleDisk& inner) : inner_(inner) {
        SetUp(inner.SectorSize(), inner.LastSector(), inner.GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        return inner_.IoOp(op, first, buffer, count);
    }

private:
    Fdisk::SimpleDisk& inner_;
};

// An incremental image of the whole image file appended to the archive by
// the library, as image_tool append makes it; its wall time and the bytes
// it added.
Figure LibraryAppend(const std::string& image, const std::string& archive, bool parallel) {
    Figure f;
    const uint64_t before = fs::file_size(archive);
    WarmCache(image);
    const Clock::time_point start = Clock::now();
    Fdisk::ImageFileDisk file(image);
    OneReadAtATime serial(file);
    Fdisk::SimpleDisk& disk = parallel ? static_cast<Fdisk::SimpleDisk&>(file) : serial;
    const int read_fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    const int write_fd = ::open(archive.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::unique_ptr<resizer::BackupImageAppender> a;
    if (read_fd < 0 || write_fd < 0 ||
        resizer::CreateBackupImageAppender(std::make_unique<posix_file>(read_fd),
                                           std::make_unique<posix_file>(write_fd), a)
            .Failed())
        return f;
    resizer::BuilderParameters p;
    a->GetParameters(p);
    p.codec = 1;
    p.type = 2;
    a->SetParameters(p);
    resizer::VolumeInfo v;
    v.disk = &disk;
    v.sectorSize = disk.SectorSize();
    v.partitionSectors = disk.SectorCount();
    v.allowedTypes = 0xFFE;
    resizer::RecognizeFileSystem(v);
    v.allowedTypes = 0;
    // The base by the file system's summary, by the whole analysis only
    // when the summary names none.
    resizer::PartitionRecord part;
    part.mainTable = true;
    auto select = [&](resizer::VolumeInfo& analysed) {
        part.notAligned = analysed.type == resizer::kFsNone || analysed.error.Failed();
        if (part.notAligned) analysed.type = resizer::kFsNone;
        return a->SelectBases(analysed, part);
    };
    resizer::VolumeInfo analysed = v;
    resizer::ReadFileSystemSummary(analysed);
    if (!select(analysed)) {
        analysed = v;
        resizer::AnalyseVolume(analysed);
        select(analysed);
    }
    Common::Error e = a->PrepareBases();
    resizer::DiskRecord record;
    record.number = 1;
    record.sectorCount = disk.SectorCount();
    record.sectorsPerTrack = disk.GetGeometry().sectors_per_track;
    record.headsMinusOne = disk.GetGeometry().max_head;
    record.sectorSize = disk.SectorSize();
    if (!e.Failed()) e = a->BackUpDisk(record, disk, nullptr, 0, nullptr, {}, false);
    if (!e.Failed()) e = a->AddValueItem(2);
    part.notAligned = false;
    if (!e.Failed()) e = a->BackUpPlainVolume(v, part, {}, false);
    if (!e.Failed()) e = a->Close();
    a.reset();
    f.seconds = Seconds(Clock::now() - start);
    f.ok = !e.Failed();
    f.bytes = f.ok ? fs::file_size(archive) - before : 0;
    return f;
}

// Rewrites a hundredth of the volume's file bytes in place, the first files
// in directory order (the last of them from its start only as far as the
// hundredth), through a loop mount; the bytes rewritten, or 0 when it could
// not be mounted.
uint64_t RewriteOnePercent(const std::string& image, const fs::path& folder) {
    const std::string mnt = (folder / "bench_imaging_mnt").string();
    fs::create_directories(mnt);
    if (!BenchSupport::Ok(Run({"mount", "-o", "loop", image, mnt}))) return 0;
    const uint64_t goal = BenchSupport::TreeBytes(mnt) / 100;
    uint64_t done = 0;
    uint32_t x = 0x9E3779B9;
    std::error_code ec;
    std::vector<char> block(1 << 16);
    for (auto it = fs::recursive_directory_iterator(mnt, ec);
         !ec && it != fs::end(it) && done < goal; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        uint64_t size = it->file_size(ec);
        if (ec || size == 0) continue;
        // The last file only as far as the hundredth: one large file
        // would otherwise make it several.
        size = std::min(size, goal - done);
        std::fstream f(it->path(), std::ios::binary | std::ios::in | std::ios::out);
        for (uint64_t left = size; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, block.size()));
            for (size_t k = 0; k < n; ++k) {
                x = x * 1664525u + 1013904223u;
                block[k] = char(x >> 24);
            }
            f.write(block.data(), std::streamsize(n));
            left -= n;
        }
        done += size;
    }
    Run({"umount", mnt});
    fs::remove(mnt);
    return done;
}

// The whole comparison on one image.
void Workload(const std::string& image, const fs::path& folder, uint64_t mib) {
    std::printf("128-byte inodes (%s)\n", image.c_str());
    const std::string tool = ImageTool();
    const std::string out = (folder / "bench_imaging_archive").string();
    const std::string a1 = (folder / "bench_imaging_codec1").string();
    const std::string target = (folder / "bench_imaging_target.img").string();
    const std::string sectors = "0:" + std::to_string(mib << 11);

    Process limit;
    Figure pigz, zstd, fsa;
    if (g_peers) {
        WarmCache(image);
        limit = Measure({"partclone.extfs", "-c", "-s", image, "-O", "/dev/null"});
        Row("read limit: partclone.extfs -c -O null", limit.seconds, 0);
        std::printf("%s\n", limit.ok ? "" : "  failed");
        pigz = Peer(image, out, {{"pigz", "-6", "-p8"}});
        Line("partclone.extfs | pigz -6 -p8", pigz, pigz);
        zstd = Peer(image, out, {{"zstd", "-T8", "-3", "-q"}});
        Line("partclone.extfs | zstd -T8 -3", zstd, pigz);
    }
    if (g_peers) {
        Platform::RunResult r = Run({"losetup", "-f", "--show", "-r", image});
        const std::string loop = BenchSupport::Ok(r) ? r.out.substr(0, r.out.find('\n')) : "";
        if (!loop.empty()) {
            const std::string fsa_out = out + ".fsa";
            fs::remove(fsa_out);
            WarmCache(image);
            const Process p = Measure({"fsarchiver", "savefs", "-j8", "-Z3", "-o", fsa_out, loop});
            fsa.ok = p.ok;
            fsa.seconds = p.seconds;
            fsa.bytes = FileSize(fsa_out);
            fs::remove(fsa_out);
            Run({"losetup", "-d", loop});
        }
        Line("fsarchiver savefs -j8 -Z3", fsa, pigz);
    }

    if (tool.empty()) {
        std::printf("  image_tool not built: the system's lines are left out\n");
        return;
    }
    auto backup = [&](const std::string& archive, const char* codec) {
        fs::remove(archive);
        WarmCache(image);
        const Process p = Measure({tool, "backup", archive, image, sectors, "--codec", codec});
        Figure f;
        f.ok = p.ok;
        f.seconds = p.seconds;
        f.bytes = FileSize(archive);
        return std::pair{f, p.peak_kib};
    };
    const auto [c8, c8_peak] = backup(out, "8");
    if (c8.ok) {
        Row("system, codec 8", c8.seconds, c8.bytes);
        Ratio("time vs pigz", c8.seconds, pigz.ok ? pigz.seconds : 0);
        Ratio("size vs pigz", double(c8.bytes), pigz.ok ? double(pigz.bytes) : 0);
        std::printf("   (aims 0.35x, 1.0x)   peak RSS %.1f MB (aim 48)\n", double(c8_peak) / 1024);
    } else {
        std::printf("  system, codec 8 failed\n");
    }
    const auto [c1, c1_peak] = backup(a1, "1");
    if (c1.ok) {
        Row("system, codec 1", c1.seconds, c1.bytes);
        Ratio("time vs zstd", c1.seconds, zstd.ok ? zstd.seconds : 0);
        Ratio("size vs zstd", double(c1.bytes), zstd.ok ? double(zstd.bytes) : 0);
        Ratio("time vs read limit", c1.seconds, limit.ok ? limit.seconds : 0);
        std::printf("   peak RSS %.1f MB (aim 48)\n", double(c1_peak) / 1024);
    } else {
        std::printf("  system, codec 1 failed\n");
        return;
    }

    // Restore, system and peer, onto fresh image files.
    auto fresh = [&] {
        fs::remove(target);
        std::ofstream(target, std::ios::binary).close();
        fs::resize_file(target, mib << 20);
    };
    fresh();
    // The archives just written are still going to the disk; the restore
    // is timed from a settled page cache, not behind their write-back.
    Run({"sync"});
    WarmCache(a1);
    const Process restore = RestoreInChild(a1, target, mib << 11);
    const bool clean = restore.ok && BenchSupport::Ok(Run({"e2fsck", "-fn", target}));
    fresh();
    const std::string zst = out + ".zst";
    double peer_restore = 0;
    uint64_t peer_peak = 0;
    if (g_peers) {
        Peer(image, zst, {{"zstd", "-T8", "-3", "-q"}});
        WarmCache(zst);
        const Clock::time_point start = Clock::now();
        int p[2];
        bool ok = pipe2(p, O_CLOEXEC) == 0;
        pid_t z = ok ? fork() : -1;
        if (z == 0) {
            dup2(p[1], 1);
            execlp("zstd", "zstd", "-dcq", zst.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        pid_t pc = ok ? fork() : -1;
        if (pc == 0) {
            dup2(p[0], 0);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("partclone.extfs", "partclone.extfs", "-r", "-s", "-", "-O", target.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        if (ok) {
            ::close(p[0]);
            ::close(p[1]);
        }
        struct rusage usage {};
        int status = 0;
        if (z > 0) waitpid(z, &status, 0);
        if (pc > 0 && wait4(pc, &status, 0, &usage) == pc && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0) {
            peer_restore = Seconds(Clock::now() - start);
            peer_peak = uint64_t(usage.ru_maxrss);
        }
    }
    fs::remove(zst);
    fs::remove(target);
    if (restore.ok) {
        Row("system restore (codec 1 archive)", restore.seconds, 0);
        std::printf("   peak RSS %.1f MB (aim 64)%s", double(restore.peak_kib) / 1024,
                    clean ? "" : "  (e2fsck -fn of the restore failed!)");
        Ratio("time vs zstd -dc | partclone -r", restore.seconds, peer_restore);
        std::printf("\n");
    } else {
        std::printf("  system restore failed\n");
    }
    if (peer_restore > 0) {
        Row("zstd -dc | partclone.extfs -r", peer_restore, 0);
        std::printf("   peak RSS %.1f MB (partclone)\n", double(peer_peak) / 1024);
    }

    // Incremental images onto the codec-1 archive.
    auto append = [&](const char* name) {
        const uint64_t before = FileSize(a1);
        WarmCache(image);
        const Process p = Measure({tool, "append", a1, image, sectors, "--codec", "1"});
        if (!p.ok) {
            std::printf("  %s failed\n", name);
            return;
        }
        const uint64_t added = FileSize(a1) - before;
        Row(name, p.seconds, added);
        Ratio("time vs full", p.seconds, c1.seconds);
        Ratio("size vs full", double(added), double(c1.bytes));
        std::printf("   peak RSS %.1f MB (aim 48)\n", double(p.peak_kib) / 1024);
    };
    append("unchanged incremental (aim 0.1x)");
    for (const bool parallel : {true, false}) {
        const Figure f = LibraryAppend(image, a1, parallel);
        const char* name = parallel ? "  library, parallel reads" : "  library, one read at a time";
        if (!f.ok) {
            std::printf("  %s failed\n", name);
            continue;
        }
        Row(name, f.seconds, f.bytes);
        Ratio("time vs full", f.seconds, c1.seconds);
        std::printf("\n");
    }
    const uint64_t rewritten = RewriteOnePercent(image, folder);
    if (rewritten) {
        std::printf("  (%" PRIu64 " MiB of files rewritten)\n", rewritten >> 20);
        append("1 % rewritten, incremental");
    } else {
        std::printf("  1 %% rewritten: the image could not be mounted (needs root)\n");
    }
    fs::remove(out);
    fs::remove(a1);
}

void Case(const char* title, const std::string& image, const fs::path& folder) {
    std::printf("%s (%s)\n", title, image.c_str());
    const std::string out = (folder / "bench_imaging_archive").string();
    Figure peer;
    if (g_peers) {
        peer = Peer(image, out, {{"pigz", "-6", "-p8"}});
        Line("partclone.extfs | pigz -6 -p8", peer, peer);
        Line("partclone.extfs | zstd -T8 -3", Peer(image, out, {{"zstd", "-T8", "-3", "-q"}}),
             peer);
    }
    const Figure c8 = System(image, out, 8);
    Line("system, codec 8", c8, peer);
    Line("system, codec 1", System(image, out, 1), peer);
    std::printf("  processor used: %s\n",
                c8.type == resizer::kFsNone ? "whole-volume (every sector)" : "ext2/ext3");
    fs::remove(out);
}

}  // namespace

int main(int argc, char** argv) {
    // Each line shows as soon as it is measured, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && std::string(argv[1]) == "--system-only") {
        g_peers = false;
        --argc;
        ++argv;
    }
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const uint64_t content_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2048;
    resizer::RegisterNoFSProcessor();
    resizer::RegisterProcessors();
    const fs::path content = folder / "bench_imaging_content";
    fs::remove_all(content);
    fs::create_directories(content);
    const uint64_t copied = BenchSupport::CopyUsrFiles(content, content_mib << 20);
    std::printf("imaging: %" PRIu64 " MiB of files from /usr in a %" PRIu64 " MiB ext3 image\n",
                copied >> 20, mib);
    const std::string small = (folder / "bench_imaging_128.img").string();
    const std::string large = (folder / "bench_imaging_256.img").string();
    bool made = true;
    for (const auto& [image, inode] : {std::pair{small, "128"}, std::pair{large, ""}}) {
        fs::remove(image);
        std::vector<std::string> mk = {"mke2fs", "-q", "-F", "-t", "ext3"};
        if (*inode) mk.insert(mk.end(), {"-I", inode});
        mk.insert(mk.end(), {"-d", content.string(), image, std::to_string(mib) + "M"});
        Platform::RunResult r = Run(mk);
        if (!r.started || r.status != 0) {
            std::printf("imaging: mke2fs failed: %s\n", r.err.c_str());
            made = false;
        }
    }
    fs::remove_all(content);
    if (made) {
        Workload(small, folder, mib);
        Case("default inodes", large, folder);
    }
    fs::remove(small);
    fs::remove(large);
    return made ? 0 : 1;
}
