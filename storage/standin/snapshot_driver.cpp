/*
 * Plays the driver's side of the pipe inside the test process. Once the constructor has installed
 * the object as the port, SnapshotPipe's records and ioctls arrive here as direct calls and are
 * logged under mutex_, while events travel the other way through the real FIFO. The accessors
 * return copies under the same mutex, so a test can look at the logs while other threads send
 * commands.
 */
#include "storage/standin/snapshot_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace StandIn {

namespace {
template <typename T>
T* AddressAt(const void* arg, size_t word) {
    // Rebuilds the address that the caller copied into its array of 32-bit words. Copying the
    // bytes avoids reading a pointer at an offset that may not be aligned for one.
    uintptr_t a = 0;
    std::memcpy(&a, static_cast<const uint32_t*>(arg) + word, sizeof a);
    return reinterpret_cast<T*>(a);
}
}  // namespace

snapshot_driver::snapshot_driver(const std::string& root) {
    path_ = root + "/dev/snapctl";
    ::mkdir((root + "/dev").c_str(), 0755);
    ::unlink(path_.c_str());
    ::mkfifo(path_.c_str(), 0660);
    // Held open for writing so that events can be posted at any time.
    writer_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Installed last, when the FIFO exists and writer_ is set, because a command may arrive from
    // here on.
    SnapshotPipe::SetDriverPort(this);
}

snapshot_driver::~snapshot_driver() {
    SnapshotPipe::SetDriverPort(nullptr);
    if (writer_ >= 0) ::close(writer_);
    ::unlink(path_.c_str());
}

void snapshot_driver::write_record(int, const uint8_t record[32]) {
    std::lock_guard<std::mutex> lock(mutex_);
    command c;
    for (size_t i = 0; i < 8; ++i) c.words[i] = GetLe32(record + 4 * i);
    commands_.push_back(c);
    // Each command starts its own count of confirmations, which confirm_after is compared with.
    since_command_ = 0;
    if (relay) {
        ssize_t n = ::write(writer_, record, 32);
        (void)n;
    }
}

int snapshot_driver::ioctl(int, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t* w = static_cast<const uint32_t*>(arg);
    switch (request) {
        case SnapshotPipe::kIoctlConfirm: {
            ++confirms_;
            if (confirm_fails) return -1;
            // With confirm_after at 2 the third ioctl after a command is the first to answer 0,
            // which is also the last attempt SendCommand makes. A confirmation that fails adds to
            // confirms_ but not to this count.
            ++since_command_;
            uint32_t* answer = AddressAt<uint32_t>(arg, 0);
            *answer = (confirm_after >= 0 && since_command_ > confirm_after) ? 0 : 1;
            return 0;
        }
        case SnapshotPipe::kIoctlAnnounceWrite:
            announced_.push_back({w[0], w[1]});
            return 0;
        case SnapshotPipe::kIoctlHandOver:
            handed_.push_back(int(w[0]));
            return 0;
        case SnapshotPipe::kIoctlQueryPartition: {
            auto it = partitions.find({w[0], w[1]});
            if (it == partitions.end()) return -1;
            uint32_t* answer = AddressAt<uint32_t>(arg, 2);
            // Word 4 of the request is the size of the caller's answer buffer in bytes, and it
            // must reach past word 5, which is written below.
            std::memset(answer, 0, w[4]);
            answer[3] = it->second.second;
            answer[5] = it->second.first;
            return 0;
        }
        default:
            return -1;
    }
}

void snapshot_driver::post_event(uint32_t type, uint32_t major, uint32_t minor, uint32_t w3,
                                 uint32_t w5) {
    // Words 4, 6 and 7 stay zero, so w3 and w5 are read by Handle as a whole 64-bit start and
    // count.
    uint8_t r[32] = {};
    PutLe32(r, type);
    PutLe32(r + 4, major);
    PutLe32(r + 8, minor);
    PutLe32(r + 12, w3);
    PutLe32(r + 20, w5);
    ssize_t n = ::write(writer_, r, sizeof r);
    (void)n;
}

std::vector<snapshot_driver::command> snapshot_driver::commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}
std::vector<std::pair<uint32_t, uint32_t>> snapshot_driver::announced() {
    std::lock_guard<std::mutex> lock(mutex_);
    return announced_;
}
std::vector<int> snapshot_driver::handed_over() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handed_;
}
int snapshot_driver::confirm_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return confirms_;
}

}  // namespace StandIn
