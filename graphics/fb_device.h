// The framebuffer device as the screen set-up reaches it: open by path,
// fixed and variable screen information, colour map and a shared mapping.
// The kernel back end issues the framebuffer ioctls; a machine without a
// framebuffer installs another back end (the tests' file-backed screen).
#pragma once

#include <cstdint>
#include <string>

// The fields the set-up reads of fb_fix_screeninfo.
struct GrFbFixedInfo {
    uint32_t smemLength = 0;  // length of the video memory
    uint32_t lineLength = 0;  // bytes from one scan line to the next
};

// The fields the set-up reads of fb_var_screeninfo.
struct GrFbVariableInfo {
    uint32_t xres = 0, yres = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t redLength = 0, greenLength = 0, blueLength = 0, transpLength = 0;
};

struct GrFbColourMap {
    uint32_t start = 0;
    uint32_t length = 0;
    const uint16_t* red = nullptr;
    const uint16_t* green = nullptr;
    const uint16_t* blue = nullptr;
    const uint16_t* transp = nullptr;
};

class GrFbDevice {
public:
    virtual ~GrFbDevice() = default;
    // A descriptor (close-on-exec) or -1 with errno set.
    virtual int32_t open(const std::string& path) = 0;
    // False with errno set.
    virtual bool readFixed(int32_t fd, GrFbFixedInfo& out) = 0;
    virtual bool readVariable(int32_t fd, GrFbVariableInfo& out) = 0;
    virtual bool putColourMap(int32_t fd, const GrFbColourMap& map) = 0;
    // Shared read-write mapping from offset 0; null with errno set.
    virtual uint8_t* map(int32_t fd, uint32_t length) = 0;
    virtual void unmap(uint8_t* memory, uint32_t length) = 0;
    virtual void close(int32_t fd) = 0;

    // The back end in use: the kernel's unless one was installed.
    static GrFbDevice& current();
    // Installs a back end (null: the kernel's again); not while a screen is open.
    static void install(GrFbDevice* device);
};
