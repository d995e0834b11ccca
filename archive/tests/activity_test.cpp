/*
 * Checks progress reports and cancelling. The Slider cases feed in sizes, positions and names and
 * compare what a Recorder collected; the name cases put fake_now behind Slider's static clock, so
 * that seconds pass on command. The activity case runs a job on a second thread and cancels it
 * from the test's own.
 */
#include <gtest/gtest.h>

#include <thread>

#include "archive/activity.h"
#include "file/posix_dir.h"

using namespace Archive;

namespace {

struct Recorder final : Progress {
    std::vector<int> percents;
    std::vector<std::u16string> texts;
    void ShowText(const std::u16string& t) override { texts.push_back(t); }
    void ShowPercent(int p) override { percents.push_back(p); }
};

uint64_t fake_now = 100;
uint64_t FakeClock() {
    return fake_now;
}

struct FakeTime {
    FakeTime() {
        fake_now = 100;
        Slider::Clock = FakeClock;
    }
    ~FakeTime() { Slider::Clock = saved; }
    // The initializer runs before the constructor's body, so this holds the clock that was set
    // before FakeClock replaced it.
    uint64_t (*saved)() = Slider::Clock;
};

}  // namespace

TEST(Slider, PercentEdgeCases) {
    struct Case {
        uint64_t total, item, position;
        std::vector<int> want;
    } cases[] = {
        {0, 10, 5, {0}},           // nothing after the initial 0
        {3, 3, 1, {0, 33}},        // 1 of 3 is 33, not 34
        {3, 3, 3, {0, 100}},       //
        {100, 10, 50, {0, 10}},    // clamped to the item's share
        {200, 100, 100, {0, 50}},  //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        Recorder r;
        // Slider takes a pointer to a total that may change, so it gets a copy of the constant
        // case's value.
        uint64_t total = c.total;
        Slider s(nullptr, &r, &total);
        s.StartItem(c.item);
        s.report_progress(c.position);
        s.report_progress(c.position);  // an unchanged percent is not repeated
        EXPECT_EQ(r.percents, c.want);
    }
    // The grand total may grow while the job runs; finished items count.
    Recorder r;
    uint64_t total = 10;
    Slider s(nullptr, &r, &total);
    s.StartItem(10);
    s.FinishItem();
    // The finished 10 are now measured against 20, which gives 50. The expected list holds 50
    // twice, so repeats are not dropped on this path.
    s.AddToTotal(10, true);
    s.SetDone(5);
    EXPECT_EQ(r.percents, (std::vector<int>{0, 50, 50}));
}

TEST(Slider, NamesWithoutAndWithSource) {
    FakeTime time;
    {
        Recorder r;
        uint64_t total = 0;
        Slider s(nullptr, &r, &total);
        s.SetName(u"a");
        fake_now += 1;
        s.SetName(u"b");  // within 2 seconds: dropped
        // The clock is now 103, three seconds after "a" was shown at 100.
        fake_now += 2;
        s.SetName(u"c");
        EXPECT_EQ(r.texts, (std::vector<std::u16string>{u"a", u"c"}));
    }
    Recorder r;
    uint64_t total = 0;
    Slider s(new posix_dir("/"), &r, &total);
    s.SetName(u"x/one");
    EXPECT_TRUE(r.texts.empty());
    s.SetName(u"y/two");  // a name is pending and the folder differs
    EXPECT_EQ(r.texts, (std::vector<std::u16string>{u"y/"}));
    s.report_progress(0);
    EXPECT_EQ(r.texts.size(), 1u);
    fake_now += 6;
    s.report_progress(0);  // still busy after 5 seconds: the full name
    EXPECT_EQ(r.texts.back(), u"y/two");
}

namespace {
struct Counting final : ActivityImpl<Slider> {
    uint64_t total = 1000;
    std::atomic<bool> started{false};
    Common::Error Run() override {
        SetContext(new Slider(nullptr, nullptr, &total));
        // Set after the context exists, so that Cancel reaches the Slider that the loop watches
        // and not just the activity's flag.
        started = true;
        while (!GetContext()->is_cancelled()) std::this_thread::yield();
        // Both flags must be set: a cancelled Slider with an uncancelled activity gives an error,
        // which fails the check in the runner.
        return IsCancelled() ? Common::Error() : Common::Error(COMMON_HERE, 1);
    }
};
}  // namespace

TEST(Activity, CancelFromAnotherThread) {
    Counting before;
    before.Cancel();  // no context yet: only the activity's flag
    EXPECT_TRUE(before.IsCancelled());

    Counting job;
    std::thread runner([&] { EXPECT_FALSE(job.Run()); });
    while (!job.started) std::this_thread::yield();
    job.Cancel();
    runner.join();
    EXPECT_TRUE(job.IsCancelled());
}
