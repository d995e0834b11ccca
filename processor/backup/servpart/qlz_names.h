// The file names of the archives kept in a place (the hidden backup
// partition or the service partition). The store names its archives
// itself: an optional "F" for file-level archives, three letters A-Z for
// the archive index (0 AAA ... 17575 ZZZ, most significant first), the
// volume number in decimal when it is not 0, then ".TSB". Names are read
// without regard to case and written in upper case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace DaProcessor {

// Archive kinds of a place: its sector image archives and its file-level
// archives.
constexpr uint32_t kPlaceImageArchive = 0;
constexpr uint32_t kPlaceFileArchive = 1;
// Archive indexes per kind (26^3).
constexpr uint32_t kQLZIndexCount = 17576;

struct QLZFileKey {
    uint32_t kind = 0;
    uint32_t index = 0;
    uint32_t volume = 0;
    bool operator==(const QLZFileKey&) const = default;
};

// The key of a name, or nothing when the name is not an archive name.
std::optional<QLZFileKey> ParseQLZFileName(const char16_t* name);
// The name of a valid key (kind below 2, index below 17576); empty else.
std::u16string BuildQLZFileName(const QLZFileKey& key);

}  // namespace DaProcessor
