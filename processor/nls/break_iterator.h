// Break iterators: ICU's line or word boundaries for the default locale, or
// the positions of "/" in a path.
#pragma once

#include <cstdint>

#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

class BreakIterator : public Iterator {
public:
    // 0 line breaks, 1 word breaks, 2 path separators; any other kind, or an
    // ICU failure, gives null. The caller owns the result.
    static BreakIterator* create(int32_t kind);

    virtual void Previous() = 0;
    virtual void Next() = 0;
    virtual bool IsValid() const = 0;
    // Takes the text and returns to position 0.
    virtual void SetText(const String& text) = 0;
    // The current boundary in UTF-16 units.
    virtual int32_t Position() const = 0;

    void StepBack() override { Previous(); }
    void StepForward() override { Next(); }
    bool HasCurrent() const override { return IsValid(); }
};

}  // namespace Processor
