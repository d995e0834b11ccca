#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "processor/nls/error_format.h"
#include "processor/tests/trace_test_support.h"
#include "processor/trace.h"

namespace {

namespace Trace = Processor::Trace;

std::atomic<int> g_other_fields{0};
void OtherFields(int32_t, uint32_t, uint32_t, const char16_t*, const Processor::TraceField*,
                 uint32_t) {
    ++g_other_fields;
}

TEST(TraceTest, ThresholdAndFallbacks) {
    TraceTest::Recorder rec;  // text callback only
    EXPECT_EQ(Trace::getLevel(), 2);
    Trace::dispatch(Trace::Level::Debug, 1, 1, u"debug");
    Trace::dispatch(Trace::Level::Information, 1, 2, u"info");
    Processor::TraceField f[1];
    f[0].name = "size";
    f[0].value = Processor::TraceValue(uint32_t(5));
    Trace::dispatchFields(2, 1, 3, u"text", f, 1);
    Common::Error e(7, 0x40007);
    Trace::dispatchError(4, e);
    auto events = rec.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text, u"info");
    EXPECT_EQ(events[1].text, u"text; size=\"5\"");
    EXPECT_EQ(events[2].module, 4u);
    EXPECT_EQ(events[2].code, 7u);
    EXPECT_EQ(events[2].text, Processor::ErrorFormatText(e).ToU16());
}

TEST(TraceTest, FieldsText) {
    Processor::TraceField f[2];
    f[0].name = "a";
    f[0].value = Processor::TraceValue(int32_t(-1));
    f[1].name = "b";
    f[1].value = Processor::TraceValue("x y");
    EXPECT_EQ(Trace::fieldsToText(u"t", f, 2).ToU16(), u"t; a=\"-1\", b=\"x y\"");
    EXPECT_EQ(Trace::fieldsToText(u"t", f, 0).ToU16(), u"t");
    EXPECT_EQ(Trace::fieldsToText(u"t", nullptr, 2).ToU16(), u"t");
}

TEST(TraceTest, RegisteringAgainReplacesTheOtherCallbacks) {
    TraceTest::Recorder rec;
    Trace::addSink(&TraceTest::RecordText, &OtherFields, nullptr);
    g_other_fields = 0;
    Trace::dispatchFields(2, 1, 1, u"x", nullptr, 0);
    EXPECT_EQ(g_other_fields.load(), 1);
    EXPECT_TRUE(rec.Events().empty());
    Trace::addSink(nullptr, &OtherFields, nullptr);  // ignored
}

// After removeSink returns, no other thread is still inside the sink.
std::atomic<bool> g_alive{false};
std::atomic<int> g_late_calls{0};
void Guarded(int32_t, uint32_t, uint32_t, const char16_t*) {
    if (!g_alive.load()) ++g_late_calls;
    std::this_thread::yield();
}

TEST(TraceTest, RemovalWaitsForRunningEvents) {
    std::atomic<bool> stop{false};
    std::thread dispatcher([&] {
        while (!stop.load()) Trace::dispatch(Trace::Level::Information, 1, 1, u"busy");
    });
    for (int i = 0; i < 2000; ++i) {
        g_alive = true;
        Trace::addSink(&Guarded, nullptr, nullptr);
        std::this_thread::yield();
        Trace::removeSink(&Guarded);
        g_alive = false;
    }
    stop = true;
    dispatcher.join();
    EXPECT_EQ(g_late_calls.load(), 0);
}

}  // namespace

namespace {

std::atomic<int> g_self_calls{0};
void RemovesItself(int32_t, uint32_t, uint32_t, const char16_t*) {
    ++g_self_calls;
    Trace::removeSink(&RemovesItself);  // from inside its own call: must not wait for itself
}

TEST(TraceTest, SinkMayRemoveItselfWhileCalled) {
    g_self_calls = 0;
    Trace::addSink(&RemovesItself, nullptr, nullptr);
    Trace::dispatch(Trace::Level::Information, 1, 1, u"once");
    Trace::dispatch(Trace::Level::Information, 1, 1, u"not again");
    EXPECT_EQ(g_self_calls.load(), 1);
}

}  // namespace
