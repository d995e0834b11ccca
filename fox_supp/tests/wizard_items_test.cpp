// Item pages on the stand-in screen: a page built from items whose widgets
// are bound to the wizard's variables, filled by clicks and typing, kept
// through Next and Back; the widget ids and the automatic sub-item numbers;
// chains whose ids could not come back to their item; layout items; the
// caption forms; the description and the multi-line text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fox_supp/fxq_follow_box.h"
#include "fox_supp/fxq_size_spinner.h"
#include "fox_supp/fxq_sizer.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page.h"
#include "fox_supp/fxq_wizard_text.h"
#include "fox_supp/tests/q_stage.h"
#include "fox_supp/tests/wizard_stage.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_scroll_area.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_switcher.h"
#include "toolkit/fx_text.h"
#include "toolkit/fx_text_field.h"

namespace {

// Key codes the stage's key() takes for keys that type no character. Return presses the default
// button from within a field, while Tab leaves the field.
constexpr int32_t kReturn = 0xFF0D, kTab = 0xFF09, kEnd = 0xFF57, kBackSpace = 0xFF08;

// Gives the UTF-8 form of a toolkit string, so the checks below can compare with plain literals
// and print readable failures.
std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

FXString Wide(const std::string& s) {
    return FXString(icu::UnicodeString::fromUTF8(s));
}

// Searches the descendants of w depth first, each child before its own children, and answers the
// first match or null. The window w itself is not tested. Callers cast the result to the widget
// class they expect without a check, so an id must be computed for the right item and sub-item.
FXWindow* FindById(FXWindow* w, uint32_t id) {
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
        // A selector is unique only for one target: a part inside a spinner or the dialog's own
        // buttons may use the same number towards another object. Asking that the target be an
        // item page leaves just the widgets the page made for its sub-items.
        if (c->getSelector() == id && c->getTarget() &&
            c->getTarget()->isMemberOf(FXQWizardChoosePage::metaClassCell))
            return c;
        if (FXWindow* f = FindById(c, id)) return f;
    }
    return nullptr;
}

// A plain item holding its sub-items in a column.
class Column : public FXQWizardVerticalItem {
public:
    using FXQWizardVerticalItem::FXQWizardVerticalItem;
};

// Stage for the item page tests. A test builds a chain of items, wraps its head with ItemPage(),
// adds it to the dialog from make(), shows the dialog and then drives the real widgets with clicks
// and keys.
class Items : public QKit::WizardStage {
protected:
    // Makes a dialog without pages; each test adds its own before show(). The fixed size of 500 by
    // 400 matters to the two tests that compare a grabbed picture with a reference.
    FXQWizardDialog* make() {
        return keep(new FXQWizardDialog(
            root_, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(), FXString(), 0,
            WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 500, 400, 4, 4));
    }
    // Takes the head of a chain, since the other items hang behind it; a null head gives a page
    // without items, used as a second step to go to. Without WIZPAGE_ITEMS_LENT in the flags the
    // chain goes with the dialog, so it must come from new unless the test takes it back.
    static FXQWizardPageDesc ItemPage(int32_t id, FXQWizardBaseItem* first, uint32_t flags = 0) {
        return QKit::WizardItemsPage(id, first, Wide("Step " + std::to_string(id)), FXString(),
                                     flags);
    }
    // Answers null when there is no current page or it is not an item page, which makes the static
    // cast valid. Call it afresh after Next or Back, because the dialog makes a page anew each
    // time it is shown.
    FXQWizardChoosePage* page(FXQWizardDialog* w) {
        auto* p = w->getCurrentPage();
        return p && p->isMemberOf(FXQWizardChoosePage::metaClassCell)
                   ? static_cast<FXQWizardChoosePage*>(p)
                   : nullptr;
    }
    // Replaces the whole content of a one-line field or of a spinner's field. The final Tab leaves
    // the field, and pump() runs before the caller reads the bound variable. The multi-line editor
    // is filled with typeText() instead.
    void typeInto(FXWindow* field, const std::string& text) {
        clickOn(field);
        key(kEnd);
        // With the cursor at the end, 40 presses clear more than the longest text a field here
        // holds; presses beyond the start of the text find nothing to delete.
        for (int i = 0; i < 40; ++i) key(kBackSpace);
        typeText(text);
        key(kTab);
        pump();
    }
};

// The variables of the test wizard.
struct Values {
    // Number of the chosen radio, 1 to 3. Starting at 1 makes the first radio the checked one when
    // the page is first shown.
    int32_t kind = 1;
    int32_t verify = 0;
    FXString label;
    // Held in 64 bits, which the test uses by typing a size above 2^32.
    uint64_t size = 1 << 20;
    FXString comment;
};

// Builds three linked items and answers the first: item 0 holds the radios, item 1 the options,
// item 2 the description. Every item names its predecessor in its constructor, and the widget ids
// used by the tests depend on this order, so an item put in between would shift them.
FXQWizardBaseItem* BuildChain(Values& v, std::vector<FXQWizardBaseSubitem*>* radios = nullptr,
                              bool withEditor = true) {
    // The variable is bound on the item, and its radios below pass null for their own. A click on
    // any radio therefore ends up in v.kind.
    auto* choose = new FXQWizardChooseItem(nullptr, &v.kind, FXString(u"What to back up:"));
    const char* names[] = {"&Disks", "&Files", "&Mail"};
    for (int32_t i = 0; i < 3; ++i) {
        // The radio's number is what the variable receives, so the numbers start at 1. The
        // expression names[i] + 1 skips the leading ampersand: "&Disks" gives the help text "About
        // Disks", which the description at the end of the chain shows.
        auto* r =
            new FXQWizardRadio(i + 1, Wide(names[i]), Wide(std::string("About ") + (names[i] + 1)),
                               LABEL_ICON_LEFT, nullptr);
        // The caller gets the sub-items, not their widgets. A sub-item stays the same when its
        // page is made again, while getWidget() then answers a new widget.
        if (radios) radios->push_back(r);
        choose->appendSubitem(r);
    }
    // This item has no variable of its own, so each of its sub-items brings one.
    auto* options = new Column(choose, nullptr, FXString(u"&Options"));
    options->appendSubitem(
        new FXQWizardCheck(0, FXString(u"&Verify"), FXString(), LABEL_ICON_LEFT, &v.verify));
    // The field, the spinner and the editor are given no number and receive automatic ones in the
    // order they are appended: 49, 48 and 47. Changing the order here would break the lookups by
    // id in the tests.
    options->appendSubitem(new FXQWizardTextField(&v.label, 16, FXString(u"Label:"), 0x3000));
    // Each limit is given as a low and a high half of 32 bits. The minimum is 0 and the maximum is
    // 0xFFFF in the high half with 0xFFFFFFFF in the low one, that is 2^48 - 1, which leaves room
    // for the 25769803776 typed by a test.
    auto* size =
        new FXQWizardSizeSpinner(&v.size, 0x3000 | QSIZE_LIMITS, 0, 0, 0xFFFFFFFFu, 0xFFFFu);
    options->appendSubitem(size);
    // The multi-line text is the default widget of its page (Return
    // belongs to it).
    if (withEditor) options->appendSubitem(new FXQWizardText(&v.comment, 0x3000));
    auto* desc = new Column(options, nullptr, FXString());
    // The description reads the help text of the radio in item 0 whose number equals v.kind, which
    // is why it needs both the item and the variable.
    desc->appendSubitem(new FXQWizardDescription(choose, &v.kind, 0x400));
    return choose;
}

