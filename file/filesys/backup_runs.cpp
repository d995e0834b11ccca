#include "file/filesys/backup_runs.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "file/filesys/adapters.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/errors.h"
#include "processor/byte_order.h"
#include "processor/mutex.h"
#include "processor/string.h"
#include "processor/trace.h"

namespace FileSys {
namespace {

using Dir = FileSystemDriver::DirectoryObject;
using Processor::Err::AlreadyExists;
using Processor::Err::NotFound;

// A backup object that answers 0 this often in a row without producing
// anything is taken to be stuck.
constexpr uint32_t kIdleReadLimit = 0x10000;

// Releases the lock that the caller holds for its scope and takes it again
// when the scope ends, however it ends.
class Unlocked {
public:
    explicit Unlocked(Processor::Mutex& m) noexcept : m_(m) { m_.Unlock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    ~Unlocked() { m_.Lock(); }

private:
    Processor::Mutex& m_;
};

// The stored error of an archive object, or the given number when it has
// none.
[[noreturn]] void RaiseStored(file_object* object, uint64_t where, uint32_t otherwise) {
    Common::Error e = object->TakeError();
    if (!e) Raise(where, otherwise);
    throw e;
}

bool Cancelled(backup_callback* callback) {
    return callback && callback->is_cancelled();
}

// Whether the directory has an entry of that name (and of which kind).
// Drivers answer a missing name with 0x40011 or 0x40007; taking a name as
// free by mistake is safe, since a rename onto it fails and nothing is
// replaced.
std::optional<uint32_t> EntryKind(Dir* directory, const char16_t* name) {
    try {
        std::unique_ptr<FileSystemDriver::IteratorObject> it(directory->Find(name));
        if (!it) return std::nullopt;
        return it->Kind();
    } catch (const Common::Error& e) {
        if (e.Code() != NotFound && e.Code() != Processor::Err::OpenError) throw;
        return std::nullopt;
    }
}

// A name that no entry of the directory has.
std::u16string UnusedTemporaryName(Dir* directory) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        Processor::String name = make_temporary_name();
        std::u16string text(name.Buffer());
        if (!EntryKind(directory, text.c_str())) return text;
    }
    Raise(COMMON_HERE, Processor::Err::CreateError);
}

// Under the driver lock: the complete file under temporary takes the place
// of name. What had the name is moved aside first and removed only after
// the new file holds the name; when the move fails it gets its name back.
void PutInPlace(Dir* directory, const std::u16string& temporary, const char16_t* name) {
    if (!EntryKind(directory, name)) {
        directory->Rename(temporary.c_str(), directory, name);
        return;
    }
    std::u16string aside = UnusedTemporaryName(directory);
    directory->Rename(name, directory, aside.c_str());
    try {
        directory->Rename(temporary.c_str(), directory, name);
    } catch (const Common::Error&) {
        try {
            directory->Rename(aside.c_str(), directory, name);
        } catch (const Common::Error& back) {
            Processor::Trace::dispatchError(4, back);
        }
        throw;
    }
    try {
        directory->RemoveFile(aside.c_str());
    } catch (const Common::Error& e) {
        // The restore is complete; the old file stays under its
        // temporary name rather than failing the restore.
        Processor::Trace::dispatch(4, 0, e.Code(),
                                   Processor::String::FromUtf8("Restore: replaced file kept"));
        Processor::Trace::dispatchError(4, e);
    }
}

}  // namespace

