// The agent's TCP server: a listening socket on the IPv4 wildcard address
// watched by a select loop of its own, the accepted connections watched by
// the process's multiplexer pool (at most 16 to a loop thread), the framer
// between the stream and the handlers, and the limits that keep a stranger
// from exhausting or stalling the agent:
//  - at most max_connections at a time (one already shut down but not yet
//    ended by its loop counts no more, up to twice the limit in all); a
//    further one is closed at accept, as is a descriptor that would not fit
//    a select set (1024 or more);
//  - a connection not admitted within admit_timeout is closed, and one whose
//    login was refused is closed after refused_delay (a watch thread of the
//    server shuts such a connection down at its deadline; its loop then
//    sees the end);
//  - a frame longer than the framer's bound closes its connection;
//  - a send writes the whole packet under the connection's own mutex, so
//    that packets from several threads never interleave; a send that fails
//    or stalls past send_timeout closes the connection.
// Until a connection is admitted its packets reach only the handlers that
// ask for them (the login check); nothing else sees them.
//
// Handlers are called synchronously on the thread that read the data or
// changed the state (the loop thread of the connection's multiplexer, or the
// accepting loop for the start of a connection), over a snapshot of the
// handler set taken under the server's mutex and released before the calls.
// A handler's blocking send holds up the other connections of its loop for
// at most send_timeout.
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
    std::chrono::milliseconds admit_timeout{30000};
    std::chrono::milliseconds refused_delay{1000};
    std::chrono::milliseconds send_timeout{10000};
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

    // Writes the whole packet; false (and the connection closed) when it
    // cannot.
    bool Send(const uint8_t* bytes, size_t size);
    // Equal for one connection during its life, never reused.
    uint64_t Key() const noexcept { return key_; }
    int State() const noexcept { return state_.load(); }

    bool Admitted() const noexcept { return admitted_.load(); }
    bool Refused() const noexcept { return refused_.load(); }
    // Called by the login check on the connection's reader thread.
    void Admit() noexcept;
    void Refuse() noexcept;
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

    Connection(Server& server, int fd, uint64_t key);
    void Start();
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
    std::mutex send_lock_;
    bool closed_ = false;  // guarded by send_lock_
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

    void Accept(int fd);
    void Watch();
    void WakeWatch();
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
    std::condition_variable watch_cv_;
    bool watching_ = false;
    std::vector<std::shared_ptr<ServerHandler>> handlers_;
    std::map<uint64_t, std::shared_ptr<Connection>> connections_;
    // Connections holding a place: one shut down or ended gives it back at
    // once; it leaves the map only once every handler has heard of its end.
    size_t active_ = 0;
    uint64_t next_key_ = 1;
};

}  // namespace Network
