// The file layer's view of a driver's open files and listings: a rio_file
// over a FileObject and an i_dir::iterator over an IteratorObject. The
// adapters keep the stream's error (driver errors are stored, not thrown;
// after one, every call is a no-op until the owner clears it), the file
// position, and hold the driver lock around every driver call. The file
// adapter also enforces the sharing rules of open files.
#pragma once

#include <cstdint>

#include "file/filesys/driver.h"

class FileSystemDriver::FileReference final : public rio_file {
public:
    // Refuses a sharing conflict with 0x40007, nothing changed.
    FileReference(FileSystemDriver* driver, FileObject* file, bool write, bool shared);
    // The last writer's close runs the file's Flush; the last adapter's
    // deletes the file object.
    ~FileReference() override;

    void Read(void* buffer, uint32_t size, uint32_t& count) override;
    // A short write (0x40004) is not stored: count says how much went.
    void Write(const void* buffer, uint32_t size, uint32_t& count) override;
    void Flush() override;
    int64_t SeekSet(int64_t position) override;
    int64_t SeekCurrent(int64_t delta) override;
    int64_t SeekEnd(int64_t delta) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;
    // "GSEC" answers the sector of the position; "DFRG" and "SFTM" need
    // write access (else 0x4000c); the rest goes to the file object.
    void Control(control_message* message) override;

    FileObject* Object() const noexcept { return file_; }
    int64_t Position() const noexcept { return int64_t(position_); }

private:
    template <class F>
    bool Call(F f);

    FileSystemDriver* driver_;
    FileObject* file_;
    uint8_t write_;
    uint8_t shared_;
    uint64_t position_ = 0;
};

class FileSystemDriver::IteratorReference final : public i_dir::iterator {
public:
    // Without an iterator object (an empty directory) it holds 0x40002 at
    // once and answers neutral values.
    IteratorReference(FileSystemDriver* driver, IteratorObject* iterator);
    ~IteratorReference() override;

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    const char16_t* GetShortName() override;
    int64_t GetSize() override;
    int64_t GetStoredSize() override;
    uint32_t GetType() override;
    int64_t GetModificationTime() override;
    int64_t GetCreationTime() override;
    int64_t GetAccessTime() override;
    uint32_t GetAttributes() override;
    uint32_t GetMode() override;
    bool IsHidden() override;
    uint32_t GetOwner() override;
    uint32_t GetGroup() override;
    uint64_t GetLinkCount() override;
    uint32_t GetDeviceMajor() override;
    uint32_t GetDeviceMinor() override;
    uint64_t GetFileIndex() override;
    const char16_t* GetLinkTarget() override;
    // "GRSQ" answers the entry's security data; other tags 0x4000e.
    void Control(control_message* message) override;

    IteratorObject* Object() const noexcept { return iterator_; }
    FileSystemDriver* Driver() const noexcept { return driver_; }

private:
    template <class R, class F>
    R Query(R neutral, F f);

    FileSystemDriver* driver_;
    IteratorObject* iterator_;
};

namespace FileSys {

// A sharing conflict is thrown (0x40007); the file object is deleted then
// when no other adapter has it.
FileSystemDriver::FileReference* NewFileReference(FileSystemDriver* driver,
                                                  FileSystemDriver::FileObject* file, bool write,
                                                  bool shared);
FileSystemDriver::IteratorReference* NewIteratorReference(FileSystemDriver* driver,
                                                          FileSystemDriver::IteratorObject* it);

}  // namespace FileSys
