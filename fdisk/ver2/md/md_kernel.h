// The kernel calls through which running software-RAID arrays are listed:
// the md driver's array and member queries on an array device, and the
// snapshot driver's member-position query on its control device. They go
// through a port, so that a machine without those drivers (and the tests)
// can put a stand-in in their place; the records keep the kernel's layouts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <sys/ioctl.h>

namespace Fdisk::MD {

// The md driver's array information (GET_ARRAY_INFO): 18 32-bit words.
struct ArrayInfoRecord {
    int32_t major_version, minor_version, patch_version;
    uint32_t ctime;
    int32_t level;
    int32_t size;  // KiB of each member; -1 when it does not fit
    int32_t nr_disks, raid_disks, md_minor, not_persistent;
    uint32_t utime;
    int32_t state, active_disks, working_disks, failed_disks, spare_disks;
    int32_t layout;
    int32_t chunk_size;  // bytes
};
static_assert(sizeof(ArrayInfoRecord) == 72);

// One member slot (GET_DISK_INFO); number is filled in by the caller.
struct DiskInfoRecord {
    int32_t number, major, minor, raid_disk, state;
};
static_assert(sizeof(DiskInfoRecord) == 20);

// The snapshot driver's member-position query: the member's device numbers
// and where its 64-byte answer goes. The address is pointer-sized; on the
// 32-bit target the record is the driver's 20 bytes.
struct SnapMemberQuery {
    uint32_t major;
    uint32_t minor;
    uintptr_t reply;
    uint32_t zero;
    uint32_t reply_length;
};
constexpr uint32_t kSnapReplyBytes = 64;
// Bytes of the answer that are used.
constexpr uint32_t kSnapReplyDiskMajor = 0;
constexpr uint32_t kSnapReplyDiskMinor = 4;
constexpr uint32_t kSnapReplyCount = 12;
constexpr uint32_t kSnapReplyStart = 20;

constexpr unsigned long kGetArrayInfo = _IOR(9, 0x11, ArrayInfoRecord);
constexpr unsigned long kGetDiskInfo = _IOR(9, 0x12, DiskInfoRecord);
constexpr unsigned long kSnapGetMember = _IOW(0x2A, 7, SnapMemberQuery);
static_assert(kGetArrayInfo == 0x80480911 && kGetDiskInfo == 0x80140912);
static_assert(sizeof(void*) != 4 || kSnapGetMember == 0x40142A07);

constexpr int32_t kMdMajor = 9;

class KernelPort {
public:
    virtual ~KernelPort() = default;
    // A handle (0 or more) to the device at a host path, opened for reading
    // and writing, or -errno.
    virtual int Open(const std::string& host_path) = 0;
    // 0 or -errno.
    virtual int Ioctl(int handle, unsigned long request, void* argument) = 0;
    virtual void Close(int handle) = 0;
};

// The running kernel's devices, reached through the platform root.
class LinuxKernelPort final : public KernelPort {
public:
    int Open(const std::string& host_path) override;
    int Ioctl(int handle, unsigned long request, void* argument) override;
    void Close(int handle) override;
};

// The port the MD driver uses: the running kernel's unless one was set.
KernelPort& CurrentKernelPort();
// Replaces it (null: the running kernel's again) and gives the one before.
KernelPort* SetKernelPort(KernelPort* port);

}  // namespace Fdisk::MD
