// What a stranger can do to the agent: nothing before an accepted login,
// no frame that exhausts memory or misframes, and no more connections or
// time than the limits give.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "processor/network/tests/agent_fixture.h"

using namespace AgentKit;
using PeerKit::Bytes;
using PeerKit::Get32;
using PeerKit::MakePacket;
using PeerKit::Peer;
using PeerKit::Words;
using Processor::ProgressInfo;

namespace {

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kCancel = MakePacket(PeerKit::kCancel, Words({1}));
const Bytes kAsk = MakePacket(PeerKit::kProgressRequest, Words({0, 0x100000 | 0x1}));

Bytes Login(const Bytes& block) {
    return MakePacket(PeerKit::kLogin, block);
}

}  // namespace

TEST_F(AgentTest, RefusedLoginsCloseTheConnectionWithNoEffect) {
    const Bytes right = PeerKit::CredentialBlock(u"admin", u"pass\u03A9");
    Bytes odd = right;
    odd.push_back(0);
    Bytes no_final = right;
    no_final.resize(right.size() - 2);
    struct Case {
        const char* what;
        Bytes block;
    };
    const Case cases[] = {
        {"wrong password", PeerKit::CredentialBlock(u"admin", u"pass")},
        {"low bytes of the password", PeerKit::CredentialBlock(u"admin", u"pass\u00A9")},
        {"user name in other case", PeerKit::CredentialBlock(u"ADMIN", u"pass\u03A9")},
        {"odd block", odd},
        {"no final 0 unit", no_final},
        {"empty block", {}},
    };
    for (const Case& c : cases) {
        Agent agent;
        agent.commit->Report(ProgressInfo().SetTotal(3));
        Peer peer(agent.Port());
        // A refusal is final: even the right login after it is not looked at.
        peer.Send(Concat({Login(c.block), kCancel, kAsk, Login(right), kCancel, kAsk}));
        std::vector<Bytes> got;
        EXPECT_TRUE(peer.ReadUntilClosed(&got)) << c.what;
        Bytes all;
        for (const Bytes& g : got) all.insert(all.end(), g.begin(), g.end());
        EXPECT_EQ(all.size(), 44u) << c.what << ": only the identity packet";
        EXPECT_FALSE(agent.commit->IsCancelled()) << c.what;
    }
}

TEST_F(AgentTest, NothingBeforeTheLoginHasAnEffect) {
    // Packets recorded on an admitted connection, replayed on a fresh one.
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(3));
    const Bytes short_ask = MakePacket(PeerKit::kProgressRequest, Words({0}));
    struct Case {
        const char* what;
        Bytes stream;
        size_t packets;
    };
    const Case cases[] = {
        {"cancel", kCancel, 1},
        {"progress request", kAsk, 1},
        {"both, replayed", Concat({kAsk, kCancel}), 2},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        Peer peer(agent.Port());
        ASSERT_EQ(peer.Read().size(), 44u);
        peer.Send(c.stream);
        seen += c.packets;
        agent.recorder->WaitPackets(seen);
        ::shutdown(peer.Descriptor(), SHUT_WR);
        std::vector<Bytes> got;
        EXPECT_TRUE(peer.ReadUntilClosed(&got)) << c.what;
        EXPECT_TRUE(got.empty()) << c.what << ": no report";
        EXPECT_FALSE(agent.commit->IsCancelled()) << c.what;
    }
    // A short progress request on an admitted connection is not read beyond
    // its end.
    auto admitted = agent.Admitted();
    admitted->Send(short_ask);
    agent.recorder->WaitPackets(seen + 2);
    ::shutdown(admitted->Descriptor(), SHUT_WR);
    std::vector<Bytes> got;
    EXPECT_TRUE(admitted->ReadUntilClosed(&got));
    EXPECT_TRUE(got.empty());
}

TEST_F(AgentTest, ASecondLoginOnAnAdmittedConnectionChangesNothing) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(3));
    auto peer = agent.Admitted();
    peer->Login(u"admin", u"wrong");
    peer->Send(kAsk);
    EXPECT_EQ(Get32(peer->Read(), 0), PeerKit::kReport);
    peer->Send(kCancel);
    agent.recorder->WaitPackets(4);
    EXPECT_TRUE(agent.commit->IsCancelled());
}

