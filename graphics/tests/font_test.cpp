// Fonts: the registry's rules over the shipped "fonts.xml", the bitmap and
// FreeType devices over the generated resources, and text drawn with them
// into image contexts. FreeType's own rendering of the same faces and the
// AFM files of the Type 1 faces are the references.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/font.h"
#include "graphics/font_files.h"
#include "graphics/font_ft.h"
#include "graphics/font_qvb.h"
#include "graphics/font_registry.h"
#include "processor/byte_order.h"
#include "test_support.h"

namespace {

// The AFM file supplies widths and kerning pairs in thousandths of the font size, as a reference
// independent of the face under test. The gzipped PCF below supplies the advances expected of the
// roman bitmap font.
const char* const kAfmRegular = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm";
const char* const kHelvR10 = "/usr/share/fonts/X11/100dpi/helvR10.pcf.gz";

// The font files of the tests: the generated resources, less the hidden
// ones, with some replaced.
struct TestFiles {
    // A name in this set behaves like a missing file, even if it is also in replaced() or in the
    // resource folder.
    static std::set<std::string>& hidden() {
        static std::set<std::string> s;
        return s;
    }
    static std::map<std::string, std::vector<uint8_t>>& replaced() {
        static std::map<std::string, std::vector<uint8_t>> m;
        return m;
    }
    // The order of the lookups matters: hidden names fail first, replaced ones give the test's
    // bytes, and the rest is read from the generated resources. The place argument is ignored, so
    // a test controls a name wherever the library would look for it. Fonts opened before a change
    // to either container are not affected by it here.
    static bool hook(const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
        if (hidden().count(name)) return false;
        auto it = replaced().find(name);
        if (it != replaced().end()) {
            out = it->second;
            return true;
        }
        return GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, name, out);
    }
};

class Fonts : public ::testing::Test {
protected:
    // Both containers are static and keep what an earlier test put into them, so they are emptied
    // before the hook goes in.
    void SetUp() override {
        TestFiles::hidden().clear();
        TestFiles::replaced().clear();
        GrFontFiles::setHook(&TestFiles::hook);
    }
    // The registry, the registered kinds and the hook are all global. The scalable kind has to go
    // because some tests depend on its absence when they start, such as the one that expects the
    // warning about font type 1.
    void TearDown() override {
        GrFontRegistry::unload();
        GrFontRegistry::unregisterKind(kGrFontKindFT);
        GrFontFiles::setHook(nullptr);
    }
    // Goes through the registry like the program does, and gives the caller ownership. Mind the
    // order of the arguments: GrFont::create takes the pitch before the weight.
    static std::unique_ptr<GrFont> create(const char* face, int32_t size, int32_t weight,
                                          bool fixed = false, bool aa = true, bool kern = true) {
        return std::unique_ptr<GrFont>(GrFont::create(face, size, fixed, weight, aa, kern));
    }
    // Builds a descriptor for a GrFontFT made directly. No registry rule is applied, so the file,
    // metrics and size are just the ones the test names.
    static GrFontDesc ft(const char* file, const char* metrics, int32_t size, bool aa,
                         bool kern = true) {
        GrFontDesc d;
        d.file = file, d.metrics = metrics, d.size = size, d.kind = kGrFontKindFT;
        d.flags = (aa ? kGrFontAntiAliased : 0) | (kern ? kGrFontKerning : 0);
        return d;
    }
};

// --- the registry ---

TEST_F(Fonts, RequestsResolveByTheShippedRules) {
    GrFontRegistry::load();
    ASSERT_NE(GrFontRegistry::document(), nullptr);
    struct Case {
        const char* face;
        int32_t size, weight;
        const char* wantFace;
        int32_t wantKind;
        const char* wantFile;
    };
    // The rows fix the edges of the rules. Size 140 stays with the bitmap font while 100 and 240
    // go to the scalable one, and bold starts above 600: weight 600 still gives "scalable", 601
    // gives "scalable bold".
    const Case cases[] = {
        {"helvetica", 140, 700, "helvetica bold", kGrFontKindQVB, "helvetica"},
        {"helvetica", 140, 400, "helvetica", kGrFontKindQVB, "helvetica"},
        {"helvetica", 100, 600, "scalable", kGrFontKindFT, "Nimbus_Sans.afm"},
        {"helvetica", 100, 601, "scalable bold", kGrFontKindFT, "Nimbus_Sans_Bold.afm"},
        {"helvetica", 240, 400, "scalable", kGrFontKindFT, "Nimbus_Sans.afm"},
    };
    for (const Case& c : cases) {
        GrFontDesc r;
        // The file starts out as the face name. The bitmap rows keep it, whereas the scalable rows
        // must have it replaced by the name of a font file.
        r.face = c.face, r.file = c.face, r.size = c.size, r.weight = c.weight;
        const GrFontDesc d = GrFontRegistry::resolve(r);
        EXPECT_EQ(d.face, c.wantFace) << c.size << "/" << c.weight;
        EXPECT_EQ(d.kind, c.wantKind) << c.size << "/" << c.weight;
        EXPECT_EQ(d.file, c.wantFile) << c.size << "/" << c.weight;
    }
    // A request with just a face and a size, the rest at its defaults, must also pick up the
    // metrics file that goes with the scalable face.
    GrFontDesc r;
    r.face = "helvetica", r.size = 100;
    EXPECT_EQ(GrFontRegistry::resolve(r).metrics, "Nimbus_Sans_Metrics.afm");
}

TEST_F(Fonts, UnknownFaceWarnsAndEndsAsABitmapFont) {
    GrFontRegistry::load();
    // Capturing takes over the whole process's standard error until the matching Get call, so the
    // two must come in pairs around the code that warns.
    testing::internal::CaptureStderr();
    auto f = create("arial", 140, 400);
    const std::string err = testing::internal::GetCapturedStderr();
    // The carriage return and line feed belong to the expected message.
    EXPECT_NE(err.find("DARARURA: Warning! Face \"arial\" is not found\r\n"), std::string::npos)
        << err;
    // The casts in these tests look at the concrete class, since a request that falls back still
    // returns a usable font and would otherwise go unnoticed.
    EXPECT_NE(dynamic_cast<GrFontQVB*>(f.get()), nullptr);
    EXPECT_TRUE(f->isUsable());
}

