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
//
// The pool makes its changes one at a time on whichever thread asks while no
// change is under way, and never holds its mutex while it pauses a loop: a
// readable handler may call back into the pool. A loop thread that asks
// while another change is under way does not wait (the change under way may
// be pausing that very loop): its request is queued and made after the
// current one, except that removing a socket from the asking loop's own
// multiplexer takes effect at once. Another thread waits for its request.
#pragma once

#include <sys/select.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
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

    // False for a socket without descriptor or with one past the set, and
    // when the wake pipe could not be made.
    bool Add(Socket* socket);
    // True when the socket was registered.
    bool Remove(Socket* socket);
    size_t Count();
    bool Has(Socket* socket);
    // Descriptors dropped because select found them bad.
    size_t Dropped() const noexcept { return dropped_.load(); }
    // The multiplexer whose loop runs on the calling thread, or none.
    static Multiplexer* Current() noexcept;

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

    // False for a socket whose descriptor no multiplexer can watch, or that
    // no multiplexer could take (no descriptor left for a new one's wake
    // pipe). A loop thread's request queued behind another change answers
    // true; its outcome comes later.
    bool Add(Socket* socket);
    void Remove(Socket* socket);

    // For the tests: the sockets of each multiplexer in order, and whether
    // an empty one is kept.
    std::vector<size_t> Counts();
    bool HasSpare();

private:
    struct Change {
        bool add;
        Socket* socket;
    };
    // Queues the change and makes it, or leaves it to the change under way
    // (false then: not yet made).
    bool Ask(const Change& change);
    // The calls below run with the lock held and release it around every
    // call into a multiplexer.
    void Drain(std::unique_lock<std::mutex>& held);
    void Insert(std::unique_lock<std::mutex>& held, Socket* socket);
    void Erase(std::unique_lock<std::mutex>& held, Socket* socket);
    size_t SocketsOf(const Multiplexer* m) const;
    void Delete(std::unique_lock<std::mutex>& held, Multiplexer* m);

    std::mutex lock_;
    std::condition_variable done_cv_;
    std::deque<Change> queue_;
    uint64_t asked_ = 0;
    uint64_t done_ = 0;
    bool busy_ = false;
    std::vector<std::unique_ptr<Multiplexer>> entries_;
    // Emptied from their own loop thread, which cannot join itself: deleted
    // by a later change on another thread, or with the pool.
    std::vector<std::unique_ptr<Multiplexer>> retired_;
    Multiplexer* spare_ = nullptr;
    std::map<Socket*, Multiplexer*> where_;
};

}  // namespace Network
