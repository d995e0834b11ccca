// The volume list of the preparation's command line: archive indexes
// separated by commas ("1,3").
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace Flitback {

// Clears out, then appends each non-empty token's decimal value (leading
// blanks skipped, digits up to the first other character, 0 without any);
// empty tokens add nothing, so ",5,,7," gives [5, 7]. False, with out
// empty, when a value does not fit 32 bits: it would name another volume.
bool ParseVolumes(std::string_view text, std::vector<int32_t>& out);

}  // namespace Flitback
