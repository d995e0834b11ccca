#include "processor/network/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "processor/network/login.h"

namespace Network {

namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t kReceiveBlock = 8192;
}  // namespace

Connection::Connection(Server& server, int fd, uint64_t key)
    : server_(server),
      socket_(*this, fd),
      key_(key),
      accepted_(Clock::now()),
      block_(kReceiveBlock) {
    socket_.SetNoDelay(true);
    const auto ms = server.Settings().send_timeout.count();
    timeval tv{};
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Connection::~Connection() = default;

bool Connection::Send(const uint8_t* bytes, size_t size) {
    {
        std::lock_guard<std::mutex> g(send_lock_);
        if (closed_) return false;
        if (socket_.SendAll(bytes, size)) return true;
        // Part of the packet may be on the wire: nothing later could be
        // framed.
        closed_ = true;
        shut_.store(true);
        ::shutdown(socket_.Descriptor(), SHUT_RDWR);
    }
    FreePlace();
    return false;
}

bool Connection::PeerGone() noexcept {
    std::lock_guard<std::mutex> g(send_lock_);
    if (closed_ || socket_.Descriptor() < 0) return false;
    pollfd p{socket_.Descriptor(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void Connection::FreePlace() noexcept {
    if (placed_.exchange(false)) server_.Release();
}

void Connection::Admit() noexcept {
    if (!refused_.load()) admitted_.store(true);
}

void Connection::Refuse() noexcept {
    if (admitted_.load()) return;
    // The time first, so that the watch never reads a refusal without it.
    const auto now = Clock::now().time_since_epoch().count();
    Clock::rep unset = 0;
    if (!refused_at_.compare_exchange_strong(unset, now)) return;
    refused_.store(true);
    server_.WakeWatch();
}

void Connection::Close() noexcept {
    {
        std::lock_guard<std::mutex> g(send_lock_);
        if (closed_) return;
        closed_ = true;
        shut_.store(true);
        ::shutdown(socket_.Descriptor(), SHUT_RDWR);
    }
    // Shut down, it takes no more of the peers' places, though its loop may
    // end it a little later.
    FreePlace();
}

void Connection::OnPacket(const PacketView& packet, void* context) {
    auto* self = static_cast<Connection*>(context);
    self->server_.Dispatch(*self, packet);
}

Clock::time_point Connection::Deadline() const noexcept {
    const ServerSettings& s = server_.Settings();
    if (refused_.load())
        return Clock::time_point(Clock::duration(refused_at_.load())) + s.refused_delay;
    return accepted_ + s.admit_timeout;
}

void Connection::Start() {
    state_.store(kRunning);
    server_.TellConnectionState(*this, kRunning);
    if (!MultiplexerPool::Process().Add(&socket_)) End();
}

void Connection::OnReadable() {
    // The server forgets the connection when it ends, possibly the last
    // reference but this one.
    const std::shared_ptr<Connection> keep = shared_from_this();
    if (ended_) return;
    if (!admitted_.load() && Clock::now() >= Deadline()) {
        End();
        return;
    }
    const ssize_t n = socket_.Receive(block_.data(), block_.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        End();
        return;
    }
    // After a refusal nothing the peer sends is looked at.
    const bool ok =
        refused_.load() || framer_.Feed(block_.data(), size_t(n), &Connection::OnPacket, this);
    // The block may have held a credential block.
    WipeBytes(block_.data(), size_t(n));
    if (!ok || shut_.load()) End();
}

void Connection::End() {
    if (ended_) return;
    ended_ = true;
    MultiplexerPool::Process().Remove(&socket_);
    Close();
    {
        std::lock_guard<std::mutex> g(send_lock_);
        socket_.Socket::Close();
    }
    // The place is free before anyone hears of the end, so that a peer told
    // of it can connect again at once.
    FreePlace();
    state_.store(kLoopEnded);
    server_.TellConnectionState(*this, kLoopEnded);
    state_.store(kClosed);
    server_.TellConnectionState(*this, kClosed);
    server_.Finished(key_);
}

Server::Server(const ServerSettings& settings) : settings_(settings), listener_(*this) {
    listener_.Listen(SocketAddress::AnyIPv4(settings.port), true);
}

Server::~Server() {
    Stop();
}

bool Server::Start() {
    if (!listener_.Open() || state_.load() == kServerRunning) return false;
    state_.store(kServerRunning);
    TellServerState(kServerRunning);
    try {
        {
            std::lock_guard<std::mutex> g(lock_);
            watching_ = true;
        }
        watch_thread_ = std::thread(&Server::Watch, this);
    } catch (const std::system_error&) {
        state_.store(kServerStopped);
        return false;
    }
    if (!accept_loop_.Add(&listener_)) {
        Stop();
        return false;
    }
    return true;
}

void Server::Stop() {
    if (state_.load() != kServerRunning) return;
    TellServerState(kServerStopping);
    state_.store(kServerStopped);
    accept_loop_.Remove(&listener_);
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [key, c] : connections_) all.push_back(c);
    }
    for (auto& c : all) c->Close();
    all.clear();
    {
        std::unique_lock<std::mutex> g(lock_);
        idle_.wait(g, [this] { return connections_.empty(); });
        watching_ = false;
        watch_cv_.notify_all();
    }
    if (watch_thread_.joinable()) watch_thread_.join();
    TellServerState(kServerStopped);
}

void Server::Watch() {
    std::unique_lock<std::mutex> g(lock_);
    while (watching_) {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        std::vector<std::shared_ptr<Connection>> expired;
        for (auto& [key, c] : connections_) {
            if (c->Admitted() || c->shut_.load()) continue;
            const auto deadline = c->Deadline();
            if (deadline <= now) {
                expired.push_back(c);
            } else {
                next = std::min(next, deadline);
            }
        }
        if (!expired.empty()) {
            // Shut down outside the server's mutex (a send may hold the
            // connection's own for a while); each loop sees its end.
            g.unlock();
            for (auto& c : expired) c->Close();
            expired.clear();
            g.lock();
            continue;
        }
        if (next == Clock::time_point::max()) {
            watch_cv_.wait(g);
        } else {
            watch_cv_.wait_until(g, next);
        }
    }
}

void Server::WakeWatch() {
    std::lock_guard<std::mutex> g(lock_);
    watch_cv_.notify_all();
}

void Server::Accept(int fd) {
    // A descriptor past the select set's bound could not be watched by the
    // multiplexers: refused here, never written out of bounds later.
    if (fd >= FD_SETSIZE || state_.load() != kServerRunning) {
        ::close(fd);
        return;
    }
    // Full: a connection whose peer has gone but whose loop has not yet
    // read the end gives its place back first.
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (active_ >= settings_.max_connections)
            for (auto& [key, c] : connections_) all.push_back(c);
    }
    for (auto& c : all)
        if (c->PeerGone()) c->Close();
    all.clear();
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Connections shut down but not yet ended hold no place; they are
        // bounded all the same.
        if (active_ >= settings_.max_connections ||
            connections_.size() >= 2 * size_t(settings_.max_connections)) {
            ::close(fd);
            return;
        }
        ++active_;
        c.reset(new Connection(*this, fd, next_key_++));
        connections_[c->Key()] = c;
        watch_cv_.notify_all();
    }
    c->Start();
}

