// The file steps of installing the boot-time recovery into a zone, in the
// order the activation runs them: the zone settings file, then (unless only
// the password changes) the recovery kit when it is wanted. The disk steps
// (boot sector, boot disk record) follow in the caller, only after these
// succeeded.
#pragma once

#include <cstdint>
#include <string>

#include "file/dir.h"
#include "processor/string.h"

namespace Recovery {

// The activation's failures, by the number of their message.
enum class InstallFailure : uint32_t {
    kNone = 0,
    kZoneNotFound = 0x7F,     // "Failed to find Qorvane Lockzone."
    kWriteBootSector = 0x80,  // "Failed to write the boot sector."
    kReadBootSector = 0x81,   // "Failed to read the boot sector."
    kNoBootDisk = 0x82,       // "Disk is not accessible when booting your computer."
    kCopyFiles = 0x83,        // "Failed to copy files to Qorvane Lockzone."
    kSavePassword = 0x91,     // "Failed to save password for Qorvane Lockzone."
    kChangePassword = 0x92,   // "Failed to change password for Qorvane Lockzone."
};
// The English text of a failure (the message catalogue's entry).
const char16_t* InstallFailureText(InstallFailure f);

struct ZoneFilesRequest {
    uint32_t flags = 0;            // ActivationFlag bits
    std::u16string settings_name;  // empty: no settings file (the OEM zone)
    Processor::String password;
    Processor::String question;
    Processor::String answer;
};

// Runs the file steps on the zone's root; `kit` is the kit folder found on
// a disc (null when none), `oem_root` the OEM zone's root (null when none).
InstallFailure InstallZoneFiles(rio_dir* zone_root, const ZoneFilesRequest& request, i_dir* kit,
                                i_dir* oem_root);

// True when the volume's root already carries the loader files of the boot
// manager Vantrel: "trimvex.sys" and, in its folder "trimvex",
// "bootsect.sys" or "x.bin".
bool HasBootManagerLoader(i_dir* root);

}  // namespace Recovery
