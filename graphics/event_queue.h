// The meeting point of the GUI thread and the input threads: the next event
// (expose events from the window tree, then mouse, then key events), sleeping
// with or without a time-out on the monotonic clock, wake-ups from any
// thread, and the GUI lock that serialises GUI work.
//
// Lock order: GUI lock before the screen mutex; the wake mutex innermost.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "graphics/region.h"

class GrWindow;

namespace GrEventType {
constexpr int32_t Motion = 0x01;
constexpr int32_t LeftPress = 0x02, LeftRelease = 0x04;
constexpr int32_t RightPress = 0x08, RightRelease = 0x10;
constexpr int32_t MiddlePress = 0x20, MiddleRelease = 0x40;
constexpr int32_t KeyPress = 0x100, KeyRelease = 0x101;
constexpr int32_t Create = 0x102, Destroy = 0x103, Configure = 0x104;
constexpr int32_t Show = 0x105, Hide = 0x106, Expose = 0x107;
constexpr int32_t LayoutChanged = 0x108;
}  // namespace GrEventType

struct GrEvent {
    int32_t type = 0;
    GrWindow* window = nullptr;
    GrRect rect{};
    int32_t x = 0, y = 0;
    int32_t keysym = 0;
    int32_t textLength = 0;
    int32_t text[2] = {0, 0};
    bool repeat = false;
    uint32_t state = 0;
    uint32_t time = 0;
    const void* data = nullptr;
};

// The built-in input sources: the mouse (mouse.cpp) and the console
// keyboard (console_keyboard.cpp).
bool GrMouseOpen();
void GrMouseClose();
bool GrMouseHasInput();
bool GrMouseTake(GrEvent& event);
bool GrKeyboardHasByte();
void GrKeyboardDecode(GrEvent& event);
uint32_t GrKeyboardState();
bool GrConsoleService();

// The input sources: the built-in ones unless replaced; each may be null.
struct GrInputHooks {
    bool (*mouseOpen)() = &GrMouseOpen;
    void (*mouseClose)() = &GrMouseClose;
    // Input waits (also starts the mouse thread when it is not running).
    bool (*mouseHasInput)() = &GrMouseHasInput;
    // Takes the next mouse event (type, x, y); false when none.
    bool (*mouseTake)(GrEvent& event) = &GrMouseTake;
    bool (*keyboardHasByte)() = &GrKeyboardHasByte;
    // Decodes the next byte into event; keysym 0 when it made no key event.
    void (*keyboardDecode)(GrEvent& event) = &GrKeyboardDecode;
    uint32_t (*keyboardState)() = &GrKeyboardState;
    // The GUI thread's share of a terminal hand-over that was asked for;
    // true when one ran.
    bool (*consoleService)() = &GrConsoleService;
    static GrInputHooks& get();
};

class GrEventQueue {
public:
    // True with an event; false when woken, timed out or polled empty. A null
    // time-out waits without limit, {0, 0} polls. GUI thread, GUI lock held.
    static bool wait(GrEvent& event, const timeval* timeout);
    static bool pending();
    // Input arrived (input threads).
    static void post();
    // Makes wait return (any thread).
    static void wakeUp();
    static void lockGui();
    static void unlockGui();
    static void unlockGuiAndWake(bool wake);
    static void initWake();
    static void destroyWake();
};
