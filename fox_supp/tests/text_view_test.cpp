// The mark-up text view on the stand-in screen, driven by scripted pointer
// and key events: measuring and its cache, links in their order (target,
// hook, verb, anchor), selection and the clipboard, protected outside text
// and a page taller than 32,767 pixels.
#include <gtest/gtest.h>

#include <string>

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/catalogue.h"
#include "processor/nls/message_format.h"
#include "processor/string.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_text_field.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

// What a verb handler saw.
struct VerbLog {
    int32_t runs = 0;
    std::string last;
};

// A verb handler that counts its runs; the processor owns it.
class CountingVerb : public Processor::VerbHandler {
public:
    explicit CountingVerb(VerbLog* log) : log_(log) {}
    int32_t Execute(const std::string& verb) override {
        ++log_->runs;
        log_->last = verb;
        return 1;
    }
    void Update(Processor::VerbControl&) override {}

private:
    VerbLog* log_;
};

// A target that records link commands and may handle them.
class LinkTarget : public FXObject {
public:
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgCommand && FXSELID(sel) == 7 && data) {
            links.push_back(Narrow(FXString(static_cast<const char16_t*>(data))));
            return handles ? 1 : 0;
        }
        return 0;
    }
    std::vector<std::string> links;
    bool handles = false;
};

class HookedView : public FXQTextView {
public:
    using FXQTextView::FXQTextView;
    bool handleLink(const FXString& text) override {
        hooked.push_back(Narrow(text));
        return hook;
    }
    std::vector<std::string> hooked;
    bool hook = false;
};

class TextView : public QKit::Stage {
protected:
    template <class V = FXQTextView>
    V* show(const char16_t* markup, int32_t w = 200, int32_t h = 120, uint32_t options = 0,
            FXObject* target = nullptr) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* view = new V(top_, target, 7, options | HINT_FILL_X | HINT_FILL_Y);
        view->setText(FXString(markup));
        place(top_, 0, 0, w, h);
        pump();
        return view;
    }
    // The window point of a text position.
    void pointOf(FXQTextView* v, int32_t position, int32_t& x, int32_t& y) {
        ASSERT_TRUE(v->textLayout().pointOf(position, 0, x, y));
        v->textToWindow(x, y);
        x += 2;
        y += 3;
    }
    void click(int32_t x, int32_t y) {
        motion(x, y);
        press(x, y);
        release(x, y);
        pump();
    }
    // A click on the view's bottom right corner, where no text lies.
    void focusByClick(FXQTextView* v) {
        click(v->getX() + v->getWidth() - 3, v->getY() + v->getHeight() - 3);
        EXPECT_TRUE(v->hasFocus());
    }
    // Presses at one point in quick succession (a double or triple click).
    void quickClicks(int32_t x, int32_t y, int n) {
        motion(x, y);
        for (int i = 0; i < n; ++i) {
            press(x, y);
            time_ -= 4990;
            release(x, y);
            time_ -= 4990;
        }
        pump();
    }
    FXPacker* top_ = nullptr;
};

TEST_F(TextView, MeasuresByItsTextAndCachesHeights) {
    FXQTextView* v = show(
        u"The disk <b>Data</b> holds three volumes and a long comment "
        u"that wraps at narrow widths.");
    const int32_t wide = v->getDefaultWidth();
    EXPECT_GT(wide, 200);
    // Narrower widths give taller texts; the minimum width is the widest word.
    const int32_t h300 = v->getDefaultHeight(300), h80 = v->getDefaultHeight(80);
    EXPECT_LT(h300, h80);
    EXPECT_LT(v->getMinimumWidth(), 80);
    EXPECT_GT(v->getMinimumWidth(), 8);
    EXPECT_EQ(v->getDefaultHeight(80), h80);
    // Sixteen entries: the 17th distinct width overwrites the oldest (300).
    v->clearCaches();
    for (int32_t w = 100; w < 116; ++w) v->getDefaultHeight(w);
    EXPECT_EQ(v->cachedHeights(), 16);
    v->getDefaultHeight(116);
    EXPECT_EQ(v->cachedHeights(), 16);
    // Right after clearing, width 0 answers the cleared entry's 0.
    v->clearCaches();
    EXPECT_EQ(v->getDefaultHeight(0), 0);
    // Margins wider than the view leave text width 0, never a negative one.
    v->setMargins(150, 150, 4, 4);
    EXPECT_EQ(v->getTextWidth(200), 0);
}