TEST_F(Items, BoundValuesAreTypedAndClickedAndSurviveNextAndBack) {
    // The picture holds the editor's caret: on the driven clock no blink
    // hides it, however long a loaded machine takes between typing and grab.
    AppKit::DrivenClock clock;
    Values v;
    FXQWizardDialog* w = make();
    std::vector<FXQWizardBaseSubitem*> radios;
    w->addPage(ItemPage(1, BuildChain(v, &radios)));
    w->addPage(ItemPage(2, nullptr));
    show(w);
    ASSERT_TRUE(page(w));
    // Item 0 has the radios 1 to 3; the second radio's widget id.
    auto* files = static_cast<FXRadioButton*>(FindById(w, FXQWizardWidgetId(2, 0)));
    ASSERT_TRUE(files);
    EXPECT_EQ(files, radios[1]->getWidget());
    clickOn(files);
    pump();
    EXPECT_EQ(v.kind, 2);
    EXPECT_EQ(static_cast<FXRadioButton*>(radios[0]->getWidget())->getCheck(), 0u);
    EXPECT_NE(static_cast<FXRadioButton*>(radios[1]->getWidget())->getCheck(), 0u);
    clickOn(FindById(w, FXQWizardWidgetId(0, 1)));
    EXPECT_EQ(v.verify, 1);
    // Checked again after every other widget: a command from one sub-item must commit that one
    // alone and not write the choice anew.
    EXPECT_EQ(v.kind, 2) << "after the check";
    // The text field and the spinner are numbered from 49 down.
    typeInto(FindById(w, FXQWizardWidgetId(49, 1)), "Weekly");
    EXPECT_EQ(Narrow(v.label), "Weekly");
    EXPECT_EQ(v.kind, 2) << "after the label";
    auto* spinner = static_cast<FXQSizeSpinner*>(FindById(w, FXQWizardWidgetId(48, 1)));
    ASSERT_TRUE(spinner);
    // Six times 2^32 sectors: a size that 32 bits would cut.
    typeInto(spinner->getTextField(), "25769803776");
    // The number is 6 * 4294967296, so its low 32 bits are all zero. A path that went through 32
    // bits anywhere would leave 0 here, not a value that is merely a little off.
    EXPECT_EQ(v.size, 25769803776ull);
    EXPECT_EQ(v.kind, 2) << "after the size";
    auto* editor = static_cast<FXText*>(FindById(w, FXQWizardWidgetId(47, 1)));
    ASSERT_TRUE(editor);
    // No Tab follows the typing. The editor's text reaches the variable on every edit, so
    // v.comment is already right after pump().
    clickOn(editor);
    typeText("nightly");
    pump();
    EXPECT_EQ(Narrow(v.comment), "nightly");
    EXPECT_TRUE(WidgetKit::MatchesReference("wizard_item_page", grab(w)));

    EXPECT_EQ(v.kind, 2);
    next(w);
    ASSERT_EQ(w->getCurrentPageId(), 2);
    EXPECT_EQ(v.kind, 2);
    back(w);
    ASSERT_EQ(w->getCurrentPageId(), 1);
    // The page was made anew; its widgets show the kept values.
    EXPECT_EQ(v.kind, 2);
    // The radios are asked for their widgets again, since the pointers files, spinner and editor
    // still belong to the page as it was before Next.
    EXPECT_NE(static_cast<FXRadioButton*>(radios[1]->getWidget())->getCheck(), 0u);
    EXPECT_EQ(static_cast<FXRadioButton*>(radios[0]->getWidget())->getCheck(), 0u);
    EXPECT_NE(static_cast<FXCheckButton*>(FindById(w, FXQWizardWidgetId(0, 1)))->getCheck(), 0u);
    EXPECT_EQ(Narrow(static_cast<FXTextField*>(FindById(w, FXQWizardWidgetId(49, 1)))->getText()),
              "Weekly");
    spinner = static_cast<FXQSizeSpinner*>(FindById(w, FXQWizardWidgetId(48, 1)));
    EXPECT_EQ(spinner->getValue(), 25769803776ll);
    EXPECT_EQ(Narrow(static_cast<FXText*>(FindById(w, FXQWizardWidgetId(47, 1)))->getText()),
              "nightly");
}

// Return typed in a text field must act as a press on Next, and the text just typed must be stored
// on the way.
TEST_F(Items, ReturnInAFieldGoesOnAndKeepsTheChoice) {
    Values v;
    FXQWizardDialog* w = make();
    std::vector<FXQWizardBaseSubitem*> radios;
    // Built without the multi-line editor, which would be the page's default widget and take
    // Return for itself.
    w->addPage(ItemPage(1, BuildChain(v, &radios, false)));
    w->addPage(ItemPage(2, nullptr));
    show(w);
    // The chosen radio has the focus when the page is shown.
    EXPECT_TRUE(radios[0]->getWidget()->hasFocus());
    // Chooses the last radio and not the one that had the focus at first. If Return went to the
    // first radio, v.kind would fall from 3 to 1 and the check at the end would see it.
    clickOn(radios[2]->getWidget());
    EXPECT_EQ(v.kind, 3);
    auto* field = FindById(w, FXQWizardWidgetId(49, 1));
    clickOn(field);
    typeText("Daily");
    EXPECT_TRUE(w->getNextButton()->isDefault());
    EXPECT_TRUE(field->hasFocus());
    // Return comes straight after the typing, without a Tab. The label can read "Daily" only if
    // leaving the page by this key also commits the field.
    key(kReturn);
    pump();
    // Return pressed Next (the default button), not the first radio again.
    EXPECT_EQ(w->getCurrentPageId(), 2);
    EXPECT_EQ(v.kind, 3);
    EXPECT_EQ(Narrow(v.label), "Daily");
}

