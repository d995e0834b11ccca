// The default texts of the file layer's error numbers. The texts are
// messages of the program's catalogue (3100 to 3126); until a catalogue is
// installed through SetErrorTextLookup, the English texts below answer.
#pragma once

#include <cstdint>

#include "processor/error.h"
#include "processor/string.h"

namespace Processor {

// The catalogue accessor: the text of a message number, or null.
using MessageTextLookup = const char16_t* (*)(uint32_t message);
void SetErrorTextLookup(MessageTextLookup lookup);

// The default text of an error number; null for numbers without one
// (0x40018 and everything outside the file layer's range).
const char16_t* DefaultErrorText(uint32_t number);

// The error's own description when it has one, else the default text of
// its number, else an empty text.
String ErrorNumberText(const Common::Error& error);

}  // namespace Processor
