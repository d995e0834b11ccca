// The line and key rules of boot.ini and the other INI-like files of the
// installed systems (msdos.sys), shared by their reader, their editors and
// the detection's lookups. Texts are narrow and kept byte for byte.
//
// Rules:
// - A line ends at LF; a CR right before the LF is not part of the line;
//   the last line may end without LF.
// - Blanks are space and tab.
// - A comment line's first non-blank character is ';'.
// - A section header's first non-blank character is '['; its name runs
//   from after '[' and any blanks up to the first ']' (or the line's end),
//   trailing blanks removed.
// - A key runs from the first non-blank character to the first blank or
//   '='; then blanks, an optional '=', blanks; the value is the rest of the
//   line, trailing blanks removed.
// - Section names and keys compare without regard to letter case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ordo {

struct ini_line {
    size_t start = 0;   // first character of the line
    size_t length = 0;  // without CR LF
    size_t next = 0;    // where the next line starts (or the text's end)
};

// The line that starts at pos; pos must be below the text's size.
ini_line read_line(std::string_view text, size_t pos);

bool is_blank(char c);
bool is_comment_line(std::string_view line);
// The section name when the line is a header.
std::optional<std::string> section_name(std::string_view line);

struct ini_key_line {
    std::string_view key;
    std::string_view value;
    size_t key_offset = 0;    // in the line
    size_t value_offset = 0;  // in the line
};
// Key and value of a line that is neither empty, a comment nor a header.
std::optional<ini_key_line> key_line(std::string_view line);

// The position of the line after the header of the section (name compared
// without case; comment lines are passed over), or none.
std::optional<size_t> find_section(std::string_view text, std::string_view name);

// The value of the first key line of the section whose key matches, or
// none.
std::optional<std::string> read_value(std::string_view text, std::string_view section,
                                      std::string_view key);

// The line end the text uses: "\r\n" when its first line ends so (or it has
// none), else "\n".
std::string_view line_end_of(std::string_view text);

}  // namespace ordo
