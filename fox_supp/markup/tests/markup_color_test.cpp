// Colour values of mark-up and the textcolor tag, with the application's
// named colours in place.
#include <gtest/gtest.h>

#include <string>

#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"

namespace {

using MarkupColors = QKit::Stage;

TEST_F(MarkupColors, ValueSyntaxAndTheTextcolorTag) {
    struct Case {
        const char16_t* source;
        uint32_t color;
    };
    const Case cases[] = {
        {u"<textcolor value=#FF0000>x", 0xFF0000FFu},   // HTML order
        {u"<textcolor value=0x0000FF>x", 0xFF0000FFu},  // toolkit order
        {u"<textcolor value=#3366cc>x", 0xFFCC6633u},
        {u"<textcolor value=#F00>x", 0},  // no colour name
        {u"<textcolor value=0x0000FG>x", 0},
        {u"<textcolor value=bannertitle>x", 0xFFFFFAFAu},  // a named colour
        {u"<textcolor font-color=#00FF00>x", 0xFF00FF00u},
        {u"<textcolor color=#00FF00>x", 0},  // only value and font-color count
        {u"<textcolor value=#FF0000></textcolor>x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::string(c.source, c.source + std::char_traits<char16_t>::length(c.source)));
        FXQTextLayout layout;
        layout.setText(std::u16string(c.source));
        EXPECT_EQ(layout.styleAt(0).textColor, c.color);
        EXPECT_EQ(layout.styleAt(0).textHoverColor, c.color);
    }
}

}  // namespace
