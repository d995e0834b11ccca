// The message pane on the stand-in screen, stepped by clicks on its buttons.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/fxq_log_processor.h"
#include "products/imager/logview/fxq_logview_message_view.h"
#include "products/imager/logview/tests/log_test_support.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_main_window.h"

using LogTest::LogFolder;
using LogTest::Text;

namespace {

class MessageView : public QKit::Stage {
protected:
    MessageView() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void TearDown() override {
        // The processor was built on a plain pointer to the browser, so it goes first, while the
        // browser still exists. Both go before the stage is torn down.
        processor_.reset();
        browser_ = FXQBrowserRef();
        QKit::Stage::TearDown();
    }
    LogFolder folder_;
    FXQBrowserRef browser_;
    // Declared after browser_, so the members' own destruction would follow the same order as
    // TearDown().
    std::unique_ptr<FXQLogProcessor> processor_;
};

TEST_F(MessageView, StepsThroughTheMessagesOfTheCurrentFile) {
    // The second event's time, 4294967296, is 2 to the power of 32, one more than an unsigned
    // 32-bit number holds. Its message carries a link element written as entities, which becomes
    // mark-up once the XML is decoded.
    folder_.writeRaw(
        "a.log",
        "<log uuid=\"a\">"
        "<event id=\"1\" level=\"2\" module=\"1\" code=\"3\" time=\"1147873502\" "
        "message=\"Backup started\"/>"
        "<event id=\"2\" level=\"4\" module=\"2\" code=\"15\" time=\"4294967296\" "
        "message=\"Write failed &lt;link verb=&quot;Delete&quot;&gt;here&lt;/link&gt;\"/>"
        "</log>");
    folder_.setTime("a.log", 1147873502);  // 2006-05-17 13:45:02 UTC
    browser_ = FXQLogBrowser::create(qapp_, FXString(u"*.log"));
    auto* b = static_cast<FXQLogBrowser*>(browser_.get());
    b->addFolder(folder_.dir());
    processor_ = std::make_unique<FXQLogProcessor>(b, nullptr, 0);
    // The browser gets a plain pointer; the fixture keeps the ownership and must hold the
    // processor for as long as the browser may send to it.
    b->setTarget(processor_.get(), 0);
    b->showLastPage(false);

    auto* top = keep(new FXMainWindow(app_.get(), FXString(u"Log"), nullptr, nullptr,
                                      DECOR_TITLE | DECOR_BORDER, 0, 0, 420, 220));
    auto* view = new FXQLogviewMessageView(top, b, HINT_FILL_X | HINT_FILL_Y);
    place(top, 10, 10, 420, 220);
    pump();
    // The current file shows its first message.
    EXPECT_EQ(Text(view->numberLabel()->getText()), u"1:");
    EXPECT_EQ(Text(view->levelLabel()->getText()), u"Information");
    EXPECT_NE(Text(view->dateLabel()->getText()).find(u"2006"), std::u16string::npos);
    // Nothing was clicked yet: making the file current is enough for the pane to pick the first
    // message.
    EXPECT_EQ(view->textView()->textLayout().text(), u"Backup started");

    // The pump after the click delivers it, the chores do the work it put off, and the second pump
    // handles what they caused. Without these the labels could still show the old message.
    clickOn(view->nextButton());
    pump();
    while (qapp_->choreCount()) qapp_->runChore();
    pump();
    EXPECT_EQ(Text(view->numberLabel()->getText()), u"2:");
    EXPECT_EQ(Text(view->levelLabel()->getText()), u"Error");
    // That time falls in February 2106. Cut down to 32 bits it would be 0 and show 1970, so the
    // year proves that the full value gets through.
    EXPECT_NE(Text(view->dateLabel()->getText()).find(u"2106"), std::u16string::npos);
    // The link's tags are gone and its word is left, so the pane reads the message as mark-up and
    // does not show the tags as text.
    EXPECT_EQ(view->textView()->textLayout().text(), u"Write failed here");
    EXPECT_TRUE(WidgetKit::MatchesReference("message_view_error", grab(top)));

    clickOn(view->previousButton());
    pump();
    while (qapp_->choreCount()) qapp_->runChore();
    pump();
    EXPECT_EQ(Text(view->numberLabel()->getText()), u"1:");

    // "All process" current: the page's oldest file stands in for a message.
    b->setCurrentItem(b->getRoot(), true);
    while (qapp_->choreCount()) qapp_->runChore();
    pump();
    // With no message to show, the level label carries the file's date, while the number and date
    // labels are emptied and the text view is hidden.
    EXPECT_NE(Text(view->levelLabel()->getText()).find(u"May 17, 2006"), std::u16string::npos);
    EXPECT_EQ(Text(view->numberLabel()->getText()), u"");
    EXPECT_EQ(Text(view->dateLabel()->getText()), u"");
    EXPECT_FALSE(view->textView()->shown());

    // No current item: empty labels, no text.
    b->setCurrentItem(nullptr, true);
    while (qapp_->choreCount()) qapp_->runChore();
    pump();
    EXPECT_EQ(Text(view->numberLabel()->getText()), u"");
    EXPECT_EQ(Text(view->levelLabel()->getText()), u"");
    EXPECT_FALSE(view->textView()->shown());
}

// A message far longer than the pane shows (a dump in one event): the pane
// shows its beginning, read from the event's place in the file, and says
// how much there is in all.
TEST_F(MessageView, ShowsTheBeginningOfAHugeMessageAndSaysItIsCut) {
    // The piece is 21 characters long, so the loop stops after 149797 of them at 3145737 bytes, 9
    // more than 3 MB. That is why the marker below says 3 MB.
    std::string words;
    while (words.size() < 3u * 1024 * 1024) words += "sector 0x1F3A copied ";
    folder_.writeRaw("a.log",
                     "<log uuid=\"a\">"
                     "<event id=\"1\" level=\"2\" module=\"1\" code=\"3\" time=\"1147873502\" "
                     "message=\"Backup started\"/>"
                     "<event id=\"2\" level=\"4\" module=\"2\" code=\"15\" time=\"1147873503\" "
                     "message=\"" +
                         words +
                         "\"/>"
                         "</log>");
    browser_ = FXQLogBrowser::create(qapp_, FXString(u"*.log"));
    auto* b = static_cast<FXQLogBrowser*>(browser_.get());
    b->addFolder(folder_.dir());
    processor_ = std::make_unique<FXQLogProcessor>(b, nullptr, 0);
    b->setTarget(processor_.get(), 0);
    b->showLastPage(false);

    auto* top = keep(new FXMainWindow(app_.get(), FXString(u"Log"), nullptr, nullptr,
                                      DECOR_TITLE | DECOR_BORDER, 0, 0, 420, 220));
    auto* view = new FXQLogviewMessageView(top, b, HINT_FILL_X | HINT_FILL_Y);
    place(top, 10, 10, 420, 220);
    pump();
    EXPECT_EQ(view->textView()->textLayout().text(), u"Backup started");

    clickOn(view->nextButton());
    pump();
    while (qapp_->choreCount()) qapp_->runChore();
    pump();
    EXPECT_EQ(Text(view->numberLabel()->getText()), u"2:");
    const std::u16string shown = view->textView()->textLayout().text();
    const std::u16string marker = u" \u2026 (cut: 3 MB)";
    // Asserted first because the sizes are unsigned: a shorter text would make the subtraction
    // below wrap round to a huge start position.
    ASSERT_GT(shown.size(), marker.size());
    EXPECT_EQ(shown.substr(shown.size() - marker.size()), marker);
    // The marker is 14 characters and comes on top of the limit, so the most that may be shown is
    // 65536 + 14 = 65550.
    EXPECT_LE(shown.size(), 64u * 1024u + marker.size());
    // Far more than the list's row keeps, and the file's own words.
    EXPECT_GT(shown.size(), 60u * 1024u);
    // The words are plain ASCII, so widening byte by byte gives the right UTF-16 text. The first
    // 1000 characters are enough to show that the pane starts at the message's beginning.
    const std::u16string wide(words.begin(), words.begin() + 1000);
    EXPECT_EQ(shown.compare(0, wide.size(), wide), 0);
}

// The test never asks for help; a handler just has to be there to be registered.
bool AnswerHelp(FXQHelpRequest*) {
    return true;
}

// The buttons carry their help texts only when the program offers help.
TEST_F(MessageView, ButtonHelpTextsOnlyWhereHelpIsOffered) {
    // A log without events will do, since the button texts do not depend on a message.
    folder_.writeRaw("a.log", "<log uuid=\"a\"/>");
    browser_ = FXQLogBrowser::create(qapp_, FXString(u"*.log"));
    auto* b = static_cast<FXQLogBrowser*>(browser_.get());
    b->addFolder(folder_.dir());
    // Both cases register the same handler and differ in the topic alone, so it is the empty topic
    // that means no help is offered.
    const struct {
        const char16_t* topic;
        const char16_t* next;
        const char16_t* previous;
    } cases[] = {
        {u"", u"", u""},
        {u"index", u"Views the next message.", u"Views the previous message."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic[0] ? "help offered" : "no help");
        // Set before the pane is built, because the texts are read straight after its
        // construction, with no pump between. For the same reason each case builds a window and
        // pane of its own.
        qapp_->setHelpHandler(FXString(c.topic), &AnswerHelp);
        auto* top = keep(new FXMainWindow(app_.get(), FXString(u"Log"), nullptr, nullptr,
                                          DECOR_TITLE | DECOR_BORDER, 0, 0, 420, 220));
        auto* view = new FXQLogviewMessageView(top, b, HINT_FILL_X | HINT_FILL_Y);
        EXPECT_EQ(Text(view->nextButton()->getStatusHelp()), c.next);
        EXPECT_EQ(Text(view->previousButton()->getStatusHelp()), c.previous);
    }
    // Takes the handler out again, so the application does not keep a help setting that belongs to
    // this test.
    qapp_->setHelpHandler(FXString(), nullptr);
}

}  // namespace
