// The identifier of a FAT directory entry: its 11 short-name bytes, and
// for a directory its name.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "file/dir.h"

class FatEntryId final : public file_identifier {
public:
    FatEntryId(const uint8_t* name, std::u16string directory_name)
        : text(std::move(directory_name)) {
        std::memcpy(short_name, name, sizeof short_name);
    }
    file_identifier* Clone() const override { return new FatEntryId(*this); }
    const void* ClassTag() const noexcept override { return &kTag; }

    uint8_t short_name[11];
    std::u16string text;

private:
    FatEntryId(const FatEntryId&) = default;
    static inline const char kTag = 0;
};
