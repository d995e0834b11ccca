// The QVB reader and writer: round trips, the lookup rules, hostile files,
// and the generated "qorvcode.qvb" judged against FreeType's own rendering
// of the bitmap fonts it was made from.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graphics/font_files.h"
#include "graphics/font_qvb.h"
#include "graphics/qvb_file.h"
#include "processor/byte_order.h"

namespace {

using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

// Builds a glyph whose pixels depend only on the arguments, so a test can make the expected glyph
// again with the same call. One pixel in three is set: seed 1 sets pixels 2, 5, 8 and so on. The
// pixels are held one to a byte until QvbPackBits packs them.
std::unique_ptr<QvbWriter::Glyph> MakeGlyph(int32_t left, int32_t top, int32_t advance, int32_t w,
                                            int32_t h, uint8_t seed) {
    auto g = std::make_unique<QvbWriter::Glyph>();
    g->left = left, g->top = top, g->advance = advance, g->width = w, g->height = h;
    std::vector<uint8_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = ((i * 7 + seed) % 3) == 0;
    g->picture = QvbPackBits(px);
    return g;
}

// Record 1 with '?' and 'A'..'C' ('B' missing), a set of high byte 1, and a
// record 2 of weight 700.
std::vector<uint8_t> SmallFile() {
    QvbWriter w;
    QvbWriter::Record r;
    r.id = 1, r.height = 16, r.ascent = 12, r.weight = 400, r.name = u"Roman";
    w.addFont(r);
    // The slots run from '?' (0x3F) to 'C' (0x43), five in all. '@' and 'B' stay null, which gives
    // the lookup tests holes inside a set.
    std::vector<std::unique_ptr<QvbWriter::Glyph>> slots(0x44 - 0x3F);
    slots[0] = MakeGlyph(0, 10, 6, 5, 10, 1);            // '?'
    slots['A' - 0x3F] = MakeGlyph(-1, 10, 9, 9, 10, 2);  // 'A'
    slots['C' - 0x3F] = MakeGlyph(1, 11, 8, 7, 12, 3);   // 'C'
    w.addSet(1, 0x3F, slots);
    // With 255 slots the set ends at 0x1FE, so 0x1FF lies outside it, and 0x100 is an empty slot.
    std::vector<std::unique_ptr<QvbWriter::Glyph>> latin(255);
    latin[1] = MakeGlyph(0, 12, 7, 6, 12, 4);  // 0x101
    w.addSet(1, 0x100, latin);
    // The record is reused, so height 16 and ascent 12 carry over. It gets no set of its own, and
    // so has no default glyph either.
    r.id = 2, r.weight = 700, r.name = u"Roman Bold";
    w.addFont(r);
    return w.finish();
}

TEST(QvbFile, WriterAndReaderRoundTrip) {
    const std::vector<uint8_t> file = SmallFile();
    EXPECT_EQ(GetLe32(file.data() + 16), file.size());
    // Two font records and two sets make four chunks. The field after it counts the bytes of all
    // the chunks without the header.
    EXPECT_EQ(GetLe32(file.data() + 140), 4u);
    EXPECT_EQ(GetLe32(file.data() + 144), file.size() - kQvbHeaderSize);
    QVB_Container c;
    ASSERT_TRUE(c.load(file.data(), uint32_t(file.size())));
    ASSERT_EQ(c.fonts.size(), 2u);
    EXPECT_EQ(c.fonts.front()->id, 2);  // newest first
    QVB_Font* f = c.fontById(1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, u"Roman");
    EXPECT_EQ(f->height, 16);
    EXPECT_EQ(f->ascent, 12);
    EXPECT_EQ(c.findFont(false, 700)->id, 2);
    EXPECT_EQ(c.findFont(true, 400), nullptr);
    const QVB_Glyph* a = f->glyph('A');
    ASSERT_NE(a, nullptr);
    auto want = MakeGlyph(-1, 10, 9, 9, 10, 2);
    EXPECT_EQ((std::vector<int32_t>{a->left, a->top, a->advance, a->width, a->height}),
              (std::vector<int32_t>{-1, 10, 9, 9, 10}));
    // The glyph that was read carries a pointer but no length, so the length comes from the
    // expected picture: 9 x 10 pixels are 90 bits, or 12 bytes.
    EXPECT_EQ(std::vector<uint8_t>(a->bits, a->bits + want->picture.size()), want->picture);
    EXPECT_EQ(f->glyph(0x101)->top, 12);
}

TEST(QvbFile, CodesWithoutGlyphGiveTheDefault) {
    const std::vector<uint8_t> file = SmallFile();
    QVB_Container c;
    ASSERT_TRUE(c.load(file.data(), uint32_t(file.size())));
    const QVB_Font* f = c.fontById(1);
    const QVB_Glyph* question = f->glyph('?');
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->advance, 6);
    EXPECT_EQ(f->defaultGlyph, question);
    // Each code misses in its own way: 'B' is an empty slot, 'D' lies past the end of its set and
    // 0x20 before its start, 0x0700 has no set at all, 0x1FF is one past the 255 slots and 0x100
    // is empty. 0x10041 must not be cut to 16 bits, where it would turn into 'A'.
    for (uint32_t code : {uint32_t('B'), uint32_t('D'), 0x20u, 0x0700u, 0x1FFu, 0x100u, 0x10041u})
        EXPECT_EQ(f->glyph(code), question) << std::hex << code;
    // A record without the default code has no stand-in.
    EXPECT_EQ(c.fontById(2)->glyph('A'), nullptr);
}

