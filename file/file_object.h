// The stream objects of the file layer. Every file, directory and iterator
// has one file_object, which keeps the object's last failure: operations do
// not throw, they record an error and return null or 0, and the caller tests
// the object afterwards and takes the error out when it wants to report it.
//
// Stream objects are not reference counted: one holder owns each and deletes
// it through its virtual destructor (any of its interfaces will do).
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "processor/errors_runtime.h"

// A four-character tag as stored in memory: the tag's bytes spell the
// characters in order ("GSYP" is 0x50595347).
constexpr uint32_t MakeControlTag(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

// The argument of Control: a record that starts with its tag. The members
// after the tag depend on the tag; a receiver may fill some of them in.
struct control_message {
    uint32_t tag;
};

namespace ControlTag {
constexpr uint32_t Ioctl = MakeControlTag("UIOC");
constexpr uint32_t SetTimes = MakeControlTag("SFTM");
constexpr uint32_t Device = MakeControlTag("GSYP");
constexpr uint32_t Backup = MakeControlTag("BKUP");
constexpr uint32_t Restore = MakeControlTag("RSTR");
constexpr uint32_t ReplaceLater = MakeControlTag("PDRN");
}  // namespace ControlTag

// "UIOC": an ioctl on a local file. The argument is pointer-sized because
// most requests take a pointer.
struct IoctlMessage : control_message {
    uint32_t request = 0;
    uintptr_t argument = 0;
    int32_t result = 0;      // out
    int32_t error_code = 0;  // out: errno, only when result is not 0
    IoctlMessage() : control_message{ControlTag::Ioctl} {}
};

// "SFTM": set a file's times, each in milliseconds since 1970-01-01 00:00
// UTC. A time of 0 means "not given" and leaves that time as it is.
struct SetTimesMessage : control_message {
    int64_t modification_time = 0;
    int64_t creation_time = 0;
    int64_t access_time = 0;
    SetTimesMessage() : control_message{ControlTag::SetTimes} {}
};

// "GSYP": on which device a folder's file system lives.
struct DeviceMessage : control_message {
    uint32_t sector_device = 0;  // answered by the built-in file-system drivers
    uint32_t reserved2 = 0;
    uint32_t reserved3 = 0;
    uint32_t major = 0;  // answered by local folders
    uint32_t minor = 0;
    DeviceMessage() : control_message{ControlTag::Device} {}
};

class file_object {
public:
    file_object() = default;
    // A copy shares the error record.
    file_object(const file_object&) = default;
    file_object& operator=(const file_object&) = default;
    // Stream objects are assigned only as copies (a move through the
    // virtual bases would run more than once).
    file_object& operator=(file_object&&) = delete;
    virtual ~file_object();

    // A tag-specific request. Default: "not supported", unless an error is
    // held already.
    virtual void Control(control_message* message);

    bool Succeeded() const noexcept { return !error_.Failed(); }
    bool Failed() const noexcept { return error_.Failed(); }
    // Hands out the recorded error and makes the object usable again.
    Common::Error TakeError() noexcept;
    const Common::Error& Error() const noexcept { return error_; }
    uint32_t ErrorCode() const noexcept { return error_.Code(); }

    // Replaces whatever is held.
    void SetError(const Common::Error& error) noexcept { error_ = error; }
    void RecordError(uint64_t where, uint32_t number);
    // Keeps the first failure: records only when nothing is held.
    void RecordFirstError(uint64_t where, uint32_t number);
    void ResetError() noexcept { error_.Reset(); }

private:
    Common::Error error_;
};

class i_file : public virtual file_object {
public:
    // Delivers up to size bytes; count 0 without an error is the end of the
    // data. A stream that holds an error delivers nothing.
    virtual void Read(void* buffer, uint32_t size, uint32_t& count) = 0;
    ~i_file() override;

    // Reads exactly size bytes; a short read that the stream did not report
    // itself records 0x40002.
    static void ReadExact(i_file* stream, void* buffer, uint32_t size);
};

class o_file : public virtual file_object {
public:
    virtual void Write(const void* buffer, uint32_t size, uint32_t& count) = 0;
    virtual void Flush() {}
    ~o_file() override;

    // Writes exactly size bytes; a short write that the stream did not report
    // itself records 0x40004.
    static void WriteExact(o_file* stream, const void* buffer, uint32_t size);
};

class sized_file : public virtual file_object {
public:
    sized_file() = default;
    sized_file(const sized_file&) = default;
    sized_file& operator=(const sized_file&) = default;
    sized_file& operator=(sized_file&&) = delete;
    virtual void Rewind() = 0;
    virtual int64_t GetSize() = 0;
    ~sized_file() override;
};

class raccess_file : public virtual sized_file {
public:
    raccess_file() = default;
    raccess_file(const raccess_file&) = default;
    raccess_file& operator=(const raccess_file&) = default;
    raccess_file& operator=(raccess_file&&) = delete;
    void Rewind() override { SeekSet(0); }
    // Seeks to the end and back; the position is unchanged afterwards.
    int64_t GetSize() override;
    // On failure an implementation records its error and returns 0.
    virtual int64_t SeekSet(int64_t position) = 0;
    virtual int64_t SeekCurrent(int64_t delta) = 0;
    virtual int64_t SeekEnd(int64_t delta) = 0;
    virtual void Unlock(int64_t offset, int64_t length);
};

class si_file : public i_file, public virtual sized_file {};

class ri_file : public si_file, public virtual raccess_file {
public:
    // With wait false the call fails instead of blocking on a range that
    // somebody else holds.
    virtual void LockShared(int64_t offset, int64_t length, bool wait);
};

class ro_file : public o_file, public virtual raccess_file {
public:
    virtual void SetSize(int64_t size) = 0;
    virtual void LockExclusive(int64_t offset, int64_t length, bool wait);
};

class rio_file : public ri_file, public ro_file {};
