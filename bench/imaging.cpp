// bench-links: resizer_processors resizer fdisk storage file processor
//
// Imaging one ext3 partition image into an archive file, by the system
// and by "partclone.extfs -c -s IMG -o - | pigz -6 -p8" (further lines:
// "| zstd -T8 -3").
//
//   bench_imaging [folder] [partition MiB] [content MiB]
//
// The partition image (default 4096 MiB) is made by "mke2fs -t ext3 -I 128
// -d" from a copy of files under /usr (default 2048 MiB of them), in the
// folder or $TMPDIR or /tmp; a second image with the default inode size is
// made from the same copy. Before every run the image is read once, so all
// runs start from the same (warm) page cache. The system's figures are for
// codec 8 (the peer's zlib level 6) and codec 1; each line prints the wall
// time and the archive size, and their ratios to the partclone | pigz line.
// The processor the system used is named: the ext2/ext3 processor takes
// 128-byte inodes (only the used blocks are read); a volume it refuses
// falls back to the whole-volume one, which copies every sector.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/posix_file.h"
#include "resizer/backup/image_builder.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"

namespace fs = std::filesystem;

namespace {

using BenchSupport::Clock;
using BenchSupport::Run;
using BenchSupport::Seconds;
using BenchSupport::WarmCache;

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
        std::printf("   time %.2fx  size %.2fx", f.seconds / peer.seconds,
                    double(f.bytes) / double(peer.bytes));
    std::printf("\n");
}

void Case(const char* title, const std::string& image, const fs::path& folder) {
    std::printf("%s (%s)\n", title, image.c_str());
    const std::string out = (folder / "bench_imaging_archive").string();
    const Figure peer = Peer(image, out, {{"pigz", "-6", "-p8"}});
    Line("partclone.extfs | pigz -6 -p8", peer, peer);
    Line("partclone.extfs | zstd -T8 -3", Peer(image, out, {{"zstd", "-T8", "-3", "-q"}}), peer);
    const Figure c8 = System(image, out, 8);
    Line("system, codec 8", c8, peer);
    Line("system, codec 1", System(image, out, 1), peer);
    std::printf("  processor used: %s\n",
                c8.type == resizer::kFsNone ? "whole-volume (every sector)" : "ext2/ext3");
    fs::remove(out);
}

}  // namespace

int main(int argc, char** argv) {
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
        Case("128-byte inodes", small, folder);
        Case("default inodes", large, folder);
    }
    fs::remove(small);
    fs::remove(large);
    return made ? 0 : 1;
}
