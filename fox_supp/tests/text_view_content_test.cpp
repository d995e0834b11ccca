// What the mark-up text view does with the content of its text, on the
// stand-in screen with scripted input: mark-up given as XML elements, a
// named element's content replaced, named elements hidden, shown and
// disabled, tool tips of the text's elements, the text's hot key, a
// background picture, repaints limited to what changed, and a document
// that outlives its view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/batch/verb_processor.h"
#include "processor/string.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_tooltip.h"

namespace {

std::string Narrow(const std::u16string& s) {
    std::string out;
    Processor::String(s.data(), int32_t(s.size())).toUTF8String(out);
    return out;
}

// The root element of an XML text read by the system's reader.
std::unique_ptr<Processor::XmlDocument> Read(const std::string& xml) {
    auto doc = std::make_unique<Processor::XmlDocument>();
    Processor::MemoryByteSource source(xml);
    int32_t line = 0, column = 0;
    std::string problem;
    EXPECT_TRUE(Processor::ParseXmlStream(*doc, source, line, column, &problem))
        << problem << " at " << line << ":" << column;
    return doc;
}

struct VerbLog {
    int32_t runs = 0;
};

class CountingVerb : public Processor::VerbHandler {
public:
    explicit CountingVerb(VerbLog* log) : log_(log) {}
    int32_t Execute(const std::string&) override {
        ++log_->runs;
        return 1;
    }
    void Update(Processor::VerbControl&) override {}

private:
    VerbLog* log_;
};

// A view that records the areas it is asked to paint.
class PaintLog : public FXQTextView {
public:
    using FXQTextView::FXQTextView;
    void paint(FXPaintDevice* device, const FXRectangle& area) override {
        areas.push_back(area);
        FXQTextView::paint(device, area);
    }
    std::vector<FXRectangle> areas;
};

class TextContent : public QKit::Stage {
protected:
    template <class V = FXQTextView>
    V* show(const char16_t* markup, int32_t w = 220, int32_t h = 160, uint32_t options = 0) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* view = new V(top_, nullptr, 7, options | HINT_FILL_X | HINT_FILL_Y);
        view->setText(FXString(markup));
        place(top_, 0, 0, w, h);
        pump();
        return view;
    }
    // The window point of a text position (inside its first character).
    void pointOf(FXQTextView* v, int32_t position, int32_t& x, int32_t& y) {
        ASSERT_TRUE(v->textLayout().pointOf(position, 0, x, y));
        v->textToWindow(x, y);
        x += 2;
        y += 3;
    }
    int32_t find(FXQTextView* v, const char16_t* s) {
        return int32_t(v->textLayout().text().find(s));
    }
    // The pointer rests at a point for the tool-tip pause.
    void hover(int32_t x, int32_t y, AppKit::DrivenClock& clock) {
        motion(x, y);
        pump();
        clock.advance(800);
        pump();
    }
    void click(int32_t x, int32_t y) {
        motion(x, y);
        press(x, y);
        release(x, y);
        pump();
    }
    FXPacker* top_ = nullptr;
};

// The shell's panels hand the view an element of the UI description.
TEST_F(TextContent, MarkupAsAnXmlElement) {
    FXQTextView* v = show(u"old text");
    auto doc = Read(
        "<uxml:text id=\"local_tasks\"><b>Tasks</b><br/><link verb=\"backup\">Back up</link>"
        "<br/>the disks now</uxml:text>");
    ASSERT_NE(doc->Root(), nullptr);
    EXPECT_TRUE(v->setTextNode(*doc->Root()));
    const std::u16string& text = v->textLayout().text();
    EXPECT_EQ(text.find(u"Tasks"), 0u);
    EXPECT_LT(text.find(u"Back up"), text.find(u"the disks now"));
    ASSERT_EQ(v->textLayout().links().size(), 1u);
    VerbLog backup;
    v->textLayout().RegisterHandler("backup", new CountingVerb(&backup));
    int32_t x = 0, y = 0;
    pointOf(v, find(v, u"Back"), x, y);
    click(x, y);
    EXPECT_EQ(backup.runs, 1);
    EXPECT_TRUE(WidgetKit::MatchesReference("text_view_xml_element", grab(v)));
    // An element whose tag is no tag of the mark-up: false, and the old
    // content is gone all the same.
    auto unknown = Read("<panel>Not mark-up</panel>");
    EXPECT_FALSE(v->setTextNode(*unknown->Root()));
    EXPECT_TRUE(v->textLayout().links().empty());
    EXPECT_EQ(v->textLayout().text().find(u"Tasks"), std::u16string::npos);
}

