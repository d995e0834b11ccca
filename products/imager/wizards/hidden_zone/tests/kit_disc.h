// A disc holding the boot-time recovery kit for the wizards' cases that
// make a new zone (which holds no kit yet): an ISO image made by xorriso
// with the kit folder, in the first CD-ROM drive of a platform root, served
// by the device-control stand-in through fuseiso; the activation's drive
// list is the mount manager's root while the object lives.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/standin/device_control_standin.h"
#include "processor/string.h"
#include "recovery/activation/activate_operation.h"
#include "recovery/wakemend/recovery_kit.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace ZoneKitDisc {

// The kit discs' drives: the CD-ROM nodes of the platform root only, none
// of the machine's removable devices.
class DiscManager : public LinuxMountManager {
protected:
    void RemovableDeviceList(std::vector<std::string>* out) override { out->clear(); }
};

class KitDisc {
public:
    // Why a disc cannot be served here; empty when it can.
    static std::string Unavailable() {
        if (!TestSupport::IsRoot()) return "fuse mounts need root";
        if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
        for (const char* t : {"xorriso", "fuseiso"})
            if (!TestSupport::HaveTool(t)) return TestSupport::MissingTool(t);
        return {};
    }
    // Each kit file's text on the disc.
    static std::string Content(const Recovery::KitFile& k) {
        return "disc kit file " + Processor::String(k.source).ToUtf8() + "\n";
    }
    // Ok() tells whether the disc was made.
    explicit KitDisc(const TestSupport::TempDir& tmp) : root_("zone-kit-disc") {
        const std::string tree = tmp.File("disc");
        const std::string kit = tree + "/" + Processor::String(Recovery::kKitFolder).ToUtf8();
        std::filesystem::create_directories(kit);
        for (const Recovery::KitFile& k : Recovery::kKitFiles)
            std::ofstream(kit + "/" + Processor::String(k.source).ToUtf8(), std::ios::binary)
                << Content(k);
        const std::string iso = tmp.File("kit.iso");
        ok_ = TestSupport::RunTool({"xorriso", "-outdev", iso, "-joliet", "on", "-rockridge", "on",
                                    "-map", tree, "/", "-commit"})
                  .status == 0;
        std::filesystem::create_directories(root_.at("/mnt"));
        root_.write("/dev/sr0", "");
        std::filesystem::copy_file(iso, root_.at("/dev/sr0"),
                                   std::filesystem::copy_options::overwrite_existing);
        manager_.begin();
        Recovery::SetActivationDriveList([this]() -> i_dir* { return manager_.RootDirectory(); });
    }
    ~KitDisc() {
        Recovery::SetActivationDriveList([]() -> i_dir* { return nullptr; });
        manager_.unmount_all();
    }
    KitDisc(const KitDisc&) = delete;
    KitDisc& operator=(const KitDisc&) = delete;
    bool Ok() const { return ok_; }

private:
    TestSupport::PlatformRoot root_;
    DeviceControlStandIn control_;
    DiscManager manager_;
    bool ok_ = false;
};

}  // namespace ZoneKitDisc
