// What the move tests share: volumes that are folders (a root opener that
// maps holder ids to local paths), a folder double with the refusals and
// the space answers of other file systems, and small file helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "file/posix_dir.h"

namespace MoveKit {

// How a double folder differs from a local one.
struct FolderPolicy {
    bool no_hard_links = false;
    bool no_symbolic_links = false;
    // When set, the available bytes GetSpace reports.
    std::function<uint64_t()> available;
};

class DoubleDir : public posix_dir {
public:
    DoubleDir(std::string path, const FolderPolicy* policy)
        : posix_dir(std::move(path)), policy_(policy) {}
    DoubleDir* OpenDirectory(const char16_t* name) override;
    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) override;
    void Link(const char16_t* name, const char16_t* existing) override;
    void SymLink(const char16_t* name, const char16_t* target) override;

private:
    const FolderPolicy* policy_;
};

// Holder id -> the local folder that stands for its volume (with a policy,
// or null for a plain local folder). Installs the root opener.
void MapVolume(uint32_t id, const std::string& path, const FolderPolicy* policy = nullptr);
// Holder id -> a root folder made by the function (a built-in driver's).
void MapVolumeOpener(uint32_t id, std::function<rio_dir*()> open);
void ClearVolumes();

void WriteFile(const std::string& path, const std::string& bytes);
// Bytes of a pattern that differs per offset and seed.
std::string Pattern(uint64_t size, uint32_t seed);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
uint64_t FileSize(const std::string& path);

}  // namespace MoveKit
