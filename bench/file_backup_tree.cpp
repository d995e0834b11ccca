// bench-links: archive
// File-level backup, restore and check of a tree of real files copied from
// /usr, against "tar | zstd -T8 -3", "tar | pigz -6 -p8" and "fsarchiver
// savedir -j8 -Z3" on the same tree. Our archive is written at the
// "normal" compression setting (2: deflate level 1) and, for backup only,
// at setting 7 (deflate level 6, pigz's level) and through a selection view
// of the tree (at "normal"), as a script's backup walks what it chose.
//
// Every job runs in a child process, so that its peak resident memory is
// its own (for a pipeline: the larger of its two processes). Restores go
// into a fresh ext4 file system on a loop device when run as root (into a
// folder of the temporary file system otherwise), emptied before each run,
// and are timed to the end of the flush: our restorer syncs the file system
// itself before it reports success, the peers are followed by "sync -f".
// Prints seconds, bytes and peak RSS per job and the ratios peer / ours
// (above 1: we are faster).
// On a shared machine the restore pair "zstd -d | tar -x" and ours can be
// run again, alternately, for the given number of rounds (each printed).
// Usage: bench_file_backup_tree [tree size in MiB (default 2048)] [restore rounds (1)] [backup]
// ("backup": only the backups, e.g. to watch their peak memory).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/essence.h"
#include "archive/selection_tree.h"
#include "bench/bench_support.h"
#include "file/posix_dir.h"
#include "processor/plain_thread.h"

namespace fs = std::filesystem;

