// The boot configuration data store of the boot manager ("Boot\BCD" beside
// "bootmgr" in the root of the boot partition) read and changed through the
// registry hive code, offered as a store of boot entries like boot.ini.
//
// Layout: "Objects\{id}\Elements\TTTTTTTT\Element", the element type as
// eight upper-case hexadecimal digits; "QorvaneElement" beside "Element"
// holds a kept copy of the default object or the timeout.
//
// Rules:
// - Device elements (0x21000001 OS device, 0x11000001 loader device) are
//   read from their first 88 bytes: kind at 0x10 (6 partition by byte
//   offset, 2 partition by number), offset or number at 0x20, partition
//   style at 0x34, disk signature at 0x38. Shorter data is no device.
// - Only a record whose partition style is MBR (1) is read or changed: on a
//   GPT record GUIDs stand where the offset and the signature would be.
// - A change rewrites the element's whole data with only the changed field
//   (a longer device element keeps its tail) and writes the hive back before
//   it answers true.
// - restore_default and restore_timeout overwrite "Element" from the kept
//   copy first and delete the copy after, so a failed write loses nothing.
// - An entry is a Windows loader when its application path (0x12000002),
//   one leading backslash removed, ends in "system32\winload.exe" or
//   "system32\winload.efi", letter case ignored.
// - An entry must not outlive its parser.
#pragma once

#include <memory>

#include "products/ordo/os_enum/nt_boot_entry.h"

class rio_dir;

namespace ordo::vista_bmgr_parser {

// The store of the folder, or null when there is no folder, no non-empty
// "bootmgr" or no "Boot\BCD". A "BCD" whose hive cannot be opened gives an
// empty store (no entries, every change false).
std::unique_ptr<nt_boot_parser> open(rio_dir* folder);

}  // namespace ordo::vista_bmgr_parser