// The content of a named element is replaced; the element keeps its name,
// what follows it stays, and the view grows with the new content.
TEST_F(TextContent, ANamedElementsContentIsReplaced) {
    FXQTextView* v = show(
        u"<b>Disks</b><p id=list>none found</p>after the list "
        u"<link verb=rescan>Rescan</link>");
    int32_t x = 0, y = 0, y0 = 0;
    pointOf(v, find(v, u"after the list"), x, y0);
    auto doc = Read("<text>Disk 1<br/>Disk 2<br/><link verb=\"open\">Disk 3</link></text>");
    ASSERT_TRUE(v->setElementContent(u"list", *doc->Root()));
    const FXQTextLayout& l = v->textLayout();
    EXPECT_EQ(l.text().find(u"none found"), std::u16string::npos);
    const int32_t disk1 = find(v, u"Disk 1"), after = find(v, u"after the list");
    ASSERT_GE(disk1, 0);
    EXPECT_GT(after, disk1);
    // The element is still there, around its new content.
    const Block* list = l.findBlock(u"list");
    ASSERT_NE(list, nullptr);
    EXPECT_LE(list->start, disk1);
    EXPECT_LE(list->end, after);
    EXPECT_GT(list->end, find(v, u"Disk 3"));
    pointOf(v, find(v, u"after the list"), x, y);
    EXPECT_GT(y, y0) << "what follows moves down";
    // Both links work: the new one, and the one after the list.
    VerbLog open, rescan;
    v->textLayout().RegisterHandler("open", new CountingVerb(&open));
    v->textLayout().RegisterHandler("rescan", new CountingVerb(&rescan));
    pointOf(v, find(v, u"Disk 3"), x, y);
    click(x, y);
    pointOf(v, find(v, u"Rescan"), x, y);
    click(x, y);
    EXPECT_EQ(open.runs, 1);
    EXPECT_EQ(rescan.runs, 1);
    EXPECT_TRUE(WidgetKit::MatchesReference("text_view_content_replaced", grab(v)));
    // No element of that name: false and nothing changes.
    const std::u16string text = l.text();
    EXPECT_FALSE(v->setElementContent(u"missing", *doc->Root()));
    EXPECT_EQ(l.text(), text);
}

// A hidden element takes no room; a disabled one shows as disabled and
// its links do not fire.
TEST_F(TextContent, NamedElementsHideShowAndDisable) {
    FXQTextView* v = show(
        u"Top line<p id=extra>Extra one\nExtra two\nExtra three</p>"
        u"<p id=tools><link verb=go>Go</link></p>Bottom");
    VerbLog go;
    v->textLayout().RegisterHandler("go", new CountingVerb(&go));
    int32_t bx = 0, by = 0;
    pointOf(v, find(v, u"Bottom"), bx, by);
    EXPECT_TRUE(v->hideElement(u"extra"));
    EXPECT_FALSE(v->hideElement(u"extra")) << "already hidden";
    EXPECT_FALSE(v->hideElement(u"nosuch"));
    pump();
    int32_t hx = 0, hy = 0;
    pointOf(v, find(v, u"Bottom"), hx, hy);
    EXPECT_LT(hy, by) << "what follows moves up";
    EXPECT_TRUE(WidgetKit::MatchesReference("text_view_element_hidden", grab(v)));
    EXPECT_TRUE(v->showElement(u"extra"));
    EXPECT_FALSE(v->showElement(u"extra"));
    pump();
    pointOf(v, find(v, u"Bottom"), hx, hy);
    EXPECT_EQ(hy, by);

    int32_t x = 0, y = 0;
    pointOf(v, find(v, u"Go"), x, y);
    EXPECT_TRUE(v->setElementState(u"tools"));
    EXPECT_FALSE(v->setElementState(u"tools"));
    pump();
    click(x, y);
    EXPECT_EQ(go.runs, 0) << "a disabled link does not fire";
    EXPECT_TRUE(v->clearElementState(u"tools"));
    EXPECT_FALSE(v->clearElementState(u"tools"));
    pump();
    click(x, y);
    EXPECT_EQ(go.runs, 1);
}

// A tool-tip window that also takes tips given as element trees.
class TreeTooltip : public FXTooltip {
public:
    using FXTooltip::FXTooltip;
    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgCommand && FXSELID(sel) == FXWindow::SetIntValue && data) {
            trees.push_back(static_cast<const Processor::XmlElement*>(data)->name);
            setText(FXString(u"(tree)"));
            return 1;
        }
        return FXTooltip::onDefault(sender, sel, data);
    }
    std::vector<std::string> trees;
};

