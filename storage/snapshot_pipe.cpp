/*
 * Carries records and ioctls between this process and the driver over one shared descriptor, g_fd.
 * Outgoing calls fetch it through Descriptor and go through the replaceable port, while EventLoop
 * reads the pipe directly on its own thread and passes whole records to Handle, which updates the
 * device table and the local computer under the device lock. Open must come before
 * StartEventThread, and Close undoes both. g_mutex guards the descriptors and the thread pointer
 * and is not recursive, so code that holds it must not call Descriptor or IsOpen.
 */
#include "storage/snapshot_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "processor/byte_order.h"
#include "processor/platform.h"
#include "storage/da_computer.h"
#include "storage/device_table.h"

using namespace Processor::Bytes;

namespace SnapshotPipe {

namespace {

class default_port : public driver_port {
public:
    void write_record(int fd, const uint8_t record[32]) override {
        // A pipe delivers a 32-byte write whole; the result is not used.
        ssize_t r = ::write(fd, record, kRecordSize);
        (void)r;
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        return ::ioctl(fd, request, arg);
    }
};

default_port g_default_port;
std::atomic<driver_port*> g_port{&g_default_port};

std::mutex g_mutex;  // open, close and the thread's start
int g_fd = -1;
int g_stop[2] = {-1, -1};
std::thread* g_thread = nullptr;
std::atomic<int64_t> g_identity{0};
std::atomic<uint64_t> g_handled{0};

driver_port& Port() {
    return *g_port.load();
}

void Handle(const uint8_t* r) {
    const uint32_t type = GetLe32(r);
    const int32_t major = int32_t(GetLe32(r + 4));
    const int32_t minor = int32_t(GetLe32(r + 8));
    {
        Processor::ScopedLock lock(DeviceLock());
        da_computer* c = current_computer();
        // Events matter only while the current computer is the local one. Otherwise the record is
        // dropped here without a notification, though EventLoop still counts it as handled.
        if (!c || c != local_computer_instance()) return;
        switch (type) {
            case kDisksChanged:
                DeviceTable::Rescan(1);
                c->mark_disks_changed();
                break;
            case kStructureChanged:
                DeviceTable::Rescan(0);
                c->mark_structure_changed();
                break;
            case kDiskChanged:
            case kDiskRangeChanged: {
                // The disk's key is the platform number of its disk object.
                const uint32_t key =
                    DeviceTable::FindDisk(major, minor) ? DeviceTable::Find(true, major, minor) : 0;
                // A device that is not in the table has key 0, which is still reported to the
                // computer, but without a rescan.
                if (key) DeviceTable::Rescan(0);
                if (type == kDiskChanged)
                    c->note_disk(key);
                else
                    // Words 4 and 6 are the high halves (0 below 2 TiB).
                    c->note_disk_range(key, GetLe64(r + 12), GetLe64(r + 20));
                break;
            }
            case kVolumeChanged: {
                const uint32_t key = DeviceTable::Find(false, major, minor);
                if (key) DeviceTable::Rescan(0);
                c->note_volume(key);
                break;
            }
            default:
                break;
        }
    }
    // Runs after the inner scope has released the device lock. Types without a case above, such as
    // kRereadStarting, change nothing but still reach this call.
    Notification::Notify();
}

void EventLoop(int fd, int stop) {
    g_identity = int64_t(getpid());
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        FD_SET(stop, &set);
        int n = select(std::max(fd, stop) + 1, &set, nullptr, nullptr, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOMEM) {
                sleep(1);
                continue;
            }
            break;
        }
        // The stop pipe is looked at first, so Close ends the loop even while records are waiting.
        // On this path g_identity stays set until Close clears it after the join.
        if (FD_ISSET(stop, &set)) return;
        if (!FD_ISSET(fd, &set)) continue;
        uint8_t r[kRecordSize];
        ssize_t got = read(fd, r, sizeof r);
        // The descriptor is non-blocking and other processes may read the same pipe, so a record
        // that select announced can be gone by now. A failed or short read is skipped.
        if (got != ssize_t(kRecordSize)) continue;
        Handle(r);
        // Counted after Handle returns, so a waiter that sees the new count also finds the
        // record's effects in place.
        ++g_handled;
    }
    g_identity = 0;
}

}  // namespace

void SetDriverPort(driver_port* port) {
    g_port = port ? port : &g_default_port;
}

const char* NodePath() {
    return "/dev/snapctl";
}

