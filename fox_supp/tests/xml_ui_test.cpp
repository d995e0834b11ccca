// Reading the UI description: the command record (flags, icon sizes,
// titles), the container lookup (root children only, the "uxml:" prefix
// exactly), menus (leading and doubled separators, submenus of any depth,
// tip and help), tool bars and task bars (separators, standard entries,
// the details preview, commands outside every group), a description that
// does not parse, and a large one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_explorer.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_group_box.h"
#include "fox_supp/fxq_preview.h"
#include "fox_supp/fxq_xml_menu.h"
#include "fox_supp/fxq_xml_ui.h"
#include "fox_supp/fxq_xml_ui_window.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "q_stage.h"
#include "toolkit/fx_menu_cascade.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_menu_title.h"
#include "toolkit/fx_popup.h"

namespace {

std::unique_ptr<Processor::XmlDocument> Parse(const std::string& text) {
    Processor::MemoryByteSource source(text);
    return FXQXMLShellWindow::loadDescription(&source);
}

std::string Doc(const std::string& body) {
    return "<resource xmlns:uxml=\"urn:u\">" + body + "</resource>";
}

std::string Narrow(const FXString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) out.push_back(char(s.text()[i]));
    return out;
}

TEST(XmlUiItem, FlagsIconsAndTitles) {
    struct Case {
        const char* element;
        uint32_t flags;
        const char *small, *medium, *large;
        const char* title;
    } cases[] = {
        {R"(<uxml:item flags="default, autohide"/>)", 3, "", "", "", ""},
        {R"(<uxml:item flags="text_always,bogus"/>)", 4, "", "", "", ""},
        {R"(<uxml:item flags=""/>)", 0, "", "", "", ""},
        {R"(<uxml:item/>)", 0, "", "", "", ""},
        // A comma right after a comma starts the next piece, which is then
        // no name.
        {R"(<uxml:item flags="default,,autohide"/>)", 1, "", "", "", ""},
        {R"(<uxml:item flags="no_browser ,  default"/>)", 9, "", "", "", ""},
        {R"(<uxml:item><uxml:icon type="small" href="s.png"/></uxml:item>)", 0, "s.png", "s.png",
         "s.png", ""},
        {R"(<uxml:item><uxml:icon type="large" href="l.png"/></uxml:item>)", 0, "", "", "l.png",
         ""},
        {R"(<uxml:item><uxml:icon type="small" href="s.png"/><uxml:icon type="medium" href="m.png"/></uxml:item>)",
         0, "s.png", "m.png", "m.png", ""},
        {R"(<uxml:item><uxml:icon type="small" href="a.png"/><uxml:icon type="small" href="b.png"/></uxml:item>)",
         0, "a.png", "a.png", "a.png", ""},
        {R"(<uxml:item title="Attr"><title type="small">Child</title></uxml:item>)", 0, "", "", "",
         "Attr"},
        {R"(<uxml:item><title type="large">Big</title><title type="small">Small</title></uxml:item>)",
         0, "", "", "", "Small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        auto doc = Parse(Doc(c.element));
        ASSERT_NE(doc, nullptr);
        FXQXMLItem item;
        FXQReadXMLItem(doc->Root()->children.at(0).get(), item);
        EXPECT_EQ(item.flags, c.flags);
        EXPECT_EQ(item.iconSmall, c.small);
        EXPECT_EQ(item.iconMedium, c.medium);
        EXPECT_EQ(item.iconLarge, c.large);
        EXPECT_EQ(Narrow(item.title), c.title);
    }
}

TEST(XmlUiItem, ElementReaders) {
    auto doc = Parse(Doc(R"(<a n="1" x="12" y="1x" z="-7">one<b/>two</a><a n="2"/>)"));
    ASSERT_NE(doc, nullptr);
    const Processor::XmlElement* root = doc->Root();
    const Processor::XmlElement* second = findChildElement(root, "a", "n", u"2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(findChildElement(root, "a", "n", u"3"), nullptr);
    EXPECT_EQ(findChildElement(root, "a", "m", u"1"), nullptr);
    const Processor::XmlElement* first = childElement(root, "a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Narrow(elementText(first)), "onetwo");
    struct IntCase {
        const char* name;
        int32_t want;
    } ints[] = {{"x", 12}, {"y", 99}, {"z", -7}, {"absent", 99}};
    for (const IntCase& c : ints) EXPECT_EQ(attributeInt(first, c.name, 99), c.want) << c.name;
    EXPECT_EQ(attributeText(first, "absent", "dflt"), "dflt");
}

class XmlUi : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        shell_ =
            keep(new FXQXMLShellWindow(qapp_, FXString(u"Shell"), SHELL_ALL_AREAS, 0, 0, 320, 240));
    }
    // The entries of a pane: "-" for a separator, ">" before a cascade's
    // text.
    static std::vector<std::string> Entries(FXWindow* pane) {
        std::vector<std::string> out;
        for (FXWindow* c = pane ? pane->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* m = dynamic_cast<FXMenuCascade*>(c))
                out.push_back(">" + Narrow(m->getText()));
            else if (auto* k = dynamic_cast<FXMenuCaption*>(c))
                out.push_back(Narrow(k->getText()));
            else if (dynamic_cast<FXMenuSeparator*>(c))
                out.push_back("-");
        }
        return out;
    }
    FXQXMLShellWindow* shell_ = nullptr;
};

