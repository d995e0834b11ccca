/*
 * Keeps other exclusive users off a volume by holding exclusive descriptors on the kernel
 * partitions its byte range touches. Take opens them and Release closes them; SuspendClaims and
 * ResumeClaims find the claims of one device through a process-wide registry and drop or reopen
 * their descriptors. The registry lock guards these changes, and Open, Close, Suspend and Resume
 * expect their caller to hold it.
 */
#include "storage/partition_claims.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "processor/mutex.h"
#include "storage/kernel_partitions.h"

namespace KernelPartitions {

namespace {

struct Claims {
    Processor::Mutex lock;
    std::set<Claim*> all;
    Claims() { lock.Init(); }
};

Claims& Registry() {
    // Never deleted, so a Claim destroyed during process exit still finds the lock and the set.
    static Claims* c = new Claims;
    return *c;
}

bool Overlaps(const Partition& p, uint64_t start, uint64_t length) {
    // sysfs counts 512-byte units on every device.
    if (p.start > UINT64_MAX / 512 || p.size > UINT64_MAX / 512) return true;
    const uint64_t ps = p.start * 512, pl = p.size * 512;
    if (pl == 0 || length == 0) return false;
    // Both ranges exclude their end: a partition from 1 MiB to 2 MiB does not overlap a volume
    // starting at 2 MiB.
    return ps < start + length && start < ps + pl;
}

}  // namespace

Claim::Claim() {
    Claims& r = Registry();
    Processor::ScopedLock lock(r.lock);
    r.all.insert(this);
}

Claim::~Claim() {
    // Release takes and drops the lock itself, so it runs before this function locks.
    Release();
    Claims& r = Registry();
    Processor::ScopedLock lock(r.lock);
    r.all.erase(this);
}

bool Claim::Take(const std::string& device_path, uint64_t start_byte, uint64_t length_byte,
                 std::string* why) {
    Claims& r = Registry();
    Processor::ScopedLock lock(r.lock);
    // An earlier claim is given up first, and stays given up when the new arguments are refused.
    Close();
    taken_ = false;
    if (device_path.empty() || length_byte == 0 || start_byte > UINT64_MAX - length_byte) {
        if (why) *why = "no device or no volume";
        return false;
    }
    device_ = DeviceNode(device_path);
    path_ = device_path;
    start_ = start_byte;
    length_ = length_byte;
    if (!Open(why)) return false;
    taken_ = true;
    return true;
}

// All or nothing: one partition that cannot be opened closes the others again. Finding no
// overlapping partition is a success, so a claim can be taken while Held is 0.
bool Claim::Open(std::string* why) {
    for (const Partition& p : List(path_)) {
        if (!Overlaps(p, start_, length_)) continue;
        const std::string node = PartitionNode(path_, p.name);
        int fd = -1;
        // A partition the kernel has just added may not have its node yet.
        for (int wait_ms = 0; wait_ms <= 50; wait_ms += 10) {
            if (wait_ms) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            // On a block device O_EXCL without O_CREAT fails with EBUSY while the device is in
            // use, for example mounted. Only a missing node is retried, with 150 ms of waiting in
            // all.
            fd = open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            if (fd >= 0 || errno != ENOENT) break;
        }
        if (fd < 0) {
            if (why) *why = node + ": " + std::strerror(errno);
            Close();
            return false;
        }
        fds_.push_back(fd);
    }
    return true;
}

void Claim::Close() {
    for (int fd : fds_) close(fd);
    fds_.clear();
}

void Claim::Release() {
    Claims& r = Registry();
    Processor::ScopedLock lock(r.lock);
    Close();
    taken_ = false;
}

bool Claim::Taken() const {
    return taken_;
}

size_t Claim::Held() const {
    return fds_.size();
}

void Claim::Suspend() {
    // taken_ stays true, which is how Resume knows that there is something to reopen.
    Close();
}

void Claim::Resume() {
    if (!taken_ || !fds_.empty()) return;
    // What the kernel shows now; a partition somebody took meanwhile stays
    // theirs (the volume keeps its lock in the model, without the claim).
    std::string why;
    Open(&why);
}

void SuspendClaims(const std::string& device_path) {
    Claims& r = Registry();
    Processor::ScopedLock lock(r.lock);
    const std::string device = DeviceNode(device_path);
    for (Claim* c : r.all)
        if (c->Taken() && c->Device() == device) c->Suspend();
}

void ResumeClaims(const std::string& device_path) {
    Claims& r = Registry();
    Processor::ScopedLock lock(r.lock);
    const std::string device = DeviceNode(device_path);
    for (Claim* c : r.all)
        if (c->Taken() && c->Device() == device) c->Resume();
}

}  // namespace KernelPartitions
