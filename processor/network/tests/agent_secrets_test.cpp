// What the agent keeps of a login and of a hostile frame: once a login has
// been judged, no byte of the presented password (as UTF-16LE units or as
// its UTF-8 bytes) is left anywhere in the process's writable memory, none
// reaches a trace file, and a header claiming 2 GiB costs no memory.
//
// The passwords are drawn at run time and held by the test only masked, so
// that the scan finds the agent's copies, never the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

#include "file/posix_dir.h"
#include "processor/network/agent_handlers.h"
#include "processor/network/login.h"
#include "processor/network/server.h"
#include "processor/network/tests/peer.h"
#include "processor/random.h"
#include "processor/resources/file_trace.h"
#include "processor/trace.h"
#include "testkit/masked_secret.h"
#include "testkit/temp_dir.h"

// Every allocation of the process is seen, so that the largest one made
// while a hostile frame is handled can be judged.
namespace {
std::atomic<bool> watch_allocations{false};
std::atomic<size_t> largest_allocation{0};

void* Allocate(size_t size) {
    if (watch_allocations.load(std::memory_order_relaxed)) {
        size_t seen = largest_allocation.load(std::memory_order_relaxed);
        while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
        }
    }
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

using PeerKit::Bytes;

constexpr uint8_t kMask = TestSupport::kSecretMask;
using Masked = TestSupport::MaskedSecret;
using TestSupport::FindInProcessMemory;

Masked DrawPassword(size_t letters) {
    return TestSupport::DrawMaskedSecret(letters);
}

bool Holds(const uint8_t* data, size_t size, const Bytes& masked) {
    return TestSupport::HoldsMasked(data, size, masked);
}

Bytes Tail(const Bytes& masked) {
    return Bytes(masked.begin() + masked.size() / 2, masked.end());
}

// A login packet; a credential block padded past two receive blocks makes
// the framer collect it across reads, a short one is delivered straight
// from the receive block.
Bytes LoginPacket(const std::u16string& user, const Masked& password, size_t padded) {
    Bytes block;
    auto unit = [&block](uint16_t u) {
        block.push_back(uint8_t(u));
        block.push_back(uint8_t(u >> 8));
    };
    block.reserve(padded);
    for (char16_t u : user) unit(u);
    unit(0);
    for (uint8_t m : password.utf8) unit(uint8_t(m ^ kMask));
    unit(0);
    while (block.size() < padded) unit(0);
    Bytes packet;
    packet.reserve(8 + block.size());
    PeerKit::Put32(packet, PeerKit::kLogin);
    PeerKit::Put32(packet, uint32_t(8 + block.size()));
    packet.insert(packet.end(), block.begin(), block.end());
    Network::WipeBytes(block.data(), block.size());
    return packet;
}

class Seen : public Network::ServerHandler {
public:
    void OnConnectionState(Network::Connection&, int state) override {
        std::lock_guard<std::mutex> g(m_);
        if (state == Network::kClosed) ++closed_;
        cv_.notify_all();
    }
    void OnPacket(Network::Connection& c, const Network::PacketView&) override {
        std::lock_guard<std::mutex> g(m_);
        ++packets_;
        admitted_ = c.Admitted();
        cv_.notify_all();
    }
    bool SeesUnadmitted() const override { return true; }
    bool Wait(size_t packets, size_t closed) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(30),
                            [&] { return packets_ >= packets && closed_ >= closed; });
    }
    bool LastAdmitted() {
        std::lock_guard<std::mutex> g(m_);
        return admitted_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    size_t packets_ = 0;
    size_t closed_ = 0;
    bool admitted_ = false;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(AgentSecrets, NoCopyOfAJudgedPasswordIsLeftInMemoryOrInATraceFile) {
    TestSupport::TempDir tmp;
    posix_dir folder(tmp.Path());
    std::unique_ptr<Processor::FileTrace> trace(
        Processor::FileTrace::create(&folder, Processor::String(u"agent.log"), false));
    ASSERT_TRUE(trace);
    trace->attach();
    const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);

    struct Case {
        const char* what;
        bool right;
        size_t padded;
    };
    const Case cases[] = {
        {"refused, across reads", false, 20000},
        {"accepted, across reads", true, 20000},
        // The packet after it overwrites only the block's first bytes.
        {"accepted, in one read", true, 0},
    };
    std::vector<Masked> judged;
    for (const Case& c : cases) {
        const Masked configured = DrawPassword(24);
        const Masked presented = c.right ? configured : DrawPassword(24);
        std::shared_ptr<Network::Server> server;
        {
            std::u16string clear;
            clear.reserve(configured.utf8.size());
            for (uint8_t m : configured.utf8) clear.push_back(char16_t(m ^ kMask));
            Network::ServerSettings s;
            s.port = 0;
            s.refused_delay = std::chrono::milliseconds(20);
            server = std::make_shared<Network::Server>(s);
            server->AddHandler(std::make_shared<Network::LoginHandler>(u"admin", clear));
            Network::WipeBytes(clear.data(), clear.capacity() * sizeof(char16_t));
        }
        auto seen = std::make_shared<Seen>();
        server->AddHandler(seen);
        ASSERT_TRUE(server->Start());
        PeerKit::Peer peer(server->Port());
        Bytes login = LoginPacket(u"admin", presented, c.padded);
        ASSERT_TRUE(peer.Send(login));
        Network::WipeBytes(login.data(), login.size());
        if (c.right) {
            // A packet after the login.
            ASSERT_TRUE(peer.Send(PeerKit::MakePacket(PeerKit::kCancel, PeerKit::Words({0}))));
            ASSERT_TRUE(seen->Wait(2, 0)) << c.what;
            // That one may have come in the login's read; one sent after it
            // was seen comes in a read of its own, after that one's wipe.
            ASSERT_TRUE(peer.Send(PeerKit::MakePacket(PeerKit::kCancel, PeerKit::Words({0}))));
            ASSERT_TRUE(seen->Wait(3, 0)) << c.what;
            EXPECT_TRUE(seen->LastAdmitted()) << c.what;
        } else {
            ASSERT_TRUE(seen->Wait(1, 1)) << c.what;
        }
        // The second half alone: freeing a block overwrites its first bytes.
        EXPECT_EQ(FindInProcessMemory(Tail(presented.utf16)), "") << c.what << ": UTF-16 units";
        EXPECT_EQ(FindInProcessMemory(Tail(presented.utf8)), "") << c.what << ": UTF-8 bytes";
        server->Stop();
        judged.push_back(presented);
    }

    Processor::Trace::dispatch(Processor::Trace::Level::Error, Processor::Trace::Module::General, 1,
                               u"end of the logins");
    Processor::Trace::setLevel(level);
    trace->detach();
    trace.reset();
    const std::string log = ReadAll(tmp.Path() + "/agent.log");
    // The file is the one the events went to.
    ASSERT_NE(log.find("end of the logins"), std::string::npos);
    for (const Masked& m : judged) {
        EXPECT_FALSE(Holds(reinterpret_cast<const uint8_t*>(log.data()), log.size(), m.utf8));
        EXPECT_FALSE(Holds(reinterpret_cast<const uint8_t*>(log.data()), log.size(), m.utf16));
    }
}

