#include "processor/network/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "processor/network/login.h"

namespace Network {

namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t kReceiveBlock = 8192;
// Packets held behind a delayed verdict: a peer sends a request or two
// after its login.
constexpr size_t kHeldPackets = 64;
}  // namespace

Connection::Connection(Server& server, int fd, uint64_t key, uint32_t source)
    : server_(server),
      socket_(*this, fd),
      key_(key),
      source_(source),
      accepted_(Clock::now()),
      block_(kReceiveBlock) {
    socket_.SetNoDelay(true);
}

Connection::~Connection() = default;

bool Connection::Send(const uint8_t* bytes, size_t size) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> g(send_lock_);
        if (closed_ || close_when_sent_) return false;
        size_t sent = 0;
        // Straight to the socket while nothing waits before it; never
        // waiting for the peer.
        while (out_.size() == out_at_ && sent < size && socket_.Descriptor() >= 0) {
            const ssize_t n = ::send(socket_.Descriptor(), bytes + sent, size - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            // Part of the packet may be on the wire: nothing later could be
            // framed.
            sent = SIZE_MAX;
            break;
        }
        if (sent == size) return true;
        if (sent != SIZE_MAX &&
            out_.size() - out_at_ + (size - sent) <= server_.settings_.send_queue_limit) {
            if (out_.size() == out_at_) {
                out_.clear();
                out_at_ = 0;
                out_moved_ = Clock::now();
            }
            out_.insert(out_.end(), bytes + sent, bytes + size);
            queued = true;
        } else {
            // A peer that does not read loses its connection, not the
            // others their reports.
            closed_ = true;
            shut_.store(true);
            ::shutdown(socket_.Descriptor(), SHUT_RDWR);
        }
    }
    if (queued) {
        server_.WakeWatch();
        return true;
    }
    FreePlace();
    return false;
}

