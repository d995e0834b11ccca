// The GUI's messenger on the stand-in screen: flags to box style and
// buttons and box results to answers as tables, a ticked box still
// answering its button, a question from a worker thread run on the GUI
// thread while the worker waits, closing two open boxes from another thread,
// outside text shown literally, details marked as the program's own
// mark-up drawn with their tags (the outside text in them still text and
// never a link), and a messenger that goes with close requests still
// queued.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_messenger.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/event_queue.h"
#include "processor/nls/message_format.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {

namespace Ans = Processor::Answer;
namespace MF = Processor::MessageFlags;

constexpr int32_t kReturn = 0xFF0D;

class Messenger : public QKit::Stage {
protected:
    Messenger() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        QKit::Stage::SetUp();
        FXQInstallMessenger();
    }
    // Runs the next action on whatever thread runs the modal loop, once per
    // newly shown message box, innermost first.
    void whenShown(std::function<void(FXQMessageBoxImpl*)> fn) {
        actions_.push_back(std::move(fn));
        watcher_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
            if (!box || !box->shown() || box == last_) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            last_ = box;
            pump();
            auto fn = std::move(actions_.front());
            actions_.erase(actions_.begin());
            if (!actions_.empty()) app_->addChore(&watcher_, 1);
            fn(box);
            return 1;
        };
        if (actions_.size() == 1) {
            // A box freed before may come back at the same address.
            last_ = nullptr;
            app_->addChore(&watcher_, 1);
        }
    }
    FXButton* button(FXQMessageBoxImpl* box, int32_t index) {
        FXWindow* c = box->buttonRow()->getFirst();
        for (int32_t i = 0; c && i < index; ++i) c = c->getNext();
        return dynamic_cast<FXButton*>(c);
    }
    FXCheckButton* checkBox(FXWindow* w) {
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
            if (auto* b = dynamic_cast<FXCheckButton*>(c)) return b;
            if (auto* b = checkBox(c)) return b;
        }
        return nullptr;
    }
    FXQMessenger* messenger() {
        auto ref = qapp_->getMessenger();
        return dynamic_cast<FXQMessenger*>(ref.Get());
    }

    AppKit::Recorder watcher_;
    std::vector<std::function<void(FXQMessageBoxImpl*)>> actions_;
    FXQMessageBoxImpl* last_ = nullptr;
};

TEST(MessengerMapping, FlagsGiveStyleAndButtonsResultsGiveOneAnswerBit) {
    struct Flags {
        uint32_t flags, style, buttons;
    } flags[] = {
        {MF::KindError | Ans::Ok, FXQBoxStyle::Error, FXQBoxButton::Ok},
        {MF::KindQuestion | MF::ExtraType | Ans::Yes | Ans::No,
         FXQBoxStyle::Confirmation | FXQBoxStyle::CheckBox, FXQBoxButton::Yes | FXQBoxButton::No},
        {MF::KindWarning | Ans::Retry | Ans::Cancel | (1u << MF::DefaultShift),
         FXQBoxStyle::Warning, FXQBoxButton::Retry | FXQBoxButton::Cancel | 0x10000000},
        {5 | Ans::Quit | Ans::Reboot | Ans::Ignore | Ans::IgnoreAll | (3u << MF::DefaultShift), 0,
         FXQBoxButton::Quit | FXQBoxButton::Reboot | FXQBoxButton::Ignore |
             FXQBoxButton::IgnoreAll | 0x30000000},
        {7 | 0x1000 | 0x2000 | 0x4000 | 0x8000, 0,
         FXQBoxButton::Free1 | FXQBoxButton::Free2 | FXQBoxButton::Free3 | FXQBoxButton::Free4},
        {MF::KindInformation | MF::Log, FXQBoxStyle::Information, 0},
    };
    for (const Flags& f : flags) {
        EXPECT_EQ(FXQMessenger::styleOf(f.flags), f.style) << std::hex << f.flags;
        EXPECT_EQ(FXQMessenger::buttonsOf(f.flags), f.buttons) << std::hex << f.flags;
    }
    struct Result {
        uint32_t result, answer;
    } results[] = {
        {FXQBoxButton::Ok, Ans::Ok},
        {FXQBoxButton::Cancel, Ans::Cancel},
        {FXQBoxButton::Yes, Ans::Yes},
        {FXQBoxButton::No, Ans::No},
        {FXQBoxButton::Retry, Ans::Retry},
        {FXQBoxButton::Free2, 0x2000},
        {FXQBoxButton::Free4, 0x8000},
        // A ticked box: the button alone, never the mark.
        {FXQBoxButton::Yes | FXQBoxButton::Checked, Ans::Yes},
        {FXQBoxButton::Cancel | FXQBoxButton::Checked, Ans::Cancel},
        // Closed from outside, or not one button.
        {0, 0},
        {FXQBoxButton::Checked, 0},
        {FXQBoxButton::Yes | FXQBoxButton::No, 0},
        {0x4000, 0},
    };
    for (const Result& r : results)
        EXPECT_EQ(FXQMessenger::answerOf(r.result), r.answer) << std::hex << r.result;
}

