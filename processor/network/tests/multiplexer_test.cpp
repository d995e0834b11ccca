// The select loops and their pool, over socket pairs of the tests' own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "processor/network/multiplexer.h"

using Network::Multiplexer;
using Network::MultiplexerPool;

namespace {

// One end of a socket pair; reading it counts and signals.
class PairSocket : public Network::Socket {
public:
    PairSocket() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        fd_ = fds[0];
        peer_ = fds[1];
    }
    ~PairSocket() override { ::close(peer_); }
    void Poke() { EXPECT_EQ(::write(peer_, "x", 1), 1); }
    void OnReadable() override {
        char b[16];
        [[maybe_unused]] ssize_t n = ::read(fd_, b, sizeof b);
        if (on_read) on_read(*this);
        std::lock_guard<std::mutex> g(m_);
        ++reads_;
        cv_.notify_all();
    }
    void WaitReads(int n) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return reads_ >= n; });
    }
    std::function<void(PairSocket&)> on_read;
    int peer_ = -1;

private:
    std::mutex m_;
    std::condition_variable cv_;
    int reads_ = 0;
};

}  // namespace

TEST(Multiplexer, ServesEveryReadySocketAndLetsAHandlerRemoveItself) {
    // Sockets outlive the loop that watches them.
    PairSocket a, b;
    Multiplexer m;
    ASSERT_TRUE(m.Add(&a));
    ASSERT_TRUE(m.Add(&b));
    a.Poke();
    b.Poke();
    a.WaitReads(1);
    b.WaitReads(1);
    // Removing from within its own handler, on the loop thread.
    b.on_read = [&m](PairSocket& s) { m.Remove(&s); };
    b.Poke();
    b.WaitReads(2);
    EXPECT_FALSE(m.Has(&b));
    a.Poke();
    a.WaitReads(2);
    EXPECT_EQ(m.Count(), 1u);
}

TEST(Multiplexer, ABadDescriptorLeavesTheSet) {
    PairSocket a, gone, c;
    Multiplexer m;
    ASSERT_TRUE(m.Add(&a));
    ASSERT_TRUE(m.Add(&gone));
    // Closed behind the loop's back; the next wake makes select fail on it.
    ::close(gone.Descriptor());
    a.Poke();
    a.WaitReads(1);
    // Either the wait already failed or it will: a change forces a new one.
    // (c was made before the close, so that it cannot take the number.)
    ASSERT_TRUE(m.Add(&c));
    c.Poke();
    c.WaitReads(1);
    EXPECT_EQ(m.Dropped(), 1u);
    EXPECT_FALSE(m.Has(&gone));
}

TEST(Multiplexer, RefusesADescriptorPastTheSelectSet) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1100)
        GTEST_SKIP() << "the descriptor limit (" << limit.rlim_max << ") stays below 1100";
    const rlimit saved = limit;
    limit.rlim_cur = 1100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    PairSocket s;
    class Raised : public Network::Socket {
    public:
        explicit Raised(int fd) : Socket(fd) {}
        void OnReadable() override {}
    } raised(::dup2(s.Descriptor(), 1050));
    ASSERT_EQ(raised.Descriptor(), 1050);
    Multiplexer m;
    EXPECT_FALSE(m.Add(&raised));
    EXPECT_EQ(m.Count(), 0u);
    raised.Close();
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(MultiplexerPool, FillsSixteenPerLoopGathersBackAndKeepsOneSpare) {
    std::vector<std::unique_ptr<PairSocket>> s;
    for (int i = 0; i < 40; ++i) s.push_back(std::make_unique<PairSocket>());
    MultiplexerPool pool;
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(pool.Add(s[i].get()));
    EXPECT_EQ(pool.Counts(), (std::vector<size_t>{16, 1}));
    // The seventeenth is served by the second loop.
    s[16]->Poke();
    s[16]->WaitReads(1);
    // Down to 7 on the first: they move to the second as far as it has room.
    for (int i = 0; i < 9; ++i) pool.Remove(s[i].get());
    EXPECT_EQ(pool.Counts(), (std::vector<size_t>{0, 8}));
    EXPECT_TRUE(pool.HasSpare());
    for (int i = 9; i < 16; ++i) {
        s[i]->Poke();
        s[i]->WaitReads(1);
    }
    // Another loop emptied while a spare exists is deleted.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(pool.Add(s[17 + i].get()));
    EXPECT_EQ(pool.Counts(), (std::vector<size_t>{9, 8}));
    EXPECT_FALSE(pool.HasSpare());
    for (int i = 9; i < 17; ++i) pool.Remove(s[i].get());
    EXPECT_EQ(pool.Counts(), (std::vector<size_t>{9, 0}));
    EXPECT_TRUE(pool.HasSpare());
    for (int i = 0; i < 9; ++i) pool.Remove(s[17 + i].get());
    EXPECT_EQ(pool.Counts(), (std::vector<size_t>{0}));
    EXPECT_TRUE(pool.HasSpare());
}

