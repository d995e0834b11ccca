// The pixel store of the 16-colour planar screen. Video memory is a window
// onto four bit planes: byte y x lineLength + x / 8 holds, in each plane,
// one bit of each of eight pixels (bit 7 the leftmost), plane k bit k of the
// colour index. Every write goes through the graphics controller in write
// mode 2: set the bit mask, read the byte (which loads the latches with the
// pixels the mask keeps), write the index. Inverting writes 0xFF with the
// exclusive-or function and switches back to replace before returning.
//
// The store writes only: it has no way to read pixels back (getPixel gives
// index 0), so blending uses the background colour as the destination.
// Inside every scope the controller is in write mode 2 with function
// replace.
#pragma once

#include <cstdint>
#include <cstring>

#include "graphics/screen_context.h"
#include "graphics/vga.h"

class GrSurface4 : public GrScreenContextBase {
public:
    static constexpr int32_t kBytes = 1;
    static constexpr bool kPlanar = true;
    using Pixel = uint8_t;

    struct AccessScope {
        template <class Ctx, class Area>
        AccessScope(Ctx&, const Area& area) : lock(area) {
            GrVga::current().writeRegister(GrVgaWord::WriteMode2);
        }
        GrScreenLock lock;
    };
    // The cursor's transfers, under its own lock: the mode it left may be
    // write mode 1.
    struct RawAccessScope {
        template <class Ctx>
        RawAccessScope(Ctx&, const GrRect&) {
            GrVga::current().writeRegister(GrVgaWord::WriteMode2);
        }
    };

    GrSurface4(const GrRegion& visible, int32_t x, int32_t y)
        : GrScreenContextBase(visible, x, y) {}

    static void setBitMask(uint8_t mask) {
        GrVga::current().writeRegister(GrVgaWord::BitMask(mask));
    }
    // A masked write of one byte: the latch read, then the index.
    static void maskedWrite(uint8_t* p, uint8_t mask, uint8_t index) {
        GrVga& vga = GrVga::current();
        vga.writeRegister(GrVgaWord::BitMask(mask));
        vga.read(p);
        vga.write(p, index);
    }
    static Pixel getPixel(const uint8_t*, int32_t) { return 0; }
    static void setPixel(uint8_t* row, int32_t x, Pixel index) {
        maskedWrite(row + x / 8, uint8_t(0x80 >> (x & 7)), index);
    }
    static void invertPixel(uint8_t* row, int32_t x) {
        GrVga& vga = GrVga::current();
        vga.writeRegister(GrVgaWord::FunctionXor);
        setPixel(row, x, 0xFF);
        vga.writeRegister(GrVgaWord::FunctionReplace);
    }
    static void fillRun(uint8_t* row, int32_t x, int32_t n, Pixel index) {
        runWalk(row, x, n, index, false);
    }
    static void invertRun(uint8_t* row, int32_t x, int32_t n) {
        GrVga& vga = GrVga::current();
        vga.writeRegister(GrVgaWord::FunctionXor);
        runWalk(row, x, n, 0xFF, true);
        vga.writeRegister(GrVgaWord::FunctionReplace);
    }
    // Pixel x + i gets src[i], one bit mask per pixel.
    static void copyRun(uint8_t* row, int32_t x, const uint8_t* src, int32_t n) {
        uint8_t* p = row + x / 8;
        uint8_t m = uint8_t(0x80 >> (x & 7));
        for (int32_t i = 0; i < n; ++i) {
            maskedWrite(p, m, src[i]);
            m = uint8_t(m >> 1);
            if (m == 0) {
                ++p;
                m = 0x80;
            }
        }
    }
    // n pixels down from (x, y) with the stipple column of x: the bit mask
    // is set once. Copy (op 4): fg where the stipple bit is set, bg where it
    // is clear unless transparent; any other op inverts where set or opaque.
    void planarColumn(int32_t x, int32_t y, int32_t n, uint8_t fg, uint8_t bg, int32_t op) {
        if (n <= 0) return;
        GrVga& vga = GrVga::current();
        const bool invert = op != kRasterCopy;
        if (invert) {
            vga.writeRegister(GrVgaWord::FunctionXor);
            fg = bg = 0xFF;
        }
        uint8_t* p = rowAddress(y) + x / 8;
        setBitMask(uint8_t(0x80 >> (x & 7)));
        const uint8_t c = uint8_t(1u << (x & 7));
        for (int32_t r = y; r < y + n; ++r, p += GrScreen::lineLength) {
            const bool on = (stippleRows[r & 7] & c) != 0;
            if (!on && stippleTransparent) continue;
            vga.read(p);
            vga.write(p, on ? fg : bg);
        }
        if (invert) vga.writeRegister(GrVgaWord::FunctionReplace);
    }

private:
    // The byte walk of a run: masked first and last bytes, whole bytes
    // between with one mask of 0xFF (read first only when inverting).
    static void runWalk(uint8_t* row, int32_t x, int32_t n, uint8_t index, bool readWhole) {
        if (n <= 0) return;
        GrVga& vga = GrVga::current();
        uint8_t* p = row + x / 8;
        const int32_t b = x & 7;
        if (b != 0) {
            const int32_t d = 8 - b;
            if (n <= d) {
                maskedWrite(p, uint8_t(((1u << n) - 1) << (d - n)), index);
                return;
            }
            maskedWrite(p, uint8_t((1u << d) - 1), index);
            n -= d;
            ++p;
        }
        if (n > 7) {
            setBitMask(0xFF);
            const int32_t whole = n / 8;
            if (readWhole) {
                for (int32_t i = 0; i < whole; ++i) {
                    vga.read(p + i);
                    vga.write(p + i, index);
                }
            } else {
                vga.fill(p, index, size_t(whole));
            }
            p += whole;
            n &= 7;
        }
        if (n != 0) maskedWrite(p, uint8_t((0xFF << (8 - n)) & 0xFF), index);
    }
};

using GrScreenContext4 = GrGenericContext<GrSurface4, GrColors4>;
extern template class GrGenericContext<GrSurface4, GrColors4>;
