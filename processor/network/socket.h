// Socket addresses, name resolution and the socket classes the agent's
// server and mail client use. Nothing here throws: failures are answered by
// results (false, -1, 0 or an empty address). Descriptors are close-on-exec.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Network {

// One IPv4 or IPv6 socket address (another family is kept verbatim).
class SocketAddress {
public:
    static constexpr uint32_t kCapacity = 28;

    SocketAddress() = default;
    SocketAddress(const sockaddr* address, uint32_t length);

    static SocketAddress AnyIPv4(uint16_t port);
    static SocketAddress AnyIPv6(uint16_t port);
    // A dotted IPv4 address; empty when the text is none.
    static SocketAddress FromIPv4Text(const std::string& text, uint16_t port);

    bool Empty() const noexcept { return length_ == 0; }
    uint32_t Length() const noexcept { return length_; }
    int Family() const noexcept;
    const sockaddr* Raw() const noexcept { return reinterpret_cast<const sockaddr*>(storage_); }

    // The 4 address bytes in network order, all ones when not IPv4.
    uint32_t IPv4() const noexcept;
    // Host order; 0 for another family.
    uint16_t Port() const noexcept;
    void SetPort(uint16_t port) noexcept;

    bool operator==(const SocketAddress& other) const noexcept;
    bool IsMulticast() const noexcept;
    bool IsBroadcast() const noexcept;
    bool IsLoopback() const noexcept;
    // An IPv4-mapped IPv6 address becomes IPv4; another IPv6 gives false.
    bool ToIPv4() noexcept;
    // IPv4 becomes ::ffff:a.b.c.d.
    bool ToIPv6() noexcept;
    std::string NumericText() const;

    // getaddrinfo for the host (restricted to the family unless 0), else the
    // SMB helper's "resolve", which gives IPv4 with port 0.
    bool Resolve(const std::string& host, int family = 0);

private:
    alignas(8) uint8_t storage_[kCapacity] = {};
    uint32_t length_ = 0;
};

// The helper's answer for a host as an IPv4 address in network order, all
// ones when it has none.
uint32_t HelperResolveIPv4(const std::string& host);

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    virtual ~Socket();

    virtual void Close();
    // Called by a multiplexer when the descriptor is readable.
    virtual void OnReadable() = 0;

    int Descriptor() const noexcept { return fd_; }
    bool Open() const noexcept { return fd_ >= 0; }
    bool SetNonBlocking(bool on);
    bool LocalAddress(SocketAddress& out) const;
    uint16_t LocalPort() const;

protected:
    int fd_ = -1;
};

class ListeningSocket : public Socket {
public:
    // Refuses when already open or the address is empty; any failure closes.
    bool Listen(const SocketAddress& address, bool reuse, int backlog = 5);
    // Accepts one connection and hands its descriptor to OnAccept.
    void OnReadable() override;
    // Owns the descriptor.
    virtual void OnAccept(int fd) = 0;
};

class TCPSocket : public Socket {
public:
    TCPSocket() = default;
    explicit TCPSocket(int fd) : Socket(fd) {}

    bool Connect(const SocketAddress& address);
    // The same within the time given; the socket is left blocking.
    bool Connect(const SocketAddress& address, std::chrono::milliseconds limit);
    bool Connect(const std::string& host, uint16_t port);
    bool SetNoDelay(bool on);
    // Writes every byte (looping over short writes and interrupted calls,
    // MSG_NOSIGNAL); false when the socket is closed or a write fails, in
    // which case an unknown part went out and the stream is unusable.
    bool SendAll(const void* data, size_t length);
    // One receive; the byte count, 0 at the end of the stream, -1 on error
    // (errno kept) or for a closed socket.
    ssize_t Receive(void* data, size_t length, bool wait_all = false);
    // Shuts the sending side down, then closes.
    void Close() override;
    void OnReadable() override {}
};

}  // namespace Network
