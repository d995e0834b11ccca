// What strangers cannot take from the owner: a place (silent connections
// give way to a newcomer), time (guesses of a source are slowed), and the
// reports of the other peers (a peer that does not read holds up only
// itself). Loopback only: each stranger comes from an address of its own
// in 127.0.0.0/8.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "processor/network/tests/agent_fixture.h"

using namespace AgentKit;
using PeerKit::Bytes;
using PeerKit::Get32;
using PeerKit::MakePacket;
using PeerKit::Peer;
using PeerKit::Words;
using Processor::ProgressInfo;
using Clock = std::chrono::steady_clock;

namespace {

const Bytes kAsk = MakePacket(PeerKit::kProgressRequest, Words({0, 0x100000 | 0x1}));

// One connection that logs in; the identity read first as a peer does.
struct Attempt {
    bool identity = false;
    bool admitted = false;
};
Attempt TryLogin(uint16_t port, const char* source, const std::u16string& password) {
    Attempt a;
    Peer peer(port, source);
    const Bytes id = peer.Read();
    if (id.size() != 44 || Get32(id, 0) != PeerKit::kIdentity) return a;
    a.identity = true;
    peer.Login(u"admin", password);
    peer.Send(kAsk);
    const Bytes r = peer.Read();
    a.admitted = r.size() >= 94 && Get32(r, 0) == PeerKit::kReport;
    return a;
}

// The strangers' connections, so that the case can end them: a connection
// made after the server stopped would wait in the listening socket's queue.
struct Strangers {
    std::mutex lock;
    std::set<int> open;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> connects{0};
    // Connections the agent took (its identity came), for the case to wait on.
    std::condition_variable placed;
    uint64_t identities = 0;

    void End() {
        stop.store(true);
        std::lock_guard<std::mutex> g(lock);
        for (int fd : open) ::shutdown(fd, SHUT_RDWR);
    }
};

// A stranger that holds a place and never speaks: connects again whenever
// dropped, until told to stop.
void HoldPlaces(uint16_t port, std::vector<std::string> sources, Strangers& all) {
    for (uint64_t i = 0; i < 1000000 && !all.stop.load(); ++i) {
        Peer peer(port, sources[i % sources.size()].c_str());
        if (!peer.Connected()) continue;
        {
            std::lock_guard<std::mutex> g(all.lock);
            all.open.insert(peer.Descriptor());
        }
        // Looked at once the descriptor is known: End either saw it or set
        // the flag before.
        if (!all.stop.load()) {
            all.connects.fetch_add(1);
            const Bytes id = peer.Read();
            if (!id.empty() && Get32(id, 0) == PeerKit::kIdentity) {
                std::lock_guard<std::mutex> g(all.lock);
                ++all.identities;
                all.placed.notify_all();
            }
            peer.ReadUntilClosed();
        }
        std::lock_guard<std::mutex> g(all.lock);
        all.open.erase(peer.Descriptor());
    }
}

}  // namespace

TEST_F(AgentTest, TheOwnerLogsInPastSilentConnectionsAndAReconnectingStranger) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetTotal(3));
    Strangers all;
    std::vector<std::thread> strangers;
    // Eight silent connections, two from each of four sources (the most a
    // source may hold), and a ninth that comes back from four more.
    for (int i = 0; i < 8; ++i)
        strangers.emplace_back(HoldPlaces, agent.Port(),
                               std::vector<std::string>{"127.0.0." + std::to_string(2 + i / 2)},
                               std::ref(all));
    strangers.emplace_back(
        HoldPlaces, agent.Port(),
        std::vector<std::string>{"127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"},
        std::ref(all));
    // Every place is taken before the owner comes: eight strangers were
    // given the agent's identity.
    {
        std::unique_lock<std::mutex> g(all.lock);
        ASSERT_TRUE(all.placed.wait_for(g, std::chrono::seconds(60), [&] {
            return all.identities >= 8;
        })) << "the strangers never held the places";
    }
    for (int round = 0; round < 50; ++round) {
        // A real peer tries again when dropped before its login: at most
        // three connections in a row.
        bool in = false;
        int tries = 0;
        while (!in && tries < 3) {
            ++tries;
            in = TryLogin(agent.Port(), "127.0.0.1", u"pass\u03A9").admitted;
        }
        EXPECT_TRUE(in) << "round " << round << ": the owner found no place in " << tries
                        << " connections";
    }
    const uint64_t seen = all.connects.load();
    all.End();
    for (auto& t : strangers) t.join();
    // The strangers were there all the while, and kept coming back.
    EXPECT_GT(seen, 58u);
}

