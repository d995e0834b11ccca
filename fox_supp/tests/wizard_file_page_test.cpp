// The wizard file page inside a wizard over a folder made by the test:
// Next goes on only once the selector accepts its choice (a folder, or no
// choice, keeps the page), the page hears the selector's changes; the
// wizard text view's frame by its flags and one change for a text set
// twice; the page description's attachments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_file_page.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "fox_supp/fxq_wizard_text_view.h"
#include "fox_supp/tests/wizard_stage.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_packer.h"

namespace {

// File selector pages run in a wizard over a temporary folder, and rows of the selector's tree are
// chosen by mouse. The wizard builds its pages from their class without arguments, so the fixture
// leaves the browser in TheBrowser() before a page is made and counts changes in a global. Steps
// run inside the modal loop, note the page ids they reach, and have them compared after run()
// returns. The last two tests need no wizard: one checks the text view item on its own, the other
// a bare page description.
std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text()).toUTF8String(out);
    return out;
}

// Searches depth first: a child is tested before its own children, and those before the next
// sibling. A null window gives a null result, so the caller must check.
template <class T>
T* FindChild(FXWindow* w) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* t = dynamic_cast<T*>(c)) return t;
        if (T* t = FindChild<T>(c)) return t;
    }
    return nullptr;
}

// The browser every archive page of the test takes.
FXQFileBrowser*& TheBrowser() {
    // Handed out by reference so that the fixture can set and clear the pointer itself. It must be
    // set before the wizard makes an ArchivePage, whose constructor reads it.
    static FXQFileBrowser* browser = nullptr;
    return browser;
}
// Global because the wizard creates and deletes the pages, leaving no page object to ask
// afterwards.
int gChanges = 0;

class ArchivePage : public FXQWizardFilePage {
    FXDECLARE(ArchivePage)
public:
    ArchivePage() {
        setBrowser(TheBrowser());
        setSelectorOptions(0x60C);
    }
    void selectorChanged(uint32_t) override { ++gChanges; }
};

}  // namespace

FXIMPLEMENT(ArchivePage, FXQWizardFilePage, nullptr, 0)

namespace {

class WizardFilePage : public QKit::WizardStage {
protected:
    void SetUp() override {
        QKit::WizardStage::SetUp();
        ASSERT_EQ(mkdir(dir_.File("Files").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir_.File("Files/sub").c_str(), 0755), 0);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the browser is made.
        std::ofstream(dir_.File("Files/archive.tib")) << "an archive";
        top_ = std::make_unique<posix_dir>(dir_.File("Files"));
        // The browser gets a bare pointer to the folder, so top_ has to outlive it; as a member of
        // the fixture it goes only after TearDown().
        TheBrowser() = new FXQFileBrowser(top_.get(), qapp_);
        // The fixture's own reference, given back in TearDown(). It keeps the browser alive
        // between pages.
        TheBrowser()->AddRef();
        gChanges = 0;
    }
    void TearDown() override {
        // The pages' selectors hold the browser until the wizard goes.
        if (TheBrowser()) TheBrowser()->Release();
        // TearDown() runs even when an assertion stopped SetUp() early. With the pointer cleared
        // here, such a test cannot release the browser of the one before it.
        TheBrowser() = nullptr;
        QKit::WizardStage::TearDown();
    }
    // Waits until the tree has finished its pending tasks, since the rows may not be there
    // earlier. Only the root's direct children are searched. A failed assertion leaves this method
    // alone, not the test that called it.
    void clickRow(FXQDirTreeList* tree, const std::string& name) {
        while (tree->pendingTasks() != 0) app_->runOneEvent();
        pump();
        FXTreeItem* item = nullptr;
        for (FXTreeItem* c = tree->getRootItem()->getFirst(); c; c = c->getNext())
            if (Narrow(c->getText()) == name) item = c;
        ASSERT_NE(item, nullptr) << name;
        // Walks down pixel by pixel to the first line that belongs to the item. If that is 16, the
        // click lands at 19, inside the row.
        int32_t y = 0;
        while (y < tree->getHeight() && tree->getItemAt(0, y) != item) ++y;
        // A row scrolled out of view fails here instead of sending a click outside the tree.
        ASSERT_LT(y, tree->getHeight());
        int32_t sx = 0, sy = 0;
        tree->screenOrigin(sx, sy);
        motion(sx + 50, sy + y + 3);
        press(sx + 50, sy + y + 3);
        release(sx + 50, sy + y + 3);
        pump();
    }
    TestSupport::TempDir dir_;
    std::unique_ptr<posix_dir> top_;
};

// Both pages share class and texts, so only the id tells which one is showing.
FXQWizardPageDesc Page(int32_t id) {
    return QKit::WizardClassPage(id, ArchivePage::metaClassCell, FXString(u"Archive"),
                                 FXString(u"Where the archive is."));
}

TEST_F(WizardFilePage, NextGoesOnOnlyWhenTheSelectorAcceptsTheChoice) {
    auto* w = keep(new FXQWizardDialog(
        root_, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(), FXString(), 0,
        WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 560, 420, 4, 4));
    w->addPage(Page(1));
    w->addPage(Page(2));
    // -1 is no page id, so a step that never ran cannot pass the checks below.
    int32_t onNothing = -1, onFolder = -1, onFile = -1;
    const int32_t answer = run(w, [&] {
        auto* page = dynamic_cast<ArchivePage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->getSelector(), nullptr);
        auto* tree = FindChild<FXQDirTreeList>(page->getSelector());
        ASSERT_NE(tree, nullptr);
        next(w);
        onNothing = w->getCurrentPageId();
        clickRow(tree, "sub");
        next(w);
        onFolder = w->getCurrentPageId();
        clickRow(tree, "archive.tib");
        next(w);
        onFile = w->getCurrentPageId();
        // Escape ends the modal run from page 2 with the answer 0.
        key(0xFF1B);
    });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(onNothing, 1);
    EXPECT_EQ(onFolder, 1);
    EXPECT_EQ(onFile, 2);
    // Asks only for some change, since the number of notices a row click causes is not fixed here.
    EXPECT_GT(gChanges, 0);
}

