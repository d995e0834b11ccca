// Volumes of the tests: made by mkntfs on image files, filled by ntfs-3g's
// tools, and opened through the core over the image.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ntfs/disk_driver.h"
#include "file/filesys/ntfs/mft.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace ntfs::testing {

std::string ReadWhole(const std::string& path);
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);
void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes);

// mkntfs on a new image; false (with a failure recorded) when it fails.
bool MakeVolume(const std::string& image, uint64_t bytes, uint32_t sector, uint32_t cluster);
// ntfscp of a local file to a name in the root.
bool CopyIn(const std::string& image, const std::string& local, const std::string& name);
// The record number ntfsinfo names for the file; -1 when none.
int64_t InodeOf(const std::string& image, const std::string& name);
// ntfscat of a file by record number.
std::string CatInode(const std::string& image, uint64_t inode);
// The runs ntfsinfo -v lists for the unnamed data of a record: {vcn, lcn, length};
// with several pieces, a run may be listed more than once.
std::vector<ClusterRun> ToolRuns(const std::string& image, uint64_t inode);

// Why ntfs-3g cannot mount images here (root, /dev/fuse, the tools), or
// empty when it can.
std::string MountMissing();
// Mounts the image through ntfs-3g, runs fn on the mount point, unmounts;
// false (with a failure recorded) when a step fails.
bool WithMounted(const std::string& image, const std::vector<std::string>& options,
                 const std::function<void(const std::string&)>& fn);
// The names ntfsls lists in a directory, in its order, without "." and "..".
std::vector<std::string> ToolList(const std::string& image, const std::string& path);

// An image opened read-write through the core.
struct Opened {
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    std::unique_ptr<SimpleDiskDriver> driver;
};
Opened Open(const std::string& image, uint32_t sector);

// A volume opened by the driver, seen through its "C:" view.
struct Served {
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    rio_dir* root = nullptr;
    NTFSVolumeDriver* driver = nullptr;
    ~Served() { Close(); }
    void Close() {
        delete root;  // the last reference: the driver writes back and goes
        root = nullptr;
        driver = nullptr;
    }
};
// Null when the driver does not take the volume.
std::unique_ptr<Served> Serve(const std::string& image, uint32_t sector);

// What `fn` throws when run in a child process whose address space is held
// to what it has plus 256 MiB, so that a damaged size that would be
// allocated shows as a refused allocation instead of using the memory: 0
// for nothing, 0x4000d, 0x40000 for another error number, 0xbad for an
// exception of another kind, 0xdead when the child died.
uint32_t UnderMemoryLimit(const std::function<void()>& fn);

// The unnamed $DATA of a record read whole through the core.
std::string ReadData(NTFSDriver& driver, uint64_t record);

}  // namespace ntfs::testing
