// The numbers inside the components of an ARC path of boot.ini
// ("multi(0)disk(0)rdisk(1)partition(2)\WINDOWS", "signature(8b4c7c2e)").
//
// Rules:
// - A component is found at the first occurrence of its name; '(' must
//   follow right after it and a ')' later.
// - Spaces (not tabs) around the number are allowed, inside it not.
// - rdisk and partition numbers are decimal, or hexadecimal with a "0x"
//   prefix (zeros only before the x) or an "h" suffix; signatures are
//   hexadecimal digits only.
// - A number that does not fit 32 bits is unreadable (never cut to its low
//   bits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ordo {

struct arc_component {
    size_t number_start = 0;  // first character inside the parentheses
    size_t number_length = 0;
};

std::optional<arc_component> find_arc_component(std::string_view path, std::string_view name);
// Number texts: rdisk/partition style, or signature style.
std::optional<uint32_t> parse_arc_number(std::string_view text);
std::optional<uint32_t> parse_arc_signature(std::string_view text);
// The value of a component of the path, or none.
std::optional<uint32_t> arc_value(std::string_view path, std::string_view name);
// The path with the component's number text replaced; none when the path
// has no such component.
std::optional<std::string> replace_arc_number(std::string_view path, std::string_view name,
                                              std::string_view number);
std::string signature_text(uint32_t s);

}  // namespace ordo
