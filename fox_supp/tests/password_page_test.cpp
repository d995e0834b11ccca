// The password page in a wizard on the stand-in screen, typed into and
// clicked through the input queue: a confirmation that differs (told, both
// fields selected, the password focused, the page kept), a question without
// an answer, the "do not use" choice that clears the record, the stored
// question of an existing password shown as text even when it looks like a
// link, a subclass whose answer lets the user through, and no typed
// password in the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "fox_supp/tests/wizard_stage.h"
#include "graphics/event_queue.h"
#include "processor/trace.h"
#include "processor/trace_value.h"
#include "toolkit/fx_combo_box.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_switcher.h"
#include "toolkit/fx_text_field.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// The text goes through c_str(), so it ends at the first NUL character in it.
std::string Narrow(const std::u16string& s) {
    return Narrow(FXString(s.c_str()));
}

// A page that knows a stored question and its answer, as the archives'
// pages do: the password "right" or the answer "blue" lets the user on.
class QuestionPage : public FXQPasswordPage {
    FXDECLARE(QuestionPage)
public:
    // Tests hand the wizard this page's class rather than an object, so the question is kept
    // static, where it can be set before a page exists. It outlives each test, so a test that uses
    // this page sets or clears it first.
    static std::u16string& Question() {
        static std::u16string q;
        return q;
    }
    // Looks at the password alone. With the Existing flag the page has no confirmation field, so
    // there is nothing to compare it with.
    bool checkConfirmation(const FXQPasswordRecord& record) override {
        return Narrow(record.password) == "right";
    }
    // An exact, case-sensitive match: "blue" passes, while "Blue" or an empty answer does not.
    bool checkAnswer(const FXString& answer) override { return Narrow(answer) == "blue"; }
    // An empty string here means no question is stored; the page then builds neither the question
    // switcher nor the answer field, even with the Question flag.
    FXString getQuestion() override { return FXString(Question().c_str()); }
};

}  // namespace

// Stands outside the unnamed namespace, which is closed just above and opened again below. The
// class name is still visible here, because the members of an unnamed namespace can be used in the
// scope around it.
FXIMPLEMENT(QuestionPage, FXQPasswordPage, nullptr, 0)

