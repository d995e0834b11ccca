// picgen: draws the programs' pictures as PNG files:
//   picgen banner OUT.png | mark OUT.png | congratulation OUT.png
//   picgen manage-banner|manage-side|activate-banner|activate-side|link OUT.png
// The last five are the hidden-zone wizards' banner and side pictures
// (a disk with a padlock; a key cap with a turning arrow) and the link
// picture under the side picture.
// The banner is a tall strip fading from the program's blue to white with
// faint diagonal lines, the mark a ring with a tail, the congratulation a
// green disc with a white tick. Pixels outside a shape are transparent, so
// the pictures sit on any background.
//   picgen help-pictures OUT.h
// draws the help contents' three pictures (closed book, open book, page
// with a question mark) at 16 pixels, each a strip of three frames, and the
// help window's own picture at 32 and 16 pixels, and writes them as PNG
// bytes into a C++ header.
//   picgen options-picture OUT.h
// draws the Options dialog's picture (32 x 96: three option sliders one
// above the other, each a groove with its knob) and writes it as PNG bytes
// into a C++ header.
//   picgen da-pictures OUT.h
// draws the disk browsers' twelve pictures (computer, disk, collecting
// disk, primary, active primary, hidden primary, logical, hidden logical,
// free space, partition table, Lockzone, error cross) at 16, 32 and 48
// pixels, each a strip of three square frames (normal, selected, disabled),
// and the property pages' four 16-pixel pictures (general, details, file
// system, errors) in strips of the same kind, and writes them as PNG bytes
// into a C++ header.
//   picgen analysis-strip OUT.h
// draws the status picture of a partition being analysed (448 x 32: 14
// frames of 32 x 32, a disk platter under a magnifying glass that circles
// it, one step a frame) and writes it as PNG bytes into a C++ header.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The picture as PNG bytes; empty when libpng fails.
std::vector<uint8_t> Encode(const Picture& pic) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, &AppendBytes, nullptr);
    png_set_IHDR(png, info, pic.width, pic.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < pic.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&pic.rgba[size_t(y) * pic.width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool Save(const Picture& pic, const char* path) {
    const std::vector<uint8_t> bytes = Encode(pic);
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool written =
        !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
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

// ---- the disk browsers' pictures -------------------------------------------

struct Rgba {
    double r, g, b, a;
};

// Colour of a picture at (u, v) in [0, 1): none (alpha 0) outside its shape.
// The partition colours follow the browsers' default colour classes.
Rgba DaShape(int picture, double u, double v) {
    const Rgba none{0, 0, 0, 0};
    const auto in = [&](double x0, double y0, double x1, double y1) {
        return u >= x0 && u < x1 && v >= y0 && v < y1;
    };
    const auto edge = [&](double x0, double y0, double x1, double y1, double w) {
        return in(x0, y0, x1, y1) && !in(x0 + w, y0 + w, x1 - w, y1 - w);
    };
    const Rgba dark{0x30, 0x30, 0x38, 255};
    switch (picture) {
        case 0:  // the computer: a screen on a stand
            if (edge(0.06, 0.08, 0.94, 0.70, 0.08)) return dark;
            if (in(0.06, 0.08, 0.94, 0.70)) return {0x40, 0x80, 0xE0, 255};
            if (in(0.42, 0.70, 0.58, 0.82)) return dark;
            if (in(0.22, 0.82, 0.78, 0.92)) return dark;
            return none;
        case 1:  // a hard disk: a grey case with a green lamp
        case 2:  // the collecting disk of volumes: the case in the volume colour
        {
            const Rgba body =
                picture == 1 ? Rgba{0xB8, 0xB8, 0xC0, 255} : Rgba{0xCC, 0x66, 0x33, 255};
            if (picture == 2 && edge(0.14, 0.12, 0.98, 0.56, 0.07)) return dark;
            if (edge(0.02, 0.30, 0.90, 0.86, 0.07)) return dark;
            if (in(0.64, 0.62, 0.80, 0.74)) return {0x20, 0xD0, 0x40, 255};
            if (in(0.02, 0.30, 0.90, 0.86)) return body;
            if (picture == 2 && in(0.14, 0.12, 0.98, 0.56)) return body;
            return none;
        }
        case 3:  // primary partition
        case 4:  // active primary partition: with a green mark
        case 5:  // hidden primary partition: pale, with stripes
        case 6:  // logical partition
        case 7:  // hidden logical partition
        {
            const bool logical = picture >= 6;
            const bool hidden = picture == 5 || picture == 7;
            Rgba fill = logical ? Rgba{0x66, 0x66, 0xCC, 255} : Rgba{0xFF, 0xCC, 0x00, 255};
            if (picture == 4 && u > 0.55 && v > 0.55 && (u - 0.55) + (v - 0.55) < 0.42)
                return {0x10, 0xA0, 0x30, 255};
            if (edge(0.06, 0.14, 0.94, 0.86, 0.07)) return dark;
            if (!in(0.06, 0.14, 0.94, 0.86)) return none;
            if (hidden && (int((u + v) * 8) % 2) == 0)
                fill = {fill.r + (255 - fill.r) * 0.6, fill.g + (255 - fill.g) * 0.6,
                        fill.b + (255 - fill.b) * 0.6, 255};
            return fill;
        }
        case 8:  // free space: a dashed green outline
            if (edge(0.06, 0.14, 0.94, 0.86, 0.08) && (int((u + v) * 10) % 2) == 0)
                return {0x66, 0xCC, 0x33, 255};
            return none;
        case 9:  // a partition table: a grid
            if (edge(0.06, 0.10, 0.94, 0.90, 0.07)) return dark;
            if (in(0.06, 0.10, 0.94, 0.90) &&
                (std::fabs(v - 0.37) < 0.04 || std::fabs(v - 0.63) < 0.04 ||
                 std::fabs(u - 0.40) < 0.04))
                return dark;
            if (in(0.06, 0.10, 0.94, 0.90)) return {0xF0, 0xF0, 0xF0, 255};
            return none;
        case 10:  // the Lockzone: a padlock
        {
            const double dx = u - 0.5, dy = v - 0.42, d = std::sqrt(dx * dx + dy * dy);
            if (v < 0.44 && d > 0.17 && d < 0.27) return dark;
            if (in(0.18, 0.42, 0.82, 0.92)) {
                if (std::fabs(u - 0.5) < 0.05 && v > 0.56 && v < 0.78) return dark;
                return {0x99, 0x33, 0x33, 255};
            }
            return none;
        }
        default:  // 11, the error mark: a red cross
            if (std::fabs(u - v) < 0.12 || std::fabs(u + v - 1.0) < 0.12)
                return u > 0.08 && u < 0.92 && v > 0.08 && v < 0.92 ? Rgba{0xE0, 0x10, 0x10, 255}
                                                                    : none;
            return none;
    }
}

// One picture at `size` pixels: three frames one above the other. Each
// pixel is the mean of 4 x 4 samples, so the small sizes stay smooth.
template <class Shape>
Picture Strip(Shape shape, uint32_t size);

Picture DaPicture(int picture, uint32_t size) {
    return Strip([picture](double u, double v) { return DaShape(picture, u, v); }, size);
}

// The property pages' four pictures: the general page (a blue disc with a
// white "i"), a page of details (a sheet with lines), the file system (a
// folder) and the errors (a red disc with a white cross).
Rgba PropertyShape(int picture, double u, double v) {
    const Rgba none{0, 0, 0, 0}, white{0xFF, 0xFF, 0xFF, 255}, dark{0x30, 0x30, 0x38, 255};
    const auto in = [&](double x0, double y0, double x1, double y1) {
        return u >= x0 && u < x1 && v >= y0 && v < y1;
    };
    const double dx = u - 0.5, dy = v - 0.5, d = std::sqrt(dx * dx + dy * dy);
    switch (picture) {
        case 0:  // general
            if (d >= 0.47) return none;
            if (d >= 0.41) return {0x1E, 0x3C, 0x78, 255};
            if (in(0.43, 0.20, 0.57, 0.33) || in(0.43, 0.40, 0.57, 0.78)) return white;
            return {0x33, 0x66, 0xCC, 255};
        case 1:  // details
            if (!in(0.16, 0.06, 0.84, 0.94)) return none;
            if (!in(0.22, 0.12, 0.78, 0.88)) return dark;
            for (double y : {0.24, 0.42, 0.60})
                if (in(0.30, y, 0.70, y + 0.08)) return {0x33, 0x66, 0xCC, 255};
            return white;
        case 2:  // file system
            if (in(0.06, 0.16, 0.46, 0.30)) return {0xC8, 0x96, 0x28, 255};
            if (!in(0.06, 0.28, 0.94, 0.86)) return none;
            if (!in(0.12, 0.34, 0.88, 0.80)) return {0xA0, 0x70, 0x18, 255};
            return {0xF0, 0xC8, 0x50, 255};
        default:  // errors
            if (d >= 0.47) return none;
            if (std::fabs(dx - dy) < 0.09 && d < 0.30) return white;
            if (std::fabs(dx + dy) < 0.09 && d < 0.30) return white;
            return d >= 0.41 ? Rgba{0x80, 0x10, 0x10, 255} : Rgba{0xD0, 0x28, 0x28, 255};
    }
}

// One picture of `shape` at `size` pixels: three frames one above the
// other (normal, selected, disabled). Each pixel is the mean of 4 x 4
// samples, so the small sizes stay smooth.
template <class Shape>
Picture Strip(Shape shape, uint32_t size) {
    Picture p(size, size * 3);
    for (uint32_t frame = 0; frame < 3; ++frame)
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x) {
                double r = 0, g = 0, b = 0, a = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const Rgba c =
                            shape((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size);
                        r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
                    }
                if (a == 0) continue;
                r /= a, g /= a, b /= a, a /= 16;
                if (frame == 1) {  // selected: tinted with the selection blue
                    r = r * 0.6 + 0x31 * 0.4, g = g * 0.6 + 0x6A * 0.4, b = b * 0.6 + 0xC5 * 0.4;
                } else if (frame == 2) {  // disabled: grey and faint
                    const double l = 0.3 * r + 0.59 * g + 0.11 * b;
                    r = g = b = l * 0.5 + 0x80 * 0.5;
                    a *= 0.6;
                }
                p.put(x, frame * size + y, uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a));
            }
    return p;
}

Picture PropertyPicture(int picture) {
    return Strip([picture](double u, double v) { return PropertyShape(picture, u, v); }, 16);
}

// ---- the hidden-zone wizards' pictures -------------------------------------

// A padlock in [0, 1) coordinates of its box: the shackle above, the body
// below with a keyhole.
Rgba Padlock(double u, double v, Rgba body, Rgba line) {
    const double dx = u - 0.5, dy = v - 0.40, d = std::sqrt(dx * dx + dy * dy);
    if (v < 0.42 && d > 0.19 && d < 0.29) return line;
    if (u >= 0.16 && u < 0.84 && v >= 0.40 && v < 0.94) {
        const double kx = u - 0.5, ky = v - 0.60;
        if (kx * kx + ky * ky < 0.07 * 0.07 || (std::fabs(kx) < 0.035 && v > 0.60 && v < 0.80))
            return line;
        if (u < 0.20 || u >= 0.80 || v < 0.44 || v >= 0.90) return line;
        return body;
    }
    return {0, 0, 0, 0};
}

// A key cap seen from above: a rounded square with a darker rim and a
// green arrow turning back (the recovery started by a key at boot).
Rgba KeyCap(double u, double v) {
    const Rgba none{0, 0, 0, 0}, rim{0x50, 0x58, 0x68, 255}, top{0xE8, 0xEC, 0xF2, 255};
    const double cx = std::fabs(u - 0.5), cy = std::fabs(v - 0.5);
    const double r = 0.12, half = 0.44;
    auto inside = [&](double h) {
        const double ox = std::max(cx - (h - r), 0.0), oy = std::max(cy - (h - r), 0.0);
        return cx < h && cy < h && ox * ox + oy * oy < r * r;
    };
    if (!inside(half)) return none;
    if (!inside(half - 0.06)) return rim;
    const double dx = u - 0.5, dy = v - 0.5, d = std::sqrt(dx * dx + dy * dy);
    const double angle = std::atan2(dy, dx);
    // Three quarters of a ring, open at the upper right, with the arrow head
    // at its end.
    if (d > 0.17 && d < 0.25 && !(angle < 0 && angle > -1.4)) return {0x2E, 0x9E, 0x44, 255};
    if (u > 0.60 && u < 0.80 && v > 0.14 && v < 0.40 && (u - 0.60) + (0.40 - v) < 0.22 &&
        (u - 0.60) > (v - 0.14) * 0.2)
        return {0x2E, 0x9E, 0x44, 255};
    return top;
}

// A disk case (as the browsers draw it) with a padlock over its right end.
Rgba LockedDisk(double u, double v) {
    const Rgba dark{0x30, 0x30, 0x38, 255};
    if (u >= 0.46 && v >= 0.34) {
        const Rgba lock =
            Padlock((u - 0.46) / 0.54, (v - 0.34) / 0.66, {0x99, 0x33, 0x33, 255}, dark);
        if (lock.a > 0) return lock;
    }
    const bool body = u >= 0.02 && u < 0.82 && v >= 0.22 && v < 0.74;
    if (!body) return {0, 0, 0, 0};
    if (u < 0.07 || u >= 0.77 || v < 0.27 || v >= 0.69) return dark;
    if (u >= 0.58 && u < 0.70 && v >= 0.56 && v < 0.64) return {0x20, 0xD0, 0x40, 255};
    return {0xB8, 0xB8, 0xC0, 255};
}

// The shape at (u, v) over a w x h picture, 4 x 4 samples a pixel.
template <class Shape>
Picture Sampled(uint32_t w, uint32_t h, Shape shape) {
    Picture p(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const Rgba c = shape((x + (sx + 0.5) / 4) / w, (y + (sy + 0.5) / 4) / h);
                    r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
                }
            if (a == 0) continue;
            p.put(x, y, uint8_t(r / a), uint8_t(g / a), uint8_t(b / a), uint8_t(a / 16));
        }
    return p;
}

