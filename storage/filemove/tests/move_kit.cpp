/*
 * Keeps one process-wide table from holder id to a local folder or an opener function, and gives
 * the mounter a single callback that looks ids up in it. Mapping a volume fills the table and
 * installs that callback; clearing it undoes both, so one test's volumes don't reach the next. A
 * folder mapped with a policy opens as a double that refuses links or replaces the available
 * bytes. The remaining helpers create and inspect the local files the tests compare.
 */
#include "storage/filemove/tests/move_kit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "storage/filemove/mounter.h"

namespace MoveKit {

namespace {

struct Volume {
    std::string path;
    const FolderPolicy* policy = nullptr;
    std::function<rio_dir*()> open;
};

std::map<uint32_t, Volume>& Volumes() {
    static std::map<uint32_t, Volume> volumes;
    return volumes;
}

// An opener wins over a policy, and a policy over a plain folder; an unmapped id gives null.
rio_dir* OpenRoot(uint32_t id) {
    auto it = Volumes().find(id);
    if (it == Volumes().end()) return nullptr;
    if (it->second.open) return it->second.open();
    if (it->second.policy) return new DoubleDir(it->second.path, it->second.policy);
    return new posix_dir(it->second.path);
}

}  // namespace

DoubleDir* DoubleDir::OpenDirectory(const char16_t* name) {
    std::string child = ChildNativePath(name);
    if (child.empty()) return nullptr;
    struct stat st;
    // stat follows links, so a link to a folder opens as a folder too.
    if (::stat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        RecordError(COMMON_HERE, Processor::Err::OpenError);
        return nullptr;
    }
    ResetError();
    // The child shares the policy pointer, so the policy must outlive every folder opened below
    // the root.
    return new DoubleDir(child, policy_);
}

void DoubleDir::GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
    posix_dir::GetSpace(total, free, available);
    // Runs after the base call, which would otherwise overwrite the answer; total and free stay
    // real.
    if (policy_->available && available) *available = policy_->available();
}

void DoubleDir::Link(const char16_t* name, const char16_t* existing) {
    if (policy_->no_hard_links) return RecordError(COMMON_HERE, Processor::Err::NotSupported);
    posix_dir::Link(name, existing);
}

void DoubleDir::SymLink(const char16_t* name, const char16_t* target) {
    if (policy_->no_symbolic_links) return RecordError(COMMON_HERE, Processor::Err::NotSupported);
    posix_dir::SymLink(name, target);
}

void MapVolume(uint32_t id, const std::string& path, const FolderPolicy* policy) {
    Volumes()[id] = Volume{path, policy, nullptr};
    quarta_operation::SetMounterRootOpener(&OpenRoot);
}

void MapVolumeOpener(uint32_t id, std::function<rio_dir*()> open) {
    Volumes()[id] = Volume{std::string(), nullptr, std::move(open)};
    quarta_operation::SetMounterRootOpener(&OpenRoot);
}

void ClearVolumes() {
    Volumes().clear();
    quarta_operation::SetMounterRootOpener(nullptr);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Steps a 32-bit generator every fourth byte and emits its bytes lowest first: size 5 takes one
// whole word and the low byte of the next. Equal arguments give equal bytes, so expected contents
// can be generated again.
std::string Pattern(uint64_t size, uint32_t seed) {
    std::string s(size_t(size), '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((i & 3) == 0) x = x * 1103515245u + 12345u;
        s[i] = char(uint8_t(x >> (8 * (i & 3))));
    }
    return s;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A missing file gives 0 just like an empty one; Exists tells them apart. For a link this is the
// length of its target text.
uint64_t FileSize(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace MoveKit