TEST_F(XmlUi, MenusDropLeadingAndDoubledSeparatorsAndNestAnyDepth) {
    auto doc = Parse(Doc(R"(
      <uxml:menu name="menu_default">
        <separator/>
        <uxml:item verb="a" title="A" help="Help A" tip="Tip A"/>
        <separator/><separator/>
        <uxml:item verb="b" title="B" help="Help B"/>
        <uxml:menu title="Sub">
          <uxml:menu><title>Deeper</title><uxml:item verb="c" title="C"/></uxml:menu>
        </uxml:menu>
        <uxml:menu standard="bogus"><uxml:item verb="d" title="D"/></uxml:menu>
        <separator/>
      </uxml:menu>)"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(shell_->loadDefaultMenu(doc.get(), "menu_default"));
    FXMenuPane* pane = shell_->getMainPane();
    const std::vector<std::string> want = {"A", "-", "B", ">Sub", "-"};
    EXPECT_EQ(Entries(pane), want);
    auto* a = dynamic_cast<FXMenuCommand*>(pane->getFirst());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Narrow(a->getTipText()), "Tip A");
    EXPECT_EQ(Narrow(a->getStatusHelp()), "Help A");
    EXPECT_EQ(a->getTarget(), shell_->getVerbProcessor()->getCore());
    EXPECT_EQ(a->getSelector(), shell_->getVerbProcessor()->GetVerbId("a"));
    auto* b = dynamic_cast<FXMenuCommand*>(a->getNext()->getNext());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Narrow(b->getTipText()), "Help B");
    auto* sub = dynamic_cast<FXMenuCascade*>(b->getNext());
    ASSERT_NE(sub, nullptr);
    FXWindow* subPane = FXQShellWindow::popupPaneOf(sub);
    EXPECT_EQ(Entries(subPane), std::vector<std::string>{">Deeper"});
    auto* deeper = dynamic_cast<FXMenuCascade*>(subPane->getFirst());
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(Entries(FXQShellWindow::popupPaneOf(deeper)), std::vector<std::string>{"C"});
}

