// The VGA graphics controller of the 16-colour planar mode, as the 4-bit
// screen store and the 4-bit cursor reach it: the request for its two ports
// (0x3CE, 0x3CF), 16-bit register writes to 0x3CE (index in the low byte,
// value in the high byte), and the reads and writes of video memory that go
// through it (a read loads the four latches; a write is combined by the
// write mode, function, bit mask and latches). The kernel back end uses the
// x86 port instructions and the mapped memory; a machine without the
// hardware installs another back end (the tests' controller model).
//
// Callers hold the screen lock: the registers are shared by everything that
// draws on the 4-bit screen.
#pragma once

#include <cstddef>
#include <cstdint>

class GrVga {
public:
    virtual ~GrVga() = default;
    // False when the process cannot have the ports.
    virtual bool requestPorts() = 0;
    virtual void writeRegister(uint16_t word) = 0;
    virtual uint8_t read(const uint8_t* address) = 0;
    virtual void write(uint8_t* address, uint8_t value) = 0;
    // n writes of value to n bytes from address.
    virtual void fill(uint8_t* address, uint8_t value, size_t n) = 0;

    static GrVga& current();
    // Installs a back end (null: the kernel's again); not while a screen is open.
    static void install(GrVga* vga);
};

// Register words of the store and the cursor.
namespace GrVgaWord {
constexpr uint16_t WriteMode1 = 0x0105, WriteMode2 = 0x0205, WriteMode0 = 0x0005;
constexpr uint16_t FunctionXor = 0x1803, FunctionReplace = 0x0003;
constexpr uint16_t EnableSetResetAll = 0x0F01;
inline uint16_t BitMask(uint8_t mask) {
    return uint16_t((uint16_t(mask) << 8) | 0x08);
}
}  // namespace GrVgaWord