// A widget id is 10000 + 256 * sub-item + item, with both counted from 0. A number of -1 asks for
// an automatic sub-item number, and any other number is kept as given.
TEST_F(Items, WidgetIdsAndAutomaticNumbers) {
    int32_t value = 0;
    auto* first = new Column(nullptr, &value, FXString());
    FXQWizardBaseItem* last = first;
    // Three more items behind the first make last item 3, so the ids below have a part from the
    // item that is not zero.
    for (int i = 0; i < 3; ++i) last = new Column(last, &value, FXString());
    auto* a = new FXQWizardCheck(-1, FXString(u"a"), FXString(), 0, nullptr);
    auto* b = new FXQWizardCheck(-1, FXString(u"b"), FXString(), 0, nullptr);
    auto* c = new FXQWizardCheck(2, FXString(u"c"), FXString(), 0, nullptr);
    auto* d = new FXQWizardCheck(1, FXString(u"d"), FXString(), 0, nullptr);
    last->appendSubitem(a);
    last->appendSubitem(b);
    last->appendSubitem(c);
    last->appendSubitem(d);
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, first));
    show(w);
    // The automatic numbers go down in the order of appending. Next to the two siblings with
    // numbers of their own they are 47 and 46 here, not 49 and 48.
    EXPECT_EQ(a->getIndex(), 47);
    EXPECT_EQ(b->getIndex(), 46);
    EXPECT_EQ(c->getIndex(), 2);
    ASSERT_TRUE(d->getWidget());
    // Sub-item 1 of item 3.
    EXPECT_EQ(d->getWidget()->getSelector(), 10259u);
    // The sub-items took the item's binding.
    clickOn(d->getWidget());
    EXPECT_EQ(value, 1);
}

using ItemsDeathTest = Items;

TEST_F(ItemsDeathTest, ChainsWhoseIdsWouldReachAnotherItemStop) {
    // The threadsafe style starts the test program again for the child process. A bare fork would
    // carry over only the calling thread, and any lock held by another thread would stay held in
    // the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 300 items: the 257th would share the first one's ids.
    EXPECT_DEATH(
        {
            int32_t value = 0;
            auto* first = new Column(nullptr, &value, FXString());
            FXQWizardBaseItem* last = first;
            for (int i = 1; i < 300; ++i) {
                last = new Column(last, &value, FXString());
                // Item 256 with sub-item 0 gives 10000 + 256 = 10256, the same id as sub-item 1 of
                // item 0. Item 0 has no sub-items in this chain, so the page stops because an id
                // could clash, not because one does.
                last->appendSubitem(new FXQWizardCheck(0, FXString(u"x"), FXString(), 0, nullptr));
            }
            FXQWizardDialog* w = make();
            w->addPage(ItemPage(1, first));
            show(w);
        },
        "FXQWizardChoosePage::init: item 256 sub-item 0 has no widget id of its own");
    // Sub-item 120 of item 2 gives 40722, past the ids the page routes.
    EXPECT_DEATH(
        {
            int32_t value = 0;
            auto* first = new Column(nullptr, &value, FXString());
            auto* second = new Column(first, &value, FXString());
            auto* third = new Column(second, &value, FXString());
            third->appendSubitem(new FXQWizardCheck(120, FXString(u"x"), FXString(), 0, nullptr));
            FXQWizardDialog* w = make();
            w->addPage(ItemPage(1, first));
            show(w);
        },
        "item 2 sub-item 120 has no widget id of its own");
    // Automatic numbers count down from 49: the 51st would be -1.
    EXPECT_DEATH(
        {
            int32_t value = 0;
            auto* first = new Column(nullptr, &value, FXString());
            for (int i = 0; i < 51; ++i)
                first->appendSubitem(
                    new FXQWizardCheck(-1, FXString(u"x"), FXString(), 0, nullptr));
            FXQWizardDialog* w = make();
            w->addPage(ItemPage(1, first));
            show(w);
        },
        "item 0 sub-item -1 has no widget id of its own");
}

// Grouping goes by position in the chain: a packer opens a container, the items behind it are
// built in there, and the end item returns to the page's own container.
TEST_F(Items, LayoutItemsHoldTheFollowingItemsUntilAnEndItem) {
    int32_t value = 0;
    auto* grid = new FXQWizardItemsPacker(nullptr, 3, 0xC00, 2);
    auto* one = new Column(grid, &value, FXString());
    auto* two = new Column(one, &value, FXString());
    // The end item is linked like any other item, behind the last one of the group. Without it,
    // item three would land in the grid as well.
    auto* end = new FXQWizardItemsPacker(two, WIZITEM_END_GROUP, 0, 0);
    auto* three = new Column(end, &value, FXString());
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, grid));
    show(w);
    FXQWizardChoosePage* p = page(w);
    ASSERT_TRUE(p);
    ASSERT_TRUE(grid->getContainer());
    EXPECT_TRUE(grid->getContainer()->isMemberOf(FXMatrix::metaClassCell));
    EXPECT_EQ(one->getContent()->getParent(), grid->getContainer());
    EXPECT_EQ(two->getContent()->getParent(), grid->getContainer());
    EXPECT_EQ(three->getContent()->getParent(), p->getContainer());
}

