#include "network/descriptors.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace network {

void CloseDescriptorsFrom(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, unsigned(first), ~0u, 0) == 0) return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 65536); ++fd) ::close(int(fd));
}

}  // namespace network