// A question whose do-not-show-again box is ticked answers the button that
// was pressed, as one bit.
TEST_F(Messenger, ATickedYesAnswersYes) {
    Processor::DaTextRecord m;
    m.key = 7;
    m.flags = MF::KindQuestion | MF::ExtraType | Ans::Yes | Ans::No;
    m.text = Processor::String(u"Overwrite the image?");
    whenShown([&](FXQMessageBoxImpl* box) {
        ASSERT_NE(checkBox(box), nullptr);
        clickOn(checkBox(box));
        clickOn(button(box, 0));
    });
    EXPECT_EQ(qapp_->showMessage(m), Ans::Yes);
    whenShown([&](FXQMessageBoxImpl* box) {
        clickOn(checkBox(box));
        clickOn(button(box, 1));
    });
    EXPECT_EQ(qapp_->showMessage(m), Ans::No);
    EXPECT_EQ(messenger()->openCount(), 0u);
}

// The text and the details come from outside (file names, labels): they
// are shown as they are, the link and the bold tags as text.
TEST_F(Messenger, OutsideTextIsShownLiterally) {
    Processor::DaTextRecord m;
    m.code = 0x0004000B;
    m.flags = MF::KindError | Ans::Retry | Ans::Cancel;
    m.text = Processor::String(u"Cannot write <a href=exit>x</a>");
    m.details = Processor::String(u"/mnt/<b>disk</b>/image.tib");
    whenShown([&](FXQMessageBoxImpl* box) {
        EXPECT_TRUE(WidgetKit::MatchesReference("messenger_literal", grab(box)));
        key(kReturn);
    });
    EXPECT_EQ(qapp_->showMessage(m), Ans::Retry);
}

// Details marked as the program's own mark-up keep their tags; the outside
// text put into them as a protected run is shown as it is and makes no
// link; unmarked details that look the same stay text.
TEST_F(Messenger, MarkedDetailsKeepTheirTagsAndTheirOutsideTextStaysText) {
    using Processor::String;
    const String outside(u"<bold>x</bold> <link verb=exit>run</link>");
    const struct {
        const char* name;
        bool marked;
        String details;
        const char* shown;     // in the laid-out text
        const char* notShown;  // nowhere in it
        const char* picture;   // "" for none
    } cases[] = {
        {"a media question", true,
         String(u"Please insert a tape then press <bold>OK</bold> when ready or "
                u"<bold>Cancel</bold> to cancel the operation."),
         "press OK when ready or Cancel to", "<bold>", "messenger_media_question"},
        {"a marked text naming an outside file", true,
         String(u"The file ") + Processor::ProtectMarkup(outside) +
             String(u" was not written. Press <bold>Retry</bold> to try again."),
         "The file <bold>x</bold> <link verb=exit>run</link> was not written. Press Retry",
         "<bold>Retry", "messenger_marked_outside"},
        {"unmarked details", false, String(u"Press <bold>OK</bold> when ready."),
         "Press <bold>OK</bold> when ready.", "Press OK", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Processor::DaTextRecord m;
        m.flags = MF::KindQuestion | Ans::Ok | Ans::Cancel;
        m.text = String(u"Please insert the next volume");
        m.details = c.details;
        m.detailsMarkup = c.marked;
        std::string text;
        size_t links = 1;
        whenShown([&](FXQMessageBoxImpl* box) {
            const FXQTextLayout& layout = box->textView()->textLayout();
            text = String(layout.text().c_str()).ToUtf8();
            links = layout.links().size();
            if (*c.picture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(box)));
            }
            key(kReturn);
        });
        EXPECT_EQ(qapp_->showMessage(m), Ans::Ok);
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        EXPECT_EQ(text.find(c.notShown), std::string::npos) << text;
        EXPECT_EQ(text.find("\uf800"), std::string::npos) << "no protection mark drawn";
        EXPECT_EQ(links, 0u);
    }
}