namespace {

// The position and the size of 560 by 420 are fixed, since a test compares a grab of the whole
// window with a reference picture.
class TestWizard : public FXQWizardDialog {
public:
    explicit TestWizard(FXWindow* owner)
        : FXQWizardDialog(owner, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(),
                          FXString(), 0, WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 560,
                          420, 4, 4) {}
};

// Every trace event of the run, as text.
std::mutex gTraceMutex;
// At namespace scope because the sinks are plain functions that cannot reach the fixture. Read and
// written only under gTraceMutex.
std::vector<std::string> gTrace;
// A null text is kept as an empty entry, as a string cannot be built from a null pointer.
void CollectText(int32_t, uint32_t, uint32_t, const char16_t* text) {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    gTrace.push_back(Narrow(FXString(text ? text : u"")));
}
// Text and fields are joined into one string, so a password passed as a field value is found as
// surely as one in the message. The joining is done before the lock is taken.
void CollectFields(int32_t, uint32_t, uint32_t, const char16_t* text,
                   const Processor::TraceField* fields, uint32_t count) {
    const Processor::String all = Processor::Trace::fieldsToText(text, fields, count);
    std::lock_guard<std::mutex> lock(gTraceMutex);
    gTrace.push_back(Narrow(FXString(all.Buffer())));
}

// Runs a wizard of one password page with each trace event collected at the Debug level. The tests
// act inside run() while the wizard is up, note what they see in locals, and check those and the
// record after it returns.
class PasswordPage : public QKit::WizardStage {
protected:
    void SetUp() override {
        QKit::WizardStage::SetUp();
        {
            // Drops what an earlier test collected. This comes before the sink is added, so no
            // event of this run is lost.
            std::lock_guard<std::mutex> lock(gTraceMutex);
            gTrace.clear();
        }
        // At a higher level, a password written by a debug message would go unnoticed. The call
        // returns the level that was set before, which TearDown puts back.
        oldLevel_ = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
        Processor::Trace::addSink(CollectText, CollectFields, nullptr);
    }
    void TearDown() override {
        // The sink goes first, so nothing from tearing down the stage is collected.
        Processor::Trace::removeSink(CollectText);
        Processor::Trace::setLevel(oldLevel_);
        QKit::WizardStage::TearDown();
    }
    // The page is given the record's address and writes the typed texts there, so the record must
    // live as long as the wizard runs. As the only page is also the last, an accepted Next ends
    // the run with 1.
    TestWizard* make(FXQPasswordRecord& record, uint32_t flags,
                     const FXMetaClass* cls = FXQPasswordPage::metaClassCell) {
        auto* w = keep(new TestWizard(root_));
        FXQWizardPageDesc d;
        d.id = 1;
        d.title = FXString(u"Password");
        d.subtitle = FXString(u"Protect the archive.");
        FXQPasswordPage::describePage(d, &record, flags, cls);
        w->addPage(d);
        return w;
    }
    // Null when the current page is of another class or there is none. The tests also compare the
    // result with an earlier pointer to see that Next kept the page.
    static FXQPasswordPage* page(TestWizard* w) {
        return dynamic_cast<FXQPasswordPage*>(w->getCurrentPage());
    }
    // Does what may raise a message box; a helper reads the first box's
    // text and closes it with Return once it is modal (the GUI thread lets
    // go of its lock only while its loop waits). The texts of the boxes
    // shown.
    std::vector<std::string> answeringBoxes(const std::function<void()>& act) {
        // done tells the helper that act has returned and no box will come; finished tells the GUI
        // thread that the helper no longer needs the lock.
        std::atomic<bool> done{false}, finished{false};
        std::vector<std::string> texts;
        std::thread helper([&] {
            for (;;) {
                if (done) break;
                GrEventQueue::lockGui();
                // The wizard itself may be the modal window; the cast then gives null and the
                // helper looks again 2 ms later.
                auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
                const bool shown = box && box->shown();
                // Read while the lock is held, because the Return posted below closes the box.
                if (shown) texts.push_back(Narrow(box->textView()->textLayout().text()));
                GrEventQueue::unlockGui();
                if (shown) {
                    for (int32_t type : {0x100, 0x101}) {
                        GrEvent e;
                        e.type = type;
                        e.keysym = 0xFF0D;
                        eventTime_ += 5000;
                        e.time = eventTime_;
                        feed_->post(e);
                    }
                    // One box is answered, then the helper ends. An act that raises a second modal
                    // box would have nobody to close it.
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            finished = true;
            // Comes after finished is set, so that the waiting loop wakes and finds its condition
            // true.
            GrEventQueue::wakeUp();
        });
        act();
        done = true;
        // Without a box the helper still waits for the lock: the loop lets
        // go of it while it waits.
        runUntil([&] { return finished.load(); });
        // Joining before the loop has run could hang: this thread would hold the GUI lock the
        // helper is waiting for. After the join, texts belongs to this thread alone.
        helper.join();
        return texts;
    }
    // Does not empty the field; a test that replaces a text clears it first.
    void typeInto(FXTextField* field, const std::string& text) {
        clickOn(field);
        typeText(text);
    }
    // The selection may run either way: for the 10 characters of "Xyzzy-7431", anchor 0 with
    // cursor 10 counts, and so does anchor 10 with cursor 0. An empty field does not count as
    // selected.
    static bool WhollySelected(FXTextField* f) {
        const int32_t n = int32_t(f->getText().length());
        return std::min(f->getAnchorPos(), f->getCursorPos()) == 0 &&
               std::max(f->getAnchorPos(), f->getCursorPos()) == n && n > 0;
    }
    bool traceHolds(const std::string& secret) {
        std::lock_guard<std::mutex> lock(gTraceMutex);
        for (const std::string& t : gTrace)
            if (t.find(secret) != std::string::npos) return true;
        return false;
    }

    int32_t oldLevel_ = 0;
};

TEST_F(PasswordPage, AConfirmationThatDiffersIsToldSelectedAndKeepsThePage) {
    // With and without the question; the matrix of the compact page has one
    // column.
    for (uint32_t flags :
         {0u, uint32_t(FXQPasswordPageFlag::Question),
          uint32_t(FXQPasswordPageFlag::Compact | FXQPasswordPageFlag::NewLabels)}) {
        SCOPED_TRACE(flags);
        FXQPasswordRecord record;
        TestWizard* w = make(record, flags);
        std::vector<std::string> told;
        bool kept = false, focused = false, bothSelected = false;
        int32_t columns = 0;
        const int32_t answer = run(w, [&] {
            FXQPasswordPage* p = page(w);
            ASSERT_NE(p, nullptr);
            columns = p->fieldMatrix()->getNumColumns();
            typeInto(p->passwordField(), "Xyzzy-7431");
            typeInto(p->confirmationField(), "Xyzzy-7432");
            // The texts differ in their last digit, so this click raises the box, which would
            // block the GUI thread without the helper.
            told = answeringBoxes([&] { clickOn(w->getNextButton()); });
            kept = page(w) == p && w->getCurrentPageId() == 1;
            focused = p->passwordField()->hasFocus();
            bothSelected =
                WhollySelected(p->passwordField()) && WhollySelected(p->confirmationField());
            p->confirmationField()->setText(FXString());
            typeInto(p->confirmationField(), "Xyzzy-7431");
            // The box exists only with the Question flag. Left empty, it asks for no answer, and
            // the next click is accepted.
            if (p->questionBox()) {
                EXPECT_TRUE(p->questionBox()->getText().empty());
            }
            clickOn(w->getNextButton());
        });
        EXPECT_EQ(answer, 1);
        // An assertion, not an expectation, since told[0] is read next.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("The passwords you typed do not match."), std::string::npos)
            << told[0];
        EXPECT_TRUE(kept);
        EXPECT_TRUE(focused);
        EXPECT_TRUE(bothSelected);
        EXPECT_EQ(columns, (flags & FXQPasswordPageFlag::Compact) ? 1 : 2);
        EXPECT_EQ(Narrow(record.password), "Xyzzy-7431");
        EXPECT_EQ(Narrow(record.confirmation), "Xyzzy-7431");
        drop(w);
    }
    // Nothing typed reached a trace.
    EXPECT_FALSE(traceHolds("Xyzzy"));
}

TEST_F(PasswordPage, AQuestionWithoutAnAnswerIsToldAndTheAnswerFocused) {
    FXQPasswordRecord record;
    TestWizard* w = make(record, FXQPasswordPageFlag::Question);
    std::vector<std::string> told;
    bool kept = false, answerFocused = false;
    int32_t questions = 0;
    const int32_t answer = run(w, [&] {
        FXQPasswordPage* p = page(w);
        ASSERT_NE(p, nullptr);
        questions = p->questionBox()->getNumItems();
        typeInto(p->passwordField(), "Plugh-88");
        typeInto(p->confirmationField(), "Plugh-88");
        typeInto(p->questionBox()->getTextField(), "Where was the last backup kept?");
        told = answeringBoxes([&] { clickOn(w->getNextButton()); });
        kept = page(w) == p;
        answerFocused = p->answerField()->hasFocus();
        // Typed without a click: the text reaches the answer field only if the page has moved the
        // focus there, which the record confirms below.
        typeText("Attic-22");
        clickOn(w->getNextButton());
    });
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(questions, 9);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("The answer to secret question is empty."), std::string::npos)
        << told[0];
    EXPECT_TRUE(kept);
    EXPECT_TRUE(answerFocused);
    EXPECT_EQ(Narrow(record.question), "Where was the last backup kept?");
    EXPECT_EQ(Narrow(record.answer), "Attic-22");
    EXPECT_FALSE(traceHolds("Plugh"));
    EXPECT_FALSE(traceHolds("Attic"));
}

TEST_F(PasswordPage, DoNotUseClearsAllFourStrings) {
    using namespace FXQPasswordPageFlag;
    struct Case {
        const char16_t* stored;  // the password the page starts from
        bool clickNoUse;
    } cases[] = {
        {u"Frotz-5", true},  // protection in use, then "do not use" pressed
        {u"", false},        // nothing stored: "do not use" already chosen
    };
    for (const Case& c : cases) {
        // Question and answer are filled in both cases, so their clearing is tested even where the
        // stored password is empty.
        FXQPasswordRecord record{FXString(c.stored), FXString(c.stored), FXString(u"Q?"),
                                 FXString(u"A!")};
        TestWizard* w = make(record, Choice | Question);
        bool usedAtFirst = false, fieldsOffAfter = true, fieldsOnBefore = false;
        const int32_t answer = run(w, [&] {
            FXQPasswordPage* p = page(w);
            ASSERT_NE(p, nullptr);
            usedAtFirst = p->useRadio()->getCheck() == 1;
            fieldsOnBefore = p->passwordField()->isEnabled();
            // In the second case nothing is clicked: the empty password alone must have made the
            // page start with "do not use".
            if (c.clickNoUse) clickOn(p->noUseRadio());
            fieldsOffAfter = !p->fieldMatrix()->isEnabled() && !p->passwordField()->isEnabled() &&
                             !p->answerField()->isEnabled();
            EXPECT_EQ(p->noUseRadio()->getCheck(), 1);
            EXPECT_EQ(p->useRadio()->getCheck(), 0);
            clickOn(w->getNextButton());
        });
        EXPECT_EQ(answer, 1);
        // clickNoUse doubles as the expected start: true for "Frotz-5", whose fields begin
        // enabled, and false for the empty password.
        EXPECT_EQ(usedAtFirst, c.clickNoUse);
        EXPECT_EQ(fieldsOnBefore, c.clickNoUse);
        EXPECT_TRUE(fieldsOffAfter);
        EXPECT_TRUE(record.password.empty());
        EXPECT_TRUE(record.confirmation.empty());
        EXPECT_TRUE(record.question.empty());
        EXPECT_TRUE(record.answer.empty());
        drop(w);
    }
}

TEST_F(PasswordPage, TheStoredQuestionIsShownAsTextAndItsAnswerLetsTheUserOn) {
    using namespace FXQPasswordPageFlag;
    QuestionPage::Question() = u"<a href=exit>x</a>";
    // The old answer must not appear in the field, or anyone could go on without knowing it.
    FXQPasswordRecord record{FXString(), FXString(), FXString(), FXString(u"stale")};
    TestWizard* w = make(record, Existing | Question, QuestionPage::metaClassCell);
    std::u16string shown;
    // 99 and the -1 values below cannot pass the checks, so a result must really have been read
    // from the page.
    size_t links = 99;
    int32_t panelBefore = -1, panelAfter = -1;
    bool keptOnWrong = false, staleCleared = false;
    const int32_t answer = run(w, [&] {
        FXQPasswordPage* p = page(w);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->questionSwitcher(), nullptr);
        ASSERT_EQ(p->confirmationField(), nullptr);
        staleCleared = p->answerField()->getText().empty();
        panelBefore = p->questionSwitcher()->getCurrent();
        // The first child of the first panel is what the user clicks to see the question; the
        // switcher goes from panel 0 to panel 1.
        clickOn(p->questionSwitcher()->getFirst()->getFirst());
        panelAfter = p->questionSwitcher()->getCurrent();
        FXWindow* panel = p->questionSwitcher()->getFirst()->getNext();
        auto* view = dynamic_cast<FXQTextView*>(panel->getFirst());
        ASSERT_NE(view, nullptr);
        shown = view->textLayout().text();
        // No links means the question's markup was laid out as plain characters.
        links = view->textLayout().links().size();
        EXPECT_TRUE(WidgetKit::MatchesReference("password_page_stored_question", grab(w)));
        // A wrong password without the answer keeps the page.
        typeInto(p->passwordField(), "wrong");
        clickOn(w->getNextButton());
        keptOnWrong = page(w) == p;
        // The password is still "wrong", so only checkAnswer can let the user on now; the record
        // keeps both texts.
        typeInto(p->answerField(), "blue");
        clickOn(w->getNextButton());
    });
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(staleCleared);
    EXPECT_EQ(panelBefore, 0);
    EXPECT_EQ(panelAfter, 1);
    EXPECT_NE(shown.find(u"<a href=exit>x</a>"), std::u16string::npos) << Narrow(shown);
    EXPECT_EQ(links, 0u);
    EXPECT_TRUE(keptOnWrong);
    EXPECT_EQ(Narrow(record.answer), "blue");
    EXPECT_EQ(Narrow(record.password), "wrong");
}

TEST_F(PasswordPage, WithoutAStoredQuestionThereIsNoLink) {
    using namespace FXQPasswordPageFlag;
    // The static question may still hold the text of the test before.
    QuestionPage::Question().clear();
    FXQPasswordRecord record;
    TestWizard* w = make(record, Existing | Question, QuestionPage::metaClassCell);
    bool noLink = false, noAnswer = false;
    run(w, [&] {
        FXQPasswordPage* p = page(w);
        ASSERT_NE(p, nullptr);
        noLink = p->questionSwitcher() == nullptr;
        noAnswer = p->answerField() == nullptr;
        // With no answer field, the password check is the only way on.
        typeInto(p->passwordField(), "right");
        clickOn(w->getNextButton());
    });
    EXPECT_TRUE(noLink);
    EXPECT_TRUE(noAnswer);
    EXPECT_EQ(Narrow(record.password), "right");
}

}  // namespace