// The selector's target decides the answer to OK once the choice passed
// the selector's own test.
class Answerer : public FXObject {
public:
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        // Only a command carrying the value 1 is taken as OK. Other messages get 0 and are not
        // counted, so they cannot disturb asked.
        if (FXSELTYPE(sel) != MsgCommand || data != reinterpret_cast<void*>(intptr_t(1))) return 0;
        ++asked;
        return answer;
    }
    int32_t answer = 1;
    int asked = 0;
};

// Only an answer of exactly 1 to the OK command lets Next go on.
TEST_F(WizardFilePage, NextGoesOnOnlyWhenTheSelectorAnswersOne) {
    auto* w = keep(new FXQWizardDialog(
        root_, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(), FXString(), 0,
        WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 560, 420, 4, 4));
    w->addPage(Page(1));
    w->addPage(Page(2));
    Answerer target;
    // 2, -1 and 63 would pass a plain test for non-zero. The 1 has to come last, as it is the
    // answer that leaves the page.
    const int32_t answers[] = {0, 2, -1, 63, 1};
    std::vector<int32_t> pages;
    run(w, [&] {
        auto* page = dynamic_cast<ArchivePage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        auto* tree = FindChild<FXQDirTreeList>(page->getSelector());
        ASSERT_NE(tree, nullptr);
        clickRow(tree, "archive.tib");
        // The row is clicked first, so the choice already passes the selector's own test and the
        // target's answer alone decides.
        page->getSelector()->setTarget(&target);
        for (int32_t answer : answers) {
            target.answer = answer;
            next(w);
            pages.push_back(w->getCurrentPageId());
        }
        key(0xFF1B);
    });
    EXPECT_EQ(target.asked, 5);
    EXPECT_EQ(pages, (std::vector<int32_t>{1, 1, 1, 1, 2}));
}

struct TextViewCase {
    uint32_t flags;
    bool framed;
};

class WizardTextViewFrame : public QKit::Stage,
                            public ::testing::WithParamInterface<TextViewCase> {};

TEST_P(WizardTextViewFrame, TheViewStandsInItsParentUnlessBits12To13AreSet) {
    auto* frame = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    FXQWizardTextView item(GetParam().flags);
    item.setText(FXString(u"<b>Before</b> the view"));
    FXWindow* made = item.createWidget(frame, nullptr, 0);
    ASSERT_NE(item.getView(), nullptr);
    EXPECT_EQ(made, item.getView());
    // Unframed, the view's parent is the given frame itself; framed, exactly one window stands
    // between them.
    EXPECT_EQ(item.getView()->getParent() == frame, !GetParam().framed);
    if (GetParam().framed) {
        EXPECT_EQ(item.getView()->getParent()->getParent(), frame);
    }
    // The stored text goes in at the update; the same text again changes
    // nothing, another text once.
    item.showValue();
    EXPECT_EQ(item.viewChanges(), 1u);
    item.setText(FXString(u"<b>Before</b> the view"));
    EXPECT_EQ(item.viewChanges(), 1u);
    item.setText(FXString(u"Another"));
    item.setText(FXString(u"Another"));
    EXPECT_EQ(item.viewChanges(), 2u);
}

// 0x0C00 sets bits 10 and 11, just below the pair that counts; 0x1000 and 0x2000 set bits 12 and
// 13 singly, and either is enough for a frame.
INSTANTIATE_TEST_SUITE_P(Flags, WizardTextViewFrame,
                         ::testing::Values(TextViewCase{0, false}, TextViewCase{0x0C00, false},
                                           TextViewCase{0x1000, true}, TextViewCase{0x2000, true}));

TEST(WizardPageDesc, AttachmentsMarkTheDescriptionAndKeepTheirOrder) {
    FXQWizardPageDesc d;
    EXPECT_EQ(d.hasHandler, 0u);
    Processor::RefPtr<Processor::RefObject> data(new FXQWizardFilePage::UserData(u"x", 1));
    d.setUserData(FXString(u"first"), 7, data);
    FXObject target;
    d.setHandler(&target, nullptr, 42, data);
    EXPECT_EQ(d.hasHandler, 1u);
    EXPECT_EQ(d.userData.Get(), data.Get());
    ASSERT_EQ(d.handlerData.size(), 1u);
    auto* record = dynamic_cast<FXQWizardFilePage::UserData*>(d.handlerData[0].Get());
    ASSERT_NE(record, nullptr);
    // The record carries the text and number given to setUserData(), not the "x" and 1 inside the
    // data object, which is kept separately in userData.
    EXPECT_EQ(Narrow(record->text), "first");
    EXPECT_EQ(record->value, 7u);
    ASSERT_EQ(d.handlers.size(), 1u);
    EXPECT_EQ(d.handlers[0].target, &target);
    EXPECT_EQ(d.handlers[0].message, 42u);
}

}  // namespace