// Five kinds of item go through one table, and the scrolled item is checked apart because its
// content sits inside a second frame. The options are compared as whole words, so a flag added or
// lost by an item's builder shows up here.
TEST_F(Items, EachLayoutItemBuildsItsContainerWithTheItemsGeometry) {
    int32_t value = 0;
    struct Case {
        const char* name;
        // A function and not a ready item, since an item needs its predecessor when it is
        // constructed.
        std::function<FXQWizardBaseItem*(FXQWizardBaseItem*)> make;
        const FXMetaClass* container;
        uint32_t options;
        bool spacings;  // the switcher takes the paddings only
    };
    const std::vector<Case> cases = {
        {"row",
         [&](FXQWizardBaseItem* p) { return new FXQWizardHorizontalItem(p, &value, FXString()); },
         FXHorizontalFrame::metaClassCell, 0x8C29, true},
        {"column",
         [&](FXQWizardBaseItem* p) { return new FXQWizardVerticalItem(p, &value, FXString()); },
         FXVerticalFrame::metaClassCell, 0xC2B, true},
        {"switcher",
         [&](FXQWizardBaseItem* p) { return new FXQWizardSwitcher(p, &value, FXString()); },
         FXSwitcher::metaClassCell, 0xC2B, false},
        {"matrix",
         [&](FXQWizardBaseItem* p) { return new FXQWizardMatrixItem(p, &value, FXString(), 3); },
         FXMatrix::metaClassCell, 0x20C29, true},
        {"choices",
         [&](FXQWizardBaseItem* p) { return new FXQWizardChooseItem(p, &value, FXString()); },
         FXVerticalFrame::metaClassCell, 0x401, true},
    };
    std::vector<FXQWizardBaseItem*> items;
    FXQWizardBaseItem* previous = nullptr;
    for (const Case& c : cases) {
        // Each new item is linked behind the one before, so a single page shows all the cases and
        // items[i] belongs to cases[i].
        previous = c.make(previous);
        // Without sub-items the choice column keeps the spacing given here.
        previous->setMargins(1, 2, 3, 4);
        // The vertical spacing comes first: 0 is expected from getSpacingY() and 6 from
        // getSpacingX(). The margins above are left, right, top and bottom, all different, so that
        // two swapped values cannot pass.
        previous->setSpacing(0, 6);
        items.push_back(previous);
    }
    auto* scrolled = new FXQWizardScrollItem(previous, &value, FXString());
    scrolled->setMargins(1, 2, 3, 4);
    scrolled->setSpacing(5, 6);
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, items.front()));
    show(w);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        FXWindow* content = items[i]->getContent();
        ASSERT_TRUE(content);
        EXPECT_TRUE(content->isMemberOf(cases[i].container));
        EXPECT_EQ(content->getOptions(), cases[i].options);
        // All containers of the table derive from FXPacker, the switcher and the matrix too, so
        // one cast serves every case.
        auto* packer = static_cast<FXPacker*>(content);
        EXPECT_EQ(packer->getPaddingLeft(), 1);
        EXPECT_EQ(packer->getPaddingRight(), 2);
        EXPECT_EQ(packer->getPaddingTop(), 3);
        EXPECT_EQ(packer->getPaddingBottom(), 4);
        if (cases[i].spacings) {
            EXPECT_EQ(packer->getSpacingX(), 6);
            EXPECT_EQ(packer->getSpacingY(), 0);
        }
    }
    // The scrolled item answers its scroll window, inside a column that
    // takes the item's paddings and spacings; a line is a line of the
    // normal font.
    auto* scroll = static_cast<FXScrollWindow*>(scrolled->getContent());
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(scroll->isMemberOf(FXScrollWindow::metaClassCell));
    EXPECT_EQ(scroll->getOptions(), 0x18C2Bu);
    // For this item the margins and spacings are found on the frame around the scroll window, so a
    // check on getContent() alone would miss them.
    auto* frame = static_cast<FXPacker*>(scroll->getParent());
    ASSERT_TRUE(frame->isMemberOf(FXVerticalFrame::metaClassCell));
    EXPECT_EQ(frame->getOptions(), 0x3C03u);
    EXPECT_EQ(frame->getPaddingLeft(), 1);
    EXPECT_EQ(frame->getPaddingBottom(), 4);
    EXPECT_EQ(frame->getSpacingX(), 6);
    EXPECT_EQ(frame->getSpacingY(), 5);
    EXPECT_EQ(scroll->verticalScrollbar()->getLine(), app_->getFont0()->getFontHeight());
}

// Goes through the packer kinds with the same options and paddings; kind 6 stands for a number the
// packer does not know. Such a packer builds nothing and must not disturb the items behind it.
TEST_F(Items, AnItemsPackerBuildsByItsKindAndNothingForAnUnknownKind) {
    struct Case {
        int32_t kind;
        const FXMetaClass* container;  // null: no container of its own
    };
    const std::vector<Case> cases = {
        {1, FXHorizontalFrame::metaClassCell},
        {2, FXVerticalFrame::metaClassCell},
        {3, FXMatrix::metaClassCell},
        {4, FXVerticalFrame::metaClassCell},
        {6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        int32_t value = 0;
        auto* packer = new FXQWizardItemsPacker(nullptr, c.kind, 0x400, 2, 0, 0, 0, 0, 7, 7, 7, 7);
        auto* inside = new Column(packer, &value, FXString());
        inside->appendSubitem(new FXQWizardCheck(0, FXString(u"in"), FXString(), 0, nullptr));
        FXQWizardDialog* w = make();
        w->addPage(ItemPage(1, packer));
        show(w);
        FXQWizardChoosePage* p = page(w);
        ASSERT_TRUE(p);
        FXWindow* container = packer->getContainer();
        if (!c.container) {
            EXPECT_EQ(container, nullptr);
            EXPECT_EQ(packer->getContent(), nullptr);
            // The following item stays in the page's own container.
            EXPECT_EQ(inside->getContent()->getParent(), p->getContainer());
        } else {
            ASSERT_TRUE(container);
            EXPECT_TRUE(container->isMemberOf(c.container));
            // The item behind the packer must become a child of the packer's container, which
            // shows that the container was opened before that item was built.
            EXPECT_EQ(inside->getContent()->getParent(), container);
            EXPECT_EQ(static_cast<FXPacker*>(container)->getPaddingLeft(), 7);
            // For kind 4 the packer answers the inner column, not the scroll window around it.
            // That column has the options 0xC00 rather than the 0x400 given to the packer, while
            // the padding of 7 does arrive on it.
            if (c.kind == 4) {
                EXPECT_TRUE(container->getParent()->isMemberOf(FXScrollWindow::metaClassCell));
                EXPECT_EQ(container->getOptions(), 0xC00u);
            } else {
                EXPECT_EQ(container->getOptions(), 0x400u);
            }
        }
        // The variable lives only for this pass of the loop and the check inside is in a dialog of
        // its own, so the dialog is dropped before the next kind is tried.
        drop(w);
    }
}

// A scroll packer sets its bar's line step from the rows it holds, unlike the scroll item in the
// geometry test, whose step is the height of the font.
TEST_F(Items, ScrolledItemsStepByTheirSmallestRow) {
    int32_t value = 0;
    auto* scrolled = new FXQWizardItemsPacker(nullptr, 4, 0xC00, 0);
    FXQWizardBaseItem* last = scrolled;
    for (int i = 0; i < 12; ++i) {
        last = new Column(last, &value, FXString());
        last->appendSubitem(
            new FXQWizardCheck(0, FXString(u"row"), FXString(), LABEL_ICON_LEFT, nullptr));
    }
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, scrolled));
    show(w);
    auto* scroll = static_cast<FXScrollWindow*>(scrolled->getContainer()->getParent());
    ASSERT_TRUE(scroll->isMemberOf(FXScrollWindow::metaClassCell));
    // Works out the expected step from the rows themselves. The start value is far above any row
    // height, so the first row replaces it, and if there were no rows the comparison at the end
    // would fail.
    int32_t smallest = 1 << 30;
    for (FXWindow* c = scrolled->getContainer()->getFirst(); c; c = c->getNext())
        smallest = std::min(smallest, c->getDefaultHeight(c->getDefaultWidth()));
    // The rows' natural heights.
    EXPECT_GT(smallest, 10);
    EXPECT_EQ(scroll->verticalScrollbar()->getLine(), smallest);
}

