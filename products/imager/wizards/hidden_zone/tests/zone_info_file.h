// The zone's settings file as the activation writes it, for the cases that
// give a hidden zone made by mkfs.vfat its password through mcopy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processor/nls/converter.h"
#include "processor/string.h"

namespace ZoneInfoFile {

// One line, converted as the activation converts it.
inline std::u16string Encode(const std::u16string& text) {
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    const Processor::String s(text.data(), int32_t(text.size()));
    std::vector<uint8_t> b(c->MaxBytesForString(s));
    b.resize(c->FromUnicodeString(b.data(), uint32_t(b.size()), s));
    return std::u16string(b.begin(), b.end());
}

// The file's bytes: password, question and answer lines.
inline std::string Bytes(const std::vector<std::u16string>& lines) {
    std::u16string all;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) all += u'\n';
        all += Encode(lines[i]);
    }
    std::string bytes;
    for (char16_t u : all) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    return bytes;
}

}  // namespace ZoneInfoFile
