#include "processor/network/multiplexer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Network {

namespace {
thread_local Multiplexer* current_loop = nullptr;
}  // namespace

Multiplexer* Multiplexer::Current() noexcept {
    return current_loop;
}

Multiplexer::Multiplexer() {
    if (::pipe2(wake_, O_CLOEXEC) == 0) ::fcntl(wake_[0], F_SETFL, O_NONBLOCK);
}

Multiplexer::~Multiplexer() {
    Pause();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
}

bool Multiplexer::OnLoopThread() const noexcept {
    return loop_id_.load() == std::this_thread::get_id();
}

void Multiplexer::Pause() {
    std::lock_guard<std::mutex> g(pause_lock_);
    if (pauses_++ == 0 && thread_.joinable()) {
        stop_.store(true);
        const uint8_t byte = 1;
        [[maybe_unused]] ssize_t w = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
}

void Multiplexer::Resume() {
    std::lock_guard<std::mutex> g(pause_lock_);
    if (--pauses_ != 0) return;
    bool any;
    {
        std::lock_guard<std::mutex> c(change_lock_);
        any = !sockets_.empty();
    }
    if (any && !thread_.joinable() && wake_[0] >= 0) {
        stop_.store(false);
        thread_ = std::thread(&Multiplexer::Loop, this);
    }
}

bool Multiplexer::Add(Socket* socket) {
    const int fd = socket ? socket->Descriptor() : -1;
    if (fd < 0 || fd >= FD_SETSIZE) return false;
    // Without its wake pipe (descriptors exhausted) the loop never starts:
    // a socket taken here would never be served.
    if (wake_[0] < 0) return false;
    const bool own = OnLoopThread();
    if (!own) Pause();
    {
        std::lock_guard<std::mutex> g(change_lock_);
        sockets_.insert(socket);
        descriptors_[socket] = fd;
    }
    if (!own) Resume();
    return true;
}

bool Multiplexer::Remove(Socket* socket) {
    const bool own = OnLoopThread();
    if (!own) Pause();
    bool was;
    {
        std::lock_guard<std::mutex> g(change_lock_);
        was = sockets_.erase(socket) != 0;
        descriptors_.erase(socket);
    }
    if (!own) Resume();
    return was;
}

size_t Multiplexer::Count() {
    std::lock_guard<std::mutex> g(change_lock_);
    return sockets_.size();
}

bool Multiplexer::Has(Socket* socket) {
    std::lock_guard<std::mutex> g(change_lock_);
    return sockets_.count(socket) != 0;
}

void Multiplexer::DropBadDescriptors() {
    std::lock_guard<std::mutex> g(change_lock_);
    for (auto it = descriptors_.begin(); it != descriptors_.end();) {
        if (::fcntl(it->second, F_GETFD) < 0 && errno == EBADF) {
            sockets_.erase(it->first);
            it = descriptors_.erase(it);
            ++dropped_;
        } else {
            ++it;
        }
    }
}

void Multiplexer::Loop() {
    loop_id_.store(std::this_thread::get_id());
    current_loop = this;
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(wake_[0], &set);
        int top = wake_[0];
        std::vector<std::pair<Socket*, int>> watched;
        {
            std::lock_guard<std::mutex> g(change_lock_);
            if (sockets_.empty() || stop_.load()) break;
            for (auto& [s, fd] : descriptors_) {
                FD_SET(fd, &set);
                top = std::max(top, fd);
                watched.emplace_back(s, fd);
            }
        }
        const int ready = ::select(top + 1, &set, nullptr, nullptr, nullptr);
        if (ready < 0) {
            if (errno == EBADF) DropBadDescriptors();
            continue;
        }
        if (FD_ISSET(wake_[0], &set)) {
            uint8_t drain[32];
            while (::read(wake_[0], drain, sizeof drain) == ssize_t(sizeof drain)) {
            }
            continue;
        }
        for (auto& [s, fd] : watched) {
            if (!FD_ISSET(fd, &set)) continue;
            bool still;
            {
                std::lock_guard<std::mutex> g(change_lock_);
                still = sockets_.count(s) != 0;
            }
            if (still) s->OnReadable();
            break;
        }
    }
    current_loop = nullptr;
    loop_id_.store(std::thread::id());
}

MultiplexerPool::~MultiplexerPool() {
    std::lock_guard<std::mutex> g(lock_);
    entries_.clear();
    retired_.clear();
}

MultiplexerPool& MultiplexerPool::Process() {
    static MultiplexerPool pool;
    return pool;
}

