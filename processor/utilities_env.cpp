/*
 * Reads and writes the process environment through getenv and setenv, with a conversion between
 * UTF-16 units and bytes on each side.
 */
#include "processor/utilities_env.h"

#include <cstdlib>
#include <string>

namespace {

std::string Narrow(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t u : text) out.push_back(char(uint8_t(u)));
    return out;
}

}  // namespace

Processor::String GetEnvW(std::u16string_view name) {
    const char* value = std::getenv(Narrow(name).c_str());
    Processor::String out;
    if (value)
        for (; *value; ++value) out.append(char16_t(uint8_t(*value)));
    return out;
}

bool SetEnvW(std::u16string_view name, std::u16string_view value) {
    std::string n = Narrow(name);
    // Tested after narrowing, since a unit such as 0x013D only then becomes '='.
    if (n.empty() || n.find('=') != std::string::npos || n.find('\0') != std::string::npos)
        return false;
    return setenv(n.c_str(), Narrow(value).c_str(), 1) == 0;
}