TEST_F(TextView, LinksReachTargetHookVerbAndAnchorInThatOrder) {
    LinkTarget target;
    VerbLog verb;
    auto* v = show<HookedView>(
        u"<link verb=backup>Back up</link> now. <link "
        u"verb=far>Jump</link>\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
        u"<anchor name=far>The end</anchor>",
        200, 120, 0, &target);
    v->textLayout().RegisterHandler("backup", new CountingVerb(&verb));
    int32_t x = 0, y = 0;
    pointOf(v, 0, x, y);
    // The target handles it: nothing further.
    target.handles = true;
    click(x, y);
    ASSERT_EQ(target.links.size(), 1u);
    EXPECT_EQ(target.links[0], "backup");
    EXPECT_TRUE(v->hooked.empty());
    EXPECT_EQ(verb.runs, 0);
    // The hook handles it: no verb.
    target.handles = false;
    v->hook = true;
    click(x, y);
    EXPECT_EQ(v->hooked.size(), 1u);
    EXPECT_EQ(verb.runs, 0);
    // Neither: the verb runs.
    v->hook = false;
    click(x, y);
    EXPECT_EQ(verb.runs, 1);
    EXPECT_EQ(verb.last, "backup");
    // A link naming an anchor and no verb scrolls the anchor into view.
    EXPECT_EQ(v->getScrollY(), 0);
    const std::u16string& text = v->textLayout().text();
    const int32_t jump = int32_t(text.find(u"Jump"));
    pointOf(v, jump, x, y);
    click(x, y);
    EXPECT_LT(v->getScrollY(), 0);
    const FXQLinkRecord* anchor = v->textLayout().findAnchor(u"far");
    ASSERT_NE(anchor, nullptr);
    int32_t ax = 0, ay = 0;
    ASSERT_TRUE(v->textLayout().pointOf(anchor->start, 0, ax, ay));
    v->textToWindow(ax, ay);
    EXPECT_GE(ay, 0);
    EXPECT_LT(ay, v->getViewHeight());
}

TEST_F(TextView, KeysStepBetweenLinksAndReturnActivates) {
    VerbLog one, two;
    // Links of blocks are the keyboard's stops.
    FXQTextView* v = show(
        u"<table><tr><td><link verb=one><table><tr><td>One</td></tr></table>"
        u"</link></td><td><link verb=two><table><tr><td>Two</td></tr>"
        u"</table></link></td></tr></table>");
    v->textLayout().RegisterHandler("one", new CountingVerb(&one));
    v->textLayout().RegisterHandler("two", new CountingVerb(&two));
    EXPECT_TRUE(v->canFocus());
    focusByClick(v);
    key(0xFF09);
    key(0xFF0D);
    pump();
    EXPECT_EQ(one.runs, 1);
    key(0xFF09);
    key(0xFF0D);
    pump();
    EXPECT_EQ(two.runs, 1);
    key(0xFF09, 0x1);
    key(0xFF0D);
    pump();
    EXPECT_EQ(one.runs, 2);
}

