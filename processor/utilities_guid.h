// 16-byte identifiers: a 32-bit number, two 16-bit numbers (all three
// little-endian) and 8 single bytes, with their text form
// 03020100-0504-0706-0809-0A0B0C0D0E0F.
#pragma once

#include <string>

#include "processor/object.h"

// Kind 0 only: a random (version 4) identifier; any other kind gives false
// and writes nothing. Throws when the kernel gives no random bytes.
bool NewGuid(Processor::Guid& guid, int kind);

// Writes the 36 characters and a NUL (37 bytes); a null buffer gets nothing.
void FormatGuid(char* buffer, const Processor::Guid& guid);
std::string FormatGuid(const Processor::Guid& guid);

// Reads the text form (hexadecimal digits in either case, at most as many
// per field as the form has); true only when all 11 fields were read. A null
// text gives false. On failure the identifier may be partly written.
bool ParseGuid(Processor::Guid& guid, const char* text);
