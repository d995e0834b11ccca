// Where the archive being restored lies, as the target checks need it:
// the folder of an archive file (on a partition of the machine, a share,
// or nowhere known), or the hidden backup partition of a place chosen on
// the machine (its holder identifier).
#pragma once

#include <cstdint>

class i_dir;

struct RestoreArchiveLocation {
    i_dir* folder = nullptr;        // not owned; null without an archive file
    uint32_t placePartitionId = 0;  // 0: no place chosen
};
