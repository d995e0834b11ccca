// The two pictures of the backup categories in the imaging file browsers
// (PNG, 16 by 48 pixels with alpha, as the other file icons).
#pragma once

#include <cstddef>
#include <cstdint>

namespace FXQCategoryIcons {
const uint8_t* closedPng(size_t& size);
const uint8_t* openPng(size_t& size);
}  // namespace FXQCategoryIcons
