/*
 * Forwards tape calls to the matching system calls and holds the one pointer through which the
 * drive code reaches whichever device is in use.
 */
#include "backup/tape_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "processor/platform.h"

namespace backupmedia {
namespace {

class SystemTapeDevice : public TapeDevice {
public:
    int Open(const char* path, bool write) override {
        const std::string host = Platform::Path(path);
        return ::open(host.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        return ::ioctl(fd, request, argument);
    }
    ssize_t Read(int fd, void* buffer, size_t length) override {
        return ::read(fd, buffer, length);
    }
    ssize_t Write(int fd, const void* buffer, size_t length) override {
        return ::write(fd, buffer, length);
    }
    int Close(int fd) override { return ::close(fd); }
};

SystemTapeDevice system_device;
// Not owned: a device set here must outlive its use, and swapping it while a drive is open would
// hand that drive's descriptor to the other device.
TapeDevice* current = &system_device;

}  // namespace

TapeDevice& CurrentTapeDevice() {
    return *current;
}
void SetTapeDeviceForTests(TapeDevice* device) {
    current = device ? device : &system_device;
}

}  // namespace backupmedia
