// The restorer resolver a restore hands out for items that are an
// application's data rather than files or partition images. No restorer of
// such data exists on this platform, so every resolve answers none and says
// why (0xb006b, "can restore application only on Windows-based platform").
#pragma once

#include <cstdint>
#include <memory>

#include "processor/backup/file_archive.h"

namespace Tessarin {

class Restore;

constexpr uint32_t kApplicationRestoreRefused = 0xb006b;
constexpr uint64_t kApplicationRestorePlace = 0x86228e106feafd46ull;
constexpr uint32_t kApplicationRestoreMessage = 1153;

// A new resolver bound to the restore; it holds a reference on the restore
// for as long as it lives.
std::unique_ptr<DaProcessor::RestorerResolver> CreateRestoreResolver(Restore& restore);

}  // namespace Tessarin
