// The executable header of "System32\ntdll.dll" read as the architecture
// probe reads it from a Windows folder: the input is the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "file/posix_dir.h"
#include "file/windows_architecture.h"

namespace {

// Where each answer goes, so that the probe is not optimised away.
volatile int32_t g_answer = 0;

// A Windows folder of this process, made once.
const std::string& WindowsFolder() {
    static const std::string folder = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string root =
            std::string(dir && *dir ? dir : "/tmp") + "/fuzz-windows-" + std::to_string(::getpid());
        ::mkdir(root.c_str(), 0700);
        ::mkdir((root + "/System32").c_str(), 0700);
        return root;
    }();
    // Gone when the run ends (registered after the name, so run before it goes).
    [[maybe_unused]] static const bool removed_at_exit =
        std::atexit([] {
            ::unlink((folder + "/System32/ntdll.dll").c_str());
            ::rmdir((folder + "/System32").c_str());
            ::rmdir(folder.c_str());
        }) == 0;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dll = WindowsFolder() + "/System32/ntdll.dll";
    std::FILE* f = std::fopen(dll.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;
    posix_dir folder(WindowsFolder());
    g_answer = WindowsSystem::WindowsArchitecture(&folder);
    return 0;
}