TEST_F(Fonts, FontsComeFromTheResolvedKind) {
    GrFontRegistry::load();
    // Kind 1 unregistered: a warning and the bitmap font of the request.
    testing::internal::CaptureStderr();
    auto fallback = create("helvetica", 100, 400);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown font type 1"),
              std::string::npos);
    EXPECT_NE(dynamic_cast<GrFontQVB*>(fallback.get()), nullptr);
    // The same request as above now gives the scalable class: the kind is looked up when a font is
    // made, not when the registry is loaded.
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    auto scalable = create("helvetica", 100, 400);
    ASSERT_NE(dynamic_cast<GrFontFT*>(scalable.get()), nullptr);
    EXPECT_TRUE(scalable->isUsable());
    auto bold = create("helvetica", 140, 700);
    auto* qvb = dynamic_cast<GrFontQVB*>(bold.get());
    ASSERT_NE(qvb, nullptr);
    // Record 2 is the bold one. The weight asked for therefore reached the choice of the record
    // and was not only stored in the font.
    EXPECT_EQ(qvb->fontRecord()->id, 2);
    EXPECT_EQ(bold->weight(), 700);
}

TEST_F(Fonts, MissingRegistryMakesEveryRequestABitmapFont) {
    // The name has to be hidden before load(), which is the call that reads the file.
    TestFiles::hidden().insert("fonts.xml");
    GrFontRegistry::load();
    EXPECT_EQ(GrFontRegistry::document(), nullptr);
    // The scalable kind is registered on purpose: the shipped rules send this request to it, so
    // getting a bitmap font shows that no rule was applied.
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    auto f = create("helvetica", 100, 400);
    EXPECT_NE(dynamic_cast<GrFontQVB*>(f.get()), nullptr);
    EXPECT_TRUE(f->isUsable());
}

TEST_F(Fonts, ParseErrorIsReportedWithLineAndColumn) {
    const std::string bad = "<fonts>\n  <font face=\"scalable\"/>\n  <font face=\"x\" </fonts>\n";
    TestFiles::replaced()["fonts.xml"] = std::vector<uint8_t>(bad.begin(), bad.end());
    testing::internal::CaptureStderr();
    // A document that cannot be parsed does not make load() fail; the error is only reported.
    EXPECT_TRUE(GrFontRegistry::load());
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix test. The column number after it is left open.
    EXPECT_EQ(err.rfind("DARARURA: filed to parse substitutes line:3 column:", 0), 0u) << err;
    // Kind 0 is registered all the same.
    auto f = create("anything", 100, 400);
    EXPECT_TRUE(f->isUsable());
}

TEST_F(Fonts, MissingScalableFileFallsBackToTheBitmapFont) {
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    // Only the regular face's file disappears. The registry still resolves to it, so the failure
    // comes when the font is made.
    TestFiles::hidden().insert("Nimbus_Sans.afm");
    testing::internal::CaptureStderr();
    auto f = create("helvetica", 100, 400);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DARARURA: Warning! Font file \"Nimbus_Sans.afm\" not found"),
              std::string::npos);
    EXPECT_NE(dynamic_cast<GrFontQVB*>(f.get()), nullptr);
    EXPECT_TRUE(f->isUsable());
    // Bad font data the same.
    TestFiles::hidden().clear();
    // The ten bytes spell "not a font". The file is now found and read, and it is FreeType that
    // refuses it, so another message is expected on the way to the same fallback.
    TestFiles::replaced()["Nimbus_Sans.afm"] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
    testing::internal::CaptureStderr();
    auto g = create("helvetica", 100, 400);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to load FreeType font"),
              std::string::npos);
    EXPECT_NE(dynamic_cast<GrFontQVB*>(g.get()), nullptr);
}

// --- the bitmap fonts ---

int32_t FreeTypeAdvance(const char* path, uint32_t code) {
    // Measures one character with FreeType itself. The result is -1 if the face does not open or
    // the glyph does not load, so a broken reference shows up as a mismatch instead of passing.
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    int32_t adv = -1;
    if (FT_New_Face(lib, path, 0, &face) == 0) {
        // A bitmap face has fixed sizes instead of a scale. Index 0 selects the first one, without
        // which no glyph could be loaded.
        FT_Select_Size(face, 0);
        // FreeType gives advances in 64ths of a pixel. Adding 32 before the shift rounds to the
        // nearest pixel: 600 is 9.375 pixels, and (600 + 32) >> 6 gives 9.
        if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_MONOCHROME) == 0)
            adv = int32_t((face->glyph->advance.x + 32) >> 6);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return adv;
}

TEST_F(Fonts, BitmapFontsPickTheirRecord) {
    struct Case {
        int32_t weight;
        bool fixed;
        uint8_t id;
    };
    // Weight 500 still picks the roman record 1 and 700 the bold record 2. A fixed pitch picks
    // record 3 whatever the weight.
    for (const Case& c : {Case{700, false, 2}, Case{500, false, 1}, Case{400, false, 1},
                          Case{700, true, 3}, Case{400, true, 3}}) {
        GrFontDesc d;
        d.weight = c.weight;
        d.flags = c.fixed ? kGrFontFixedPitch : 0;
        GrFontQVB f(d);
        ASSERT_TRUE(f.isUsable());
        EXPECT_EQ(f.fontRecord()->id, c.id) << c.weight << " " << c.fixed;
        // Height and ascent are the same for all three records, so a change of weight or pitch
        // does not move lines of text.
        EXPECT_EQ(f.height(), 16);
        EXPECT_EQ(f.ascent(), 12);
        // Left without values because a bitmap font must answer false, and the array is not read
        // afterwards.
        int32_t none[2];
        EXPECT_FALSE(f.getKerning(none, 'V', 'A'));
    }
    // Made directly from a default descriptor. The scalable kind is not registered in this test,
    // so no other face can step in for the missing code 0x4E00.
    GrFontQVB roman(GrFontDesc{});
    // The width of "A" is its source's advance; a code without glyph
    // measures as the default glyph '?'.
    const uint8_t a[] = {'A'};
    EXPECT_EQ(roman.textWidth(a, 1), FreeTypeAdvance(kHelvR10, 'A'));
    const uint16_t han[] = {0x4E00, 'A'};
    // The width of a text is the plain sum of its advances here, with the default glyph's advance
    // standing for the code that has none.
    EXPECT_EQ(roman.textWidth16(han, 2),
              FreeTypeAdvance(kHelvR10, '?') + FreeTypeAdvance(kHelvR10, 'A'));
}

