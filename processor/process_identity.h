// The process's identifier: a random 128-bit identifier in text form
// (upper-case hexadecimal, 8-4-4-4-12), made once per process. It tags the
// trace log header and the progress records of running batches; a script
// may set it.
#pragma once

#include <cstdint>

#include "processor/string.h"

namespace Processor {

// Fills text with a fresh identifier from the kernel's random source and
// gives its length (36). Throws when the kernel gives no random bytes: an
// identifier that other processes could repeat is worse than none.
int32_t MakeProcessGuid(String& text);
// The process's identifier, made on first use; every caller gets the same.
String GetProcessGuid();
// Stores the text as given.
void SetProcessGuid(const String& text);

}  // namespace Processor
