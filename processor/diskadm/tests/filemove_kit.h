// What the split and merge checks through real commits share: the moved
// trees as they are made and compared, and partitions of the image mounted
// by the kernel as the executor's volume roots.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

class rio_dir;

namespace FileMoveKit {

constexpr uint64_t MiB = 1ull << 20;

// What a file-system object was, as the checks compare it.
struct Snap {
    mode_t mode = 0;
    uint64_t size = 0;
    nlink_t nlink = 0;
    int64_t mtime_s = 0, mtime_ns = 0;
    std::string bytes;  // contents, or a link's target
};
using Tree = std::map<std::string, Snap>;

// The objects under root/folder, by their path below root.
Tree Capture(const std::string& root, const std::string& folder);

std::string Pattern(uint64_t size, uint32_t seed);

void WriteFile(const std::string& path, const std::string& bytes);

void Touch(const std::string& path, int64_t mtime);

// The tree the checks move, under root/folder.
void MakeTree(const std::string& root, const std::string& folder, uint32_t seed, bool links);

// A partition of the image behind its own loop device, mounted by the
// kernel; unmounted and detached when it goes. Why() tells why a mount
// failed. A check that judges the volume by the mount gives it more tries:
// each failed one is tried again over a fresh loop device, told on the
// error stream with the kernel's messages, and the image of the first is
// kept (KeepImage). Nothing writes the image meanwhile, so the same bytes
// mounting at a later try mean that the kernel's side failed, not the
// volume. (The executor's own mounts get one try: it asks for volumes that
// hold no file system yet, and answers their failure itself.)
class KernelVolume {
public:
    KernelVolume(const std::string& image, uint64_t first, uint64_t sectors,
                 const std::string& mount_point, const char* type = nullptr, int tries = 1);
    // A volume still mounted when it goes would keep the kernel's view of
    // its file system over a region the run changes next (its later write
    // of that view would damage it): an unmount that does not succeed
    // after a few tries fails the test.
    ~KernelVolume();
    bool Ok() const { return mounted_; }
    const std::string& Device() const;
    // Why the device could not be made or mounted, at each try.
    const std::string& Why() const { return why_; }

private:
    std::unique_ptr<TestSupport::LoopDevice> loop_;
    std::string mount_point_;
    std::string why_;
    bool mounted_ = false;
};

// The root folder the executor opens: the holder as the model places it
// now, mounted by the kernel for as long as the folder lives.
class MountedRoot : public posix_dir {
public:
    MountedRoot(std::unique_ptr<KernelVolume> volume, const std::string& path)
        : posix_dir(path), volume_(std::move(volume)) {}
    ~MountedRoot() override { ::sync(); }

private:
    std::unique_ptr<KernelVolume> volume_;
};

// The image the checks partition, the folder of their mount points, and
// what the opener was asked for (for the failure texts).
extern std::string g_image;
extern std::string g_mounts;
extern int g_mount_count;
extern std::vector<std::string> g_opened;

// An ext2 check of the partition [first, first + sectors) with tool
// ("e2fsck" or "fsck.ext2") in its read-only mode: its exit status, or 8
// when it passed only by reading the backup group descriptors (the primary
// table is broken: -n still exits 0, the kernel refuses the volume). A
// failure is added to the test with the tool's text.
int CheckExt2(uint64_t first, uint64_t sectors, const std::string& tool);

// The executor's root opener: the holder where the model places it now,
// mounted by the kernel (its mount point under g_mounts).
rio_dir* OpenMounted(uint32_t holder_id);

// A folder's names as a driver of the volume table lists them (without
// ".", ".." and "lost+found"), and a file's bytes as it reads them.
std::set<std::string> Names(i_dir* dir);
std::string Contents(i_dir* dir, const char16_t* name);

// A commit of the administration state over an sfdisk image whose
// partitions the executor reaches through kernel mounts. Skips without root
// or without one of the tools; puts the engine's partition processor and the
// registered file-system processors in place for the test.
class CommitTest : public TestSupport::LayerTest {
protected:
    // The tools a test needs besides sfdisk, losetup, mount and umount.
    explicit CommitTest(std::vector<std::string> tools) : tools_(std::move(tools)) {}
    void SetUp() override;
    void TearDown() override;
    // What a test closes before the state's own tear-down.
    virtual void CloseVolumes() {}

    // Formats the partition [first, first + sectors) with the mkfs command
    // line (the device last) and fills it through a kernel mount.
    bool Prepare(uint64_t first, uint64_t sectors, const std::vector<std::string>& mkfs,
                 const std::function<void(const std::string&)>& fill);
    // The objects of a partition's folder, read through a fresh mount.
    Tree Read(uint64_t first, uint64_t sectors, const std::string& folder);
    // Selects the partition that begins at start.
    bool SelectAt(uint64_t start);
    // Every object of before under from is under to in after, the same (a
    // file's time to the nanosecond).
    static void ExpectSame(const Tree& before, const Tree& after, const std::string& from,
                           const std::string& to);
    // What the opener was asked for, for failure texts.
    static std::string Opened();

    bool active_ = false;

private:
    std::vector<std::string> tools_;
    int reads_ = 0;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace FileMoveKit
