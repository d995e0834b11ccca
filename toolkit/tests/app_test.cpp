// The application object on the stand-in screen: options, display modes and
// their fall-backs, settings read and written back, resources and the look.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/app_kit.h"
#include "test_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_region.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_theme.h"
#include "toolkit/fx_visual.h"

namespace {

using AppKit::Init;
using AppKit::Stage;
using ToolkitTest::Exactly;

// Asks whichever port is current at the time of the call, so after an install the answer comes
// from the test's own port and not from the application object.
bool GrScreenIsOpen() {
    return FXScreenPort::current().isOpen();
}

// Copies the whole file in one go. A file that cannot be opened gives an empty string and no
// error, so a check that some text is absent needs a second check that other text is present.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FXAppDisplayTest, OpensStoredModeOnTheStandIn) {
    Stage stage;
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    EXPECT_FALSE(app.isDisplayOpen());
    // Before init has opened the display, run returns 0 at once, so calling it here cannot hang
    // the test.
    EXPECT_EQ(app.run(), 0);  // no display: no loop
    Init(app, {"prog"});
    ASSERT_TRUE(app.isDisplayOpen());
    EXPECT_EQ(app.getVideoModeRecord(), (FXVideoMode{800, 600, 16, 0}));
    app.create();
    EXPECT_TRUE(app.getDefaultVisual()->isCreated());
    EXPECT_EQ(app.getDefaultVisual()->getDepth(), 16u);
    EXPECT_EQ(app.getDefaultVisual()->getMaxColors(), 125u);
    // Until the skinned look exists every choice gives the plain one.
    ASSERT_NE(app.getTheme(), nullptr);
    EXPECT_EQ(FXTheme::paintChoice(), FXPaintChoice::Plain);
    // Drag types need the open display.
    EXPECT_EQ(app.registerDragType(FXString(u"text/plain")), 2u);
    // Registering the same name again gives the number it already has, 2, and not a new one.
    EXPECT_EQ(app.registerDragType(FXString(u"text/plain")), 2u);
    EXPECT_EQ(app.getDragTypeName(1), FXString(u"*** STRING ***"));
    // A number that was never handed out gives an empty name, not an error.
    EXPECT_TRUE(app.getDragTypeName(100).empty());
    app.destroy();
}

TEST(FXAppDisplayTest, FallsBackToFourBitsWhenSixteenAndEightAreRefused) {
    Stage stage;
    // The list holds the colour depths this port turns down. With 16 and 8 refused, the first
    // depth it can grant is 4.
    AppKit::RefusingPort port({16, 8}, true);
    FXScreenPort::install(&port);
    {
        // The application lives in an inner block so that its destructor runs while the port is
        // still installed.
        FXApp app(FXString(u"App"), FXString(u"Vendor"));
        Init(app, {"prog"});
        // Three requests trace the fall-back: the stored mode at depth 16, then width 640 at depth
        // 8, then depth 4. The last is granted, and the mode record then holds 640x480x4, not the
        // stored mode.
        ASSERT_EQ(port.requests.size(), 3u);
        EXPECT_EQ(port.requests[0].depth, 16u);
        EXPECT_EQ(port.requests[1].width, 640u);
        EXPECT_EQ(port.requests[1].depth, 8u);
        EXPECT_EQ(port.requests[2].depth, 4u);
        EXPECT_EQ(app.getVideoModeRecord(), (FXVideoMode{640, 480, 4, 0}));
        EXPECT_EQ(FXTheme::paintChoice(), FXPaintChoice::Plain);
    }
    // The port is a local of this test, so it is taken out before it goes out of scope.
    FXScreenPort::install(nullptr);
}

TEST(FXAppDisplayDeathTest, NoUsableModeIsFatal) {
    // In this style the child process runs the test again from its start, so the stage, port and
    // application are built there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Stage stage;
    AppKit::RefusingPort port({16, 8, 4}, true);
    FXScreenPort::install(&port);
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    // With depth 4 refused as well nothing is left to try, and the message names the last mode
    // asked for. Init runs in the child alone, so in the parent the display is still closed when
    // the port is removed below.
    EXPECT_DEATH(Init(app, {"prog"}), Exactly("FXApp: unable to set video mode 640x480x4\n"));
    FXScreenPort::install(nullptr);
}