// The side picture: a tall strip from a pale tint at the top down to the
// wizard frame's banner blue (#3366CC) at the bottom, where it meets the
// column it stands in, faint diagonal lines, and the wizard's sign near
// the top.
Picture SidePicture(bool activate) {
    const uint32_t w = 120, h = 300;
    const Rgba top{0xA8, 0xBC, 0xEC, 255}, bottom{0x33, 0x66, 0xCC, 255};
    return Sampled(w, h, [&](double u, double v) {
        Rgba c{top.r + v * (bottom.r - top.r), top.g + v * (bottom.g - top.g),
               top.b + v * (bottom.b - top.b), 255};
        const double px = u * w, py = v * h;
        if (int(px + py) % 12 == 0) c.r *= 0.94, c.g *= 0.94, c.b *= 0.97;
        // The sign: 80 pixels square, 24 from the top.
        const double su = (px - 20) / 80, sv = (py - 24) / 80;
        if (su >= 0 && su < 1 && sv >= 0 && sv < 1) {
            const Rgba sign =
                activate ? KeyCap(su, sv)
                         : Padlock(su, sv, {0xFF, 0xFF, 0xFF, 255}, {0x1E, 0x3C, 0x78, 255});
            if (sign.a > 0) return sign;
        }
        return c;
    });
}

