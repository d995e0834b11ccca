/*
 * Wraps open, ioctl and close so that failures of the first two come back as negative errno
 * values, and holds the process-wide choice of port.
 */
#include "fdisk/ver2/md/md_kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "processor/platform.h"

namespace Fdisk::MD {

int LinuxKernelPort::Open(const std::string& host_path) {
    const int fd = ::open(Platform::Path(host_path).c_str(), O_RDWR | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

int LinuxKernelPort::Ioctl(int handle, unsigned long request, void* argument) {
    return ::ioctl(handle, request, argument) < 0 ? -errno : 0;
}

void LinuxKernelPort::Close(int handle) {
    ::close(handle);
}

namespace {
std::atomic<KernelPort*> g_port{nullptr};
}

KernelPort& CurrentKernelPort() {
    static LinuxKernelPort linux_port;
    // The pointer is not owned: a port that was set must stay alive until it is replaced and no
    // longer used.
    KernelPort* set = g_port.load();
    return set ? *set : linux_port;
}

KernelPort* SetKernelPort(KernelPort* port) {
    return g_port.exchange(port);
}

}  // namespace Fdisk::MD