int Connection::Flush(Clock::time_point now) {
    bool close = false;
    int wait_on = -1;
    {
        std::lock_guard<std::mutex> g(send_lock_);
        if (closed_) return -1;
        const int fd = socket_.Descriptor();
        while (fd >= 0 && out_at_ < out_.size()) {
            const ssize_t n = ::send(fd, out_.data() + out_at_, out_.size() - out_at_,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                out_at_ += size_t(n);
                out_moved_ = now;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            close = true;
            break;
        }
        if (out_at_ == out_.size()) {
            out_.clear();
            out_.shrink_to_fit();
            out_at_ = 0;
            if (close_when_sent_) close = true;
        } else if (!close) {
            if (now - out_moved_ >= server_.settings_.send_timeout) {
                close = true;
            } else {
                wait_on = fd;
            }
        }
    }
    if (close) Close();
    return close ? -1 : wait_on;
}

void Connection::CloseWhenSent() noexcept {
    {
        std::lock_guard<std::mutex> g(send_lock_);
        if (closed_) return;
        close_when_sent_ = true;
        if (out_at_ < out_.size()) {
            // The queue's clock starts now, so that the last packets get
            // their full time.
            out_moved_ = Clock::now();
            return;
        }
    }
    Close();
}

size_t Connection::Queued() {
    std::lock_guard<std::mutex> g(send_lock_);
    return out_.size() - out_at_;
}

bool Connection::HasUnread() noexcept {
    std::lock_guard<std::mutex> g(send_lock_);
    if (closed_ || socket_.Descriptor() < 0) return false;
    pollfd p{socket_.Descriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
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

void Connection::Verdict(bool accepted) {
    login_seen_.store(true);
    const Clock::time_point at = server_.VerdictTime(source_);
    // A refusal counts from its time on whether or not the peer waits for
    // it: closing early never spares a guesser the next delay.
    if (!accepted) server_.Judged(source_, false, at);
    if (at <= Clock::now()) {
        // Called while the login packet is delivered: the packets after it
        // see the verdict.
        ApplyVerdict(accepted);
        return;
    }
    verdict_accepted_ = accepted;
    verdict_at_.store(at.time_since_epoch().count());
    verdict_waits_.store(true);
    server_.WakeWatch();
}

void Connection::ApplyVerdict(bool accepted) {
    if (accepted) {
        server_.Judged(source_, true, Clock::now());
        Admit();
    } else {
        Refuse();
    }
}

bool Connection::ApplyVerdictIfDue(Clock::time_point now) {
    if (!verdict_waits_.load()) return false;
    if (Clock::time_point(Clock::duration(verdict_at_.load())) > now) return false;
    std::lock_guard<std::mutex> g(deliver_lock_);
    if (!verdict_waits_.load()) return false;
    ApplyVerdict(verdict_accepted_);
    verdict_waits_.store(false);
    std::vector<std::vector<uint8_t>> held;
    held.swap(held_);
    held_bytes_ = 0;
    if (Admitted() && !shut_.load()) {
        for (const std::vector<uint8_t>& b : held) {
            PacketView v;
            v.type = ReadLe32(b.data());
            v.length = ReadLe32(b.data() + 4);
            v.bytes = b.data();
            server_.Dispatch(*this, v);
        }
    }
    // A held packet may be a further login.
    for (std::vector<uint8_t>& b : held) WipeBytes(b.data(), b.size());
    return true;
}

void Connection::DropHeld() noexcept {
    std::lock_guard<std::mutex> g(deliver_lock_);
    for (std::vector<uint8_t>& b : held_) WipeBytes(b.data(), b.size());
    held_.clear();
    held_bytes_ = 0;
}

void Connection::Deliver(const PacketView& packet) {
    std::lock_guard<std::mutex> g(deliver_lock_);
    if (!verdict_waits_.load()) {
        server_.Dispatch(*this, packet);
        return;
    }
    // The peer sends its requests right behind its login: they wait for
    // the verdict, within the bound of one peer packet.
    if (held_.size() >= kHeldPackets || held_bytes_ + packet.length > Packet::kMaxPeerPacket) {
        Close();
        return;
    }
    held_.emplace_back(packet.bytes, packet.bytes + packet.length);
    held_bytes_ += packet.length;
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
    static_cast<Connection*>(context)->Deliver(packet);
}

Clock::time_point Connection::Deadline() const noexcept {
    const ServerSettings& s = server_.Settings();
    if (refused_.load())
        return Clock::time_point(Clock::duration(refused_at_.load())) + s.refused_delay;
    if (verdict_waits_.load()) return Clock::time_point(Clock::duration(verdict_at_.load()));
    // A login that came holds its place until its verdict.
    if (login_seen_.load()) return Clock::time_point::max();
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
    if (!admitted_.load() && !verdict_waits_.load() && Clock::now() >= Deadline()) {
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
    DropHeld();
    server_.Finished(key_);
}

Server::Server(const ServerSettings& settings) : settings_(settings), listener_(*this) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ >= 0) listener_.Listen(SocketAddress::AnyIPv4(settings.port), true);
}

Server::~Server() {
    Stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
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
    // The last reports (the run's result) still reach the peers that read;
    // the watch thread closes each once its queue is written.
    for (auto& c : all) c->CloseWhenSent();
    all.clear();
    WakeWatch();
    {
        std::unique_lock<std::mutex> g(lock_);
        idle_.wait(g, [this] { return connections_.empty(); });
        watching_ = false;
    }
    WakeWatch();
    if (watch_thread_.joinable()) watch_thread_.join();
    TellServerState(kServerStopped);
}

void Server::Watch() {
    std::vector<std::shared_ptr<Connection>> all;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!watching_) return;
            all.clear();
            for (auto& [key, c] : connections_) all.push_back(c);
        }
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        fds.clear();
        fds.push_back(pollfd{wake_fd_, POLLIN, 0});
        bool again = false;
        // Outside the server's mutex: a verdict delivers held packets to
        // the handlers, a close tells the server.
        for (auto& c : all) {
            if (c->ApplyVerdictIfDue(now)) again = true;
            const int fd = c->Flush(now);
            if (fd >= 0) {
                fds.push_back(pollfd{fd, POLLOUT, 0});
                // A queue that stands still is closed at its time.
                std::lock_guard<std::mutex> g(c->send_lock_);
                next = std::min(next, c->out_moved_ + settings_.send_timeout);
            }
            if (c->Admitted() || c->shut_.load()) continue;
            const auto deadline = c->Deadline();
            if (c->VerdictWaits()) {
                next = std::min(next, deadline);
            } else if (deadline <= now) {
                c->Close();
            } else {
                next = std::min(next, deadline);
            }
        }
        all.clear();
        if (again) continue;
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            // Rounded up, so that the loop never spins just before a time.
            timeout = int(std::clamp<int64_t>(left + 1, 0, 60000));
        }
        const int n = ::poll(fds.data(), nfds_t(fds.size()), timeout);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
        }
    }
}

void Server::WakeWatch() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(wake_fd_, &one, sizeof one);
}

std::chrono::milliseconds Server::Backoff(uint32_t refusals) const {
    std::chrono::milliseconds d = settings_.login_backoff_first;
    for (uint32_t i = 1; i < refusals && d < settings_.login_backoff_ceiling; ++i) d *= 2;
    return std::min(d, settings_.login_backoff_ceiling);
}

