// Local stream sockets of the event listeners.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace network {

// Removes path, then binds and listens there (close-on-exec); -1 on any
// failure, including a path too long for a socket address.
int ListenLocal(const std::string& path, int backlog, mode_t mode = 0);
// Accepts the next connection. A failure that lasts (no descriptors left)
// is retried after a pause, not in a busy loop; stopped() is asked after
// every failure, and true ends the wait with -1.
int AcceptLocal(int listener, const std::function<bool()>& stopped);
// Connects to the socket at path; -1 when nobody listens.
int ConnectLocal(const std::string& path);
// The user id of the connected peer, or -1.
long PeerUid(int connection);

}  // namespace network
