#include "file/filesys/adapters.h"

#include <limits>

#include "file/filesys/errors.h"
#include "processor/string.h"
#include "processor/trace.h"

namespace {

using Processor::Err::EndOfFile;

int64_t Clamp(uint64_t v) {
    return v > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                             : int64_t(v);
}

}  // namespace

// Files.

FileSystemDriver::FileReference::FileReference(FileSystemDriver* driver, FileObject* file,
                                               bool write, bool shared)
    : driver_(driver), file_(file), write_(write), shared_(shared) {
    bool allowed;
    if (!write)
        allowed = shared ? file->writers == 0 || file->plain_opens == 0 : file->writers == 0;
    else
        allowed = shared ? file->plain_opens == 0 : file->opens == 0;
    if (!allowed) FileSys::Raise(COMMON_HERE, Processor::Err::OpenError);
    AddRefDriver(driver);
    ++file->opens;
    if (write) ++file->writers;
    if (!shared) ++file->plain_opens;
}

FileSystemDriver::FileReference::~FileReference() {
    {
        Processor::ScopedLock lock(driver_->DriverLock());
        if (!shared_) --file_->plain_opens;
        if (write_ && --file_->writers == 0) {
            try {
                file_->Flush();
            } catch (const Common::Error& e) {
                // A close cannot report; Flush before closing does.
                Processor::Trace::dispatch(4, 0, e.Code(),
                                           Processor::String::FromUtf8("File close: flush failed"));
                Processor::Trace::dispatchError(4, e);
            }
        }
        if (--file_->opens == 0) delete file_;
    }
    ReleaseDriver(driver_);
}

template <class F>
bool FileSystemDriver::FileReference::Call(F f) {
    if (Failed()) return false;
    Processor::ScopedLock lock(driver_->DriverLock());
    try {
        f();
        return true;
    } catch (const Common::Error& e) {
        SetError(e);
        return false;
    }
}

void FileSystemDriver::FileReference::Read(void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    uint32_t done = 0;
    if (Call([&] { file_->ReadAt(buffer, position_, size, done); })) {
        count = done;
        position_ += done;
    }
}

void FileSystemDriver::FileReference::Write(const void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (Failed()) return;
    uint32_t done = 0;
    Processor::ScopedLock lock(driver_->DriverLock());
    try {
        file_->WriteAt(buffer, position_, size, done);
    } catch (const Common::Error& e) {
        if (e.Code() != Processor::Err::DiskFull) {
            SetError(e);
            return;
        }
    }
    count = done;
    position_ += done;
}

void FileSystemDriver::FileReference::Flush() {
    Call([&] { file_->Flush(); });
}

int64_t FileSystemDriver::FileReference::SeekSet(int64_t position) {
    if (Failed()) return Clamp(position_);
    if (position < 0)
        RecordError(COMMON_HERE, Processor::Err::SeekError);
    else
        position_ = uint64_t(position);
    return Clamp(position_);
}

int64_t FileSystemDriver::FileReference::SeekCurrent(int64_t delta) {
    if (Failed()) return Clamp(position_);
    if (delta < 0 && uint64_t(-(delta + 1)) + 1 > position_)
        RecordError(COMMON_HERE, Processor::Err::SeekError);
    else
        position_ += uint64_t(delta);
    return Clamp(position_);
}

int64_t FileSystemDriver::FileReference::SeekEnd(int64_t delta) {
    if (Failed()) return Clamp(position_);
    int64_t size = GetSize();
    if (Failed()) return Clamp(position_);
    if (delta < 0 && uint64_t(-(delta + 1)) + 1 > uint64_t(size))
        RecordError(COMMON_HERE, Processor::Err::SeekError);
    else
        position_ = uint64_t(size) + uint64_t(delta);
    return Clamp(position_);
}

int64_t FileSystemDriver::FileReference::GetSize() {
    Processor::ScopedLock lock(driver_->DriverLock());
    try {
        return Clamp(file_->GetSize());
    } catch (const Common::Error& e) {
        if (Succeeded()) SetError(e);
        return 0;
    }
}

void FileSystemDriver::FileReference::SetSize(int64_t size) {
    if (Failed()) return;
    if (size < 0) {
        RecordError(COMMON_HERE, Processor::Err::SeekError);
        return;
    }
    Call([&] { file_->SetSize(uint64_t(size)); });
}

void FileSystemDriver::FileReference::Control(control_message* message) {
    if (Failed() || !message) return;
    if (message->tag == ControlTag::FileSector) {
        auto* m = static_cast<FileSys::FileSectorMessage*>(message);
        Call([&] {
            m->sector = file_->SectorOf(position_);
            m->reserved = 0;
        });
        return;
    }
    if ((message->tag == ControlTag::Defragment || message->tag == ControlTag::SetTimes) &&
        !write_) {
        RecordError(COMMON_HERE, Processor::Err::ReadOnly);
        return;
    }
    Call([&] { file_->Control(message); });
}