void BackupEntry(FileSystemDriver* driver, Dir* directory, FileSystemDriver::IteratorObject* entry,
                 const backup_context& context) {
    if (!driver || !directory) Raise(COMMON_HERE, Processor::Err::OpenError);
    if (!driver->SupportsBackup()) Raise(COMMON_HERE, Processor::Err::NotSupported);
    if (!context.writer) Raise(COMMON_HERE, Processor::Err::WriteError);

    // Both the directory and, for a folder entry, the folder's own object
    // stay pinned for the run and are unpinned on every path.
    DirectoryPin directory_pin(directory);
    std::optional<DirectoryPin> folder_pin;
    std::unique_ptr<FileSystemDriver::FileReference> file;
    std::unique_ptr<FileSystemDriver::BackupObject> object;

    uint32_t kind = entry ? entry->Kind() : FileType::Directory;
    if (!entry) {
        object.reset(directory->CreateBackupObject(nullptr, context.flags));
    } else if (kind == FileType::Regular) {
        FileSystemDriver::FileObject* f = directory->OpenFileAt(entry);
        if (!f) Raise(COMMON_HERE, Processor::Err::OpenError);
        // Read-only and unshared: nobody writes the file during its backup.
        file.reset(NewFileReference(driver, f, false, false));
        object.reset(f->CreateBackupObject(context.flags));
    } else if (kind >= FileType::Directory) {
        Dir* folder = GetDirectory(driver, directory->SubdirectoryId(entry->Name()));
        folder_pin.emplace(folder);
        object.reset(folder->CreateBackupObject(nullptr, context.flags));
    } else {
        object.reset(directory->CreateBackupObject(entry, context.flags));
    }
    if (!object) Raise(COMMON_HERE, Processor::Err::NotSupported);

    Unlocked unlocked(driver->DriverLock());
    std::unique_ptr<file_backup_stream> stream;
    int32_t previous = BackupKindEnd;
    uint64_t total = 0;
    uint32_t idle = 0;
    while (object->kind != BackupKindEnd) {
        if (Cancelled(context.callback)) Raise(COMMON_HERE, Processor::Err::Cancelled);
        int32_t piece = object->kind;
        if (piece < 1 || piece > 255) Raise(COMMON_HERE, Processor::Err::Corrupted);
        if (piece != previous) {
            stream.reset();
            stream.reset(context.writer->OpenElement(uint8_t(piece)));
            if (!stream) RaiseStored(context.writer, COMMON_HERE, Processor::Err::WriteError);
            previous = piece;
        }
        uint32_t size = object->size;
        uint32_t alignment = object->alignment ? object->alignment : 1;
        uint64_t asked = uint64_t(size) + alignment - 1;
        if (asked > 0x7FFFFFFF) Raise(COMMON_HERE, Processor::Err::OutOfMemory);
        std::unique_ptr<file_backup_stream::raw_data> buffer = stream->GetBuffer(int64_t(asked));
        if (!buffer) RaiseStored(stream.get(), COMMON_HERE, Processor::Err::OutOfMemory);
        if (!buffer->data || buffer->capacity < asked)
            Raise(COMMON_HERE, Processor::Err::OutOfMemory);
        uint32_t offset = uint32_t((alignment - uintptr_t(buffer->data) % alignment) % alignment);
        buffer->offset = offset;
        buffer->count = size;
        uint32_t n;
        {
            Processor::ScopedLock lock(driver->DriverLock());
            n = object->Read(buffer->data + offset);
        }
        // More than the buffer held: the object is broken.
        if (n > size) Raise(COMMON_HERE, Processor::Err::Corrupted);
        if (n == 0) {
            if (++idle > kIdleReadLimit) Raise(COMMON_HERE, Processor::Err::Corrupted);
            continue;
        }
        idle = 0;
        buffer->count = n;
        stream->PutBuffer(std::move(buffer));
        if (stream->Failed()) RaiseStored(stream.get(), COMMON_HERE, Processor::Err::WriteError);
        total += n;
        if (context.callback) context.callback->report_progress(total);
    }
    stream.reset();
    // Leaving the scope takes the lock again before the object, the file
    // and the pins go.
}