bool Open() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd >= 0) return true;
    const std::string path = Platform::Path(NodePath());
    // What is there is the driver's: it is used when it is a pipe or a
    // device, and never removed or made here.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return false;
    // Opening a FIFO read-write needs no peer on Linux, and since this process then holds a
    // writing end itself, reads report no end of file. A failure leaves g_fd at -1, so a later
    // call tries again.
    g_fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return g_fd >= 0;
}

bool IsOpen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fd >= 0;
}

int Descriptor() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fd;
}

void Close() {
    std::thread* t = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        t = g_thread;
        g_thread = nullptr;
        if (t && g_stop[1] >= 0) {
            char b = 1;
            ssize_t r = write(g_stop[1], &b, 1);
            (void)r;
        }
    }
    // Joined with g_mutex released, because the thread could otherwise wait forever if anything
    // below Handle asked for Descriptor. The descriptors are closed only after the join, since the
    // loop still selects on them until then. The event thread cannot join itself, so it must not
    // call Close.
    if (t) {
        t->join();
        delete t;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int& fd : g_stop) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    g_identity = 0;
}

// Fills the layout that Handle reads: SendCommand(kDiskRangeChanged, {8, 0, 2048, 0, 4096, 0})
// comes back as major 8, minor 0, start 2048 and count 4096.
void SendCommand(uint32_t type, std::initializer_list<uint32_t> args) {
    const int fd = Descriptor();
    if (fd < 0) return;
    uint8_t r[kRecordSize] = {};
    PutLe32(r, type);
    size_t i = 1;
    for (uint32_t a : args) {
        // Word 7 belongs to the process id, so a seventh argument and any after it are dropped.
        if (i > 6) break;
        PutLe32(r + 4 * i++, a);
    }
    PutLe32(r + 28, uint32_t(getpid()));
    Port().write_record(fd, r);
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t answer = 1;
        // {answer address, 0}: on 64-bit builds the address fills both words.
        uint32_t arg[2] = {0, 0};
        const uintptr_t address = uintptr_t(&answer);
        std::memcpy(arg, &address, sizeof address);
        if (Port().ioctl(fd, kIoctlConfirm, arg) < 0) break;
        struct timeval tv = {0, 100000};
        // The answer is looked at only after the pause, so the caller is held for about 100 ms
        // even when the driver confirms at once, and for about 300 ms when it never does.
        select(0, nullptr, nullptr, nullptr, &tv);
        if (answer == 0) break;
    }
}

bool AnnounceWrite(uint32_t major, uint32_t minor) {
    const int fd = Descriptor();
    if (fd < 0) return false;
    uint32_t arg[2] = {major, minor};
    return Port().ioctl(fd, kIoctlAnnounceWrite, arg) == 0;
}

bool HandOverDescriptor(int device_fd) {
    const int fd = Descriptor();
    if (fd < 0) return false;
    int32_t arg = device_fd;
    return Port().ioctl(fd, kIoctlHandOver, &arg) == 0;
}

bool QueryPartition(uint32_t major, uint32_t minor, uint64_t* first, uint64_t* size) {
    const int fd = Descriptor();
    if (fd < 0) return false;
    uint32_t answer[16] = {};
    // {major, minor, answer address, 0, 64}; on 64-bit builds the address
    // takes the two words it needs.
    uint32_t arg[5] = {major, minor, 0, 0, 64};
    const uintptr_t address = uintptr_t(answer);
    std::memcpy(arg + 2, &address, sizeof address);
    if (Port().ioctl(fd, kIoctlQueryPartition, arg) != 0) return false;
    // The driver's answer holds the size in word 3 and the first sector in word 5, each 32 bits
    // wide. Both outputs may be null and are left untouched on failure.
    if (first) *first = answer[5];
    if (size) *size = answer[3];
    return true;
}

bool StartEventThread() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_thread) return true;
    if (g_fd < 0) return false;
    if (pipe2(g_stop, O_CLOEXEC) != 0) return false;
    try {
        // The thread gets copies of both descriptors, so the loop reads neither g_fd nor g_stop
        // and needs no lock for them.
        g_thread = new std::thread(EventLoop, g_fd, g_stop[0]);
    } catch (...) {
        g_thread = nullptr;
        return false;
    }
    return true;
}

bool EventThreadRunning() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_thread != nullptr;
}

int64_t EventThreadIdentity() {
    return g_identity;
}

void ClearEventThreadIdentity() {
    g_identity = 0;
}

uint64_t EventsHandled() {
    return g_handled;
}

}  // namespace SnapshotPipe
