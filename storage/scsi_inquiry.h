// The standard SCSI INQUIRY of a device node: who the device is and whether
// a medium is present.
#pragma once

#include <cstdint>
#include <string>

namespace Scsi {

// The caller's buffer: 104 bytes; the 36-byte INQUIRY answer lies at offset 8.
constexpr size_t kInquiryBuffer = 104;
constexpr size_t kInquiryData = 8;

bool sgInquiry(int fd, uint8_t* buffer);
// The path goes through the platform module.
bool ScsiInquiry(const std::string& path, uint8_t* buffer);
// False only for a device that answers as an empty slot of a card reader.
bool ScsiDeviceConnected(const std::string& path);
// The decision on an INQUIRY answer (36 bytes).
bool AnswerShowsConnected(const uint8_t* inquiry);

}  // namespace Scsi
