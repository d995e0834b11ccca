// The agent's TCP server: a listening socket on the IPv4 wildcard address
// watched by a select loop of its own, the accepted connections watched by
// the process's multiplexer pool (at most 16 to a loop thread), the framer
// between the stream and the handlers, and the limits that keep a stranger
// from exhausting or stalling the agent:
//  - at most max_connections at a time (one already shut down but not yet
//    ended by its loop counts no more, up to twice the limit in all); when
//    every place is taken, a connection not yet admitted gives its place to
//    the newcomer (one of the source that holds the most, the oldest of
//    those; one with unread bytes or a verdict on its way last); a source
//    address holds at most max_unadmitted_per_source connections not yet
//    admitted (one whose login waits unread is not counted), a further one
//    is closed at accept, as is a descriptor that would not fit a select set
//    (1024 or more);
//  - a connection that has not sent its login within admit_timeout is
//    closed, and one whose login was refused is closed after refused_delay;
//  - after a refused login, the verdict on the next login from that source
//    waits login_backoff_first, doubling with every further refusal up to
//    login_backoff_ceiling; the wait comes before the answer, whatever the
//    answer, so that right and wrong passwords take the same time while a
//    source is slowed; a source quiet for login_backoff_forget is forgotten;
//  - a frame longer than the framer's bound closes its connection;
//  - a send never blocks: the packet is written as far as the socket takes
//    it and the rest queued on its connection, whole packets in order; the
//    server's watch thread writes the queues as the sockets take them. A
//    connection whose queue passes send_queue_limit, or whose queue has not
//    moved for send_timeout, is closed. So a peer that stops reading holds
//    up nobody but itself.
// Until a connection is admitted its packets reach only the handlers that
// ask for them (the login check); nothing else sees them. Packets that come
// while a login's verdict waits are held (within a bound) and delivered once
// it is admitted, or dropped when it is refused.
//
// Handlers are called synchronously on the thread that read the data or
// changed the state (the loop thread of the connection's multiplexer, the
// accepting loop for the start of a connection, or the watch thread for the
// packets held behind a delayed verdict), over a snapshot of the handler set
// taken under the server's mutex and released before the calls; the packets
// of one connection reach the handlers one at a time and in order.
//
// Stop sends what is queued before it closes: a connection has up to
// send_timeout to take its last packets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "processor/network/framer.h"
#include "processor/network/multiplexer.h"
#include "processor/network/protocol.h"
#include "processor/network/socket.h"

namespace Network {

struct ServerSettings {
    uint16_t port = 7654;
    uint32_t max_connections = 8;
    // A peer logs in right after the identity packet: a few seconds cover a
    // slow link, and a silent stranger holds no place for longer.
    std::chrono::milliseconds admit_timeout{5000};
    std::chrono::milliseconds refused_delay{1000};
    // How long a queue may stand still before its connection is closed.
    std::chrono::milliseconds send_timeout{10000};
    // Far above what a progress report needs (a few hundred bytes, a few a
    // second), far below what would exhaust the agent's memory.
    size_t send_queue_limit = 1024 * 1024;
    uint32_t max_unadmitted_per_source = 2;
    // A guesser gets one verdict a minute at most once slowed; the owner who
    // mistyped waits one second, then two.
    std::chrono::milliseconds login_backoff_first{1000};
    std::chrono::milliseconds login_backoff_ceiling{60000};
    std::chrono::milliseconds login_backoff_forget{600000};
};

// Connection states as the handlers see them.
enum ConnectionState : int { kSetUp = 0, kRunning = 1, kLoopEnded = 2, kClosed = 3 };
// Server states.
enum ServerState : int { kServerRunning = 2, kServerStopping = 3, kServerStopped = 4 };

class Server;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Writes the whole packet or queues what the socket does not take at
    // once; false (and the connection closed) when it is closed or its
    // queue would pass the bound.
    bool Send(const uint8_t* bytes, size_t size);
    // Equal for one connection during its life, never reused.
    uint64_t Key() const noexcept { return key_; }
    int State() const noexcept { return state_.load(); }

    bool Admitted() const noexcept { return admitted_.load(); }
    bool Refused() const noexcept { return refused_.load(); }
    // Called by the login check on the connection's reader thread.
    void Admit() noexcept;
    void Refuse() noexcept;
    // The login check's verdict, applied when the source's back-off allows
    // (at once when it is not slowed).
    void Verdict(bool accepted);
    // The peer's IPv4 address in network order (all ones for another
    // family).
    uint32_t Source() const noexcept { return source_; }
    // Bytes queued for the peer.
    size_t Queued();
    // Ends the connection; its loop tells the handlers.
    void Close() noexcept;

    // For the tests: the block each receive goes into, between receives.
    const std::vector<uint8_t>& ReceiveBlock() const noexcept { return block_; }
    const Framer& FramerOf() const noexcept { return framer_; }

private:
    friend class Server;
    class Reader : public TCPSocket {
    public:
        Reader(Connection& owner, int fd) : TCPSocket(fd), owner_(owner) {}
        void OnReadable() override { owner_.OnReadable(); }

    private:
        Connection& owner_;
    };

