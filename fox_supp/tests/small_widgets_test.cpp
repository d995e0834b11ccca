// The small widgets on the stand-in screen, driven by the mouse and keys:
// the history field (typed entries kept in the settings, an entry typed
// again moves up, a gap in the keys ends the loading, a field without a
// name keeps nothing), the combo button (its own command only for a press
// and a release on the main part, the arrow opens the menu), the mark-up
// tooltip (the same text twice is no new content), the help popup (wraps
// at 300 pixels, a click on a link follows it and keeps the popup), the
// keyboard indicator and the arrow frame whose tab never collapses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_arrow_frame.h"
#include "fox_supp/fxq_combo_button.h"
#include "fox_supp/fxq_help_popup.h"
#include "fox_supp/fxq_history_field.h"
#include "fox_supp/fxq_joins.h"
#include "fox_supp/fxq_keyboard_indicator.h"
#include "fox_supp/fxq_markup_tooltip.h"
#include "fox_supp/fxq_text_view.h"
#include "graphics/event_queue.h"
#include "graphics/font_files.h"
#include "graphics/keyboard.h"
#include "processor/byte_order.h"
#include "processor/nls/message_format.h"
#include "q_stage.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_text_field.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) out.push_back(char(s.text()[i]));
    return out;
}

FXString Wide(const char* s) {
    std::u16string u;
    for (; *s; ++s) u.push_back(char16_t(uint8_t(*s)));
    return FXString(u.c_str());
}

constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

// --- history field ---

class HistoryFields : public QKit::Stage {
protected:
    FXQHistoryField* make(const char* name) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        field_ = new FXQHistoryField(top_, 12, &target_, 5, 0x3000 | kFixed, 10, 10, 150, 22);
        if (name) field_->setWindowText(Wide(name));
        // Enter in the field keeps what was typed, as a dialog does.
        target_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t id, void*) {
            if (type == MsgCommand && id == 5) field_->addToHistory();
            return 0;
        };
        place(top_, 0, 0, 200, 100);
        return field_;
    }
    void typeEntry(const std::string& text) {
        clickOn(field_->getTextField());
        field_->setText(FXString());
        typeText(text);
        key(0xff0d);
        pump();
    }
    std::vector<std::string> items() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < field_->getNumItems(); ++i)
            out.push_back(Narrow(field_->getItemText(i)));
        return out;
    }
    FXRegistry& reg() { return *app_->getRegistry(); }

    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
    FXQHistoryField* field_ = nullptr;
};

TEST_F(HistoryFields, TypedEntriesGoFirstAndAnEqualOneMovesUp) {
    make("Paths");
    typeEntry("/mnt/a");
    typeEntry("/mnt/b");
    typeEntry("/MNT/A");
    // Compared without regard to case: the older spelling goes.
    EXPECT_EQ(items(), (std::vector<std::string>{"/MNT/A", "/mnt/b"}));
    EXPECT_EQ(field_->getCurrentItem(), 0);
    EXPECT_TRUE(field_->historyChanged());
    typeEntry("");
    EXPECT_EQ(items().size(), 2u) << "an empty text is not kept";
    drop(top_);
    EXPECT_EQ(Narrow(reg().readStringEntry(Wide("Paths"), Wide("0"), FXString())), "/MNT/A");
    EXPECT_EQ(Narrow(reg().readStringEntry(Wide("Paths"), Wide("1"), FXString())), "/mnt/b");
    EXPECT_FALSE(reg().existingEntry(Wide("Paths"), Wide("2")));
}

TEST_F(HistoryFields, ExactOptionKeepsEntriesThatDifferInCase) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    field_ =
        new FXQHistoryField(top_, 12, nullptr, 0, 0x3000 | HISTORY_EXACT | kFixed, 10, 10, 150, 22);
    place(top_, 0, 0, 200, 100);
    for (const char* t : {"a", "A", "a"}) {
        field_->setText(Wide(t));
        field_->addToHistory();
    }
    EXPECT_EQ(items(), (std::vector<std::string>{"a", "A"}));
}

