// The percent-and-text form of progress reporting: an operation hands a
// SimpleProgress record to a Progress sink. The richer progress records,
// commits and handlers build on this.
#pragma once

#include <cstdint>

#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

struct SimpleProgress {
    enum Flags : uint32_t {
        TextValid = 0x1,
        PercentValid = 0x2,
    };
    uint32_t flags = 0;
    uint32_t percentage = 0;
    String text;
    // The current item's text; sinks show this one.
    String item_text;
};

class Progress : public virtual Interface {
    PROCESSOR_INTERFACE(Progress, IID::Progress)
public:
    virtual bool SetProgress(const SimpleProgress& progress) = 0;
};

}  // namespace Processor