TEST(QvbFile, ReplacedSetDoesNotLeaveTheDefaultDangling) {
    QvbWriter w;
    QvbWriter::Record r;
    r.id = 1, r.height = 16, r.ascent = 12;
    w.addFont(r);
    std::vector<std::unique_ptr<QvbWriter::Glyph>> first(1), second(2);
    first[0] = MakeGlyph(0, 10, 6, 5, 10, 1);
    w.addSet(1, '?', first);
    second[1] = MakeGlyph(0, 9, 4, 3, 9, 2);  // '@', and no '?'
    // Both sets belong to high byte 0, so the second takes the place of the first. The default
    // glyph was found in the first set and must not go on pointing into it once that set is gone.
    w.addSet(1, '?', second);
    const std::vector<uint8_t> file = w.finish();
    QVB_Container c;
    ASSERT_TRUE(c.load(file.data(), uint32_t(file.size())));
    const QVB_Font* f = c.fontById(1);
    EXPECT_EQ(f->defaultGlyph, nullptr);
    EXPECT_EQ(f->glyph('?'), nullptr);
    EXPECT_EQ(f->glyph('@')->advance, 4);
}

TEST(QvbFile, WriterRefusesWhatItsFieldsCannotHold) {
    QvbWriter w;
    std::vector<std::unique_ptr<QvbWriter::Glyph>> slots(1);
    slots[0] = MakeGlyph(0, 0, 1, 1, 1, 0);
    EXPECT_THROW(w.addSet(9, 0x41, slots), Common::Error);  // no record 9
    QvbWriter::Record r;
    r.id = 1;
    w.addFont(r);
    // 255 slots are accepted in SmallFile, so 256 is the first count that must be refused.
    std::vector<std::unique_ptr<QvbWriter::Glyph>> many(256);
    EXPECT_THROW(w.addSet(1, 0, many), Common::Error);
    // Two slots from 0x1FF would reach 0x200, but a set belongs to a single high byte.
    std::vector<std::unique_ptr<QvbWriter::Glyph>> crossing(2);
    EXPECT_THROW(w.addSet(1, 0x1FF, crossing), Common::Error);
    // An advance of 256 is one more than a byte can hold.
    slots[0]->advance = 256;
    EXPECT_THROW(w.addSet(1, 0x41, slots), Common::Error);
    // The advance is made valid again, so the next refusal can come only from the picture, which
    // now has two bytes where a 1 x 1 glyph needs one.
    slots[0]->advance = 1;
    slots[0]->picture.push_back(0);
    EXPECT_THROW(w.addSet(1, 0x41, slots), Common::Error);
}

