// Services over a disk's tree of holders: the references that a disk's
// MBR-extension record makes to a partition, and copying and comparing
// trees with the structure walk.
#pragma once

#include <cstdint>

#include "storage/stddisk.h"

class holder;
class structure_walk;

struct MbrExtReference {
    MbrExtRecord record;
    // false: the boot disk's record naming this partition's disk; true: the
    // record on the partition's own disk.
    bool mode = false;
    stddisk* target = nullptr;

    // A reference is set when its sector value and BIOS byte are not 0.
    bool is_set() const { return record.sector != 0 && record.bios_drive != 0; }
};

void InitMbrExtReference(MbrExtReference& ref, bool mode);
void LocateMbrExtReference(MbrExtReference& ref, const holder* h, bool skip_boot_disk);
void StoreMbrExtReference(MbrExtReference& ref, bool no_refresh);
void ClearMbrExtReference(MbrExtReference& ref, bool no_refresh);
void ClearMbrExtReferences(const holder* h, bool no_refresh);
bool IsMbrExtReferenced(const holder* h);

// A new tree that mirrors the tree found from start_cell of walked; its
// holders lie on owner.
holder* CopyHolderTree(plain_disk* owner, plain_disk* walked, holder** start_cell);
// Reads every table of the disk once.
void ReadWholeStructure(plain_disk* d);
// Compares the current tree with the saved one: the same entries with the
// same places, types, sizes, hiding and flags.
bool StructureUnchanged(plain_disk* d);
holder* WalkCurrentHolder(const structure_walk& w);
