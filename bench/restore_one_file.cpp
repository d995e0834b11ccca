// bench-links: archive
// Restoring one file, chosen by its path through a selection, from a
// file-level archive of a generated tree (a copy of parts of /usr/share
// topped up with generated files) against extracting the same member from
// the tree's "tar | zstd" archive with "zstd -dc | tar -x <member>" (two
// processes joined by a pipe, started without a shell). Prints both times
// and their ratio (tar time / our time: above 1 means we are faster).
// Usage: bench_restore_one_file [tree size in MiB (default 2048)]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archive/essence.h"
#include "archive/pit_dir.h"
#include "archive/selection_tree.h"
#include "bench/bench_support.h"
#include "file/posix_dir.h"

namespace fs = std::filesystem;
using BenchSupport::Clock;

namespace {

using BenchSupport::Seconds;
using BenchSupport::TreeBytes;

// Copying stops once the tree holds more than half of the requested bytes, and generated files
// supply the rest. With 2048 MiB asked for, the check before each copy stops at the first total
// above 1024 MiB, so one large subfolder can carry it past the half. Copy errors land in ec and
// are ignored: a missing subfolder just leaves more for the second loop to fill.
void BuildTree(const fs::path& root, uint64_t bytes) {
    std::error_code ec;
    fs::create_directories(root / "share");
    for (const char* sub : {"doc", "man", "common-licenses", "i18n", "zoneinfo", "locale"}) {
        if (TreeBytes(root) > bytes / 2) break;
        fs::copy(fs::path("/usr/share") / sub, root / "share" / sub,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    }
    // The fixed seed gives the same sequence of sizes and contents on each run, so timings can be
    // compared.
    std::mt19937 gen(1);
    uint64_t have = TreeBytes(root);
    for (int i = 0; have < bytes; ++i) {
        // A hundred files go in a folder: i = 250 becomes generated/2/file250.
        const fs::path dir = root / "generated" / std::to_string(i / 100);
        fs::create_directories(dir);
        // Sizes run from 4096 to 4198399 bytes, so a generated file is never empty.
        const size_t n = 4096 + gen() % (4 << 20);
        std::string data(n, '\0');
        // Odd files get random bytes, which hardly compress; even files get random lowercase
        // letters, which do.
        for (auto& c : data) c = char(i % 2 ? gen() : 'a' + gen() % 26);
        std::ofstream(dir / ("file" + std::to_string(i)), std::ios::binary) << data;
        have += n;
    }
}

// Widens byte by byte without decoding UTF-8, so it suits ASCII paths such as generated/2/file250.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// zstd -dc archive | tar -x -C into member, without a shell.
bool TarExtract(const fs::path& archive, const fs::path& into, const std::string& member) {
    int pipe_fds[2];
    // The pipe has to exist before both forks, since the children inherit its ends.
    if (::pipe(pipe_fds) != 0) return false;
    const pid_t z = ::fork();
    if (z == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execlp("zstd", "zstd", "-dcq", archive.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The parent still holds both ends here, so tar inherits the write end too. Every copy of it
    // must be closed, in tar and in the parent, or tar would never see the end of its input.
    const pid_t t = ::fork();
    if (t == 0) {
        ::dup2(pipe_fds[0], 0);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execlp("tar", "tar", "-x", "-C", into.c_str(), "-f", "-", member.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    int zs = 0, ts = 0;
    ::waitpid(z, &zs, 0);
    ::waitpid(t, &ts, 0);
    // Success is tar's exit status alone; death by a signal or the 127 of a failed exec counts as
    // failure.
    return WIFEXITED(ts) && WEXITSTATUS(ts) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    // The process id keeps the folders of concurrent runs apart.
    const fs::path work =
        fs::temp_directory_path() / ("restore_one_file." + std::to_string(getpid()));
    const fs::path tree = work / "tree";
    BuildTree(tree, mib << 20);
    std::printf("tree: %.1f MB\n", TreeBytes(tree) / 1e6);

    // The member: the last generated file, deep in the archive's order.
    std::string member;
    // Each regular file overwrites member, so the last one visited stays. is_regular_file follows
    // links, hence the separate test that leaves symbolic links out. The path is made relative to
    // the tree, the form that both extractions build on.
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::end(it); ++it)
        if (it->is_regular_file() && !it->is_symlink())
            member = it->path().lexically_relative(tree).string();

    // Archiving "." stores names with a leading "./", which is why the extraction below asks for
    // "./" + member. Creating the archives is not timed.
    auto tar = BenchSupport::Run({"tar", "-I", "zstd -T0", "-cf", (work / "tree.tar.zst").string(),
                                  "-C", tree.string(), "."});
    if (!tar.started || tar.status != 0) {
        std::fprintf(stderr, "tar | zstd failed (are they installed?)\n");
        return 1;
    }
    {
        // The inner block ends the lifetime of file and both folders before the archive is opened
        // again for the timed restore.
        posix_dir folder(work.string());
        posix_dir source(tree.string());
        std::unique_ptr<rio_file> file(folder.CreateFile(u"tree.pit", false, nullptr));
        auto creator = Archive::CreateCreator(file.get(), Archive::PasswordRecord{u"", 2}, nullptr);
        auto backuper = creator->StartBackup(&source, 0, nullptr);
        if (Common::Error e = backuper->Run()) {
            std::fprintf(stderr, "backup failed: %x\n", e.Code());
            return 1;
        }
    }

    fs::create_directories(work / "tar-out");
    // The output folder is made before the clock starts; starting the two processes is part of
    // tar's time.
    auto start = Clock::now();
    if (!TarExtract(work / "tree.tar.zst", work / "tar-out", "./" + member)) {
        std::fprintf(stderr, "zstd -dc | tar -x failed\n");
        return 1;
    }
    const double tar_seconds = Seconds(Clock::now() - start);

    fs::create_directories(work / "ours-out");
    // Our time covers opening the archive, finding the member and restoring it, and also
    // destroying the block's objects, as the clock is read after the closing brace.
    start = Clock::now();
    {
        posix_dir folder(work.string());
        std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"tree.pit", false));
        auto essence = Archive::CreateEssence(file.get(), nullptr);
        Archive::Pit* pit = nullptr;
        // GetPit reports an error as true and sets pit through its argument; a pit left null
        // counts as failure too.
        if (!essence || essence->GetPit(0, pit) || !pit) return 1;
        std::unique_ptr<i_dir> contents(pit->OpenContents());
        std::vector<Archive::SelectionItem> items(1);
        // Turns the path into the directory and identifier of the one selection item.
        if (!Archive::ResolvePath(contents.get(), Wide(member), items[0].directory,
                                  items[0].identifier)) {
            std::fprintf(stderr, "the member is not in the pit\n");
            return 1;
        }
        std::unique_ptr<i_dir> view(Archive::CreateSelectionDir(items, nullptr, nullptr));
        // The selection's one top is the pit's top folder.
        std::unique_ptr<i_dir::iterator> top_entry(view->Iterate());
        std::unique_ptr<i_dir> top(view->OpenDirectoryAt(top_entry.get()));
        posix_dir into((work / "ours-out").string());
        // The restorer gets plain pointers to into and top, so both are declared before it and
        // outlive it.
        auto restorer = essence->CreateRestorer(0, &into, 0, top.get(), nullptr);
        if (!restorer || restorer->Run()) {
            std::fprintf(stderr, "restore failed\n");
            return 1;
        }
    }
    const double our_seconds = Seconds(Clock::now() - start);

    std::ifstream a(work / "tar-out" / member, std::ios::binary);
    std::ifstream b(work / "ours-out" / member, std::ios::binary);
    const std::string ta((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string tb((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    // A file that could not be opened reads as an empty string, so without the empty test two
    // missing outputs would compare equal.
    if (ta.empty() || ta != tb) {
        std::fprintf(stderr, "the restored member differs from tar's\n");
        return 1;
    }
    std::printf(
        "member %s (%zu bytes): zstd -dc | tar -x %.3f s, ours %.3f s, ratio tar/ours %.2f\n",
        member.c_str(), ta.size(), tar_seconds, our_seconds, tar_seconds / our_seconds);
    // With an error code, a failed cleanup neither throws nor changes the exit status.
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
