// The agent's TCP server: a listening socket on the IPv4 wildcard address,
// one connection per accepted peer with a reader thread of its own, the
// framer between the stream and the handlers, and the limits that keep a
// stranger from exhausting or stalling the agent:
//  - at most max_connections at a time; a further one is closed at accept,
//    as is a descriptor that would not fit a select set (1024 or more);
//  - a connection not admitted within admit_timeout is closed, and one whose
//    login was refused is closed after refused_delay;
//  - a frame longer than the framer's bound closes its connection;
//  - a send writes the whole packet under the connection's own mutex, so
//    that packets from several threads never interleave; a send that fails
//    or stalls past send_timeout closes the connection.
// Until a connection is admitted its packets reach only the handlers that
// ask for them (the login check); nothing else sees them.
//
// Handlers are called synchronously on the thread that read the data or
// changed the state, over a snapshot of the handler set taken under the
// server's mutex and released before the calls.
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

class Connection {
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
    // Ends the connection; its reader thread tells the handlers.
    void Close() noexcept;

private:
    friend class Server;
    Connection(Server& server, int fd, uint64_t key);
    void Run();
    static void OnPacket(const PacketView& packet, void* context);

    Server& server_;
    TCPSocket socket_;
    const uint64_t key_;
    std::mutex send_lock_;
    bool closed_ = false;  // guarded by send_lock_
    std::atomic<int> state_{kSetUp};
    std::atomic<bool> admitted_{false};
    std::atomic<bool> refused_{false};
    std::chrono::steady_clock::time_point accepted_;
    std::chrono::steady_clock::time_point refused_at_;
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

    // Starts accepting on a thread of the server's own.
    bool Start();
    // Closes every connection, waits for their threads, then stops
    // accepting. Handlers see server states 3 and 4.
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

    void AcceptLoop();
    void Accept(int fd);
    std::vector<std::shared_ptr<ServerHandler>> Handlers();
    void TellServerState(int state);
    void TellConnectionState(Connection& connection, int state);
    void Dispatch(Connection& connection, const PacketView& packet);
    void Finished(uint64_t key);

    const ServerSettings settings_;
    Acceptor listener_;
    int wake_[2] = {-1, -1};
    std::thread accept_thread_;
    std::atomic<int> state_{kServerStopped};

    std::mutex lock_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<ServerHandler>> handlers_;
    std::map<uint64_t, std::shared_ptr<Connection>> connections_;
    size_t threads_ = 0;
    uint64_t next_key_ = 1;
};

}  // namespace Network
