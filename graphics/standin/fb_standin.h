// A file-backed framebuffer for machines without one: the video memory is a
// plain file at the device's path (redirected under the platform root), the
// screen information is the configured mode, colour-map loads are recorded,
// and the memory can be saved as a PNG picture. It never counts as the real
// device; the screen code reaches it through the same device interface.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/fb_device.h"
#include "graphics/standin/vga_standin.h"

// Writes colours (0x00BBGGRR, row by row) as an RGB PNG; false on failure.
bool GrWritePng(const std::string& path, uint32_t width, uint32_t height,
                const std::vector<uint32_t>& colours);

class GrFbStandin final : public GrFbDevice {
public:
    struct Mode {
        uint32_t xres = 640, yres = 480, bitsPerPixel = 8;
        uint32_t redLength = 0, greenLength = 0, blueLength = 0, transpLength = 0;
        uint32_t lineLength = 0;  // 0: xres x bytes per pixel
        uint32_t smemLength = 0;  // 0: lineLength x yres
    };
    struct ColourMapCall {
        uint32_t start, length;
        std::vector<uint16_t> red, green, blue;
        bool hasTransp;
    };

    explicit GrFbStandin(const Mode& mode) : mode_(mode) { complete(); }

    // Creates the memory file (zero-filled) at an absolute path; false on failure.
    bool createFile(const std::string& path) const;
    const Mode& mode() const { return mode_; }

    // The graphics controller of a 4-bit mode: each mapping attaches it to
    // the mapped window (install it as the VGA back end as well).
    GrVgaStandin* vga = nullptr;

    // Failures to inject: the next information reads or the mapping fail.
    bool failFixed = false, failVariable = false, failMap = false;

    // What happened through the interface.
    std::vector<ColourMapCall> colourMaps() const;
    int32_t openCount() const;
    int32_t openDescriptors() const;

    // The memory file's bytes as they are now.
    std::vector<uint8_t> memory(const std::string& path) const;
    // The visible screen as RGB colours (0x00BBGGRR), read in the mode's
    // layout (8 bits through the last colour map loaded, 4 bits from the
    // controller's planes in the standard 16 colours).
    std::vector<uint32_t> colours(const std::vector<uint8_t>& memory) const;
    // Saves the visible screen as an RGB PNG; false on failure.
    bool savePng(const std::string& memoryPath, const std::string& pngPath) const;

    int32_t open(const std::string& path) override;
    bool readFixed(int32_t fd, GrFbFixedInfo& out) override;
    bool readVariable(int32_t fd, GrFbVariableInfo& out) override;
    bool putColourMap(int32_t fd, const GrFbColourMap& map) override;
    uint8_t* map(int32_t fd, uint32_t length) override;
    void unmap(uint8_t* memory, uint32_t length) override;
    void close(int32_t fd) override;

private:
    void complete();
    bool ours(int32_t fd) const;

    Mode mode_;
    mutable std::mutex mutex_;
    std::vector<int32_t> fds_;
    std::vector<ColourMapCall> maps_;
    int32_t opens_ = 0;
};