TEST_F(XmlUi, ContainersAreRootChildrenWithThePrefixExactly) {
    struct Case {
        const char* what;
        std::string body;
        bool found;
    } cases[] = {
        {"direct child", R"(<uxml:menu name="main_menu"><uxml:menu title="F"/></uxml:menu>)", true},
        {"nested in another container",
         R"(<uxml:menu name="other"><uxml:menu name="main_menu"><uxml:menu title="F"/></uxml:menu></uxml:menu>)",
         false},
        {"without the prefix", R"(<menu name="main_menu"><uxml:menu title="F"/></menu>)", false},
        {"another prefix", R"(<ui:menu name="main_menu"><uxml:menu title="F"/></ui:menu>)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = Parse(Doc(c.body));
        ASSERT_NE(doc, nullptr);
        auto* shell = keep(new FXQXMLShellWindow(qapp_, FXString(u"Other"), SHELL_ALL_AREAS));
        EXPECT_EQ(shell->loadMenubar(doc.get(), "main_menu"), c.found);
        EXPECT_EQ(shell->getMenubar() != nullptr, c.found);
    }
}

TEST_F(XmlUi, ToolbarSeparatorsStandardEntriesAndStrayCommands) {
    auto doc = Parse(Doc(R"(
      <uxml:toolbar name="main_toolbar">
        <uxml:item verb="stray" title="Stray"/>
        <separator/>
        <uxml:toolbar name="bar" title="Bar">
          <separator/><separator/>
          <uxml:item verb="a" title="A"/>
          <separator/><separator/>
          <uxml:item verb="b" title="B"/>
          <uxml:item standard="x" verb="c" title="C"/>
          <uxml:toolbar name="inner"><uxml:item verb="inner" title="Inner"/></uxml:toolbar>
          <separator/>
        </uxml:toolbar>
        <uxml:toolbar standard="x"><uxml:item verb="skipped" title="S"/></uxml:toolbar>
      </uxml:toolbar>)"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(shell_->loadToolbar(doc.get(), "main_toolbar"));
    FXWindow* panel = shell_->getToolbarPanel();
    ASSERT_NE(panel, nullptr);
    std::vector<FXQExplorerToolbar*> bars;
    for (FXWindow* c = panel->getFirst(); c; c = c->getNext())
        if (auto* b = dynamic_cast<FXQExplorerToolbar*>(c)) bars.push_back(b);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(Narrow(bars[0]->getTitle()), "Bar");
    EXPECT_EQ(Narrow(bars[0]->getWindowText()), "bar");
    std::vector<std::string> got;
    for (FXWindow* c = bars[0]->getFirst(); c; c = c->getNext()) {
        if (auto* b = dynamic_cast<FXQExplorerButton*>(c))
            got.push_back(Narrow(b->getFullText()));
        else
            got.push_back("-");
    }
    // No leading separator, runs collapsed, the trailing one kept.
    const std::vector<std::string> want = {"A", "-", "B", "-"};
    EXPECT_EQ(got, want);
    EXPECT_FALSE(shell_->loadToolbar(doc.get(), "missing"));
}

TEST_F(XmlUi, TheDetailsGroupIsThePreviewAndHoldsItsCommands) {
    auto doc = Parse(Doc(R"(
      <uxml:taskbar name="t_taskbar">
        <uxml:item verb="stray" title="Stray"/>
        <uxml:taskbar name="g" title="Group">
          <uxml:item verb="a" title="A"/>
          <uxml:taskbar name="nested"><uxml:item verb="lost" title="Lost"/></uxml:taskbar>
        </uxml:taskbar>
        <uxml:taskbar standard="details"><uxml:item verb="d" title="D"/></uxml:taskbar>
      </uxml:taskbar>)"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(shell_->loadTaskbar(doc.get(), "t_taskbar"));
    FXQExplorerBar* bar = shell_->getExplorerBar();
    ASSERT_NE(bar, nullptr);
    std::vector<FXWindow*> boxes;
    for (FXWindow* c = bar->getFirst(); c; c = c->getNext())
        if (dynamic_cast<FXQGroupBox*>(c)) boxes.push_back(c);
    ASSERT_EQ(boxes.size(), 2u);
    FXQGroupBox* group = shell_->getTaskbarGroup("g");
    ASSERT_EQ(boxes[0], group);
    EXPECT_EQ(Narrow(group->getWindowText()), "TASKBAR_g");
    auto commands = [](FXWindow* w) {
        std::vector<std::string> out;
        for (FXWindow* c = w->getFirst(); c; c = c->getNext())
            if (auto* e = dynamic_cast<FXQExplorerBarCommand*>(c))
                out.push_back(Narrow(e->getText()));
        return out;
    };
    EXPECT_EQ(commands(group), std::vector<std::string>{"A"});
    ASSERT_EQ(boxes[1], shell_->getPreviewGroup());
    EXPECT_EQ(Narrow(boxes[1]->getWindowText()), "PreviewPanel");
    bool hasPanel = false;
    for (FXWindow* c = boxes[1]->getFirst(); c; c = c->getNext())
        hasPanel |= dynamic_cast<FXQPreviewPanel*>(c) != nullptr;
    EXPECT_TRUE(hasPanel);
    EXPECT_EQ(commands(boxes[1]), std::vector<std::string>{"D"});
}

TEST_F(XmlUi, ADescriptionThatDoesNotParseSaysWhereAndBuildsNothing) {
    ::testing::internal::CaptureStderr();
    auto doc = Parse("<resource>\n<uxml:menu name=\"main_menu\">\n</wrong>\n</resource>\n");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(said.rfind("Filed to read resource from line 3 column", 0), 0u) << said;
    EXPECT_FALSE(shell_->loadMenubar(doc.get(), "main_menu"));
    EXPECT_EQ(shell_->getMenubar(), nullptr);
}

TEST_F(XmlUi, TenThousandCommandsLoad) {
    std::string body = "<uxml:menu name=\"menu_default\">";
    for (int32_t i = 0; i < 10000; ++i)
        body +=
            "<uxml:item verb=\"v" + std::to_string(i) + "\" title=\"C" + std::to_string(i) + "\"/>";
    body += "</uxml:menu>";
    auto doc = Parse(Doc(body));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(shell_->loadDefaultMenu(doc.get(), "menu_default"));
    EXPECT_EQ(shell_->getMainPane()->numChildren(), 10000);
    auto* last = dynamic_cast<FXMenuCommand*>(shell_->getMainPane()->getLast());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Narrow(last->getText()), "C9999");
}

}  // namespace
