#include "processor/network/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "network/samba_helper.h"

namespace Network {

SocketAddress::SocketAddress(const sockaddr* address, uint32_t length) {
    if (address && length > 0 && length <= kCapacity) {
        std::memcpy(storage_, address, length);
        length_ = length;
    }
}

SocketAddress SocketAddress::AnyIPv4(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    return SocketAddress(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

SocketAddress SocketAddress::AnyIPv6(uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_any;
    return SocketAddress(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

SocketAddress SocketAddress::FromIPv4Text(const std::string& text, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) return {};
    return SocketAddress(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int SocketAddress::Family() const noexcept {
    if (length_ < 2) return AF_UNSPEC;
    return reinterpret_cast<const sockaddr*>(storage_)->sa_family;
}

uint32_t SocketAddress::IPv4() const noexcept {
    if (Family() != AF_INET || length_ < sizeof(sockaddr_in)) return 0xFFFFFFFFu;
    return reinterpret_cast<const sockaddr_in*>(storage_)->sin_addr.s_addr;
}

uint16_t SocketAddress::Port() const noexcept {
    if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(storage_)->sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_port);
    return 0;
}

void SocketAddress::SetPort(uint16_t port) noexcept {
    if (Family() == AF_INET) reinterpret_cast<sockaddr_in*>(storage_)->sin_port = htons(port);
    if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(storage_)->sin6_port = htons(port);
}

bool SocketAddress::operator==(const SocketAddress& o) const noexcept {
    if (Empty() || o.Empty()) return Empty() && o.Empty();
    if (Family() != o.Family()) return false;
    if (Family() == AF_INET) return Port() == o.Port() && IPv4() == o.IPv4();
    if (Family() == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(storage_);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(o.storage_);
        return Port() == o.Port() && std::memcmp(&a->sin6_addr, &b->sin6_addr, 16) == 0;
    }
    return length_ == o.length_ && std::memcmp(storage_, o.storage_, length_) == 0;
}

bool SocketAddress::IsMulticast() const noexcept {
    if (Family() == AF_INET) return (ntohl(IPv4()) & 0xF0000000u) == 0xE0000000u;
    if (Family() == AF_INET6)
        return reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_addr.s6_addr[0] == 0xFF;
    return false;
}

bool SocketAddress::IsBroadcast() const noexcept {
    return Family() == AF_INET && IPv4() == 0xFFFFFFFFu;
}

bool SocketAddress::IsLoopback() const noexcept {
    if (Family() == AF_INET) return ntohl(IPv4()) == INADDR_LOOPBACK;
    if (Family() == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_addr);
    return false;
}

bool SocketAddress::ToIPv4() noexcept {
    if (Family() == AF_INET) return true;
    if (Family() != AF_INET6) return false;
    const auto* a = reinterpret_cast<const sockaddr_in6*>(storage_);
    if (!IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) return false;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = a->sin6_port;
    std::memcpy(&v4.sin_addr, a->sin6_addr.s6_addr + 12, 4);
    *this = SocketAddress(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    return true;
}

bool SocketAddress::ToIPv6() noexcept {
    if (Family() == AF_INET6) return true;
    if (Family() != AF_INET) return false;
    const auto* a = reinterpret_cast<const sockaddr_in*>(storage_);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = a->sin_port;
    v6.sin6_addr.s6_addr[10] = 0xFF;
    v6.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(v6.sin6_addr.s6_addr + 12, &a->sin_addr, 4);
    *this = SocketAddress(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    return true;
}

std::string SocketAddress::NumericText() const {
    char host[NI_MAXHOST];
    if (Empty() || ::getnameinfo(Raw(), length_, host, sizeof host, nullptr, 0, NI_NUMERICHOST))
        return {};
    return host;
}

uint32_t HelperResolveIPv4(const std::string& host) {
    std::string line;
    if (!network::runSambaHelperCapture(line, {"resolve", host})) return 0xFFFFFFFFu;
    const std::string first = line.substr(0, line.find(' '));
    in_addr a{};
    if (::inet_pton(AF_INET, first.c_str(), &a) != 1) return 0xFFFFFFFFu;
    return a.s_addr;
}

bool SocketAddress::Resolve(const std::string& host, int family) {
    *this = SocketAddress();
    addrinfo hints{};
    hints.ai_family = family;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        if (found && found->ai_addrlen <= kCapacity)
            *this = SocketAddress(found->ai_addr, uint32_t(found->ai_addrlen));
        ::freeaddrinfo(found);
        return !Empty();
    }
    const uint32_t v4 = HelperResolveIPv4(host);
    if (v4 == 0xFFFFFFFFu) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = v4;
    *this = SocketAddress(reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return true;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

void Socket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Socket::SetNonBlocking(bool on) {
    if (fd_ < 0) return false;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0) return false;
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || ::fcntl(fd_, F_SETFL, wanted) == 0;
}

bool Socket::LocalAddress(SocketAddress& out) const {
    sockaddr_storage s{};
    socklen_t length = sizeof s;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &length) != 0 ||
        length > SocketAddress::kCapacity) {
        out = SocketAddress();
        return false;
    }
    out = SocketAddress(reinterpret_cast<const sockaddr*>(&s), length);
    return true;
}

uint16_t Socket::LocalPort() const {
    SocketAddress a;
    return LocalAddress(a) ? a.Port() : 0;
}

bool ListeningSocket::Listen(const SocketAddress& address, bool reuse, int backlog) {
    if (fd_ >= 0 || address.Empty()) return false;
    fd_ = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const int one = 1;
    if ((reuse && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
        !SetNonBlocking(true) || ::bind(fd_, address.Raw(), address.Length()) != 0 ||
        ::listen(fd_, backlog) != 0) {
        Close();
        return false;
    }
    return true;
}

void ListeningSocket::OnReadable() {
    if (fd_ < 0) return;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) OnAccept(fd);
}

bool TCPSocket::Connect(const SocketAddress& address) {
    if (fd_ >= 0 || address.Empty()) return false;
    fd_ = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (::connect(fd_, address.Raw(), address.Length()) != 0) {
        Socket::Close();
        return false;
    }
    return true;
}

bool TCPSocket::Connect(const SocketAddress& address, std::chrono::milliseconds limit) {
    if (fd_ >= 0 || address.Empty()) return false;
    const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (::connect(fd, address.Raw(), address.Length()) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int ready;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            ready = ::poll(&p, 1, int(std::clamp<int64_t>(left.count(), 0, 1 << 30)));
            if (!(ready < 0 && errno == EINTR)) break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
            error != 0) {
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    return SetNonBlocking(false);
}

bool TCPSocket::Connect(const std::string& host, uint16_t port) {
    if (fd_ >= 0) return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) {
        for (addrinfo* a = found; a; a = a->ai_next) {
            if (a->ai_addrlen <= SocketAddress::kCapacity &&
                Connect(SocketAddress(a->ai_addr, uint32_t(a->ai_addrlen))))
                break;
        }
        ::freeaddrinfo(found);
        return fd_ >= 0;
    }
    const uint32_t v4 = HelperResolveIPv4(host);
    if (v4 == 0xFFFFFFFFu) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = v4;
    return Connect(SocketAddress(reinterpret_cast<const sockaddr*>(&a), sizeof a));
}

bool TCPSocket::SetNoDelay(bool on) {
    const int v = on ? 1 : 0;
    return fd_ >= 0 && ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

bool TCPSocket::SendAll(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const int fd = fd_;
        if (fd < 0) return false;
        const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

ssize_t TCPSocket::Receive(void* data, size_t length, bool wait_all) {
    if (fd_ < 0) return -1;
    ssize_t n;
    do {
        n = ::recv(fd_, data, length, wait_all ? MSG_WAITALL : 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

void TCPSocket::Close() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
    Socket::Close();
}

}  // namespace Network
