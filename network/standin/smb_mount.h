// The stand-in helper's share mount (built where FUSE and libsmbclient are).
#pragma once

#include <string>

// Mounts smb://address/share on dir and returns once it is mounted: 0, 5
// when access was refused, 1 on any other failure.
int MountSmbShare(const std::string& address, const std::string& share, const std::string& dir,
                  const std::string& user, const std::string& secret);
