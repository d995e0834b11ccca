// What the two directory views of a driver share: every call into the
// driver runs under the driver lock, a thrown Common::Error is stored in
// the view's error state (the operation answers null or nothing), and a
// success clears it.
#pragma once

#include <memory>
#include <type_traits>

#include "file/file_backup.h"
#include "file/filesys/adapters.h"
#include "file/filesys/backup_runs.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/errors.h"

namespace FileSys {

template <class F>
auto Guarded(file_object& state, FileSystemDriver* driver, F&& f) -> decltype(f()) {
    using R = decltype(f());
    Processor::ScopedLock lock(driver->DriverLock());
    try {
        if constexpr (std::is_void_v<R>) {
            f();
            state.ResetError();
        } else {
            R r = f();
            state.ResetError();
            return r;
        }
    } catch (const Common::Error& e) {
        state.SetError(e);
        if constexpr (!std::is_void_v<R>) return R{};
    }
}

// Runs f and answers its result; a Common::Error with the number from
// is raised again with the number to (the views' own numbers for what the
// drivers call "no such entry").
template <class F>
auto Renumbered(uint32_t from, uint32_t to, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const Common::Error& e) {
        if (e.Code() != from) throw;
        RaiseCaused(COMMON_HERE, to, e);
    }
}

// The driver iterator inside one of this driver's iterator adapters; 0x40007
// for anything else (another driver's, an empty listing's, a foreign kind).
inline FileSystemDriver::IteratorObject* DriverIteratorOf(FileSystemDriver* driver,
                                                          i_dir::iterator* at) {
    auto* ref = dynamic_cast<FileSystemDriver::IteratorReference*>(at);
    if (!ref || ref->Driver() != driver || !ref->Object())
        Raise(COMMON_HERE, Processor::Err::OpenError);
    return ref->Object();
}

inline FileSystemDriver::FileReference* WrapFile(FileSystemDriver* driver,
                                                 FileSystemDriver::FileObject* file, bool write,
                                                 bool shared) {
    if (!file) Raise(COMMON_HERE, Processor::Err::OpenError);
    return NewFileReference(driver, file, write, shared);
}

inline i_dir::iterator* WrapIterator(FileSystemDriver* driver,
                                     FileSystemDriver::IteratorObject* it) {
    if (!it) Raise(COMMON_HERE, Processor::Err::NotFound);
    return NewIteratorReference(driver, it);
}

// A listing; an empty directory (0x40002 from List) is an empty listing,
// not an error.
inline i_dir::iterator* ListOf(FileSystemDriver* driver,
                               FileSystemDriver::DirectoryObject* directory) {
    FileSystemDriver::IteratorObject* it = nullptr;
    try {
        it = directory->List();
    } catch (const Common::Error& e) {
        if (e.Code() != Processor::Err::EndOfFile) throw;
    }
    return NewIteratorReference(driver, it);
}

// An entry that a lookup must have found.
inline FileSystemDriver::IteratorObject* Found(FileSystemDriver::IteratorObject* it) {
    if (!it) Raise(COMMON_HERE, Processor::Err::NotFound);
    return it;
}

// "BKUP" for a directory object and an entry found by the view (null: the
// directory itself); the entry's iterator is deleted afterwards.
inline void RunBackup(FileSystemDriver* driver, FileSystemDriver::DirectoryObject* directory,
                      FileSystemDriver::IteratorObject* entry, const BackupEntryMessage& m) {
    std::unique_ptr<FileSystemDriver::IteratorObject> owned(entry);
    BackupEntry(driver, directory, entry, m.context);
}

}  // namespace FileSys
