// The readable source of a message catalogue and the catalogue file made
// from it.
//
// Source lines:
//   # a comment (also after an entry)
//   count 4371                  the number of messages (once, in the top file)
//   include runtime.msgs        another source, relative to this one's folder
//   3120 "Error reading the file."
//   892 narrow "windows-850"    a narrow text, kept in the tail of the file
//   1664 "Operation {0} "       a text may go on on following lines that
//        "of {1}"               start with blanks and a quoted piece
// Escapes in quoted texts: \" \\ \n \r \t \uXXXX \U00XXXXXX. Texts are
// UTF-8; every message number appears once and is below the count.
//
// Catalogue file (little-endian): count, length of the text area, one
// offset per message into the text area, then the text area: the UTF-16
// texts each ending in a zero unit (messages without a text share one empty
// text), then the narrow texts each ending in a zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MessageSource {

struct Entry {
    uint32_t number = 0;
    bool narrow = false;
    std::u16string wide;
    std::string bytes;  // the narrow text
    std::string where;  // file:line
};

struct Catalogue {
    bool has_count = false;
    uint32_t count = 0;
    std::vector<Entry> entries;
};

// Reads a source file and what it includes. On failure error holds
// "file:line: reason".
bool Load(const std::string& path, Catalogue& catalogue, std::string& error);
// Reads source text; folder is where its includes are looked for.
bool Parse(const std::string& text, const std::string& name, const std::string& folder,
           Catalogue& catalogue, std::string& error);
// Checks what only the whole source can tell (a count, every number below
// it).
bool Check(const Catalogue& catalogue, std::string& error);

// The catalogue file.
std::vector<uint8_t> Build(const Catalogue& catalogue);
// A header that gives the program its message count as a constant.
std::string Header(const Catalogue& catalogue, const std::string& program);

}  // namespace MessageSource
