// What the toolkit benchmarks share: a screen that reads only the input the
// benchmark gives it, never the machine's mouse, keyboard or console.
#pragma once

#include "graphics/event_queue.h"
#include "graphics/screen.h"

namespace BenchSupport {

inline void TakeOnlyGivenInput(bool (*has_input)(), bool (*take)(GrEvent& event)) {
    GrInputHooks& hooks = GrInputHooks::get();
    hooks.mouseOpen = nullptr;
    hooks.mouseClose = nullptr;
    hooks.keyboardHasByte = nullptr;
    hooks.keyboardDecode = nullptr;
    hooks.keyboardState = nullptr;
    hooks.consoleService = nullptr;
    hooks.mouseHasInput = has_input;
    hooks.mouseTake = take;
    GrConsoleHooks& con = GrConsoleHooks::get();
    con.openKeyboard = nullptr;
    con.closeKeyboard = nullptr;
    con.restoreConsoleInSignal = nullptr;
}

}  // namespace BenchSupport