TEST_F(AgentTest, HostileFramesCloseOnlyTheirConnection) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(3));
    auto bystander = agent.Admitted();
    struct Case {
        const char* what;
        Bytes stream;
    };
    const Case cases[] = {
        {"length 4", Words({20001, 4, 0})},
        {"length 0x7FFFFFFF", Words({20004, 0x7FFFFFFF, 0})},
        {"just above 64 KiB", Words({20004, 64 * 1024 + 1, 0})},
    };
    size_t closed = 0;
    for (const Case& c : cases) {
        Peer peer(agent.Port());
        ASSERT_EQ(peer.Read().size(), 44u);
        peer.Send(c.stream);
        EXPECT_TRUE(peer.ReadUntilClosed()) << c.what;
        agent.recorder->WaitClosed(++closed);
        bystander->Send(kAsk);
        EXPECT_EQ(Get32(bystander->Read(), 0), PeerKit::kReport) << c.what;
    }
    // A header, then the peer goes: nothing is delivered. Seen so far: the
    // bystander's login and its three requests.
    const size_t before = 4;
    agent.recorder->WaitPackets(before);
    {
        Peer peer(agent.Port());
        ASSERT_EQ(peer.Read().size(), 44u);
        peer.Send(Words({20002, 12}));
    }
    agent.recorder->WaitClosed(++closed);
    // The bystander's own requests are the only packets seen meanwhile.
    bystander->Send(kAsk);
    EXPECT_EQ(Get32(bystander->Read(), 0), PeerKit::kReport);
    agent.recorder->WaitPackets(before + 1);
    EXPECT_EQ(agent.recorder->Packets(), before + 1);
}

TEST_F(AgentTest, APacketIn1BytePiecesIsDeliveredOnce) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(3));
    auto peer = agent.Admitted();
    for (uint8_t b : kAsk) peer->Send(Bytes{b});
    const Bytes r = peer->Read();
    EXPECT_EQ(Get32(r, 32), 3u);
    ::shutdown(peer->Descriptor(), SHUT_WR);
    std::vector<Bytes> rest;
    EXPECT_TRUE(peer->ReadUntilClosed(&rest));
    EXPECT_TRUE(rest.empty()) << "delivered more than once";
}

TEST_F(AgentTest, ANinthConnectionAmongEightAdmittedIsClosedAtAccept) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(3));
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(agent.Admitted());
        // Admitted once its request is answered.
        peers.back()->Send(kAsk);
        ASSERT_EQ(Get32(peers.back()->Read(), 0), PeerKit::kReport);
    }
    // The eight are watched by one loop of the process's pool.
    EXPECT_EQ(Network::MultiplexerPool::Process().Counts(), (std::vector<size_t>{8}));
    // No place is held by a connection not yet admitted: nobody gives way.
    Peer ninth(agent.Port());
    std::vector<Bytes> got;
    EXPECT_TRUE(ninth.ReadUntilClosed(&got));
    EXPECT_TRUE(got.empty());
    // A place set free is taken again.
    peers.front().reset();
    agent.recorder->WaitClosed(1);
    Peer again(agent.Port());
    EXPECT_EQ(again.Read().size(), 44u);
}

TEST_F(AgentTest, ASourceHoldsAtMostTwoConnectionsNotYetAdmitted) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(3));
    Peer first(agent.Port(), "127.0.0.21"), second(agent.Port(), "127.0.0.21");
    ASSERT_EQ(first.Read().size(), 44u);
    ASSERT_EQ(second.Read().size(), 44u);
    Peer third(agent.Port(), "127.0.0.21");
    std::vector<Bytes> got;
    EXPECT_TRUE(third.ReadUntilClosed(&got));
    EXPECT_TRUE(got.empty()) << "a third connection of one source was served";
    // Another source is served, and one of the two that logs in makes room
    // for its source again.
    Peer other(agent.Port(), "127.0.0.22");
    EXPECT_EQ(other.Read().size(), 44u);
    first.Login(u"admin", u"pass\u03A9");
    first.Send(kAsk);
    ASSERT_EQ(Get32(first.Read(), 0), PeerKit::kReport);
    Peer fourth(agent.Port(), "127.0.0.21");
    EXPECT_EQ(fourth.Read().size(), 44u);
}

TEST_F(AgentTest, AConnectionNotAdmittedInTimeIsClosed) {
    Network::ServerSettings s = Agent::Short();
    s.admit_timeout = std::chrono::milliseconds(1000);
    Agent agent(u"session", s);
    agent.commit->Report(ProgressInfo().SetTotal(3));
    auto admitted = agent.Admitted();
    Peer idle(agent.Port());
    std::vector<Bytes> got;
    EXPECT_TRUE(idle.ReadUntilClosed(&got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 44u);
    // The admitted one stays.
    admitted->Send(kAsk);
    EXPECT_EQ(Get32(admitted->Read(), 0), PeerKit::kReport);
}