TEST_F(TextContent, ToolTipsOfTheTextsElements) {
    AppKit::DrivenClock clock;
    FXQTextView* v = show(
        u"<link verb=log tooltip=\"Opens the log\">Log</link> plain words "
        u"<tooltip name='more'>More <b>help</b></tooltip>"
        u"<link verb=help tooltip=#more>Help</link>");
    auto* tip = keep(new TreeTooltip(app_.get(), 0));
    tip->create();
    pump();
    int32_t x = 0, y = 0;
    pointOf(v, find(v, u"Log"), x, y);
    hover(x, y, clock);
    ASSERT_TRUE(tip->shown());
    EXPECT_EQ(Narrow(std::u16string(tip->getText().text())), "Opens the log");
    // Over plain words there is no tip.
    pointOf(v, find(v, u"words"), x, y);
    hover(x, y, clock);
    EXPECT_FALSE(tip->shown());
    // A named tooltip defined as mark-up text goes as text too.
    pointOf(v, find(v, u"Help"), x, y);
    hover(x, y, clock);
    ASSERT_TRUE(tip->shown());
    EXPECT_EQ(Narrow(std::u16string(tip->getText().text())), "More <b>help</b>");
    EXPECT_TRUE(tip->trees.empty());
}

// A tip given as an element tree reaches the tool-tip window as the tree.
TEST_F(TextContent, ATipGivenAsATreeGoesAsTheTree) {
    AppKit::DrivenClock clock;
    FXQTextView* v = show(u"");
    auto doc = Read(
        "<text><tooltip name=\"t\">Tree <b>tip</b></tooltip>"
        "<link verb=\"x\" tooltip=\"#t\">Pointed at</link></text>");
    ASSERT_TRUE(v->setTextNode(*doc->Root()));
    pump();
    auto* tip = keep(new TreeTooltip(app_.get(), 0));
    tip->create();
    pump();
    int32_t x = 0, y = 0;
    pointOf(v, find(v, u"Pointed"), x, y);
    hover(x, y, clock);
    // Every update pass asks again; each answer is the tree.
    ASSERT_FALSE(tip->trees.empty());
    for (const std::string& name : tip->trees) EXPECT_EQ(name, "text");
    EXPECT_TRUE(tip->shown());
}

// The text's hot key moves the keyboard focus on in its shell.
TEST_F(TextContent, TheHotKeyMovesTheFocusOn) {
    auto* dialog = keep(new FXDialogBox(root_, FXString(u"Names"), 0x320000));
    auto* first = new FXTextField(dialog, 10, nullptr, 0, HINT_FILL_X);
    auto* view = new FXQTextView(dialog, nullptr, 0, TEXTVIEW_NO_SELECT | HINT_FILL_X);
    view->setText(FXString(u"<hotkey>N</hotkey>ame of the copy"));
    view->textLayout().setHotKey(0x80000u | 'n');
    auto* second = new FXTextField(dialog, 10, nullptr, 0, HINT_FILL_X);
    place(dialog, 10, 10, 240, 120);
    ASSERT_NE(dialog->getAccelTable(), nullptr);
    EXPECT_TRUE(dialog->getAccelTable()->hasAccel(0x80000u | 'n'));
    first->setFocus();
    pump();
    key('n', 0x8);
    pump();
    EXPECT_TRUE(second->hasFocus());
    // A destroyed view leaves no entry behind.
    view->destroy();
    EXPECT_FALSE(dialog->getAccelTable()->hasAccel(0x80000u | 'n'));
}

// A background picture lies behind the text, scrolls with it and stays
// when the text changes.
TEST_F(TextContent, ABackgroundPictureStaysAcrossTexts) {
    std::u16string markup;
    for (int i = 0; i < 20; ++i) markup += u"Line " + Processor::Widen(std::to_string(i)) + u"\n";
    FXQTextView* v = show(markup.c_str(), 160, 120);
    // A picture of stripes, 40 pixels each.
    const int32_t w = 160, h = 400;
    auto* image = new FXImage(app_.get(), nullptr, IMAGE_OWNED | IMAGE_KEEP, w, h);
    std::unique_ptr<FXImage> owned(image);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image->setPixel(x, y, (y / 40) % 2 ? 0xFFF0D8C0u : 0xFFC0E0F8u);
    v->setBackgroundImage(image);
    EXPECT_TRUE(image->isCreated());
    v->setText(FXString(markup.c_str()));
    EXPECT_EQ(v->textLayout().waterImage(), image);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("text_view_background", grab(v)));
    v->setPosition(0, -50);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("text_view_background_scrolled", grab(v)));
    v->setBackgroundImage(nullptr);
    v->setText(FXString(u"plain"));
    EXPECT_EQ(v->textLayout().waterImage(), nullptr);
    top_->destroy();
}

