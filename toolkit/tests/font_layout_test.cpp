// Fonts and word layout in the application's fonts on the stand-in screen:
// measures equal the graphics layer's own, the text form of descriptions,
// shortening with an ellipsis, and words wrapped into lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "graphics/font.h"
#include "kit/app_kit.h"
#include "test_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_wordlayout.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

// Checks an application font and the layout of words set in it, stating most expectations as
// relations between measures rather than as fixed pixel numbers. FontTest starts the application
// and borrows its font 0, and W() measures the expected widths with that same font. WordLayoutTest
// adds a layout on top: a test calls Layout() first, then wrap(), and reads the lines after that,
// because wrap() is what fills them. The description test needs no application.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppKit::Init(app_, {"prog", "-defaults"});
        app_.create();
        font_ = app_.getFont(0);
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with
        // a null or uncreated font.
        ASSERT_NE(font_, nullptr);
        ASSERT_TRUE(font_->isCreated());
    }
    int32_t W(const std::string& text) const {
        // The length must come from the converted string, since getTextWidth counts 16-bit units
        // and not the bytes of the std::string.
        const FXString s = U(text);
        return font_->getTextWidth(s.text(), s.length());
    }

    // Members are built in this order and destroyed in reverse, so the stage is there before app_
    // and outlives it.
    AppKit::Stage stage_;
    FXApp app_{FXString(u"App"), FXString(u"Vendor")};
    // Borrowed from app_, so the fixture does not delete it.
    FXFont* font_ = nullptr;
};

TEST_F(FontTest, MeasuresAreTheGraphicsLayersOwn) {
    // These arguments have to describe the same face as the application's font 0; if that default
    // changes, they must change with it.
    std::unique_ptr<GrFont> same(GrFont::create("helvetica", 140, false, 400, true, true));
    EXPECT_EQ(font_->getFontHeight(), same->height());
    EXPECT_EQ(font_->getFontAscent(), same->ascent());
    const FXString text(u"Backup of disk 1");
    EXPECT_EQ(
        font_->getTextWidth(text.text(), text.length()),
        same->textWidth16(reinterpret_cast<const uint16_t*>(text.text()), uint32_t(text.length())));
    EXPECT_EQ(FXFont::getStringWidth(font_, text), font_->getTextWidth(text.text(), text.length()));
    // An uncreated font reports a height of 1, as below, so this shows that the measures above
    // came from a real font.
    EXPECT_GT(font_->getFontHeight(), 1);

    // Never created, so there is nothing to measure with: widths are 0, but height and ascent are
    // 1. The size 9 reads back as 90, and hints 0x101 read back as 1.
    FXFontDevice uncreated(&app_, FXString(u"helvetica"), 9, 400, 1, 0, 0, 0x101);
    EXPECT_EQ(uncreated.getSize(), 90);
    EXPECT_EQ(uncreated.getHints(), 1u);
    EXPECT_EQ(uncreated.getTextWidth(text.text(), text.length()), 0);
    EXPECT_EQ(uncreated.getFontHeight(), 1);
    EXPECT_EQ(uncreated.getFontAscent(), 1);
}

TEST_F(FontTest, FitTextShortensAtBlanksWithEllipsis) {
    const FXString hello(u"Hello world");
    const int32_t dots = W("...");
    // Starts as true so that the false expected below must have been written by the call.
    bool truncated = true;
    // Goes in as the room available and comes back as the width of the returned text.
    int32_t width = W("Hello world");
    EXPECT_EQ(FXFont::fitText(font_, hello, width, true, truncated), hello);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(width, W("Hello world"));

    struct Case {
        int32_t width;
        bool ellipsis;
        std::string expected;
    };
    // Each of the first three widths is one pixel more than its text needs, which is too little
    // for the next character. The room for the dots is added just where an ellipsis is asked for.
    const Case cases[] = {
        // Holds "Hello" but not "Hello ": the cut falls on the blank, which goes.
        {W("Hello") + 1 + dots, true, "Hello..."},
        // Holds "Hello " but not "Hello w".
        {W("Hello ") + 1 + dots, true, "Hello ..."},
        {W("Hello w") + 1, false, "Hello w"},
        // Narrower than one unit: the first unit stays.
        {1, true, "H..."},
    };
    for (const Case& c : cases) {
        // A copy, because fitText overwrites the width it is given and the case is const.
        int32_t w = c.width;
        const FXString out = FXFont::fitText(font_, hello, w, c.ellipsis, truncated);
        EXPECT_EQ(Utf8(out), c.expected) << c.width;
        EXPECT_TRUE(truncated);
        const std::string kept =
            c.ellipsis ? c.expected.substr(0, c.expected.size() - 3) : c.expected;
        // The returned width is the kept text plus the dots. In the last case it is therefore
        // larger than the 1 pixel asked for.
        EXPECT_EQ(w, W(kept) + (c.ellipsis ? dots : 0));
    }
}

