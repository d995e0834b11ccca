/*
 * Opens, accepts and connects close-on-exec Unix stream sockets by path, and reads a peer's uid.
 * Failures come back as -1, and a returned descriptor is the caller's to close.
 */
#include "network/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace network {
namespace {

bool Address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path must leave room for its final zero byte, which the copy below includes; a longer
    // one is refused, not cut.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

int ListenLocal(const std::string& path, int backlog, mode_t mode) {
    sockaddr_un address;
    if (!Address(path, address)) return -1;
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The mode is set before anyone can connect: bind under a narrow umask.
    const mode_t old = mode ? ::umask(0777 & ~mode) : 0;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // The umask belongs to the whole process, so it is put back right after bind. For mode 0600 it
    // was 0777 & ~0600 = 0177.
    if (mode) ::umask(old);
    if (!bound || (mode && ::chmod(path.c_str(), mode) != 0) || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int AcceptLocal(int listener, const std::function<bool()>& stopped) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        // errno is saved before the callback can change it. A stop is noticed only after accept
        // fails, so whoever stops the loop must also make accept fail, for example with shutdown
        // on the listener.
        const int error = errno;
        if (stopped()) return -1;
        if (error == EINTR || error == ECONNABORTED) continue;
        // Errors such as running out of descriptors can last, so a 100 ms pause keeps the loop
        // from spinning.
        timespec pause{0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

int ConnectLocal(const std::string& path) {
    sockaddr_un address;
    if (!Address(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

long PeerUid(int connection) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return -1;
    return long(peer.uid);
}

}  // namespace network
