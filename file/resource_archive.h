// The program's resource archive: a ZIP archive in the file named like the
// program file with ".dat" appended when that file can be opened, else in
// the program file itself, where it lies at the end. Made once and kept for
// the life of the process.
#pragma once

#include "file/zip_file.h"

// The archive, or null when neither file can be opened. A file without an
// archive gives a directory whose listing fails with 0x4000d. Callers must
// not delete it.
zip_file* ResourceArchive();

// The same lookup for a given program path (made anew on every call; the
// caller owns the result and the file, which it must delete after the
// archive). For tools and tests.
struct OpenedArchive {
    ri_file* file = nullptr;
    zip_file* archive = nullptr;
};
OpenedArchive OpenProgramArchive(const char16_t* program_path);
