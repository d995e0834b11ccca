// The built-in 16 by 16 pictures of the file browser's pop-up commands:
// new folder, delete file, delete, edit, rename, new text file and the
// clipboard (Copy and Paste share it). Menu commands draw a picture whole,
// so each is one state, not the three-state strip of the tree's icons.
#pragma once

#include <cstdint>

class FXApp;
class FXIcon;

namespace FXQFileCommandPictures {
enum Picture : uint32_t {
    NewFolder,
    DeleteFile,
    Delete,
    Edit,
    Rename,
    NewTextFile,
    Clipboard,
    kCount
};
// A new icon of the picture (the caller owns it); null for an unknown one.
FXIcon* make(FXApp* app, uint32_t picture);
}  // namespace FXQFileCommandPictures
