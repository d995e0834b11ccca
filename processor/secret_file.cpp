#include "processor/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "processor/random.h"
#include "processor/string.h"
#include "processor/trace.h"

namespace Processor {

namespace {

// Closes the descriptor and removes the temporary file, keeping the errno
// of the step that failed.
void Abandon(int fd, const std::string& temporary) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    errno = saved;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// A temporary name beside the file, hidden and unpredictable, so that a
// folder listing (the agent's task list) does not take it for a file of
// its own and nobody can plant it in advance.
std::string TemporaryName(const std::string& folder, const std::string& name) {
    uint8_t random[8];
    RandomBytes(random, sizeof random);
    std::string out = folder + "." + name + ".new";
    for (uint8_t b : random) out += char('a' + b % 26);
    return out;
}

}  // namespace

mode_t SecretFileMode(bool has_old, mode_t old_mode) {
    if (!has_old) return 0600;
    return mode_t(old_mode & 0600);
}

bool WriteSecretFile(const std::string& path, const std::string& bytes) {
    if (path.empty() || path.back() == '/') {
        errno = EINVAL;
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    struct stat old {};
    bool has_old = false;
    if (::lstat(path.c_str(), &old) == 0) {
        if (S_ISREG(old.st_mode)) {
            has_old = true;
        } else if (!S_ISLNK(old.st_mode)) {
            errno = EISDIR;
            return false;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    const mode_t mode = SecretFileMode(has_old, old.st_mode);

    std::string temporary;
    int fd = -1;
    try {
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temporary = TemporaryName(folder, name);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
            if (fd < 0 && errno != EEXIST) return false;
        }
    } catch (...) {
        // No random name: nothing was created.
        errno = EIO;
        return false;
    }
    if (fd < 0) return false;
    // The umask only narrows the creation mode; fchmod sets it exactly (an
    // old 0400 file is replaced by a 0400 one, written through this
    // descriptor opened before the mode was narrowed).
    bool kept = ::fchmod(fd, mode) == 0;
    if (!kept && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        Abandon(fd, temporary);
        return false;
    }
    // A file system without file modes (FAT, NTFS without a user mapping)
    // refuses the mode or takes it silently and keeps its mount's: the file
    // is still written (a task saved on a stick is what its user asked for),
    // and the trace says it is not protected by its mode.
    struct stat now {};
    if (kept && (::fstat(fd, &now) != 0 || (now.st_mode & 07777) != mode)) kept = false;
    if (!kept) {
        const std::string text = "The file system of \"" + path +
                                 "\" keeps no file modes: the file is as readable as its mount "
                                 "makes it.";
        Trace::dispatch(Trace::Level::Warning, Trace::Module::Runtime, 0,
                        String::FromUtf8(text.c_str()));
    }
    // A file of another owner (this program runs as root) stays that
    // owner's; should that fail, root's own file is narrower still.
    if (has_old && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)::fchown(fd, old.st_uid, old.st_gid);
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
        Abandon(fd, temporary);
        return false;
    }
    if (::close(fd) != 0) {
        Abandon(-1, temporary);
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        Abandon(-1, temporary);
        return false;
    }
    // The new name lasts too; the content is in place either way.
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace Processor
