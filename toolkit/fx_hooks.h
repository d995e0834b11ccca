// Services of the graphics layer that the toolkit needs before any screen
// exists. The toolkit sits above nothing graphical, so it declares two slots
// here and the graphics layer fills them when it starts: closing the screen
// before a fatal message (so the text shows on the console) and asking the
// keyboard layouts for the key of a hot-key letter. An empty slot means "no
// screen" and "no keyboard".
#pragma once

#include <cstdint>

namespace Toolkit {

// Closes the framebuffer screen when it is open; nothing otherwise.
using ScreenCloseHook = void (*)();
void SetScreenCloseHook(ScreenCloseHook hook);
// Calls the hook when one is set.
void CloseScreen();

// The key code that produces the UTF-16 unit, 0 when no layout has it.
using KeyForCharHook = uint32_t (*)(char16_t unit);
void SetKeyForCharHook(KeyForCharHook hook);
// Fills the slot only when it is empty (a test's keyboard stays); true when
// it did.
bool SetKeyForCharHookIfEmpty(KeyForCharHook hook);
// 0 when no keyboard is there (the slot is empty).
uint32_t KeyForChar(char16_t unit);

}  // namespace Toolkit
