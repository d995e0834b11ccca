// Helpers of the file layer's tests: temporary folders, small file I/O and
// outside tools.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace filetest {

// The kit's temporary folder with the file tests' way of naming its files.
class TempDir : public TestSupport::TempDir {
public:
    const std::string& path() const { return Path(); }
    std::string operator/(const std::string& name) const { return File(name); }
};

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

using TestSupport::HaveTool;

inline Platform::RunResult Python(const std::string& script,
                                  const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    Platform::RunOptions options;
    options.redirect_program = false;
    return Platform::Run(argv, options);
}

// Bytes 0..n-1 of a repeatable pattern that does not compress to nothing.
inline std::string Pattern(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char((x >> 16) & 0xff);
        if (i % 7 == 0) s[i] = char('a' + i % 26);
    }
    return s;
}

// A small tmpfs at path, filled by the caller while writable and then made
// read-only; unmounted when the object goes. Needs root (and tmpfs):
// Ready() is false, with the reason in Why(), when it could not be had.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(std::string path) : path_(std::move(path)) {
        if (!TestSupport::IsRoot()) {
            why_ = "needs root to mount a read-only file system";
            return;
        }
        ::mkdir(path_.c_str(), 0755);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
            why_ = "needs a kernel with tmpfs to mount a read-only file system";
            return;
        }
        mounted_ = true;
    }
    ~ReadOnlyMount() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool Ready() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return path_; }
    // Makes the file system read-only from now on.
    bool Seal() {
        return mounted_ && ::mount(nullptr, path_.c_str(), nullptr,
                                   MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

// Owner of objects the file layer hands out.
template <class T>
using Own = std::unique_ptr<T>;

}  // namespace filetest