TEST(FontDescTest, TextFormRoundTripsAndCuts) {
    struct Case {
        const char* text;
        bool ok;
        const char* face;
        int32_t size, weight, slant, encoding, setwidth;
        uint32_t hints;
    };
    // The numbers after the face are size, weight, slant, encoding, setwidth and hints, and those
    // left out read as 0. Brackets let a face contain a blank; without them it ends at the first
    // blank. Just the outer pair is removed, so "[[x]]" gives "[x]". Empty text is refused and
    // leaves an empty face.
    const Case cases[] = {
        {"[Sans Bold] 120 700 1 0 0 5", true, "Sans Bold", 120, 700, 1, 0, 0, 5},
        {"helvetica 90", true, "helvetica", 90, 0, 0, 0, 0, 0},
        {"[[x]] 10", true, "[x]", 10, 0, 0, 0, 0, 0},
        {"", false, "", 0, 0, 0, 0, 0, 0},
        {"[helvetica] 90 400 1 0 0 0", true, "helvetica", 90, 400, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new description for each case, so no field can carry over from the case before.
        FXFontSpec d;
        EXPECT_EQ(fontDescFromText(d, U(c.text)), c.ok) << c.text;
        EXPECT_EQ(Utf8(d.faceText()), c.face);
        EXPECT_EQ(d.size, c.size);
        EXPECT_EQ(d.weight, c.weight);
        EXPECT_EQ(d.slant, c.slant);
        EXPECT_EQ(d.encoding, c.encoding);
        EXPECT_EQ(d.setwidth, c.setwidth);
        EXPECT_EQ(d.hints, c.hints);
    }
    FXFontSpec d;
    ASSERT_TRUE(fontDescFromText(d, U("[Sans Bold] 120 700 1 0 0 5")));
    FXString text;
    fontDescToText(text, d);
    EXPECT_EQ(Utf8(text), "[Sans Bold] 120 700 1 0 0 5");

    // A face holds at most 48 units: the 60 letters are cut in the description, and the font made
    // from it has the cut name too. That font needs neither an application nor create().
    FXFontSpec cut;
    cut.setFace(U(std::string(60, 'f')));
    EXPECT_EQ(cut.faceText().length(), 48);
    FXFontDevice font(nullptr, cut);
    EXPECT_EQ(font.getName().length(), 48);
}

TEST_F(FontTest, UnofferedOperationsAndLateChangesAreFatal) {
    // In this style the child process runs the test again from its start instead of going on from
    // a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(font_->isFontMono(), ToolkitTest::Exactly("FXFontDevice::isFontMono called!\n"));
    EXPECT_DEATH(font_->getFontDescent(),
                 ToolkitTest::Exactly("FXFontDevice::getFontDescent called!\n"));
    FXFontSpec d;
    // Hands back the font's own description, so the call below dies even though it would change
    // nothing.
    font_->getFontDesc(d);
    EXPECT_DEATH(font_->setFontDesc(d),
                 ToolkitTest::Exactly("FXFontDevice::setFontDesc: trying to change font after "
                                      "creation.\n"));
}

// --- word layout ---

class WordLayoutTest : public FontTest {
protected:
    void Layout(const std::string& text) {
        // Kept as a member because the lines hold positions in this text, which LineTexts() cuts
        // out again.
        text_ = U(text);
        layout_ = std::make_unique<FXWordLayout>(&app_, font_);
        layout_->layout(text_);
    }
    std::vector<std::string> LineTexts() const {
        std::vector<std::string> out;
        // The end is exclusive. The range includes a line's trailing blanks, although its width
        // does not.
        for (const FXWordLayout::Line& l : layout_->lines())
            out.push_back(Utf8(text_.mid(l.start, l.end - l.start)));
        return out;
    }
    FXString text_;
    // Members of the derived fixture are destroyed first, so the layout goes before app_ and the
    // font it uses.
    std::unique_ptr<FXWordLayout> layout_;
};

TEST_F(WordLayoutTest, EmptyTextHasNoWords) {
    Layout("");
    EXPECT_TRUE(layout_->words().empty());
    EXPECT_EQ(layout_->getNaturalWidth(), 0);
    EXPECT_EQ(layout_->getWidestWord(), 0);
    // The natural height of empty text is still one line, while the height for a given width below
    // is 0.
    EXPECT_EQ(layout_->getNaturalHeight(), font_->getFontHeight());
    layout_->wrap(100);
    EXPECT_TRUE(layout_->lines().empty());
    EXPECT_EQ(layout_->getHeightForWidth(500), 0);
}

TEST_F(WordLayoutTest, LineFeedMakesTwoHardLines) {
    Layout("short\nmuch longer line");
    EXPECT_EQ(layout_->hardLineCount(), 2);
    EXPECT_EQ(layout_->getNaturalWidth(), std::max(W("short"), W("much longer line")));
    EXPECT_EQ(layout_->getNaturalHeight(), 2 * font_->getFontHeight());
    // A word is measured with the blank that follows it; "short" and "line" end their lines and
    // have none.
    EXPECT_EQ(layout_->getWidestWord(),
              std::max({W("short"), W("much "), W("longer "), W("line")}));
    // Wide enough that just the line feed breaks the text; the line feed itself belongs to neither
    // line.
    layout_->wrap(10000);
    EXPECT_THAT(LineTexts(), ::testing::ElementsAre("short", "much longer line"));
    EXPECT_EQ(layout_->widestLine(), W("much longer line"));
}

TEST_F(WordLayoutTest, WrapBreaksBetweenWordsAndKeepsTrailingBlanksOutOfWidth) {
    Layout("alpha beta gamma");
    // A word fits with its trailing blanks counted.
    const int32_t width = W("alpha ") + W("beta ");
    layout_->wrap(width);
    EXPECT_THAT(LineTexts(), ::testing::ElementsAre("alpha beta ", "gamma"));
    ASSERT_EQ(layout_->lines().size(), 2u);
    EXPECT_EQ(layout_->lines()[0].width, W("alpha beta"));
    EXPECT_EQ(layout_->wrappedHeight(), 2 * font_->getFontHeight());

    // A word wider than the width stands alone, wider than the width.
    layout_->wrap(W("gamma") / 2);
    EXPECT_THAT(LineTexts(), ::testing::ElementsAre("alpha ", "beta ", "gamma"));
    EXPECT_GT(layout_->lines()[2].width, W("gamma") / 2);

    // Asking a height leaves the lines as the last wrap made them.
    const std::vector<std::string> before = LineTexts();
    // At this width the text takes one line, while the lines kept from the last wrap are still
    // three.
    EXPECT_EQ(layout_->getHeightForWidth(10000), font_->getFontHeight());
    EXPECT_EQ(LineTexts(), before);
}

TEST_F(WordLayoutTest, AlignCentresAndRightAligns) {
    Layout("alpha beta");
    layout_->wrap(10000);
    const int32_t w = layout_->lines()[0].width;
    // The second argument picks the side: 0 left, 1 centre, 2 right. Centring in w + 11 leaves 11
    // pixels, and 11 / 2 gives 5. Right alignment in w - 4 gives -4, so an offset may be negative
    // when the line is wider than the room.
    layout_->align(w, 1);
    EXPECT_EQ(layout_->lines()[0].offset, 0);
    layout_->align(w + 11, 1);
    EXPECT_EQ(layout_->lines()[0].offset, 5);
    layout_->align(w - 4, 2);
    EXPECT_EQ(layout_->lines()[0].offset, -4);
    layout_->align(w + 4, 0);
    EXPECT_EQ(layout_->lines()[0].offset, 0);
}

}  // namespace
