// A remote peer for the tests, written from the wire layout of the agent
// protocol: little-endian words, packets of type and total length, the
// login's UTF-16LE credential block.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace PeerKit {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

inline Bytes MakePacket(uint32_t type, const Bytes& payload) {
    Bytes b;
    Put32(b, type);
    Put32(b, uint32_t(8 + payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
inline Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) Put32(b, w);
    return b;
}
inline Bytes Utf16(const std::u16string& s) {
    Bytes b;
    for (char16_t u : s) {
        b.push_back(uint8_t(u));
        b.push_back(uint8_t(u >> 8));
    }
    return b;
}
// name, 0, password, 0
inline Bytes CredentialBlock(const std::u16string& user, const std::u16string& password) {
    std::u16string s = user;
    s.push_back(0);
    s += password;
    s.push_back(0);
    return Utf16(s);
}

constexpr uint32_t kProgressRequest = 20001;
constexpr uint32_t kCancel = 20002;
constexpr uint32_t kIdentity = 20003;
constexpr uint32_t kLogin = 20004;
constexpr uint32_t kReport = 40003;

class Peer {
public:
    // source: a loopback address of 127.0.0.0/8 the connection comes from
    // (bound before the connect); empty: the system's choice.
    explicit Peer(uint16_t port, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // A guard against a hung test only; no case depends on it.
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return connected_; }
    int Descriptor() const { return fd_; }

    bool Send(const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    bool Login(const std::u16string& user, const std::u16string& password) {
        return Send(MakePacket(kLogin, CredentialBlock(user, password)));
    }
    // One whole packet; empty at the end of the stream.
    Bytes Read() {
        Bytes head = ReadExactly(8);
        if (head.size() < 8) return {};
        const uint32_t length = Get32(head, 4);
        if (length < 8) return head;
        Bytes rest = ReadExactly(length - 8);
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }
    // True when the agent closed the stream (after any packets it sent).
    bool ReadUntilClosed(std::vector<Bytes>* packets = nullptr) {
        for (;;) {
            uint8_t b[4096];
            ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
            if (packets) packets->push_back(Bytes(b, b + n));
        }
    }
    void CloseNow() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    Bytes ReadExactly(size_t n) {
        Bytes b(n);
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::recv(fd_, b.data() + done, n - done, 0);
            if (r <= 0) {
                b.resize(done);
                return b;
            }
            done += size_t(r);
        }
        return b;
    }
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace PeerKit