TEST(FXAppDisplayTest, ModeChangeResetsDefaultResourcesAndSignalSetsModeAgain) {
    Stage stage;
    AppKit::RefusingPort port({});
    FXScreenPort::install(&port);
    {
        FXApp app(FXString(u"App"), FXString(u"Vendor"));
        Init(app, {"prog", "-defaults"});
        app.setColor(0, 0xFF204060u, 0);  // customised base colour
        // Setting the base colour alone does not touch the colours derived from it: colour 2 is
        // still the lighter shade of the built-in 0xFFC0C0C0 until the mode changes.
        EXPECT_EQ(app.getColor(2).color(), fxlightercolor(0xFFC0C0C0u));
        EXPECT_TRUE(app.setVideoMode(FXVideoMode{800, 600, 16, 0}));
        // The default highlight follows the customised base colour now.
        EXPECT_EQ(app.getColor(2).color(), fxlightercolor(0xFF204060u));
        EXPECT_EQ(app.getColor(3).color(), fxdarkercolor(0xFF204060u));
        EXPECT_EQ(app.getColor(0).color(), 0xFF204060u);
        // Setting a colour ends its standing as a default. That is why the mode change kept colour
        // 0 but worked out 2 and 3 anew.
        EXPECT_FALSE(app.isDefaultResource(FXResColor, 0));
        EXPECT_TRUE(app.isDefaultResource(FXResColor, 2));

        // The console's size change: the bell, then the current mode again.
        port.modeRequests.clear();
        // The request list was emptied just before, so the single request checked below belongs to
        // the signal. The checks wait for a pump, which gives the event loop its turn to act on
        // the signal.
        raise(SIGWINCH);
        AppKit::Pump(app);
        EXPECT_EQ(port.bells, 1);
        ASSERT_EQ(port.modeRequests.size(), 1u);
        EXPECT_EQ(port.modeRequests[0].width, 800u);
        EXPECT_EQ(port.modeRequests[0].height, 600u);
        EXPECT_EQ(port.modeRequests[0].depth, 16u);
    }
    FXScreenPort::install(nullptr);
}

// --- options ---

struct OptionCase {
    // The arguments after the program name, which the test body puts in front.
    std::vector<std::string> args;
    std::string message;
};

class FXAppOptionsDeathTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(FXAppOptionsDeathTest, BadOptionExitsWithMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Stage stage;
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    std::vector<std::string> args = {"prog"};
    for (const std::string& a : GetParam().args) args.push_back(a);
    // Asks for a normal exit with code 1, which is stricter than EXPECT_DEATH: that would also
    // accept a signal or another non-zero code.
    EXPECT_EXIT(Init(app, args), ::testing::ExitedWithCode(1), Exactly(GetParam().message));
}

// The texts are compared as they stand, and their prefixes differ from option to option, so a
// change of wording in the application must be made here too.
INSTANTIATE_TEST_SUITE_P(
    Messages, FXAppOptionsDeathTest,
    ::testing::Values(
        OptionCase{{"-maxcolors"}, "FXApp:init: missing argument for -maxcolors.\n"},
        OptionCase{{"-maxcolors", "1"}, "FXApp::init: expected number of colors > 2.\n"},
        OptionCase{{"-maxcolors", "many"}, "FXApp::init: expected number of colors > 2.\n"},
        OptionCase{{"-theme"}, "FXApp:init: missing argument for -theme.\n"},
        OptionCase{{"-theme", "x"}, "FXApp::init: expected number of theme.\n"},
        OptionCase{{"-tracelevel"}, "Error: missing argument for -tracelevel.\n"},
        OptionCase{{"-tracelevel", "high"}, "Error: expected trace level number.\n"}));

// A plain TEST can share this suite name because the parameterised cases are registered under the
// Messages/ prefix.
TEST(FXAppOptionsDeathTest, BadFontOptionPrintsTheSyntax) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Stage stage;
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    // An option directly after -fn is not accepted as a face name. The long syntax text is checked
    // by its start, one weight line from the middle and its end.
    EXPECT_EXIT(
        Init(app, {"prog", "-fn", "-theme", "2"}), ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::StartsWith("Error: invalid argument for -fn\n  Syntax: -fn "
                                               "face [size] [weight] [slant] [encoding] "
                                               "[setwidth] [flags].\n"),
                         ::testing::HasSubstr("       900 - havy\n"),
                         ::testing::EndsWith("     flags:\n        0 - Don't care\n")));
}

