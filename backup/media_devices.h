// The process's lists of CD/DVD recorders and tape drives, each built on
// first request and handed out as copies, and the choice of the device that
// a stored location path names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/location_path.h"

namespace backupmedia {

// Appends copies of the records of that kind (recorders or tape drives);
// nothing for another computer than none or another kind.
void GetMediaDevices(const char16_t* computer, uint32_t kind, std::vector<DeviceRecord>& list);

// The tape drives present: the non-rewinding nodes under "/dev/tapes"
// (or "/devfs/tapes"), then "/dev/nst0" to "/dev/nst8"; one drive reached
// through several names is listed once, under the first.
void ListTapeDrives(std::vector<DeviceRecord>& list);

// The record that best matches the location path, or null; the path is
// moved to the archive's name.
const DeviceRecord* ChooseLocationDevice(const char16_t*& path,
                                         const std::vector<DeviceRecord>& list);

// Appends the recorders: ListRecorders (backup/cdrecord/cdrecord_list.h)
// unless a test set another; null restores it.
using RecorderLister = void (*)(std::vector<DeviceRecord>& list);
void SetRecorderLister(RecorderLister lister);

// The INQUIRY of a node (buffer and answer as Scsi::ScsiInquiry); tests put
// a table in place of the devices.
using InquiryFunction = bool (*)(const std::string& path, uint8_t* buffer);
void SetInquiryForTests(InquiryFunction inquiry);
// Forgets both lists, as at program start.
void ResetMediaDevicesForTests();

}  // namespace backupmedia
