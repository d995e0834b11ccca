/*
 * Fills buffers from the kernel's random source through getrandom, or through a device opened once
 * when the kernel lacks that call. RandomBytes repeats until the count is met or an error is
 * thrown, so a normal return means a full buffer.
 */
#include "processor/random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "processor/error.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"

namespace Processor {
namespace {

std::atomic<detail::GetRandomFunction> g_getrandom{nullptr};

ssize_t CallGetRandom(void* buffer, size_t length) {
    detail::GetRandomFunction f = g_getrandom.load(std::memory_order_acquire);
    if (f) return f(buffer, length, 0);
    return getrandom(buffer, length, 0);
}

[[noreturn]] void NoRandomSource(const char* what, int error) {
    std::string text =
        std::string("no random bytes from the kernel: ") + what + ": " + std::strerror(error);
    Common::Error e(COMMON_HERE, Err::ReadError, text.c_str());
    e.AddIntArgument(error);
    throw e;
}

// The device, for kernels without the getrandom call; opened once.
int UrandomDescriptor() {
    static int fd = -1;
    static int open_error = 0;
    static std::once_flag once;
    // The outcome is kept whether good or bad: after a failed open, later calls throw with the
    // same stored error and do not try again.
    std::call_once(once, [] {
        fd = open(Platform::Path("/dev/urandom").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) open_error = errno;
    });
    if (fd < 0) NoRandomSource("/dev/urandom", open_error);
    return fd;
}

void ReadUrandom(uint8_t* p, size_t count) {
    int fd = UrandomDescriptor();
    while (count) {
        ssize_t n = read(fd, p, count);
        if (n < 0 && errno == EINTR) continue;
        // End of file sets no errno, so EIO stands in for it.
        if (n <= 0) NoRandomSource("/dev/urandom", n < 0 ? errno : EIO);
        p += n;
        count -= size_t(n);
    }
}

}  // namespace

void RandomBytes(void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    // A short read keeps the bytes it gave; the rest is asked for again.
    while (count) {
        ssize_t n = CallGetRandom(p, count);
        if (n > 0) {
            p += n;
            count -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // ENOSYS means the kernel has no such call. Pointer and count have already moved past any
        // bytes received, so the device supplies just the rest.
        if (n < 0 && errno == ENOSYS) {
            ReadUrandom(p, count);
            return;
        }
        NoRandomSource("getrandom", n < 0 ? errno : EIO);
    }
}

namespace detail {
void SetGetRandomForTests(GetRandomFunction function) {
    g_getrandom.store(function, std::memory_order_release);
}
}  // namespace detail

}  // namespace Processor
