// The help window opened through the application's help request, driven by
// the mouse: Home, Back, Forward, Previous and Next with their tips naming
// the titles, the contents tree, error boxes, the smallest size, input
// while a modal loop runs, and a picture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "file/resource_archive.h"
#include "fox_supp/fxq_help_window.h"
#include "fox_supp/markup/fxq_page_device.h"
#include "fox_supp/markup/standin/fxq_page_spool.h"
#include "q_stage.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_tab_item.h"
#include "toolkit/fx_tree_list.h"

namespace {

// Each rule names a tag of the help file and the markup put before and after its content. A title
// becomes bold text with a line break, and a link to BASICS becomes a link whose url is BASICS.
// The angle brackets inside the attributes are entities because XML allows no bare "<" there.
const char kRules[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<transform>
 <tag name="article" context="1" before="&lt;b&gt;Help&lt;/b&gt;&lt;br/&gt;" after=""/>
 <tag name="section" context="1" before="" after=""/>
 <tag name="title" before="&lt;b&gt;" after="&lt;/b&gt;&lt;br/&gt;"/>
 <tag name="para" block="1" before="" after="&lt;br/&gt;"/>
 <tag name="link" before="&lt;link url='$attribute:linkend$'&gt;" after="&lt;/link&gt;"/>
</transform>
)";

// The byte order mark stands in an ordinary literal because a raw string takes no escapes. The
// tests lean on the nesting: in document order the topics are Home page, Basics, Backing up,
// Restoring, Last words. A numbered topic has the id "ID:" plus its number, so a request for
// 100009 finds Backing up.
const char kHelp[] =
    "\xEF\xBB\xBF"
    R"(<?xml version="1.0" encoding="UTF-8"?>
<article id="HOME">
 <title>Home page</title>
 <para>Start at <link linkend="BASICS">the basics</link>.</para>
 <section id="BASICS">
  <title>Basics</title>
  <para>The first chapter.</para>
  <section id="ID:100009"><title>Backing up</title><para>Choose a disk.</para></section>
  <section id="ID:100010"><title>Restoring</title><para>Choose an archive.</para></section>
 </section>
 <section id="LAST"><title>Last words</title><para>The end.</para></section>
</article>
)";

std::string Narrow(const FXString& s) {
    std::string out;
    for (const char16_t* p = s.text(); p && *p; ++p) out.push_back(*p < 0x80 ? char(*p) : '?');
    return out;
}

// Global because Record is handed over as a plain function and has no fixture to write to. SetUp
// empties it, so a test sees its own messages only.
std::vector<std::string> gErrors;
void Record(FXWindow*, const FXString& text) {
    gErrors.push_back(Narrow(text));
}

