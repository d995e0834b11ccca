// The wizard dialog on the stand-in screen, driven by clicks on its buttons
// and by keys: the page sequence by id, redirects and refusals, page groups
// and Back, nested wizards entered forward and backward, banner texts asked
// of the page, button widths, pages made anew after being left, and the
// modal answers of Finish, Cancel and Escape.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page.h"
#include "fox_supp/tests/q_stage.h"
#include "fox_supp/tests/wizard_stage.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_mdi_buttons.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_switcher.h"

namespace {

// Scripted pages are put through FXQWizardDialog by real clicks and keys. The wizard creates
// TestPage objects from their class, so a test reaches them through Scripts(), a static map by
// page id: it sets a page's answers there, also while the wizard stands open, and reads the
// counters after the page object is gone. TestWizard does the same for validateMove(), logging the
// targets and taking its answer from a replaceable function. Modal tests hand their steps to run()
// and check its answer; the others call show() and then step with next() and back().
constexpr int32_t kReturn = 0xFF0D, kEscape = 0xFF1B;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// What the test pages do and what happened to them, by page id.
struct PageScript {
    // These answers are read at the moment the wizard asks, so a test may change them between two
    // clicks. The default of 1 lets a page without a script pass all moves.
    int32_t allowNext = 1;
    int32_t allowBack = 1;
    int32_t allowCancel = 1;
    int32_t allowHelp = 1;
    // Makes init() answer 0 before anything is counted, so a refused page shows up in neither made
    // nor alive.
    bool refusesInit = false;
    bool answersTitle = false;
    std::string title, subtitle;
    // destroyed counts calls of onDestroyPage(), while alive falls only in the C++ destructor. The
    // two are checked separately because a page can get the hook and still not be deleted.
    int32_t made = 0, destroyed = 0, shown = 0, left = 0, alive = 0;
};
// Looking up an unknown id adds a default entry, so alive reads 0 for a page that was never made
// too. Pair it with made, destroyed or the page id where that difference matters.
std::map<int32_t, PageScript>& Scripts() {
    static std::map<int32_t, PageScript> scripts;
    return scripts;
}

// Keeps its answers and counters outside the object, since a page left is deleted and later made
// anew: the new object with the same id finds the same script and goes on counting.
class TestPage : public FXQWizardPage {
    FXDECLARE(TestPage)
public:
    TestPage() = default;
    ~TestPage() override {
        // Without the made_ check, a page whose init() refused would lower a count it never
        // raised, and alive would end at -1 instead of 0.
        if (made_) --Scripts()[getPageId()].alive;
    }
    int32_t init(const FXQWizardPageInit& r) override {
        // The base takes the init record first; the hooks below find their script through
        // getPageId(), whereas this method can use r.pageId directly.
        FXQWizardPage::init(r);
        auto& s = Scripts()[r.pageId];
        if (s.refusesInit) return 0;
        ++s.made;
        ++s.alive;
        made_ = true;
        // Something to see and to take the focus.
        label_ = new FXLabel(
            r.packer, FXString(icu::UnicodeString::fromUTF8("Page " + std::to_string(r.pageId))));
        return 1;
    }
    void onDestroyPage() override { ++Scripts()[getPageId()].destroyed; }
    int32_t allowNext() override { return Scripts()[getPageId()].allowNext; }
    int32_t allowBack() override { return Scripts()[getPageId()].allowBack; }
    int32_t allowCancel() override { return Scripts()[getPageId()].allowCancel; }
    int32_t allowHelp() override { return Scripts()[getPageId()].allowHelp; }
    int32_t getTitle(FXString* out) override {
        auto& s = Scripts()[getPageId()];
        // An answer of 0 leaves *out untouched and stands for "no title". One flag governs title
        // and subtitle, so a page answers both or neither.
        if (!s.answersTitle || !out) return 0;
        *out = FXString(icu::UnicodeString::fromUTF8(s.title));
        return 1;
    }
    int32_t getSubtitle(FXString* out) override {
        auto& s = Scripts()[getPageId()];
        if (!s.answersTitle || !out) return 0;
        *out = FXString(icu::UnicodeString::fromUTF8(s.subtitle));
        return 1;
    }
    void onShow() override { ++Scripts()[getPageId()].shown; }
    void onLeave() override { ++Scripts()[getPageId()].left; }

private:
    FXLabel* label_ = nullptr;
    bool made_ = false;
};

}  // namespace