// The link picture: the ring with its tail and three bars beside it, in
// white on no background (it stands on the banner blue under the side
// picture).
Picture LinkPicture() {
    const uint32_t w = 120, h = 32;
    return Sampled(w, h, [&](double u, double v) {
        const double px = u * w, py = v * h;
        const Rgba white{0xFF, 0xFF, 0xFF, 255};
        const double dx = px - 15.5, dy = py - 15.5, d = std::sqrt(dx * dx + dy * dy);
        if (d > 8 && d < 12.5) return white;
        if (px >= 18 && px <= 29 && std::fabs(py - px + 0.5) < 2.2) return white;
        for (int bar = 0; bar < 3; ++bar) {
            const double top = 7 + bar * 7;
            const double right = 114 - bar * 22;
            if (px >= 36 && px < right && py >= top && py < top + 4) return white;
        }
        return Rgba{0, 0, 0, 0};
    });
}

// A C++ array of PNG bytes, sixteen to a line.
std::string ByteArray(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string text = "inline constexpr uint8_t " + name + "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) text += "\n   ";
        text += " " + std::to_string(bytes[i]) + ",";
    }
    return text + "\n};\n";
}

bool WriteText(const char* path, const std::string& text) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

// The header: kDaPictures[3 * picture + size] with each PNG's bytes.
bool WriteDaPictures(const char* path) {
    std::string text =
        "// Drawn by picgen da-pictures: the disk browsers' pictures, PNG bytes.\n"
        "#pragma once\n#include <cstddef>\n#include <cstdint>\n\nnamespace DaPictures {\n";
    std::string table =
        "struct Png {\n    const uint8_t* data;\n    size_t size;\n};\n"
        "inline constexpr Png kPictures[36] = {\n";
    const uint32_t sizes[3] = {16, 32, 48};
    for (int picture = 0; picture < 12; ++picture)
        for (int size = 0; size < 3; ++size) {
            const std::vector<uint8_t> bytes = Encode(DaPicture(picture, sizes[size]));
            if (bytes.empty()) return false;
            const std::string name =
                "kPicture" + std::to_string(picture) + "_" + std::to_string(size);
            text += ByteArray(name, bytes);
            table += "    {" + name + ", sizeof " + name + "},\n";
        }
    // The property pages' pictures: kPropertyPictures[n], 16 x 48 each.
    std::string properties = "inline constexpr Png kPropertyPictures[4] = {\n";
    for (int picture = 0; picture < 4; ++picture) {
        const std::vector<uint8_t> bytes = Encode(PropertyPicture(picture));
        if (bytes.empty()) return false;
        const std::string name = "kPropertyPicture" + std::to_string(picture);
        text += ByteArray(name, bytes);
        properties += "    {" + name + ", sizeof " + name + "},\n";
    }
    text += table + "};\n" + properties + "};\n}  // namespace DaPictures\n";
    return WriteText(path, text);
}

