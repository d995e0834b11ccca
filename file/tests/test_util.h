// Helpers of the file layer's tests: temporary folders, small file I/O and
// outside tools.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "processor/platform.h"

namespace filetest {

// A folder made with mkdtemp and removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/filetest.XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        if (mkdtemp(buffer.data())) path_ = buffer.data();
    }
    ~TempDir() {
        if (!path_.empty()) {
            // Make everything writable again so that the removal works.
            Platform::Run({"chmod", "-R", "u+rwx", path_});
            Platform::Run({"rm", "-rf", path_});
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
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

inline bool HaveTool(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

inline Platform::RunResult Python(const std::string& script, const std::vector<std::string>& args = {}) {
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

// Owner of objects the file layer hands out.
template <class T>
using Own = std::unique_ptr<T>;

}  // namespace filetest
