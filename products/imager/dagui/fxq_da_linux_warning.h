// Before a Linux partition's parameters change without a format: the
// warning that a bootable one needs its boot loader installed again. The
// partition's name comes from the disk and is shown as text, never read
// as mark-up.
#pragma once

#include <cstdint>

class FXWindow;

// Selects the partition in the layer; true when the user went on (OK) or
// no warning was due (a format, or not a Linux file system).
bool FXQDaLinuxChangeWarning(FXWindow* owner, uint32_t partitionId);