TEST_F(Items, CaptionsChoiceSpacingAndCopies) {
    int32_t value = 0;
    // An ampersand alone keeps the caption a plain label; markup such as the <b> of the second
    // item turns it into a text view. An item has one or the other.
    auto* twoChoices = new FXQWizardChooseItem(nullptr, &value, FXString(u"&Pick one"));
    for (int i = 1; i <= 2; ++i)
        twoChoices->appendSubitem(new FXQWizardRadio(i, FXString(u"x"), FXString(), 0, nullptr));
    auto* fourChoices = new FXQWizardChooseItem(twoChoices, &value, FXString(u"Pick <b>one</b>"));
    for (int i = 1; i <= 4; ++i)
        fourChoices->appendSubitem(new FXQWizardRadio(i, FXString(u"y"), FXString(), 0, nullptr));
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, twoChoices));
    show(w);
    // The spacing between choices follows their number: two radios stand 15 apart, four stand 9
    // apart.
    EXPECT_EQ(static_cast<FXPacker*>(twoChoices->getContent())->getSpacingY(), 15);
    EXPECT_EQ(static_cast<FXPacker*>(fourChoices->getContent())->getSpacingY(), 9);
    ASSERT_TRUE(twoChoices->getCaptionLabel());
    EXPECT_FALSE(twoChoices->getCaptionView());
    EXPECT_FALSE(fourChoices->getCaptionLabel());
    EXPECT_TRUE(fourChoices->getCaptionView());

    Column source(nullptr, &value, FXString());
    source.appendSubitem(new FXQWizardCheck(0, FXString(u"z"), FXString(), 0, nullptr));
    // Copying an item moves its sub-items to the copy and leaves the source empty. Each sub-item
    // so keeps a single owner, and none is deleted twice when both items go out of scope here.
    Column copy(source);
    EXPECT_EQ(source.getFirstSubitem(), nullptr);
    ASSERT_TRUE(copy.getFirstSubitem());
    EXPECT_EQ(Narrow(copy.getFirstSubitem()->getText()), "z");
}

TEST_F(Items, TheDescriptionFollowsTheChoiceAndKeepsItsTextWithoutAMatch) {
    Values v;
    FXQWizardBaseItem* chain = BuildChain(v);
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, chain));
    show(w);
    // The description is the last item's only sub-item.
    FXQWizardBaseItem* last = chain;
    while (last->getNext()) last = last->getNext();
    // The sub-item's widget is a box, and the text view is the first child in it. The lambda below
    // reads the text as laid out in that view.
    FXWindow* box = last->getFirstSubitem()->getWidget();
    ASSERT_TRUE(box);
    auto* view = static_cast<FXQTextView*>(box->getFirst());
    auto text = [&] { return Narrow(FXString(view->textLayout().plainText(0, 100).c_str())); };
    EXPECT_EQ(text(), "About Disks");
    clickOn(page(w)->itemAt(0)->findSubitem(3)->getWidget());
    EXPECT_EQ(text(), "About Mail");
    // No radio has the number 9. The assignment alone tells no widget anything, so the page is
    // sent a change message to make it refresh, and the description then keeps the last text it
    // had.
    v.kind = 9;
    page(w)->handleMessage(nullptr, FXSEL(MsgChanged, 0), nullptr);
    EXPECT_EQ(text(), "About Mail");
}

// Each widget starts with the value of its variable. The static labels and the numbers under the
// slider show text only.
TEST_F(Items, SlidersSpinnersBarsAndStaticLabels) {
    int32_t level = 2, count = 5, done = 40;
    auto* item = new Column(nullptr, nullptr, FXString());
    auto* slider = new FXQWizardSlider(0, 0x400, &level, 0, 4, 1);
    item->appendSubitem(slider);
    auto* spinner = new FXQWizardSpinner(1, FXString(u"Copies:"), 0x3000, &count, 1, 9, 3);
    item->appendSubitem(spinner);
    auto* bar = new FXQWizardProgressBar(2, FXString(u"Done:"), FXString(), 0x3000 | 0x400, &done);
    item->appendSubitem(bar);
    auto* plain = new FXQWizardStatic(FXString(u"Plain"), nullptr, 0);
    item->appendSubitem(plain);
    auto* red = new FXQWizardStatic(FXString(u"Red"), nullptr, 0, 0xFF0000FFu, 0xFFFFFFFFu);
    item->appendSubitem(red);
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, item));
    show(w);
    // Five number labels under the slider: 0 to 4.
    FXWindow* row = slider->getWidget()->getNext();
    ASSERT_TRUE(row);
    std::vector<std::string> numbers;
    for (FXWindow* c = row->getFirst(); c; c = c->getNext())
        numbers.push_back(Narrow(static_cast<FXLabel*>(c)->getText()));
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    // Each widget is asked for its value through the toolkit's integer message, which writes into
    // this variable. The expected values 2, 5 and 40 all differ, so a widget that does not answer
    // leaves the earlier number and fails.
    int32_t shown = -1;
    slider->getWidget()->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &shown);
    EXPECT_EQ(shown, 2);
    spinner->getWidget()->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &shown);
    EXPECT_EQ(shown, 5);
    bar->getWidget()->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &shown);
    EXPECT_EQ(shown, 40);
    // A static label without colours keeps the toolkit's.
    auto* a = static_cast<FXLabel*>(plain->getWidget());
    auto* b = static_cast<FXLabel*>(red->getWidget());
    EXPECT_EQ(a->getBackColor(), a->getParent()->getBackColor());
    EXPECT_EQ(b->getTextColour(), 0xFF0000FFu);
    EXPECT_EQ(b->getBackColor(), 0xFFFFFFFFu);
    EXPECT_TRUE(WidgetKit::MatchesReference("wizard_value_widgets", grab(w)));
    // The slider's keys move it, and the variable follows.
    clickOn(slider->getWidget());
    // One press moves the slider by one step, from 2 to 3, and the change must arrive in level
    // without a Tab or another click.
    key(0xFF53);
    pump();
    EXPECT_EQ(level, 3);
}