TEST_F(AgentTest, RefusedLoginsSlowTheNextVerdictsOfTheirSource) {
    Network::ServerSettings s = Agent::Short();
    s.login_backoff_first = std::chrono::milliseconds(100);
    s.login_backoff_ceiling = std::chrono::milliseconds(400);
    Agent agent(u"session", s);
    agent.commit->Report(ProgressInfo().SetTotal(3));
    const char* guesser = "127.0.0.30";
    // Ten wrong guesses, each on a connection of its own and each waiting
    // for its answer (the close): the verdicts after the first wait 100,
    // 200, then 400 ms each, so ten answers take at least 3.1 s, that is
    // at most ten guesses in 3.1 s from one source.
    constexpr int kGuesses = 10;
    const auto first = Clock::now();
    for (int i = 0; i < kGuesses; ++i) {
        const Attempt a = TryLogin(agent.Port(), guesser, u"guess" + std::u16string(1, u'0' + i));
        ASSERT_TRUE(a.identity) << "guess " << i;
        EXPECT_FALSE(a.admitted) << "guess " << i;
    }
    const auto guessing = Clock::now() - first;
    EXPECT_GE(guessing, std::chrono::milliseconds(100 + 200 + 7 * 400))
        << "more than " << kGuesses << " verdicts in 3.1 s";
    // Another source is not slowed by this one (its login is admitted).
    EXPECT_TRUE(TryLogin(agent.Port(), "127.0.0.31", u"pass\u03A9").admitted);
    // While the source is slowed the right password waits as long as a
    // wrong one: each verdict comes at least the ceiling after the one
    // before, whose answer (the close) came after the refused delay.
    const auto spacing = s.login_backoff_ceiling / 2;
    auto t = Clock::now();
    EXPECT_FALSE(TryLogin(agent.Port(), guesser, u"wrong").admitted);
    EXPECT_GE(Clock::now() - t, spacing);
    t = Clock::now();
    EXPECT_TRUE(TryLogin(agent.Port(), guesser, u"pass\u03A9").admitted)
        << "the right password was refused after the back-off";
    EXPECT_GE(Clock::now() - t, spacing)
        << "the right password was answered sooner than a wrong one";
    // Its verdict ended the back-off: the next login is admitted too.
    EXPECT_TRUE(TryLogin(agent.Port(), guesser, u"pass\u03A9").admitted);
}

TEST_F(AgentTest, APeerThatNeverReadsHoldsUpNoOtherPeer) {
    // A send that waits for a peer would wait for ten minutes here; the
    // queue's bound closes the peer that does not read instead.
    Network::ServerSettings s = Agent::Short();
    s.send_timeout = std::chrono::minutes(10);
    s.send_queue_limit = 64 * 1024;
    Agent agent(u"session", s);
    agent.commit->Report(ProgressInfo().SetTotal(1));
    const Bytes ask_all = MakePacket(PeerKit::kProgressRequest,
                                     Words({0, 0x100000 | ProgressInfo::Total | ProgressInfo::Done |
                                                   ProgressInfo::Title | ProgressInfo::Status}));
    auto stalled = agent.Admitted();
    stalled->Send(ask_all);
    ASSERT_EQ(Get32(stalled->Read(), 0), PeerKit::kReport);
    auto watcher = agent.Admitted();
    watcher->Send(ask_all);
    ASSERT_EQ(Get32(watcher->Read(), 0), PeerKit::kReport);
    // 8 KiB reports, far more than the socket buffers and the queue hold.
    const Processor::String title(std::u16string(4096, u'x').c_str());
    constexpr uint32_t kSteps = 4000;
    for (uint32_t i = 1; i <= kSteps; ++i) {
        agent.commit->Report(ProgressInfo().SetTotal(kSteps).SetDone(i).SetTitle(title));
        // The watcher sees every step as it is made.
        Bytes r;
        do {
            r = watcher->Read();
            ASSERT_GE(r.size(), 94u) << "the watcher lost its connection at step " << i;
        } while (Get32(r, Network::Report::kDone) != i);
    }
    agent.commit->Report(ProgressInfo().SetStatus(ProgressInfo::kSucceeded));
    Bytes last;
    do {
        last = watcher->Read();
        ASSERT_GE(last.size(), 94u);
    } while (Get32(last, Network::Report::kStatus) != uint32_t(ProgressInfo::kSucceeded));
    // The one that never read was closed, and only it.
    agent.recorder->WaitClosed(1);
    EXPECT_EQ(agent.server->ConnectionCount(), 1u);
    EXPECT_TRUE(stalled->ReadUntilClosed());
}

TEST_F(AgentTest, StopSendsTheQueuedReportsAndTheLastOneBeforeItCloses) {
    Agent agent;
    agent.commit->Report(ProgressInfo().SetDone(1));
    auto peer = agent.Admitted();
    peer->Send(MakePacket(
        PeerKit::kProgressRequest,
        Words({0, 0x100000 | ProgressInfo::Done | ProgressInfo::Title | ProgressInfo::Status})));
    const Bytes first = peer->Read();
    ASSERT_GE(first.size(), 94u);
    ASSERT_EQ(Get32(first, 0), PeerKit::kReport);
    // The peer reads nothing while the run makes its reports: more than
    // the socket buffers take, less than the queue's bound.
    const Processor::String title(std::u16string(4096, u'y').c_str());
    for (uint32_t i = 2; i <= 101; ++i)
        agent.commit->Report(ProgressInfo().SetDone(i).SetTitle(title));
    agent.commit->Report(ProgressInfo().SetStatus(ProgressInfo::kSucceeded));
    std::thread stop([&] { agent.server->Stop(); });
    Bytes last;
    uint32_t reports = 0;
    for (Bytes p = peer->Read(); !p.empty(); p = peer->Read()) {
        ASSERT_EQ(Get32(p, 0), PeerKit::kReport);
        ++reports;
        last = p;
    }
    stop.join();
    EXPECT_EQ(reports, 101u) << "reports were lost at the close";
    ASSERT_GE(last.size(), 94u);
    EXPECT_EQ(Get32(last, Network::Report::kStatus), uint32_t(ProgressInfo::kSucceeded));
    EXPECT_EQ(Get32(last, Network::Report::kDone), 101u);
}
