// The texts of the network adapters' page that do not need a window: the
// check of a typed IPv4 address or mask, the cut of the DNS suffix, and the
// link-state line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "network/link_query.h"

namespace Tessar {

// A typed address (or mask): blanks around it go; an empty text passes as
// empty; otherwise exactly four dot-separated groups of 1 to 3 digits, each
// at most 255, the first of an address between 1 and 223. The groups are
// kept as typed. No value when the text fails.
std::optional<std::string> CheckAddressText(const std::string& text, bool mask);

// The text cut to at most `limit` bytes, never inside a UTF-8 character
// (a cut one would leave a broken byte sequence in the resolver's file).
std::string CutUtf8(const std::string& text, size_t limit);

// "100 Mbps, Full-Duplex, \nCable connected", leaving out what is unknown.
std::string LinkStatusText(const network::LinkInfo& link);

}  // namespace Tessar
