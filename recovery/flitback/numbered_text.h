// A 32-bit number with a text, as the preparation's tables pair them; the
// text is set from narrow (invariant-character) text.
#pragma once

#include <cstdint>

#include "processor/string.h"

namespace Flitback {

struct NumberedText {
    uint32_t number = 0;
    Processor::String text;
};

inline void SetNumberedText(NumberedText& pair, uint32_t number, const char* narrow) {
    pair.number = number;
    pair.text = Processor::String(narrow);
}

}  // namespace Flitback
