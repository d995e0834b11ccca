/*
 * Emulates the graphics controller of a 16-colour planar screen. Four planes each hold one bit per
 * pixel; a read fills the latches, and a write combines its value with registers and latches into
 * the planes. attach must come first, as accesses outside its window are only counted. indexes
 * turns the planes back into pixels.
 */
#include "graphics/standin/vga_standin.h"

void GrVgaStandin::attach(const uint8_t* base, size_t length) {
    base_ = base;
    length_ = length;
    for (auto& p : planes_) p.assign(length, 0);
}

bool GrVgaStandin::requestPorts() {
    ++portRequests;
    return grantPorts;
}

void GrVgaStandin::writeRegister(uint16_t word) {
    log.push_back({'r', 0, word});
    // The low byte selects the register and the high byte is its value: 0x0205 puts 2 into
    // register 5.
    const uint8_t index = uint8_t(word & 0xFF);
    if (index < 9) regs_[index] = uint8_t(word >> 8);
}

bool GrVgaStandin::offsetOf(const uint8_t* address, size_t& offset) {
    if (!base_ || address < base_ || address >= base_ + length_) {
        ++outside;
        return false;
    }
    offset = size_t(address - base_);
    return true;
}

uint8_t GrVgaStandin::read(const uint8_t* address) {
    size_t at;
    if (!offsetOf(address, at)) return 0;
    log.push_back({'l', uint32_t(at), 0});
    // All four latches are loaded, whichever plane is returned. A masked write relies on such a
    // read at its address, because the bits it keeps come from the latches.
    for (int k = 0; k < 4; ++k) latch_[k] = planes_[k][at];
    return planes_[regs_[4] & 3][at];
}

void GrVgaStandin::write(uint8_t* address, uint8_t value) {
    size_t at;
    if (!offsetOf(address, at)) return;
    log.push_back({'w', uint32_t(at), value});
    const uint32_t mode = regs_[5] & 3;
    if (mode == 1) {
        for (int k = 0; k < 4; ++k) planes_[k][at] = latch_[k];
        return;
    }
    const uint32_t rotate = regs_[3] & 7;
    const uint32_t function = (regs_[3] >> 3) & 3;
    // Rotates right: 0x01 by 1 gives 0x80. The & 7 turns the left shift of 8 into 0 when rotate is
    // 0.
    const uint8_t rotated = uint8_t(((value >> rotate) | (value << ((8 - rotate) & 7))) & 0xFF);
    uint8_t mask = regs_[8];
    if (mode == 3) mask = uint8_t(mask & rotated);
    for (int k = 0; k < 4; ++k) {
        uint8_t d;
        if (mode == 2)
            d = ((value >> k) & 1) ? 0xFF : 0x00;
        else if (mode == 3 || ((regs_[1] >> k) & 1))
            d = ((regs_[0] >> k) & 1) ? 0xFF : 0x00;
        else
            d = rotated;
        const uint8_t l = latch_[k];
        switch (function) {
            case 1:
                d = uint8_t(d & l);
                break;
            case 2:
                d = uint8_t(d | l);
                break;
            case 3:
                d = uint8_t(d ^ l);
                break;
            default:
                break;
        }
        // With mask 0xF0, d 0xFF and latch 0x0A the plane gets 0xFA.
        planes_[k][at] = uint8_t((d & mask) | (l & ~mask));
    }
}

void GrVgaStandin::fill(uint8_t* address, uint8_t value, size_t n) {
    for (size_t i = 0; i < n; ++i) write(address + i, value);
}

uint8_t GrVgaStandin::index(size_t offset, int32_t bit) const {
    uint8_t v = 0;
    // Bit 0 is the leftmost pixel, stored in the byte's top bit.
    for (int k = 0; k < 4; ++k) v = uint8_t(v | (((planes_[k][offset] >> (7 - bit)) & 1) << k));
    return v;
}

std::vector<uint8_t> GrVgaStandin::indexes(int32_t width, int32_t height,
                                           int32_t lineLength) const {
    std::vector<uint8_t> out(size_t(width) * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = size_t(y) * size_t(lineLength) + size_t(x / 8);
            if (at < length_) out[size_t(y) * size_t(width) + size_t(x)] = index(at, x & 7);
        }
    return out;
}
