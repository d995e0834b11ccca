// The tree relation of the items of a browsed tree: file holders, the
// objects of the disk-administration model and every other browser item
// compare through it, so that the core's browser reaches all of them
// without knowing the kinds.
#pragma once

#include <cstdint>

#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/variant.h"

namespace Processor {

// Tree relation: 1 the same item; 2 the other lies within this one (for
// holders: inside this folder at any depth, or, for two files, in a folder
// below the one that holds this file); 0 otherwise.
class CompareTree : public virtual Compare {
    PROCESSOR_INTERFACE(CompareTree, IID::CompareTree, Compare)
public:
    virtual int32_t GetRelation(Compare* other) = 0;
    bool Equals(Compare* other) { return GetRelation(other) == 1; }
    // The name the core runtime gives Equals.
    bool IsSame(Compare* other) { return Equals(other); }
};

}  // namespace Processor
