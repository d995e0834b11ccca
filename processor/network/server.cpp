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
    : server_(server), socket_(fd), key_(key), accepted_(Clock::now()) {
    socket_.SetNoDelay(true);
    const auto ms = server.Settings().send_timeout.count();
    timeval tv{};
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Connection::~Connection() = default;

bool Connection::Send(const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> g(send_lock_);
    if (closed_) return false;
    if (socket_.SendAll(bytes, size)) return true;
    // Part of the packet may be on the wire: nothing later could be framed.
    closed_ = true;
    ::shutdown(socket_.Descriptor(), SHUT_RDWR);
    return false;
}

void Connection::Admit() noexcept {
    if (!refused_.load()) admitted_.store(true);
}

void Connection::Refuse() noexcept {
    if (admitted_.load() || refused_.exchange(true)) return;
    refused_at_ = Clock::now();
}

void Connection::Close() noexcept {
    std::lock_guard<std::mutex> g(send_lock_);
    if (closed_) return;
    closed_ = true;
    ::shutdown(socket_.Descriptor(), SHUT_RDWR);
}

void Connection::OnPacket(const PacketView& packet, void* context) {
    auto* self = static_cast<Connection*>(context);
    self->server_.Dispatch(*self, packet);
}

void Connection::Run() {
    const ServerSettings& s = server_.Settings();
    state_.store(kRunning);
    server_.TellConnectionState(*this, kRunning);
    std::vector<uint8_t> block(kReceiveBlock);
    for (;;) {
        int timeout = -1;
        if (!admitted_.load()) {
            const auto deadline =
                refused_.load() ? refused_at_ + s.refused_delay : accepted_ + s.admit_timeout;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            timeout = int(std::min<int64_t>(left.count() + 1, 1 << 30));
        }
        pollfd p{socket_.Descriptor(), POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;  // the deadline is judged above
        const ssize_t n = socket_.Receive(block.data(), block.size());
        if (n <= 0) break;
        // After a refusal nothing the peer sends is looked at.
        const bool ok =
            refused_.load() || framer_.Feed(block.data(), size_t(n), &Connection::OnPacket, this);
        // The block may have held a credential block.
        WipeBytes(block.data(), size_t(n));
        if (!ok) break;
        {
            std::lock_guard<std::mutex> g(send_lock_);
            if (closed_) break;
        }
    }
    Close();
    state_.store(kLoopEnded);
    server_.TellConnectionState(*this, kLoopEnded);
    state_.store(kClosed);
    server_.TellConnectionState(*this, kClosed);
    {
        std::lock_guard<std::mutex> g(send_lock_);
        socket_.Socket::Close();
    }
    server_.Finished(key_);
}

Server::Server(const ServerSettings& settings) : settings_(settings), listener_(*this) {
    listener_.Listen(SocketAddress::AnyIPv4(settings.port), true);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

Server::~Server() {
    Stop();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

bool Server::Start() {
    if (!listener_.Open() || wake_[0] < 0 || state_.load() == kServerRunning) return false;
    state_.store(kServerRunning);
    TellServerState(kServerRunning);
    try {
        accept_thread_ = std::thread(&Server::AcceptLoop, this);
    } catch (const std::system_error&) {
        state_.store(kServerStopped);
        return false;
    }
    return true;
}

void Server::Stop() {
    if (state_.load() != kServerRunning) return;
    TellServerState(kServerStopping);
    state_.store(kServerStopped);
    const uint8_t byte = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &byte, 1);
    if (accept_thread_.joinable()) accept_thread_.join();
    {
        std::unique_lock<std::mutex> g(lock_);
        for (auto& [key, c] : connections_) c->Close();
        idle_.wait(g, [this] { return threads_ == 0; });
    }
    uint8_t drain[32];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
    TellServerState(kServerStopped);
}

void Server::AcceptLoop() {
    while (state_.load() == kServerRunning) {
        pollfd p[2] = {{listener_.Descriptor(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(p, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (p[1].revents & POLLIN)) break;
        if (p[0].revents & POLLIN) listener_.OnReadable();
    }
}

void Server::Accept(int fd) {
    // A descriptor past the select set's bound could not be watched by the
    // multiplexers: refused here, never written out of bounds later.
    if (fd >= FD_SETSIZE || state_.load() != kServerRunning) {
        ::close(fd);
        return;
    }
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (threads_ >= settings_.max_connections) {
            ::close(fd);
            return;
        }
        c.reset(new Connection(*this, fd, next_key_++));
        connections_[c->Key()] = c;
        ++threads_;
    }
    try {
        std::thread([c] { c->Run(); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> g(lock_);
        connections_.erase(c->Key());
        --threads_;
    }
}

void Server::Finished(uint64_t key) {
    std::lock_guard<std::mutex> g(lock_);
    connections_.erase(key);
    --threads_;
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
