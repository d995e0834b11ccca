// Device records of CD/DVD recorders, tape drives and backup-server devices,
// and the location path that names an archive on such a device:
// a prefix by kind, then the device identifier, the node name and the
// "vendor\product revision" text, each ended by "|", then the archive's
// name. A "|" inside a field is written as "_", so a field can never end
// early.
#pragma once

#include <cstdint>
#include <string>

namespace backupmedia {

constexpr uint32_t kDeviceBackupServer = 0x80;
// An optical drive as the mount layer lists it, before it is known to write.
constexpr uint32_t kDeviceOpticalDrive = 0x85;
constexpr uint32_t kDeviceCdRecorder = 0x86;
constexpr uint32_t kDeviceTape = 0x87;

struct DeviceRecord {
    uint32_t kind = 0;
    char identifier[56] = {};
    char16_t nodeName[50] = {};
    uint8_t nodeNameFlag = 0;  // not 0: the node name is left out and never matches
    char vendor[9] = {};
    char product[22] = {};
    char revision[8] = {};  // empty when its first byte is 0
};

// The path of the record's kind; empty for another kind.
std::u16string MakeLocationPath(const DeviceRecord& record);
// 0 when the path lacks the kind's prefix; else 1 (3 when the identifier
// matches), + 8 for a matching node name, + 4 for a matching vendor text.
uint32_t MatchLocationPath(const DeviceRecord& record, const char16_t* path);
// Moves past the third "|"; false (pointer at the terminator) when there
// are fewer, and for a null pointer.
bool SkipLocationFields(const char16_t*& path);

}  // namespace backupmedia
