// The listing of a file-level archive: each pit (oldest first) with its
// kind, time and comment, then every folder and file of the pit with its
// path from the pit's root and, for a file, its size in bytes:
//
//   pit 1: full, made 2026-12-30 08:00:00 UTC, comment "..."
//     folder<TAB>/path/of/folder
//     file<TAB>SIZE<TAB>/path/of/file
//     link<TAB>/path/of/link
//
// Rules:
// - The names come from the archive: control characters are shown as '?'
//   so that a name cannot forge a line of the listing, and the walk stops
//   at a bounded depth and entry count.
// - A pit whose contents cannot be opened, or a folder that cannot be
//   read, is reported and makes the listing fail (status 1), never a
//   listing that looks whole.
#pragma once

#include <cstdint>
#include <string>

#include "processor/string.h"

namespace DaProcessor {
class FileBackupReader;
}

namespace ImageTool {

// The deepest folder and the most entries a listing walks.
constexpr uint32_t kMaxListDepth = 256;
constexpr uint64_t kMaxListEntries = 10'000'000;

// A name or comment from an archive as one line of text: control
// characters shown as '?'.
std::string ShownText(const Processor::String& text);
// Prints the archive's pits and files to stdout; 0 when all was read, 1
// otherwise. The reader's password must be checked first.
int ListFileArchive(DaProcessor::FileBackupReader& reader, const std::string& path,
                    uint64_t file_size);

}  // namespace ImageTool
