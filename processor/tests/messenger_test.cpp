/*
 * Checks how answer flags become button labels, how mark-up is stripped from message text, and
 * what showing a message writes to the trace. A scripted messenger replaces the window: it logs
 * the message, chooses an answer the flags permit and logs the reply, while a recorder collects
 * the trace events for comparison. The last test drives an operation context, which forwards to
 * the messenger set on it and answers 0 while it has none.
 */
#include <gtest/gtest.h>

#include <vector>

#include "processor/messenger.h"
#include "processor/operation_context.h"
#include "processor/tests/trace_test_support.h"

namespace {

using Processor::DaTextRecord;
using Processor::String;
using Processor::Answer::Cancel;
using Processor::Answer::No;
using Processor::Answer::Ok;
using Processor::Answer::Yes;

class MessengerTest : public ::testing::Test {
protected:
    void SetUp() override { TraceTest::InstallCatalogue(); }
};

TEST_F(MessengerTest, AnswersText) {
    struct Case {
        uint32_t flags;
        const char16_t* text;
    };
    // The label of 0x1000 is empty but still counts as an entry: alone it gives an empty text
    // instead of "None", and together with Yes it leaves the separator behind, as "Yes/".
    const Case cases[] = {
        {Ok, u"oK"},
        {Yes | No, u"Yes/No"},
        {Yes | No | Cancel, u"Yes/No/Cancel"},
        {Ok | Cancel, u"oK/Cancel"},
        {0x100, u"reBoot"},
        {0x800, u"ignore All"},
        {0x1000, u""},
        {0x1000 | Yes, u"Yes/"},
        {0, u"None"},
        {Yes | 0x300000 | 0x7, u"Yes"},  // default-answer and kind bits add nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(Processor::AnswersText(c.flags).ToU16(), c.text);
    }
}

TEST_F(MessengerTest, StripMarkup) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // A tab in the first eight columns is doubled, and the column count starts again after a line
    // feed. A "<" opens a tag only if a ">" follows before the next "<", so "<<b>x" keeps its
    // first bracket. A protected run without a closing mark reaches to the end of the text.
    const Case cases[] = {
        {u"a<b>c</b><endl/>d", u"ac d"},
        {u"\tx", u"\t\tx"},
        {u"x>y", u"x>y"},
        {u"12345678\tz", u"12345678\tz"},  // past the eighth column: kept single
        {u"ab\n\tc", u"ab\n\t\tc"},
        {u"open <tag", u"open <tag"},
        {u"<<b>x", u"<x"},
        // Protected runs: text kept as it is, marks dropped.
        {u"a\uF800<b>x</b>\uF800c", u"a<b>x</b>c"},
        {u"<b>\uF800<endl/>\uF800</b>", u"<endl/>"},
        {u"\uF800<a href=exit>x</a>", u"<a href=exit>x</a>"},
    };
    for (const Case& c : cases) {
        String s(c.in);
        Processor::StripMessageMarkup(s);
        EXPECT_EQ(s.ToU16(), c.out) << String(c.in).ToUtf8();
    }
}

// A stand-in of the GUI's messenger: it logs first when the message asks
// for it, then answers from a script, and logs the reply.
class ScriptedMessenger : public Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    explicit ScriptedMessenger(uint32_t reply) : reply_(reply) {}
    uint32_t Show(const DaTextRecord& m) override {
        shown.push_back(m.text.ToU16());
        // The message must be logged before the reply, because the expected events are compared in
        // order.
        if (m.flags & Processor::MessageFlags::Log) Log(m);
        // A scripted reply counts only when the message offers it: Cancel against Yes | No gives
        // 0, which the log names "None".
        uint32_t r = (m.flags & reply_) ? reply_ : 0;
        if (m.flags & Processor::MessageFlags::Log) LogReply(m, r);
        return r;
    }
    void Dismiss(uint32_t key) override { dismissed.push_back(key); }
    // Recorded as a key value in the same vector, so the order of single and general dismissals
    // can be checked.
    void DismissAll() override { dismissed.push_back(0xffffffff); }

    std::vector<std::u16string> shown;
    std::vector<uint32_t> dismissed;

