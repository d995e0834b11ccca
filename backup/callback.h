// The callback through which media code asks its owner for volume n
// (counted from 1): with an empty reason when a medium is needed, else with
// the failure that stopped it. An empty answer means "try again"; 0x40018
// (writer only) means "erase the medium and use it"; any other answer ends
// the operation with that error (0x4000f for a user's cancel). Called on
// the thread that writes or reads; owned by the object it was given to.
#pragma once

#include <cstdint>

#include "processor/error.h"

class MultiFileArchiveCallBack {
public:
    virtual ~MultiFileArchiveCallBack() = default;
    virtual Common::Error RequestVolume(uint32_t volume, const Common::Error& reason) = 0;
};

// Asks nobody: the reason comes back unchanged.
class DummyMultiFileArchiveCallBack : public MultiFileArchiveCallBack {
public:
    Common::Error RequestVolume(uint32_t, const Common::Error& reason) override { return reason; }
};
