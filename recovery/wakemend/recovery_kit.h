// The recovery kit of the boot-time recovery: six files on the recovery
// disc's kit folder, copied into the zone (the loader to the root as
// "f11.sys", the boot menu and its kernels to the folder "f11"), and the OEM
// zone's kernels with their menu entry added to the kit's boot menu.
//
// Rules:
// - A kit folder is taken only when all six sources are in it.
// - Every target is replaced only after its source was opened and copied
//   whole under a temporary name (recovery/wakemend/replace_file.h): a
//   missing or failing source leaves the installed file as it was.
// - The OEM part never fails the copy; an empty or unreadable "f11.cfg" gets
//   no entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"

namespace Recovery {

struct KitFile {
    const char16_t* source;  // name in the kit folder
    const char16_t* target;  // name in the zone
    bool in_menu_folder;     // in "f11", else in the zone's root
};
inline constexpr KitFile kKitFiles[] = {
    {u"trimvex.sys", u"f11.sys", false},      {u"f11.cfg", u"f11.cfg", true},
    {u"bootmenu.exe", u"bootmenu.exe", true}, {u"mouse.com", u"mouse.com", true},
    {u"ramdisk.dat", u"ramdisk.dat", true},   {u"kernel.dat", u"kernel.dat", true},
};
inline constexpr char16_t kMenuFolder[] = u"f11";
inline constexpr char16_t kMenuFile[] = u"f11.cfg";
// The OEM zone's kernels, from its "f11" into the zone's "f11".
inline constexpr KitFile kOemKernelFiles[] = {
    {u"ramdisk.dat", u"ramd_oem.dat", true},
    {u"kernel.dat", u"kern_oem.dat", true},
};
// The root entry that marks the OEM zone.
inline constexpr char16_t kOemZoneMarker[] = u"7BD6132B_A80E_4891_B380_33AF0F372972";
// The menu entry of the OEM zone's original system.
std::string OemMenuEntry();

// The folder of the kit on a recovery disc (the feature's short name).
inline constexpr char16_t kKitFolder[] = u"Wakemend";
// The drive kinds of optical drives in the mount manager's drive list.
constexpr uint32_t kOpticalDriveKinds[] = {133, 134};

// The kit folder of the first optical drive of the drive list (the mount
// manager's root, kind 138) that holds the whole kit; null when none does.
// The walk stops at an entry in an error state.
std::unique_ptr<i_dir> FindKitFolder(i_dir* drive_list);

// True when the folder holds every source of the kit.
bool IsCompleteKitFolder(i_dir* folder);
// True when the zone holds every target of the kit.
bool IsKitInstalled(i_dir* zone_root);

// Copies one file: the source is opened first, copied in blocks of 65,536
// bytes under a temporary name and only then takes the target's name.
bool CopyFileSafely(i_dir* from, const std::u16string& source, rio_dir* to,
                    const std::u16string& target);

// Copies the kit from `kit` into the zone; with an OEM zone root, its
// kernels and the menu entry too. False at the first kit file that could not
// be copied (those copied before stay, the rest are as they were).
bool CopyKit(i_dir* kit, rio_dir* zone_root, i_dir* oem_root);

}  // namespace Recovery
