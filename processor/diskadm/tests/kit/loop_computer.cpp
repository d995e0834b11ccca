#include "processor/diskadm/tests/kit/loop_computer.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <string>

#include "processor/diskadm/da_param_ids.h"
#include "storage/disk_u.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"

namespace TestSupport {
namespace {

// The one disk the emulated computer is given; the layer makes its source
// through a plain function, so the disk is handed over here.
std::shared_ptr<Fdisk::SimpleDisk> g_disk;
// The loop device's numbers, when the disk is to tell them.
bool g_tells_device = false;
uint32_t g_major = 0, g_minor = 0;
std::string g_name;

struct LoopSource : emulated_source {
    uint32_t disk_count() override { return 1; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n == 1 ? g_disk : nullptr;
    }
    bool block_device(uint32_t n, uint32_t* major, uint32_t* minor) override {
        if (n != 1 || !g_tells_device) return false;
        *major = g_major;
        *minor = g_minor;
        return true;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1) return false;
        out->bios_number = 0x80;
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Loop disk");
        // A disk that tells its device is named by it, as a local disk is.
        if (g_tells_device)
            std::snprintf(out->system_name, sizeof out->system_name, "%s", g_name.c_str());
        return true;
    }
};

std::unique_ptr<emulated_source> MakeLoopSource() {
    return std::make_unique<LoopSource>();
}

// Disk speed measurements end at their first reading.
uint64_t FastClock() {
    static uint64_t t = 0;
    return t += 600;
}

}  // namespace

LoopComputer::LoopComputer(const std::string& image, const LoopOptions& options, uint32_t flags,
                           bool tells_device)
    : loop_(image, options) {
    g_tells_device = false;
    if (!loop_.Ok()) {
        why_ = loop_.Why();
        return;
    }
    bool ok = false;
    disk_ = std::make_shared<disk_u>(nullptr, loop_.Device(), &ok);
    if (!ok) {
        why_ = "cannot open " + loop_.Device();
        disk_.reset();
        return;
    }
    g_disk = disk_;
    struct stat st {};
    if (tells_device && ::stat(loop_.Device().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        g_major = major(st.st_rdev);
        g_minor = minor(st.st_rdev);
        const std::string& device = loop_.Device();
        g_name = device.substr(device.rfind('/') + 1);
        g_tells_device = true;
    }
    SetMeasureClock(FastClock);
    da_set_emulated_source_maker(&MakeLoopSource);
    da_init(flags);
    da_set_param(DaParam::kOpenEmulated, 0);
    if (da_get_param(DaParam::kError) != 0 || da_get_param(DaParam::kComputer) == 0)
        why_ = "the layer did not open the emulated computer over " + loop_.Device();
}

std::string LoopComputer::Close() {
    if (da_is_initialized()) da_shutdown();
    g_disk.reset();
    if (disk_) disk_->close_device();
    disk_.reset();
    SetMeasureClock(nullptr);
    return loop_.Detach();
}

LoopComputer::~LoopComputer() {
    Close();
}

}  // namespace TestSupport
