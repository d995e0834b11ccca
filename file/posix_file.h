// The stream of a file on a mounted Linux file system: a rio_file over one
// descriptor. Each operation is one system call, without buffering or a
// cached position, so the stream behaves as the kernel's open file
// description does. Made by posix_dir::OpenNative.
#pragma once

#include <cstdint>

#include "file/file_object.h"

struct CopyRangeMessage;

// The error of a failed system call: errno chooses the number (a missing
// file, a full disk, a read-only file system, ...), default_number stands
// for everything else, and the errno value is attached as the error's
// integer argument.
Common::Error ErrorFromErrno(uint64_t where, uint32_t default_number);
Common::Error ErrorFromErrnoValue(uint64_t where, uint32_t default_number, int error_number);

class posix_file : public rio_file {
public:
    // Takes over the descriptor; the destructor closes it.
    explicit posix_file(int descriptor) noexcept : descriptor_(descriptor) {}
    posix_file(const posix_file&) = delete;
    posix_file& operator=(const posix_file&) = delete;
    ~posix_file() override;

    void Read(void* buffer, uint32_t size, uint32_t& count) override;
    void LockShared(int64_t offset, int64_t length, bool wait) override;
    void Write(const void* buffer, uint32_t size, uint32_t& count) override;
    // fsync.
    void Flush() override;
    int64_t SeekSet(int64_t position) override;
    int64_t SeekCurrent(int64_t delta) override;
    int64_t SeekEnd(int64_t delta) override;
    // A regular file's size from its status (the position stays); other
    // kinds (a device) measure it by seeking to the end and back.
    int64_t GetSize() override;
    void SetSize(int64_t size) override;
    void LockExclusive(int64_t offset, int64_t length, bool wait) override;
    void Unlock(int64_t offset, int64_t length) override;
    // "DFLU" (note the file system in a deferred flush), "UIOC" (an ioctl),
    // "SFTM" (set times), "SOWM" (owner and mode), "CPYR" (copy from another
    // local file: copy_file_range, else sendfile), "PRLD" (a hint to read
    // a range ahead) and "WBHD" (a hint to write a range out now); other
    // tags are not supported.
    void Control(control_message* message) override;

    int Descriptor() const noexcept { return descriptor_; }

private:
    void CopyFrom(CopyRangeMessage* message);
    int64_t Seek(int64_t offset, int whence, uint64_t where);
    void Lock(short type, int64_t offset, int64_t length, bool wait, uint64_t where);

    int descriptor_;
};
