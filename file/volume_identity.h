// Which mounted volume a local folder lies on, told so that the volume can
// be found again later wherever it is mounted then: the file system's kind
// and its identifier as the kernel reports them (for ext2/3/4 and btrfs
// taken from the file system's UUID, so it survives an unmount, another
// loop device and another mount point), and the folder the volume was
// mounted at.
//
// Rules:
// - A volume whose identifier is zero has no identity: nothing is recorded
//   for it and nothing is ever found for it.
// - The stored form is versioned and bounded; decoding anything else, or a
//   record with bytes left over, answers false.
// - Mount points are listed from the platform's mount table
//   (/proc/self/mountinfo); a volume mounted at the folder it was mounted
//   at when recorded is preferred over another mount of it. Network and
//   user-space mounts, whose queries may wait on an unreachable server,
//   are asked only when the volume looked for was of such a kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/file_object.h"

struct VolumeIdentity {
    uint64_t fs_type = 0;  // statfs f_type
    uint64_t fs_id = 0;    // statfs f_fsid, both words
    std::string root;      // where the volume was mounted (native path)
    bool operator==(const VolumeIdentity&) const = default;
};

namespace ControlTag {
constexpr uint32_t VolumeIdentity = MakeControlTag("GVID");
}  // namespace ControlTag

// Asked of a folder: the identity of the volume it is the top of, or that
// it lies on. A local folder answers for the volume it lies on; a folder of
// an archive answers what was recorded for it, and fails where nothing was.
struct VolumeIdentityMessage : control_message {
    VolumeIdentity identity;
    VolumeIdentityMessage() : control_message{ControlTag::VolumeIdentity} {}
};

// The record kept in an archive; the root path at most 4096 bytes.
std::vector<uint8_t> EncodeVolumeIdentity(const VolumeIdentity& identity);
bool DecodeVolumeIdentity(const std::vector<uint8_t>& bytes, VolumeIdentity& out);

// The identity of the volume that holds the native path; false when the
// path is not there or its volume has no identifier.
bool LocalVolumeIdentity(const std::string& path, VolumeIdentity& out);

// The folder the volume is mounted at now (native path); empty when it is
// not mounted.
std::string FindMountedVolume(const VolumeIdentity& identity);
