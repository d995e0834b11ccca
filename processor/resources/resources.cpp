#include "processor/resources/resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "file/native_name.h"
#include "file/posix_file.h"
#include "file/resource_archive.h"
#include "processor/string.h"

namespace Processor {
namespace {

constexpr int kUndecided = 0;
constexpr int kLooseFirst = 1;
constexpr int kArchiveOnly = 2;
// Resources are read whole into memory; anything larger is not one.
constexpr int64_t kLargestResource = int64_t(1) << 30;

std::atomic<int> g_mode{kUndecided};
// The archive is a shared object that records the failure of every open
// that finds nothing, and the folder is made once: lookups take turns.
std::mutex g_lookup;

// The folder of loose files, made on first use: the catalogue is looked up
// during static initialisation, maybe before this file's own.
struct Folder {
    bool known = false;
    std::string path;  // empty when unknown
};
Folder& TheFolder() {
    static Folder folder;
    return folder;
}

// A name relative to the resource root that stays inside it: not empty,
// not absolute, no ".." part (either slash separates parts, so that a name
// meant for an archive cannot climb out of the folder either).
bool InsideTheRoot(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// The folder that holds the program file, through the platform module's
// /proc/self/exe; empty when that cannot be read.
const std::string& ResourceFolder() {
    Folder& folder = TheFolder();
    if (!folder.known) {
        const std::string program = GetExecutablePath();
        const size_t slash = program.rfind('/');
        if (!program.empty() && program.front() == '/' && slash != std::string::npos)
            folder.path = program.substr(0, slash == 0 ? 1 : slash);
        folder.known = true;
    }
    return folder.path;
}

// A regular file of that name in the resource folder. Opened without
// blocking (a FIFO would wait for a writer) and without following a link
// at its last part, then checked to be a regular file.
si_file* OpenLoose(const std::string& name) {
    const std::string& folder = ResourceFolder();
    if (folder.empty()) return nullptr;
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file never wait anyway; the flag is dropped so the
    // stream behaves as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return new posix_file(fd);
}

}  // namespace

si_file* LookupResource(const char* name) {
    if (!name || !InsideTheRoot(name)) return nullptr;
    std::lock_guard<std::mutex> hold(g_lookup);
    si_file* file = nullptr;
    int mode = g_mode.load(std::memory_order_acquire);
    if (mode != kArchiveOnly) file = OpenLoose(name);
    if (mode == kUndecided)
        g_mode.store(file ? kLooseFirst : kArchiveOnly, std::memory_order_release);
    if (!file) {
        zip_file* archive = ResourceArchive();
        if (archive) {
            std::u16string wide = Processor::Widen(name);
            file = archive->OpenFile(wide.c_str(), false);
            archive->ResetError();
        }
    }
    return file;
}

bool ReadResource(const char* name, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::unique_ptr<si_file> file(LookupResource(name));
    if (!file) return false;
    int64_t size = file->GetSize();
    if (file->Failed() || size <= 0 || size > kLargestResource) return false;
    try {
        bytes.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    i_file::ReadExact(file.get(), bytes.data(), uint32_t(size));
    if (file->Failed()) {
        bytes.clear();
        return false;
    }
    return true;
}

namespace detail {
int ResourceLookupMode() {
    return g_mode.load(std::memory_order_acquire);
}
void ResetResourceLookupForTests() {
    g_mode.store(kUndecided, std::memory_order_release);
}
void SetResourceFolderForTests(const std::string& folder) {
    std::lock_guard<std::mutex> hold(g_lookup);
    TheFolder().path = folder;
    TheFolder().known = !folder.empty();
    g_mode.store(kUndecided, std::memory_order_release);
}
}  // namespace detail

}  // namespace Processor