// SetUp packs the rules and the help into an archive beside an empty program file and connects it
// to the application's help handler. The tests then ask for topics with ask(), click with press()
// and read the result with page(), tip() and enabled().
class HelpWindowIntegration : public QKit::Stage {
protected:
    void SetUp() override {
        // The size is set before the base class sets up its stage, and it leaves room for the help
        // window's minimum of 600 by 450.
        screenW_ = 800;
        screenH_ = 600;
        QKit::Stage::SetUp();
        gErrors.clear();
        FXQXMLHelp::setErrorSinkForTests(&Record);
        // A plain return from SetUp does not keep the test body from running, so every test of
        // this fixture has to look at skip_ first.
        if (!TestSupport::RequireTools({"zip", "xmllint"})) {
            skip_ = true;
            return;
        }
        const std::string rules = dir_.Write("help-text.xml", kRules);
        const std::string help = dir_.Write("help.xml", kHelp);
        // Checks that both files are well-formed, so that a later failure to load them does not
        // come from the fixture's own text.
        for (const std::string& f : {rules, help})
            ASSERT_EQ(TestSupport::ToolStatus({"xmllint", "--noout", f}), 0) << f;
        // The archive is found through the program's path: "prog" is the program, and "prog.dat"
        // beside it is the archive. The -j option stores the bare file names, without the
        // temporary folder.
        dir_.Write("prog", "");
        ASSERT_EQ(TestSupport::ToolStatus({"zip", "-q", "-j", dir_.File("prog.dat"), rules, help}),
                  0);
        // With the loose copies gone, the archive is the only place in this folder that still
        // holds the help.
        unlink(rules.c_str());
        unlink(help.c_str());
        std::string prog = dir_.File("prog");
        // Widens byte by byte, which gives the right path only while the temporary folder's name
        // is ASCII.
        std::u16string wide(prog.begin(), prog.end());
        opened_ = OpenProgramArchive(wide.c_str());
        ASSERT_TRUE(opened_.archive);
        where_.archive = opened_.archive;
        // The address is handed over, so a test can change where_ afterwards and the next request
        // sees it. TearDown takes the pointer back before where_ goes away.
        FXQHelp::SetLocationsForTests(&where_);
        qapp_->setHelpHandler(FXString(u"help.xml"), &FXQXMLHelp::showHelp);
    }
    void TearDown() override {
        // The window goes first, while the archive and the locations still exist. A test may
        // already have deleted it, so this relies on current() no longer returning a deleted
        // window.
        delete FXQXMLHelp::current();
        FXQHelp::SetLocationsForTests(nullptr);
        FXQXMLHelp::setErrorSinkForTests(nullptr);
        delete opened_.archive;
        delete opened_.file;
        QKit::Stage::TearDown();
    }
    // Sends the request through the application, as a program would, and returns the handler's
    // answer: false when the topic or the help file is not found. Topic 0 asks for the home page.
    bool ask(uint32_t topic) {
        FXQHelpRequest r;
        r.window = root_;
        r.topic = topic;
        const bool shown = qapp_->showHelp(&r);
        settle();
        return shown;
    }
    // The second pump handles whatever the forced refresh has queued, so pages and tips are up to
    // date when a test reads them.
    void settle() {
        pump();
        app_->forceRefresh();
        pump();
    }
    FXQHelpView* view() { return FXQXMLHelp::current()->view(); }
    // Identifies the topic shown by the title of the browser's current item. "(none)" keeps a
    // failed comparison readable when there is no such item.
    std::string page() {
        const FXQBrowserItem* c = view()->browser()->getCurrentItem();
        return c ? Narrow(view()->browser()->getItemText(c)) : "(none)";
    }
    void press(size_t button) {
        clickOn(view()->button(button));
        settle();
    }
    std::string tip(size_t button) { return Narrow(view()->button(button)->getTipText()); }
    bool enabled(size_t button) { return view()->button(button)->isEnabled(); }

    // These are the indexes given to view()->button(), so their order has to match the order of
    // the view's buttons.
    enum { Hide, Home, Back, Forward, Prev, Next };
    bool skip_ = false;
    TestSupport::TempDir dir_;
    OpenedArchive opened_;
    FXQHelp::Locations where_;
};

TEST_F(HelpWindowIntegration, TopicsByNumberAndTheWindowReused) {
    if (skip_) return;
    ASSERT_TRUE(ask(0));
    FXQXMLHelp* window = FXQXMLHelp::current();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->shown());
    EXPECT_EQ(page(), "Home page");
    ASSERT_TRUE(ask(100009));
    EXPECT_EQ(FXQXMLHelp::current(), window);
    EXPECT_EQ(page(), "Backing up");
    // No section has this number. The window stays, the request is refused and exactly one message
    // reaches the sink.
    EXPECT_FALSE(ask(100011));
    EXPECT_EQ(gErrors, std::vector<std::string>{"Help topic 100011 not found."});
    // A topic number in the request's text, as the wizard asks.
    FXQHelpRequest r;
    r.window = root_;
    r.text = FXString(u"100010");
    EXPECT_TRUE(qapp_->showHelp(&r));
    settle();
    EXPECT_EQ(page(), "Restoring");
}

