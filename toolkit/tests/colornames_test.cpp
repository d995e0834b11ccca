// Colour names: the table against Debian's rgb.txt, the telling rows, the
// hexadecimal forms and round trips.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "test_kit.h"
#include "toolkit/fx_colornames.h"

namespace {
std::string lower(std::string s) {
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // holding a byte above 127 may be.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

TEST(ColorNames, EveryRowAgreesWithRgbTxt) {
    std::ifstream rgb("/usr/share/X11/rgb.txt");
    if (!rgb) GTEST_SKIP() << "needs /usr/share/X11/rgb.txt (package x11-common)";
    std::map<std::string, FXColor> x11;
    std::string line;
    while (std::getline(rgb, line)) {
        if (line.empty() || line[0] == '!') continue;
        std::istringstream in(line);
        unsigned r, g, b;
        if (!(in >> r >> g >> b)) continue;
        std::string name, word;
        while (in >> word) name += (name.empty() ? "" : " ") + word;
        // emplace keeps the first colour if a name repeats. Blanks stay in the key, so "alice
        // blue" and "AliceBlue" make two separate entries.
        x11.emplace(lower(name), FXRGB(r, g, b));
    }
    const FXNamedColor* table = fxcolortable();
    ASSERT_EQ(fxcolortablesize(), 658);
    for (int32_t i = 0; i < fxcolortablesize(); ++i) {
        std::string name = lower(ToolkitTest::Utf8(FXString(table[i].name)));
        // The order must be strict without regard to case, so two rows whose names differ only in
        // case fail as well.
        if (i > 0) {
            EXPECT_LT(FXString::compareNoCase(FXString(table[i - 1].name), FXString(table[i].name)),
                      0)
                << name;
        }
        // This row means no colour and has the value zero, so it is checked here and skips the
        // rgb.txt lookup.
        if (name == "none") {
            EXPECT_EQ(table[i].color, 0u);
            continue;
        }
        auto it = x11.find(name);
        // This has to be an ASSERT, because the next line dereferences the iterator.
        ASSERT_NE(it, x11.end()) << name;
        EXPECT_EQ(table[i].color, it->second) << name;
    }
}

TEST(ColorNames, TellingRows) {
    const FXNamedColor* t = fxcolortable();
    struct Row {
        int index;
        FXColor color;
    };
    // Pairs such as 6 and 7 or 488 and 489 are two names for one colour. Row 490 is the one with
    // the colour zero.
    const Row rows[] = {
        {0, FXRGB(240, 248, 255)},
        {1, FXRGB(250, 235, 215)},
        {2, FXRGB(255, 239, 219)},
        {3, FXRGB(238, 223, 204)},
        {4, FXRGB(205, 192, 176)},
        {5, FXRGB(139, 131, 120)},
        {6, FXRGB(127, 255, 212)},
        {7, FXRGB(127, 255, 212)},
        {488, FXRGB(0, 0, 128)},
        {489, FXRGB(0, 0, 128)},
        {490, 0},
        {491, FXRGB(253, 245, 230)},
        {650, FXRGB(255, 255, 255)},
        {652, FXRGB(255, 255, 0)},
        {653, FXRGB(255, 255, 0)},
        {657, FXRGB(154, 205, 50)},
    };
    for (const Row& r : rows) EXPECT_EQ(t[r.index].color, r.color) << r.index;
}

TEST(ColorNames, TextToColour) {
    struct Case {
        const char16_t* text;
        FXColor color;
    };
    // The digit count sets the channel width: multiples of three give RGB, multiples of four RGBA.
    // "#ff00" is thus f, f, 0, 0, with alpha 0, and five digits fit neither. Wide channels are
    // scaled, not cut to their high byte: alpha 8000 is 32768 * 255 / 65535 = 127.5, which becomes
    // 127, not 128. Unreadable text gives zero, the same value as "None".
    const Case cases[] = {
        {u"#fff", FXRGB(255, 255, 255)},
        {u"#ff000080", FXRGBA(255, 0, 0, 128)},
        {u"#ffff00000000", FXRGB(255, 0, 0)},
        {u"# f f f", FXRGB(255, 255, 255)},
        {u"#ff00", FXRGBA(255, 255, 0, 0)},
        {u"#12345", 0},
        {u"#fffg", 0},
        {u"#-1-1-1", 0},
        {u"#fff000fff", FXRGB(255, 0, 255)},
        {u"#ffff0000ffff8000", FXRGBA(255, 0, 255, 127)},
        {u"red", FXRGB(255, 0, 0)},
        {u"Alice Blue", FXRGB(240, 248, 255)},
        {u"NAVYBLUE", FXRGB(0, 0, 128)},
        {u"notacolour", 0},
        {u"aliceblueeeeeeeeeeeeeeeeeeeeeeee", 0},
        {u"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fxcolorfromname(FXString(c.text)), c.color)
            << ToolkitTest::Utf8(FXString(c.text));
}

TEST(ColorNames, ColourToTextAndBack) {
    EXPECT_EQ(ToolkitTest::Utf8(fxcolortoname(FXRGB(255, 0, 0))), "red");
    // A name is used only for an opaque colour; with alpha 128 the same red needs eight digits.
    EXPECT_EQ(ToolkitTest::Utf8(fxcolortoname(FXRGBA(255, 0, 0, 128))), "#ff000080");
    EXPECT_EQ(ToolkitTest::Utf8(fxcolortoname(FXRGB(1, 2, 3))), "#010203");
    EXPECT_EQ(ToolkitTest::Utf8(fxcolortoname(0)), "None");
    for (uint32_t v : {0u, 0x01020304u, 0xFF000000u, 0xFFFFFFFFu, 0xFF7F7F7Fu, 0xFF123456u}) {
        // Everything but zero is made opaque, so 0x01020304 is tested as 0xFF020304.
        FXColor c = (v == 0) ? 0 : (v | 0xFF000000u);
        EXPECT_EQ(fxcolorfromname(fxcolortoname(c)), c) << std::hex << c;
    }
    for (int32_t i = 0; i < fxcolortablesize(); ++i) {
        FXColor c = fxcolortable()[i].color;
        // Colours are compared, not names, because a colour shared by two rows can come back under
        // the other row's name.
        EXPECT_EQ(fxcolorfromname(fxcolortoname(c)), c) << i;
    }
}
