// Facts of the running Linux kernel that the block-device code depends on.
#pragma once

#include <cstdint>
#include <string>

namespace LinuxKernel {

// True on 2.6 and every later kernel (the release is read once); only the
// 2.4 series and older lack direct I/O on block devices.
bool isKernel26();
// The running kernel's release text.
std::string Release();
// The decision for a release text ("2.6.32", "6.1.0-13-amd64").
bool IsKernel26Release(const std::string& release);
// The kernel page size (read once).
uint32_t PageSize();

// The minor number of the whole disk a partition lies on: IDE majors 3 and
// 22 clear the low 6 bits, SCSI major 8 the low 4; others keep it.
int32_t WholeDiskMinor(int32_t major, int32_t minor);
// Number of halvings until the value is at most 1; -1 for a value that is
// not a power of two.
int32_t Log2(uint64_t value);

}  // namespace LinuxKernel

namespace LinuxKernel {

// Where device nodes are and whether devfs names are used: "/devfs/" with
// devfs names when "/devfs/.devfsd" exists; "/dev/" with devfs names when
// "/dev/.devfsd" exists (not on a Mandrake 10 system with a 2.6 kernel);
// else "/dev/" with kernel names. The text says what was found.
struct devfs_layout {
    std::string prefix = "/dev/";
    bool devfs = false;
    std::string report;
};
devfs_layout DecideDevfs();

}  // namespace LinuxKernel
