// Finding the program's resources by name. Each program carries them in a
// ZIP archive appended to its program file (or in a file named like the
// program file with ".dat" appended); the same files may also lie loose in
// the working folder or beside the program, which the first lookup of the
// process decides once: when it finds a loose file, loose files are looked
// for first from then on, otherwise only the archive is used.
#pragma once

#include <cstdint>
#include <vector>

#include "file/file_object.h"

namespace Processor {

// Opens a resource by its name relative to the resource root ("tessar.msg")
// as a readable file, which the caller deletes; null when there is none.
si_file* LookupResource(const char* name);

// The whole resource; false when it is missing, empty or cannot be read.
bool ReadResource(const char* name, std::vector<uint8_t>& bytes);

namespace detail {
// 0 undecided, 1 loose files first, 2 archive only.
int ResourceLookupMode();
// Forgets the decision of the first lookup (tests only; not while other
// threads look resources up).
void ResetResourceLookupForTests();
}  // namespace detail

}  // namespace Processor
