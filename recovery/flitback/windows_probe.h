// The NT loader and its Windows found on the partitions of an archived
// disk by their files, read from the partitions' image streams: a volume
// whose root holds "ntldr" and "boot.ini" is the loader's; the default
// entry of its boot.ini ("...partition(N)\DIR") names the partition with
// that number on the same disk and the Windows directory, which must hold
// "system32\ntoskrnl.exe".
//
// The installed-system detection of the layer reads a partition's boot
// sector through its disk, and an archive disk holds no partition
// sectors: over an archive the installer asks this probe instead.
//
// A volume whose root holds a non-empty "bootmgr" and "Boot\BCD" (and no
// NT loader) is an NT 6 boot manager's: the first Windows loader entry of
// its store whose OS device names a partition of the same disk (by its
// first sector, else by its number) and whose system root holds
// "system32\ntoskrnl.exe" gives the Windows volume and directory.
//
// boot.ini is read up to 100000 bytes; a text without such an entry, or a
// partition number or directory that does not resolve, finds nothing; a
// directory naming a parent or a device is never followed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Fdisk {
class SimpleDisk;
}

namespace Flitback {

struct ProbedPartition {
    uint32_t holder = 0;
    uint32_t disk = 0;    // the disk number
    uint32_t number = 0;  // the partition number on its disk (from 1)
    uint64_t first = 0;   // its first sector on the disk
    std::function<std::unique_ptr<Fdisk::SimpleDisk>()> open;
};

struct ProbedWindows {
    uint32_t loader = 0;  // holder of the loader's volume; 0: none found
    uint32_t windows = 0;
    std::u16string directory;  // "\WINDOWS"
    bool nt6 = false;          // found through the boot manager's store
};

// The partition number and directory of a boot.ini's default entry.
bool DefaultEntryOf(const std::string& boot_ini, uint32_t& partition, std::string& directory);

ProbedWindows ProbeWindows(const std::vector<ProbedPartition>& partitions);

}  // namespace Flitback