TEST(FXAppOptionsTest, RecognisedOptionsLeaveAndOthersKeepTheirOrder) {
    Stage stage;
    // The trace threshold is a global that -tracelevel changes, so its old value is kept and put
    // back at the end for the tests that follow.
    const uint32_t trace = fxtracethreshold;
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    std::vector<std::string> args = {"prog",       "a", "-defaults",   "b", "-theme", "2", "c",
                                     "-maxcolors", "2", "-tracelevel", "3", "-x"};
    // These pointers lead into the strings of args, which must stay alive and unchanged while argv
    // is in use.
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = int(args.size());
    // Calls init directly because the test needs to see the changed count and array. Of 12
    // arguments, -defaults takes out one and the three options with a value two each: 12 - 7 = 5
    // remain.
    app.init(argc, argv.data());
    ASSERT_EQ(argc, 5);
    EXPECT_STREQ(argv[1], "a");
    EXPECT_STREQ(argv[2], "b");
    EXPECT_STREQ(argv[3], "c");
    EXPECT_STREQ(argv[4], "-x");
    // The closing null pointer moves down with the kept arguments, so argv[argc] is still null.
    EXPECT_EQ(argv[5], nullptr);
    EXPECT_EQ(app.getThemeChoice(), 2u);
    EXPECT_EQ(app.getMaxColors(), 2u);
    EXPECT_EQ(app.getDefaultVisual()->getMaxColors(), 2u);
    EXPECT_EQ(fxtracethreshold, 3u);
    fxtracethreshold = trace;
}

TEST(FXAppOptionsTest, FontOptionSetsTheNormalFontAndIsNeverWritten) {
    Stage stage;
    // The user customised the bold font; the derived fonts otherwise follow.
    const std::string file = stage.settingsFile("Vendor", "App");
    // An output stream does not create directories. Without this step the write below would fail
    // silently and the application would find no settings.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the application reads it.
    std::ofstream(file) << "[SETTINGS]\nboldfont = \"[helvetica] 100 700 1 0 0 0\"\n";
    {
        FXApp app(FXString(u"App"), FXString(u"Vendor"));
        Init(app, {"prog", "-fn", "helvetica", "12"});
        FXFont* normal = app.getFont(0);
        ASSERT_NE(normal, nullptr);
        // Sizes are held in tenths of a point, so 12 on the command line becomes 120. Weight and
        // slant were not given and take the values checked next.
        EXPECT_EQ(normal->getSize(), 120);
        EXPECT_EQ(normal->getWeight(), 400);
        EXPECT_EQ(normal->getSlant(), 1);
        // The same object, not an equal copy: entry 6 shares the normal font, as entry 7 shares
        // entry 3.
        EXPECT_EQ(app.getFont(6), normal);
        EXPECT_EQ(app.getFont(7), app.getFont(3));
        // The stored bold font keeps its 100, while the fonts that were not customised follow the
        // option's 120.
        EXPECT_EQ(app.getFont(1)->getSize(), 100);
        EXPECT_EQ(app.getFont(2)->getSize(), 120);
        EXPECT_EQ(app.getFont(2)->getSlant(), 2);
        EXPECT_EQ(app.getFont(3)->getSize(), 120);
        EXPECT_EQ(app.getFont(4)->getWeight(), 700);
        EXPECT_EQ(app.getFont(99), nullptr);
        app.create();
        app.destroy();
    }
    const std::string text = FileText(file);
    // Finding the customised entry proves the file was read and still has its content, which gives
    // the two checks for absent names their meaning.
    EXPECT_THAT(text, ::testing::HasSubstr("boldfont"));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("normalfont")));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("menufont")));
}

TEST(FXAppOptionsTest, FontSizeZeroBecomesFourteenPoints) {
    Stage stage;
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    // The size 0 is replaced by 14 points, held as 140.
    Init(app, {"prog", "-fn", "helvetica", "0", "-defaults"});
    EXPECT_EQ(app.getFont(0)->getSize(), 140);
}