private:
    uint32_t reply_;
};

TEST_F(MessengerTest, ShowLogAndReplyTable) {
    struct Case {
        uint32_t flags;
        uint32_t reply;
        uint32_t answer;
        std::vector<std::pair<int32_t, std::u16string>> logged;
    };
    // The low flag bits choose the level of the message event: 1 gives level 4, while 3 and 4 give
    // level 3. The reply event has level 2 in these rows and repeats the message text before
    // naming the answer.
    const Case cases[] = {
        {1 | Ok | 0x10,
         Ok,
         Ok,
         {{4, u"Disk full\n: oK"}, {2, u"Disk full\n: oK: User replied: oK"}}},
        {3 | Yes | No | 0x10,
         No,
         No,
         {{3, u"Disk full\n: Yes/No"}, {2, u"Disk full\n: Yes/No: User replied: No"}}},
        {4 | Yes | No | 0x10,
         Cancel,
         0,
         {{3, u"Disk full\n: Yes/No"}, {2, u"Disk full\n: Yes/No: User replied: None"}}},
        {2 | Ok, Ok, Ok, {}},  // no log bit: nothing traced
        {2 | 0x8 | Ok | 0x10,
         Ok,
         Ok,
         {{2, u"Disk full\n: oK: User replied: oK"}}},  // bit 3: level 1, dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Created before Show so that it catches the events, and anew for each row so that earlier
        // ones are not counted.
        TraceTest::Recorder rec;
        Processor::AutoRef<ScriptedMessenger> m(new ScriptedMessenger(c.reply));
        DaTextRecord r;
        // The trace splits this code into halves: the upper 16 bits give module 5, the lower 16
        // bits code 7.
        r.code = 0x00050007;
        r.text = String(u"Disk full");
        r.flags = c.flags;
        EXPECT_EQ(m->Show(r), c.answer);
        auto events = rec.Events();
        // Must stop the test on a mismatch, since the loop below uses the event index to read the
        // expected list.
        ASSERT_EQ(events.size(), c.logged.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].level, c.logged[i].first);
            EXPECT_EQ(events[i].text, c.logged[i].second);
            EXPECT_EQ(events[i].module, 5u);
            EXPECT_EQ(events[i].code, 7u);
        }
    }
}

TEST_F(MessengerTest, ContextForwardsToItsTarget) {
    Processor::AutoRef<Processor::OperationContextImpl> ctx(new Processor::OperationContextImpl);
    DaTextRecord r;
    r.flags = Yes | No;
    EXPECT_EQ(ctx->Show(r), 0u);
    ctx->Dismiss(3);  // no target: nothing
    EXPECT_FALSE(ctx->GetMessenger());

    Processor::AutoRef<ScriptedMessenger> m(new ScriptedMessenger(Yes));
    ctx->SetMessenger(Processor::AutoRef<Processor::Messenger>(m.Raw()));
    EXPECT_EQ(ctx->Show(r), Yes);
    ctx->Dismiss(3);
    ctx->DismissAll();
    // Key 3 appears once: the Dismiss made before a messenger was set is dropped, not kept for
    // later delivery.
    EXPECT_EQ(m->dismissed, (std::vector<uint32_t>{3, 0xffffffff}));
    EXPECT_EQ(ctx->GetMessenger().Raw(), static_cast<Processor::Messenger*>(m.Raw()));

    // The context answers both interfaces.
    Processor::AutoRef<Processor::OperationContext> oc(ctx.Raw());
    EXPECT_TRUE(oc.Query<Processor::Messenger>());
    EXPECT_TRUE(oc.Query<Processor::OperationContext>());
    EXPECT_FALSE(
        Processor::AutoRef<Processor::Messenger>(m.Raw()).Query<Processor::OperationContext>());

    // An empty reference detaches the messenger, and the context answers 0 again.
    ctx->SetMessenger(Processor::AutoRef<Processor::Messenger>());
    EXPECT_EQ(ctx->Show(r), 0u);
}

}  // namespace