namespace {

// A handler of a waits until another thread has begun a change of a's loop,
// then asks the pool for a change of its own. Exits 0 when both changes
// were made and every socket is served.
[[noreturn]] void HandlerCallsBackWhileItsLoopIsPaused() {
    std::thread watchdog([] {
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::_Exit(3);
    });
    watchdog.detach();
    PairSocket a, late, other;
    MultiplexerPool pool;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, go_on = false;
    a.on_read = [&](PairSocket&) {
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return go_on; });
        g.unlock();
        pool.Add(&late);
    };
    if (!pool.Add(&a)) std::_Exit(4);
    a.Poke();
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return entered; });
    }
    // Joins a's loop, which is held in the handler.
    std::thread changer([&] { pool.Add(&other); });
    // Lets the changer reach its pause; the outcome does not depend
    // on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard<std::mutex> g(m);
        go_on = true;
        cv.notify_all();
    }
    changer.join();
    a.WaitReads(1);
    // Both changes were made, and both sockets are served.
    late.Poke();
    late.WaitReads(1);
    other.Poke();
    other.WaitReads(1);
    const auto counts = pool.Counts();
    std::_Exit(counts == std::vector<size_t>{3} ? 0 : 5);
}

}  // namespace

TEST(MultiplexerPool, AHandlerMayCallThePoolWhileAnotherThreadPausesItsLoop) {
    // Run apart: before the mend this hangs for ever, and a hung thread
    // cannot be ended from inside the test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(HandlerCallsBackWhileItsLoopIsPaused(), ::testing::ExitedWithCode(0), "");
}

TEST(MultiplexerPool, AHandlerRemovingItsOwnSocketEmptiesItsLoopSafely) {
    // The last socket of a loop that is not the spare leaves from its own
    // handler: the loop cannot delete itself, and must not be called again.
    std::vector<std::unique_ptr<PairSocket>> s;
    for (int i = 0; i < 17; ++i) s.push_back(std::make_unique<PairSocket>());
    MultiplexerPool pool;
    for (auto& p : s) ASSERT_TRUE(pool.Add(p.get()));
    ASSERT_EQ(pool.Counts(), (std::vector<size_t>{16, 1}));
    // Empty the first loop: it becomes the spare, its sockets move on.
    for (int i = 0; i < 16; ++i) pool.Remove(s[i].get());
    ASSERT_EQ(pool.Counts(), (std::vector<size_t>{0, 1}));
    s[16]->on_read = [&pool](PairSocket& self) { pool.Remove(&self); };
    s[16]->Poke();
    s[16]->WaitReads(1);
    // A later change elsewhere deletes the retired loop.
    PairSocket fresh;
    ASSERT_TRUE(pool.Add(&fresh));
    fresh.Poke();
    fresh.WaitReads(1);
    EXPECT_EQ(pool.Counts(), (std::vector<size_t>{1}));
    // Made after the pool: it leaves before it goes.
    pool.Remove(&fresh);
}

namespace {

// With one descriptor left no new loop can make its wake pipe: the socket
// must be refused, not taken and never served. Once descriptors are free
// again it is taken and served. Exits 0 when so.
[[noreturn]] void AddWithoutDescriptorsForAWakePipe() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
    limit.rlim_cur = 128;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
    PairSocket s;
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    if (held.empty()) std::_Exit(2);
    ::close(held.back());
    held.pop_back();
    MultiplexerPool pool;
    if (pool.Add(&s)) std::_Exit(3);
    if (!pool.Counts().empty()) std::_Exit(4);
    for (int fd : held) ::close(fd);
    if (!pool.Add(&s)) std::_Exit(5);
    s.Poke();
    s.WaitReads(1);
    pool.Remove(&s);
    std::_Exit(0);
}

}  // namespace

TEST(MultiplexerPool, ASocketNoLoopCanServeIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AddWithoutDescriptorsForAWakePipe(), ::testing::ExitedWithCode(0), "");
}
