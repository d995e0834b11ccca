#include "processor/diskadm/da_fs_facts.h"

#include "processor/diskadm/da_names.h"
#include "resizer/backup/volume_info.h"

namespace DaProcessor {

namespace {

// Words of the FAT processors' record.
constexpr int kFatRootUsed = 5;
// Words of the ext2/ext3 processor's record; the NTFS processor keeps its
// file-record size and count, the XFS processor its i-node size and count
// in the same two words.
constexpr int kExtInodeBytes = 6, kExtInodes = 7, kExtBytesPerInode = 8;

bool HasLabelEntry(const resizer::VolumeInfo& d) {
    // The FAT processor keeps blanks when the root holds no label entry.
    for (int i = 0; i < 11; ++i)
        if (d.label[i] != ' ' && d.label[i] != 0) return true;
    return false;
}

}  // namespace

FsFacts FsFactsOf(const resizer::VolumeInfo& d) {
    FsFacts f;
    // An analysis that failed leaves words of no meaning.
    if (d.error) return f;
    if (d.type == DaFs::kFat16 || d.type == DaFs::kFat32) {
        f.reservedSectors = d.layoutWords[resizer::kLayoutA];
        f.fatSectors = d.layoutWords[resizer::kLayoutB];
        // The fixed root in whole sectors of 16 entries.
        if (d.type == DaFs::kFat16) f.rootEntries = uint64_t(d.layoutWords[resizer::kLayoutD]) * 16;
        // A full read counts the root's entries, with one kept for the
        // label whether or not there is one.
        const uint64_t counted = d.layoutWords[kFatRootUsed];
        if (d.described && counted != 0) f.rootUsed = counted - 1 + (HasLabelEntry(d) ? 1 : 0);
    } else if (d.type == DaFs::kExt2 || d.type == DaFs::kExt3) {
        f.inodeBytes = d.layoutWords[kExtInodeBytes];
        f.inodes = d.layoutWords[kExtInodes];
        f.bytesPerInode = d.layoutWords[kExtBytesPerInode];
    } else if (d.type == DaFs::kNtfs || d.type == DaFs::kXfs) {
        f.inodeBytes = d.layoutWords[kExtInodeBytes];
        f.inodes = d.layoutWords[kExtInodes];
    }
    return f;
}

}  // namespace DaProcessor
