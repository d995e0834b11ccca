// The VGA graphics controller for machines without one: a model of its
// registers (set/reset, enable set/reset, function select with rotation,
// read map select, graphics mode, bit mask), four latches and four bit
// planes behind the window of video memory that the stand-in framebuffer
// maps. Reads load the latches; writes go through write modes 0 to 3, the
// function (replace, and, or, exclusive-or) and the bit mask, as the
// hardware combines them. Every register write, latch read and memory
// write is logged for the tests; an access outside the window is counted
// and ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/vga.h"

class GrVgaStandin final : public GrVga {
public:
    struct Op {
        char kind;  // 'r' register word, 'l' latch read, 'w' memory write
        uint32_t offset;
        uint16_t value;
    };

    // The window the framebuffer stand-in mapped; the planes are cleared.
    void attach(const uint8_t* base, size_t length);

    bool requestPorts() override;
    void writeRegister(uint16_t word) override;
    uint8_t read(const uint8_t* address) override;
    void write(uint8_t* address, uint8_t value) override;
    void fill(uint8_t* address, uint8_t value, size_t n) override;

    // The colour index of a pixel: byte `offset` of the window, bit 7 the
    // leftmost of its eight pixels.
    uint8_t index(size_t offset, int32_t bit) const;
    // The indexes of a width x height screen of lineLength bytes per row.
    std::vector<uint8_t> indexes(int32_t width, int32_t height, int32_t lineLength) const;
    uint8_t plane(int32_t k, size_t offset) const { return planes_[k][offset]; }
    uint8_t reg(int32_t index) const { return regs_[index]; }

    bool grantPorts = true;
    int32_t portRequests = 0;
    int32_t outside = 0;
    std::vector<Op> log;

private:
    bool offsetOf(const uint8_t* address, size_t& offset);

    const uint8_t* base_ = nullptr;
    size_t length_ = 0;
    std::vector<uint8_t> planes_[4];
    uint8_t latch_[4] = {};
    uint8_t regs_[9] = {};
};