TEST(AgentSecrets, AHeaderClaiming2GiBCostsNoMemory) {
    Network::ServerSettings s;
    s.port = 0;
    auto server = std::make_shared<Network::Server>(s);
    auto seen = std::make_shared<Seen>();
    server->AddHandler(seen);
    ASSERT_TRUE(server->Start());
    auto rss = [] {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
        return 0ull;
    };
    const unsigned long long before_kib = rss();
    largest_allocation.store(0);
    watch_allocations.store(true);
    {
        PeerKit::Peer peer(server->Port());
        // The header and a first piece of the claimed payload.
        Bytes frame = PeerKit::Words({PeerKit::kLogin, 0x7FFFFFFF});
        frame.resize(4096, 0x41);
        ASSERT_TRUE(peer.Send(frame));
        EXPECT_TRUE(peer.ReadUntilClosed());
    }
    ASSERT_TRUE(seen->Wait(0, 1));
    watch_allocations.store(false);
    const unsigned long long after_kib = rss();
    // Nothing near the claimed size was asked for, nor taken.
    EXPECT_LT(largest_allocation.load(), size_t(128 * 1024));
    EXPECT_LT(after_kib, before_kib + 8 * 1024) << "VmRSS grew from " << before_kib << " KiB";
    server->Stop();
}
