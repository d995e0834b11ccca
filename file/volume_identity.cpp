/*
 * Names a mounted volume by the type and id that statfs reports plus the path of its top folder,
 * and finds it again later. LocalVolumeIdentity builds the identity from a path, Encode and Decode
 * turn it into bytes and back, and FindMountedVolume looks through the mount table for a match.
 * Type and id decide the match; the path only chooses between several mounts. An id of 0
 * identifies nothing and is refused on making, decoding and searching.
 */
#include "file/volume_identity.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "processor/byte_order.h"
#include "processor/platform.h"

namespace {

namespace B = Processor::Bytes;

constexpr uint8_t kMagic[4] = {'Q', 'V', 'O', 'L'};
constexpr uint8_t kVersion = 1;
constexpr size_t kLongestRoot = 4096;

uint64_t FsId(const struct statfs64& fs) {
    int words[2];
    static_assert(sizeof words == sizeof fs.f_fsid);
    std::memcpy(words, &fs.f_fsid, sizeof words);
    // The first word becomes the low half: words 1 and 2 give 0x0000000200000001. Going through
    // uint32_t keeps a negative word from filling the upper half with ones.
    return uint64_t(uint32_t(words[0])) | (uint64_t(uint32_t(words[1])) << 32);
}

bool StatIdentity(const std::string& path, uint64_t& type, uint64_t& id) {
    struct statfs64 fs {};
    if (::statfs64(path.c_str(), &fs) != 0) return false;
    type = uint64_t(fs.f_type);
    id = FsId(fs);
    return true;
}

// File systems whose statfs may wait on a server (or on a user-space
// daemon) for as long as it is unreachable: asked only when the volume
// looked for was of such a kind itself.
bool MayBlock(const std::string& type) {
    // A search with rfind from position 0 tests for a prefix, so "nfs4" and "fuse.sshfs" match as
    // well.
    return type.rfind("nfs", 0) == 0 || type == "cifs" || type == "smb3" || type == "ceph" ||
           type == "9p" || type.rfind("fuse", 0) == 0;
}

// The same question for a stored identity, which carries the statfs number and not the name from
// the mount table.
bool IsRemoteKind(uint64_t fs_type) {
    constexpr uint64_t kNfs = 0x6969, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kFuse = 0x65735546,
                       kCeph = 0x00c36400, kV9fs = 0x01021997;
    return fs_type == kNfs || fs_type == kCifs || fs_type == kSmb2 || fs_type == kFuse ||
           fs_type == kCeph || fs_type == kV9fs;
}

}  // namespace

// The fixed part takes 4 + 1 + 8 + 8 + 2 = 23 bytes, so a root of "/" makes 24.
std::vector<uint8_t> EncodeVolumeIdentity(const VolumeIdentity& identity) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    out.push_back(kVersion);
    B::AppendLe64(out, identity.fs_type);
    B::AppendLe64(out, identity.fs_id);
    // Longer roots are cut to the length that DecodeVolumeIdentity accepts.
    const size_t n = std::min(identity.root.size(), kLongestRoot);
    B::AppendLe16(out, uint16_t(n));
    out.insert(out.end(), identity.root.begin(), identity.root.begin() + std::ptrdiff_t(n));
    return out;
}

// Input that ends early makes the reader throw, which becomes false here. The output is assigned
// only after the last check, so a refused input leaves it unchanged.
bool DecodeVolumeIdentity(const std::vector<uint8_t>& bytes, VolumeIdentity& out) {
    try {
        B::ByteReader in(bytes);
        uint8_t magic[4];
        in.Bytes(magic, sizeof magic);
        if (std::memcmp(magic, kMagic, sizeof magic) != 0 || in.U8() != kVersion) return false;
        VolumeIdentity read;
        read.fs_type = in.Le64();
        read.fs_id = in.Le64();
        const uint16_t n = in.Le16();
        if (n > kLongestRoot) return false;
        const uint8_t* text = in.Span(n);
        read.root.assign(reinterpret_cast<const char*>(text), n);
        // Bytes behind the root are refused too: the length must fit exactly.
        if (!in.AtEnd() || read.fs_id == 0) return false;
        out = std::move(read);
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

bool LocalVolumeIdentity(const std::string& path, VolumeIdentity& out) {
    struct stat64 st {};
    if (path.empty() || path[0] != '/' || ::stat64(path.c_str(), &st) != 0) return false;
    VolumeIdentity found;
    if (!StatIdentity(path, found.fs_type, found.fs_id) || found.fs_id == 0) return false;
    // Up while the parent lies on the same device: the volume's top.
    std::string at = path;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    // With a volume mounted at /data, /data/x/y climbs to /data/x and /data; the parent "/" lies
    // on another device, so /data is the top. The path must be absolute, or the climb would not
    // reach "/".
    while (at != "/") {
        const size_t cut = at.rfind('/');
        const std::string parent = cut == 0 ? "/" : at.substr(0, cut);
        struct stat64 up {};
        if (::stat64(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) break;
        at = parent;
    }
    found.root = at;
    out = std::move(found);
    return true;
}

std::string FindMountedVolume(const VolumeIdentity& identity) {
    if (identity.fs_id == 0) return std::string();
    std::ifstream table(Platform::Path("/proc/self/mountinfo"));
    std::string line, other;
    while (std::getline(table, line)) {
        // id, parent, device, the folder of the file system mounted here,
        // the mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, inside, point, field, kind;
        if (!(fields >> id >> parent >> device >> inside >> point)) continue;
        // The optional fields end at "-"; the file system's type follows.
        while (fields >> field && field != "-") {
        }
        if (!(fields >> kind)) continue;
        // Has to come before StatIdentity: the statfs call itself is what may hang on an
        // unreachable server.
        if (MayBlock(kind) && !IsRemoteKind(identity.fs_type)) continue;
        // The table writes a space in a mount point as \040, so the raw field would not work as a
        // path.
        const std::string where = Platform::UnescapeMountField(point);
        uint64_t type = 0, fs_id = 0;
        if (!StatIdentity(where, type, fs_id)) continue;
        if (type != identity.fs_type || fs_id != identity.fs_id) continue;
        // A bind mount of a folder inside the volume is not its top.
        if (inside != "/") continue;
        // A mount at the remembered place wins at once. Otherwise the first match in table order
        // is returned at the end, or an empty string when nothing matched.
        if (where == identity.root) return where;
        if (other.empty()) other = where;
    }
    return other;
}
