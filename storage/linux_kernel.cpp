/*
 * Answers questions about the running kernel from uname, sysconf and marker files, next to some
 * plain arithmetic on device numbers and sizes. isKernel26 and PageSize keep their first answer
 * for the life of the process; Release asks again on each call.
 */
#include "storage/linux_kernel.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "processor/platform.h"

namespace LinuxKernel {

bool IsKernel26Release(const std::string& release) {
    char* end = nullptr;
    long major = std::strtol(release.c_str(), &end, 10);
    if (end == release.c_str() || *end != '.') return false;
    // end + 1 is evaluated before strtol overwrites end, so the minor number is read from behind
    // the dot.
    long minor = std::strtol(end + 1, &end, 10);
    return major > 2 || (major == 2 && minor >= 6);
}

std::string Release() {
    struct utsname u;
    if (uname(&u) != 0) return "";
    return u.release;
}

bool isKernel26() {
    static const bool answer = [] {
        struct utsname u;
        if (uname(&u) != 0) return false;
        return IsKernel26Release(u.release);
    }();
    return answer;
}

uint32_t PageSize() {
    static const uint32_t size = [] {
        long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? uint32_t(n) : 4096u;
    }();
    return size;
}

int32_t WholeDiskMinor(int32_t major, int32_t minor) {
    // Minor 70 becomes 64 on these majors; on major 8 below, 21 becomes 16.
    if (major == 3 || major == 22) return minor & ~0x3f;
    if (major == 8) return minor & ~0x0f;
    return minor;
}

// 0 and 1 both give 0, 512 gives 9, and 12 halves to 3 and then gives -1.
int32_t Log2(uint64_t value) {
    int32_t n = 0;
    while (value > 1) {
        if (value & 1) return -1;
        value >>= 1;
        ++n;
    }
    return n;
}

}  // namespace LinuxKernel

namespace LinuxKernel {

namespace {
bool Exists(const char* host_path) {
    struct stat st;
    return stat(Platform::Path(host_path).c_str(), &st) == 0;
}
}  // namespace

devfs_layout DecideDevfs() {
    devfs_layout l;
    if (Exists("/devfs/.devfsd")) {
        l.prefix = "/devfs/";
        l.devfs = true;
        l.report = "DefFS mounted at /devfs.";
    } else if (Exists("/dev/.devfsd")) {
        if (Exists("/etc/mandrake-release") && isKernel26()) {
            // prefix and devfs keep their defaults here; only the report tells this case from one
            // with no marker at all, where it stays empty.
            l.report = "Mandrake 10 detected. Force no devds.";
        } else {
            l.devfs = true;
            l.report = "DevFS mounted at /dev.";
        }
    }
    return l;
}

}  // namespace LinuxKernel
