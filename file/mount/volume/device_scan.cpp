// The device scan of LinuxMountManager: floppy drives and removable block
// devices get letters.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/removable_handlers.h"
#include "processor/platform.h"
#include "storage/device_table.h"

namespace {

bool Readable(const std::string& host_path) {
    return access(Platform::Path(host_path).c_str(), R_OK) == 0;
}

// "/dev/x" -> "/devfs/x": the devfs form of a node.
std::string DevfsForm(const std::string& path) {
    return path.substr(0, 4) + "fs" + path.substr(4);
}

}  // namespace

void LinuxMountManager::RemovableDeviceList(std::vector<std::string>* out) {
    DeviceTable::RemovableDevices(out);
}

uint32_t LinuxMountManager::NextEmptyLetter(uint32_t i) const {
    const uint32_t free = FreeLetterMask();
    while (i < kDrives && !(free & (1u << i))) ++i;
    return i;
}

int32_t LinuxMountManager::RemovableLetter(const std::string& device_path) const {
    auto it = removable_letters_.find(device_path);
    return it == removable_letters_.end() ? -1 : int32_t(it->second);
}

void LinuxMountManager::ScanDevices() {
    if (scanned_) return;
    scanned_ = true;
    // Floppy drives: A: and B:, whatever those letters held.
    for (uint32_t n = 0; n < 2; ++n) {
        std::string path = "/dev/floppy/" + std::to_string(n);
        if (!Readable(path)) path = DevfsForm(path);
        if (!Readable(path)) continue;
        auto* h = new FloppyHandler(path);
        SetSlot(n, h);
        h->ReleaseDriveRef();  // the slot's reference is the only one
    }
    for (uint32_t n = 0; n < 2; ++n) {
        if (Slot(n)) continue;
        const std::string path = "/dev/fd" + std::to_string(n);
        if (!Readable(path)) continue;
        if (!PutHandler(n, new FloppyHandler(path))) continue;
    }
    std::vector<std::string> removable;
    RemovableDeviceList(&removable);
    uint32_t i = 0;
    for (const std::string& path : removable) {
        i = NextEmptyLetter(i);
        if (i >= kDrives) break;
        auto* h = new RemovableHandler(path);
        if (!PutHandler(i, h)) {
            delete h;
            break;
        }
        removable_letters_[path] = i;
        ++i;
    }
    // CD-ROM drives start at C: at the earliest; with the letters used up
    // none gets one.
    if (i < 2) i = 2;
    const auto put_cd = [&](const std::string& path) {
        i = NextEmptyLetter(i);
        if (i >= kDrives) return false;
        auto* h = new CDROMHandler(path);
        if (!PutHandler(i, h)) {
            delete h;
            return false;
        }
        ++i;
        return true;
    };
    // devfs form: every entry of the cdroms folder.
    std::string folder = "/dev/cdroms";
    DIR* d = opendir(Platform::Path(folder).c_str());
    if (!d) {
        folder = DevfsForm(folder);
        d = opendir(Platform::Path(folder).c_str());
    }
    if (d) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string& n : names)
            if (!put_cd(folder + "/" + n)) break;
    }
    // SCSI form: sr0 on, up to the first that is missing.
    for (int n = 0; n < 8; ++n) {
        const std::string path = "/dev/sr" + std::to_string(n);
        if (!Readable(path) || !put_cd(path)) break;
    }
}

void LinuxMountManager::ListCDRecorders(std::vector<CDRecorder>* out) const {
    for (uint32_t letter = 0; letter < kDrives; ++letter) {
        DriveRef h = AcquireSlot(letter);
        auto* cd = dynamic_cast<CDROMHandler*>(h.get());
        if (!cd || cd->DriveKind() != kDriveCdRom) continue;
        const std::string& link = cd->DevicePath();
        char target[1024];
        const ssize_t n = readlink(Platform::Path(link).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string rest(target, size_t(n));
        if (rest[0] == '/') continue;
        std::string dir = link.substr(0, link.rfind('/'));
        bool escaped = false;
        while (rest.compare(0, 3, "../") == 0) {
            rest.erase(0, 3);
            const size_t up = dir.rfind('/');
            if (up == std::string::npos || dir.empty()) {
                escaped = true;
                break;
            }
            dir.erase(up);
            if (dir.empty()) {
                escaped = true;
                break;
            }
        }
        if (escaped) continue;
        std::string node = dir + "/" + rest;
        node = node.substr(0, node.rfind('/') + 1) + "generic";
        if (access(Platform::Path(node).c_str(), R_OK | W_OK) != 0) continue;
        CDRecorder r;
        r.kind = kDriveCdRom;
        r.argument = "-dev=" + node;
        // The recorder entry's field holds 55 characters: a longer argument
        // would name another device when cut, so the drive is left out.
        if (r.argument.size() > 55) continue;
        r.root[0] = char16_t(u'A' + letter);
        r.root[1] = u':';
        r.root[2] = u'\\';
        out->push_back(r);
    }
}

void LinuxMountManager::RescanRemovable() {
    std::vector<std::string> removable;
    RemovableDeviceList(&removable);
    for (auto it = removable_letters_.begin(); it != removable_letters_.end();) {
        if (std::find(removable.begin(), removable.end(), it->first) != removable.end()) {
            ++it;
            continue;
        }
        // Only the handler this map names leaves its letter.
        auto* h = dynamic_cast<RemovableHandler*>(Slot(it->second));
        if (h && h->DevicePath() == it->first) ClearSlot(it->second, h);
        it = removable_letters_.erase(it);
    }
    uint32_t i = 0;
    for (const std::string& path : removable) {
        if (removable_letters_.count(path)) continue;
        i = NextEmptyLetter(i);
        if (i >= kDrives) break;
        auto* h = new RemovableHandler(path);
        if (!PutHandler(i, h)) {
            delete h;
            break;
        }
        removable_letters_[path] = i;
        ++i;
    }
}

void LinuxMountManager::ReleaseDrives() {
    MountManager::ReleaseHandlers();
    // The letters went with the handlers: a stale entry would later clear
    // whatever the letter holds by then.
    removable_letters_.clear();
    scanned_ = false;
}