void Server::Release() {
    std::lock_guard<std::mutex> g(lock_);
    --active_;
}

void Server::Finished(uint64_t key) {
    std::lock_guard<std::mutex> g(lock_);
    connections_.erase(key);
    idle_.notify_all();
}

void Server::AddHandler(const std::shared_ptr<ServerHandler>& handler) {
    std::lock_guard<std::mutex> g(lock_);
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
        handlers_.push_back(handler);
}

void Server::RemoveHandler(const std::shared_ptr<ServerHandler>& handler) {
    std::lock_guard<std::mutex> g(lock_);
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

std::vector<std::shared_ptr<ServerHandler>> Server::Handlers() {
    std::lock_guard<std::mutex> g(lock_);
    return handlers_;
}

std::shared_ptr<Connection> Server::Find(uint64_t key) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = connections_.find(key);
    return it == connections_.end() ? nullptr : it->second;
}

size_t Server::ConnectionCount() {
    std::lock_guard<std::mutex> g(lock_);
    return connections_.size();
}

bool Server::SendToAll(const uint8_t* bytes, size_t size) {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [key, c] : connections_) all.push_back(c);
    }
    bool ok = !all.empty();
    for (auto& c : all) ok = c->Send(bytes, size) && ok;
    return ok;
}

void Server::TellServerState(int state) {
    for (auto& h : Handlers()) h->OnServerState(state);
}

void Server::TellConnectionState(Connection& connection, int state) {
    for (auto& h : Handlers()) h->OnConnectionState(connection, state);
}

void Server::Dispatch(Connection& connection, const PacketView& packet) {
    // Judged once per packet: the login that admits a connection is itself
    // seen only by the login check.
    const bool admitted = connection.Admitted();
    for (auto& h : Handlers())
        if (admitted || h->SeesUnadmitted()) h->OnPacket(connection, packet);
}

}  // namespace Network