TEST_F(HistoryFields, AGapInTheKeysEndsTheLoading) {
    for (const char* k : {"0", "1", "3"}) reg().writeStringEntry(Wide("Hosts"), Wide(k), Wide(k));
    make("Hosts");
    EXPECT_EQ(items(), (std::vector<std::string>{"0", "1"}));
    // Unchanged, nothing is written back: the key after the gap stays.
    drop(top_);
    EXPECT_TRUE(reg().existingEntry(Wide("Hosts"), Wide("3")));
}

TEST_F(HistoryFields, ItemsOfTheProgramAreNotSaved) {
    make("Mixed");
    field_->appendItem(Wide("program"), nullptr);
    typeEntry("typed");
    drop(top_);
    EXPECT_EQ(Narrow(reg().readStringEntry(Wide("Mixed"), Wide("0"), FXString())), "typed");
    EXPECT_FALSE(reg().existingEntry(Wide("Mixed"), Wide("1")));
}

TEST_F(HistoryFields, AFieldWithoutANameNeitherLoadsNorSaves) {
    make(nullptr);
    EXPECT_TRUE(items().empty());
    typeEntry("kept in the list only");
    EXPECT_EQ(items().size(), 1u);
    top_->destroy();
    // Nothing was written: the change is still pending.
    EXPECT_TRUE(field_->historyChanged());
}

// --- combo button ---

class ComboButtons : public QKit::Stage {
protected:
    void make() {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        menu_ = new FXMenuPane(top_);
        new FXMenuCommand(menu_, Wide("First"));
        button_ = new FXQComboButton(top_, Wide("Back up"), nullptr, menu_, &target_, 9);
        button_->setLayoutHints(kFixed);
        button_->position(10, 10, 90, 24);
        place(top_, 0, 0, 200, 120);
    }
    int32_t commands() const {
        int32_t n = 0;
        for (const AppKit::Received& m : target_.received) n += m.type == MsgCommand && m.id == 9;
        return n;
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
    FXMenuPane* menu_ = nullptr;
    FXQComboButton* button_ = nullptr;
};

TEST_F(ComboButtons, TheMainPartCommandsOnlyForAPressAndReleaseOnIt) {
    make();
    EXPECT_EQ(button_->getPaddingRight(), 2 + FXQComboButton::kArrowWidth);
    const int32_t arrowX = 10 + button_->arrowStart() + 6, mainX = 30, y = 20;
    motion(mainX, y);
    press(mainX, y);
    pump();
    EXPECT_EQ(button_->getState(), FXQComboButton::MainPressed);
    release(mainX, y);
    pump();
    EXPECT_EQ(commands(), 1);
    EXPECT_EQ(button_->getState(), FXQComboButton::Normal);
    // Pressed on the main part, released over the arrow: no command.
    press(mainX, y);
    motion(arrowX, y);
    release(arrowX, y);
    pump();
    EXPECT_EQ(commands(), 1);
    EXPECT_FALSE(menu_->shown());
}

// A target that takes the press itself gets no command, and the button
// does not keep the pointer grabbed (no release of its own would end it).
TEST_F(ComboButtons, APressTheTargetTakesLeavesNoGrab) {
    make();
    target_.action = [](AppKit::Recorder&, uint32_t type, uint32_t id, void*) {
        return type == MsgLeftButtonPress && id == 9 ? 1 : 0;
    };
    motion(30, 20);
    press(30, 20);
    pump();
    EXPECT_FALSE(button_->grabbed());
    EXPECT_EQ(button_->getState(), FXQComboButton::Normal);
    release(30, 20);
    pump();
    EXPECT_EQ(commands(), 0);
}

TEST_F(ComboButtons, TheArrowPartOpensTheMenu) {
    make();
    const int32_t arrowX = 10 + button_->arrowStart() + 6, y = 20;
    motion(arrowX, y);
    press(arrowX, y);
    release(arrowX, y);
    pump();
    EXPECT_TRUE(menu_->shown());
    EXPECT_EQ(button_->getState(), FXQComboButton::ArrowPressed);
    EXPECT_EQ(commands(), 0);
    key(0xff1b);
    pump();
    EXPECT_FALSE(menu_->shown());
    EXPECT_EQ(button_->getState(), FXQComboButton::Normal);
}

TEST_F(ComboButtons, TheStripsLiveWhileAButtonIsCreated) {
    EXPECT_EQ(FXQComboButton::mainStrip(), nullptr);
    make();
    ASSERT_NE(FXQComboButton::mainStrip(), nullptr);
    EXPECT_EQ(FXQComboButton::mainStrip()->getWidth(), 24);
    EXPECT_EQ(FXQComboButton::arrowStrip()->getHeight(), 138);
    drop(top_);
    EXPECT_EQ(FXQComboButton::mainStrip(), nullptr);
}

TEST_F(ComboButtons, Pictures) {
    make();
    EXPECT_TRUE(WidgetKit::MatchesReference("combo_button", grab(10, 10, 90, 24)));
    motion(30, 20);
    press(30, 20);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("combo_button_pressed", grab(10, 10, 90, 24)));
    release(30, 20);
    pump();
}

