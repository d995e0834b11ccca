// The priority of a task or of the backup defaults as a script: the
// element "priority" with the text "low", "normal" or "high".
#pragma once

#include <cstdint>

#include "processor/batch/script.h"

namespace Processor {

class PriorityScript : public PairProcessor {
public:
    enum : int32_t { kLow = 1, kNormal = 3, kHigh = 4 };

    // Within "priority", a text or an attribute value of exactly "low",
    // "normal" or "high" is taken; any other value or element is not ours.
    int ProcessPair(const XmlElement& element, const std::string& key,
                    const String& value) override;
    // "priority" with "normal" for 3, "high" for 4 and "low" for any other
    // value.
    bool Unparse(BaseScript& writer) override;

    void SetPriority(int32_t value) {
        priority_ = value;
        changed_ = true;
    }
    // Clears the changed flag.
    int32_t GetPriority() {
        changed_ = false;
        return priority_;
    }
    bool IsChanged() const noexcept { return changed_; }

private:
    int32_t priority_ = kLow;
    bool changed_ = false;
};

}  // namespace Processor
