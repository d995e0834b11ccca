/*
 * Plays a framebuffer device on top of an ordinary file, which must exist before open. The
 * information calls answer from the configured mode, map gives the program the file's bytes as
 * video memory, and putColourMap records each load. For a picture, memory reads the file back,
 * colours turns the bytes into RGB with the mode and the recorded maps, and GrWritePng stores the
 * result. One mutex guards the descriptor list, the recorded maps and the open count; the mode
 * stays fixed after construction.
 */
#include "graphics/standin/fb_standin.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "graphics/colour_model.h"
#include "processor/byte_order.h"

// The line length has to be settled first because the memory size is derived from it. 640 x 480 at
// 8 bits gives lines of 640 bytes and 307200 bytes in all. Bits are rounded up to whole bytes, so
// 4 bits count as one byte per pixel.
void GrFbStandin::complete() {
    if (mode_.lineLength == 0) mode_.lineLength = mode_.xres * ((mode_.bitsPerPixel + 7) / 8);
    if (mode_.smemLength == 0) mode_.smemLength = mode_.lineLength * mode_.yres;
}

bool GrFbStandin::createFile(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // O_TRUNC has emptied the file, so growing it again yields nothing but zero bytes.
    const bool ok = ftruncate(fd, off_t(mode_.smemLength)) == 0;
    ::close(fd);
    return ok;
}

int32_t GrFbStandin::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
    ++opens_;
    return fd;
}

bool GrFbStandin::ours(int32_t fd) const {
    // This takes the mutex, which is not recursive, so ours must not be called with it held;
    // close, which holds it, searches fds_ directly.
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(fds_.begin(), fds_.end(), fd) != fds_.end();
}

bool GrFbStandin::readFixed(int32_t fd, GrFbFixedInfo& out) {
    // The failure flag is not reset here, so reads keep failing until the test clears it.
    if (!ours(fd) || failFixed) {
        errno = ENOTTY;
        return false;
    }
    out.smemLength = mode_.smemLength;
    out.lineLength = mode_.lineLength;
    return true;
}

bool GrFbStandin::readVariable(int32_t fd, GrFbVariableInfo& out) {
    if (!ours(fd) || failVariable) {
        errno = ENOTTY;
        return false;
    }
    out.xres = mode_.xres;
    out.yres = mode_.yres;
    out.bitsPerPixel = mode_.bitsPerPixel;
    out.redLength = mode_.redLength;
    out.greenLength = mode_.greenLength;
    out.blueLength = mode_.blueLength;
    out.transpLength = mode_.transpLength;
    return true;
}

bool GrFbStandin::putColourMap(int32_t fd, const GrFbColourMap& map) {
    if (!ours(fd)) {
        errno = ENOTTY;
        return false;
    }
    // The channels are copied because the record outlives the caller's arrays. A null channel
    // becomes an empty vector, which colours skips, so earlier values of that channel stay in
    // force.
    ColourMapCall call{map.start, map.length, {}, {}, {}, map.transp != nullptr};
    if (map.red) call.red.assign(map.red, map.red + map.length);
    if (map.green) call.green.assign(map.green, map.green + map.length);
    if (map.blue) call.blue.assign(map.blue, map.blue + map.length);
    std::lock_guard<std::mutex> lock(mutex_);
    maps_.push_back(std::move(call));
    return true;
}

uint8_t* GrFbStandin::map(int32_t fd, uint32_t length) {
    if (!ours(fd) || failMap) {
        errno = ENODEV;
        return nullptr;
    }
    // MAP_SHARED carries the drawing through to the file, where memory reads it; a private mapping
    // would leave the file unchanged.
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    // Attaching also clears the controller's planes, so each new mapping of a 4-bit mode starts
    // with all indexes 0.
    if (vga && mode_.bitsPerPixel == 4) vga->attach(static_cast<uint8_t*>(p), length);
    return static_cast<uint8_t*>(p);
}

void GrFbStandin::unmap(uint8_t* memory, uint32_t length) {
    if (memory) munmap(memory, length);
}

void GrFbStandin::close(int32_t fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(fds_.begin(), fds_.end(), fd);
    // A descriptor that is not in the list is left alone, since its number may belong to another
    // file of the process.
    if (it == fds_.end()) return;
    fds_.erase(it);
    ::close(fd);
}