namespace {

using BenchSupport::Clock;
using BenchSupport::Seconds;

struct Result {
    double seconds = -1;
    uint64_t bytes = 0;
    uint64_t rss_kib = 0;
    double cpu = 0;  // user and system seconds of the processes
};

std::u16string Wide(const std::string& s) {
    std::u16string out;
    for (char c : s) out += char16_t(static_cast<unsigned char>(c));
    return out;
}

// Starts argv[0] (an absolute path) with the given standard input and
// output descriptors (-1: inherited).
pid_t Spawn(const std::vector<std::string>& argv, int in, int out, bool quiet_errors = false) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (quiet_errors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

double CpuSeconds(const struct rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool Wait(pid_t pid, uint64_t& rss_kib, double* cpu = nullptr) {
    int status = 0;
    struct rusage usage {};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return false;
    rss_kib = std::max<uint64_t>(rss_kib, uint64_t(usage.ru_maxrss));
    if (cpu) *cpu += CpuSeconds(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// first | second, the first reading from in_path (or nothing), the second
// writing to out_path (or /dev/null); argv[0] absolute paths.
Result Pipeline(const std::vector<std::string>& first, const std::vector<std::string>& second,
                const std::string& out_path) {
    Result r;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return r;
    const int out = ::open(out_path.empty() ? "/dev/null" : out_path.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto t0 = Clock::now();
    const pid_t a = Spawn(first, -1, pipe_fds[1]);
    const pid_t b = Spawn(second, pipe_fds[0], out);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(out);
    const bool ok_a = Wait(a, r.rss_kib, &r.cpu);
    const bool ok_b = Wait(b, r.rss_kib, &r.cpu);
    if (ok_a && ok_b) r.seconds = Seconds(Clock::now() - t0);
    return r;
}

Result Single(const std::vector<std::string>& argv) {
    Result r;
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto t0 = Clock::now();
    // fsarchiver prints its statistics on the error stream.
    const bool ok = Wait(Spawn(argv, -1, out, true), r.rss_kib, &r.cpu);
    ::close(out);
    if (ok) r.seconds = Seconds(Clock::now() - t0);
    return r;
}

void SyncFs(const std::string& path) {
    uint64_t ignored = 0;
    Wait(Spawn({"/usr/bin/sync", "-f", path}, -1, -1), ignored);
}

// Runs job in a child process: its time and peak RSS (0 status = success).
template <typename Job>
Result InChild(Job job) {
    Result r;
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(job() ? 0 : 1);
    if (Wait(pid, r.rss_kib, &r.cpu)) r.seconds = Seconds(Clock::now() - t0);
    return r;
}

// view: through a selection view of the tree, as a script's backup walks
// what it chose.
bool OurBackup(const fs::path& tree, const fs::path& out, uint32_t setting, bool view = false) {
    posix_dir folder(out.parent_path().string());
    posix_dir source(tree.string());
    std::unique_ptr<i_dir> selection;
    if (view) {
        std::vector<Archive::SelectionItem> items;
        items.push_back({std::unique_ptr<i_dir>(new posix_dir(tree.string())), nullptr});
        selection.reset(Archive::CreateSelectionDir(items, nullptr, nullptr));
        if (!selection) return false;
    }
    std::unique_ptr<rio_file> file(
        folder.CreateFile(Wide(out.filename().string()).c_str(), false, nullptr));
    if (!file) return false;
    auto creator =
        Archive::CreateCreator(file.get(), Archive::PasswordRecord{u"", setting}, nullptr);
    auto backuper =
        creator->StartBackup(view ? selection.get() : static_cast<i_dir*>(&source), 0, nullptr);
    if (Common::Error e = backuper->Run()) {
        std::fprintf(stderr, "backup failed: %x\n", e.Code());
        return false;
    }
    return true;
}

std::unique_ptr<Archive::Essence> OpenArchive(const fs::path& archive,
                                              std::unique_ptr<rio_file>& file) {
    posix_dir folder(archive.parent_path().string());
    file.reset(folder.OpenFileReadWrite(Wide(archive.filename().string()).c_str(), false));
    if (!file) return nullptr;
    return Archive::CreateEssence(file.get(), nullptr);
}

bool OurRestore(const fs::path& archive, const fs::path& target) {
    std::unique_ptr<rio_file> file;
    auto essence = OpenArchive(archive, file);
    if (!essence) return false;
    posix_dir out(target.string());
    auto restorer = essence->CreateRestorer(0, &out, 0, nullptr, nullptr);
    if (!restorer) return false;
    if (Common::Error e = restorer->Run()) {
        std::fprintf(stderr, "restore failed: %x\n", e.Code());
        return false;
    }
    // The walk runs on this thread and decides every name in order: its
    // own time is what bounds the writers beside it.
    struct rusage own {};
    if (getrusage(RUSAGE_THREAD, &own) == 0)
        std::printf("restore  ours: the walking thread %.2f s CPU\n", CpuSeconds(own));
    std::fflush(stdout);
    return true;
}

bool OurCheck(const fs::path& archive) {
    std::unique_ptr<rio_file> file;
    auto essence = OpenArchive(archive, file);
    if (!essence) return false;
    auto verifier = essence->CreateVerifier(nullptr);
    return verifier && !verifier->Run();
}

void Print(const char* job, const char* who, const Result& r) {
    if (r.seconds < 0) {
        std::printf("%-8s %-28s failed\n", job, who);
        return;
    }
    std::printf("%-8s %-28s %7.2f s %5.1f cores %12llu bytes %8.1f MiB RSS\n", job, who, r.seconds,
                r.cpu / r.seconds, (unsigned long long)r.bytes, double(r.rss_kib) / 1024);
}

void Ratio(const char* job, const char* who, const Result& peer, const Result& ours) {
    if (peer.seconds > 0 && ours.seconds > 0)
        std::printf("ratio    %-8s %-28s peer/ours %.2f\n", job, who, peer.seconds / ours.seconds);
}

// An empty folder to restore into: a fresh ext4 on a loop device when run
// as root, else under work.
struct Target {
    fs::path mount, image;
    std::string device;
    bool loop = false;

    Target(const fs::path& work, uint64_t bytes) {
        mount = work / "target";
        fs::create_directories(mount);
        if (::geteuid() != 0) return;
        image = work / "target.img";
        uint64_t ignored = 0;
        const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, off_t(bytes * 2 + (512u << 20))) != 0) return;
        ::close(fd);
        Platform::RunResult attached =
            BenchSupport::Run({"losetup", "--find", "--show", image.string()});
        if (!BenchSupport::Ok(attached)) return;
        device = attached.out.substr(0, attached.out.find('\n'));
        if (!Wait(Spawn({"/usr/sbin/mkfs.ext4", "-q", "-F", device}, -1, -1), ignored) ||
            !BenchSupport::Ok(BenchSupport::Run({"mount", device, mount.string()}))) {
            BenchSupport::Run({"losetup", "-d", device});
            return;
        }
        loop = true;
    }
    ~Target() { Close(); }
    void Close() {
        if (!loop) return;
        BenchSupport::Run({"umount", mount.string()});
        BenchSupport::Run({"losetup", "-d", device});
        loop = false;
    }
    // Emptied and synced, so that no earlier run's writing is timed.
    fs::path Fresh() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(mount, ec))
            if (entry.path().filename() != "lost+found") fs::remove_all(entry.path(), ec);
        SyncFs(mount.string());
        const fs::path into = mount / "into";
        fs::create_directories(into);
        return into;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const uint64_t rounds =
        argc > 2 ? std::max<uint64_t>(1, std::strtoull(argv[2], nullptr, 10)) : 1;
    const fs::path work =
        fs::temp_directory_path() / ("file_backup_tree." + std::to_string(getpid()));
    const fs::path tree = work / "tree";
    fs::create_directories(tree);
    const uint64_t input = BenchSupport::CopyUsrFiles(tree, mib << 20);
    uint64_t files = 0;
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::end(it); ++it)
        files += it->is_regular_file() ? 1 : 0;
    std::printf("tree: %.1f MiB in %llu files from /usr, %u processors\n", input / 1048576.0,
                (unsigned long long)files, Processor::Plain::ProcessorCount());
    Target target(work, input);
    std::printf("restores into %s\n", target.loop ? "a fresh ext4 on a loop device"
                                                  : "a folder of the temporary file system");
    const std::string t = tree.string(), w = work.string();

    // Backup.
    Result zstd = Pipeline({"/usr/bin/tar", "-cf", "-", "-C", t, "."},
                           {"/usr/bin/zstd", "-T8", "-3", "-q", "-c"}, w + "/tree.tar.zst");
    zstd.bytes = fs::file_size(work / "tree.tar.zst");
    Result pigz = Pipeline({"/usr/bin/tar", "-cf", "-", "-C", t, "."},
                           {"/usr/bin/pigz", "-6", "-p8", "-c"}, w + "/tree.tar.gz");
    pigz.bytes = fs::file_size(work / "tree.tar.gz");
    Result fsa =
        Single({"/usr/sbin/fsarchiver", "savedir", "-j8", "-Z3", "-o", w + "/tree.fsa", t});
    if (fsa.seconds >= 0) fsa.bytes = fs::file_size(work / "tree.fsa");
    Result ours = InChild([&] { return OurBackup(tree, work / "tree.pit", 2); });
    ours.bytes = fs::file_size(work / "tree.pit");
    Result ours7 = InChild([&] { return OurBackup(tree, work / "tree7.pit", 7); });
    ours7.bytes = fs::file_size(work / "tree7.pit");
    Result view = InChild([&] { return OurBackup(tree, work / "view.pit", 2, true); });
    view.bytes = fs::file_size(work / "view.pit");
    fs::remove(work / "view.pit");
    Print("backup", "tar | zstd -T8 -3", zstd);
    Print("backup", "tar | pigz -6 -p8", pigz);
    Print("backup", "fsarchiver savedir -j8 -Z3", fsa);
    Print("backup", "ours normal (deflate 1)", ours);
    Print("backup", "ours setting 7 (deflate 6)", ours7);
    Print("backup", "ours normal, selection view", view);
    Ratio("backup", "tar | zstd -T8 -3", zstd, ours);
    Ratio("backup", "tar | pigz -6 -p8", pigz, ours);
    Ratio("backup", "fsarchiver savedir -j8 -Z3", fsa, ours);
    if (view.seconds > 0 && ours.seconds > 0)
        std::printf("ratio    backup   selection view / plain folder  %.2f\n",
                    view.seconds / ours.seconds);
    std::fflush(stdout);
    if (argc > 3 && std::string(argv[3]) == "backup") {
        target.Close();
        std::error_code ec;
        fs::remove_all(work, ec);
        return 0;
    }

    // Restore, to the end of the flush.
    auto timed_peer = [&](auto run) {
        const fs::path into = target.Fresh();
        const auto t0 = Clock::now();
        Result r = run(into.string());
        SyncFs(into.string());
        if (r.seconds >= 0) r.seconds = Seconds(Clock::now() - t0);
        return r;
    };
    Result rz = timed_peer([&](const std::string& into) {
        return Pipeline({"/usr/bin/zstd", "-d", "-T8", "-q", "-c", w + "/tree.tar.zst"},
                        {"/usr/bin/tar", "-xf", "-", "-C", into}, "");
    });
    Result rp = timed_peer([&](const std::string& into) {
        return Pipeline({"/usr/bin/pigz", "-d", "-p8", "-c", w + "/tree.tar.gz"},
                        {"/usr/bin/tar", "-xf", "-", "-C", into}, "");
    });
    Result rf = timed_peer([&](const std::string& into) {
        return Single({"/usr/sbin/fsarchiver", "restdir", "-j8", w + "/tree.fsa", into});
    });
    Result ro;
    {
        const fs::path into = target.Fresh();
        ro = InChild([&] { return OurRestore(work / "tree.pit", into); });
        // Judged: the restore is the tree again.
        const Platform::RunResult same =
            BenchSupport::Run({"diff", "-r", "-q", t, (into / "tree").string()});
        const Platform::RunResult same_flat =
            BenchSupport::Run({"diff", "-r", "-q", t, into.string()});
        if (!BenchSupport::Ok(same) && !BenchSupport::Ok(same_flat))
            std::printf("restore: the restored tree differs from the source\n");
    }
    Print("restore", "zstd -d | tar -x, sync -f", rz);
    Print("restore", "pigz -d | tar -x, sync -f", rp);
    Print("restore", "fsarchiver restdir -j8, sync", rf);
    Print("restore", "ours (syncfs at the end)", ro);
    Ratio("restore", "zstd -d | tar -x, sync -f", rz, ro);
    Ratio("restore", "pigz -d | tar -x, sync -f", rp, ro);
    Ratio("restore", "fsarchiver restdir -j8, sync", rf, ro);
    std::fflush(stdout);
    for (uint64_t round = 2; round <= rounds; ++round) {
        Result again_ours;
        {
            const fs::path into = target.Fresh();
            again_ours = InChild([&] { return OurRestore(work / "tree.pit", into); });
        }
        Result again_peer = timed_peer([&](const std::string& into) {
            return Pipeline({"/usr/bin/zstd", "-d", "-T8", "-q", "-c", w + "/tree.tar.zst"},
                            {"/usr/bin/tar", "-xf", "-", "-C", into}, "");
        });
        std::printf("round %llu\n", (unsigned long long)round);
        Print("restore", "zstd -d | tar -x, sync -f", again_peer);
        Print("restore", "ours (syncfs at the end)", again_ours);
        Ratio("restore", "zstd -d | tar -x, sync -f", again_peer, again_ours);
        std::fflush(stdout);
    }

    // Check.
    Result cz = Single({"/usr/bin/zstd", "-t", "-q", w + "/tree.tar.zst"});
    Result cp = Single({"/usr/bin/pigz", "-t", w + "/tree.tar.gz"});
    Result co = InChild([&] { return OurCheck(work / "tree.pit"); });
    Print("check", "zstd -t", cz);
    Print("check", "pigz -t", cp);
    Print("check", "ours (verifier)", co);
    Ratio("check", "zstd -t", cz, co);
    Ratio("check", "pigz -t", cp, co);

    target.Close();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