// --- settings and resources ---

TEST(FXAppSettingsTest, WrittenBackOnDestroyAndReadAgain) {
    Stage stage;
    const std::string file = stage.settingsFile("Vendor", "App");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // Two entries are to survive or be dropped later: forecolor is left alone and must stay,
    // tipbackcolor is reset and must go. The negative dragdelta shows that the value is read as
    // signed.
    std::ofstream(file) << "[SETTINGS]\nforecolor = \"#102030\"\ntipbackcolor = \"#FFFFFF\"\n"
                           "scrollspeed = \"55\"\ndragdelta = \"-3\"\n";
    {
        FXApp app(FXString(u"App"), FXString(u"Vendor"));
        Init(app, {"prog"});
        EXPECT_EQ(app.getScrollSpeed(), 55u);
        EXPECT_EQ(app.getDragDelta(), -3);
        EXPECT_EQ(app.getColor(6).color(), FXRGB(0x10, 0x20, 0x30));
        EXPECT_FALSE(app.isDefaultResource(FXResColor, 6));
        app.setClickSpeed(250);
        app.setColor(0, FXRGB(1, 2, 3), 0);
        app.resetResource(FXResColor, 9);  // back to its default: leaves the file
        EXPECT_TRUE(app.isDefaultResource(FXResColor, 9));
        app.create();
        app.destroy();
    }
    // A separate registry reads the file without the application, so the checks see what was
    // really written. The fall-back value 0 differs from the expected ones, so a missing entry
    // fails.
    FXRegistry reg(FXString(u"App"), FXString(u"Vendor"));
    ASSERT_TRUE(reg.read());
    const FXString s(u"SETTINGS");
    EXPECT_EQ(reg.readColorEntry(s, FXString(u"basecolor"), 0), FXRGB(1, 2, 3));
    EXPECT_EQ(reg.readColorEntry(s, FXString(u"forecolor"), 0), FXRGB(0x10, 0x20, 0x30));
    EXPECT_FALSE(reg.existingEntry(s, FXString(u"tipbackcolor")));
    // This colour was never changed, and values still at their default are not written.
    EXPECT_FALSE(reg.existingEntry(s, FXString(u"backcolor")));
    EXPECT_EQ(reg.readUnsignedEntry(s, FXString(u"clickspeed"), 0), 250u);

    // A second application may be built only because the first ended with its block; two at once
    // are fatal.
    FXApp again(FXString(u"App"), FXString(u"Vendor"));
    Init(again, {"prog"});
    EXPECT_EQ(again.getClickSpeed(), 250u);
    EXPECT_EQ(again.getColor(0).color(), FXRGB(1, 2, 3));
    // The built-in colour and not the white from the first file, so the reset lasted through
    // writing and reading.
    EXPECT_EQ(again.getColor(9).color(), 0xFFC0FFFFu);
    EXPECT_EQ(again.getColor(5).color(), 0xFFFFFFFFu);
    EXPECT_TRUE(again.isDefaultResource(FXResColor, 5));
}

TEST(FXAppSettingsTest, DefaultsOptionReadsNothingButStillWrites) {
    Stage stage;
    const std::string file = stage.settingsFile("Vendor", "App");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << "[SETTINGS]\nclickspeed = \"111\"\n";
    {
        FXApp app(FXString(u"App"), FXString(u"Vendor"));
        Init(app, {"prog", "-defaults"});
        // The built-in 400 and not the file's 111 shows that the stored settings were passed over.
        EXPECT_EQ(app.getClickSpeed(), 400u);
        app.setColor(5, FXRGB(9, 9, 9), 0);
        app.create();
        app.destroy();
    }
    EXPECT_THAT(FileText(file), ::testing::HasSubstr("backcolor"));
}

