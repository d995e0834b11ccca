// Where the font code finds its files: "fonts.xml" and the scalable font
// files in the program's own folder first, then in the program's resource
// archive; "qorvcode.qvb" in the archive only. Never the working folder: a
// file left where the program is started would change its fonts, and a FIFO
// there would block it. Only a regular file of a plain name is read. The lookup is one replaceable
// function so that tests (and tools) can give the fonts a folder of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GrFontFiles {

enum class Where {
    ProgramFolderThenArchive,
    ArchiveOnly,
};

// Font files are read whole; anything larger is not one.
constexpr uint64_t kLargestFontFile = uint64_t(64) << 20;

// The whole file into out; false when it is missing, empty, too large or
// cannot be read.
using Hook = bool (*)(const char* name, Where where, std::vector<uint8_t>& out);

// Installs a lookup (null: the default one) and returns the previous.
Hook setHook(Hook hook);
bool read(const char* name, Where where, std::vector<uint8_t>& out);

// The lookup of the default hook, in the given folder instead of the
// program's folder and the archive (for tools and tests).
bool readFromFolder(const std::string& folder, const char* name, std::vector<uint8_t>& out);

}  // namespace GrFontFiles