// Offsets inside SmallFile: the first chunk (record 1) at 148, the first
// set right after it.
constexpr size_t kFirstSet = kQvbHeaderSize + kQvbFontChunkSize;

struct Hostile {
    const char* name;
    // Gets a fresh copy of the small file and may change bytes or cut it short; the cases do not
    // build on each other.
    std::function<void(std::vector<uint8_t>&)> damage;
};

TEST(QvbFile, HostileFilesFailCleanly) {
    const std::vector<Hostile> cases = {
        {"bad magic", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
        {"truncated header", [](std::vector<uint8_t>& f) { f.resize(100); }},
        {"magic only", [](std::vector<uint8_t>& f) { f.resize(12); }},
        {"chunk size 0", [](std::vector<uint8_t>& f) { PutLe32(&f[kQvbHeaderSize], 0); }},
        {"chunk size 1", [](std::vector<uint8_t>& f) { PutLe32(&f[kQvbHeaderSize], 1); }},
        {"chunk size past the total",
         [](std::vector<uint8_t>& f) { PutLe32(&f[kQvbHeaderSize], 0x7FFFFFFF); }},
        {"font record shorter than 87",
         [](std::vector<uint8_t>& f) { PutLe32(&f[kQvbHeaderSize], 40); }},
        {"total past the file",
         [](std::vector<uint8_t>& f) { PutLe32(&f[144], uint32_t(f.size())); }},
        {"more chunks than there are",
         [](std::vector<uint8_t>& f) { PutLe32(&f[140], GetLe32(&f[140]) + 1); }},
        {"set for an unknown font id", [](std::vector<uint8_t>& f) { f[kFirstSet + 5] = 7; }},
        {"set shorter than its slots",
         [](std::vector<uint8_t>& f) { PutLe32(&f[kFirstSet], kQvbSetHeaderSize + 2); }},
        {"slot offset past the data area",
         [](std::vector<uint8_t>& f) { PutLe16(&f[kFirstSet + 12], 0xFFF0); }},
        {"picture past the data area",
         [](std::vector<uint8_t>& f) {
             // The last glyph of the first set ('C') grows to 255 x 255.
             const size_t data = kFirstSet + 12 + 2 * 5;
             // 'C' is slot 4, and its 16-bit slot entry counts from the start of the data area,
             // which follows the 12 header bytes and five slots. Width and height are bytes 3 and
             // 4 of the glyph. At 255 x 255 the picture would need 65025 bits, or 8129 bytes, far
             // more than the set holds.
             const size_t c = data + Processor::Bytes::GetLe16(&f[kFirstSet + 12 + 2 * 4]);
             f[c + 3] = 255, f[c + 4] = 255;
         }},
        {"bits per pixel 3", [](std::vector<uint8_t>& f) { f[kQvbHeaderSize + 21] = 3; }},
    };
    for (const Hostile& h : cases) {
        std::vector<uint8_t> file = SmallFile();
        h.damage(file);
        // Each loader gets a new container, so nothing from an earlier load can affect the result.
        QVB_Container c;
        EXPECT_FALSE(c.load(file.data(), uint32_t(file.size()))) << h.name;
        QVB_Container d;
        EXPECT_FALSE(GrFontQVBFile::load(d, file)) << h.name;
    }
}

TEST(QvbFile, HeaderFileSizeIsCheckedAgainstTheFile) {
    for (uint32_t claimed : {0u, 147u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> file = SmallFile();
        const uint32_t real = uint32_t(file.size());
        // 147 is one byte less than the header itself. The largest value is just a marker for one
        // more than the real size, which is not known until the file has been built.
        PutLe32(&file[16], claimed == 0xFFFFFFFFu ? real + 1 : claimed);
        QVB_Container c;
        EXPECT_FALSE(GrFontQVBFile::load(c, file)) << claimed;
    }
    const std::vector<uint8_t> good = SmallFile();
    QVB_Container c;
    // The untouched file loads, so the refusals above come from the changed size field.
    EXPECT_TRUE(GrFontQVBFile::load(c, good));
}

TEST(QvbFile, EveryTruncationAndEveryByteDamageIsSafe) {
    const std::vector<uint8_t> good = SmallFile();
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        QVB_Container c;
        EXPECT_FALSE(GrFontQVBFile::load(c, cut)) << n;
        QVB_Container d;
        EXPECT_FALSE(d.load(cut.data(), uint32_t(cut.size()))) << n;
    }
    // Damage is allowed to load (a changed picture byte is still a font);
    // it must never read outside the buffer, which the sanitizer build sees,
    // and every glyph it gives must lie inside its set's copy.
    for (size_t at = 0; at < good.size(); ++at) {
        // Three values are tried for each byte: all bits clear, all bits set, and the top bit
        // flipped. Where the byte already has the value, the file stays as it was and simply
        // loads.
        for (uint8_t v : {uint8_t(0), uint8_t(0xFF), uint8_t(good[at] ^ 0x80)}) {
            std::vector<uint8_t> bad = good;
            bad[at] = v;
            QVB_Container c;
            GrFontQVBFile::load(c, bad);
            // The result of the load is not looked at, so this walks whatever records the
            // container holds, be it a full file, a part or none.
            for (const auto& f : c.fonts)
                for (const auto& s : f->sets) {
                    if (!s) continue;
                    for (const auto& g : s->glyphs) {
                        if (!g) continue;
                        const uint8_t* end = s->data.data() + s->data.size();
                        // The end is one past the last byte, so a picture that fills its set to
                        // the end is still allowed.
                        ASSERT_LE(g->bits + f->pictureBytes(g->width, g->height), end) << at;
                    }
                }
        }
    }
}

// --- the generated file ---

std::string ResourcesDir() {
    return FONT_RESOURCES_DIR;
}

struct Source {
    uint8_t id;
    const char* path;
    int32_t weight;
    bool fixed;
};
const Source kSources[] = {
    {1, "/usr/share/fonts/X11/100dpi/helvR10.pcf.gz", 400, false},
    {2, "/usr/share/fonts/X11/100dpi/helvB10.pcf.gz", 700, false},
    {3, "/usr/share/fonts/X11/misc/9x15.pcf.gz", 400, true},
};
const int kHighBytes[] = {0,  1,  2,  3,   4,   5,   6,   14,  30,  32,  33, 34,
                          35, 37, 38, 232, 240, 247, 251, 252, 253, 254, 255};

using Pixels = std::set<std::pair<int32_t, int32_t>>;

// Set pixels relative to the pen (x) and the baseline (y, up positive).
Pixels FromFreeType(const FT_GlyphSlot g) {
    // FreeType's one-bit bitmaps start each row on a new byte, pitch bytes after the last, with
    // the leftmost pixel in the high bit. Collecting positions instead of comparing bytes makes
    // the result independent of bit order and of blank margins around the glyph.
    Pixels out;
    const FT_Bitmap& b = g->bitmap;
    for (unsigned r = 0; r < b.rows; ++r)
        for (unsigned i = 0; i < b.width; ++i)
            if ((b.buffer[r * b.pitch + i / 8] >> (7 - (i & 7))) & 1)
                out.insert({g->bitmap_left + int32_t(i), g->bitmap_top - int32_t(r)});
    return out;
}

Pixels FromQvb(const QVB_Glyph& g) {
    Pixels out;
    for (int32_t r = 0; r < g.height; ++r)
        for (int32_t i = 0; i < g.width; ++i) {
            // The rows follow each other without padding, and the lowest bit comes first: at width
            // 9, row 1 starts at bit 9, which is bit 1 of byte 1.
            const uint64_t n = uint64_t(r) * g.width + i;
            if ((g.bits[n / 8] >> (n & 7)) & 1) out.insert({g.left + i, g.top - r});
        }
    return out;
}

TEST(QvbGeneratedFile, GlyphsEqualFreeTypesRenderingOfTheSources) {
    std::vector<uint8_t> file;
    ASSERT_TRUE(GrFontFiles::readFromFolder(ResourcesDir(), "qorvcode.qvb", file));
    QVB_Container c;
    ASSERT_TRUE(GrFontQVBFile::load(c, file));
    // Three records in file order 3, 2, 1 (so the list holds 1, 2, 3).
    ASSERT_EQ(c.fonts.size(), 3u);
    EXPECT_EQ(c.fonts.front()->id, 1);
    EXPECT_EQ(c.fonts.back()->id, 3);
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    uint32_t sets = 0, glyphs = 0;
    for (const Source& s : kSources) {
        const QVB_Font* f = c.fontById(s.id);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->height, 16);
        EXPECT_EQ(f->ascent, 12);
        EXPECT_EQ(f->weight, s.weight);
        EXPECT_EQ(f->fixedPitch != 0, s.fixed);
        EXPECT_EQ(f->defaultCode, uint32_t('?'));
        ASSERT_NE(f->defaultGlyph, nullptr);
        FT_Face face;
        ASSERT_EQ(FT_New_Face(lib, s.path, 0, &face), 0) << s.path;
        // These are bitmap fonts with fixed sizes, so a size has to be selected by its index
        // before any glyph is loaded.
        FT_Select_Size(face, 0);
        for (int high : kHighBytes) {
            const QVB_Set* set = f->sets[high].get();
            bool sourceHas = false;
            const uint32_t first = high == 0 ? 0x20 : uint32_t(high) << 8;
            // High byte 0 starts at the space and runs to 0xFE; the others run from xx00 to xxFE.
            // The last code of each is left out, since a set has at most 255 slots.
            for (uint32_t code = first; code < first + (high == 0 ? 0xDFu : 255u); ++code) {
                // A glyph of advance 0 would read as none: such codes (the
                // zero-width spaces) are left out.
                const bool has =
                    FT_Get_Char_Index(face, code) != 0 &&
                    FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_MONOCHROME) == 0 &&
                    (face->glyph->advance.x + 32) >> 6 != 0;
                sourceHas |= has;
                // The source is noted before this skip, so a set that is absent although the font
                // has glyphs for it still fails the check after the loop.
                if (!set) continue;
                const QVB_Glyph* g = set->glyphs[code - set->firstCode].get();
                ASSERT_EQ(g != nullptr, has) << std::hex << code;
                if (!g) continue;
                // FreeType gives the advance in 64ths of a pixel; adding 32 before the shift
                // rounds it to the nearest whole pixel, so 640 gives 10.
                EXPECT_EQ(g->advance, (face->glyph->advance.x + 32) >> 6) << std::hex << code;
                // The glyph slot still holds the character loaded for the check above, because
                // nothing has been loaded since.
                EXPECT_EQ(FromQvb(*g), FromFreeType(face->glyph)) << std::hex << code;
                ++glyphs;
            }
            EXPECT_EQ(set != nullptr, sourceHas) << int(s.id) << " high byte " << high;
            if (set) {
                ++sets;
                EXPECT_EQ(set->firstCode, first);
            }
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    // Three records plus the sets seen must account for all the chunks. A set for a high byte
    // missing from kHighBytes would make the file's count larger and fail here.
    EXPECT_EQ(GetLe32(file.data() + 140), 3 + sets);
    EXPECT_EQ(GetLe32(file.data() + 16), file.size());
    // A lower bound, so that the test cannot pass by having compared next to nothing.
    EXPECT_GT(glyphs, 1000u);
}

}  // namespace