TEST(FXAppResourcesTest, TableColoursAreSharedAndTheDefaultCellIsNeverWritten) {
    Stage stage;
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    Init(app, {"prog", "-defaults"});
    FXColorRef mine;
    // Assigning from the table shares its cell instead of copying the colour, so a later setColor
    // on entry 5 shows through mine as well.
    mine.assign(app.getColor(5));
    EXPECT_FALSE(mine.owns());
    EXPECT_EQ(mine.color(), 0xFFFFFFFFu);
    app.setColor(5, 0xFF0000FFu, 0);
    EXPECT_EQ(mine.color(), 0xFF0000FFu);
    EXPECT_EQ(*FXColorRef::defaultCell(), 0xFF000000u);
    EXPECT_EQ(app.getColor(4).color(), 0xFF000000u);  // no entry: the shared empty value
    app.setColor(4, 0xFF00FF00u, 0);                  // ignored
    EXPECT_EQ(*FXColorRef::defaultCell(), 0xFF000000u);
    // Passes when at least one of the two flags is set; it does not ask for both.
    EXPECT_NE(app.resourceFlags(FXResColor, 5) & (FXRES_RUNTIME | FXRES_COLOR_CHANGED), 0u);

    // A colour set to its current value queues no screen event.
    AppKit::Pump(app);
    app.setColor(5, 0xFF0000FFu, 0);
    EXPECT_FALSE(app.peekEvent());
    app.setColor(5, 0xFF0000FEu, 0);
    EXPECT_TRUE(app.peekEvent());

    // Names: exact lookup over all categories, new index after the highest.
    EXPECT_EQ(app.findResource(FXResColor, "backcolor", false), int32_t((1u << 16) | 5));
    // With false as the last argument an unknown name gives -1. With true it is added. The result
    // holds the category above bit 16 and the index below: listcolor gets index 12 in category 1,
    // and count is the first of category 2, index 0.
    EXPECT_EQ(app.findResource(FXResColor, "nosuch", false), -1);
    EXPECT_EQ(app.findResource(FXResColor, "listcolor", true), int32_t((1u << 16) | 12));
    EXPECT_EQ(app.findResource(FXResInteger, "count", true), int32_t(2u << 16));
}

TEST(FXAppResourcesTest, WaitCursorNestsAndRestores) {
    Stage stage;
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    Init(app, {"prog", "-defaults"});
    app.beginWaitCursor(2);
    // The value returned can be handed back to beginWaitCursor to restore the nesting. After that
    // the calls return 2, 1 and 0 as the levels run down.
    const uint32_t saved = app.endWaitCursor(2);
    EXPECT_EQ(saved, 0x40000002u);
    app.beginWaitCursor(saved);
    EXPECT_EQ(app.endWaitCursor(0), 2u);
    EXPECT_EQ(app.endWaitCursor(0), 1u);
    EXPECT_EQ(app.endWaitCursor(0), 0u);
}

TEST(FXAppDeathTest, MisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Stage stage;
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    // Each death statement runs in a child process, so this application is unharmed and the checks
    // can follow one another. Those before Init rely on the display still being closed.
    EXPECT_DEATH(FXApp second,
                 Exactly("Warning: Trying to construct multiple application objects.\n"));
    EXPECT_DEATH(app.endWaitCursor(0),
                 Exactly("FXApp::endWaitCursor: should open display first.\n"));
    EXPECT_DEATH(app.registerDragType(FXString(u"x")),
                 Exactly("FXApp::registerDragType: Should open display first.\n"));
    EXPECT_DEATH(app.setDefaultVisual(nullptr), Exactly("FXApp::setDefaultVisual: NULL visual.\n"));
    EXPECT_DEATH(app.setDefaultCursor(0, nullptr),
                 Exactly("FXApp::setDefaultCursor: NULL default cursor.\n"));
    Init(app, {"prog", "-defaults"});
    // Creating the application creates the default visual, and from then on its number of colours
    // can no longer be changed.
    app.create();
    EXPECT_DEATH(app.getDefaultVisual()->setMaxColors(5),
                 Exactly("FXVisual::setMaxColors: CORE(visual) already initialized.\n"));
    EXPECT_DEATH(app.setWaitCursor(nullptr), Exactly("FXApp::setWaitCursor: NULL wait cursor.\n"));
}

