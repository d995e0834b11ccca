// The walk that goes through a pit's item tree and the source directory
// tree together: every entry of both is visited once, pre-order, first the
// source entries in the order the source lists them, then the items that
// no source entry matched, in name order. Items are created for new source
// entries and every item's state is marked (unchanged, new, changed,
// absent, absent before); states 1, 2 and 5 have their data written.
//
// The hard-link identity of a plain file with two or more links is its
// file index, the walk's own number of the volume that holds it, and its
// link count: equal inode numbers on two volumes are not links.
//
// A folder whose volume differs from its parent's (the top of a mounted
// volume, and each first folder of the walk) keeps the identity of that
// volume (file/volume_identity.h) in its item's text, so that a restore to
// the original place can find the volume again wherever it is mounted
// then; every other folder the walk reads has no text.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "archive/header.h"
#include "file/dir.h"

namespace Archive {

namespace ItemState {
constexpr uint32_t Unchanged = 0;
constexpr uint32_t New = 1;
constexpr uint32_t Changed = 2;
constexpr uint32_t Absent = 3;
constexpr uint32_t AbsentBefore = 4;
constexpr uint32_t Split = 5;
}  // namespace ItemState

// Whether the item's data is written into the pit being made.
inline bool IsWritten(uint32_t state) {
    return state == ItemState::New || state == ItemState::Changed || state == ItemState::Split;
}

// CRC-32 over the security block, then the mode and attribute words.
uint32_t IdentityChecksum(i_dir::iterator* entry);

class BackupWalk {
public:
    struct Entry {
        const file_identifier* id = nullptr;  // none when the source has no entry
        uint32_t depth = 0;
        Header::Item* item = nullptr;
        i_dir* directory = nullptr;  // the level's source directory, or none
    };

    // source may be null (only the tree is walked); it is not owned.
    BackupWalk(Header::Slot* root, i_dir* source);
    ~BackupWalk();
    BackupWalk(const BackupWalk&) = delete;
    BackupWalk& operator=(const BackupWalk&) = delete;

    bool AtEnd() const;
    const Entry& Current() const;
    void Advance();
    // Advances past the current entry's subtree.
    void SkipSubtree();

    // A folder that could not be opened, or whose listing failed before
    // its end: what it still held is not in the walk, and the backup must
    // say so rather than store the folder as if it were whole. Taken once.
    struct Failure {
        std::unique_ptr<i_dir> directory;        // the folder listed, or the parent
        std::unique_ptr<file_identifier> entry;  // the subfolder that did not open
        Common::Error error;
    };
    bool TakeFailure(Failure& out);

private:
    struct Level;
    // Owns directory.
    // parent_volume: the volume of the level above, 0 at the top.
    std::unique_ptr<Level> Start(Header::Slot* slot, i_dir* directory, uint32_t depth,
                                 uint32_t parent_volume);
    uint32_t VolumeOf(i_dir* directory);
    void Fail(i_dir* directory, const file_identifier* entry, const Common::Error& error);

    std::unique_ptr<Level> top_;
    std::map<std::vector<uint32_t>, uint32_t> volumes_;
    std::deque<Failure> failures_;
};

}  // namespace Archive
