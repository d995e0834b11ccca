#include "testkit/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace TestSupport {

namespace {

// Below this much free room a case would fail somewhere inside a tool with a
// write error that names nothing; it fails here instead, saying why.
constexpr uint64_t kLeastFreeMiB = 256;

void RequireFreeRoom(const std::string& folder) {
    struct statvfs v {};
    if (statvfs(folder.c_str(), &v) != 0) return;
    const uint64_t free_mib = uint64_t(v.f_bavail) * v.f_frsize >> 20;
    if (free_mib < kLeastFreeMiB)
        throw std::runtime_error("the disk of the temporary folder " + folder + " has only " +
                                 std::to_string(free_mib) + " MiB free; the tests need at least " +
                                 std::to_string(kLeastFreeMiB) + " MiB free there");
}

// A process that ends without its destructors (a death test's child, a
// case stopped at its time limit) would leave its folders behind. A
// watcher started with the first folder learns each folder's path through
// a pipe; when the pipe ends, with every process that holds it, the
// watcher removes those still there. It is a session of its own, so that
// a kill of the test's process group leaves it to do that.
const char kWatcherScript[] =
    "while IFS= read -r p; do set -- \"$@\" \"$p\"; done; "
    "[ $# -eq 0 ] || exec rm -rf --one-file-system -- \"$@\"";

int watcher_pid = 0;

int WatcherPipe() {
    static const int fd = [] {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return -1;
        const pid_t pid = fork();
        if (pid < 0) {
            close(p[0]);
            close(p[1]);
            return -1;
        }
        if (pid == 0) {
            // Between fork and exec only calls that are safe in the child
            // of a process with threads.
            setsid();
            dup2(p[0], 0);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            syscall(SYS_close_range, 3u, ~0u, 0u);
            execl("/bin/sh", "sh", "-c", kWatcherScript, "sh", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[0]);
        watcher_pid = pid;
        return p[1];
    }();
    return fd;
}

void Watch(const std::string& path) {
    const int fd = WatcherPipe();
    if (fd < 0 || path.find('\n') != std::string::npos) return;
    const std::string line = path + "\n";
    // One write below the pipe's atomic size: lines of threads never mix.
    if (line.size() < 4096) (void)!write(fd, line.data(), line.size());
}

}  // namespace

int32_t TempDirWatcher() {
    return watcher_pid;
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessar-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buf.data();
    try {
        RequireFreeRoom(path_);
    } catch (...) {
        rmdir(path_.c_str());
        throw;
    }
    Watch(path_);
}

TempDir::~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A test may leave folders without write or search permission behind:
    // give them back to the owner so that the removal reaches everything.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::string p = File(name);
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p;
}

bool MakeImageFile(const std::string& path, uint64_t bytes) {
    // Sparse: the image takes room only where a case writes.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ftruncate(fd, off_t(bytes)) == 0;
    close(fd);
    return ok;
}

}  // namespace TestSupport
