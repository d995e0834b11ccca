#include "graphics/fb_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace {

class KernelFbDevice final : public GrFbDevice {
public:
    int32_t open(const std::string& path) override {
        return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    bool readFixed(int32_t fd, GrFbFixedInfo& out) override {
        fb_fix_screeninfo fix{};
        if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) return false;
        out.smemLength = fix.smem_len;
        out.lineLength = fix.line_length;
        return true;
    }
    bool readVariable(int32_t fd, GrFbVariableInfo& out) override {
        fb_var_screeninfo var{};
        if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) return false;
        out.xres = var.xres;
        out.yres = var.yres;
        out.bitsPerPixel = var.bits_per_pixel;
        out.redLength = var.red.length;
        out.greenLength = var.green.length;
        out.blueLength = var.blue.length;
        out.transpLength = var.transp.length;
        return true;
    }
    bool putColourMap(int32_t fd, const GrFbColourMap& map) override {
        fb_cmap cmap{};
        cmap.start = map.start;
        cmap.len = map.length;
        cmap.red = const_cast<uint16_t*>(map.red);
        cmap.green = const_cast<uint16_t*>(map.green);
        cmap.blue = const_cast<uint16_t*>(map.blue);
        cmap.transp = const_cast<uint16_t*>(map.transp);
        return ioctl(fd, FBIOPUTCMAP, &cmap) == 0;
    }
    uint8_t* map(int32_t fd, uint32_t length) override {
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    void unmap(uint8_t* memory, uint32_t length) override {
        if (memory) munmap(memory, length);
    }
    void close(int32_t fd) override {
        if (fd >= 0) ::close(fd);
    }
};

KernelFbDevice& Kernel() {
    static KernelFbDevice device;
    return device;
}

std::atomic<GrFbDevice*> installed{nullptr};

}  // namespace

GrFbDevice& GrFbDevice::current() {
    GrFbDevice* d = installed.load();
    return d ? *d : Kernel();
}

void GrFbDevice::install(GrFbDevice* device) {
    installed.store(device);
}