// Outside text protected on its way into mark-up stays text: it shows as
// written and a click on it runs no verb.
TEST_F(TextView, ProtectedOutsideTextShowsAsWrittenAndRunsNothing) {
    const FXString name(u"a<a href=format>b</a>.txt");
    const FXString withMark(u"x\uF800<link verb=format>y</link>");
    const AnyValue args[] = {name, withMark};
    const FXString markup = AnyValue::formatMarkup(FXString(u"File <b>{0}</b> and {1}"), args, 2);
    VerbLog format;
    FXQTextView* v = show(markup.text());
    v->textLayout().RegisterHandler("format", new CountingVerb(&format));
    EXPECT_TRUE(v->textLayout().links().empty());
    const std::u16string& text = v->textLayout().text();
    EXPECT_NE(text.find(u"a<a href=format>b</a>.txt"), std::u16string::npos);
    EXPECT_NE(text.find(u"x<link verb=format>y</link>"), std::u16string::npos);
    int32_t x = 0, y = 0;
    pointOf(v, int32_t(text.find(u"b</a>")), x, y);
    click(x, y);
    pointOf(v, int32_t(text.find(u"y</link>")), x, y);
    click(x, y);
    EXPECT_EQ(format.runs, 0);
    // The same text pasted in unprotected would have been a live link.
    FXQTextView* raw = show((std::u16string(u"File ") + name.text()).c_str());
    ASSERT_EQ(raw->textLayout().links().size(), 1u);
}

TEST_F(TextView, SelectAllAndCopyPasteIntoAField) {
    FXQTextView* v = show(u"Copy <b>this</b> text");
    auto* below = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* field = new FXTextField(below, 20, nullptr, 0, HINT_FILL_X);
    place(below, 0, 130, 200, 24);
    focusByClick(v);
    key('a', 0x4);
    key('c', 0x4);
    pump();
    EXPECT_EQ(Narrow(v->clipboardText()), "Copy this text");
    click(10, 140);
    EXPECT_TRUE(field->hasFocus());
    key('v', 0x4);
    pump();
    EXPECT_EQ(Narrow(field->getText()), "Copy this text");
}

TEST_F(TextView, DragAndMultipleClicksSelect) {
    FXQTextView* v = show(u"alpha beta gamma\n<table><tr><td>in a cell</td></tr></table>");
    const FXQTextLayout& l = v->textLayout();
    auto selected = [&] {
        return l.text().substr(size_t(l.selectionStart()),
                               size_t(l.selectionEnd() - l.selectionStart()));
    };
    // A drag from the first word into the third.
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    pointOf(v, 0, x0, y0);
    pointOf(v, 11, x1, y1);
    motion(x0, y0);
    press(x0, y0);
    motion(x1, y1);
    release(x1, y1);
    pump();
    EXPECT_EQ(selected(), u"alpha beta ");
    EXPECT_TRUE(v->hasSelection());
    // A double click selects the word, a triple click the element.
    pointOf(v, 6, x0, y0);
    quickClicks(x0, y0, 2);
    EXPECT_EQ(selected(), u"beta");
    pointOf(v, int32_t(l.text().find(u"cell")), x0, y0);
    quickClicks(x0, y0, 3);
    EXPECT_EQ(selected(), u"in a cell");
}

// The pop-up menu offers "Copy" only while something is selected.
TEST_F(TextView, ThePopupOffersCopyOnlyWithASelection) {
    FXQTextView* v = show(u"Some text to copy");
    auto entries = [&] {
        std::vector<std::string> out;
        for (FXWindow* c = v->popupMenu()->getFirst(); c; c = c->getNext())
            out.push_back(Narrow(static_cast<FXLabel*>(c)->getText()));
        return out;
    };
    post(0x08, 20, 20);
    post(0x10, 20, 20);
    ASSERT_NE(v->popupMenu(), nullptr);
    EXPECT_EQ(entries(), (std::vector<std::string>{"Copy All", "Select All"}));
    key(0xFF1B);
    focusByClick(v);
    key('a', 0x4);
    post(0x08, 20, 20);
    post(0x10, 20, 20);
    EXPECT_EQ(entries(), (std::vector<std::string>{"Copy", "Copy All", "Select All"}));
    key(0xFF1B);
}

