#include "processor/network/multiplexer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Network {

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

void Multiplexer::Remove(Socket* socket) {
    const bool own = OnLoopThread();
    if (!own) Pause();
    {
        std::lock_guard<std::mutex> g(change_lock_);
        sockets_.erase(socket);
        descriptors_.erase(socket);
    }
    if (!own) Resume();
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
    loop_id_.store(std::thread::id());
}

MultiplexerPool::~MultiplexerPool() {
    std::lock_guard<std::mutex> g(lock_);
    entries_.clear();
}

MultiplexerPool& MultiplexerPool::Process() {
    static MultiplexerPool pool;
    return pool;
}

bool MultiplexerPool::Add(Socket* socket) {
    std::lock_guard<std::mutex> g(lock_);
    if (where_.count(socket)) return true;
    Multiplexer* target = nullptr;
    for (auto& m : entries_)
        if (m->Count() < kPerMultiplexer) {
            target = m.get();
            break;
        }
    if (!target) {
        entries_.push_back(std::make_unique<Multiplexer>());
        target = entries_.back().get();
    }
    if (!target->Add(socket)) return false;
    if (target == spare_) spare_ = nullptr;
    where_[socket] = target;
    return true;
}

void MultiplexerPool::Remove(Socket* socket) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = where_.find(socket);
    if (it == where_.end()) return;
    Multiplexer* m = it->second;
    where_.erase(it);
    m->Remove(socket);
    if (m->Count() <= kGatherBelow) {
        std::vector<Socket*> rest;
        for (auto& [s, owner] : where_)
            if (owner == m) rest.push_back(s);
        for (Socket* s : rest) {
            for (auto& other : entries_) {
                if (other.get() == m || other->Count() >= kPerMultiplexer || other.get() == spare_)
                    continue;
                m->Remove(s);
                if (other->Add(s)) {
                    where_[s] = other.get();
                } else {
                    m->Add(s);
                }
                break;
            }
        }
    }
    if (m->Count() == 0) {
        if (!spare_) {
            spare_ = m;
        } else if (m != spare_) {
            entries_.erase(std::find_if(entries_.begin(), entries_.end(),
                                        [m](const auto& e) { return e.get() == m; }));
        }
    }
}

std::vector<size_t> MultiplexerPool::Counts() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<size_t> out;
    for (auto& m : entries_) out.push_back(m->Count());
    return out;
}

bool MultiplexerPool::HasSpare() {
    std::lock_guard<std::mutex> g(lock_);
    return spare_ != nullptr;
}

}  // namespace Network
