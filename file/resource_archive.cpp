#include "file/resource_archive.h"

#include <atomic>
#include <new>
#include <string>

#include "file/native_name.h"
#include "file/posix_dir.h"
#include "processor/mutex.h"

OpenedArchive OpenProgramArchive(const char16_t* program_path) {
    OpenedArchive opened;
    posix_dir* current = GetCurrentPosixDir();
    // Without the program's own path (an unreadable /proc/self/exe) there is
    // no archive: a relative name would be looked for in the working folder.
    if (!current || !program_path || program_path[0] != u'/') return opened;
    std::u16string beside(program_path);
    beside += u".dat";
    opened.file = current->OpenFile(beside.c_str(), false);
    if (!opened.file) opened.file = current->OpenFile(program_path, false);
    current->ResetError();
    if (!opened.file) return opened;
    opened.archive = new (std::nothrow) zip_file(opened.file);
    if (!opened.archive) {
        delete opened.file;
        opened.file = nullptr;
    }
    return opened;
}

zip_file* ResourceArchive() {
    static std::atomic<zip_file*> archive{nullptr};
    zip_file* a = archive.load(std::memory_order_acquire);
    if (a) return a;
    Processor::GlobalMutex::Lock();
    a = archive.load(std::memory_order_relaxed);
    if (!a) {
        // The file stays open for the life of the process, like the archive.
        a = OpenProgramArchive(GetExecutablePathW()).archive;
        archive.store(a, std::memory_order_release);
    }
    Processor::GlobalMutex::Unlock();
    return a;
}
