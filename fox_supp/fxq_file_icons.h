// The icons every file browser shares: 27 entries, one per kind of entry
// (fxq_file_browser.cpp's kind table names its entry), over 14 built-in
// pictures of 16x48 pixels (normal, hovered and disabled states stacked).
// The first live browser makes them, the last one gives them up.
#pragma once

#include <cstdint>

class FXApp;
class FXIcon;

namespace FXQFileIcons {
constexpr uint32_t kCount = 27;
// Counted: the first call makes the icons for the application.
void acquire(FXApp* app);
void release();
// The icon of an entry, or null while none are made (or out of range).
FXIcon* get(uint32_t index);
// The entry's normal state alone (16x16), for buttons and labels, which
// draw an icon whole.
FXIcon* getSingle(uint32_t index);
// The normal state alone of a shared icon or of a paired strip; any other
// icon as it is.
FXIcon* singleOf(FXIcon* icon);
// Another owner's strip of states and its first state alone (null: the
// pair is forgotten, before the owner deletes the strip).
void pairSingle(FXIcon* strip, FXIcon* single);
// The picture of a pop-up file command (FXQFileCommandPictures), made with
// the entries' icons and going with them; null while none are made.
FXIcon* command(uint32_t picture);
}  // namespace FXQFileIcons
