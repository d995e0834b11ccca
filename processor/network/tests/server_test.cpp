// The server as its handlers see it: server states 2, 3 and 4 around a run,
// each connection's states 1, 2 and 3 once each and in order, packets in the
// order sent, and a stop that closes every open connection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "processor/network/server.h"
#include "processor/network/tests/peer.h"

using PeerKit::Bytes;
using PeerKit::MakePacket;
using PeerKit::Words;

namespace {

// Records what a server tells its handler and checks one whole run, from construction to stop,
// against the record. The callbacks append under one mutex and wake a condition variable; the test
// blocks until enough has been heard, then compares copies taken under the same mutex. Two
// loopback peers provide the connections: one sends packets, both read a broadcast, and both must
// find their stream closed after the stop.
class StateLog : public Network::ServerHandler {
public:
    void OnServerState(int state) override {
        std::lock_guard<std::mutex> g(m_);
        server_states_.push_back(state);
        cv_.notify_all();
    }
    void OnConnectionState(Network::Connection& c, int state) override {
        std::lock_guard<std::mutex> g(m_);
        // Indexing creates the entry with a connection's first state, so the size of the map is
        // the number of connections heard of. WaitRunning relies on this.
        states_[c.Key()].push_back(state);
        cv_.notify_all();
    }
    void OnPacket(Network::Connection& c, const Network::PacketView& p) override {
        std::lock_guard<std::mutex> g(m_);
        // Copies the bytes out of the view, so the record does not depend on how long they stay in
        // place.
        packets_[c.Key()].emplace_back(p.bytes, p.bytes + p.length);
        cv_.notify_all();
    }
    // The peers below never log in, yet their states and packets are expected in the record.
    bool SeesUnadmitted() const override { return true; }

    // Counts connections with some recorded state, without looking at which. Entries are not
    // removed, so closed ones count too. There is no time limit.
    void WaitRunning(size_t connections) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return states_.size() >= connections; });
    }
    void WaitPackets(size_t n) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] {
            size_t all = 0;
            for (auto& [k, v] : packets_) all += v.size();
            return all >= n;
        });
    }
    std::vector<int> ServerStates() {
        std::lock_guard<std::mutex> g(m_);
        return server_states_;
    }
    std::map<uint64_t, std::vector<int>> States() {
        std::lock_guard<std::mutex> g(m_);
        return states_;
    }
    std::map<uint64_t, std::vector<Bytes>> Packets() {
        std::lock_guard<std::mutex> g(m_);
        return packets_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> server_states_;
    std::map<uint64_t, std::vector<int>> states_;
    std::map<uint64_t, std::vector<Bytes>> packets_;
};

}  // namespace

TEST(Server, HandlersHearEveryStateOnceInOrderAndStopClosesEveryConnection) {
    Network::ServerSettings settings;
    // Port 0 lets the system pick a free port, which is read back below.
    settings.port = 0;
    auto server = std::make_shared<Network::Server>(settings);
    ASSERT_TRUE(server->Listening());
    ASSERT_NE(server->Port(), 0) << "the port the system chose";
    auto log = std::make_shared<StateLog>();
    server->AddHandler(log);
    EXPECT_TRUE(log->ServerStates().empty()) << "nothing before start";
    ASSERT_TRUE(server->Start());
    // Read without waiting: the running state has to be reported before Start returns.
    EXPECT_EQ(log->ServerStates(), std::vector<int>{Network::kServerRunning});

    PeerKit::Peer a(server->Port()), b(server->Port());
    ASSERT_TRUE(a.Connected() && b.Connected());
    // A connect can succeed before the server has accepted, so the count is checked only after the
    // handler has heard of both.
    log->WaitRunning(2);
    EXPECT_EQ(server->ConnectionCount(), 2u);
    for (auto& [key, states] : log->States()) {
        EXPECT_EQ(states, std::vector<int>{Network::kRunning}) << key;
        EXPECT_NE(server->Find(key), nullptr) << key;
    }
    EXPECT_EQ(server->Find(0xFFFFFFFFFFFFull), nullptr);

    // Three packets in one write, one of them of a type nobody knows.
    const std::vector<Bytes> sent = {MakePacket(20001, Words({0, 1})), MakePacket(77, {}),
                                     MakePacket(20002, Words({5}))};
    // 16, 8 and 12 bytes in one stream of 36: the server has to cut it by the length in each
    // header.
    Bytes stream;
    for (const Bytes& p : sent) stream.insert(stream.end(), p.begin(), p.end());
    ASSERT_TRUE(a.Send(stream));
    log->WaitPackets(3);
    const auto packets = log->Packets();
    ASSERT_EQ(packets.size(), 1u) << "only the sender's connection";
    EXPECT_EQ(packets.begin()->second, sent);

    const Bytes hello = MakePacket(40003, Words({0}));
    EXPECT_TRUE(server->SendToAll(hello.data(), hello.size()));
    EXPECT_EQ(a.Read(), hello);
    EXPECT_EQ(b.Read(), hello);

    server->Stop();
    EXPECT_EQ(server->ConnectionCount(), 0u);
    // Also read without waiting, so the stop must have reported everything by the time it returns.
    EXPECT_EQ(log->ServerStates(),
              (std::vector<int>{Network::kServerRunning, Network::kServerStopping,
                                Network::kServerStopped}));
    const auto states = log->States();
    ASSERT_EQ(states.size(), 2u);
    for (auto& [key, s] : states) {
        EXPECT_EQ(s, (std::vector<int>{Network::kRunning, Network::kLoopEnded, Network::kClosed}))
            << key;
        EXPECT_EQ(server->Find(key), nullptr) << key;
    }
    EXPECT_TRUE(a.ReadUntilClosed());
    EXPECT_TRUE(b.ReadUntilClosed());
    EXPECT_FALSE(server->SendToAll(hello.data(), hello.size())) << "no connection left";
}
