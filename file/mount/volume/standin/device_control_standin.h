// Stand-in for the kernel requests of floppy, removable and CD-ROM drives
// on a machine that has none: the nodes are image files under the platform
// root; a geometry is kept per node and a medium-changed flag that the test
// raises, reported (and cleared) by the next change query.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "file/mount/volume/device_control.h"

class DeviceControlStandIn : public DeviceControl {
public:
    // Installs itself; the destructor puts the previous one back.
    DeviceControlStandIn();
    ~DeviceControlStandIn() override;

    bool GetFloppyGeometry(int fd, const std::string& node, FloppyGeometry* out) override;
    bool SetFloppyGeometry(const std::string& node, const FloppyGeometry& geometry) override;
    bool FloppyChanged(int fd, const std::string& node) override;
    int CdMediaChanged(int fd, const std::string& node) override;
    void CdClearOptions(int fd, const std::string& node) override;
    void DoorUnlock(int fd, const std::string& node) override;
    uint32_t SectorSize(int fd, const std::string& node) override;
    // iso9660 images are served read-only by fuseiso (nosuid, nodev); udf
    // and every other type are refused (ENODEV), as by a kernel without
    // those modules.
    int Mount(const std::string& source, const std::string& target, const char* type,
              unsigned long flags, const char* data) override;
    int Unmount(const std::string& target, int flags) override;

    // Every type asked for, in order, and the flags and data of the last.
    std::vector<std::string> mount_types;
    unsigned long last_flags = 0;
    std::string last_data;

    void SetGeometry(const std::string& node, const FloppyGeometry& geometry);
    FloppyGeometry Geometry(const std::string& node);
    uint32_t GeometrySets(const std::string& node);
    void ChangeMedium(const std::string& node);
    uint32_t DoorUnlocks(const std::string& node);
    uint32_t OptionClears(const std::string& node);

private:
    struct Node {
        FloppyGeometry geometry;
        bool changed = false;
        uint32_t sets = 0;
        uint32_t unlocks = 0;
        uint32_t clears = 0;
    };
    bool TakeChanged(const std::string& node);

    std::mutex mutex_;
    std::map<std::string, Node> nodes_;
    DeviceControl* previous_;
};