// The help the build packs into a program's resource archive, opened
// through the application's help handler.
TEST_F(HelpWindowIntegration, TheShippedArchiveServesItsHelp) {
    if (skip_) return;
    // Copied under the same naming scheme as in SetUp, "shipped" with "shipped.dat" beside it, so
    // that the same lookup finds it.
    ASSERT_EQ(TestSupport::ToolStatus({"cp", SHIPPED_RESOURCE_ARCHIVE, dir_.File("shipped.dat")}),
              0);
    dir_.Write("shipped", "");
    const std::string prog = dir_.File("shipped");
    const std::u16string wide(prog.begin(), prog.end());
    OpenedArchive shipped = OpenProgramArchive(wide.c_str());
    ASSERT_TRUE(shipped.archive);
    where_.archive = shipped.archive;
    EXPECT_TRUE(ask(0));
    EXPECT_EQ(page(), "Qorvane Tessarin Help");
    EXPECT_TRUE(ask(100009));
    EXPECT_EQ(page(), "Backing up a disk");
    EXPECT_EQ(gErrors, std::vector<std::string>{});
    // The window goes before the archive it read.
    delete FXQXMLHelp::current();
    // Puts the fixture's archive back before the shipped one is deleted, so that where_ does not
    // keep a dangling pointer.
    where_.archive = opened_.archive;
    delete shipped.archive;
    delete shipped.file;
}

TEST_F(HelpWindowIntegration, HistoryAndStepsThroughTheMouse) {
    if (skip_) return;
    ASSERT_TRUE(ask(100009));
    // This was the first request, yet Back is already enabled: the history starts with the home
    // page, even when the window opens on another topic.
    EXPECT_EQ(tip(Back), "Back to: Home page");
    EXPECT_TRUE(enabled(Back));
    EXPECT_FALSE(enabled(Forward));
    EXPECT_EQ(tip(Next), "Go to next topic: Restoring");
    EXPECT_EQ(tip(Prev), "Go to previous topic: Basics");
    // Home counts as a new visit, so the history is now Home page, Backing up, Home page, and Back
    // leads to Backing up.
    press(Home);
    EXPECT_EQ(page(), "Home page");
    EXPECT_EQ(tip(Back), "Back to: Backing up");
    press(Back);
    EXPECT_EQ(page(), "Backing up");
    EXPECT_TRUE(enabled(Forward));
    EXPECT_EQ(tip(Forward), "Forward to: Home page");
    press(Forward);
    EXPECT_EQ(page(), "Home page");
    press(Back);
    EXPECT_EQ(page(), "Backing up");
    press(Next);
    EXPECT_EQ(page(), "Restoring");
    EXPECT_FALSE(enabled(Forward)) << "a new visit clears Forward";
    // Next follows document order across levels: Restoring ends its section, so the step leads out
    // to Last words. The Prev steps below retrace the same path.
    press(Next);
    EXPECT_EQ(page(), "Last words");
    EXPECT_FALSE(enabled(Next)) << "the last topic has no next";
    press(Prev);
    EXPECT_EQ(page(), "Restoring") << "the last topic of the section before";
    press(Prev);
    EXPECT_EQ(page(), "Backing up");
    press(Prev);
    EXPECT_EQ(page(), "Basics") << "the first section gives its chapter";
}

TEST_F(HelpWindowIntegration, ContentsTreeAndHide) {
    if (skip_) return;
    ASSERT_TRUE(ask(0));
    FXTreeList* tree = view()->contents();
    ASSERT_TRUE(tree->getFirstItem());
    std::vector<std::string> top;
    // Walks the top level only. The home page has no entry of its own; its sections form the top
    // level.
    for (FXTreeItem* i = tree->getFirstItem(); i; i = i->getNext())
        top.push_back(Narrow(i->getText()));
    EXPECT_EQ(top, (std::vector<std::string>{"Basics", "Last words"}));
    ASSERT_TRUE(tree->getFirstItem()->getFirst());
    EXPECT_EQ(Narrow(tree->getFirstItem()->getFirst()->getText()), "Backing up");
    // The tree is the page of the one tab "Contents" of the left pane,
    // which names itself for its settings.
    auto* tab = dynamic_cast<FXTabItem*>(view()->contentsPane()->getFirst());
    ASSERT_TRUE(tab);
    EXPECT_EQ(Narrow(tab->getText()), "Contents");
    EXPECT_TRUE(tab->getIcon());
    EXPECT_EQ(Narrow(view()->contentsPane()->getWindowText()), "HELPVIEW_LEFT");
    EXPECT_EQ(Narrow(view()->getWindowText()), "HELPVIEW");
    EXPECT_TRUE(WidgetKit::MatchesReference("help_window_home", grab(FXQXMLHelp::current())));
    press(Hide);
    EXPECT_FALSE(view()->contentsPane()->shown());
    // The text view has to take over the room of the hidden pane, which makes it wider than 700 of
    // the screen's 800 pixels.
    EXPECT_GT(view()->textView()->getWidth(), 700);
    press(Hide);
    EXPECT_TRUE(view()->contentsPane()->shown());
}

