// The exchange a remote peer sees: identity on connect, progress reports
// byte for byte, changes only, the once-a-second limit of position reports
// and cancel; every case over loopback against the real server.
#include <gtest/gtest.h>

#include "processor/network/tests/agent_fixture.h"

using namespace AgentKit;
using PeerKit::Bytes;
using PeerKit::Get32;
using PeerKit::MakePacket;
using PeerKit::Words;
using Processor::ProgressInfo;

namespace {
constexpr uint32_t kAll = 0x100000;
constexpr uint32_t kChangedOnly = 0x10000000;
}  // namespace

TEST_F(AgentTest, IdentityPacketCarriesTheSessionTextIn36Bytes) {
    const std::u16string forty = u"0123456789012345678901234567890123456789";
    const std::string forty8 = "0123456789012345678901234567890123456789";
    struct Case {
        std::u16string session;
        std::string carried;  // empty: no identity packet at all
    };
    // One byte per character: a character outside ASCII must not take two
    // bytes and push the 36th character out.
    const Case cases[] = {{u"abc", "abc"},
                          {forty.substr(0, 36), forty8.substr(0, 36)},
                          {forty, forty8.substr(0, 36)},
                          {u"\u00E9" + forty.substr(0, 35), "\xE9" + forty8.substr(0, 35)},
                          {u"", ""}};
    for (const Case& c : cases) {
        Agent agent(c.session);
        agent.commit->Report(ProgressInfo().SetTotal(10));
        PeerKit::Peer peer(agent.Port());
        peer.Login(u"admin", u"pass\u03A9");
        peer.Send(MakePacket(PeerKit::kProgressRequest, Words({0, 0x1})));
        const Bytes first = peer.Read();
        if (c.carried.empty()) {
            EXPECT_EQ(Get32(first, 0), PeerKit::kReport) << "no identity without a session";
            continue;
        }
        Bytes expected = Words({PeerKit::kIdentity, 44});
        expected.insert(expected.end(), c.carried.begin(), c.carried.end());
        expected.resize(44, 0);
        EXPECT_EQ(first, expected) << c.carried;
    }
}

TEST_F(AgentTest, ReportHoldsTheFixedPartAndTheTextRecordsByteForByte) {
    Agent agent;
    ProgressInfo info;
    info.SetStatus(2).SetMode(1).SetTotal(0x01020304).SetDone(5).SetStepTotal(7).SetStepDone(6);
    info.SetRunning(true).SetProcessId(u"proc-1").SetPriority(0x1FE);
    info.SetTitle(u"T").SetCaption(u"C\u00E9").SetDetail(u"D\u03A9x");
    agent.commit->Report(info);
    auto peer = agent.Admitted();
    const uint32_t mask =
        kAll | 0x80 | 0x100 | 0x1 | 0x2 | 0x4 | 0x8 | 0x40 | 0x200 | 0x800 | 0x10 | 0x20 | 0x2000;
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, mask})));
    const Bytes r = peer->Read();

    Bytes expected = Words({PeerKit::kReport, 94 + 10 + 12 + 14, 3, 94, Get32(r, 16), mask, 2, 1,
                            0x01020304, 5, 7, 6});
    expected.push_back(1);                              // flag byte
    for (int i = 0; i < 8; ++i) expected.push_back(0);  // elapsed and start time not asked
    const std::string proc = "proc-1";
    expected.insert(expected.end(), proc.begin(), proc.end());
    expected.resize(93, 0);
    expected.push_back(0xFE);  // low byte of the last field
    const Bytes title = Words({10001, 10, 'T'});
    const Bytes caption = Words({10002, 12});
    const Bytes detail = Words({10004, 14});
    expected.insert(expected.end(), title.begin(), title.begin() + 10);
    expected.insert(expected.end(), caption.begin(), caption.end());
    expected.insert(expected.end(), {'C', 0, 0xE9, 0});
    expected.insert(expected.end(), detail.begin(), detail.end());
    expected.insert(expected.end(), {'D', 0, 0xA9, 0x03, 'x', 0});
    EXPECT_EQ(r, expected);
    EXPECT_NE(Get32(r, 16), 0u);
}

TEST_F(AgentTest, AReportWithoutTextsIs94BytesWithNoRecords) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(9).SetTitle(u""));
    auto peer = agent.Admitted();
    peer->Send(
        MakePacket(PeerKit::kProgressRequest, Words({0, kAll | 0x1 | 0x10 | 0x20 | 0x2000})));
    const Bytes r = peer->Read();
    ASSERT_EQ(r.size(), 94u);
    EXPECT_EQ(Get32(r, 4), 94u);
    EXPECT_EQ(Get32(r, 8), 0u);
    EXPECT_EQ(Get32(r, 32), 9u);
}

TEST_F(AgentTest, ChangesOnlyFromAKnownVersionAndPositionsAtMostOnceASecond) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(100).SetDone(1));
    auto peer = agent.Admitted();
    const uint32_t mask = kChangedOnly | 0x1 | 0x2;
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, mask})));
    const Bytes first = peer->Read();
    const uint32_t version = Get32(first, 16);
    EXPECT_EQ(Get32(first, 32), 100u);

    // A standing request from the known version: answered by the next
    // notification with the changed field only.
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({version, mask})));
    agent.recorder->WaitPackets(3);
    FakeNow() += 5;
    agent.commit->Report(ProgressInfo().SetDone(2));
    agent.commit->Report(ProgressInfo().SetDone(3));  // same second: held back
    FakeNow() += 1;
    agent.commit->Report(ProgressInfo().SetDone(4));
    agent.commit->Report(ProgressInfo().SetTotal(200));  // not a position: at once
    const Bytes a = peer->Read(), b = peer->Read(), c = peer->Read();
    EXPECT_EQ(Get32(a, 20), kChangedOnly | 0x2);
    EXPECT_EQ(Get32(a, 36), 2u);
    EXPECT_EQ(Get32(b, 36), 4u) << "the second report of one second must not go out";
    EXPECT_EQ(Get32(c, 20) & 0x1, 0x1u);
    EXPECT_EQ(Get32(c, 32), 200u);
}

