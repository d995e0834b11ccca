// The control pipe of the boot environment's snapshot driver ("/dev/snapctl"):
// 32-byte command records announce changes of the disk layout (each
// confirmed by an ioctl), ioctls hand devices to the driver and ask it for
// partition positions, and a device-event thread reads the driver's 32-byte
// event records and tells the local computer what changed.
//
// The node is never made or removed here: without it there is no pipe, the
// commands are skipped and no event thread runs. The pipe is opened
// non-blocking so that a FIFO without a driver behind it can never stall a
// writer. The driver relays commands to the event readers of every process,
// the sender's own included: that is how the local computer learns of its
// own changes once the event thread runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace SnapshotPipe {

// Where records and ioctls go. The default writes to the pipe and issues
// the ioctls on it; the driver stand-in of the tests replaces it.
class driver_port {
public:
    virtual ~driver_port() = default;
    virtual void write_record(int fd, const uint8_t record[32]) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
};
// Null puts the default back.
void SetDriverPort(driver_port* port);

// ioctl numbers on the pipe.
constexpr unsigned long kIoctlConfirm = 0x40082a0b;
constexpr unsigned long kIoctlAnnounceWrite = 0x40082a09;
constexpr unsigned long kIoctlHandOver = 0x40042a0c;
constexpr unsigned long kIoctlQueryPartition = 0x40142a07;

// Command and event types.
constexpr uint32_t kDisksChanged = 1;
constexpr uint32_t kStructureChanged = 2;
constexpr uint32_t kDiskChanged = 3;
constexpr uint32_t kDiskRangeChanged = 4;
constexpr uint32_t kVolumeChanged = 5;
constexpr uint32_t kRereadStarting = 6;
constexpr uint32_t kRereadFinished = 7;

constexpr size_t kRecordSize = 32;

// Opens the existing node read-write (once per process); false when it is
// missing or cannot be opened.
bool Open();
bool IsOpen();
int Descriptor();
// Stops the event thread and closes the pipe (tests; the pipe otherwise
// stays open for the life of the process).
void Close();
// The node's path on the host.
const char* NodePath();

// One command record (type, up to six arguments, own process id), then the
// confirmation: up to 3 ioctls, 100 ms apart, until the driver answers 0.
void SendCommand(uint32_t type, std::initializer_list<uint32_t> args = {});
bool AnnounceWrite(uint32_t major, uint32_t minor);
bool HandOverDescriptor(int fd);
// The partition's first sector and size in sectors, as the driver knows them.
bool QueryPartition(uint32_t major, uint32_t minor, uint64_t* first, uint64_t* size);

// Starts the device-event thread once; false when there is no pipe or it
// could not start.
bool StartEventThread();
bool EventThreadRunning();
// The identity the event thread recorded (0 when none).
int64_t EventThreadIdentity();
void ClearEventThreadIdentity();
// Events handled so far (tests wait for a count).
uint64_t EventsHandled();

}  // namespace SnapshotPipe
