// The file-mask matcher of exclusion masks, the selection wizard and the
// file-level archive: a wildcard match over names with '*', '?', bracket
// sets, backslash escapes, alternatives separated by ',' or '|' and groups
// in parentheses ("*.tmp,*.bak", "(a|b)c", "[!a-c]x"). Characters are whole
// code points, so a set never matches a character that merely shares its
// low bits with a member.
#pragma once

#include <cstdint>

#include "file/dir.h"
#include "processor/string.h"

namespace Processor {

namespace MaskFlag {
// A backslash is an ordinary character, not an escape.
constexpr uint32_t NoEscape = 0x02;
// A period at the start of the name, or right after a separator, is matched
// only by a period in the mask.
constexpr uint32_t Period = 0x04;
// The mask may end where the name continues with a separator: it then
// matches a leading part of a path.
constexpr uint32_t LeadingDir = 0x08;
// Upper and lower case are the same (ICU case folding).
constexpr uint32_t FoldCase = 0x10;
}  // namespace MaskFlag

// Separators are the characters the directory's IsSeparator accepts; with no
// directory nothing is a separator.
bool MatchFileMask(const String& name, const String& mask, uint32_t flags, i_dir* directory);

}  // namespace Processor
