/*
 * Offers the CD drives of the mount manager to the disc writer. One path turns the manager's list
 * of recorders into device records and appends them to the caller's list. The other takes a drive
 * root, checks that a CD handler sits in that letter's slot and opens the directory through a root
 * of its own. Both borrow the manager by reference, so it must outlive this object.
 */
#include "file/mount/volume/optical_drives.h"

#include <cstring>

#include "backup/location_path.h"
#include "file/mount/volume/removable_handlers.h"

// Only its own registration is cleared, so an object installed in the meantime stays in place.
LinuxOpticalDrives::~LinuxOpticalDrives() {
    if (backupmedia::CurrentOpticalDriveMounts() == this)
        backupmedia::SetOpticalDriveMounts(nullptr);
}

void LinuxOpticalDrives::AppendOpticalDrives(std::vector<backupmedia::DeviceRecord>& list) {
    std::vector<LinuxMountManager::CDRecorder> drives;
    manager_.ListCDRecorders(&drives);
    for (const auto& drive : drives) {
        backupmedia::DeviceRecord r;
        // The list leaves out what does not fit with its terminator.
        if (drive.argument.size() >= sizeof r.identifier) continue;
        r.kind = backupmedia::kDeviceOpticalDrive;
        std::memcpy(r.identifier, drive.argument.data(), drive.argument.size());
        for (size_t i = 0; i < 3; ++i) r.nodeName[i] = drive.root[i];
        r.nodeNameFlag = 1;
        list.push_back(r);
    }
}

std::unique_ptr<file_object> LinuxOpticalDrives::OpenDriveDirectory(
    const std::u16string& node_name) {
    if (node_name.size() != 3 || node_name[1] != u':' || node_name[2] != u'\\') return nullptr;
    const char16_t letter = node_name[0] >= u'a' && node_name[0] <= u'z'
                                ? char16_t(node_name[0] - u'a' + u'A')
                                : node_name[0];
    if (letter < u'A' || letter > u'Z') return nullptr;
    // Slots count from A as 0, so "d:\" becomes D and asks for slot 3.
    MountManager::DriveRef drive = manager_.AcquireSlot(uint32_t(letter - u'A'));
    if (!drive || !dynamic_cast<LinuxMountManager::CDROMHandler*>(drive.get())) return nullptr;
    // A root of its own: the manager's is used by the file browsers' thread.
    std::unique_ptr<rio_dir> root(manager_.OpenDirectory(kDriveLettersRoot));
    if (!root) return nullptr;
    const char16_t path[] = {letter, u':', u'\\', 0};
    return std::unique_ptr<file_object>(root->OpenDirectory(path));
}
