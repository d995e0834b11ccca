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

// A path of a view split at its last component.
struct ViewSplit {
    std::u16string containing;
    std::u16string leaf;
};

// The calls both flavours of view carry out alike, each under the driver
// lock with its error kept in the view (Guarded). Paths gives the
// flavour's path rules:
//   std::u16string Full(const char16_t* name, uint32_t error) const: the
//     name combined with the view's path (error when it does not combine);
//   ViewSplit SplitFull(const std::u16string& full, uint32_t error) const:
//     its containing folder and leaf (error for the root);
//   DirectoryObject* Directory(const std::u16string& full) const: the
//     driver's object of a full path;
//   std::u16string DriverPath(const std::u16string& full) const.
template <class Paths>
class ViewCalls {
public:
    using Dir = FileSystemDriver::DirectoryObject;

    ViewCalls(file_object& state, FileSystemDriver* driver, const std::u16string& own, Paths paths)
        : state_(state), driver_(driver), own_(own), paths_(paths) {}

    FileSystemDriver::FileReference* Open(const char16_t* name, bool write, bool flag) {
        return Guarded(state_, driver_, [&] {
            ViewSplit s = SplitName(name, Processor::Err::OpenError);
            Dir* dir = paths_.Directory(s.containing);
            return WrapFile(driver_, dir->OpenFile(s.leaf.c_str()), write, flag);
        });
    }

    FileSystemDriver::FileReference* OpenAt(i_dir::iterator* at, bool write, bool flag) {
        return Guarded(state_, driver_, [&] {
            if (!at) Raise(COMMON_HERE, Processor::Err::OpenError);
            FileSystemDriver::IteratorObject* it = DriverIteratorOf(driver_, at);
            Dir* dir = paths_.Directory(own_);
            return WrapFile(driver_, dir->OpenFileAt(it), write, flag);
        });
    }

    FileSystemDriver::FileReference* OpenById(const file_identifier* id, bool write, bool flag) {
        return Guarded(state_, driver_, [&] {
            if (!id) Raise(COMMON_HERE, Processor::Err::OpenError);
            Dir* dir = paths_.Directory(own_);
            return WrapFile(driver_, dir->OpenFileId(id), write, flag);
        });
    }

    FileSystemDriver::FileReference* Create(const char16_t* name, bool flag) {
        namespace Err = Processor::Err;
        return Guarded(state_, driver_, [&] {
            ViewSplit s = SplitName(name, Err::CreateError);
            return Renumbered(Err::NotFound, Err::CreateError, [&] {
                Dir* dir = paths_.Directory(s.containing);
                return WrapFile(driver_, dir->CreateFile(s.leaf.c_str()), true, flag);
            });
        });
    }

    // A missing containing folder is a failed creation (0x4000a), as the
    // driver's own "no such entry" is.
    void MakeDirectory(const char16_t* name) {
        namespace Err = Processor::Err;
        Guarded(state_, driver_, [&] {
            ViewSplit s = SplitName(name, Err::CreateError);
            Renumbered(Err::NotFound, Err::CreateError,
                       [&] { paths_.Directory(s.containing)->MakeDirectory(s.leaf.c_str()); });
        });
    }

    i_dir::iterator* Iterate() {
        return Guarded(state_, driver_, [&] { return ListOf(driver_, paths_.Directory(own_)); });
    }

    i_dir::iterator* FindById(const file_identifier* id) {
        return Guarded(state_, driver_, [&] {
            if (!id) Raise(COMMON_HERE, Processor::Err::OpenError);
            return WrapIterator(driver_, paths_.Directory(own_)->FindId(id));
        });
    }

    // The view's own entry, in its containing folder (not for the root).
    i_dir::iterator* OwnEntry() {
        return Guarded(state_, driver_, [&] {
            ViewSplit s = paths_.SplitFull(own_, Processor::Err::OpenError);
            return WrapIterator(driver_, paths_.Directory(s.containing)->Find(s.leaf.c_str()));
        });
    }

    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
        return Guarded(state_, driver_, [&] { return driver_->CompareNames(a, b); });
    }

    void GetSpace(uint64_t* total, uint64_t* free, uint64_t* available) {
        uint64_t t = 0, f = 0, a = 0;
        Guarded(state_, driver_, [&] { driver_->SpaceInfo(&t, &f, &a); });
        if (total) *total = t;
        if (free) *free = f;
        if (available) *available = a;
    }

    // Only at the root; elsewhere 0x4000e and an empty text.
    void GetVolumeLabel(bool at_root, char16_t* buffer, uint32_t capacity) {
        if (!at_root) {
            state_.RecordError(COMMON_HERE, Processor::Err::NotSupported);
            if (capacity && buffer) buffer[0] = 0;
            return;
        }
        if (!capacity || !buffer) {
            state_.ResetError();
            return;
        }
        buffer[0] = 0;
        Guarded(state_, driver_, [&] { driver_->VolumeLabel(buffer, capacity); });
        buffer[capacity - 1] = 0;
    }

    // f(containing folder's object, leaf) for the entry of a name; error
    // when the name does not combine or names the root.
    template <class F>
    void OnEntry(const char16_t* name, uint32_t error, F&& f) {
        Guarded(state_, driver_, [&] {
            ViewSplit s = SplitName(name, error);
            f(paths_.Directory(s.containing), s.leaf.c_str());
        });
    }

    // f(driver path of a, driver path of b) for two names.
    template <class F>
    void OnTwoPaths(const char16_t* a, const char16_t* b, uint32_t error, F&& f) {
        Guarded(state_, driver_, [&] {
            std::u16string first = paths_.DriverPath(paths_.Full(a, error));
            std::u16string second = paths_.DriverPath(paths_.Full(b, error));
            f(first.c_str(), second.c_str());
        });
    }

private:
    ViewSplit SplitName(const char16_t* name, uint32_t error) const {
        return paths_.SplitFull(paths_.Full(name, error), error);
    }

    file_object& state_;
    FileSystemDriver* driver_;
    const std::u16string& own_;
    Paths paths_;
};

}  // namespace FileSys