bool MultiplexerPool::Add(Socket* socket) {
    const int fd = socket ? socket->Descriptor() : -1;
    if (fd < 0 || fd >= FD_SETSIZE) return false;
    if (!Ask({true, socket})) return true;
    std::lock_guard<std::mutex> g(lock_);
    return where_.count(socket) != 0;
}

void MultiplexerPool::Remove(Socket* socket) {
    // From a handler: the asking loop stops serving the socket before the
    // call returns, whatever else is under way.
    if (Multiplexer* own = Multiplexer::Current()) own->Remove(socket);
    Ask({false, socket});
}

bool MultiplexerPool::Ask(const Change& change) {
    std::unique_lock<std::mutex> g(lock_);
    queue_.push_back(change);
    const uint64_t mine = ++asked_;
    if (busy_) {
        if (Multiplexer::Current()) return false;
        done_cv_.wait(g, [&] { return done_ >= mine; });
        return true;
    }
    Drain(g);
    return true;
}

void MultiplexerPool::Drain(std::unique_lock<std::mutex>& held) {
    busy_ = true;
    while (!queue_.empty()) {
        const Change c = queue_.front();
        queue_.pop_front();
        if (c.add) {
            Insert(held, c.socket);
        } else {
            Erase(held, c.socket);
        }
        ++done_;
        done_cv_.notify_all();
    }
    busy_ = false;
    std::vector<std::unique_ptr<Multiplexer>> gone;
    for (auto it = retired_.begin(); it != retired_.end();) {
        if (it->get() == Multiplexer::Current()) {
            ++it;
        } else {
            gone.push_back(std::move(*it));
            it = retired_.erase(it);
        }
    }
    held.unlock();
    gone.clear();
    held.lock();
}

size_t MultiplexerPool::SocketsOf(const Multiplexer* m) const {
    size_t n = 0;
    for (const auto& [s, owner] : where_)
        if (owner == m) ++n;
    return n;
}

void MultiplexerPool::Insert(std::unique_lock<std::mutex>& held, Socket* socket) {
    if (where_.count(socket)) return;
    Multiplexer* target = nullptr;
    for (auto& m : entries_)
        if (SocketsOf(m.get()) < kPerMultiplexer) {
            target = m.get();
            break;
        }
    if (!target) {
        entries_.push_back(std::make_unique<Multiplexer>());
        target = entries_.back().get();
    }
    if (target == spare_) spare_ = nullptr;
    where_[socket] = target;
    held.unlock();
    const bool ok = target->Add(socket);
    held.lock();
    if (!ok) {
        where_.erase(socket);
        // One that cannot serve (no wake pipe) is not kept to fail again.
        if (SocketsOf(target) == 0) Delete(held, target);
    }
}

void MultiplexerPool::Erase(std::unique_lock<std::mutex>& held, Socket* socket) {
    auto it = where_.find(socket);
    if (it == where_.end()) return;
    Multiplexer* m = it->second;
    where_.erase(it);
    held.unlock();
    m->Remove(socket);
    held.lock();
    if (SocketsOf(m) <= kGatherBelow) {
        std::vector<Socket*> rest;
        for (auto& [s, owner] : where_)
            if (owner == m) rest.push_back(s);
        for (Socket* s : rest) {
            Multiplexer* other = nullptr;
            for (auto& e : entries_)
                if (e.get() != m && e.get() != spare_ && SocketsOf(e.get()) < kPerMultiplexer) {
                    other = e.get();
                    break;
                }
            if (!other) break;
            where_[s] = other;
            held.unlock();
            // A socket its own handler removed meanwhile is not moved; its
            // queued removal finds it nowhere.
            if (m->Remove(s)) other->Add(s);
            held.lock();
        }
    }
    if (SocketsOf(m) == 0) {
        if (!spare_) {
            spare_ = m;
        } else if (m != spare_) {
            Delete(held, m);
        }
    }
}

void MultiplexerPool::Delete(std::unique_lock<std::mutex>& held, Multiplexer* m) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [m](const auto& e) { return e.get() == m; });
    if (it == entries_.end()) return;
    std::unique_ptr<Multiplexer> owned = std::move(*it);
    entries_.erase(it);
    if (m == Multiplexer::Current()) {
        retired_.push_back(std::move(owned));
        return;
    }
    held.unlock();
    owned.reset();
    held.lock();
}

std::vector<size_t> MultiplexerPool::Counts() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<size_t> out;
    for (auto& m : entries_) out.push_back(SocketsOf(m.get()));
    return out;
}

bool MultiplexerPool::HasSpare() {
    std::lock_guard<std::mutex> g(lock_);
    return spare_ != nullptr;
}

}  // namespace Network