FileSystemDriver::FileReference* FileSys::NewFileReference(FileSystemDriver* driver,
                                                           FileSystemDriver::FileObject* file,
                                                           bool write, bool shared) {
    try {
        return new FileSystemDriver::FileReference(driver, file, write, shared);
    } catch (const Common::Error&) {
        if (file->opens == 0) delete file;
        throw;
    }
}

// Iterators.

FileSystemDriver::IteratorReference::IteratorReference(FileSystemDriver* driver,
                                                       IteratorObject* iterator)
    : driver_(driver), iterator_(iterator) {
    AddRefDriver(driver);
    if (!iterator_) RecordError(COMMON_HERE, EndOfFile);
}

FileSystemDriver::IteratorReference::~IteratorReference() {
    {
        Processor::ScopedLock lock(driver_->DriverLock());
        delete iterator_;
    }
    ReleaseDriver(driver_);
}

template <class R, class F>
R FileSystemDriver::IteratorReference::Query(R neutral, F f) {
    if (Failed()) return neutral;
    if (!iterator_) {
        RecordError(COMMON_HERE, EndOfFile);
        return neutral;
    }
    Processor::ScopedLock lock(driver_->DriverLock());
    try {
        return f();
    } catch (const Common::Error& e) {
        SetError(e);
        return neutral;
    }
}

void FileSystemDriver::IteratorReference::Next() {
    Query(0, [&] {
        iterator_->Next();
        return 0;
    });
}
file_identifier* FileSystemDriver::IteratorReference::GetIdentifier() {
    return Query<file_identifier*>(nullptr, [&] { return iterator_->MakeId(); });
}
const char16_t* FileSystemDriver::IteratorReference::GetName() {
    return Query<const char16_t*>(nullptr, [&] { return iterator_->Name(); });
}
const char16_t* FileSystemDriver::IteratorReference::GetShortName() {
    return Query<const char16_t*>(nullptr, [&] { return iterator_->ShortName(); });
}
int64_t FileSystemDriver::IteratorReference::GetSize() {
    return Query<int64_t>(0, [&] { return Clamp(iterator_->Size()); });
}
int64_t FileSystemDriver::IteratorReference::GetStoredSize() {
    return Query<int64_t>(0, [&] { return Clamp(iterator_->AllocatedSize()); });
}
uint32_t FileSystemDriver::IteratorReference::GetType() {
    return Query<uint32_t>(0, [&] { return iterator_->Kind(); });
}
int64_t FileSystemDriver::IteratorReference::GetModificationTime() {
    return Query<int64_t>(0, [&] { return iterator_->ModifyTime(); });
}
int64_t FileSystemDriver::IteratorReference::GetCreationTime() {
    return Query<int64_t>(0, [&] { return iterator_->CreateTime(); });
}
int64_t FileSystemDriver::IteratorReference::GetAccessTime() {
    return Query<int64_t>(0, [&] { return iterator_->AccessTime(); });
}
uint32_t FileSystemDriver::IteratorReference::GetAttributes() {
    return Query<uint32_t>(0, [&] { return iterator_->Attributes(); });
}
uint32_t FileSystemDriver::IteratorReference::GetMode() {
    return Query<uint32_t>(0, [&] { return iterator_->Mode(); });
}
bool FileSystemDriver::IteratorReference::IsHidden() {
    return Query<bool>(false, [&] { return iterator_->Hidden(); });
}
uint32_t FileSystemDriver::IteratorReference::GetOwner() {
    return Query<uint32_t>(0, [&] { return iterator_->Uid(); });
}
uint32_t FileSystemDriver::IteratorReference::GetGroup() {
    return Query<uint32_t>(0, [&] { return iterator_->Gid(); });
}
uint64_t FileSystemDriver::IteratorReference::GetLinkCount() {
    return Query<uint64_t>(0, [&] { return iterator_->LinkCount(); });
}
uint32_t FileSystemDriver::IteratorReference::GetDeviceMajor() {
    return Query<uint32_t>(0, [&] { return iterator_->DeviceMajor(); });
}
uint32_t FileSystemDriver::IteratorReference::GetDeviceMinor() {
    return Query<uint32_t>(0, [&] { return iterator_->DeviceMinor(); });
}
uint64_t FileSystemDriver::IteratorReference::GetFileIndex() {
    return Query<uint64_t>(0, [&] { return iterator_->RecordPosition(); });
}
const char16_t* FileSystemDriver::IteratorReference::GetLinkTarget() {
    return Query<const char16_t*>(nullptr, [&] { return iterator_->LinkTarget(); });
}

void FileSystemDriver::IteratorReference::Control(control_message* message) {
    if (!message) return;
    if (message->tag != ControlTag::GetSecurity) {
        i_dir::iterator::Control(message);
        return;
    }
    auto* m = static_cast<FileSys::SecurityRequestMessage*>(message);
    Query(0, [&] {
        iterator_->Request(m);
        return 0;
    });
}

FileSystemDriver::IteratorReference* FileSys::NewIteratorReference(
    FileSystemDriver* driver, FileSystemDriver::IteratorObject* it) {
    return new FileSystemDriver::IteratorReference(driver, it);
}