// ---- the help contents' pictures ---------------------------------------------

// 0 a closed book, 1 an open book, 2 a page with a question mark, in [0, 1)
// coordinates of their square.
Rgba HelpShape(int picture, double u, double v) {
    const Rgba none{0, 0, 0, 0};
    const Rgba dark{0x30, 0x30, 0x38, 255};
    const Rgba paper{0xFA, 0xFA, 0xF4, 255};
    const auto in = [&](double x0, double y0, double x1, double y1) {
        return u >= x0 && u < x1 && v >= y0 && v < y1;
    };
    const auto edge = [&](double x0, double y0, double x1, double y1, double w) {
        return in(x0, y0, x1, y1) && !in(x0 + w, y0 + w, x1 - w, y1 - w);
    };
    switch (picture) {
        case 0:  // a closed book: a blue cover, its spine on the left, the
                 // pages showing at the right edge
            if (edge(0.16, 0.06, 0.86, 0.94, 0.07)) return dark;
            if (in(0.16, 0.06, 0.30, 0.94)) return {0x1D, 0x49, 0xA1, 255};
            if (in(0.16, 0.06, 0.86, 0.94)) return {0x3A, 0x74, 0xE8, 255};
            if (in(0.86, 0.12, 0.94, 0.90)) return paper;
            return none;
        case 1: {  // an open book: two pages either side of the fold
            if (std::fabs(u - 0.5) < 0.04 && v > 0.16 && v < 0.90) return dark;
            const bool left = in(0.04, 0.16, 0.5, 0.86), right = in(0.5, 0.16, 0.96, 0.86);
            if (in(0.02, 0.80, 0.98, 0.92)) return {0x3A, 0x74, 0xE8, 255};
            if (left || right) {
                if (edge(0.04, 0.16, 0.96, 0.86, 0.06)) return dark;
                // Lines of text on both pages.
                const double line = std::fmod((v - 0.30) / 0.14, 1.0);
                if (v > 0.28 && v < 0.74 && line >= 0 && line < 0.35 &&
                    ((u > 0.12 && u < 0.42) || (u > 0.58 && u < 0.88)))
                    return {0x90, 0x90, 0xA0, 255};
                return paper;
            }
            return none;
        }
        default: {  // a page with a question mark
            if (edge(0.14, 0.04, 0.86, 0.96, 0.07)) return dark;
            if (!in(0.14, 0.04, 0.86, 0.96)) return none;
            const Rgba mark{0x1D, 0x49, 0xA1, 255};
            // The hook: a ring's upper part and its right side.
            const double dx = u - 0.5, dy = v - 0.36, d = std::sqrt(dx * dx + dy * dy);
            if (d > 0.10 && d < 0.20 && (dy < 0.02 || dx > 0.0)) return mark;
            // The stem and the dot.
            if (std::fabs(u - 0.52) < 0.06 && v > 0.50 && v < 0.66) return mark;
            if (std::hypot(u - 0.52, v - 0.80) < 0.07) return mark;
            return paper;
        }
    }
}

