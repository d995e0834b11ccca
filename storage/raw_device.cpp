/*
 * Binds block devices to raw character devices and gathers the platform facts once per process.
 * The RawDevice functions share one mutex-guarded state with the control descriptor and the next
 * number to try. linux_platform keeps a control descriptor of its own and a map of 256 raw numbers
 * under its own lock, and device_handle gives its number back through that object when it closes.
 */
#include "storage/raw_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "processor/platform.h"
#include "processor/trace.h"
#include "storage/bios_numbering.h"
#include "storage/linux_kernel.h"
#include "storage/snapshot_pipe.h"

namespace RawDevice {

namespace {

struct binding_state {
    std::mutex lock;
    int control = -2;  // -2 not opened yet, -1 unavailable
    int32_t next = 1;  // -1: given up
};

// The state is allocated once and never destroyed, so it can still be used while static objects
// are torn down at exit.
binding_state& Binding() {
    static binding_state* s = new binding_state;
    return *s;
}

}  // namespace

int OpenControlForPlatform() {
    int fd = open(Platform::Path("/dev/rawctl").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fd = open(Platform::Path("/dev/raw/rawctl").c_str(), O_RDWR | O_CLOEXEC);
    return fd;
}

// The path is checked before the shared state is touched, so a wrong path does not give up binding
// for later callers. Example: with next at 1, raw1 bound elsewhere and raw2 free, the loop skips
// 1, binds 2, stores 3 as next and returns 2.
int32_t BindRawDevice(const std::string& block_path, std::string* raw_path) {
    struct stat st;
    if (stat(Platform::Path(block_path).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return -1;
    binding_state& b = Binding();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.control == -2) b.control = OpenControlForPlatform();
    if (b.control < 0 || b.next < 0) return -1;
    for (int32_t n = b.next;; ++n) {
        config_request q{n, 0, 0};
        // The request fails once the number is past what the driver offers; leaving the loop sets
        // next to -1, and later calls return at once.
        if (ioctl(b.control, kGetBind, &q) != 0) break;
        if (q.block_major != 0 || q.block_minor != 0) continue;  // bound by someone else
        char node[32];
        std::snprintf(node, sizeof node, "/dev/raw/raw%d", n);
        struct stat rs;
        if (stat(Platform::Path(node).c_str(), &rs) != 0 || !S_ISCHR(rs.st_mode)) break;
        q = config_request{n, ::major(st.st_rdev), ::minor(st.st_rdev)};
        // A refused bind leaves next as it was, so the next call starts its search from the same
        // place.
        if (ioctl(b.control, kSetBind, &q) != 0) return -1;
        if (raw_path) *raw_path = node;
        b.next = n + 1;
        return n;
    }
    b.next = -1;
    return -1;
}

void ReleaseRawDevice(int32_t number) {
    if (number < 0) return;
    binding_state& b = Binding();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.control < 0) return;
    // Block numbers of 0 and 0 ask the driver to unbind, which is also how BindRawDevice
    // recognises a free device.
    config_request q{number, 0, 0};
    if (ioctl(b.control, kSetBind, &q) != 0) return;
    // Next only moves down, or comes back from -1. Releasing 3 turns 5 or -1 into 3 but leaves 2
    // alone, so lower numbers are still tried first.
    if (b.next == -1 || b.next > number) b.next = number;
}

int32_t NextRawNumber() {
    std::lock_guard<std::mutex> guard(Binding().lock);
    return Binding().next;
}

// Sends no unbind requests; it only closes the control node and returns to the unopened state, so
// the next bind opens it again.
void ResetBinding() {
    binding_state& b = Binding();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.control >= 0) close(b.control);
    b.control = -2;
    b.next = 1;
}

}  // namespace RawDevice

linux_platform& linux_platform::Get() {
    Processor::ScopedLock guard(Processor::GlobalMutex::Get());
    static linux_platform* p = new linux_platform;
    return *p;
}

linux_platform::linux_platform() {
    lock_.Init();
    // Number 0 counts as taken from the start; BindRawDevice likewise begins its search at 1.
    raw_in_use_.set(0);
    // The driver's pipe is used as it is; it is never made or removed.
    if (SnapshotPipe::Open())
        report(std::string(SnapshotPipe::NodePath()) + " opened");
    else
        report(std::string(SnapshotPipe::NodePath()) + " missing");
    Bios::boot_data data = Bios::ReadBootData();
    table_ = data.table;
    checksums_ = data.checksums;
    kernel26_ = LinuxKernel::isKernel26();
    page_size_ = LinuxKernel::PageSize();
    char text[1024];
    std::snprintf(text, sizeof text, "Kernel %s, page size %ld are detected.",
                  LinuxKernel::Release().c_str(), long(page_size_));
    report(text);
    LinuxKernel::devfs_layout layout = LinuxKernel::DecideDevfs();
    prefix_ = layout.prefix;
    devfs_ = layout.devfs;
    if (!layout.report.empty()) report(layout.report);
}

void linux_platform::report(const std::string& text) {
    // The text is cut to 1023 bytes before it is stored, and the trace is sent the stored copy, so
    // both show the same.
    reports_.push_back(text.substr(0, 1023));
    Processor::Trace::dispatch(Processor::Trace::Level::Debug, Processor::Trace::Module::DiskModel,
                               0, Processor::String::FromUtf8(reports_.back()));
}

int linux_platform::snapshot_pipe() const {
    return SnapshotPipe::Descriptor();
}

void linux_platform::release_raw_number(int32_t number) {
    if (number < 0 || number >= 256) return;
    Processor::ScopedLock guard(lock_);
    // The control node is opened on the first release only. A failure stores -1, which is not -2,
    // so later calls return without trying again.
    if (raw_control_ == -2) raw_control_ = RawDevice::OpenControlForPlatform();
    if (raw_control_ < 0) return;
    RawDevice::config_request q{number, 0, 0};
    // The bit is cleared only when the kernel accepts the unbind; otherwise the number still
    // counts as in use.
    if (ioctl(raw_control_, RawDevice::kSetBind, &q) == 0) raw_in_use_.reset(size_t(number));
}

bool linux_platform::raw_number_in_use(int32_t number) const {
    Processor::ScopedLock guard(lock_);
    // The range test must come first, because bitset::test throws for a position of 256 or more.
    return number >= 0 && number < 256 && raw_in_use_.test(size_t(number));
}

void linux_platform::mark_raw_number(int32_t number) {
    if (number < 0 || number >= 256) return;
    Processor::ScopedLock guard(lock_);
    raw_in_use_.set(size_t(number));
}

int32_t linux_platform::WholeDiskMinor(int32_t major, int32_t minor) {
    return LinuxKernel::WholeDiskMinor(major, minor);
}

int32_t linux_platform::Log2(uint64_t value) {
    return LinuxKernel::Log2(value);
}

Common::Error linux_platform::MakeError(uint64_t place, uint32_t number, int32_t argument) {
    Common::Error e(place, number);
    e.AddIntArgument(argument);
    return e;
}

// Both fields go back to -1, so a second call, such as the destructor after an explicit close,
// does nothing. The raw number is released while the descriptor is still open.
void device_handle::close() {
    if (raw_ != -1) linux_platform::Get().release_raw_number(raw_);
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
    raw_ = -1;
}