// The menu's entries are the program's catalogue texts, not fixed English.
TEST_F(TextView, ThePopupTakesItsEntriesFromTheCatalogue) {
    Processor::InstallMessageCatalogue(
        {{2304, Processor::CatalogueEntry::Wide(u"Kopieren")},
         {2305, Processor::CatalogueEntry::Wide(u"Alles kopieren")},
         {2309, Processor::CatalogueEntry::Wide(u"Alles markieren")}},
        Processor::kCatalogueCount);
    FXQTextView* v = show(u"Some text to copy");
    focusByClick(v);
    key('a', 0x4);
    post(0x08, 20, 20);
    post(0x10, 20, 20);
    std::vector<std::string> entries;
    ASSERT_NE(v->popupMenu(), nullptr);
    for (FXWindow* c = v->popupMenu()->getFirst(); c; c = c->getNext())
        entries.push_back(Narrow(static_cast<FXLabel*>(c)->getText()));
    key(0xFF1B);
    // The other cases run with no catalogue, on the built-in wording.
    Processor::InstallMessageCatalogue({}, 0);
    EXPECT_EQ(entries, (std::vector<std::string>{"Kopieren", "Alles kopieren", "Alles markieren"}));
}

// A font change measures the words again: the view's width follows the new
// font, and the text wraps by it.
TEST_F(TextView, AFontChangeMeasuresTheTextAgain) {
    FXQTextView* v = show(u"A line of several words that is measured", 600, 120);
    const int32_t before = v->getDefaultWidth();
    const int32_t lineStep = v->verticalScrollbar()->getLine();
    FXFontSpec old, d;
    qapp_->getFont(0)->getFontDesc(old);
    // The scalable face at twice the size, set by the program (not derived).
    d = old;
    d.setFace(FXString(u"scalable"));
    d.size = old.size * 2;
    d.hints &= ~kFontDescDerived;
    qapp_->setFontDesc(0, d, 0);
    pump();
    const int32_t after = v->getDefaultWidth();
    const int32_t afterStep = v->verticalScrollbar()->getLine();
    qapp_->setFontDesc(0, old, 0);
    pump();
    EXPECT_GT(after, before + before / 2) << "the words keep their old widths";
    EXPECT_GT(afterStep, lineStep);
    EXPECT_EQ(v->getDefaultWidth(), before) << "back to the first font";
}

// With selection switched off, clicks and keys select and copy nothing, and
// links still fire.
TEST_F(TextView, NoSelectOptionKeepsLinks) {
    VerbLog go;
    FXQTextView* v = show(u"<link verb=go>Go</link> and <link verb=stay>text</link>", 200, 120,
                          TEXTVIEW_NO_SELECT);
    v->textLayout().RegisterHandler("go", new CountingVerb(&go));
    focusByClick(v);
    key('a', 0x4);
    key('c', 0x4);
    pump();
    EXPECT_FALSE(v->textLayout().hasSelection());
    EXPECT_TRUE(v->clipboardText().empty());
    int32_t x = 0, y = 0;
    pointOf(v, 0, x, y);
    click(x, y);
    EXPECT_EQ(go.runs, 1);
}

// A text of 40,000 pixels scrolled to its end paints its last lines: the
// positions handed to the document are 32-bit.
TEST_F(TextView, ATallTextScrolledToItsEndShowsItsLastLines) {
    std::u16string markup;
    for (int i = 0; i < 2600; ++i) markup += u"line " + Processor::Widen(std::to_string(i)) + u"\n";
    markup += u"<b>THE LAST LINE</b>";
    FXQTextView* v = show(markup.c_str(), 200, 120);
    ASSERT_GT(v->getExtentHeight(), 40000);
    v->setPosition(0, v->getViewHeight() - v->getExtentHeight());
    pump();
    const int32_t last = int32_t(v->textLayout().text().find(u"THE LAST"));
    int32_t x = 0, y = 0;
    ASSERT_TRUE(v->textLayout().pointOf(last, 0, x, y));
    v->textToWindow(x, y);
    EXPECT_GE(y, 0);
    EXPECT_LT(y, v->getViewHeight());
    EXPECT_TRUE(WidgetKit::MatchesReference("text_view_tall_end", grab(v)));
    // The link line at the top: what lies beyond 32,767 pixels hit tests right.
    EXPECT_EQ(v->textLayout().positionAt(x + 2, y + 3), last);
}

}  // namespace