// The null map with 0 entries means the page adds no message handlers to those of its base class.
FXIMPLEMENT(TestPage, FXQWizardPage, nullptr, 0)

namespace {

class TestWizard : public FXQWizardDialog {
public:
    TestWizard(FXWindow* owner, uint32_t options)
        : FXQWizardDialog(owner, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(),
                          FXString(), 0, options, 10, 10, 500, 400, 4, 4) {}
    // Answers as the tests use them: 1 lets the move go on, 0 or kWizardRefuse keeps the page, and
    // a negative number -n redirects to id n. The target is logged before the answer is worked
    // out, so refused and redirected moves are in the list as well.
    int32_t validateMove(int32_t target) override {
        validated.push_back(target);
        return validate ? validate(target) : 1;
    }
    void onFinish() override { ++finished; }
    void onAbout() override { ++about; }
    std::function<int32_t(int32_t)> validate;
    std::vector<int32_t> validated;
    int32_t finished = 0;
    int32_t about = 0;
};

// Help is left out here; the help test adds WIZARD_HELP itself.
constexpr uint32_t kButtons = WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL;

// The banner title reads "Title n" while the label in the page body reads "Page n", so the two can
// be told apart in a picture.
FXQWizardPageDesc Page(int32_t id, uint32_t flags = 0) {
    return QKit::WizardClassPage(
        id, TestPage::metaClassCell,
        FXString(icu::UnicodeString::fromUTF8("Title " + std::to_string(id))),
        FXString(u"What this step asks."), flags);
}

class Wizard : public QKit::WizardStage {
protected:
    void SetUp() override {
        QKit::WizardStage::SetUp();
        // The map is static and outlives a test. Left uncleared, counters and refusals of one test
        // would reach the next one that uses the same ids.
        Scripts().clear();
    }
    TestWizard* make(uint32_t options = kButtons) { return keep(new TestWizard(root_, options)); }
};

// Page 5 is added before page 3, yet 3 must come first. The second next() is clicked on the last
// page and so finishes the wizard, which ends the modal run.
TEST_F(Wizard, PagesFollowTheirIdsWhateverTheOrderTheyWereAddedInAndFinishAnswersOne) {
    TestWizard* w = make();
    w->addPage(Page(5));
    w->addPage(Page(3));
    std::vector<int32_t> seen;
    const int32_t answer = run(w, [&] {
        seen.push_back(w->getCurrentPageId());
        next(w);
        seen.push_back(w->getCurrentPageId());
        next(w);
    });
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(seen, (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(w->getCurrentPageId(), kWizardEnd);
    EXPECT_EQ(w->finished, 1);
    // Every page made was destroyed and deleted when left.
    EXPECT_EQ(Scripts()[3].alive, 0);
    EXPECT_EQ(Scripts()[5].alive, 0);
    EXPECT_EQ(Scripts()[5].destroyed, 1);
}

TEST_F(Wizard, CancelAndEscapeAnswerZeroAndReturnGoesOn) {
    {
        TestWizard* w = make();
        w->addPage(Page(1));
        w->addPage(Page(2));
        const int32_t answer = run(w, [&] {
            // Return takes the place of a click on Next and must lead from page 1 to page 2.
            key(kReturn);
            pump();
            EXPECT_EQ(w->getCurrentPageId(), 2);
            clickOn(w->getCancelButton());
        });
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(w->finished, 0);
    }
    {
        TestWizard* w = make();
        w->addPage(Page(1));
        const int32_t answer = run(w, [&] { key(kEscape); });
        EXPECT_EQ(answer, 0);
    }
    {
        // A page that refuses Cancel keeps the wizard open.
        TestWizard* w = make();
        w->addPage(Page(1));
        Scripts()[1].allowCancel = 0;
        const int32_t answer = run(w, [&] {
            clickOn(w->getCancelButton());
            pump();
            EXPECT_TRUE(w->shown());
            // The refusal has to be lifted before the second click, or the modal run would have no
            // way to end.
            Scripts()[1].allowCancel = 1;
            clickOn(w->getCancelButton());
        });
        EXPECT_EQ(answer, 0);
    }
}

TEST_F(Wizard, AWizardRunAgainStartsAtItsFirstPage) {
    TestWizard* w = make();
    w->addPage(Page(1));
    w->addPage(Page(2));
    EXPECT_EQ(run(w,
                  [&] {
                      // Cancelling on page 2 rather than page 1 is what gives the test its force:
                      // a wizard that resumed where it stopped would report 2 in the second run.
                      next(w);
                      clickOn(w->getCancelButton());
                  }),
              0);
    // No page has the id -5, so the check below cannot pass if the steps never ran.
    int32_t first = -5;
    EXPECT_EQ(run(w,
                  [&] {
                      first = w->getCurrentPageId();
                      clickOn(w->getCancelButton());
                  }),
              0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(w->finished, 0) << "nothing was committed behind the user's back";
}

TEST_F(Wizard, ARefusingPageOrValidationKeepsThePage) {
    TestWizard* w = make();
    w->addPage(Page(1));
    w->addPage(Page(2));
    show(w);
    // Drops whatever opening the wizard logged, so that the emptiness check below speaks of the
    // next click alone.
    w->validated.clear();
    Scripts()[1].allowNext = 0;
    next(w);
    EXPECT_EQ(w->getCurrentPageId(), 1);
    // The page's own allowNext() comes before validateMove(): when the page refuses, no target is
    // ever put to the validation.
    EXPECT_TRUE(w->validated.empty());
    Scripts()[1].allowNext = 1;
    w->validate = [](int32_t) { return 0; };
    next(w);
    EXPECT_EQ(w->getCurrentPageId(), 1);
    w->validate = [](int32_t) { return kWizardRefuse; };
    next(w);
    EXPECT_EQ(w->getCurrentPageId(), 1);
    // The buttons came back after the refused moves.
    EXPECT_TRUE(w->getNextButton()->isEnabled());
    w->validate = nullptr;
    next(w);
    EXPECT_EQ(w->getCurrentPageId(), 2);
}

TEST_F(Wizard, ARedirectGoesToTheFirstPageFromItsTargetAndIsValidatedAgain) {
    TestWizard* w = make();
    // The ids leave a gap from 4 to 7 for the redirect to fall into, and 9 stands behind 8 to show
    // that the search stops at the first page it finds.
    for (int32_t id : {1, 2, 3, 8, 9}) w->addPage(Page(id));
    show(w);
    next(w);
    ASSERT_EQ(w->getCurrentPageId(), 2);
    w->validated.clear();
    // From page 2 the move aims at 3, which answers -7. The first id from 7 upwards is 8, and 8
    // gets the answer 1, hence the log of 3 and 8.
    w->validate = [](int32_t t) { return t == 3 ? -7 : 1; };
    next(w);
    // No page 7: the search goes on to 8, which is validated in turn.
    EXPECT_EQ(w->getCurrentPageId(), 8);
    EXPECT_EQ(w->validated, (std::vector<int32_t>{3, 8}));
}

TEST_F(Wizard, PagesThatRedirectToEachOtherRefuseTheMove) {
    TestWizard* w = make();
    for (int32_t id : {1, 2, 3}) w->addPage(Page(id));
    show(w);
    // 2 sends to 3 and 3 back to 2: without a limit the GUI thread would
    // never come back, with the buttons locked.
    w->validate = [](int32_t t) { return t == 2 ? -3 : t == 3 ? -2 : 1; };
    next(w);
    EXPECT_EQ(w->getCurrentPageId(), 1);
    // The log was not cleared after show(), so this ceiling covers anything logged on opening too.
    // It is an upper bound, not the exact number of redirects.
    EXPECT_LE(w->validated.size(), 5u);
    EXPECT_TRUE(w->getNextButton()->isEnabled());
    EXPECT_TRUE(w->getCancelButton()->isEnabled());
}

TEST_F(Wizard, BackFromAGroupOpenerPassesOverTheGroupsMembers) {
    struct Case {
        int32_t stopAt;
        int32_t backTo;
    };
    // Page 4 opens a new group, so Back skips members 3 and 2 and lands on opener 1. From inside
    // the group Back goes one step at a time: 3 to 2, and 2 to 1.
    for (const Case c : {Case{4, 1}, Case{3, 2}, Case{2, 1}}) {
        SCOPED_TRACE(c.stopAt);
        // Three wizards run within one test, so the clearing done in SetUp() is not enough.
        Scripts().clear();
        TestWizard* w = make();
        w->addPage(Page(1, WIZPAGE_GROUP_OPEN));
        w->addPage(Page(2, WIZPAGE_GROUP_MEMBER));
        w->addPage(Page(3, WIZPAGE_GROUP_MEMBER));
        w->addPage(Page(4, WIZPAGE_GROUP_OPEN));
        show(w);
        while (w->getCurrentPageId() < c.stopAt) next(w);
        back(w);
        EXPECT_EQ(w->getCurrentPageId(), c.backTo);
        drop(w);
    }
}

TEST_F(Wizard, BackOnTheFirstPageDoesNothingAndAPageLeftIsMadeAnew) {
    TestWizard* w = make();
    w->addPage(Page(1));
    w->addPage(Page(2));
    w->addPage(Page(3, WIZPAGE_KEEP));
    show(w);
    EXPECT_FALSE(w->getBackButton()->isEnabled());
    // The command is sent straight to the wizard because the disabled button would not fire it;
    // the handler itself has to turn it down with 0.
    EXPECT_EQ(w->handleMessage(nullptr, FXSEL(MsgCommand, WizCmdBack), nullptr), 0);
    EXPECT_EQ(w->getCurrentPageId(), 1);
    next(w);
    EXPECT_TRUE(w->getBackButton()->isEnabled());
    EXPECT_EQ(Scripts()[1].alive, 0);
    next(w);
    back(w);
    ASSERT_EQ(w->getCurrentPageId(), 2);
    // Page 3 is kept (hidden); page 2 was deleted when left and made anew.
    EXPECT_EQ(Scripts()[3].alive, 1);
    // Made once on the way forward and once more when Back returned from page 3.
    EXPECT_EQ(Scripts()[2].made, 2);
    EXPECT_EQ(Scripts()[2].alive, 1);
    back(w);
    EXPECT_EQ(w->getCurrentPageId(), 1);
    EXPECT_EQ(Scripts()[1].made, 2);
    // Going back uses up the history: it is empty again on the first page, and with it Back is
    // disabled.
    EXPECT_EQ(w->getHistoryLength(), 0);
    EXPECT_FALSE(w->getBackButton()->isEnabled());
}

TEST_F(Wizard, APageThatCannotBeMadeRefusesTheMove) {
    TestWizard* w = make();
    w->addPage(Page(1));
    w->addPage(Page(2));
    FXQWizardPageDesc noClass = Page(3);
    // A second way to fail: page 2 is created and then refuses in init(), while page 3 has no
    // class to create an object from.
    noClass.pageClass = nullptr;
    w->addPage(noClass);
    show(w);
    Scripts()[2].refusesInit = true;
    next(w);
    // Page 1 is shown again (made anew: it was deleted when left).
    EXPECT_EQ(w->getCurrentPageId(), 1);
    // A count of 1 shows that the page was really rebuilt, not merely that its id was restored.
    EXPECT_EQ(Scripts()[1].alive, 1);
    EXPECT_EQ(w->getHistoryLength(), 0);
    EXPECT_FALSE(w->getBackButton()->isEnabled());
    Scripts()[2].refusesInit = false;
    next(w);
    ASSERT_EQ(w->getCurrentPageId(), 2);
    next(w);
    EXPECT_EQ(w->getCurrentPageId(), 2);
    // The one entry is page 1. The failed step to page 3 must leave none behind, or the Back below
    // would land on page 2 again.
    EXPECT_EQ(w->getHistoryLength(), 1);
    back(w);
    EXPECT_EQ(w->getCurrentPageId(), 1);
}

TEST_F(Wizard, TitlesAskedOfThePageAndAHiddenBanner) {
    TestWizard* w = make();
    FXQWizardPageDesc asks = Page(1);
    // This special value in place of a text makes the wizard ask the page through getTitle() and
    // getSubtitle().
    asks.title = FXQAskPage();
    asks.subtitle = FXQAskPage();
    w->addPage(asks);
    FXQWizardPageDesc second = asks;
    second.id = 2;
    w->addPage(second);
    // Only page 2 answers. Page 1 returns 0 for both texts, which leaves the banner nothing to
    // show and hides it.
    Scripts()[2].answersTitle = true;
    Scripts()[2].title = "Disk <b>1</b>";
    Scripts()[2].subtitle = "Choose";
    show(w);
    EXPECT_FALSE(w->getBanner()->shown());
    next(w);
    EXPECT_TRUE(w->getBanner()->shown());
    // Reads the text as laid out, without mark-up. Had the tags been taken as mark-up, this would
    // give "Disk 1".
    const std::u16string plain = w->getTitleView()->textLayout().plainText(0, 1000);
    const std::string title = Narrow(FXString(plain.c_str()));
    // A name from outside never becomes mark-up: its tags show as text.
    EXPECT_EQ(title, "Disk <b>1</b>");
}

TEST_F(Wizard, ButtonsShareTheWidestTextsWidthAndNextNamesTheStep) {
    TestWizard* w = make();
    w->addPage(Page(1));
    w->addPage(Page(2, WIZPAGE_PROCEED));
    w->addPage(Page(3, WIZPAGE_FINISH | WIZPAGE_PROCEED));
    show(w);
    const int32_t width = w->getNextButton()->getWidth();
    // 70 is the least width; a wider caption may push all the buttons beyond it together.
    EXPECT_GE(width, 70);
    EXPECT_EQ(w->getBackButton()->getWidth(), width);
    EXPECT_EQ(w->getCancelButton()->getWidth(), width);
    EXPECT_EQ(Narrow(w->getNextButton()->getText()), "Next >");
    next(w);
    EXPECT_EQ(Narrow(w->getNextButton()->getText()), "Proceed");
    // The help text follows the current page, so it has to be asked for while page 2 with its
    // WIZPAGE_PROCEED flag is showing.
    EXPECT_EQ(Narrow(w->helpTextForKey(2)), "Starts all operations listed above.");
    next(w);
    // Page 3 carries both flags, and the finish caption wins over "Proceed".
    EXPECT_EQ(Narrow(w->getNextButton()->getText()), "Finish");
    // The caption has gone from "Next >" through "Proceed" to "Finish", yet the width measured on
    // page 1 still holds.
    EXPECT_EQ(w->getNextButton()->getWidth(), width);
}

TEST_F(Wizard, ANestedWizardIsEnteredForwardAndBackward) {
    TestWizard* outer = make();
    auto* inner = new TestWizard(outer, kButtons | WIZARD_NESTED);
    ASSERT_TRUE(inner->isNested());
    outer->addPage(Page(1));
    // A nested step has no page class; its kind and the pointer to the inner wizard take that
    // place.
    FXQWizardPageDesc nested;
    nested.id = 2;
    nested.kind = WIZKIND_NESTED;
    nested.nested = inner;
    outer->addPage(nested);
    outer->addPage(Page(3));
    inner->addPage(Page(11));
    inner->addPage(Page(12));
    show(outer);
    // Gives 1 or 0 for inner or outer wizard, paired with that wizard's page id; a pair of -1
    // means no wizard is active.
    auto where = [&] {
        FXQWizardDialog* a = outer->getActiveWizard();
        if (!a) return std::make_pair(-1, -1);
        return std::make_pair(a == inner ? 1 : 0, a->getCurrentPageId());
    };
    next(outer);
    EXPECT_EQ(where(), std::make_pair(1, 11));
    next(outer);
    EXPECT_EQ(where(), std::make_pair(1, 12));
    // Next on the inner wizard's last page does not finish anything but goes on to page 3 of the
    // outer one. The clicks go to the outer wizard's buttons throughout.
    next(outer);
    EXPECT_EQ(where(), std::make_pair(0, 3));
    // Entered backward, the inner wizard opens at its last page, 12, not at 11 as on the way
    // forward.
    back(outer);
    EXPECT_EQ(where(), std::make_pair(1, 12));
    back(outer);
    EXPECT_EQ(where(), std::make_pair(1, 11));
    back(outer);
    EXPECT_EQ(where(), std::make_pair(0, 1));
    // The inner wizard is owned by the outer one and goes with it.
}

std::vector<std::string>& HelpAsked() {
    static std::vector<std::string> asked;
    return asked;
}

// The handler is passed as a plain function pointer and can capture nothing, so the texts go to
// the static list, which the test clears first.
bool RecordHelp(FXQHelpRequest* r) {
    HelpAsked().push_back(Narrow(r->text));
    return true;
}

TEST_F(Wizard, HelpOpensThePagesTopicUnlessThePageRefuses) {
    HelpAsked().clear();
    qapp_->setHelpHandler(FXString(u"wizards"), &RecordHelp);
    TestWizard* w = make(kButtons | WIZARD_HELP);
    ASSERT_TRUE(w->getHelpButton());
    FXQWizardPageDesc withTopic = Page(1);
    withTopic.helpTopic = 42;
    w->addPage(withTopic);
    w->addPage(Page(2));
    show(w);
    clickOn(w->getHelpButton());
    pump();
    next(w);
    clickOn(w->getHelpButton());
    pump();
    // The third click must add nothing, which is why the list below has two entries for three
    // clicks.
    Scripts()[2].allowHelp = 0;
    clickOn(w->getHelpButton());
    pump();
    // The page's own topic, then the application's.
    EXPECT_EQ(HelpAsked(), (std::vector<std::string>{"42", "wizards"}));
    // The button's picture shows its state: normal with the pointer away,
    // its second state under the pointer, its third while the buttons are
    // locked; each the same size, so the button keeps its place.
    FXQWizardButton* help = w->getHelpButton();
    const int32_t width = help->getWidth(), height = help->getHeight();
    int32_t hx = 0, hy = 0;
    help->screenOrigin(hx, hy);
    motion(hx + width + 40, hy - 40);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("wizard_help_button", grab(help)));
    motion(hx + 8, hy + height / 2);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("wizard_help_button_hot", grab(help)));
    motion(hx + width + 40, hy - 40);
    w->lockButtons();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("wizard_help_button_locked", grab(help)));
    w->unlockButtons();
    EXPECT_EQ(help->getWidth(), width);
    EXPECT_EQ(help->getHeight(), height);
    EXPECT_EQ(help->getIcon()->getWidth(), 24);
    EXPECT_EQ(help->getIcon()->getHeight(), 24);
    // The handler is set on the application, not on the wizard, so it is taken back here before
    // the test ends.
    qapp_->setHelpHandler(FXString(), nullptr);
}

TEST_F(Wizard, APageOfItsOwnColourPaintsTheBannerWithIt) {
    TestWizard* w = make();
    FXQWizardPageDesc coloured = Page(1, WIZPAGE_OWN_COLOUR);
    coloured.colour = 0xFF2080F0u;
    w->addPage(coloured);
    w->addPage(Page(2));
    show(w);
    EXPECT_EQ(w->getTitleView()->getBackColor(), 0xFF2080F0u);
    next(w);
    // Page 2 lacks the flag, so the banner must return to the application's own colour instead of
    // keeping that of page 1.
    EXPECT_EQ(w->getTitleView()->getBackColor(), qapp_->getColor(15).color());
}

TEST_F(Wizard, InteriorAndExteriorPagesLookRight) {
    TestWizard* w = make();
    w->addPage(Page(1, WIZPAGE_EXTERIOR));
    w->addPage(Page(2));
    show(w);
    // The switcher's first child holds exterior pages and its second the interior ones.
    EXPECT_EQ(w->getSwitcher()->getCurrent(), 0);
    EXPECT_TRUE(WidgetKit::MatchesReference("wizard_exterior_page", grab(w)));
    next(w);
    EXPECT_EQ(w->getSwitcher()->getCurrent(), 1);
    EXPECT_TRUE(WidgetKit::MatchesReference("wizard_interior_page", grab(w)));
}

}  // namespace

namespace {

// The window menu of a wizard: the MDI entries, a separator and "About...",
// which reaches the wizard's about hook when clicked.
TEST_F(Wizard, TheWindowMenuEndsWithAboutWhichCallsTheHook) {
    TestWizard* w = make();
    w->addPage(Page(1));
    show(w);
    FXMenuPane* menu = w->createWindowMenu(w, 0);
    ASSERT_NE(dynamic_cast<FXMDIMenu*>(menu), nullptr);
    auto* about = dynamic_cast<FXMenuCommand*>(menu->getLast());
    ASSERT_NE(about, nullptr);
    // The hot-key mark is taken out of the caption.
    EXPECT_EQ(Narrow(about->getText()), "About...");
    // The menu is checked from its end backward, so the number of MDI entries before the separator
    // does not matter.
    EXPECT_NE(dynamic_cast<FXMenuSeparator*>(about->getPrev()), nullptr);
    menu->create();
    menu->popup(nullptr, 40, 40);
    pump();
    // Opening the menu must not call the hook; only the click may raise the count to 1.
    EXPECT_EQ(w->about, 0);
    clickOn(about);
    EXPECT_EQ(w->about, 1);
    EXPECT_FALSE(menu->shown());
}

}  // namespace