class SkinnedComboButtons : public ComboButtons {
protected:
    SkinnedComboButtons() { skinned_ = true; }
};

TEST_F(SkinnedComboButtons, PointerOverPicture) {
    make();
    motion(30, 20);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("combo_button_hot_skinned", grab(10, 10, 90, 24)));
}

// --- tooltip ---

class MarkupTooltips : public QKit::Stage {};

TEST_F(MarkupTooltips, TheSameTextTwiceIsNoNewContent) {
    std::unique_ptr<FXQMarkupTooltip> tip(new FXQMarkupTooltip(app_.get(), TOOLTIP_VARIABLE));
    tip->create();
    tip->setText(Wide("Saves the <b>whole</b> disk"));
    EXPECT_EQ(tip->refreshCount(), 1);
    tip->setText(Wide("Saves the <b>whole</b> disk"));
    EXPECT_EQ(tip->refreshCount(), 1);
    // The text view measures the mark-up, not the tags.
    const int32_t w = tip->getDefaultWidth();
    EXPECT_EQ(w, tip->textView()->getDefaultWidth() + 2);
    // A document object replaces the text; the same one again changes nothing.
    auto* made = new FXQTextLayout();
    Processor::AutoRef<IFXQTextLayout> doc(static_cast<IFXQTextLayout*>(made));
    made->setText(std::u16string(u"From a document"));
    tip->handleMessage(nullptr, FXSEL(MsgCommand, FXQMarkupTooltip::ShowDocument), &doc);
    EXPECT_EQ(Narrow(tip->getText()), " ");
    EXPECT_EQ(tip->refreshCount(), 2);
    tip->handleMessage(nullptr, FXSEL(MsgCommand, FXQMarkupTooltip::ShowDocument), &doc);
    EXPECT_EQ(tip->refreshCount(), 2);
    tip->destroy();
}

TEST_F(MarkupTooltips, ShownOverAWindowWithATip) {
    AppKit::DrivenClock clock;
    FXPacker* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* label = new FXLabel(top, Wide("Disk"), nullptr, kFixed, 0, 0, 100, 40);
    label->setTipText(Wide("Back up <b>now</b>"));
    place(top, 0, 0, 320, 60);
    FXQMarkupTooltip* tip = keep(new FXQMarkupTooltip(app_.get()));
    tip->create();
    pump();
    motion(50, 20);
    pump();
    EXPECT_EQ(app_->getCursorWindow(), label);
    app_->refresh();
    pump();
    EXPECT_TRUE(tip->timerRunning()) << app_->getTooltipPause();
    clock.advance(800);
    pump();
    ASSERT_TRUE(tip->shown());
    EXPECT_EQ(Narrow(tip->getText()), "Back up <b>now</b>");
    EXPECT_EQ(tip->getWidth(), tip->textView()->getDefaultWidth() + 2);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_tooltip", grab(tip)));
}

TEST_F(MarkupTooltips, AProtectedTextShowsItsTagsLiterally) {
    std::unique_ptr<FXQMarkupTooltip> tip(new FXQMarkupTooltip(app_.get()));
    tip->create();
    const FXString outside(u"<b>x</b>");
    tip->setText(FXString(static_cast<const icu::UnicodeString&>(
        Processor::ProtectMarkup(Processor::String(outside.str())))));
    EXPECT_EQ(tip->textView()->textLayout().text(), u"<b>x</b>");
    tip->setText(outside);
    EXPECT_EQ(tip->textView()->textLayout().text(), u"x") << "unprotected, it is mark-up";
    tip->destroy();
}

