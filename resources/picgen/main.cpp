// picgen: draws the restore program's pictures as PNG files:
//   picgen banner OUT.png | mark OUT.png | congratulation OUT.png
// The banner is a tall strip fading from the program's blue to white with
// faint diagonal lines, the mark a ring with a tail, the congratulation a
// green disc with a white tick. Pixels outside a shape are transparent, so
// the pictures sit on any background.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> rgba;
    Picture(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t(w) * h * 4, 0) {}
    void put(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
};

bool Save(const Picture& pic, const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, pic.width, pic.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < pic.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&pic.rgba[size_t(y) * pic.width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

Picture Banner() {
    Picture p(48, 300);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const double t = double(y) / (p.height - 1);
            double r = 0x33 + t * (0xFF - 0x33), g = 0x66 + t * (0xFF - 0x66),
                   b = 0xCC + t * (0xFF - 0xCC);
            if ((x + y) % 12 == 0) r *= 0.9, g *= 0.9, b *= 0.95;
            p.put(x, y, uint8_t(r), uint8_t(g), uint8_t(b), 0xFF);
        }
    return p;
}

Picture Mark() {
    Picture p(48, 48);
    const double c = 23.5;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const double dx = x - c, dy = y - c, d = std::sqrt(dx * dx + dy * dy);
            const bool ring = d > 13 && d < 19;
            const bool tail = x >= 28 && x <= 44 && std::fabs(double(y) - double(x)) < 3.0;
            if (ring || tail) p.put(x, y, 0xF0, 0xF4, 0xFF, 0xFF);
        }
    return p;
}

Picture Congratulation() {
    Picture p(64, 64);
    const double c = 31.5;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const double dx = x - c, dy = y - c;
            if (dx * dx + dy * dy > 30.0 * 30.0) continue;
            // The tick: a short stroke down to (27, 44), a long one up to (48, 20).
            const double a = std::fabs((x - 16.0) - (y - 30.0));
            const double b = std::fabs((x - 27.0) + (y - 44.0));
            const bool shortStroke = x >= 15 && x <= 28 && a < 4.0;
            const bool longStroke = x >= 26 && x <= 49 && b < 4.0 && y <= 46;
            if (shortStroke || longStroke)
                p.put(x, y, 0xFF, 0xFF, 0xFF, 0xFF);
            else
                p.put(x, y, 0x2E, 0x9E, 0x44, 0xFF);
        }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: picgen banner|mark|congratulation OUT.png\n");
        return 2;
    }
    const char* what = argv[1];
    const Picture pic = std::strcmp(what, "banner") == 0 ? Banner()
                        : std::strcmp(what, "mark") == 0 ? Mark()
                                                         : Congratulation();
    if (!Save(pic, argv[2])) {
        std::fprintf(stderr, "picgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