// The print command puts the topic shown on the program's printer (here
// the spool stand-in), page by page; without a printer it does nothing.
// No button sends it: the test sends the command as the program would.
// The window looks the same before and after.
TEST_F(HelpWindowIntegration, PrintPutsTheShownTopicOnThePrinter) {
    if (skip_) return;
    ASSERT_TRUE(ask(100009));
    // The help browser shows its pages in its own mode.
    EXPECT_EQ(view()->browser()->getViewMode(), 2);
    FXQHelpProcessor* p = view()->processor();
    const WidgetKit::Picture before = grab(FXQXMLHelp::current());
    const FXSelector print = FXSEL(MsgCommand, FXQHelpProcessor::CmdPrint);
    FXQPageDevice::setPrinter(nullptr);
    // The command reports itself as handled (1) even without a printer.
    EXPECT_EQ(p->handleMessage(nullptr, print, nullptr), 1);

    const std::string folder = dir_.File("spool");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Pages of 240 by 120 pixels with a margin of 10, which leaves x from 10 to 229 and y from 10
    // to 109 for the text. The check of the pixels below uses the same numbers.
    FXQPageSpool spool(app_.get(), folder, 240, 120, 10);
    FXQPageDevice::setPrinter(&spool);
    EXPECT_EQ(p->handleMessage(nullptr, print, nullptr), 1);
    // The printer is a shared pointer to a local object, so it is cleared before the first ASSERT
    // that could leave the test early.
    FXQPageDevice::setPrinter(nullptr);
    ASSERT_EQ(spool.pages().size(), 1u);
    const std::vector<uint32_t>& page = spool.pages()[0];
    size_t inked = 0, margin = 0;
    for (int32_t y = 0; y < spool.height(); ++y)
        for (int32_t x = 0; x < spool.width(); ++x) {
            // Pixels lie row by row, so x 10, y 10 is at 10 * 240 + 10 = 2410. The mask drops the
            // top byte and leaves the colour.
            const uint32_t px = page[size_t(y) * size_t(spool.width()) + size_t(x)] & 0xFFFFFF;
            const bool inside = x >= 10 && x < 230 && y >= 10 && y < 110;
            if (px != 0xFFFFFF) ++(inside ? inked : margin);
        }
    EXPECT_GT(inked, 0u);
    EXPECT_EQ(margin, 0u);
    WidgetKit::Picture printed{spool.width(), spool.height(), page};
    EXPECT_TRUE(WidgetKit::MatchesReference("help_window_printed_topic", printed));
    settle();
    const WidgetKit::Picture after = grab(FXQXMLHelp::current());
    EXPECT_EQ(after.pixels, before.pixels);
}

TEST_F(HelpWindowIntegration, SmallestSizeAndModalLoops) {
    if (skip_) return;
    ASSERT_TRUE(ask(0));
    FXQXMLHelp* w = FXQXMLHelp::current();
    // Its own pictures, 32 and 16 pixels square, made with the window.
    ASSERT_TRUE(w->getIcon() && w->getMiniIcon());
    EXPECT_EQ(w->getIcon()->getWidth(), 32);
    EXPECT_EQ(w->getIcon()->getHeight(), 32);
    EXPECT_EQ(w->getMiniIcon()->getWidth(), 16);
    EXPECT_EQ(w->getMiniIcon()->getHeight(), 16);
    EXPECT_TRUE(w->getIcon()->isCreated());
    EXPECT_EQ(Narrow(w->getTitle()), "Qorvane??Tessarin");  // two no-break spaces
    EXPECT_EQ(w->getMinimumWidth(), 600);
    EXPECT_EQ(w->getMinimumHeight(), 450);
    EXPECT_GE(w->getWidth(), 600);
    EXPECT_GE(w->getHeight(), 450);
    // Only the window's answer is checked here; UsableWhileADialogRunsItsModalLoop tries it inside
    // a running loop.
    EXPECT_TRUE(w->takesInputWhileModal());
}

