// What the benchmarks share: the clock, the throughput figure, running a
// peer tool from the host's PATH, dropping the page cache and attaching an
// image to a loop device.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "processor/platform.h"

namespace BenchSupport {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline double MBps(uint64_t bytes, Clock::duration d) {
    return double(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

// Peer tools are the host's, never looked up under a platform root.
inline Platform::RunResult Run(const std::vector<std::string>& argv) {
    Platform::RunOptions o;
    o.redirect_program = false;
    return Platform::Run(argv, o);
}

inline bool Ok(const Platform::RunResult& r) {
    return r.started && r.status == 0;
}

// Seconds a peer tool (argv[0] an absolute path) takes with its output sent
// to /dev/null, so that only its own work is timed; negative when it could
// not be started or did not exit with 0.
inline double TimedToNull(const std::vector<std::string>& argv) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return Seconds(Clock::now() - t0);
}

// Seconds ntfscat takes to read one record's data (to /dev/null); the
// benchmark ends when it fails.
inline double NtfscatSeconds(const std::string& image, uint64_t inode) {
    const double s = TimedToNull({"/usr/bin/ntfscat", "-i", std::to_string(inode), image});
    if (s < 0) {
        std::fprintf(stderr, "ntfscat failed\n");
        std::exit(1);
    }
    return s;
}

// Regular files from /usr up to the given size, links and devices left
// out: real content of mixed kinds for a volume to image.
inline uint64_t CopyUsrFiles(const std::filesystem::path& to, uint64_t limit) {
    namespace fs = std::filesystem;
    uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it("/usr", fs::directory_options::skip_permission_denied, ec);
    for (; it != fs::recursive_directory_iterator() && total < limit; it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        const uint64_t size = it->file_size(ec);
        if (ec || size == 0 || total + size > limit) continue;
        fs::path target = to / fs::relative(it->path(), "/usr", ec);
        fs::create_directories(target.parent_path(), ec);
        if (fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec))
            total += size;
    }
    return total;
}

// Bytes of the regular files below a folder (links left out).
inline uint64_t TreeBytes(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
    return total;
}

// An NTFS volume of 4 KiB clusters made by mkntfs in the image and filled
// through an ntfs-3g mount at mnt with data_mib MiB in 16 MiB files
// (needs root and FUSE); false when it could not be made.
inline bool MakeFilledNtfs(const std::string& image, const std::string& mnt, uint64_t data_mib) {
    std::filesystem::create_directories(mnt);
    if (!Ok(Run({"mkntfs", "-F", "-f", "-q", "-c", "4096", image})) ||
        !Ok(Run({"ntfs-3g", image, mnt})))
        return false;
    {
        std::vector<char> block(1 << 20);
        for (uint64_t f = 0; f < data_mib / 16; ++f) {
            std::ofstream out(mnt + "/file" + std::to_string(f), std::ios::binary);
            for (int k = 0; k < 16; ++k) {
                for (size_t i = 0; i < block.size(); i += 4096) block[i] = char(f * 16 + k + i);
                out.write(block.data(), std::streamsize(block.size()));
            }
        }
    }
    Run({"umount", mnt});
    return true;
}

// Reads a file once so that both sides start from a warm cache.
inline void WarmCache(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (f.read(buffer.data(), std::streamsize(buffer.size())) || f.gcount() > 0) {
    }
}

// Both sides of a comparison start from a cold cache (needs root).
inline void DropCaches() {
    sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

// The loop device of the image with direct I/O, or "" when none was had.
inline std::string Attach(const std::string& image) {
    Platform::RunResult r = Run({"losetup", "-f", "--show", "--direct-io=on", image});
    return Ok(r) ? r.out.substr(0, r.out.find('\n')) : std::string();
}

}  // namespace BenchSupport
