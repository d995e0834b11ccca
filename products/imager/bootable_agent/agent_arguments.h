// Words of a command's parameter text, for a program started without a
// shell.
#pragma once

#include <string>
#include <vector>

namespace Tessarin {

// Cuts the text into words at blanks, tabs, carriage returns and line
// feeds and appends them to words. A double-quoted stretch belongs to the
// word it stands in, blanks and all, and its quotes are removed (so '""'
// is an empty word); an unclosed quote runs to the end of the text. Nothing
// else is special: no escapes, variables, patterns or command substitution.
void splitArguments(const std::string& text, std::vector<std::string>& words);

}  // namespace Tessarin
