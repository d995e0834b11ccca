// Temporary folders of the tests: a fresh folder under $TMPDIR (or /tmp),
// removed with everything in it at the end, read-only contents included.
#pragma once

#include <cstdint>

#include <string>

namespace TestSupport {

// The process that removes this process's temporary folders once it ends
// (0 before the first folder).
int32_t TempDirWatcher();

class TempDir {
public:
    // Throws std::runtime_error when no folder can be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file of the folder; answers its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

// Creates (or truncates to) a sparse image file of the given size; false
// when it cannot be made.
bool MakeImageFile(const std::string& path, uint64_t bytes);

}  // namespace TestSupport
