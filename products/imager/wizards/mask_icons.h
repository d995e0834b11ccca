// The pictures of the exclusion mask list, compiled into the program:
// "icon_add_mask_16.png", "icon_edit_mask_16.png", "icon_remove_mask_16.png"
// and "icon_remove_all_masks_16.png" for the list's buttons, and
// "icon_add_mask_32.png" and "icon_edit_mask_32.png" for the mask dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class FXApp;
class FXIcon;

// The PNG bytes of a picture by its name; null for another name.
const uint8_t* MaskPictureData(const char16_t* name, size_t& bytes);
// A new icon of that picture, owned by the caller; null for another name or
// without an application.
std::unique_ptr<FXIcon> MakeMaskPicture(FXApp* app, const char16_t* name);