TEST_F(Fonts, BitmapFontsDrawCodesTheirFaceLacksFromTheFallbackFace) {
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    auto f = create("helvetica", 140, 400);
    auto* qvb = dynamic_cast<GrFontQVB*>(f.get());
    ASSERT_NE(qvb, nullptr);
    GrGlyph a{}, question{};
    ASSERT_TRUE(f->getGlyph('A', a));
    ASSERT_TRUE(f->getGlyph('?', question));
    EXPECT_EQ(a.bitsPerPixel, 1) << "the face's own glyph";
    EXPECT_EQ(qvb->fallback(), nullptr) << "made only when a code lacks its glyph";
    // The black circle (a password field's bullet) is FreeType's rendering
    // of the shipped scalable face at the same size (13 pixels).
    GrGlyph dot{};
    // This call is what makes the fallback font. Before it fallback() was null, since 'A' and '?'
    // are in the face itself.
    ASSERT_TRUE(f->getGlyph(0x25CF, dot));
    ASSERT_NE(qvb->fallback(), nullptr);
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    // FreeType does not copy the bytes handed to FT_New_Memory_Face, so this vector must live
    // until the face is done.
    std::vector<uint8_t> data;
    ASSERT_TRUE(GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, "Nimbus_Sans.afm", data));
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &face), 0);
    // Size 140 becomes 140 * 96 / 1000 = 13.44, which rounds to 13 pixels.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 13), 0);
    ASSERT_EQ(FT_Load_Char(face, 0x25CF, FT_LOAD_RENDER), 0);
    // Index 0 is FreeType's glyph for missing codes. Without this check both sides could draw that
    // glyph and the comparison would pass for nothing.
    EXPECT_NE(FT_Get_Char_Index(face, 0x25CF), 0u);
    // One font can hand out glyphs of different depths: its own have 1 bit per pixel, those of the
    // fallback 8. Drawing code has to look at each glyph's depth and not at the font's.
    EXPECT_EQ(dot.bitsPerPixel, 8);
    EXPECT_EQ(dot.width, int32_t(face->glyph->bitmap.width));
    EXPECT_EQ(dot.height, int32_t(face->glyph->bitmap.rows));
    EXPECT_EQ(dot.top, face->glyph->bitmap_top);
    EXPECT_EQ(dot.advance, int32_t((face->glyph->advance.x + 32) >> 6));
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    const uint16_t dots[] = {0x25CF, 0x25CF};
    // Measuring uses the fallback's advance too, so the measured width agrees with what is drawn.
    EXPECT_EQ(f->textWidth16(dots, 2), 2 * dot.advance);
    // A code no face has (an unassigned one) is the face's default glyph.
    GrGlyph none{};
    ASSERT_TRUE(f->getGlyph(0x0378, none));
    // The pointers are compared, not the pictures: the code must lead to the very same stored
    // glyph as '?'.
    EXPECT_EQ(none.bits, question.bits);
    // Without the scalable kind there is no fallback: the default glyph.
    GrFontRegistry::unregisterKind(kGrFontKindFT);
    // A new font is needed, because f already holds the fallback it made while the kind was
    // registered.
    auto plain = create("helvetica", 140, 400);
    GrGlyph plainDot{}, plainQuestion{};
    ASSERT_TRUE(plain->getGlyph(0x25CF, plainDot));
    ASSERT_TRUE(plain->getGlyph('?', plainQuestion));
    EXPECT_EQ(plainDot.bits, plainQuestion.bits);
}

// A file name in a script the Latin faces do not reach ("日本語.txt") is
// drawn, not replaced by "???": the bitmap font and the scalable one take
// the codes from the wide fallback face (fonts-droid-fallback), each glyph
// FreeType's rendering of that face at the font's size. Without that face
// the bitmap font draws its replacement glyph.
TEST_F(Fonts, CodesOfOtherScriptsComeFromTheWideFallbackFace) {
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    std::vector<uint8_t> data;
    ASSERT_TRUE(GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, "Droid_Sans_Fallback.ttf", data))
        << "the build copies the face of fonts-droid-fallback";
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &face), 0);
    // The same face at two sizes reaches two classes: 140 gives the bitmap font and 100 the
    // scalable one. Both must find the codes in the wide face.
    const struct {
        const char* face;
        int32_t size;
        bool bitmap;
    } fonts[] = {{"helvetica", 140, true}, {"helvetica", 100, false}};
    for (const auto& c : fonts) {
        SCOPED_TRACE(c.size);
        auto f = create(c.face, c.size, 400);
        // Makes sure that the loop really covers both classes, should the rules for these sizes
        // ever change.
        ASSERT_EQ(dynamic_cast<GrFontQVB*>(f.get()) != nullptr, c.bitmap);
        GrGlyph question{};
        ASSERT_TRUE(f->getGlyph('?', question));
        // The reference is scaled by the rule the fonts follow, size * 96 / 1000 rounded: 140
        // gives 13 pixels and 100 gives 9.6, so 10.
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, FT_UInt(FT_MulDiv(c.size, 96, 1000))), 0);
        for (const uint32_t code : {0x65E5u, 0x672Cu, 0x8A9Eu}) {  // 日本語
            SCOPED_TRACE(code);
            GrGlyph g{};
            ASSERT_TRUE(f->getGlyph(code, g));
            // A different address means that the glyph is not the stored '?'. The checks below
            // then compare it with the reference face.
            EXPECT_NE(g.bits, question.bits) << "not the replacement glyph";
            ASSERT_NE(FT_Get_Char_Index(face, code), 0u);
            ASSERT_EQ(FT_Load_Char(face, code, FT_LOAD_RENDER), 0);
            EXPECT_EQ(g.width, int32_t(face->glyph->bitmap.width));
            EXPECT_EQ(g.height, int32_t(face->glyph->bitmap.rows));
            EXPECT_EQ(g.top, face->glyph->bitmap_top);
            EXPECT_EQ(g.advance, int32_t((face->glyph->advance.x + 32) >> 6));
            EXPECT_GT(g.width, 0);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    // Hidden only now, and followed by a new font, since the fonts of the loop had the file
    // available when they looked up their codes.
    TestFiles::hidden().insert("Droid_Sans_Fallback.ttf");
    auto without = create("helvetica", 140, 400);
    GrGlyph day{}, question{};
    ASSERT_TRUE(without->getGlyph(0x65E5, day));
    ASSERT_TRUE(without->getGlyph('?', question));
    EXPECT_EQ(day.bits, question.bits);
}

// Reads the generated file past the hook, so the result is the same whatever a test has hidden or
// replaced. If the file is missing the vector is empty, which the caller has to check.
std::vector<uint8_t> GeneratedQvb() {
    std::vector<uint8_t> f;
    GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, "qorvcode.qvb", f);
    return f;
}