TEST_F(Items, SizerFollowBoxAndFieldShowTheirVariableAndTakeWhatTheUserDoes) {
    int32_t split = 50;
    uint64_t end = 15000;
    FXString name(u"old");
    int32_t choice = 0;
    auto* item = new Column(nullptr, nullptr, FXString());
    auto* sizer = new FXQWizardSizer(0, FXString(u"Split:"), FXString(), 0x3000, &split);
    item->appendSubitem(sizer);
    // With FOLLOW_RIGHT_EDGE the variable is the high end of the block, while the low end stays
    // where it is. The block starts as 10000 to 15000, and with end set to 18000 it must read
    // 10000 to 18000.
    auto* box = new FXQWizardFollowBox(1, FXString(u"End:"), 0x3000 | 0x400 | FOLLOW_RIGHT_EDGE,
                                       &end, 20000, 10000, 15000, 4000, 20000);
    item->appendSubitem(box);
    auto* field = new FXQWizardTextField(&name, 12, FXString(u"Name:"), 0x3000);
    item->appendSubitem(field);
    // A radio numbered 0 shares a variable with one numbered 2.
    auto* radios = new Column(item, &choice, FXString());
    auto* zero = new FXQWizardRadio(0, FXString(u"zero"), FXString(), 0, nullptr);
    auto* two = new FXQWizardRadio(2, FXString(u"two"), FXString(), 0, nullptr);
    radios->appendSubitem(zero);
    radios->appendSubitem(two);
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, item));
    show(w);
    auto* s = static_cast<FXQSizer*>(sizer->getWidget());
    auto* f = static_cast<FXQFollowBox*>(box->getWidget());
    auto* t = static_cast<FXTextField*>(field->getWidget());
    ASSERT_TRUE(s && s->isMemberOf(FXQSizer::metaClassCell));
    ASSERT_TRUE(f && f->isMemberOf(FXQFollowBox::metaClassCell));
    ASSERT_TRUE(t);
    EXPECT_EQ(s->getValue(), 50);
    EXPECT_EQ(f->getHigh(), 15000u);
    EXPECT_EQ(Narrow(t->getText()), "old");

    // The variables changed by the wizard reach the widgets on a refresh.
    split = 30;
    end = 18000;
    name = FXString(u"new");
    // Assigning to the variables does not touch the widgets. This message makes the page load them
    // again; without it the sizer would still show 50.
    page(w)->handleMessage(nullptr, FXSEL(MsgChanged, 0), nullptr);
    EXPECT_EQ(s->getValue(), 30);
    EXPECT_EQ(f->getHigh(), 18000u);
    EXPECT_EQ(f->getLow(), 10000u);
    EXPECT_EQ(Narrow(t->getText()), "new");

    // What the user does reaches the variables.
    clickOn(s);
    key(0xFF53);
    pump();
    // The size of a key step is left open: the variable must equal what the sizer shows and must
    // have moved away from 30.
    EXPECT_EQ(split, s->getValue());
    EXPECT_NE(split, 30);
    int32_t ox = 0, oy = 0;
    f->screenOrigin(ox, oy);
    // The right handle lies just after the block.
    const int32_t edge = ox + f->getBlockX() + f->getBlockWidth() + f->getRightHandleWidth() / 2;
    const int32_t y = oy + f->getHeight() / 2;
    motion(edge, y);
    press(edge, y);
    // Dragging 30 to the left must lower the high end. How many units that makes depends on the
    // width of the box, so only the direction and the agreement with the widget are checked.
    motion(edge - 30, y);
    release(edge - 30, y);
    pump();
    EXPECT_LT(end, 18000u);
    EXPECT_EQ(end, f->getHigh());
    clickOn(t);
    key(kEnd);
    // The field holds "new", so five presses are enough to empty it before "disk" is typed.
    for (int i = 0; i < 5; ++i) key(kBackSpace);
    typeText("disk");
    key(kTab);
    pump();
    EXPECT_EQ(Narrow(name), "disk");

    // A checked radio gives the variable its number; the one numbered 0
    // can only ever give 0 (its value times its number).
    clickOn(two->getWidget());
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(static_cast<FXRadioButton*>(zero->getWidget())->getCheck(), 0u);
    clickOn(zero->getWidget());
    EXPECT_EQ(choice, 0);
    EXPECT_NE(static_cast<FXRadioButton*>(zero->getWidget())->getCheck(), 0u);
    EXPECT_EQ(static_cast<FXRadioButton*>(two->getWidget())->getCheck(), 0u);
}

TEST_F(Items, SizeSpinnersKeepTheirOwnLimitsOnlyWhenAskedAndBindSixtyFourBits) {
    // The stored limits count only with QSIZE_LIMITS.
    struct Case {
        uint32_t options;
        int64_t minimum, maximum;
    };
    const Case cases[] = {
        {0x3000, 65536, 0x7FFFFFFF},
        {0x3000 | QSIZE_LIMITS, 3, int64_t(5) << 32},
    };
    uint64_t size = 4096;
    uint64_t unbound = 777;
    auto* item = new Column(nullptr, nullptr, FXString());
    std::vector<FXQWizardSizeSpinner*> spinners;
    for (const Case& c : cases) {
        // As halves of 32 bits, the minimum is 3 and the maximum is 5 * 4294967296 = 21474836480.
        // Both spinners get the same limits and the same variable and differ only in QSIZE_LIMITS,
        // so the first has to show the default range instead.
        spinners.push_back(new FXQWizardSizeSpinner(&size, c.options, 3, 0, 0, 5));
        item->appendSubitem(spinners.back());
    }
    // Neither the sub-item nor its item has a variable.
    auto* loose = new FXQWizardSizeSpinner(nullptr, 0x3000 | QSIZE_LIMITS, 0, 0, 0, 1);
    item->appendSubitem(loose);
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, item));
    show(w);
    for (size_t i = 0; i < spinners.size(); ++i) {
        SCOPED_TRACE(i);
        auto* spinner = static_cast<FXQSizeSpinner*>(spinners[i]->getWidget());
        ASSERT_TRUE(spinner && spinner->isMemberOf(FXQSizeSpinner::metaClassCell));
        EXPECT_EQ(spinner->getSizeMinimum(), cases[i].minimum);
        EXPECT_EQ(spinner->getSizeMaximum(), cases[i].maximum);
        EXPECT_EQ(spinner->getMinimum(), cases[i].minimum);
        EXPECT_EQ(spinner->getMaximum(), cases[i].maximum);
        // Holds for both spinners, though 4096 lies below the first one's minimum of 65536:
        // loading the variable does not pull it into the range.
        EXPECT_EQ(spinner->getValue(), 4096);
    }
    auto* plain = static_cast<FXQSizeSpinner*>(loose->getWidget());
    ASSERT_TRUE(plain);
    // With nothing bound on the sub-item or its item, the spinner shows 0 and the page must still
    // be built.
    EXPECT_EQ(plain->getValue(), 0);
    EXPECT_EQ(unbound, 777u);

    // Another text of the same value leaves the variable, and the field
    // shows the value in its own form again.
    auto* limited = static_cast<FXQSizeSpinner*>(spinners[1]->getWidget());
    const std::string before = Narrow(limited->getTextField()->getText());
    EXPECT_EQ(before, "4096");
    typeInto(limited->getTextField(), "0004096");
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(Narrow(limited->getTextField()->getText()), before);
    // Reading a value equal to the one already stored answers 0, which means that nothing changed.
    EXPECT_EQ(spinners[1]->readValue(&size), 0);
    // A size past 32 bits reaches the variable whole.
    typeInto(limited->getTextField(), "8589934592");
    // 8589934592 is 2 * 4294967296, below this spinner's maximum, and its low half is zero. The
    // first spinner shares the variable and ends at 0x7FFFFFFF, yet it must not cut the size down.
    EXPECT_EQ(size, 8589934592ull);
}

