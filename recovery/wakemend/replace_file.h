// Replacing a file of a zone so that a failure never leaves it without the
// old content: the new content goes under a temporary name beside it, is
// read back, and only then takes the file's name. A file system that renames
// nothing over an existing name gets the old file set aside first and put
// back when the rename fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file/dir.h"

namespace Recovery {

// Writes the new content into the temporary file (open for reading and
// writing, empty); answers the number of bytes written, or -1 on failure.
using ContentWriter = std::function<int64_t(rio_file* file)>;

// True when `name` in `dir` now holds what the writer wrote; false when
// anything failed, the old file (if any) then unchanged under its name.
// `check`, when given, judges the temporary file once it is closed (a file
// system may show a file's bytes to a second reader only then).
using ContentCheck = std::function<bool(i_dir* dir, const std::u16string& temporary)>;
bool ReplaceFileSafely(rio_dir* dir, const std::u16string& name, const ContentWriter& write,
                       const ContentCheck& check = nullptr);

// The same for content held in memory; the temporary file is read back and
// compared before it takes the name.
bool ReplaceFileWithBytes(rio_dir* dir, const std::u16string& name,
                          const std::vector<uint8_t>& bytes);

// The whole content of a file, at most `limit` bytes; false when it cannot
// be opened or read, or is larger.
bool ReadWholeFile(i_dir* dir, const std::u16string& name, uint64_t limit,
                   std::vector<uint8_t>& out);

}  // namespace Recovery