// A worker's question runs its box on the GUI thread while the worker
// waits for the answer (the GUI thread serving events meanwhile, as it does
// while an operation runs), and the answer reaches the worker.
TEST_F(Messenger, AWorkerAsksAndTheBoxRunsOnTheGuiThread) {
    Processor::AutoRef<Processor::Messenger> ref = qapp_->getMessenger();
    bool onGui = false;
    whenShown([&](FXQMessageBoxImpl* box) {
        onGui = qapp_->isGuiThread();
        clickOn(button(box, 0));
    });
    struct Job {
        Processor::Messenger* messenger;
        uint32_t answer = 1;
    } job{ref.Get()};
    const uint32_t refused = qapp_->refusedModalLoops();
    qapp_->executeAsync(
        [](void* p) -> int32_t {
            auto* j = static_cast<Job*>(p);
            Processor::DaTextRecord m;
            m.key = 1;
            m.flags = MF::KindWarning | Ans::Retry | Ans::Cancel;
            m.text = Processor::String(u"The disk did not take the write.");
            j->answer = j->messenger->Show(m);
            return 0;
        },
        &job);
    EXPECT_TRUE(onGui);
    EXPECT_EQ(job.answer, Ans::Retry);
    EXPECT_EQ(qapp_->refusedModalLoops(), refused);
}

// Two boxes open at once (the second asked from within the first); a
// DismissAll from another thread ends both with the answer 0.
TEST_F(Messenger, DismissAllFromAnotherThreadEndsTwoOpenBoxes) {
    Processor::AutoRef<Processor::Messenger> ref = qapp_->getMessenger();
    uint32_t inner = 1;
    size_t openBoth = 0;
    whenShown([&](FXQMessageBoxImpl*) {
        Processor::DaTextRecord m2;
        m2.key = 2;
        m2.flags = MF::KindQuestion | Ans::Yes | Ans::No;
        m2.text = Processor::String(u"Second");
        inner = ref->Show(m2);
    });
    whenShown([&](FXQMessageBoxImpl*) {
        openBoth = messenger()->openCount();
        std::thread other([&] { ref->DismissAll(); });
        other.join();
    });
    Processor::DaTextRecord m1;
    m1.key = 1;
    m1.flags = MF::KindQuestion | Ans::Yes | Ans::No;
    m1.text = Processor::String(u"First");
    EXPECT_EQ(ref->Show(m1), 0u);
    EXPECT_EQ(inner, 0u);
    EXPECT_EQ(openBoth, 2u);
    EXPECT_EQ(messenger()->openCount(), 0u);
    // Nothing open: a later request does nothing.
    ref->Dismiss(1);
    ref->DismissAll();
    pump();
    EXPECT_EQ(qapp_->choreCount(), 0u);
}

// Two messages of one key at once: the second takes the key, and once it
// has ended the key is free, so closing it later leaves the first box
// alone; a question without buttons gets its kind's Yes and No and answers
// by them.
TEST_F(Messenger, ASecondBoxOfAKeyTakesItAndLeavesTheFirstAlone) {
    Processor::AutoRef<Processor::Messenger> ref = qapp_->getMessenger();
    uint32_t inner = 1;
    bool firstStillShown = false;
    size_t openAfterInner = 0;
    whenShown([&](FXQMessageBoxImpl*) {
        Processor::DaTextRecord m2;
        m2.key = 9;
        m2.flags = MF::KindQuestion;
        m2.text = Processor::String(u"Second");
        inner = ref->Show(m2);
        openAfterInner = messenger()->openCount();
        ref->Dismiss(9);
        pump();
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
        firstStillShown = box && box->shown();
        if (box) clickOn(button(box, 0));
    });
    whenShown([&](FXQMessageBoxImpl* box) {
        ASSERT_NE(button(box, 1), nullptr) << "a question without buttons has Yes and No";
        EXPECT_EQ(button(box, 2), nullptr);
        clickOn(button(box, 1));
    });
    Processor::DaTextRecord m1;
    m1.key = 9;
    m1.flags = MF::KindInformation | Ans::Ok;
    m1.text = Processor::String(u"First");
    EXPECT_EQ(ref->Show(m1), Ans::Ok);
    EXPECT_EQ(inner, Ans::No);
    EXPECT_EQ(openAfterInner, 0u) << "the key went with the second box";
    EXPECT_TRUE(firstStillShown);
    EXPECT_EQ(messenger()->openCount(), 0u);
}

