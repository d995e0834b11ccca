#include "recovery/wakemend/zone_install.h"

#include <memory>

#include "recovery/wakemend/activation_script.h"
#include "recovery/wakemend/recovery_kit.h"
#include "recovery/wakemend/zone_settings.h"

namespace Recovery {

namespace {

bool Has(i_dir* dir, const char16_t* name) {
    if (!dir) return false;
    std::unique_ptr<i_dir::iterator> it(dir->FindEntry(name));
    dir->ResetError();
    return it != nullptr;
}

}  // namespace

const char16_t* InstallFailureText(InstallFailure f) {
    switch (f) {
        case InstallFailure::kNone:
            return u"";
        case InstallFailure::kZoneNotFound:
            return u"Failed to find Qorvane Lockzone.";
        case InstallFailure::kWriteBootSector:
            return u"Failed to write the boot sector.";
        case InstallFailure::kReadBootSector:
            return u"Failed to read the boot sector.";
        case InstallFailure::kNoBootDisk:
            return u"Disk is not accessible when booting your computer.";
        case InstallFailure::kCopyFiles:
            return u"Failed to copy files to Qorvane Lockzone.";
        case InstallFailure::kSavePassword:
            return u"Failed to save password for Qorvane Lockzone.";
        case InstallFailure::kChangePassword:
            return u"Failed to change password for Qorvane Lockzone.";
    }
    return u"";
}

InstallFailure InstallZoneFiles(rio_dir* zone_root, const ZoneFilesRequest& r, i_dir* kit,
                                i_dir* oem_root) {
    const bool change_only = (r.flags & ActivationFlag::ChangePassword) != 0;
    if (!r.settings_name.empty()) {
        if (!zone_root)
            return change_only ? InstallFailure::kChangePassword : InstallFailure::kCopyFiles;
        switch (WriteZoneSettings(zone_root, r.settings_name, r.password, r.question, r.answer)) {
            case ZoneSettingsResult::kWritten:
                break;
            case ZoneSettingsResult::kNotOpened:
                return change_only ? InstallFailure::kChangePassword : InstallFailure::kCopyFiles;
            case ZoneSettingsResult::kNotWritten:
                return InstallFailure::kSavePassword;
        }
    }
    if (change_only) return InstallFailure::kNone;
    // The kit goes only into the Lockzone: with force_copy, or for an
    // activation whose installed kit is incomplete. The OEM zone is no
    // Lockzone place and gets none, force_copy or not.
    const bool oem = (r.flags & ActivationFlag::Oem) != 0;
    const bool want =
        !oem && ((r.flags & ActivationFlag::ForceCopy) ||
                 ((r.flags & ActivationFlag::WriteBoot) && !IsKitInstalled(zone_root)));
    if (want && !CopyKit(kit, zone_root, oem_root)) return InstallFailure::kCopyFiles;
    return InstallFailure::kNone;
}

bool HasBootManagerLoader(i_dir* root) {
    if (!Has(root, u"trimvex.sys") || !Has(root, u"trimvex")) return false;
    std::unique_ptr<i_dir> folder(root->OpenDirectory(u"trimvex"));
    root->ResetError();
    return folder && (Has(folder.get(), u"bootsect.sys") || Has(folder.get(), u"x.bin"));
}

}  // namespace Recovery