TEST_F(AgentTest, AFinalKindRestartsTheNumbering) {
    for (int32_t kind : {4, 5, 6}) {
        Agent agent;
        for (uint32_t i = 1; i <= 5; ++i) agent.commit->Report(ProgressInfo().SetDone(i));
        auto peer = agent.Admitted();
        const uint32_t mask = kChangedOnly | 0x1 | 0x2;
        peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, mask})));
        const uint32_t high = Get32(peer->Read(), 16);
        ASSERT_GE(high, 5u);
        peer->Send(MakePacket(PeerKit::kProgressRequest, Words({high, mask})));
        agent.recorder->WaitPackets(3);
        agent.commit->Report(ProgressInfo().SetStatus(kind));
        // Numbered afresh: not above the peer's known version, so not sent.
        agent.commit->Report(ProgressInfo().SetTotal(77));
        peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, mask})));
        const Bytes r = peer->Read();
        // The answer to the new request (with the unchanged position), not a
        // report of the total alone to the old one.
        EXPECT_EQ(Get32(r, 20), mask) << kind;
        EXPECT_EQ(Get32(r, 32), 77u) << kind;
    }
}

TEST_F(AgentTest, ANonZeroCancelWordCancelsTheCommit) {
    struct Case {
        uint32_t word;
        bool cancels;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{0x80000000, true}}) {
        DaProcessor::CancelFlag().store(0);
        Agent agent;
        auto peer = agent.Admitted();
        peer->Send(MakePacket(PeerKit::kCancel, Words({c.word})));
        agent.recorder->WaitPackets(2);
        EXPECT_EQ(agent.commit->IsCancelled(), c.cancels) << c.word;
        EXPECT_EQ(DaProcessor::CancelFlag().load() != 0, c.cancels) << c.word;
    }
}

TEST_F(AgentTest, PacketsNoHandlerTakesLeaveTheConnectionOpenAndUnanswered) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(42));
    struct Case {
        const char* what;
        Bytes packet;
    };
    const Case cases[] = {
        {"unknown type", MakePacket(12345, Words({1, 2, 3}))},
        {"a report sent back", MakePacket(PeerKit::kReport, Words({0, 0}))},
        {"cancel without its word", MakePacket(PeerKit::kCancel, {})},
        {"cancel cut inside its word", MakePacket(PeerKit::kCancel, Bytes{1, 1, 1})},
        {"progress request cut inside its mask",
         MakePacket(PeerKit::kProgressRequest, Bytes{0, 0, 0, 0, 1, 0, 0})},
        {"progress request asking for nothing",
         MakePacket(PeerKit::kProgressRequest, Words({0, 0}))},
    };
    for (const Case& c : cases) {
        auto peer = agent.Admitted();
        ASSERT_TRUE(peer->Send(c.packet)) << c.what;
        // The next answer is the one to a well-formed request: nothing came
        // before it and the connection is still served.
        ASSERT_TRUE(peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, kAll | 0x1}))));
        const Bytes r = peer->Read();
        ASSERT_EQ(r.size(), 94u) << c.what;
        EXPECT_EQ(Get32(r, 0), PeerKit::kReport) << c.what;
        EXPECT_EQ(Get32(r, 20), kAll | 0x1) << c.what;
        EXPECT_EQ(Get32(r, 32), 42u) << c.what;
        EXPECT_FALSE(agent.commit->IsCancelled()) << c.what;
    }
}

TEST_F(AgentTest, AFullRequestWaitsForTheFirstFieldAndThenCarriesEveryAskedField) {
    Agent agent;
    auto peer = agent.Admitted();
    const uint32_t mask = kAll | 0x80 | 0x100 | 0x1 | 0x2 | 0x4 | 0x8 | 0x40 | 0x800;
    // Nothing has been reported yet: the request only stands.
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, mask})));
    agent.recorder->WaitPackets(2);
    agent.commit->Report(ProgressInfo().SetStepTotal(8));
    const Bytes r = peer->Read();
    ASSERT_EQ(r.size(), 94u);
    EXPECT_EQ(Get32(r, 20), mask) << "fields never set keep their bits";
    EXPECT_EQ(Get32(r, 40), 8u);
    for (size_t at : {24u, 28u, 32u, 36u, 44u}) EXPECT_EQ(Get32(r, at), 0u) << at;
    EXPECT_EQ(r[48], 0u);
    EXPECT_EQ(r[93], 0u);
    EXPECT_NE(Get32(r, 16), 0u);
}

TEST_F(AgentTest, AClosedConnectionsRequestIsForgotten) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(1));
    auto stays = agent.Admitted();
    {
        auto leaves = agent.Admitted();
        for (auto* p : {stays.get(), leaves.get()}) {
            p->Send(MakePacket(PeerKit::kProgressRequest, Words({0, kChangedOnly | 0x1})));
            EXPECT_EQ(Get32(p->Read(), 32), 1u);
        }
        EXPECT_EQ(agent.sink->Requests()->RequestCount(), 2u);
    }
    agent.recorder->WaitClosed(1);
    EXPECT_EQ(agent.sink->Requests()->RequestCount(), 1u);
    agent.commit->Report(ProgressInfo().SetTotal(2));
    EXPECT_EQ(Get32(stays->Read(), 32), 2u);
}