// The help window's own picture: a blue disc with a white question mark.
Picture HelpWindowPicture(uint32_t size) {
    Picture p(size, size);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const double u = (x + (sx + 0.5) / 4) / size, v = (y + (sy + 0.5) / 4) / size;
                    const double d = std::hypot(u - 0.5, v - 0.5);
                    if (d >= 0.48) continue;
                    const double hx = u - 0.5, hy = v - 0.38, hd = std::hypot(hx, hy);
                    const bool hook = hd > 0.08 && hd < 0.17 && (hy < 0.02 || hx > 0.0);
                    const bool stem = std::fabs(u - 0.52) < 0.055 && v > 0.50 && v < 0.64;
                    const bool dot = std::hypot(u - 0.52, v - 0.76) < 0.065;
                    const bool rim = d > 0.42;
                    if (hook || stem || dot)
                        r += 0xFF, g += 0xFF, b += 0xFF;
                    else if (rim)
                        r += 0x1D, g += 0x49, b += 0xA1;
                    else
                        r += 0x3A, g += 0x74, b += 0xE8;
                    a += 1;
                }
            if (a == 0) continue;
            p.put(x, y, uint8_t(r / a), uint8_t(g / a), uint8_t(b / a), uint8_t(a * 255 / 16));
        }
    return p;
}

