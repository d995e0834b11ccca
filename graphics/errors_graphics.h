// Error numbers of the graphics layer (facility 0x0016). One number, one
// meaning.
#pragma once

#include <cstdint>

namespace Graphics::Err {

// A picture whose pixel, alpha or bit buffer would exceed the size limit of
// the image buffers (sizes come from icon and picture files).
constexpr uint32_t ImageTooLarge = 0x160001;
// A picture of negative width or height.
constexpr uint32_t ImageBadSize = 0x160002;

// Fonts (from 0x160101 on).
// A value that a field of a font file cannot hold (written files only).
constexpr uint32_t FontTooLarge = 0x160101;

}  // namespace Graphics::Err
