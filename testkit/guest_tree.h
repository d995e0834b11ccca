// Volumes judged by the guest's kernel: each image mounted by the kernel's
// own driver in one boot, every name listed and every file's SHA-256, and
// what the kernel logged while it mounted, read and unmounted them. The
// host side lists a folder the same way, so that the two compare whole.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "testkit/guest.h"

namespace TestSupport {

struct GuestVolume {
    std::string image;
    std::string type;            // the kernel's name: vfat, jfs, reiserfs, iso9660, udf, ext3
    std::string options = "ro";  // mount options
    bool writable = false;       // the disk itself; read-only unless the mount must write
};

// Path below the mount point -> "dir", "link <target>", "other" (a device,
// a pipe, a socket) or the file's SHA-256.
using Tree = std::map<std::string, std::string>;

struct GuestTree {
    bool mounted = false;
    std::string mount_error;  // what mount said when it failed
    Tree tree;
    std::vector<std::string> kernel_log;  // the kernel's lines for this volume
};

struct GuestTrees {
    GuestRun run;
    std::vector<GuestTree> volumes;  // in the order given; empty when the guest failed
};

// The script's lines for one volume, mounted at the folder given from the
// disk node given; its output is read by ReadTreesInGuest. A test that runs
// more in the guest composes its own script of these.
std::string TreeScript(const std::string& device, const std::string& type,
                       const std::string& options, const std::string& label);
// The same listing of a folder the script has mounted itself (say, the
// state a kernel shows just before the machine is stopped), left mounted.
std::string MountedTreeScript(const std::string& folder, const std::string& label);
// The trees of the labelled volumes in a guest's output.
std::map<std::string, GuestTree> ParseTrees(const std::string& output);

// One boot: every volume mounted, listed and unmounted.
GuestTrees ReadTreesInGuest(const std::vector<GuestVolume>& volumes,
                            std::chrono::seconds limit = std::chrono::seconds(240));

// A host folder listed the same way.
Tree HostTree(const std::string& folder);

// The kernel's lines that tell of a fault (error, corrupt, invalid, not
// properly unmounted, fsck), for an expectation that there are none.
std::vector<std::string> KernelComplaints(const GuestTree& volume);

// "a: only in one", "b: differs" lines; empty when the trees are the same.
std::string TreeDifferences(const Tree& expected, const Tree& actual);

}  // namespace TestSupport
