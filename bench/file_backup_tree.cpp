// bench-links: archive
// A file-level backup of a directory tree with the backuper against
// "tar -I 'zstd -T0'" and "fsarchiver savedir -j8" on the same tree: a
// copy of /usr/share topped up with generated files (text, random bytes,
// runs of zeros). Our archive is written at compression settings 2 and 7
// (deflate levels 1 and 6). Prints times and sizes with their ratios
// (peer time / our time: above 1 means we are faster).
// Usage: bench_file_backup_tree [tree size in MiB (default 512)]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archive/essence.h"
#include "bench/bench_support.h"
#include "file/posix_dir.h"
#include "processor/plain_thread.h"
#include "processor/platform.h"

namespace fs = std::filesystem;

namespace {

using BenchSupport::Seconds;
using BenchSupport::TreeBytes;

void BuildTree(const fs::path& root, uint64_t bytes) {
    std::error_code ec;
    fs::create_directories(root / "share");
    for (const char* sub :
         {"doc", "man", "perl", "common-licenses", "i18n", "zoneinfo", "locale"}) {
        if (TreeBytes(root) > bytes / 2) break;
        fs::copy(fs::path("/usr/share") / sub, root / "share" / sub,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    }
    std::mt19937 gen(1);
    uint64_t have = TreeBytes(root);
    for (int i = 0; have < bytes; ++i) {
        const fs::path dir = root / "generated" / std::to_string(i / 100);
        fs::create_directories(dir);
        const size_t n = 4096 + gen() % (4 << 20);
        std::string data(n, '\0');
        switch (i % 3) {
            case 0:  // text-like
                for (auto& c : data) c = char(gen() % 5 == 0 ? ' ' : 'a' + gen() % 26);
                break;
            case 1:  // already compressed
                for (auto& c : data) c = char(gen());
                break;
            default:  // sparse-ish runs
                for (size_t k = 0; k < n; k += 4096) data[k] = char(gen());
        }
        std::ofstream(dir / ("file" + std::to_string(i)), std::ios::binary) << data;
        have += n;
    }
}

struct Result {
    double seconds = 0;
    uint64_t bytes = 0;
};

Result Ours(const fs::path& tree, const fs::path& out, uint32_t setting) {
    posix_dir folder(out.parent_path().string());
    posix_dir source(tree.string());
    std::u16string name;
    for (char c : out.filename().string()) name += char16_t(c);
    std::unique_ptr<rio_file> file(folder.CreateFile(name.c_str(), false, nullptr));
    if (!file) std::exit(1);
    const auto start = std::chrono::steady_clock::now();
    auto creator =
        Archive::CreateCreator(file.get(), Archive::PasswordRecord{u"", setting}, nullptr);
    auto backuper = creator->StartBackup(&source, 0, nullptr);
    if (Common::Error e = backuper->Run()) {
        std::fprintf(stderr, "backup failed: %x\n", e.Code());
        std::exit(1);
    }
    Result r;
    r.seconds = Seconds(std::chrono::steady_clock::now() - start);
    r.bytes = fs::file_size(out);
    return r;
}

Result Peer(const std::vector<std::string>& argv, const fs::path& out) {
    fs::remove(out);
    const auto start = std::chrono::steady_clock::now();
    Platform::RunResult run = Platform::Run(argv);
    Result r;
    r.seconds = Seconds(std::chrono::steady_clock::now() - start);
    if (!run.started || run.status != 0) {
        std::fprintf(stderr, "%s failed (is it installed?): %s\n", argv[0].c_str(),
                     run.err.c_str());
        std::exit(1);
    }
    r.bytes = fs::file_size(out);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const fs::path work =
        fs::temp_directory_path() / ("file_backup_tree." + std::to_string(getpid()));
    const fs::path tree = work / "tree";
    BuildTree(tree, mib << 20);
    const uint64_t input = TreeBytes(tree);
    std::printf("tree: %.1f MB, %u processors\n", input / 1e6, Processor::Plain::ProcessorCount());
    const Result tar = Peer({"tar", "-I", "zstd -T0", "-cf", (work / "tree.tar.zst").string(), "-C",
                             tree.string(), "."},
                            work / "tree.tar.zst");
    const Result fsa =
        Peer({"fsarchiver", "savedir", "-j8", "-o", (work / "tree.fsa").string(), tree.string()},
             work / "tree.fsa");
    std::printf("tar | zstd -T0: %.2f s, %llu bytes; fsarchiver savedir -j8: %.2f s, %llu bytes\n",
                tar.seconds, (unsigned long long)tar.bytes, fsa.seconds,
                (unsigned long long)fsa.bytes);
    for (uint32_t setting : {2u, 7u}) {
        const Result ours = Ours(tree, work / "tree.pit", setting);
        std::printf(
            "ours (setting %u): %.2f s, %llu bytes | time ratio tar/ours %.2f, "
            "fsarchiver/ours %.2f | size ratio ours/tar %.4f, ours/fsarchiver %.4f\n",
            setting, ours.seconds, (unsigned long long)ours.bytes, tar.seconds / ours.seconds,
            fsa.seconds / ours.seconds, double(ours.bytes) / double(tar.bytes),
            double(ours.bytes) / double(fsa.bytes));
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
