// A thin layer over the Linux tape requests. Each operation does nothing
// while the object holds an error and records 0x40007 when the device is not
// open; a failed system call records the caller's error number with errno
// attached.
#pragma once

#include <cstdint>

#include "backup/location_path.h"
#include "file/file_object.h"

namespace backupmedia {

class TapeDrive : public virtual file_object {
public:
    TapeDrive() = default;
    TapeDrive(const TapeDrive&) = delete;
    TapeDrive& operator=(const TapeDrive&) = delete;
    ~TapeDrive() override;

    // Opens the record's device node, sets the driver options and switches
    // drive compression off; closed again on any error.
    void Open(const DeviceRecord& record, bool for_writing);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // An MTIOCTOP request; error number 0 ignores a failure.
    void Command(int16_t operation, int32_t count, uint32_t error_number);
    // MTIOCPOS; -1 on failure.
    int64_t Position();
    // read(2). 0 at a filemark (at_filemark set); end of data or medium
    // records 0x40002.
    int64_t Read(void* buffer, uint32_t length, bool& at_filemark);
    // write(2); a short count records 0x40004 (end of tape) and is answered.
    int64_t Write(const void* buffer, uint32_t length);
    // Reads block 0, finding the block size the tape was written with; the
    // drive is left set to it.
    uint32_t ReadFirstBlock(void* buffer, uint32_t maximum, bool& at_filemark);

private:
    void Fail(uint32_t number, int error_code);
    bool Usable();
    int fd_ = -1;
};

}  // namespace backupmedia