// The screen goes before the message, so the text shows on the console.
class TellingPort : public FXScreenPort {
public:
    // Writes to stderr, where the death test looks, and only while the screen is open, so a
    // repeated close adds no second line.
    void close() override {
        if (FXScreenPort::isOpen()) std::fputs("screen closed\n", stderr);
        FXScreenPort::close();
    }
};

TEST(FXAppDeathTest, FatalErrorClosesTheScreenFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Stage stage;
    // Declared before the application, so it is destroyed after it.
    TellingPort port;
    FXScreenPort::install(&port);
    FXApp app(FXString(u"App"), FXString(u"Vendor"));
    Init(app, {"prog", "-defaults"});
    ASSERT_TRUE(GrScreenIsOpen());
    app.create();
    EXPECT_DEATH(app.getDefaultVisual()->setMaxColors(5),
                 Exactly("screen closed\nFXVisual::setMaxColors: CORE(visual) already "
                         "initialized.\n"));
    // The fatal call closed the screen in the child only. Here the display is closed by hand while
    // the port is still installed, because the application outlives the removal below.
    app.closeDisplay();
    FXScreenPort::install(nullptr);
}

TEST(FXThemeTest, PlainLookAnswersFalseEverywhere) {
    FXTheme t;
    FXColor c = 1;
    int32_t n = 13;
    EXPECT_FALSE(t.getColor(c, 0));
    EXPECT_FALSE(t.getIndicatorSize(n, 1));
    // An answer of false leaves the caller's value untouched. The null windows and devices below
    // also require the plain look to answer without using its arguments.
    EXPECT_EQ(n, 13);
    EXPECT_FALSE(t.getTitleHeight(nullptr, n));
    EXPECT_FALSE(t.getBorderWidth(nullptr, n));
    EXPECT_FALSE(t.getMDIButtonWidth(nullptr, n));
    EXPECT_FALSE(t.getMDIButtonHeight(nullptr, n));
    EXPECT_FALSE(t.paintHeader(nullptr, nullptr));
    EXPECT_FALSE(t.paintMDIChild(nullptr, nullptr));
    EXPECT_FALSE(t.layoutMDIChild(nullptr));
    EXPECT_FALSE(t.paintMDIButton(nullptr, nullptr, 0));
    EXPECT_FALSE(t.paintMDIWindowButton(nullptr, nullptr));
    EXPECT_FALSE(t.paintCheckRadio(nullptr, nullptr, 1, 1));
    EXPECT_FALSE(t.paintScrollbar(nullptr, nullptr, 0, 1, 1));
    EXPECT_FALSE(t.paintRootMDIClient(nullptr, nullptr));
    EXPECT_FALSE(t.paintDragCorner(nullptr, nullptr));
    EXPECT_FALSE(t.paintProgressBar(nullptr, nullptr));
    EXPECT_FALSE(t.progressChanged(nullptr, 1, 0));
    EXPECT_FALSE(t.paintFieldBorder(nullptr, 0, 0, 1, 1));
    EXPECT_FALSE(t.paintMenuButton(nullptr, nullptr));
    EXPECT_FALSE(t.paintFieldFrame(nullptr, nullptr));
    EXPECT_FALSE(t.paintSlider(nullptr, 0, 0, 1, 1, nullptr));
    EXPECT_FALSE(t.paintGroove(nullptr, 0, 0, 1, 1));
    EXPECT_FALSE(t.repaintOnHover(0));
    EXPECT_FALSE(t.paintMenuTitle(nullptr, nullptr));
    FXRegion shape;
    EXPECT_FALSE(t.getShape(nullptr, shape));
    n = 0;
    // Returns no answer but always fills in a size; n is set to 0 first, so the 15 can come only
    // from this call.
    t.getScrollbarSize(n);
    EXPECT_EQ(n, 15);
    for (uint32_t depth : {4u, 8u, 16u, 32u}) {
        // Choice 0 decides by depth: 4 and 8 give the plain look, 16 and 32 the skinned one.
        // Choice 1 takes the skinned look and choice 2 the plain one at each depth tried.
        EXPECT_EQ(FXTheme::wantsSkinned(0, depth), depth > 8);
        EXPECT_TRUE(FXTheme::wantsSkinned(1, depth));
        EXPECT_FALSE(FXTheme::wantsSkinned(2, depth));
    }
}

}  // namespace