TEST_F(ItemsDeathTest, ASpinnerWhoseRangeIsUpsideDownStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The spinner is given the minimum 9 and the maximum 1. The message expected is that of the
    // toolkit's own FXSpinner, so the bad range ends the program instead of giving a spinner that
    // takes no value.
    EXPECT_DEATH(
        {
            int32_t count = 0;
            auto* item = new Column(nullptr, nullptr, FXString());
            item->appendSubitem(new FXQWizardSpinner(0, FXString(u"n"), 0, &count, 9, 1, 3));
            FXQWizardDialog* w = make();
            w->addPage(ItemPage(1, item));
            show(w);
        },
        "FXSpinner::setRange: trying to set negative range.");
}

// A dialog that records the notifications of its item pages and can veto
// their commands.
class Watching : public FXQWizardDialog {
public:
    explicit Watching(FXWindow* owner)
        : FXQWizardDialog(owner, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(),
                          FXString(), 0, WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 500,
                          400, 4, 4) {}
    int32_t onPageChanged(FXObject*, int32_t current, void*) override {
        changed.push_back(current);
        return 1;
    }
    // Notes the page's id and hands back accept: 1 lets the page go on with its refresh, 0 stops
    // it.
    int32_t onPageCommand(FXObject*, int32_t current, void*) override {
        commands.push_back(current);
        return accept;
    }
    // Keeps the bare pointers passed with the update queries. They are only compared with a known
    // sub-item, never followed.
    int32_t onPageUpdate(FXObject*, int32_t, void* data) override {
        updated.push_back(data);
        return 1;
    }
    std::vector<int32_t> changed, commands;
    std::vector<void*> updated;
    int32_t accept = 1;
};

// One click makes exactly one change notice and one command notice, both with the id of the page,
// here 4.
TEST_F(Items, TheDialogHearsOfEveryItemCommandAndMayStopTheRefresh) {
    int32_t on = 0;
    auto* item = new Column(nullptr, nullptr, FXString());
    auto* check = new FXQWizardCheck(0, FXString(u"&On"), FXString(), LABEL_ICON_LEFT, &on);
    item->appendSubitem(check);
    auto* w = keep(new Watching(root_));
    w->addPage(ItemPage(4, item));
    show(w);
    clickOn(check->getWidget());
    EXPECT_EQ(on, 1);
    EXPECT_EQ(w->changed, (std::vector<int32_t>{4}));
    EXPECT_EQ(w->commands, (std::vector<int32_t>{4}));
    // Vetoed: the variable changed, the page answers 0 and is not refreshed.
    w->accept = 0;
    // The message goes to the page directly, as the check would send it, because a simulated click
    // gives no way to see what the page answers.
    const int32_t answer =
        page(w)->handleMessage(nullptr, FXSEL(MsgCommand, FXQWizardWidgetId(0, 0)), nullptr);
    EXPECT_EQ(answer, 0);
}

// A sub-item whose widget is a list of three entries: the list tells of a
// selected and a deselected entry with message types 41 and 40.
class Entries : public FXQWizardBaseSubitem {
public:
    Entries() : FXQWizardBaseSubitem(3, FXString(), FXString(), 0, nullptr) {}
    // The target and the id must be passed on to the list unchanged. They lead its messages to the
    // page, which finds the item and the sub-item from the id.
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override {
        auto* list = new FXList(parent, target, id, LISTSEL_SINGLE | 0x3000, 0, 0, 0, 0);
        for (const char16_t* t : {u"first", u"second", u"third"}) list->appendItem(FXString(t));
        // All three entries are visible without scrolling, so a click worked out from the row
        // height hits the entry meant.
        list->setNumVisible(3);
        widget_ = list;
        return list;
    }
};

// An item that keeps what the page routes to it.
class Picks : public Column {
public:
    using Column::Column;
    // The data is the index of the entry itself, carried in the pointer, so it is turned back into
    // a number and not dereferenced. Selections and deselections go into one list, which keeps
    // their order for the test.
    int32_t onSelected(int32_t subitem, void* data) override {
        heard.push_back("selected " + std::to_string(subitem) + " " +
                        std::to_string(int32_t(intptr_t(data))));
        return 1;
    }
    int32_t onDeselected(int32_t subitem, void* data) override {
        heard.push_back("deselected " + std::to_string(subitem) + " " +
                        std::to_string(int32_t(intptr_t(data))));
        return 1;
    }
    std::vector<std::string> heard;
};

// Clicks in a list reach the list's item as selections and deselections,
// each told to the dialog first; the widgets' update queries reach the
// dialog with their sub-item; the help texts of an item and a sub-item are
// kept under the page's keys, and the description's help texts replace them.
TEST_F(Items, ListSelectionsUpdatesAndHelpTextsGoThroughThePage) {
    auto* first = new Column(nullptr, nullptr, FXString(u"Before"));
    int32_t on = 0;
    first->appendSubitem(new FXQWizardCheck(0, FXString(u"&On"), FXString(), LABEL_ICON_LEFT, &on));
    // Standing behind another item makes this item 1. The list then has the id 10000 + 3 * 256 + 1
    // = 10769, and a mix-up of item and sub-item numbers would show.
    auto* picks = new Picks(first, nullptr, FXString(u"Pick one:"));
    picks->setHelpText(u"The entries to pick from.");
    auto* entries = new Entries;
    entries->setHelpText(u"One entry of the list.");
    picks->appendSubitem(entries);
    auto* w = keep(new Watching(root_));
    FXQWizardPageDesc desc = ItemPage(6, first);
    // Key 10001 names the content of item 1 (the list's item).
    desc.helpTexts[10001] = u"Pick the entry to restore.";
    w->addPage(desc);
    show(w);
    pump();
    auto* list = static_cast<FXList*>(entries->getWidget());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getSelector(), FXQWizardWidgetId(3, 1));

    const int32_t row = list->getItemHeight();
    int32_t lx = 0, ly = 0;
    list->screenOrigin(lx, ly);
    // The middle of the first row and then of the second. The second click takes the selection
    // from entry 0 before giving it to entry 1, hence three messages from two clicks.
    for (int32_t y : {row / 2, row + row / 2}) {
        motion(lx + 10, ly + y);
        press(lx + 10, ly + y);
        release(lx + 10, ly + y);
    }
    pump();
    EXPECT_EQ(picks->heard,
              (std::vector<std::string>{"selected 3 0", "deselected 3 0", "selected 3 1"}));
    // Each routed message (the list's selections and its changes) is told to
    // the dialog, with the page's id, before the item hears it; the item has
    // no bound value, so nothing was committed and no command followed.
    EXPECT_GE(w->changed.size(), picks->heard.size());
    EXPECT_EQ(std::count(w->changed.begin(), w->changed.end(), 6), int64_t(w->changed.size()));
    EXPECT_TRUE(w->commands.empty());
    EXPECT_NE(std::find(w->updated.begin(), w->updated.end(), static_cast<void*>(entries)),
              w->updated.end())
        << "the list's update query reaches the dialog with its sub-item";

    EXPECT_EQ(Narrow(w->helpTextOf(picks->getContent())), "Pick the entry to restore.");
    EXPECT_EQ(Narrow(w->helpTextOf(list)), "One entry of the list.");
    // The page's id stands in the upper 16 bits of the key and the widget id in the lower ones: 6
    // * 65536 + 10769 = 403985.
    EXPECT_EQ(Narrow(w->helpTextForKey((6u << 16) | FXQWizardWidgetId(3, 1))),
              "One entry of the list.");
}

