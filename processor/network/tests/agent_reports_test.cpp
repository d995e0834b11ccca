// The reports a watching peer gets follow the run: what the once-a-second
// limit held back goes out at the next tick, a quiet run is reported again
// every ten seconds, and no position is above its total or goes back while
// the run lasts. The sink runs on the test's clock and is ticked by the
// case, as the sink's own ticker does once a second.
#include <gtest/gtest.h>

#include "processor/network/tests/agent_fixture.h"

using namespace AgentKit;
using PeerKit::Bytes;
using PeerKit::Get32;
using PeerKit::MakePacket;
using PeerKit::Words;
using Processor::ProgressInfo;

namespace {

constexpr uint32_t kChangedOnly = 0x10000000;

// The positions of the next report, waited for.
struct Figures {
    uint32_t mask, done, total, step_done, step_total;
};
Figures Next(PeerKit::Peer& peer) {
    const Bytes r = peer.Read();
    EXPECT_GE(r.size(), 94u);
    if (r.size() < 94) return {};
    return {Get32(r, 20), Get32(r, 36), Get32(r, 32), Get32(r, 44), Get32(r, 40)};
}

}  // namespace

TEST_F(AgentTest, APositionHeldBackByTheRateLimitGoesOutAtTheNextTick) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(100).SetDone(1));
    auto peer = agent.Admitted();
    const uint32_t mask = kChangedOnly | ProgressInfo::Total | ProgressInfo::Done;
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, mask})));
    const Bytes first = peer->Read();
    ASSERT_GE(first.size(), 94u);
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({Get32(first, 16), mask})));
    agent.recorder->WaitPackets(3);
    FakeNow() += 5;
    agent.commit->Report(ProgressInfo().SetDone(2));
    // The same second: held back, and nothing follows it.
    agent.commit->Report(ProgressInfo().SetDone(3));
    EXPECT_EQ(Next(*peer).done, 2u);
    FakeNow() += 1;
    agent.sink->Requests()->Tick();
    EXPECT_EQ(Next(*peer).done, 3u) << "the last position of a second was never sent";
}

TEST_F(AgentTest, AQuietRunIsReportedWholeAgainAfterTenSeconds) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(100).SetDone(40));
    auto peer = agent.Admitted();
    const uint32_t mask = kChangedOnly | ProgressInfo::Total | ProgressInfo::Done;
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, mask})));
    const Bytes first = peer->Read();
    ASSERT_GE(first.size(), 94u);
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({Get32(first, 16), mask})));
    agent.recorder->WaitPackets(3);
    // Ticks within the ten seconds send nothing; the first tick after them
    // sends the whole state, which is all the next read can see.
    for (int s = 1; s < 10; ++s) {
        FakeNow() += 1;
        agent.sink->Requests()->Tick();
    }
    FakeNow() += 1;
    agent.sink->Requests()->Tick();
    const Figures f = Next(*peer);
    EXPECT_EQ(f.done, 40u);
    EXPECT_EQ(f.total, 100u);
    // The peer's own mode bits are what it reads back.
    EXPECT_EQ(f.mask & kChangedOnly, kChangedOnly);
}

TEST_F(AgentTest, PositionsStayWithinTheirTotalsAndNeverGoBackDuringARun) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(1000).SetDone(0).SetStepTotal(1).SetStepDone(0));
    auto peer = agent.Admitted();
    const uint32_t all = 0x100000 | ProgressInfo::Total | ProgressInfo::Done |
                         ProgressInfo::StepTotal | ProgressInfo::StepDone;
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, all})));
    EXPECT_EQ(Next(*peer).done, 0u);
    struct Case {
        const char* what;
        ProgressInfo record;
        uint32_t done, step_done;
    };
    const Case cases[] = {
        {"a position", ProgressInfo().SetDone(999), 999, 0},
        {"a position above the total", ProgressInfo().SetDone(2000), 1000, 0},
        {"a position going back", ProgressInfo().SetDone(500), 1000, 0},
        {"a step above its total", ProgressInfo().SetStepDone(145458), 1000, 1},
    };
    for (const Case& c : cases) {
        agent.commit->Report(c.record);
        const Figures f = Next(*peer);
        EXPECT_EQ(f.done, c.done) << c.what;
        EXPECT_LE(f.done, f.total) << c.what;
        EXPECT_EQ(f.step_done, c.step_done) << c.what;
        EXPECT_LE(f.step_done, f.step_total) << c.what;
    }
    // A final status ends the run: the next run starts from nothing.
    agent.commit->Report(ProgressInfo().SetStatus(ProgressInfo::kSucceeded));
    Next(*peer);
    agent.commit->Report(ProgressInfo().SetTotal(10).SetDone(2));
    const Figures f = Next(*peer);
    EXPECT_EQ(f.done, 2u);
    EXPECT_EQ(f.total, 10u);
}