// Hovering a link repaints the link, not the whole view.
// Hovering a link repaints the link, not the whole view, also with the
// text scrolled: the request is shifted by the position and the margins.
TEST_F(TextContent, AHoveredLinkRepaintsOnlyItsPlace) {
    std::u16string above;
    for (int i = 0; i < 30; ++i) above += u"Line " + Processor::Widen(std::to_string(i)) + u"\n";
    auto* v = show<PaintLog>(
        (above + u"<table><tr><td><link verb=one format=flat><table><tr><td>One link"
                 u"</td></tr></table></link></td></tr></table>\n\nand more words below")
            .c_str(),
        240, 160);
    int32_t lx = 0, ly = 0;
    ASSERT_TRUE(v->textLayout().pointOf(find(v, u"One"), 0, lx, ly));
    ASSERT_GT(ly, 200);
    int32_t hovered = 0;
    // The link near the view's top, then near its middle.
    for (int32_t position : {-(ly - 10), -(ly - 70)}) {
        v->setPosition(0, position);
        pump();
        motion(v->getWidth() - 30, 2);
        pump();
        ASSERT_EQ(v->textLayout().hovered(), nullptr);
        int32_t x = 0, y = 0;
        if (!v->textLayout().pointOf(find(v, u"One"), 0, x, y)) FAIL();
        v->textToWindow(x, y);
        ASSERT_GE(y, 0);
        ASSERT_LT(y, v->getViewHeight() - 10);
        x += 2;
        y += 3;
        v->areas.clear();
        motion(x, y);
        pump();
        ASSERT_NE(v->textLayout().hovered(), nullptr) << position;
        ASSERT_FALSE(v->areas.empty());
        for (const FXRectangle& a : v->areas) {
            EXPECT_LT(a.h, v->getHeight() / 2) << a.x << "," << a.y << " " << a.w << "x" << a.h;
            EXPECT_LE(a.y, y) << position;
            EXPECT_GE(a.y + a.h, y) << position;
        }
        ++hovered;
    }
    EXPECT_EQ(hovered, 2);
}

// A lit link goes out when the pointer leaves the view, and a link the
// keyboard stepped to when the view loses the focus.
TEST_F(TextContent, LitLinksGoOutWithThePointerAndTheFocus) {
    FXQTextView* v = show(
        u"<table><tr><td><link verb=one format=flat><table><tr><td>One</td></tr></table>"
        u"</link></td><td><link verb=two format=flat><table><tr><td>Two</td></tr>"
        u"</table></link></td></tr></table>",
        200, 80);
    auto* below = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* field = new FXTextField(below, 20, nullptr, 0, HINT_FILL_X);
    place(below, 0, 100, 200, 24);
    int32_t x = 0, y = 0;
    pointOf(v, find(v, u"One"), x, y);
    motion(x, y);
    ASSERT_NE(v->textLayout().hovered(), nullptr);
    motion(100, 110);
    EXPECT_EQ(v->textLayout().hovered(), nullptr) << "the pointer left";
    // Tab steps to a link; the focus moving to the field puts it out.
    click(v->getWidth() - 3, v->getHeight() - 3);
    ASSERT_TRUE(v->hasFocus());
    key(0xFF09);
    ASSERT_NE(v->textLayout().hoveredLink(), nullptr);
    click(100, 110);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(v->textLayout().hoveredLink(), nullptr) << "the focus left";
}

// A document that a verb processor still refers to outlives its view
// and stays usable; with a shared pointer it was freed twice.
TEST_F(TextContent, ADocumentOutlivesItsView) {
    FXQTextView* v = show(u"<link verb=keep>Keep</link>");
    Processor::AutoRef<IFXQTextLayout> held = v->layoutRef();
    auto outer = Processor::CreateVerbProcessor();
    outer->SetDelegate(&held->textLayout());
    VerbLog kept;
    held->textLayout().RegisterHandler("keep", new CountingVerb(&kept));
    top_->destroy();
    drop(top_);
    top_ = nullptr;
    EXPECT_EQ(outer->Execute("keep", "keep"), 1);
    EXPECT_EQ(kept.runs, 1);
    // The delegate answers the document's interface by its identifier.
    Processor::AutoRef<Processor::VerbProcessor> delegate = outer->GetDelegate();
    Processor::AutoRef<IFXQTextLayout> asked = Processor::QueryFrom<IFXQTextLayout>(delegate.Get());
    ASSERT_TRUE(asked);
    EXPECT_EQ(&asked->textLayout(), &held->textLayout());
    held->textLayout().setText(FXString(u"after the view"));
    held->textLayout().layout(100);
    outer->SetDelegate(nullptr);
    EXPECT_EQ(held->textLayout().owner(), nullptr);
}

}  // namespace