std::vector<GrFbStandin::ColourMapCall> GrFbStandin::colourMaps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maps_;
}

int32_t GrFbStandin::openCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

int32_t GrFbStandin::openDescriptors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int32_t(fds_.size());
}

std::vector<uint8_t> GrFbStandin::memory(const std::string& path) const {
    std::vector<uint8_t> out(mode_.smemLength);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t done = 0;
    while (done < out.size()) {
        // pread may deliver less than asked, so the loop continues from done. End of file or an
        // error stops it, and the result is cut to the bytes really read.
        const ssize_t n = pread(fd, out.data() + done, out.size() - done, off_t(done));
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

std::vector<uint32_t> GrFbStandin::colours(const std::vector<uint8_t>& mem) const {
    const uint32_t w = mode_.xres, h = mode_.yres, bpp = mode_.bitsPerPixel;
    const uint32_t bytes = (bpp + 7) / 8;
    std::vector<uint32_t> out(size_t(w) * h, 0);
    const std::vector<ColourMapCall> maps = colourMaps();
    uint16_t palette[3][256] = {};
    // Replays the loads in the order they were made, so later ones override earlier ones. A load
    // of 10 entries from 250 fills 250 to 255 and drops the rest.
    for (const ColourMapCall& c : maps)
        for (uint32_t i = 0; i < c.length && c.start + i < 256; ++i) {
            if (i < c.red.size()) palette[0][c.start + i] = c.red[i];
            if (i < c.green.size()) palette[1][c.start + i] = c.green[i];
            if (i < c.blue.size()) palette[2][c.start + i] = c.blue[i];
        }
    const uint32_t depth = mode_.redLength + mode_.greenLength + mode_.blueLength;
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); };
    if (bpp == 4) {
        if (!vga) return out;
        // The planes hold eight pixels per byte, so a line of 640 pixels takes 80 bytes. The mem
        // argument plays no part in this mode.
        const std::vector<uint8_t> idx = vga->indexes(int32_t(w), int32_t(h), int32_t(w / 8));
        for (size_t i = 0; i < out.size(); ++i) out[i] = GrColors4::kPalette[idx[i] & 15];
        return out;
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t at = size_t(y) * mode_.lineLength + size_t(x) * bytes;
            // Pixels beyond a short buffer keep the initial 0, which is black.
            if (at + bytes > mem.size()) continue;
            const uint8_t* p = mem.data() + at;
            uint32_t c = 0;
            if (bpp == 8) {
                // Map entries have 16 bits; the upper byte is the 8-bit colour.
                c = rgb(palette[0][*p] >> 8, palette[1][*p] >> 8, palette[2][*p] >> 8);
            } else if (bpp == 16) {
                const uint32_t v = Processor::Bytes::GetLe16(p);
                // Channel lengths of 5, 5 and 5 add up to 15; any other sum is read as 5-6-5.
                // Multiplying before dividing spreads a channel over 0 to 255: 31 becomes 255 and
                // 16 becomes 131.
                if (depth == 15)
                    c = rgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31,
                            (v & 31) * 255 / 31);
                else
                    c = rgb(((v >> 11) & 31) * 255 / 31, ((v >> 5) & 63) * 255 / 63,
                            (v & 31) * 255 / 31);
            } else if (bpp == 24 || bpp == 32) {
                // Memory holds blue, green, red: the bytes 0x10, 0x20, 0x30 give 0x102030.
                c = rgb(p[2], p[1], p[0]);
            }
            out[size_t(y) * w + x] = c;
        }
    return out;
}

bool GrWritePng(const std::string& path, uint32_t width, uint32_t height,
                const std::vector<uint32_t>& colours) {
    if (colours.size() < size_t(width) * height) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero, so a
    // failing write below ends in the same branch as a failed creation. png must be tested first
    // because png_jmpbuf uses it.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = colours[size_t(y) * width + x];
            row[3 * x] = uint8_t(c);
            row[3 * x + 1] = uint8_t(c >> 8);
            row[3 * x + 2] = uint8_t(c >> 16);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose writes out what is still buffered, so a full disk may show only here.
    return std::fclose(f) == 0;
}

bool GrFbStandin::savePng(const std::string& memoryPath, const std::string& pngPath) const {
    return GrWritePng(pngPath, mode_.xres, mode_.yres, colours(memory(memoryPath)));
}
