// Names of holders for messages, progress texts and logs, and the texts of
// administration errors. Each function given a holder id selects it only
// for the call and restores the caller's selection afterwards (also on an
// exception); id 0 describes the holder that is selected already. The
// temporary selections are browsing: they never reach the journal.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_objects.h"
#include "processor/error.h"
#include "processor/string.h"

namespace DaProcessor {

// The drive letter 'A' to 'Z', 0 when the holder has none.
uint16_t HolderLetter(uint32_t holder_id);
// The letter with a colon (C:), else disk number and partition number
// (1-2); the operating-system name on a computer of user word 3.
uint8_t HolderDisplayName(String& out, uint32_t holder_id);
// Mode 0 the display name, 1 the BIOS-style name (d(0)p(1)), 2 the
// operating-system name (hda1); any other mode answers 0 and leaves the
// text alone.
uint8_t HolderText(String& out, uint32_t mode, uint32_t holder_id);
// A partition's kernel device name from its disk's: "sda" 1 is "sda1";
// a disk name ending in a digit takes "p" first ("nvme0n1p1", "loop5p1").
String PartitionDeviceName(const String& disk, uint32_t number);
// The text of an error of the resizer's facility or the error's own text.
String& ErrorText(String& out, const Common::Error& error);
// The id text of an object, read with the object selected.
uint8_t ObjectIdText(Holder* object, String& out);
// Flushes the planned changes and drops both locks.
void FlushAndUnlock();

}  // namespace DaProcessor
