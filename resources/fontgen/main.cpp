// fontgen: makes the bitmap font file "qorvcode.qvb" from bitmap fonts that
// FreeType reads (PCF, BDF). Each record is given as
//   ID:WEIGHT:FIXED:NAME:SOURCE
// and gets, for each high byte the program's list names, one glyph set of
// the codes the source has glyphs for (none when it has none there). Every
// record is 16 pixels high with ascent 12 and '?' as its default glyph; the
// glyphs keep the source's own pictures, offsets and advances.
//
//   fontgen OUTPUT.qvb RECORD...
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/qvb_file.h"
#include "processor/error.h"

#include <unicode/unistr.h>

namespace {

// The high bytes of the sets: Latin, Greek, Cyrillic, Armenian, Hebrew,
// Arabic, Thai, Latin Extended Additional, punctuation, letter-like symbols
// and arrows, mathematical and technical symbols, box drawing and other
// symbols, private use, presentation forms and the specials.
const int kHighBytes[] = {0,  1,  2,  3,   4,   5,   6,   14,  30,  32,  33, 34,
                          35, 37, 38, 232, 240, 247, 251, 252, 253, 254, 255};

struct Source {
    int id = 0;
    int weight = 400;
    bool fixed = false;
    std::string name;
    std::string path;
};

bool ParseRecord(const std::string& text, Source& s) {
    size_t a = text.find(':'), b = text.find(':', a + 1), c = text.find(':', b + 1),
           d = text.find(':', c + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos ||
        d == std::string::npos)
        return false;
    s.id = std::atoi(text.substr(0, a).c_str());
    s.weight = std::atoi(text.substr(a + 1, b - a - 1).c_str());
    s.fixed = text.substr(b + 1, c - b - 1) == "1";
    s.name = text.substr(c + 1, d - c - 1);
    s.path = text.substr(d + 1);
    return s.id > 0 && s.id < 256 && !s.name.empty() && !s.path.empty();
}

// FreeType's monochrome picture (most significant bit first, rows of pitch
// bytes) as the QVB bit stream (least significant bit first, no padding).
std::vector<uint8_t> Picture(const FT_Bitmap& b) {
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t(b.width) * b.rows);
    const int stride = b.pitch < 0 ? -b.pitch : b.pitch;
    for (unsigned r = 0; r < b.rows; ++r) {
        const uint8_t* row = b.buffer + size_t(b.pitch < 0 ? b.rows - 1 - r : r) * stride;
        for (unsigned i = 0; i < b.width; ++i) pixels.push_back((row[i / 8] >> (7 - (i & 7))) & 1);
    }
    return QvbPackBits(pixels);
}

bool AddRecord(FT_Library lib, const Source& s, QvbWriter& w) {
    FT_Face face;
    if (FT_New_Face(lib, s.path.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "fontgen: cannot read %s\n", s.path.c_str());
        return false;
    }
    if (face->num_fixed_sizes > 0) FT_Select_Size(face, 0);
    QvbWriter::Record r;
    r.id = uint8_t(s.id);
    r.height = 16;
    r.ascent = 12;
    r.fixedPitch = s.fixed;
    r.weight = uint16_t(s.weight);
    r.defaultCode = '?';
    r.bitsPerPixel = 1;
    r.name = std::u16string(s.name.begin(), s.name.end());
    w.addFont(r);
    for (int high : kHighBytes) {
        const uint32_t first = high == 0 ? 0x20 : uint32_t(high) << 8;
        const uint32_t count = high == 0 ? 0xFF - 0x20 : 255;
        std::vector<std::unique_ptr<QvbWriter::Glyph>> slots(count);
        bool any = false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t code = first + i;
            if (FT_Get_Char_Index(face, code) == 0) continue;
            if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_MONOCHROME) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            if (g->bitmap.pixel_mode != FT_PIXEL_MODE_MONO) continue;
            auto q = std::make_unique<QvbWriter::Glyph>();
            q->left = g->bitmap_left;
            q->top = g->bitmap_top;
            q->advance = int32_t((g->advance.x + 32) >> 6);
            q->width = int32_t(g->bitmap.width);
            q->height = int32_t(g->bitmap.rows);
            q->picture = Picture(g->bitmap);
            // An advance of 0 would read as "no glyph".
            if (q->advance == 0) continue;
            slots[i] = std::move(q);
            any = true;
        }
        if (any) w.addSet(uint8_t(s.id), first, slots);
    }
    FT_Done_Face(face);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fontgen OUTPUT.qvb ID:WEIGHT:FIXED:NAME:SOURCE...\n");
        return 2;
    }
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) {
        std::fprintf(stderr, "fontgen: FreeType did not start\n");
        return 1;
    }
    try {
        QvbWriter w;
        for (int a = 2; a < argc; ++a) {
            Source s;
            if (!ParseRecord(argv[a], s)) {
                std::fprintf(stderr, "fontgen: bad record \"%s\"\n", argv[a]);
                return 2;
            }
            if (!AddRecord(lib, s, w)) return 1;
        }
        const std::vector<uint8_t> file = w.finish();
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "fontgen: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const Common::Error& e) {
        std::string text;
        e.Describe().toUTF8String(text);
        std::fprintf(stderr, "fontgen: %s\n", text.c_str());
        return 1;
    }
    FT_Done_FreeType(lib);
    return 0;
}