TEST_F(HelpWindowIntegration, HelpInTheWorkingFolderIsNotRead) {
    if (skip_) return;
    where_.archive = nullptr;  // the shipped help is not there
    QKit::WorkingFolder here;
    // The bare name puts the file into the current folder, where a lookup that fell back to that
    // folder would find it and make ask(0) succeed.
    FILE* f = fopen("help.xml", "w");
    ASSERT_TRUE(f);
    fputs(kHelp, f);
    fclose(f);
    EXPECT_FALSE(ask(0));
    ASSERT_EQ(gErrors.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks the beginning of the message
    // and leaves the rest open.
    EXPECT_EQ(gErrors[0].rfind("Help file \"help.xml\" not found.", 0), 0u) << gErrors[0];
}

TEST_F(HelpWindowIntegration, DataOfTheRequest) {
    if (skip_) return;
    FXQHelpRequest r;
    r.window = root_;
    r.text = FXString(u"");
    r.data = kHelp;
    // Leaves out the literal's terminating zero, which is not part of the XML.
    r.size = sizeof kHelp - 1;
    r.topic = 100010;
    r.text = FXString(u"own");
    EXPECT_TRUE(qapp_->showHelp(&r));
    settle();
    EXPECT_EQ(page(), "Restoring");
    // The article is never closed, so loading fails. The message names the request's text, "own",
    // as the file.
    const std::string broken = "<article><title>x</title>";
    r.data = broken.data();
    r.size = uint32_t(broken.size());
    EXPECT_FALSE(qapp_->showHelp(&r));
    ASSERT_EQ(gErrors.size(), 1u);
    EXPECT_EQ(gErrors[0].rfind("Failed to load help file \"own\" line:", 0), 0u) << gErrors[0];
}

}  // namespace

namespace {

TEST_F(HelpWindowIntegration, ALinkOfThePageAndAnEntryOfTheContentsOpenTheirTopics) {
    if (skip_) return;
    ASSERT_TRUE(ask(0));
    FXQHelpTextView* text = view()->textView();
    // The link's place: where the view answers that a link is.
    int32_t lx = -1, ly = -1;
    // The break leaves only the inner loop; the outer one stops because lx is no longer negative.
    // If no link is found, lx stays -1 and the ASSERT below reports it.
    for (int32_t y = 0; y < 100 && lx < 0; y += 2)
        for (int32_t x = 0; x < 400; x += 3)
            if (text->linkAt(x, y)) {
                lx = x;
                ly = y;
                break;
            }
    ASSERT_GE(lx, 0) << "no link on the home page";
    int32_t sx = 0, sy = 0;
    text->screenOrigin(sx, sy);
    motion(sx + lx, sy + ly);
    // Qualified because the fixture's press(size_t) hides the base class's press at a screen
    // position.
    WidgetKit::Stage::press(sx + lx, sy + ly);
    release(sx + lx, sy + ly);
    settle();
    EXPECT_EQ(page(), "Basics");
    EXPECT_EQ(tip(Back), "Back to: Home page");
    // The second entry of the contents.
    FXTreeList* tree = view()->contents();
    tree->screenOrigin(sx, sy);
    FXTreeItem* second = tree->getFirstItem()->getNext();
    ASSERT_TRUE(second);
    const int32_t rowHeight = tree->getFirstItem()->getHeight(tree);
    // The middle of the second row: with rows of 18 pixels, 18 + 9 = 27 below the top. That is
    // Last words only while Basics is closed; if it were open, Backing up would stand there.
    motion(sx + 30, sy + rowHeight + rowHeight / 2);
    WidgetKit::Stage::press(sx + 30, sy + rowHeight + rowHeight / 2);
    release(sx + 30, sy + rowHeight + rowHeight / 2);
    settle();
    EXPECT_EQ(page(), "Last words");
}

}  // namespace