Clock::time_point Server::VerdictTime(uint32_t source) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(lock_);
    auto it = sources_.find(source);
    if (it == sources_.end()) return now;
    SourceRecord& r = it->second;
    if (r.refusals == 0 ||
        (now >= r.next_verdict && now - r.last_refusal >= settings_.login_backoff_forget)) {
        sources_.erase(it);
        return now;
    }
    const auto at = std::max(now, r.next_verdict);
    // Logins of one source in parallel queue behind each other.
    r.next_verdict = at + Backoff(r.refusals);
    return at;
}

void Server::Judged(uint32_t source, bool accepted, Clock::time_point at) {
    std::lock_guard<std::mutex> g(lock_);
    if (accepted) {
        sources_.erase(source);
        return;
    }
    SourceRecord& r = sources_[source];
    ++r.refusals;
    r.last_refusal = at;
    r.next_verdict = std::max(r.next_verdict, at + Backoff(r.refusals));
    // The table is bounded by what the connections' sources can be: a
    // stranger with many addresses fills it no further than this.
    if (sources_.size() > 4096) {
        for (auto i = sources_.begin(); i != sources_.end();) {
            if (i->second.next_verdict <= at && i->first != source) {
                i = sources_.erase(i);
            } else {
                ++i;
            }
        }
    }
}

void Server::Accept(int fd) {
    // A descriptor past the select set's bound could not be watched by the
    // multiplexers: refused here, never written out of bounds later.
    if (fd >= FD_SETSIZE || state_.load() != kServerRunning) {
        ::close(fd);
        return;
    }
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    uint32_t source = 0xFFFFFFFFu;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0)
        source =
            SocketAddress(reinterpret_cast<const sockaddr*>(&peer), uint32_t(peer_length)).IPv4();
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [key, c] : connections_) all.push_back(c);
    }
    // One source never holds more than its share of the places not yet
    // admitted: the newcomer is the one refused.
    // A connection whose login waits unread in its socket is as good as
    // judged.
    uint32_t waiting = 0;
    for (auto& c : all)
        if (!c->Admitted() && !c->shut_.load() && c->Source() == source && !c->HasUnread())
            ++waiting;
    if (waiting >= settings_.max_unadmitted_per_source) {
        ::close(fd);
        return;
    }
    bool full;
    {
        std::lock_guard<std::mutex> g(lock_);
        full = active_ >= settings_.max_connections;
    }
    if (full) {
        // A connection whose peer has gone but whose loop has not yet read
        // the end gives its place back first.
        for (auto& c : all)
            if (c->PeerGone()) c->Close();
        {
            std::lock_guard<std::mutex> g(lock_);
            full = active_ >= settings_.max_connections;
        }
    }
    if (full) {
        // Then a connection not yet admitted gives way, so that a
        // stranger's silent connections never keep the owner out: one of
        // the source that holds the most of them, the oldest of those. One
        // whose login is on its way (unread bytes, a verdict that waits)
        // goes last. A stranger that comes back at once takes the place of
        // its own connections, not the newcomer's.
        std::map<uint32_t, uint32_t> held;
        for (auto& c : all)
            if (!c->Admitted() && !c->shut_.load()) ++held[c->Source()];
        std::shared_ptr<Connection> oldest;
        bool oldest_busy = true;
        uint32_t oldest_held = 0;
        for (auto& c : all) {
            if (c->Admitted() || c->shut_.load()) continue;
            const bool busy = c->VerdictWaits() || c->HasUnread();
            const uint32_t n = held[c->Source()];
            // The map is in key order, that is in the order of arrival.
            if (!oldest || (oldest_busy && !busy) || (oldest_busy == busy && n > oldest_held)) {
                oldest = c;
                oldest_busy = busy;
                oldest_held = n;
            }
        }
        if (oldest) oldest->Close();
    }
    all.clear();
    std::shared_ptr<Connection> c;
    {
        std::unique_lock<std::mutex> g(lock_);
        // Connections shut down but not yet ended hold no place; they are
        // bounded all the same. On a busy machine their loops end a little
        // later: the newcomer waits for that a moment (a fifth of a second
        // at most) rather than being refused a place that is free.
        const size_t bound = 2 * size_t(settings_.max_connections);
        if (active_ < settings_.max_connections && connections_.size() >= bound)
            idle_.wait_for(g, std::chrono::milliseconds(200),
                           [&] { return connections_.size() < bound; });
        if (active_ >= settings_.max_connections || connections_.size() >= bound) {
            ::close(fd);
            return;
        }
        ++active_;
        c.reset(new Connection(*this, fd, next_key_++, source));
        connections_[c->Key()] = c;
    }
    WakeWatch();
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