TEST_F(Items, ATakenOrLentChainIsTheCallersAndOutlivesTheDialog) {
    int32_t on = 0;
    auto* taken = new Column(nullptr, &on, FXString());
    taken->appendSubitem(new FXQWizardCheck(0, FXString(u"a"), FXString(), 0, nullptr));
    // This chain lives on the stack, so the page must be added with WIZPAGE_ITEMS_LENT; otherwise
    // the dialog would delete items that did not come from new.
    Column lent(nullptr, &on, FXString());
    lent.appendSubitem(new FXQWizardCheck(0, FXString(u"b"), FXString(), 0, nullptr));
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, taken));
    w->addPage(ItemPage(2, &lent, WIZPAGE_ITEMS_LENT));
    show(w);
    FXQWizardPageDesc out;
    // Taking the description hands the chain back to the caller, even while page 1 is on the
    // screen. An id that no page has, such as 7 below, answers false.
    ASSERT_TRUE(w->takePageDesc(1, out));
    EXPECT_EQ(out.items, taken);
    EXPECT_FALSE(w->takePageDesc(7, out));
    next(w);
    ASSERT_EQ(w->getCurrentPageId(), 2);
    // The dialog goes while the page with the lent chain is shown, so its widgets disappear before
    // the items they were made from.
    drop(w);
    // Neither chain went with the dialog (the sanitizer build would tell).
    EXPECT_EQ(Narrow(taken->getFirstSubitem()->getText()), "a");
    EXPECT_EQ(Narrow(lent.getFirstSubitem()->getText()), "b");
    // Needed because the dialog gave this chain up when its description was taken.
    delete taken;
}

TEST_F(Items, TheMultiLineTextIsReadOnEveryEditAndWrittenOnlyWhenThePageIsShown) {
    FXString comment(u"first");
    int32_t on = 0;
    auto* item = new Column(nullptr, nullptr, FXString());
    auto* text = new FXQWizardText(&comment, 0x3000);
    item->appendSubitem(text);
    auto* check = new FXQWizardCheck(0, FXString(u"&On"), FXString(), LABEL_ICON_LEFT, &on);
    item->appendSubitem(check);
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, item));
    w->addPage(ItemPage(2, nullptr));
    show(w);
    auto* editor = static_cast<FXText*>(text->getWidget());
    ASSERT_TRUE(editor);
    // A frame style puts the editor in a framed column that fills the
    // parent; the editor itself has no frame.
    EXPECT_TRUE(editor->getParent()->isMemberOf(FXVerticalFrame::metaClassCell));
    // The frame style given to the sub-item is found on the column around the editor, so a test
    // for the frame has to look at the parent.
    EXPECT_EQ(editor->getParent()->getOptions() & 0x3000u, 0x3000u);
    EXPECT_EQ(editor->getOptions() & 0x1C00u, 0xC00u);
    EXPECT_EQ(Narrow(editor->getText()), "first");
    clickOn(editor);
    key(kEnd);
    typeText(" line");
    pump();
    EXPECT_EQ(Narrow(comment), "first line");
    // The wizard changes the variable; another widget's command refreshes
    // the page, which leaves the editor as the user left it.
    comment = FXString(u"from the wizard");
    // The click makes the page refresh its widgets. At this point the variable says "from the
    // wizard" and the editor "first line", and neither may overwrite the other.
    clickOn(check->getWidget());
    EXPECT_EQ(on, 1);
    EXPECT_EQ(Narrow(editor->getText()), "first line");
    // Showing the page again loads the variable.
    next(w);
    back(w);
    editor = static_cast<FXText*>(text->getWidget());
    ASSERT_TRUE(editor);
    EXPECT_EQ(Narrow(editor->getText()), "from the wizard");
}

TEST_F(Items, TheMultiLineTextHonoursReadOnlyAndItsLimit) {
    FXString comment(u"fifteen letters");
    FXString locked(u"fixed");
    auto* item = new Column(nullptr, nullptr, FXString());
    auto* limited = new FXQWizardText(&comment, 0);
    // The limit also applies to text loaded from the variable: of the 15 characters of "fifteen
    // letters" the editor shows the first 10, "fifteen le", with the space counted.
    limited->setMaxLength(true, 10);
    item->appendSubitem(limited);
    auto* readOnly = new FXQWizardText(&locked, QWIZTEXT_READONLY);
    item->appendSubitem(readOnly);
    FXQWizardDialog* w = make();
    w->addPage(ItemPage(1, item));
    show(w);
    auto* a = static_cast<FXText*>(limited->getWidget());
    auto* b = static_cast<FXText*>(readOnly->getWidget());
    EXPECT_EQ(Narrow(a->getText()), "fifteen le");
    // Enabling an item again must restore what each editor was, not make every editor writable:
    // the first one can be edited afterwards, the read-only one cannot.
    item->disable();
    item->enable();
    EXPECT_TRUE(a->isEditable());
    EXPECT_FALSE(b->isEditable());
    clickOn(b);
    // Typing into the read-only editor must change nothing, so its variable keeps "fixed".
    typeText("xyz");
    EXPECT_EQ(Narrow(locked), "fixed");
}

}  // namespace
