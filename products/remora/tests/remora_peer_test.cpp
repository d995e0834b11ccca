// remora_peer as a person runs it, against an agent the case plays itself
// from the protocol on a loopback port of its own: a connection closed
// before the identity is made again, the run's last report is its end
// (status 0), a connection that breaks before the end is a failure
// (status 1), and an agent that never gives its identity is given up on
// after a bounded number of tries.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "processor/network/protocol.h"
#include "processor/platform.h"
#include "processor/progress.h"
#include "testkit/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
    return v;
}

Bytes Identity() {
    Bytes p(Network::Packet::kIdentitySize, 0);
    Put32(p, 0, Network::Packet::kIdentity);
    Put32(p, 4, Network::Packet::kIdentitySize);
    std::memcpy(p.data() + 8, "c0ffee00-1111-2222-3333-444455556666", 36);
    return p;
}

Bytes Report(uint32_t status, uint32_t done, uint32_t total) {
    Bytes p(Network::Report::kFixedSize, 0);
    Put32(p, 0, Network::Packet::kProgressReport);
    Put32(p, 4, Network::Report::kFixedSize);
    Put32(p, Network::Report::kMask,
          Processor::ProgressInfo::Status | Processor::ProgressInfo::Total |
              Processor::ProgressInfo::Done);
    Put32(p, Network::Report::kStatus, status);
    Put32(p, Network::Report::kTotal, total);
    Put32(p, Network::Report::kDone, done);
    return p;
}

bool SendAll(int fd, const Bytes& b) {
    return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
}

// One whole packet from the peer; false when the connection ended first.
bool ReadPacket(int fd, Bytes& out) {
    out.assign(8, 0);
    size_t got = 0;
    auto fill = [&](size_t want) {
        while (got < want) {
            const ssize_t n = ::recv(fd, out.data() + got, want - got, 0);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    };
    if (!fill(8)) return false;
    const uint32_t length = Get32(out, 4);
    if (length < 8 || length > 65536) return false;
    out.resize(length);
    return fill(length);
}

// What the played agent does with its connections, in order.
enum class Plays {
    kCloseBeforeIdentity,  // accept and close at once
    kRunToItsEnd,          // identity, the login and the request read, reports, the last one final
    kBreakDuringTheRun,    // identity, login, one report, then a report cut short
};

class PlayedAgent {
public:
    explicit PlayedAgent(std::vector<Plays> plays) : plays_(std::move(plays)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PlayedAgent() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    uint16_t Port() const { return port_; }
    size_t Accepted() const { return accepted_.load(); }
    bool LoginSeen() const { return login_.load(); }

private:
    void Serve() {
        for (size_t i = 0;; ++i) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            accepted_.fetch_add(1);
            const Plays play = plays_[std::min(i, plays_.size() - 1)];
            if (play != Plays::kCloseBeforeIdentity) Run(fd, play);
            ::close(fd);
        }
    }
    void Run(int fd, Plays play) {
        Bytes p;
        if (!SendAll(fd, Identity()) || !ReadPacket(fd, p)) return;
        login_.store(Get32(p, 0) == Network::Packet::kLogin);
        if (!ReadPacket(fd, p) || Get32(p, 0) != Network::Packet::kProgressRequest) return;
        if (!SendAll(fd, Report(Processor::ProgressInfo::kRunning, 1, 3))) return;
        if (play == Plays::kBreakDuringTheRun) {
            // The stream ends inside a report: the peer must not take that
            // for the run's end.
            Bytes cut = Report(Processor::ProgressInfo::kRunning, 2, 3);
            cut.resize(20);
            SendAll(fd, cut);
            return;
        }
        SendAll(fd, Report(Processor::ProgressInfo::kRunning, 2, 3));
        SendAll(fd, Report(Processor::ProgressInfo::kSucceeded, 3, 3));
    }

    std::vector<Plays> plays_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<size_t> accepted_{0};
    std::atomic<bool> login_{false};
};

Platform::RunResult RunPeer(uint16_t port, TestSupport::TempDir& dir) {
    const std::string password = dir.Write("password", "pass\n");
    Platform::RunOptions o;
    o.redirect_program = false;
    return Platform::Run({REMORA_PEER, "--port", std::to_string(port), "--user", "admin",
                          "--password-file", password},
                         o);
}

}  // namespace

TEST(RemoraPeer, ClosedBeforeTheIdentityItConnectsAgainAndTheLastReportEndsTheRun) {
    PlayedAgent agent(
        {Plays::kCloseBeforeIdentity, Plays::kCloseBeforeIdentity, Plays::kRunToItsEnd});
    ASSERT_NE(agent.Port(), 0);
    TestSupport::TempDir dir;
    const Platform::RunResult r = RunPeer(agent.Port(), dir);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(agent.Accepted(), 3u);
    EXPECT_TRUE(agent.LoginSeen());
    EXPECT_NE(r.out.find("identity: c0ffee00-1111-2222-3333-444455556666"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("done 2 of 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the run ended: succeeded"), std::string::npos) << r.out;
}

TEST(RemoraPeer, AConnectionThatBreaksBeforeTheEndIsAFailure) {
    PlayedAgent agent({Plays::kBreakDuringTheRun});
    ASSERT_NE(agent.Port(), 0);
    TestSupport::TempDir dir;
    const Platform::RunResult r = RunPeer(agent.Port(), dir);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("the run ended"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the connection broke before the end of the run"), std::string::npos)
        << r.err;
}

TEST(RemoraPeer, AnAgentThatNeverGivesItsIdentityIsGivenUpOnAfterItsTries) {
    PlayedAgent agent({Plays::kCloseBeforeIdentity});
    ASSERT_NE(agent.Port(), 0);
    TestSupport::TempDir dir;
    const Platform::RunResult r = RunPeer(agent.Port(), dir);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(agent.Accepted(), 10u);
    EXPECT_NE(r.err.find("no identity from the agent"), std::string::npos) << r.err;
}