TEST_F(Fonts, DamagedOrMissingBitmapFileLeavesAnUnusableFont) {
    const std::vector<uint8_t> good = GeneratedQvb();
    ASSERT_GT(good.size(), kQvbHeaderSize);
    // Cut in the middle: the header is whole, but the size it states is larger than what is left.
    std::vector<uint8_t> half(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> small = good;
    // The header keeps the size as a 32-bit little-endian number at offset 16. The value 100 is
    // too small for the file, and the copy after it claims a single byte more than there is.
    Processor::Bytes::PutLe32(&small[16], 100);
    std::vector<uint8_t> large = good;
    Processor::Bytes::PutLe32(&large[16], uint32_t(good.size() + 1));
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"half", half}, {"size 100", small}, {"size past the file", large}};
    for (const auto& [name, bytes] : cases) {
        TestFiles::replaced()["qorvcode.qvb"] = bytes;
        // The captured text is thrown away. It is taken only to keep the expected complaints out
        // of the test's output.
        testing::internal::CaptureStderr();
        GrFontQVB f(GrFontDesc{});
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(f.isUsable()) << name;
        const uint8_t text[] = {'A', 'B', 'C'};
        // An unusable font still measures, counting one pixel for each character: three codes give
        // 3.
        EXPECT_EQ(f.textWidth(text, 3), 3) << name;
    }
    TestFiles::replaced().clear();
    // With the file gone altogether, create() still returns an object. Callers must ask isUsable()
    // instead of testing for null.
    TestFiles::hidden().insert("qorvcode.qvb");
    testing::internal::CaptureStderr();
    auto f = create("helvetica", 140, 400);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(f->isUsable());
    auto img = GrTest::MakeImage(GrTest::AllFormats()[6], 20, 20);
    auto ctx = GrTest::MakeContext(*img);
    // White paper first, then black ink, so that any pixel the text touched would differ.
    ctx->setForeground(0xFFFFFF);
    ctx->fillRegion(GrRegion({0, 0, 20, 20}));
    ctx->setForeground(0);
    ctx->drawText(0, 12, "AB", 2, f.get(), false);
    // The top byte is masked off, as the comparison is about the colour alone.
    for (GrColor c : GrTest::Colours(*img)) ASSERT_EQ(c & 0xFFFFFF, 0xFFFFFFu);
}

// --- the scalable fonts ---

struct Afm {
    std::map<std::string, int32_t> codeOf;                     // glyph name -> code
    std::map<int32_t, int32_t> widthOf;                        // code -> WX
    std::vector<std::tuple<int32_t, int32_t, int32_t>> kerns;  // left, right, KPX
};

// Reads the parts of an AFM file that the tests need. A file that cannot be opened gives an empty
// result, which the size checks in the test turn into a failure.
Afm ReadAfm(const char* path) {
    Afm a;
    std::ifstream in(path);
    std::string line;
    std::vector<std::tuple<std::string, std::string, int32_t>> pairs;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string key;
        s >> key;
        // A character line reads like "C 32 ; WX 278 ; N space ;". The words are taken in this
        // order, with the semicolons and key names read only to be skipped.
        if (key == "C") {
            int32_t code, wx;
            std::string semi, wxKey, semi2, nKey, name;
            s >> code >> semi >> wxKey >> wx >> semi2 >> nKey >> name;
            // Glyphs outside the font's encoding have code -1. Storing them would make them all
            // share one entry in the width table.
            if (code >= 0) {
                a.codeOf[name] = code;
                a.widthOf[code] = wx;
            }
        } else if (key == "KPX") {
            std::string l, r;
            int32_t v;
            s >> l >> r >> v;
            pairs.emplace_back(l, r, v);
        }
    }
    // The pairs name glyphs and are turned into codes only after the whole file is read, when
    // codeOf is complete. Pairs with a glyph that has no code are dropped.
    for (const auto& [l, r, v] : pairs)
        if (a.codeOf.count(l) && a.codeOf.count(r))
            a.kerns.emplace_back(a.codeOf[l], a.codeOf[r], v);
    return a;
}

TEST_F(Fonts, ScalableFontMatchesItsMetrics) {
    GrFontFT f(ft("Nimbus_Sans.afm", "Nimbus_Sans_Metrics.afm", 140, true));
    ASSERT_TRUE(f.isUsable());
    EXPECT_EQ(f.face()->size->metrics.x_ppem, 13);
    // FreeType's line measures are in 64ths of a pixel as well, and the font must round them to
    // the nearest pixel.
    EXPECT_EQ(f.height(), int32_t((f.face()->size->metrics.height + 32) >> 6));
    EXPECT_EQ(f.ascent(), int32_t((f.face()->size->metrics.ascender + 32) >> 6));
    const Afm afm = ReadAfm(kAfmRegular);
    // These two checks keep the loops below from passing on an empty or half-read reference.
    ASSERT_GT(afm.widthOf.size(), 90u);
    ASSERT_GT(afm.kerns.size(), 500u);
    // The AFM numbers glyphs in the standard encoding of Type 1 fonts, the
    // face maps Unicode: they differ at 0x27 and 0x60 (quotes), left out.
    auto sameCode = [](int32_t c) { return c >= 0x20 && c < 0x7F && c != 0x27 && c != 0x60; };
    for (int32_t code = 0x20; code < 0x7F; ++code) {
        if (!afm.widthOf.count(code) || !sameCode(code)) continue;
        const uint8_t c = uint8_t(code);
        // The width is given for 1000 units: a WX of 500 at 13 pixels is 6.5. One pixel of
        // tolerance covers grid fitting and rounding, so 6 and 7 both pass.
        EXPECT_NEAR(f.textWidth(&c, 1), afm.widthOf.at(code) * 13.0 / 1000.0, 1.0) << char(code);
    }
    // Kerning is judged at 29 pixels: below 25 FreeType damps grid-fitted
    // kerning on purpose (scaled by ppem / 25).
    GrFontFT large(ft("Nimbus_Sans.afm", "Nimbus_Sans_Metrics.afm", 300, true));
    // Size 300 gives 28.8, rounded to 29, which is above the limit of 25 named above. The expected
    // values below are built on this number.
    ASSERT_EQ(large.face()->size->metrics.x_ppem, 29);
    int32_t nonZero = 0, pairs = 0;
    for (const auto& [l, r, v] : afm.kerns) {
        if (!sameCode(l) || !sameCode(r)) continue;
        // The 99s are marks: if getKerning returned true without writing, the comparisons below
        // would fail.
        int32_t out[2] = {99, 99};
        // The right-hand character is passed before the left-hand one. A KPX of -70 at 29 pixels
        // is -2.03, so any value from -3 to -2 is accepted.
        ASSERT_TRUE(large.getKerning(out, uint32_t(r), uint32_t(l)));
        EXPECT_NEAR(out[0], v * 29.0 / 1000.0, 1.0) << char(l) << char(r);
        EXPECT_EQ(out[1], 0);
        nonZero += out[0] != 0;
        ++pairs;
        // At 13 pixels the damped value keeps the sign or becomes 0.
        ASSERT_TRUE(f.getKerning(out, uint32_t(r), uint32_t(l)));
        // Damping may shrink the value at 13 pixels but must not enlarge it beyond one pixel of
        // rounding.
        EXPECT_LE(std::abs(out[0]), std::abs(v * 13.0 / 1000.0) + 1.0);
        EXPECT_TRUE(out[0] == 0 || (out[0] < 0) == (v < 0));
    }
    // Counted after the filter for codes, so that the test cannot pass because nearly all pairs
    // were skipped. The second count shows that kerning is not simply 0 throughout.
    EXPECT_GT(pairs, 500);
    EXPECT_GT(nonZero, 300);  // small pairs round to 0 pixels
    // Asked again (the answers are kept, pairs sharing a place in the
    // table push each other out), every pair answers as the face did.
    GrFontFT fresh(ft("Nimbus_Sans.afm", "Nimbus_Sans_Metrics.afm", 300, true));
    // By now the large font has answered each of these pairs once, while the fresh one starts with
    // nothing kept. In the second round both have seen them all, so kept answers are compared with
    // kept ones.
    for (int32_t round = 0; round < 2; ++round)
        for (const auto& [l, r, v] : afm.kerns) {
            // Two different marks, so that an answer written by neither font cannot look like
            // agreement.
            int32_t once[2] = {99, 99}, again[2] = {77, 77};
            const bool a = fresh.getKerning(once, uint32_t(r), uint32_t(l));
            ASSERT_EQ(large.getKerning(again, uint32_t(r), uint32_t(l)), a);
            if (a) {
                EXPECT_EQ(once[0], again[0]) << char(l) << char(r);
                EXPECT_EQ(once[1], again[1]) << char(l) << char(r);
            }
        }
    // Without the metrics the face has no kerning.
    GrFontFT bare(ft("Nimbus_Sans.afm", "", 140, true));
    int32_t out[2];
    EXPECT_FALSE(bare.getKerning(out, 'V', 'A'));
    // A missing metrics file only warns.
    testing::internal::CaptureStderr();
    // The lost metrics cost the font its kerning but not its use, unlike a missing font file.
    GrFontFT lost(ft("Nimbus_Sans.afm", "gone.afm", 140, true));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "DARARURA: Warning! metrics file \"gone.afm\" is not found"),
              std::string::npos);
    EXPECT_TRUE(lost.isUsable());
}

