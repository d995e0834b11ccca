// Where the chosen items of a file-level pit go when they are restored to
// their original place. The backup kept, on each folder that was the top
// of a mounted volume, that volume's identity (file/volume_identity.h);
// the restore finds each volume that holds a chosen item on the running
// machine by that identity, wherever it is mounted now, and puts the items
// at their paths below it.
//
// Rules:
// - Everything is planned before anything is written: a chosen item on a
//   volume that is not found, or on no recorded volume at all, refuses the
//   whole restore (0x40011, naming where the volume was mounted).
// - A chosen folder that holds the top of another volume restores that
//   volume whole onto the volume found for it; the outer volume's restore
//   leaves that folder out, so no item is written onto the wrong volume.
// - The pit is walked at most 512 folders deep and over at most
//   10,000,000 entries; the walk of a bigger pit is refused, not cut short
//   (a volume below the cut would take its items onto the wrong volume).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/volume_identity.h"
#include "processor/error.h"
#include "processor/string.h"

namespace DaProcessor {

using PitPath = std::vector<std::u16string>;

struct VolumeTop {
    PitPath folder;  // the names that lead from the pit's top to it
    VolumeIdentity identity;
};

struct OriginalPlace {
    VolumeTop top;
    std::string mounted;  // where the volume is mounted now (native path)
    bool whole = false;   // the whole volume, else the includes
    std::vector<PitPath> includes;
    std::vector<PitPath> nested;  // volume tops below this one, left out
};

// The folders of the pit contents that answer a volume identity.
Common::Error FindVolumeTops(i_dir* contents, std::vector<VolumeTop>& out);

// The pit path of an include as the restore names it: a leading separator
// names the pit's top folder "/" when the pit has one.
PitPath IncludePath(const Processor::String& include, bool has_volume_top);

using VolumeLocator = std::function<std::string(const VolumeIdentity&)>;

// The places of the includes (none: the whole pit) among the tops, each
// volume located; an error when a chosen item has no place.
Common::Error PlanOriginalPlaces(const std::vector<VolumeTop>& tops,
                                 const std::vector<PitPath>& includes, const VolumeLocator& locate,
                                 std::vector<OriginalPlace>& out);

}  // namespace DaProcessor