namespace {

// While a dialog runs its modal loop, input to the help window is let
// through (and to other windows is not).
struct ModalProbe {
    FXQorvaneApp* app = nullptr;
    FXDialogBox* dialog = nullptr;
    FXWindow* help = nullptr;
    FXWindow* other = nullptr;
    // Each flag starts as the opposite of what the test expects, so a callback that never runs
    // makes the test fail.
    bool helpAllowed = false, otherAllowed = true, inLoop = false;
};
// The posted callback is a lambda without captures, so it reaches the probe through this pointer,
// which is set only while the test's local probe exists.
ModalProbe* gProbe = nullptr;

TEST_F(HelpWindowIntegration, UsableWhileADialogRunsItsModalLoop) {
    if (skip_) return;
    ASSERT_TRUE(ask(100009));
    FXDialogBox dialog(root_, FXString(u"Question"), DECOR_TITLE | DECOR_BORDER, 560, 480, 200, 90);
    auto* other = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    place(other, 0, 0, 20, 20);
    dialog.create();
    dialog.show(PLACEMENT_DEFAULT);
    pump();
    ModalProbe probe{qapp_, &dialog, view()->button(Home), other};
    gProbe = &probe;
    // Posted before the loop starts, because runModalFor does not return until the loop ends. The
    // callback therefore runs inside the loop, takes its readings and then stops it with 7, the
    // value runModalFor hands back.
    qapp_->postToGui(
        [](void*) -> int32_t {
            gProbe->inLoop = gProbe->app->getModalWindow() == gProbe->dialog;
            gProbe->helpAllowed = gProbe->app->isInputAllowed(gProbe->help);
            gProbe->otherAllowed = gProbe->app->isInputAllowed(gProbe->other);
            gProbe->app->stopModal(gProbe->dialog, 7);
            return 0;
        },
        nullptr);
    EXPECT_EQ(app_->runModalFor(&dialog), 7);
    gProbe = nullptr;
    EXPECT_TRUE(probe.inLoop);
    EXPECT_TRUE(probe.helpAllowed);
    EXPECT_FALSE(probe.otherAllowed);
}

}  // namespace

namespace {

// A long page: Forward after Back comes back to where the page was left.
TEST_F(HelpWindowIntegration, ForwardAfterBackRestoresTheScrollPosition) {
    if (skip_) return;
    std::string help =
        "<article id=\"HOME\"><title>Home page</title><para>Short.</para>"
        "<section id=\"ID:7\"><title>Long</title>";
    for (int i = 0; i < 200; ++i) help += "<para>Line " + std::to_string(i) + "</para>";
    help += "</section></article>";
    FXQHelpRequest r;
    r.window = root_;
    r.text = FXString(u"long");
    r.data = help.data();
    r.size = uint32_t(help.size());
    r.topic = 7;
    ASSERT_TRUE(qapp_->showHelp(&r));
    settle();
    ASSERT_EQ(page(), "Long");
    FXQHelpTextView* text = view()->textView();
    // Makes sure that the scroll by 300 below is not cut short by the end of the page.
    ASSERT_GT(text->getExtentHeight(), text->getViewHeight() + 400);
    // A negative position moves the content up, which scrolls the page down.
    text->setPosition(0, -300);
    settle();
    // Reads back the view's own value, so the comparison at the end does not depend on its sign or
    // on rounding.
    const int32_t left = text->getScrollY();
    ASSERT_NE(left, 0);
    press(Back);
    EXPECT_EQ(page(), "Home page");
    // The home page has to stand at its top; otherwise the last check could pass merely because
    // the position had never changed.
    EXPECT_EQ(text->getScrollY(), 0);
    press(Forward);
    EXPECT_EQ(page(), "Long");
    EXPECT_EQ(text->getScrollY(), left);
}

}  // namespace