    Connection(Server& server, int fd, uint64_t key, uint32_t source);
    void Start();
    // Writes what the socket takes of the queue; closes the connection
    // when the queue has stood still past the send timeout or a write
    // fails. The descriptor to wait on for writing, -1 when nothing waits.
    int Flush(std::chrono::steady_clock::time_point now);
    // Closes once the queue is written (or has stood still too long).
    void CloseWhenSent() noexcept;
    // True when bytes from the peer wait to be read.
    bool HasUnread() noexcept;
    bool VerdictWaits() const noexcept { return verdict_waits_.load(); }
    // Applies a delayed verdict whose time has come; false when none.
    bool ApplyVerdictIfDue(std::chrono::steady_clock::time_point now);
    void ApplyVerdict(bool accepted);
    void Deliver(const PacketView& packet);
    void DropHeld() noexcept;
    void OnReadable();
    void End();
    // True when the peer has closed or reset its side (checked without
    // reading).
    bool PeerGone() noexcept;
    // Gives the connection's place back to the server, once.
    void FreePlace() noexcept;
    // When an unadmitted connection is closed.
    std::chrono::steady_clock::time_point Deadline() const noexcept;
    static void OnPacket(const PacketView& packet, void* context);

    Server& server_;
    Reader socket_;
    const uint64_t key_;
    const uint32_t source_;
    std::mutex send_lock_;
    bool closed_ = false;  // guarded by send_lock_
    // The bytes the socket has not taken yet, from out_at_ on; guarded by
    // send_lock_.
    std::vector<uint8_t> out_;
    size_t out_at_ = 0;
    std::chrono::steady_clock::time_point out_moved_{};
    bool close_when_sent_ = false;
    // Packets reach the handlers one at a time; those that come while a
    // verdict waits are held here (guarded by deliver_lock_).
    std::mutex deliver_lock_;
    std::vector<std::vector<uint8_t>> held_;
    size_t held_bytes_ = 0;
    std::atomic<bool> verdict_waits_{false};
    bool verdict_accepted_ = false;  // guarded by deliver_lock_
    std::atomic<std::chrono::steady_clock::rep> verdict_at_{0};
    std::atomic<bool> login_seen_{false};
    std::atomic<bool> shut_{false};
    std::atomic<bool> placed_{true};
    bool ended_ = false;  // on the loop thread only
    std::atomic<int> state_{kSetUp};
    std::atomic<bool> admitted_{false};
    std::atomic<bool> refused_{false};
    const std::chrono::steady_clock::time_point accepted_;
    std::atomic<std::chrono::steady_clock::rep> refused_at_{0};
    std::vector<uint8_t> block_;
    Framer framer_;
};

class ServerHandler {
public:
    virtual ~ServerHandler() = default;
    virtual void OnServerState(int) {}
    virtual void OnConnectionState(Connection& connection, int state) = 0;
    virtual void OnPacket(Connection& connection, const PacketView& packet) = 0;
    // True for the handler that admits connections: it alone sees the
    // packets of connections not yet admitted.
    virtual bool SeesUnadmitted() const { return false; }
};

class Server {
public:
    // Opens the listening socket at once (address reuse on); port 0 lets the
    // system choose, Port() tells which.
    explicit Server(const ServerSettings& settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Listening() const noexcept { return listener_.Open(); }
    uint16_t Port() const { return listener_.LocalPort(); }

    // Starts accepting on a loop of the server's own.
    bool Start();
    // Stops accepting, closes every connection and waits until each has
    // ended. Handlers see server states 3 and 4.
    void Stop();
    int State() const noexcept { return state_.load(); }

    void AddHandler(const std::shared_ptr<ServerHandler>& handler);
    void RemoveHandler(const std::shared_ptr<ServerHandler>& handler);

    std::shared_ptr<Connection> Find(uint64_t key);
    // True when there is a connection and every send succeeded.
    bool SendToAll(const uint8_t* bytes, size_t size);
    size_t ConnectionCount();

    const ServerSettings& Settings() const noexcept { return settings_; }

private:
    friend class Connection;

    class Acceptor : public ListeningSocket {
    public:
        explicit Acceptor(Server& server) : server_(server) {}
        void OnAccept(int fd) override { server_.Accept(fd); }

    private:
        Server& server_;
    };

    struct SourceRecord {
        uint32_t refusals = 0;
        std::chrono::steady_clock::time_point next_verdict{};
        std::chrono::steady_clock::time_point last_refusal{};
    };

    void Accept(int fd);
    void Watch();
    void WakeWatch();
    // When the verdict on a login from the source may be given; reserves
    // the source's next slot while it is slowed.
    std::chrono::steady_clock::time_point VerdictTime(uint32_t source);
    // Records a verdict given; a refusal slows the source further.
    void Judged(uint32_t source, bool accepted, std::chrono::steady_clock::time_point at);
    std::chrono::milliseconds Backoff(uint32_t refusals) const;
    std::vector<std::shared_ptr<ServerHandler>> Handlers();
    void TellServerState(int state);
    void TellConnectionState(Connection& connection, int state);
    void Dispatch(Connection& connection, const PacketView& packet);
    void Release();
    void Finished(uint64_t key);

    const ServerSettings settings_;
    Acceptor listener_;
    // Destroyed before the listener it watches.
    Multiplexer accept_loop_;
    std::thread watch_thread_;
    std::atomic<int> state_{kServerStopped};

    std::mutex lock_;
    std::condition_variable idle_;
    // The watch thread sleeps in poll: an eventfd wakes it.
    int wake_fd_ = -1;
    bool watching_ = false;
    std::map<uint32_t, SourceRecord> sources_;
    std::vector<std::shared_ptr<ServerHandler>> handlers_;
    std::map<uint64_t, std::shared_ptr<Connection>> connections_;
    // Connections holding a place: one shut down or ended gives it back at
    // once; it leaves the map only once every handler has heard of its end.
    size_t active_ = 0;
    uint64_t next_key_ = 1;
};

}  // namespace Network
