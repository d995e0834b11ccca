// Stand-in for the boot environment's snapshot driver: it takes the
// program's command records and ioctls in place of the kernel driver,
// answers confirmations and partition queries, and delivers event records
// through a FIFO made under the test's platform root.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/snapshot_pipe.h"

namespace StandIn {

class snapshot_driver : public SnapshotPipe::driver_port {
public:
    // Makes "<root>/dev/snapctl" as a FIFO and installs itself.
    explicit snapshot_driver(const std::string& root);
    ~snapshot_driver() override;

    void write_record(int fd, const uint8_t record[32]) override;
    int ioctl(int fd, unsigned long request, void* arg) override;

    // Writes one event record (type, major, minor, range words 3 and 5).
    void post_event(uint32_t type, uint32_t major, uint32_t minor, uint32_t w3 = 0,
                    uint32_t w5 = 0);

    struct command {
        std::array<uint32_t, 8> words;
    };
    std::vector<command> commands();
    std::vector<std::pair<uint32_t, uint32_t>> announced();
    std::vector<int> handed_over();
    int confirm_calls();

    // Relays every command back as an event, as the driver does for the
    // event readers of all processes.
    bool relay = false;
    // Confirmations answer 0 after this many attempts (-1: never).
    int confirm_after = 0;
    bool confirm_fails = false;
    // Partition answers by (major, minor): first sector, size.
    std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> partitions;

private:
    std::mutex mutex_;
    std::vector<command> commands_;
    std::vector<std::pair<uint32_t, uint32_t>> announced_;
    std::vector<int> handed_;
    int confirms_ = 0;
    int since_command_ = 0;
    int writer_ = -1;
    std::string path_;
};

}  // namespace StandIn
