// The agent's server as the agent sets it up, over loopback on a port the
// system picks, with a real commit and progress keeper, and a recorder
// handler (added last) that the tests wait on: when it has seen a packet,
// every other handler has acted on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_state.h"
#include "processor/network/agent_handlers.h"
#include "processor/network/server.h"
#include "processor/network/tests/peer.h"

namespace AgentKit {

inline std::atomic<uint64_t>& FakeNow() {
    static std::atomic<uint64_t> now{1000};
    return now;
}
inline uint64_t FakeSeconds() {
    return FakeNow().load();
}

class Recorder : public Network::ServerHandler {
public:
    void OnConnectionState(Network::Connection&, int state) override {
        std::lock_guard<std::mutex> g(m_);
        if (state == Network::kClosed) ++closed_;
        cv_.notify_all();
    }
    void OnPacket(Network::Connection&, const Network::PacketView&) override {
        std::lock_guard<std::mutex> g(m_);
        ++packets_;
        cv_.notify_all();
    }
    bool SeesUnadmitted() const override { return true; }
    void WaitPackets(size_t n) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return packets_ >= n; });
    }
    void WaitClosed(size_t n) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return closed_ >= n; });
    }
    // A guard for the case that fails: false after the seconds.
    bool WaitClosedUpTo(size_t n, int seconds) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(seconds), [&] { return closed_ >= n; });
    }
    size_t Packets() {
        std::lock_guard<std::mutex> g(m_);
        return packets_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    size_t packets_ = 0;
    size_t closed_ = 0;
};

struct Agent {
    explicit Agent(const std::u16string& session = u"0123456789abcdef0123456789abcdef0123",
                   Network::ServerSettings settings = Short()) {
        settings.port = 0;
        server = std::make_shared<Network::Server>(settings);
        server->AddHandler(std::make_shared<Network::LoginHandler>(u"admin", u"pass\u03A9"));
        server->AddHandler(std::make_shared<Network::IdentityHandler>(session, commit));
        sink = Processor::AutoRef<Network::ProgressSink>(
            new Network::ProgressSink(server, &FakeSeconds));
        commit->AddHandler(sink);
        server->AddHandler(recorder);
        EXPECT_TRUE(server->Start());
    }
    ~Agent() {
        commit->RemoveHandler(sink);
        server->Stop();
    }
    static Network::ServerSettings Short() {
        Network::ServerSettings s;
        s.refused_delay = std::chrono::milliseconds(20);
        return s;
    }
    uint16_t Port() const { return server->Port(); }
    // A peer that has read the identity packet and logged in.
    std::unique_ptr<PeerKit::Peer> Admitted() {
        auto p = std::make_unique<PeerKit::Peer>(Port());
        EXPECT_EQ(PeerKit::Get32(p->Read(), 0), PeerKit::kIdentity);
        p->Login(u"admin", u"pass\u03A9");
        return p;
    }

    Processor::AutoRef<DaProcessor::CommitImpl> commit{new DaProcessor::CommitImpl};
    std::shared_ptr<Network::Server> server;
    Processor::AutoRef<Network::ProgressSink> sink;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override { DaProcessor::CancelFlag().store(0); }
    void TearDown() override { DaProcessor::CancelFlag().store(0); }
};

}  // namespace AgentKit