void RestoreEntry(FileSystemDriver* driver, Dir* directory, const char16_t* name,
                  const restore_context& context) {
    if (!driver || !directory) Raise(COMMON_HERE, Processor::Err::OpenError);
    if (!driver->SupportsRestore()) Raise(COMMON_HERE, Processor::Err::NotSupported);
    if (!name || !name[0]) Raise(COMMON_HERE, Processor::Err::NotFound);
    if (!context.reader) Raise(COMMON_HERE, Processor::Err::ReadError);

    DirectoryPin directory_pin(directory);
    std::optional<DirectoryPin> folder_pin;
    // Destroyed after the file and the object: removes the temporary file
    // of a restore that did not complete.
    struct TemporaryFile {
        Dir* directory;
        std::u16string name;
        ~TemporaryFile() {
            if (name.empty()) return;
            try {
                directory->RemoveFile(name.c_str());
            } catch (const Common::Error& e) {
                Processor::Trace::dispatchError(4, e);
            }
        }
    } temporary{directory, {}};
    std::unique_ptr<FileSystemDriver::FileReference> file;
    std::unique_ptr<FileSystemDriver::RestoreObject> object;

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kRestoreBlock]);
    if (!buffer) Raise(COMMON_HERE, Processor::Err::OutOfMemory);

    // Under the lock, with the first block.
    auto create_target = [&](uint8_t kind, uint32_t count) {
        if (kind == BackupKindAttributes) {
            if (count < 4) Raise(COMMON_HERE, Processor::Err::Corrupted);
            if (Processor::Bytes::GetLe32(buffer.get()) & FileAttribute::Folder) {
                try {
                    directory->MakeDirectory(name);
                } catch (const Common::Error& e) {
                    if (e.Code() != AlreadyExists) throw;
                }
                // A file of that name is not a folder to restore into
                // (SubdirectoryId refuses it).
                Dir* folder = GetDirectory(driver, directory->SubdirectoryId(name));
                folder_pin.emplace(folder);
                object.reset(folder->CreateRestoreObject(context.flags));
                if (!object) Raise(COMMON_HERE, Processor::Err::NotSupported);
                return;
            }
        }
        // A folder is never replaced by a file.
        if (std::optional<uint32_t> there = EntryKind(directory, name);
            there && *there >= FileType::Directory)
            Raise(COMMON_HERE, Processor::Err::CreateError);
        std::u16string interim = UnusedTemporaryName(directory);
        FileSystemDriver::FileObject* f = directory->CreateFile(interim.c_str());
        if (!f) Raise(COMMON_HERE, Processor::Err::CreateError);
        temporary.name = interim;
        file.reset(NewFileReference(driver, f, true, false));
        object.reset(f->CreateRestoreObject(context.flags));
        if (!object) Raise(COMMON_HERE, Processor::Err::NotSupported);
    };

    {
        Unlocked unlocked(driver->DriverLock());
        std::unique_ptr<i_file> input;
        uint8_t kind = 0;
        bool delivered = false;
        uint64_t total = 0;
        for (;;) {
            if (Cancelled(context.callback)) Raise(COMMON_HERE, Processor::Err::Cancelled);
            if (!input) {
                input.reset(context.reader->NextElement(kind));
                if (!input) {
                    if (context.reader->Failed())
                        RaiseStored(context.reader, COMMON_HERE, Processor::Err::ReadError);
                    if (!object) Raise(COMMON_HERE, Processor::Err::Corrupted);
                    break;
                }
                delivered = false;
            }
            uint32_t n = 0;
            input->Read(buffer.get(), kRestoreBlock, n);
            if (input->Failed()) RaiseStored(input.get(), COMMON_HERE, Processor::Err::ReadError);
            if (n > kRestoreBlock) Raise(COMMON_HERE, Processor::Err::Corrupted);
            if (n == 0 && delivered) {
                input.reset();
                continue;
            }
            {
                Processor::ScopedLock lock(driver->DriverLock());
                if (!object) create_target(kind, n);
                object->Write(kind, buffer.get(), n);
            }
            delivered = true;
            if (n == 0) {
                input.reset();
            } else {
                total += n;
                if (context.callback) context.callback->report_progress(total);
            }
        }
    }

    // Complete: under the lock again. The file is flushed while its
    // failure can still fail the restore, and only then takes its name.
    object->Complete();
    if (file) {
        file->Flush();
        if (file->Failed()) RaiseStored(file.get(), COMMON_HERE, Processor::Err::WriteError);
    }
    object.reset();
    file.reset();
    if (!temporary.name.empty()) {
        PutInPlace(directory, temporary.name, name);
        temporary.name.clear();
    }
}

}  // namespace FileSys
