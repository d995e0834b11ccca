#include "processor/resources/resources.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "file/native_name.h"
#include "file/posix_dir.h"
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
// The working folder and the archive are shared objects that record the
// failure of every open that finds nothing; lookups take turns on them.
std::mutex g_lookup;

si_file* OpenLoose(const std::u16string& name) {
    posix_dir* current = GetCurrentPosixDir();
    if (!current) return nullptr;
    si_file* file = current->OpenFile(name.c_str(), false);
    if (!file) {
        // Beside the program file.
        const char16_t* path = GetExecutablePathW();
        if (path) {
            std::unique_ptr<posix_dir> folder(current->OpenPathDirectory(&path));
            if (folder) file = folder->OpenFile(name.c_str(), false);
        }
    }
    current->ResetError();
    return file;
}

}  // namespace

si_file* LookupResource(const char* name) {
    if (!name || !*name) return nullptr;
    std::u16string wide = Processor::Widen(name);
    std::lock_guard<std::mutex> hold(g_lookup);
    si_file* file = nullptr;
    int mode = g_mode.load(std::memory_order_acquire);
    if (mode != kArchiveOnly) file = OpenLoose(wide);
    if (mode == kUndecided)
        g_mode.store(file ? kLooseFirst : kArchiveOnly, std::memory_order_release);
    if (!file) {
        zip_file* archive = ResourceArchive();
        if (archive) {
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
}  // namespace detail

}  // namespace Processor