// A messenger that goes takes its queued close requests with it, so none
// runs on its freed core.
TEST_F(Messenger, GoingWithCloseRequestsQueuedDropsThem) {
    {
        Processor::AutoRef<Processor::Messenger> own(new FXQMessenger(app_.get()));
        own->Dismiss(3);
        own->DismissAll();
        EXPECT_EQ(qapp_->choreCount(), 2u);
    }
    EXPECT_EQ(qapp_->choreCount(), 0u);
    pump();
}

// Dismiss ends only the box of its key, with the answer 0; Escape answers
// Cancel; a message marked for the log is logged however it ends.
TEST_F(Messenger, DismissByKeyEscapeAndTheLog) {
    struct Logging : FXQMessenger {
        using FXQMessenger::FXQMessenger;
        void Log(const Processor::DaTextRecord&) override { logged += 1; }
        int32_t logged = 0;
    };
    auto* raw = new Logging(app_.get());
    Processor::AutoRef<Processor::Messenger> ref(raw);
    Processor::DaTextRecord m;
    m.key = 4;
    m.flags = MF::KindInformation | MF::Log | Ans::Ok;
    m.text = Processor::String(u"Copied.");
    bool stillShown = false;
    whenShown([&](FXQMessageBoxImpl* box) {
        ref->Dismiss(5);
        pump();
        stillShown = box->shown();
        ref->Dismiss(4);
    });
    EXPECT_EQ(ref->Show(m), 0u);
    EXPECT_TRUE(stillShown);
    whenShown([&](FXQMessageBoxImpl*) { key(0xFF1B); });
    EXPECT_EQ(ref->Show(m), Ans::Cancel);
    EXPECT_EQ(raw->logged, 2);
    m.flags &= ~MF::Log;
    whenShown([&](FXQMessageBoxImpl*) { key(kReturn); });
    EXPECT_EQ(ref->Show(m), Ans::Ok);
    EXPECT_EQ(raw->logged, 2);
}

// The application's messenger is this one; once the application is gone
// it answers 0 and queues nothing.
TEST_F(Messenger, TheApplicationsMessengerIsCutWhenTheApplicationGoes) {
    Processor::AutoRef<Processor::Messenger> ref = qapp_->getMessenger();
    ASSERT_NE(dynamic_cast<FXQMessenger*>(ref.Get()), nullptr);
    EXPECT_EQ(qapp_->getMessenger().Get(), ref.Get());
    ref->Dismiss(1);
    EXPECT_EQ(qapp_->choreCount(), 1u);
    static_cast<FXQMessenger*>(ref.Get())->unbind();
    EXPECT_EQ(qapp_->choreCount(), 0u);
    Processor::DaTextRecord m;
    m.flags = MF::KindError | Ans::Ok;
    EXPECT_EQ(ref->Show(m), 0u);
    ref->DismissAll();
    EXPECT_EQ(qapp_->choreCount(), 0u);
}

// A toolkit chore may run a modal loop (a box asked from a chore): other
// threads still post to the application's queue meanwhile, as a close
// request must never wait for the box it closes.
TEST_F(Messenger, OtherThreadsPostWhileAToolkitChoreRuns) {
    AppKit::Recorder runner, sink;
    bool postedInTime = false;
    std::thread other;
    runner.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) -> int32_t {
        if (type != MsgChore) return 0;
        auto posted = std::make_shared<std::atomic<bool>>(false);
        other = std::thread([this, posted, &sink] {
            qapp_->postChore(&sink, 9, nullptr, 0, false);
            *posted = true;
        });
        for (int i = 0; i < 200 && !*posted; ++i) usleep(10000);
        postedInTime = *posted;
        return 1;
    };
    app_->addChore(&runner, 1);
    app_->runOneEvent();
    other.join();
    EXPECT_TRUE(postedInTime);
    EXPECT_EQ(qapp_->choreCount(), 1u);
    qapp_->removeChoresFor(&sink, 0);
}

}  // namespace