// The header: HelpPictures::kPictures, the three pictures at 16 pixels as
// PNG bytes, in the order of HelpShape, and kWindowPictures, the window's
// own picture at 32 and 16 pixels.
bool WriteHelpPictures(const char* path) {
    std::string text =
        "// Drawn by picgen help-pictures: the help contents' pictures, PNG bytes.\n"
        "#pragma once\n#include <cstddef>\n#include <cstdint>\n\nnamespace HelpPictures {\n";
    std::string table =
        "struct Png {\n    const uint8_t* data;\n    size_t size;\n};\n"
        "inline constexpr Png kPictures[3] = {\n";
    for (int picture = 0; picture < 3; ++picture) {
        const std::vector<uint8_t> bytes =
            Encode(Strip([picture](double u, double v) { return HelpShape(picture, u, v); }, 16));
        if (bytes.empty()) return false;
        const std::string name = "kPicture" + std::to_string(picture);
        text += ByteArray(name, bytes);
        table += "    {" + name + ", sizeof " + name + "},\n";
    }
    table += "};\ninline constexpr Png kWindowPictures[2] = {\n";
    for (const uint32_t size : {32u, 16u}) {
        const std::vector<uint8_t> bytes = Encode(HelpWindowPicture(size));
        if (bytes.empty()) return false;
        const std::string name = "kWindow" + std::to_string(size);
        text += ByteArray(name, bytes);
        table += "    {" + name + ", sizeof " + name + "},\n";
    }
    text += table + "};\n}  // namespace HelpPictures\n";
    return WriteText(path, text);
}

