#include <gtest/gtest.h>

#include <set>

#include "processor/messenger.h"
#include "processor/process_identity.h"
#include "processor/tests/trace_test_support.h"
#include "processor/trace.h"
#include "processor/trace_message.h"

namespace {

using Processor::String;
using Processor::Variant;

class TraceMessageTest : public ::testing::Test {
protected:
    void SetUp() override { TraceTest::InstallCatalogue(); }
};

TEST_F(TraceMessageTest, FormatsOnlyWhatPasses) {
    TraceTest::Recorder rec;
    Variant args[] = {Variant::FromLong(3)};
    Processor::TraceMessage(Processor::Trace::Level::Debug, 1, 1, String(u"{0} dropped"), args, 1);
    Processor::TraceMessage(Processor::Trace::Level::Information, 1, 2, String(u"{0} kept"), args,
                            1);
    Processor::TraceMessage(Processor::Trace::Level::Information, 1, 3, String(u"{0} as is"), args,
                            0);
    Processor::TraceMessage(Processor::Trace::Level::Warning, 1, 4, String(u"{0}/{1}"), "a",
                            String(u"b"));
    Processor::TraceMessage(Processor::Trace::Level::Warning, 1, 5, String(u"{0}/{1}/{2}"), "a",
                            "b", u"c");
    Processor::TraceMessageText(Processor::Trace::Level::Information, 1, 6, String(u"{plain}"));
    auto ev = rec.Events();
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].text, u"3 kept");
    EXPECT_EQ(ev[1].text, u"{0} as is");
    EXPECT_EQ(ev[2].text, u"a/b");
    EXPECT_EQ(ev[3].text, u"a/b/c");
    EXPECT_EQ(ev[4].text, u"{plain}");
}

TEST_F(TraceMessageTest, ErrorsAsEvents) {
    TraceTest::Recorder rec(true);
    Common::Error e(1, 0x40007);
    Processor::TraceError(Processor::Trace::Level::Debug, e);
    Processor::TraceError(Processor::Trace::Level::Error, e);
    auto ev = rec.Events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].error, 0x40007u);
}

TEST_F(TraceMessageTest, MessageAndAdvice) {
    String message, advice(u"keep");
    EXPECT_EQ(Processor::ErrorMessageAndAdvice(Common::Error(), message, advice), 0x10000u);
    EXPECT_EQ(message.ToU16(), u"Internal error");
    EXPECT_EQ(advice.ToU16(), u"keep");

    // A wrapper of facility 0x000e gives way to its file-layer cause.
    Common::Error wrapper(1, 0x000e0001, "wrapped");
    wrapper.Chain(Common::Error(2, 0x40007));
    EXPECT_EQ(Processor::ErrorMessageAndAdvice(wrapper, message, advice), 0x40007u);
    EXPECT_EQ(message.ToU16(), u"Error opening the file.");

    // A wrapper without a cause stays a failure with its own text.
    Common::Error lone(3, 0x00120004, "lone wrapper");
    EXPECT_EQ(Processor::ErrorMessageAndAdvice(lone, message, advice), 0x00120004u);
    EXPECT_EQ(message.ToU16(), u"lone wrapper");

    Common::ErrorArgument a;
    a.name = "advice";
    a.kind = 'W';
    a.wide = u"Check the cable.";
    Common::Error with_advice =
        Common::Error::Adopt(Common::NewParsedRecord(4, 0x50001, u"No link", {a}));
    EXPECT_EQ(Processor::ErrorMessageAndAdvice(with_advice, message, advice), 0x50001u);
    EXPECT_EQ(message.ToU16(), u"No link");
    EXPECT_EQ(advice.ToU16(), u"Check the cable.");
}

class OneAnswer : public Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    explicit OneAnswer(uint32_t a) : answer(a) {}
    uint32_t Show(const Processor::DaTextRecord& m) override {
        seen = m.flags;
        title = m.title.ToU16();
        details = m.details.ToU16();
        code = m.code;
        return answer;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    uint32_t answer, seen = 0, code = 0;
    std::u16string title, details;
};

TEST_F(TraceMessageTest, ShowErrorMessage) {
    Common::Error e(1, 0x40007);
    for (uint32_t answer : {Processor::Answer::Quit, Processor::Answer::Ignore, 0u}) {
        Processor::AutoRef<OneAnswer> m(new OneAnswer(answer));
        EXPECT_EQ(Processor::ShowErrorMessage(e, *m.Raw()), answer != Processor::Answer::Quit);
        EXPECT_EQ(m->seen, 0x110401u);
        EXPECT_EQ(m->code, 0x40007u);
        EXPECT_EQ(m->title, u"Error occurred");
        EXPECT_NE(m->details.find(u"Press Quit"), std::u16string::npos);
    }
}

TEST(ProcessIdentityTest, Form) {
    String a, b;
    EXPECT_EQ(Processor::MakeProcessGuid(a), 36);
    Processor::MakeProcessGuid(b);
    EXPECT_NE(a, b);
    for (const String& s : {a, b, Processor::GetProcessGuid()}) {
        ASSERT_EQ(s.length(), 36);
        for (int32_t i = 0; i < 36; ++i) {
            char16_t c = s.charAt(i);
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(c, u'-');
            else
                EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << i;
        }
    }
    EXPECT_EQ(Processor::GetProcessGuid(), Processor::GetProcessGuid());
    String kept = Processor::GetProcessGuid();
    Processor::SetProcessGuid(String(u"set-by-script"));
    EXPECT_EQ(Processor::GetProcessGuid().ToU16(), u"set-by-script");
    Processor::SetProcessGuid(kept);
}

}  // namespace