TEST_F(Fonts, ScalableGlyphsAreFreeTypesRendering) {
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    std::vector<uint8_t> data;
    ASSERT_TRUE(GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, "Nimbus_Sans.afm", data));
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 13), 0);
    // Both modes are compared with the same reference face. The load flags below must follow the
    // mode, because monochrome rendering gives other bitmaps than thresholding the coverage would.
    for (bool aa : {false, true}) {
        GrFontFT f(ft("Nimbus_Sans.afm", "", 140, aa));
        // A round, a descending and a wide letter, and é (0xE9) from outside ASCII.
        for (uint32_t code : {uint32_t('A'), uint32_t('g'), uint32_t('W'), 0xE9u}) {
            GrGlyph g{};
            ASSERT_TRUE(f.getGlyph(code, g));
            ASSERT_EQ(FT_Load_Char(face, code, FT_LOAD_RENDER | (aa ? 0 : FT_LOAD_MONOCHROME)), 0);
            const FT_Bitmap& b = face->glyph->bitmap;
            EXPECT_EQ(g.bitsPerPixel, aa ? 8 : 1);
            EXPECT_EQ(g.width, int32_t(b.width));
            EXPECT_EQ(g.height, int32_t(b.rows));
            EXPECT_EQ(g.top, face->glyph->bitmap_top);
            EXPECT_EQ(g.left, face->glyph->bitmap_left);
            // Coverage rows are exactly width bytes; monochrome rows keep their pitch.
            const int32_t rowBytes = aa ? g.width : (g.width + 7) / 8;
            if (aa) {
                EXPECT_EQ(g.pitch, g.width);
            }
            for (uint32_t r = 0; r < b.rows; ++r) {
                // FreeType's rows may be padded, so the step is its pitch, and only the bytes that
                // carry pixels are compared.
                const uint8_t* want = b.buffer + r * b.pitch;
                const uint8_t* got = g.bits + size_t(r) * (aa ? g.width : g.pitch);
                ASSERT_EQ(std::vector<uint8_t>(got, got + rowBytes),
                          std::vector<uint8_t>(want, want + rowBytes))
                    << code << " row " << r;
            }
        }
        GrGlyph none{};
        // With no registry loaded, a scalable font answers false for a code its face lacks. It
        // does not hand out a default glyph as the bitmap font does.
        EXPECT_FALSE(f.getGlyph(0x4E00, none));
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST_F(Fonts, LastScalableFontShutsTheLibraryDown) {
    {
        // The inner block ends the life of both fonts before the counts are checked. The FreeType
        // library is shared, and runs as long as one device is alive.
        GrFontFT a(ft("Nimbus_Sans.afm", "", 140, true));
        GrFontFT b(ft("Nimbus_Sans_Bold.afm", "", 100, true));
        EXPECT_EQ(GrFontFTDevice::alive(), 2u);
        EXPECT_TRUE(GrFontFTDevice::libraryRunning());
        GrGlyph g{};
        EXPECT_TRUE(a.getGlyph('x', g));
        EXPECT_TRUE(b.getGlyph('x', g));
    }
    EXPECT_EQ(GrFontFTDevice::alive(), 0u);
    EXPECT_FALSE(GrFontFTDevice::libraryRunning());
    // The shutdown must leave a state from which the next font can start the library again.
    GrFontFT again(ft("Nimbus_Sans.afm", "", 140, true));
    EXPECT_TRUE(again.isUsable());
    EXPECT_TRUE(GrFontFTDevice::libraryRunning());
}

// --- text into image contexts ---

constexpr GrColor kPaper = 0xFFFFFF, kInk = 0x0000FF, kFill = 0xFF0000;

// The colour a format gives a colour (palettes and 16-bit models round).
GrColor AsStored(const GrTest::Format& fmt, GrColor c) {
    // Draws one pixel and reads it back, so the expected value has gone through the format's own
    // rounding. Comparing with the plain colour would fail for palettes and 16-bit pixels.
    auto img = GrTest::MakeImage(fmt, 1, 1);
    auto ctx = GrTest::MakeContext(*img);
    ctx->setForeground(c);
    ctx->drawPoint(0, 0);
    return ctx->readPixel(0, 0) & 0xFFFFFF;
}

// What monochrome text must give: ink on the glyphs' set bits, and for
// opaque text the background over the line box from the first pen to the
// last; paper elsewhere. 'k' marks ink, 'b' background, '.' paper.
std::vector<char> Expected(GrFont& font, int32_t w, int32_t h, int32_t x, int32_t y,
                           const std::u16string& text, bool transparent) {
    std::vector<char> out(size_t(w) * h, '.');
    // The y passed in is the baseline. With y = 15, an ascent of 12 and a height of 16, the line
    // box covers rows 3 to 18.
    const int32_t top = y - font.ascent(), bottom = top + font.height();
    int32_t pen = x;
    std::vector<std::pair<GrGlyph, int32_t>> placed;
    for (char16_t c : text) {
        GrGlyph g{};
        // A code without a glyph is left out and does not move the pen.
        if (!font.getGlyph(c, g)) continue;
        placed.push_back({g, pen});
        pen += g.advance;
    }
    // The background goes in before the glyphs, so the ink lands on top of it. The loop starts at
    // x without a lower limit, so x must not be negative.
    if (!transparent)
        for (int32_t py = std::max(top, 0); py < std::min(bottom, h); ++py)
            for (int32_t px = x; px < std::min(pen, w); ++px) out[size_t(py) * w + px] = 'b';
    // Glyphs are laid down in text order. For opaque text a clear bit writes background as well,
    // so a later glyph's box can cover ink of the one before it.
    for (const auto& [g, at] : placed)
        for (int32_t r = 0; r < g.height; ++r)
            for (int32_t i = 0; i < g.width; ++i) {
                const int32_t px = at + g.left + i, py = y - g.top + r;
                if (px < 0 || py < 0 || px >= w || py >= h) continue;
                // There are two bit layouts. With a pitch, each row starts on a byte and the
                // highest bit comes first. Without one, the bits run on across rows with the
                // lowest bit first. For width 10, row 1, column 3 the running number is 13, which
                // is byte 1, bit 5; with a pitch of 2 it is byte 2, bit 4.
                const uint64_t n = uint64_t(r) * g.width + i;
                const bool on = g.pitch > 0 ? (g.bits[r * g.pitch + i / 8] >> (7 - (i & 7))) & 1
                                            : (g.bits[n / 8] >> (n & 7)) & 1;
                if (on)
                    out[size_t(py) * w + px] = 'k';
                else if (!transparent)
                    out[size_t(py) * w + px] = 'b';
            }
    return out;
}

TEST_F(Fonts, MonochromeTextInEveryFormat) {
    GrFontQVB roman(GrFontDesc{});
    // Neither anti-aliasing nor kerning: Expected() knows only set and clear bits, and moves the
    // pen by advances alone.
    GrFontFT mono(ft("Nimbus_Sans.afm", "", 140, false, false));
    ASSERT_TRUE(roman.isUsable());
    ASSERT_TRUE(mono.isUsable());
    const std::u16string text = u"Hag\u00E9 W?!";
    const int32_t w = 90, h = 24, x = 3, y = 15;
    for (GrFont* font : {static_cast<GrFont*>(&roman), static_cast<GrFont*>(&mono)}) {
        for (const GrTest::Format& fmt : GrTest::AllFormats()) {
            // Formats with premultiplied colours are left out of this comparison.
            if (fmt.flags & kGrImagePremultiplied) continue;
            // Unclipped, and through two clip boxes that cut glyphs at
            // columns inside their bit rows.
            for (int32_t clip : {0, 1}) {
                for (bool transparent : {true, false}) {
                    const GrRegion kept =
                        clip ? GrRegion({x + 5, 0, x + 19, h}) : GrRegion({0, 0, w, h});
                    GrRegion cut = kept;
                    // With x = 3 and y = 15 the boxes are columns 8 to 21 over the full height and
                    // columns 30 to 40 of rows 2 to 15. The second also cuts glyphs at the top and
                    // bottom.
                    if (clip) cut.uniteRect({x + 27, 2, x + 38, y + 1});
                    auto img = GrTest::MakeImage(fmt, w, h);
                    auto ctx = GrTest::MakeContext(*img);
                    // The paper is painted before the clip is set. Otherwise the pixels outside
                    // the clip would never get it and could not be compared.
                    ctx->setForeground(kPaper);
                    ctx->fillRegion(GrRegion({0, 0, w, h}));
                    ctx->setClipRegion(cut);
                    ctx->setForeground(kInk);
                    ctx->setBackground(kFill);
                    ctx->drawText16(x, y, reinterpret_cast<const uint16_t*>(text.data()),
                                    int32_t(text.size()), font, transparent);
                    std::vector<char> want = Expected(*font, w, h, x, y, text, transparent);
                    for (int32_t py = 0; py < h; ++py)
                        for (int32_t px = 0; px < w; ++px)
                            if (!cut.contains(px, py)) want[size_t(py) * w + px] = '.';
                    const GrColor ink = AsStored(fmt, kInk), fill = AsStored(fmt, kFill),
                                  paper = AsStored(fmt, kPaper);
                    std::vector<GrColor> wantPx(want.size());
                    for (size_t i = 0; i < want.size(); ++i)
                        wantPx[i] = want[i] == 'k' ? ink : want[i] == 'b' ? fill : paper;
                    std::vector<GrColor> got = GrTest::Colours(*img);
                    for (auto& c : got) c &= 0xFFFFFF;
                    // The name combines format, font, mode and clip, so each of the combinations
                    // has its own.
                    EXPECT_TRUE(GrTest::SamePicture(
                        std::string("text-") + fmt.name + (font == &roman ? "-qvb" : "-ft") +
                            (transparent ? "-t" : "-o") + (clip ? "-clipped" : ""),
                        w, h, got, wantPx));
                }
            }
        }
    }
}

TEST_F(Fonts, CharacterWithoutGlyphNeitherDrawsNorAdvances) {
    // Kerning is off, so the gap between A and V cannot depend on whether a code stands between
    // them.
    GrFontFT f(ft("Nimbus_Sans.afm", "", 140, true, false));
    // Opaque text is drawn, so a missing code that left even a strip of background would show as
    // well.
    auto draw = [&](const std::u16string& t) {
        auto img = GrTest::MakeImage(GrTest::AllFormats()[6], 60, 20);
        auto ctx = GrTest::MakeContext(*img);
        ctx->setForeground(kPaper);
        ctx->fillRegion(GrRegion({0, 0, 60, 20}));
        ctx->setForeground(kInk);
        ctx->setBackground(kFill);
        ctx->drawText16(2, 14, reinterpret_cast<const uint16_t*>(t.data()), int32_t(t.size()), &f,
                        false);
        return GrTest::Colours(*img);
    };
    EXPECT_EQ(draw(u"A\u4E00V"), draw(u"AV"));
    const uint16_t t[] = {'A', 0x4E00, 'V'}, u[] = {'A', 'V'};
    EXPECT_EQ(f.textWidth16(t, 3), f.textWidth16(u, 2) + 1);  // measured as 1, drawn as 0
}

// Locale data writes times as "2:05\u202FPM": a font lacking such a space
// must not draw its "?" there.
TEST_F(Fonts, SpaceSeparatorsTheFaceLacksDrawAsItsSpace) {
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    auto bitmap = create("helvetica", 140, 400);
    // Made directly from its file, next to a bitmap font that comes through the registry, so that
    // both classes are held to the same rule.
    GrFontFT scalable(ft("Nimbus_Sans.afm", "", 140, true, false));
    struct Case {
        const char* name;
        GrFont* font;
    } fonts[] = {{"bitmap face", bitmap.get()}, {"scalable face", &scalable}};
    for (const Case& c : fonts) {
        GrGlyph space{}, question{};
        ASSERT_TRUE(c.font->getGlyph(' ', space)) << c.name;
        ASSERT_TRUE(c.font->getGlyph('?', question)) << c.name;
        // No-break space, thin space, narrow no-break space and ideographic space.
        for (uint32_t code : {0x00A0u, 0x2009u, 0x202Fu, 0x3000u}) {
            GrGlyph g{};
            ASSERT_TRUE(c.font->getGlyph(code, g)) << c.name << " U+" << std::hex << code;
            EXPECT_NE(g.bits, question.bits) << c.name << " U+" << std::hex << code;
            EXPECT_GT(g.advance, 0) << c.name << " U+" << std::hex << code;
            // A face may have a glyph of its own for one of these codes, with its own width. The
            // advance is compared only where the stored glyph of the plain space was handed out.
            if (g.bits == space.bits) {
                EXPECT_EQ(g.advance, space.advance) << c.name;
            }
        }
        // Other codes no face has (an unassigned one) keep the face's rule.
        GrGlyph none{};
        // The two classes differ for codes that are no spaces: the bitmap font gives its default
        // glyph, the scalable one gives none.
        if (c.font == bitmap.get()) {
            ASSERT_TRUE(c.font->getGlyph(0x0378, none));
            EXPECT_EQ(none.bits, question.bits);
        } else {
            EXPECT_FALSE(c.font->getGlyph(0x0378, none));
        }
    }
    const uint16_t narrow[] = {'2', 0x202F, 'P'}, plain[] = {'2', ' ', 'P'};
    EXPECT_EQ(scalable.textWidth16(narrow, 3), scalable.textWidth16(plain, 3));
}

// Text through a clip that cuts glyphs at inner columns and rows is the
// unclipped text inside the clip, and nothing outside it.
TEST_F(Fonts, AntiAliasedTextThroughAClipIsTheTextCut) {
    // Size 240 gives 23.04, so 23 pixels. Kerning stays on, as both pictures come from the same
    // font and no separate model of the text is needed.
    GrFontFT f(ft("Nimbus_Sans.afm", "Nimbus_Sans_Metrics.afm", 240, true));
    ASSERT_TRUE(f.isUsable());
    const std::u16string text = u"Wag AVo";
    const int32_t w = 110, h = 34, x = 3, y = 25;
    // With x = 3 the clip is columns 10 to 32 over the full height and columns 44 to 79 of rows 9
    // to 20. Glyphs are cut at their sides in the first part and on all sides in the second.
    GrRegion cut({x + 7, 0, x + 30, h});
    cut.uniteRect({x + 41, 9, x + 77, 21});
    for (const GrTest::Format& fmt : GrTest::AllFormats()) {
        if (fmt.flags & kGrImagePremultiplied) continue;
        for (bool transparent : {true, false}) {
            std::vector<GrColor> pictures[2];
            // Index 0 is drawn freely and index 1 through the clip, with everything else the same.
            for (int32_t clipped : {0, 1}) {
                auto img = GrTest::MakeImage(fmt, w, h);
                auto ctx = GrTest::MakeContext(*img);
                ctx->setForeground(kPaper);
                ctx->fillRegion(GrRegion({0, 0, w, h}));
                if (clipped) ctx->setClipRegion(cut);
                ctx->setForeground(0x2080F0);
                ctx->setBackground(0x103050);
                ctx->drawText16(x, y, reinterpret_cast<const uint16_t*>(text.data()),
                                int32_t(text.size()), &f, transparent);
                pictures[clipped] = GrTest::Colours(*img);
            }
            std::vector<GrColor> want = pictures[0];
            // The corner pixel lies outside the clip, whose first column is 10, so it holds the
            // paper colour just as this format stores it.
            const GrColor paper = pictures[1][0];
            for (int32_t py = 0; py < h; ++py)
                for (int32_t px = 0; px < w; ++px)
                    if (!cut.contains(px, py)) want[size_t(py) * w + px] = paper;
            // Rules out that the comparison passes because no text was drawn inside the clip at
            // all.
            EXPECT_NE(want, std::vector<GrColor>(want.size(), paper));
            EXPECT_TRUE(GrTest::SamePicture(
                std::string("aa-clipped-") + fmt.name + (transparent ? "-t" : "-o"), w, h,
                pictures[1], want));
        }
    }
}

TEST_F(Fonts, AntiAliasedTextBlendsFreeTypesCoverage) {
    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    std::vector<uint8_t> data;
    ASSERT_TRUE(GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, "Nimbus_Sans.afm", data));
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 23), 0);
    // The same 23 pixels as the reference face. Metrics are left out, as a single letter has
    // nothing to kern with.
    GrFontFT f(ft("Nimbus_Sans.afm", "", 240, true, false));
    ASSERT_EQ(f.face()->size->metrics.x_ppem, 23);
    const int32_t w = 40, h = 30, x = 5, y = 22;
    for (size_t fi : {size_t(4), size_t(6)}) {  // 24-bit and 32-bit RGB
        const GrTest::Format& fmt = GrTest::AllFormats()[fi];
        for (bool transparent : {true, false}) {
            auto img = GrTest::MakeImage(fmt, w, h);
            auto ctx = GrTest::MakeContext(*img);
            ctx->setForeground(kPaper);
            ctx->fillRegion(GrRegion({0, 0, w, h}));
            ctx->setForeground(0x2080F0);
            ctx->setBackground(0x103050);
            ctx->drawText(x, y, "g", 1, &f, transparent);
            // The reference glyph is loaded into the face's one slot, and the values read from it
            // below hold until the next load.
            ASSERT_EQ(FT_Load_Char(face, 'g', FT_LOAD_RENDER), 0);
            const FT_Bitmap& b = face->glyph->bitmap;
            ASSERT_NE(b.pitch, 0);
            // Transparent text blends with what is already there; opaque text blends with the
            // background colour instead, even at the soft edges of the glyph.
            const GrColor under = transparent ? kPaper : 0x103050;
            int32_t covered = 0;
            for (uint32_t r = 0; r < b.rows; ++r)
                for (uint32_t i = 0; i < b.width; ++i) {
                    const uint32_t c = b.buffer[r * b.pitch + i];
                    covered += c != 0;
                    // The left bearing counts to the right from the pen and the top bearing
                    // upwards from the baseline, so bitmap row 0 is at y - bitmap_top.
                    const int32_t px = x + face->glyph->bitmap_left + int32_t(i);
                    const int32_t py = y - face->glyph->bitmap_top + int32_t(r);
                    const GrColor got = ctx->readPixel(px, py);
                    for (int s = 0; s < 24; s += 8) {
                        // The contexts blend in 8-bit steps (s x a >> 8 + u x
                        // (255 - a) / 256), less than 3 below the exact blend.
                        const uint32_t fg = (0x2080F0 >> s) & 0xFF, bg = (under >> s) & 0xFF;
                        // With ink 240 on white and coverage 128 the steps give 120 + 126 = 246,
                        // while the exact blend is 247.5. Coverage 0 and 255 are kept apart
                        // because they must give the pure colours, which the divisions by 256
                        // would miss.
                        const double want = c == 0     ? bg
                                            : c == 255 ? fg
                                                       : ((fg * c) >> 8) + bg * (255 - c) / 256;
                        const double exact = (fg * c + bg * (255.0 - c)) / 255.0;
                        EXPECT_NEAR(double((got >> s) & 0xFF), want, 1.0)
                            << fmt.name << " " << px << "," << py << " cover " << c;
                        EXPECT_NEAR(double((got >> s) & 0xFF), exact, 3.0)
                            << fmt.name << " " << px << "," << py << " cover " << c;
                    }
                }
            // Shows that the glyph had real coverage, so the pixel checks above were not all made
            // on empty paper.
            EXPECT_GT(covered, 20);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

TEST_F(Fonts, SamplePictureOfDrawnText) {
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    const int32_t w = 420, h = 150;
    auto img = GrTest::MakeImage(GrTest::AllFormats()[6], w, h);
    auto ctx = GrTest::MakeContext(*img);
    ctx->setForeground(0xF0F0F0);
    ctx->fillRegion(GrRegion({0, 0, w, h}));
    struct Line {
        int32_t size, weight;
        bool fixed, transparent;
        const char16_t* text;
    };
    // The lines go through roman, bold, fixed and scalable fonts, transparent and opaque, and
    // several contain characters beyond ASCII to bring in the faces' other glyphs.
    const Line lines[] = {
        {140, 400, false, true,
         u"Roman: The quick brown fox jumps \u00FCber Ça\u0161 \u03A9\u2192"},
        {140, 700, false, false, u"Roman Bold: Back up the whole disk? (Yes/No)"},
        {140, 400, true, true, u"Fixed: 0123456789 \u2500\u2502\u250C \u0416\u05D0"},
        {100, 400, false, true, u"Scalable 10 pt: AVATAR To kerning \u00E9\u00E8"},
        {180, 700, false, true, u"Scalable bold 18 pt: Restore"},
    };
    int32_t y = 16;
    std::vector<std::unique_ptr<GrFont>> fonts;
    for (const Line& l : lines) {
        fonts.push_back(create("helvetica", l.size, l.weight, l.fixed));
        GrFont* f = fonts.back().get();
        ASSERT_TRUE(f->isUsable());
        ctx->setForeground(0x202020);
        ctx->setBackground(0xC0E0FF);
        const std::u16string t = l.text;
        ctx->drawText16(6, y, reinterpret_cast<const uint16_t*>(t.data()), int32_t(t.size()), f,
                        l.transparent);
        y += f->height() + 8;
    }
    const std::string path = GrTest::OutputDir() + "/text-sample.png";
    ASSERT_TRUE(GrTest::WritePng(path, w, h, GrTest::Colours(*img)));
    // The picture has ink: the dark text colour appears on every line.
    int32_t dark = 0;
    // Only pixels with the exact text colour count. The blended edges of anti-aliased glyphs are
    // left out, which makes the count lower than the number of pixels touched.
    for (GrColor c : GrTest::Colours(*img)) dark += (c & 0xFFFFFF) == 0x202020;
    EXPECT_GT(dark, 1000);
}

}  // namespace

namespace {

// The working folder, changed for one case and put back.
class InFolder {
public:
    // A constructor cannot return a result, so the outcome of the change is kept for ok(), which
    // the test must ask before relying on the folder. If the present folder cannot be read, back_
    // stays empty.
    explicit InFolder(const std::string& folder) {
        char here[4096];
        if (::getcwd(here, sizeof here)) back_ = here;
        ok_ = ::chdir(folder.c_str()) == 0;
    }
    ~InFolder() {
        // The working folder belongs to the whole process, so it has to be put back for the tests
        // that follow. With an empty back_ there is nowhere to return to.
        if (!back_.empty()) (void)::chdir(back_.c_str());
    }
    bool ok() const { return ok_; }

private:
    std::string back_;
    bool ok_ = false;
};

}  // namespace

// The default lookup never reads the working folder: a "fonts.xml" left
// where the program is started changes nothing, and a FIFO under a font's
// name cannot block it (the test binary's own folder and archive hold no
// such file, so nothing is found at all).
TEST(FontFiles, TheWorkingFolderIsNeverRead) {
    // A writable array and not a pointer to a literal, because mkdtemp puts the folder's real name
    // in place of the X's.
    char pattern[] = "/tmp/font-files-XXXXXX";
    const char* folder = ::mkdtemp(pattern);
    ASSERT_NE(folder, nullptr);
    const std::string dir(folder);
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before any lookup starts.
    std::ofstream(dir + "/fonts.xml") << "<fonts><face name=\"hostile\"/></fonts>\n";
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a lookup that opened it would hang instead of merely giving a wrong answer.
    ASSERT_EQ(::mkfifo((dir + "/hostile.ttf").c_str(), 0600), 0);
    // Without a hook the library's own lookup is used, which is what this test is about. The
    // previous hook is kept and set again at the end.
    const GrFontFiles::Hook previous = GrFontFiles::setHook(nullptr);
    {
        // The block limits the change of folder: leaving it returns to the old one before the
        // temporary folder is removed.
        InFolder in(dir);
        ASSERT_TRUE(in.ok());
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(
            GrFontFiles::read("fonts.xml", GrFontFiles::Where::ProgramFolderThenArchive, bytes));
        // A failed read must leave the buffer without any bytes of the file in the working folder.
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(
            GrFontFiles::read("hostile.ttf", GrFontFiles::Where::ProgramFolderThenArchive, bytes));
        // A name with a folder part is no font file of the program's.
        EXPECT_FALSE(GrFontFiles::read((dir + "/fonts.xml").c_str(),
                                       GrFontFiles::Where::ProgramFolderThenArchive, bytes));
    }
    GrFontFiles::setHook(previous);
    ::unlink((dir + "/fonts.xml").c_str());
    ::unlink((dir + "/hostile.ttf").c_str());
    ::rmdir(dir.c_str());
}
