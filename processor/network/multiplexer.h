// Select loops that watch sockets for readability, each on a thread of its
// own, and the process's pool of them with at most 16 sockets each. When a
// socket is readable its OnReadable runs on the loop thread, one ready
// socket per step.
//
// A descriptor that does not fit a select set (1024 or more) is refused at
// registration. A descriptor that select reports bad (closed behind the
// loop's back) leaves the set, so that the loop never spins on it.
// Registration may change from any thread, the loop's own included; from
// another thread the loop is paused (stopped and joined) for the change and
// started again after it.
#pragma once

#include <sys/select.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "processor/network/socket.h"

namespace Network {

class Multiplexer {
public:
    Multiplexer();
    ~Multiplexer();
    Multiplexer(const Multiplexer&) = delete;
    Multiplexer& operator=(const Multiplexer&) = delete;

    // False for a socket without descriptor or with one past the set.
    bool Add(Socket* socket);
    void Remove(Socket* socket);
    size_t Count();
    bool Has(Socket* socket);
    // Descriptors dropped because select found them bad.
    size_t Dropped() const noexcept { return dropped_.load(); }

private:
    void Loop();
    void Pause();
    void Resume();
    bool OnLoopThread() const noexcept;
    void DropBadDescriptors();

    std::mutex pause_lock_;
    int pauses_ = 0;
    std::mutex change_lock_;
    std::set<Socket*> sockets_;
    std::map<Socket*, int> descriptors_;
    std::atomic<bool> stop_{false};
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<std::thread::id> loop_id_{};
    std::atomic<size_t> dropped_{0};
};

class MultiplexerPool {
public:
    static constexpr size_t kPerMultiplexer = 16;
    // A multiplexer left with this many or fewer hands its sockets on.
    static constexpr size_t kGatherBelow = 7;

    MultiplexerPool() = default;
    ~MultiplexerPool();
    MultiplexerPool(const MultiplexerPool&) = delete;
    MultiplexerPool& operator=(const MultiplexerPool&) = delete;

    static MultiplexerPool& Process();

    bool Add(Socket* socket);
    void Remove(Socket* socket);

    // For the tests: the sockets of each multiplexer in order, and whether
    // an empty one is kept.
    std::vector<size_t> Counts();
    bool HasSpare();

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<Multiplexer>> entries_;
    Multiplexer* spare_ = nullptr;
    std::map<Socket*, Multiplexer*> where_;
};

}  // namespace Network
