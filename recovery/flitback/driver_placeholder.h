// The boot-time driver images that are not drivers. Windows kernel drivers
// cannot be built with this system's tools, so the build puts placeholder
// files in the resource archive under the drivers' names; each one holds
// the marker below (the build reads it from this header and writes it at
// the start of every placeholder). Installed as the boot-start volume
// filter, a placeholder leaves Windows unable to start, so the installer
// refuses any image that holds the marker, or is empty, before its first
// write.
#pragma once

#include <cstdint>

#include "recovery/flitback/boot_volume_edit.h"

namespace Flitback {

// The marker, as the build writes it (ASCII, no terminating zero).
inline constexpr char kPlaceholderDriverMarker[] = "FLITBACK PLACEHOLDER, NOT A DRIVER";

// True when the image is no driver: empty, or holding the marker anywhere.
bool IsPlaceholderDriver(const MemoryBlock& image);

// True when any of the three variants is no driver: the variant written is
// chosen only after the hive is opened, so all three are judged first.
bool AnyPlaceholderDriver(const DriverImages& images);

}  // namespace Flitback