// --- help popup ---

// A popup that records the link commands its text view gives it.
class RecordingHelpPopup : public FXQHelpPopup {
public:
    using FXQHelpPopup::FXQHelpPopup;
    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override {
        if (sel == FXSEL(MsgCommand, FXQHelpPopup::TextView) && data) {
            links.push_back(Narrow(FXString(static_cast<const char16_t*>(data))));
            return 1;
        }
        return FXQHelpPopup::onDefault(sender, sel, data);
    }
    std::vector<std::string> links;
};

class HelpPopups : public QKit::Stage {
protected:
    void SetUp() override {
        screenW_ = 480;
        screenH_ = 320;
        QKit::Stage::SetUp();
        owner_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        place(owner_, 0, 0, 480, 320);
    }
    RecordingHelpPopup* open(const char* text, int32_t x, int32_t y) {
        auto* p = new RecordingHelpPopup(owner_);
        popups_.emplace_back(p);
        p->setText(Wide(text));
        p->create();
        p->popupAt(x, y);
        pump();
        return p;
    }
    void TearDown() override {
        for (auto& p : popups_) p->destroy();
        popups_.clear();
        QKit::Stage::TearDown();
    }
    FXPacker* owner_ = nullptr;
    std::vector<std::unique_ptr<RecordingHelpPopup>> popups_;
};

TEST_F(HelpPopups, ALongTextWrapsAt300AndTheNarrowOneKeepsItsWidth) {
    RecordingHelpPopup* narrow = open("Short help.", 200, 200);
    const int32_t own = narrow->textView()->getDefaultWidth();
    EXPECT_LT(own, 300);
    EXPECT_EQ(narrow->getWidth(), own + 2 * narrow->getBorderWidth());
    // Its lower edge 10 pixels above the point, 10 pixels to its left.
    EXPECT_EQ(narrow->getX(), 190);
    EXPECT_EQ(narrow->getY() + narrow->getHeight(), 190);
    narrow->popdown();

    RecordingHelpPopup* wide = open(
        "This help text is far wider than three hundred pixels, so it wraps at the limit "
        "and the popup takes the width of the wrapped lines.",
        400, 300);
    EXPECT_GT(wide->textView()->getDefaultWidth(), 300);
    EXPECT_LE(wide->getWidth(), 300 + 2 * wide->getBorderWidth());
    EXPECT_GT(wide->getWidth(), 200);
    EXPECT_GT(wide->getHeight(), narrow->getHeight());
    EXPECT_TRUE(WidgetKit::MatchesReference("help_popup_wrapped", grab(wide)));
}

TEST_F(HelpPopups, AClickOnALinkFollowsItAndTheNextClickCloses) {
    RecordingHelpPopup* p = open("See <link verb=topic7>the topic</link> first.", 300, 200);
    ASSERT_TRUE(p->shown());
    FXQTextView* v = p->textView();
    int32_t x = 0, y = 0;
    const std::u16string& t = v->textLayout().text();
    ASSERT_TRUE(v->textLayout().pointOf(int32_t(t.find(u"topic")), 0, x, y));
    v->textToWindow(x, y);
    int32_t vx = 0, vy = 0;
    v->screenOrigin(vx, vy);
    x += vx + 2;
    y += vy + 3;
    motion(x, y);
    press(x, y);
    release(x, y);
    pump();
    EXPECT_EQ(p->links, (std::vector<std::string>{"topic7"}));
    EXPECT_TRUE(p->shown()) << "a link keeps the popup";
    // A click on plain text closes it.
    motion(vx + 3, vy + v->getHeight() - 3);
    press(vx + 3, vy + v->getHeight() - 3);
    release(vx + 3, vy + v->getHeight() - 3);
    pump();
    EXPECT_FALSE(p->shown());
    EXPECT_EQ(p->links.size(), 1u);
}

// Any button closes the popup on plain text, the right one too.
TEST_F(HelpPopups, ARightClickOnTheTextCloses) {
    RecordingHelpPopup* p = open("Short help.", 300, 200);
    ASSERT_TRUE(p->shown());
    FXQTextView* v = p->textView();
    int32_t vx = 0, vy = 0;
    v->screenOrigin(vx, vy);
    const int32_t x = vx + 3, y = vy + v->getHeight() - 3;
    motion(x, y);
    post(0x08, x, y);
    post(0x10, x, y);
    pump();
    EXPECT_FALSE(p->shown());
}

