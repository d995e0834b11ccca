// Sends under pressure: a peer that stops reading loses its connection
// rather than receiving half a packet followed by more; progress broadcast
// from the operation's thread while peers come, ask, cancel and go never
// interleaves packets; a descriptor past the select bound is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "processor/network/tests/agent_fixture.h"

using namespace AgentKit;
using PeerKit::Bytes;
using PeerKit::Get32;
using PeerKit::MakePacket;
using PeerKit::Peer;
using PeerKit::Words;
using Processor::ProgressInfo;

TEST_F(AgentTest, ASendThatCannotCompleteClosesTheConnection) {
    Network::ServerSettings s = Agent::Short();
    s.send_timeout = std::chrono::milliseconds(50);
    Agent agent(u"session", s);
    agent.commit->Report(ProgressInfo().SetTotal(1));
    auto peer = agent.Admitted();
    peer->Send(MakePacket(PeerKit::kProgressRequest, Words({0, 0x10 | 0x1})));
    ASSERT_EQ(Get32(peer->Read(), 0), PeerKit::kReport);
    // The peer reads no more; every report is large and changes.
    bool closed = false;
    for (uint32_t i = 2; i < 100000 && !closed; ++i) {
        agent.commit->Report(ProgressInfo().SetTotal(i).SetTitle(
            Processor::String(std::u16string(20000, char16_t(u'a' + i % 26)).c_str())));
        closed = agent.server->ConnectionCount() == 0;
    }
    EXPECT_TRUE(agent.recorder->WaitClosedUpTo(1, 30));
}

TEST_F(AgentTest, BroadcastWhilePeersComeAndGoKeepsEveryPacketWhole) {
    // Four peers of one host log in at the same time.
    Network::ServerSettings s = Agent::Short();
    s.max_unadmitted_per_source = 8;
    Agent agent(u"0123456789abcdef0123456789abcdef0123", s);
    agent.commit->Report(ProgressInfo().SetTotal(1));
    std::atomic<bool> stop{false};
    std::thread operation([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            ProgressInfo info;
            info.SetTotal(1000 + i % 7)
                .SetDone(i)
                .SetTitle(Processor::String(i % 2 ? u"one" : u"two"));
            agent.commit->Report(info);
        }
    });
    auto peer_run = [&](int rounds) {
        for (int r = 0; r < rounds; ++r) {
            Peer peer(agent.Port());
            Bytes id = peer.Read();
            EXPECT_EQ(Get32(id, 0), PeerKit::kIdentity);
            peer.Login(u"admin", u"pass\u03A9");
            peer.Send(MakePacket(PeerKit::kProgressRequest, Words({0, 0x10000000 | 0x10 | 0x3})));
            for (int k = 0; k < 20; ++k) {
                Bytes p = peer.Read();
                ASSERT_GE(p.size(), 94u);
                ASSERT_EQ(Get32(p, 0), PeerKit::kReport);
                // Every record lies inside the packet: nothing interleaved.
                size_t at = 94;
                for (uint32_t n = 0; n < Get32(p, 8); ++n) {
                    ASSERT_LE(at + 8, p.size());
                    EXPECT_EQ(Get32(p, at), 10001u);
                    at += Get32(p, at + 4);
                }
                EXPECT_EQ(at, p.size());
                if (k == 10) peer.Send(MakePacket(PeerKit::kCancel, Words({0})));
                peer.Send(MakePacket(PeerKit::kProgressRequest,
                                     Words({Get32(p, 16), 0x10000000 | 0x10 | 0x3})));
            }
        }
    };
    std::vector<std::thread> peers;
    for (int i = 0; i < 4; ++i) peers.emplace_back(peer_run, 5);
    for (auto& t : peers) t.join();
    stop.store(true);
    operation.join();
    EXPECT_FALSE(agent.commit->IsCancelled());
}

TEST_F(AgentTest, ADescriptorPastTheSelectBoundIsRefused) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1100)
        GTEST_SKIP() << "the descriptor limit (" << limit.rlim_max << ") stays below 1100";
    const rlimit saved = limit;
    limit.rlim_cur = 1100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    Agent agent;
    Peer peer_before(agent.Port());
    ASSERT_EQ(peer_before.Read().size(), 44u);
    // Every descriptor below the bound taken, so that the next accepted one
    // lies past it.
    std::vector<int> fillers;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd >= 1030) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    // Leave 1024.. free for the peer's socket and the accepted one.
    for (int fd : fillers)
        if (fd >= 1024) ::close(fd);
    {
        Peer high(agent.Port());
        EXPECT_GE(high.Descriptor(), 1024);
        std::vector<Bytes> got;
        EXPECT_TRUE(high.ReadUntilClosed(&got));
        EXPECT_TRUE(got.empty()) << "accepted past the select bound";
    }
    for (int fd : fillers)
        if (fd < 1024) ::close(fd);
    Peer after(agent.Port());
    EXPECT_EQ(after.Read().size(), 44u);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}
