// The pages of a file-level restore: where the files go (their original
// place or a new folder), the folder for a new place, the files and
// folders to restore, then what happens to files that already exist. The
// decision points between the pages answer the next page by the place
// chosen; after the contents come the additional settings (the restore's
// options) and the restoration mode. The Hardshift and the disk pages are
// never on this way.
#pragma once

#include <cstdint>

namespace RestoreFileFlow {

constexpr int32_t kBeforeDestination = 3026;
constexpr int32_t kDestination = 3027;
constexpr int32_t kAfterDestination = 3028;
constexpr int32_t kFolder = 3029;
constexpr int32_t kAfterFolder = 3030;
constexpr int32_t kNewPlaceContents = 3031;
constexpr int32_t kAfterNewPlaceContents = 3032;
constexpr int32_t kOriginalPlaceContents = 3033;
constexpr int32_t kAfterContents = 3034;
constexpr int32_t kOptions = 3055;
constexpr int32_t kBeforeMode = 3056;
constexpr int32_t kMode = 3057;
constexpr int32_t kAfterMode = 3058;

// The destination choice of page 3027.
constexpr uint32_t kNewPlace = 0;
constexpr uint32_t kOriginalPlace = 1;

// The next page from a decision point of the file pages (0 for an id that
// is none of them).
int32_t next(int32_t id, uint32_t destinationChoice);

// Whether the page is one of the two contents pages.
inline bool isContentsPage(int32_t id) {
    return id == kNewPlaceContents || id == kOriginalPlaceContents;
}

// The restore's overwrite mode (never 0, when older 1, always 2) for the
// choice of the restoration-mode page (overwrite 0, when older 1, keep 2;
// any other value keeps existing files).
uint32_t operationOverwriteMode(uint32_t pageChoice);

}  // namespace RestoreFileFlow
