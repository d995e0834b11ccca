// Finding the program's resources by name. Each program carries them in a
// ZIP archive appended to its program file (or in a file named like the
// program file with ".dat" appended); the same files may also lie loose in
// the program's own folder (found through /proc/self/exe), which the first
// lookup of the process decides once: when it finds a loose file, loose
// files are looked for first from then on, otherwise only the archive is
// used.
//
// The working folder is never looked in: a file left where the program is
// started would otherwise change its texts, its settings and which verbs
// its menus run. A name is relative to the resource root and never climbs
// out of it: an absolute name or one with a ".." part finds nothing. Only
// regular files are opened loose (a FIFO or a device under a resource's
// name is no resource and cannot block the lookup), and a symbolic link as
// the last part of a name is not followed.
#pragma once

#include <cstdint>
#include <string>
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
// Loose files are looked for in this folder instead of the program's own
// (tests only, whose program is the test binary); empty: the program's
// folder again. The mode is forgotten as by ResetResourceLookupForTests.
void SetResourceFolderForTests(const std::string& folder);
}  // namespace detail

}  // namespace Processor