// --- keyboard indicator and arrow frame ---

class Indicators : public QKit::Stage {};

TEST_F(Indicators, ShowsTheLayoutNameAndFollowsKeymapChanges) {
    FXPacker* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* k = new FXQKeyboardIndicator(top, 0x3014);
    place(top, 0, 0, 100, 40);
    // No console keyboard here: the label's own "EN".
    EXPECT_EQ(Narrow(k->getText()), "EN");
    EXPECT_FALSE(k->getTipText().empty());
    static const uint16_t kName[9] = {'D', 'E', 0};
    k->handleMessage(nullptr, FXSEL(MsgKeyboardChanged, 0), const_cast<uint16_t*>(kName));
    EXPECT_EQ(Narrow(k->getText()), "DE");
    EXPECT_EQ(k->getBackColor(), 0xFFC00000u);
}

// A keyboard fed with scan codes by the test, as the console's keyboard
// is by its terminal.
class TypedKeyboard : public GrSmartKeyboard {
public:
    uint32_t getLeds() override { return 0; }
    void setLeds(uint32_t) override {}
    bool keyPending() override { return false; }
    void readKey(GrEvent&) override {}
    void key(uint8_t code) {
        GrEvent e;
        processScancode(e, code);
    }
};

// The shipped layout and a copy of it named "DE".
std::vector<uint8_t> TwoLayouts() {
    std::vector<uint8_t> f;
    if (!GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, "keyboard.kbd", f) ||
        f.size() < 4 + GrKey::kLayoutRecordSize)
        return {};
    Processor::Bytes::PutLe32(f.data(), 2);
    std::vector<uint8_t> second(f.begin() + 4, f.begin() + 4 + GrKey::kLayoutRecordSize);
    Processor::Bytes::PutLe16(second.data(), 'D');
    Processor::Bytes::PutLe16(second.data() + 2, 'E');
    for (int i = 2; i < 8; ++i) Processor::Bytes::PutLe16(second.data() + 2 * i, 0);
    f.insert(f.end(), second.begin(), second.end());
    return f;
}

// A keyboard with two layouts: the application puts the indicator in the
// lower right corner of the screen, and Shift with Control typed on the
// keyboard switches the layout and shows the new name.
class IndicatorOnScreen : public QKit::Stage {
protected:
    void SetUp() override {
        FXQInstallKeyboardIndicator();
        FXQJoins().keyboardLayouts = [] { return int32_t(2); };
        QKit::Stage::SetUp();
    }
};

TEST_F(IndicatorOnScreen, ALayoutSwitchTypedOnTheKeyboardShowsTheNewName) {
    auto* k = dynamic_cast<FXQKeyboardIndicator*>(qapp_->keyboardIndicator());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->getX() + k->getWidth(), root_->getWidth());
    EXPECT_EQ(k->getY() + k->getHeight(), root_->getHeight());
    TypedKeyboard kb;
    ASSERT_TRUE(kb.loadLayoutsFrom(TwoLayouts()));
    ASSERT_EQ(kb.layoutCount(), 2);
    constexpr uint8_t kShiftL = 42, kCtrlL = 29;
    kb.key(kShiftL);
    kb.key(kCtrlL);
    kb.key(kCtrlL | 0x80);
    kb.key(kShiftL | 0x80);
    pump();
    EXPECT_EQ(Narrow(k->getText()), "DE");
    EXPECT_TRUE(WidgetKit::MatchesReference("keyboard_indicator", grab(k)));
}

TEST_F(Indicators, TheArrowFramesTabNeverCollapsesTheContent) {
    FXPacker* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* frame = new FXQArrowFrame(top);
    auto* content = frame->getContent();
    new FXLabel(content, Wide("Content"));
    place(top, 0, 0, 200, 40);
    ASSERT_EQ(frame->getFirst(), frame->getTab());
    clickOn(frame->getTab());
    pump();
    EXPECT_TRUE(content->shown());
    EXPECT_FALSE(frame->getTab()->isCollapsed());
    motion(150, 30);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("arrow_frame", grab(0, 0, 200, 40)));
}

}  // namespace