// ---- the Options dialog's picture --------------------------------------------

// Three sliders, one per 32-pixel row: a rounded groove across the row and
// a round knob at a different place on each, in the program's blue. Each
// pixel is the mean of 4 x 4 samples; outside the shapes it is clear.
Picture OptionsPicture() {
    Picture p(32, 96);
    const double knobs[3] = {10.5, 21.5, 14.5};
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const double u = x + (sx + 0.5) / 4, v = y + (sy + 0.5) / 4;
                    const int row = int(v / 32);
                    const double cy = row * 32 + 16.0, kx = knobs[row];
                    const double dk = std::hypot(u - kx, v - cy);
                    // The knob: a white ring round a blue centre.
                    if (dk < 7.0) {
                        const bool rim = dk > 5.0;
                        r += rim ? 0xF0 : 0x33, g += rim ? 0xF4 : 0x66, b += rim ? 0xFF : 0xCC;
                        a += 1;
                        continue;
                    }
                    // The groove: a band with rounded ends, darker left of
                    // the knob (the part the option has taken).
                    const double ex = std::clamp(u, 5.0, 27.0);
                    if (std::hypot(u - ex, v - cy) < 2.5) {
                        const bool taken = u < kx;
                        r += taken ? 0x33 : 0xA8, g += taken ? 0x66 : 0xB4,
                            b += taken ? 0xCC : 0xC8;
                        a += 1;
                    }
                }
            if (a == 0) continue;
            p.put(x, y, uint8_t(r / a), uint8_t(g / a), uint8_t(b / a), uint8_t(a * 255 / 16));
        }
    return p;
}

// The header: OptionsPicture::kPng with the picture's PNG bytes.
bool WriteOptionsPicture(const char* path) {
    const std::vector<uint8_t> bytes = Encode(OptionsPicture());
    if (bytes.empty()) return false;
    std::string text =
        "// Drawn by picgen options-picture: the Options dialog's picture, PNG bytes.\n"
        "#pragma once\n#include <cstdint>\n\nnamespace OptionsPicture {\n";
    text += ByteArray("kPng", bytes) + "}  // namespace OptionsPicture\n";
    return WriteText(path, text);
}

// ---- the analysis picture ---------------------------------------------------

