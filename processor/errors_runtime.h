// Error numbers of the object model (facility 0x0001) and of the runtime and
// the file layer (facility 0x0004). One number, one meaning.
#pragma once

#include <cstdint>

namespace Processor::Err {

// Facility 0x0001: the object model.
constexpr uint32_t NullReference = 0x10001;
// An enumeration value or name that its text table does not hold (message
// 1413, respectively 1412).
constexpr uint32_t EnumValueUnknown = 0x10073;
constexpr uint32_t EnumNameUnknown = 0x10074;

// Facility 0x0004: the runtime and the file layer. The catalogue message of
// each number's standard text is given beside it.
constexpr uint32_t ReadError = 0x40001;      // 3120 "Error reading the file."
constexpr uint32_t EndOfFile = 0x40002;      // 3108 "End of file was encountered." (short read)
constexpr uint32_t WriteError = 0x40003;     // 3126 "Error writing the file."
constexpr uint32_t DiskFull = 0x40004;       // 3107 "Disk is full." (short write)
constexpr uint32_t SeekError = 0x40005;      // 3124
constexpr uint32_t OutOfMemory = 0x40006;    // 3118
constexpr uint32_t OpenError = 0x40007;      // 3117
constexpr uint32_t DeleteError = 0x40008;    // 3121
constexpr uint32_t RenameError = 0x40009;    // 3122
constexpr uint32_t CreateError = 0x4000a;    // 3105
constexpr uint32_t NotReady = 0x4000b;       // 3115
constexpr uint32_t ReadOnly = 0x4000c;       // 3119
constexpr uint32_t Corrupted = 0x4000d;      // 3104
constexpr uint32_t NotSupported = 0x4000e;   // 3125 (also a wrong archive password)
constexpr uint32_t Cancelled = 0x4000f;      // 3103
constexpr uint32_t Busy = 0x40010;           // 3106
constexpr uint32_t NotFound = 0x40011;       // 3113
constexpr uint32_t NotLastVolume = 0x40012;  // 3114
constexpr uint32_t AlreadyExists = 0x40013;  // 3101
constexpr uint32_t AccessDenied = 0x40014;   // 3100
constexpr uint32_t NetworkDisconnected = 0x40015;  // 3110
constexpr uint32_t NetworkTimeout = 0x40016;       // 3111
constexpr uint32_t LockFailed = 0x40017;           // 3109
constexpr uint32_t NoText18 = 0x40018;             // has no standard text
constexpr uint32_t BackupFailed = 0x40019;         // 3102
constexpr uint32_t RestoreFailed = 0x4001a;        // 3123
// The bit vector (file/bitmap.h) was given an index at or beyond its size,
// or asked by Shrink to grow: a fault of its caller; no standard text (the
// record's own text says which).
constexpr uint32_t BitmapMisuse = 0x4001b;
// The reading side of a file-copy pipe stopped before the writing side had
// finished; no standard text (it is hidden behind the reader's own error).
constexpr uint32_t PipeReaderGone = 0x4ffff;

// Catalogue message of the standard text of a facility-4 number, 0 if none.
constexpr uint32_t StandardTextMessage(uint32_t number) {
    constexpr uint32_t table[] = {3120, 3108, 3126, 3107, 3124, 3118, 3117, 3121, 3122,
                                  3105, 3115, 3119, 3104, 3125, 3103, 3106, 3113, 3114,
                                  3101, 3100, 3110, 3111, 3109, 0,    3102, 3123};
    return (number >= 0x40001 && number <= 0x4001a) ? table[number - 0x40001] : 0;
}

}  // namespace Processor::Err