// Frame f of 14: a grey platter with its spindle and a blue track, and the
// glass (a dark ring with a pale lens and a handle) on the track at the
// frame's angle. Each pixel is the mean of 4 x 4 samples.
Picture AnalysisStrip() {
    constexpr uint32_t kFrame = 32, kFrames = 14;
    Picture p(kFrame * kFrames, kFrame);
    for (uint32_t f = 0; f < kFrames; ++f) {
        const double angle = 2.0 * M_PI * f / kFrames;
        const double gx = 16.0 + 7.0 * std::sin(angle), gy = 16.0 - 7.0 * std::cos(angle);
        for (uint32_t y = 0; y < kFrame; ++y)
            for (uint32_t x = 0; x < kFrame; ++x) {
                double r = 0, g = 0, b = 0, a = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const double u = x + (sx + 0.5) / 4, v = y + (sy + 0.5) / 4;
                        const double dg = std::hypot(u - gx, v - gy);
                        // The handle: from the ring outwards, away from the centre.
                        const double hx = gx + (gx - 16.0) / 7.0 * 9.0,
                                     hy = gy + (gy - 16.0) / 7.0 * 9.0;
                        const double t =
                            std::clamp(((u - gx) * (hx - gx) + (v - gy) * (hy - gy)) /
                                           ((hx - gx) * (hx - gx) + (hy - gy) * (hy - gy)),
                                       0.0, 1.0);
                        const double dh =
                            std::hypot(u - (gx + t * (hx - gx)), v - (gy + t * (hy - gy)));
                        if (dg >= 4.5 && dg < 6.0) {
                            r += 0x30, g += 0x30, b += 0x38, a += 1;
                            continue;
                        }
                        if (dg < 4.5) {
                            r += 0xE8, g += 0xF2, b += 0xFF, a += 1;
                            continue;
                        }
                        if (dh < 1.4 && t > 0.6) {
                            r += 0x50, g += 0x38, b += 0x20, a += 1;
                            continue;
                        }
                        const double dc = std::hypot(u - 16.0, v - 16.0);
                        if (dc < 13.0) {
                            const bool spindle = dc < 2.5;
                            const bool track = dc > 6.0 && dc < 8.0;
                            r += spindle ? 0x60 : track ? 0x33 : 0xB8;
                            g += spindle ? 0x60 : track ? 0x66 : 0xBC;
                            b += spindle ? 0x68 : track ? 0xCC : 0xC4;
                            a += 1;
                        }
                    }
                if (a == 0) continue;
                p.put(f * kFrame + x, y, uint8_t(r / a), uint8_t(g / a), uint8_t(b / a),
                      uint8_t(a * 255 / 16));
            }
    }
    return p;
}

// The header: AnalysisStrip::kPng with the picture's PNG bytes.
bool WriteAnalysisStrip(const char* path) {
    const std::vector<uint8_t> bytes = Encode(AnalysisStrip());
    if (bytes.empty()) return false;
    std::string text =
        "// Drawn by picgen analysis-strip: the status picture of a partition being "
        "analysed, PNG bytes.\n"
        "#pragma once\n#include <cstdint>\n\nnamespace AnalysisStrip {\n";
    text += ByteArray("kPng", bytes) + "}  // namespace AnalysisStrip\n";
    return WriteText(path, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: picgen banner|mark|congratulation|manage-banner|manage-side|"
                     "activate-banner|activate-side|link OUT.png | da-pictures OUT.h | "
                     "help-pictures OUT.h | options-picture OUT.h | analysis-strip OUT.h\n");
        return 2;
    }
    const char* what = argv[1];
    if (std::strcmp(what, "options-picture") == 0) {
        if (WriteOptionsPicture(argv[2])) return 0;
        std::fprintf(stderr, "picgen: cannot write %s\n", argv[2]);
        return 1;
    }
    if (std::strcmp(what, "help-pictures") == 0) {
        if (WriteHelpPictures(argv[2])) return 0;
        std::fprintf(stderr, "picgen: cannot write %s\n", argv[2]);
        return 1;
    }
    if (std::strcmp(what, "analysis-strip") == 0) {
        if (WriteAnalysisStrip(argv[2])) return 0;
        std::fprintf(stderr, "picgen: cannot write %s\n", argv[2]);
        return 1;
    }
    if (std::strcmp(what, "da-pictures") == 0) {
        if (WriteDaPictures(argv[2])) return 0;
        std::fprintf(stderr, "picgen: cannot write %s\n", argv[2]);
        return 1;
    }
    const Picture pic = std::strcmp(what, "banner") == 0            ? Banner()
                        : std::strcmp(what, "mark") == 0            ? Mark()
                        : std::strcmp(what, "manage-banner") == 0   ? Sampled(48, 48, LockedDisk)
                        : std::strcmp(what, "manage-side") == 0     ? SidePicture(false)
                        : std::strcmp(what, "activate-banner") == 0 ? Sampled(48, 48, KeyCap)
                        : std::strcmp(what, "activate-side") == 0   ? SidePicture(true)
                        : std::strcmp(what, "link") == 0            ? LinkPicture()
                                                                    : Congratulation();
    if (!Save(pic, argv[2])) {
        std::fprintf(stderr, "picgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
