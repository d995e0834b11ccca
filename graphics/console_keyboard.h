// The console keyboard: the keyboard classes connected to the Linux console
// terminal. Open puts the keyboard into medium raw mode (one byte per key
// event, bit 7 on release), the terminal into raw attributes and the console
// into graphics mode, and asks for process-controlled terminal switching;
// a reader thread fills a 128-byte key ring, taking from the terminal only
// what the ring has room for, so that a burst waits in the terminal's own
// buffer and no key is lost; Ctrl+Alt+F1..F10 (with Shift:
// 11..20) switch terminals; close restores exactly what open changed.
//
// Terminal hand-over. The kernel asks, with SIGUSR2, to switch away from
// this terminal and, with SIGUSR2 again, announces that it came back. The
// handler only counts the request and writes a byte to a wake-up pipe
// (async-signal-safe); the reader thread turns the byte into an event-queue
// post, and the GUI thread performs the hand-over inside its wait: going
// away it takes the cursor off and stops it, stops expose events and lets
// the switch happen (VT_RELDISP); coming back it acknowledges, takes the
// locks from the lights, lets the cursor move again and exposes the whole
// screen.
//
// Threads: the reader thread reads the terminal and the wake-up pipe and
// stops only at its poll, when close writes to its stop pipe; it never
// retries a read of a hung-up terminal.
#pragma once

#include <termios.h>

#include <cstdint>

#include "graphics/console.h"
#include "graphics/keyboard.h"

// Writes BEL to standard output and flushes it.
void GrBeep();

class GrLinuxKeyboard final : public GrSmartKeyboard {
public:
    ~GrLinuxKeyboard() override;

    // Makes the system's keyboard and opens it; false when it did not open
    // (the keyboard object is then gone again). Called by the screen's open.
    static bool create();
    // Closes and deletes the system's keyboard. Called by the screen's close.
    static void destroy();
    // The system's keyboard, null when none is open.
    static GrLinuxKeyboard* instance();
    // Restores the console modes open changed, with the back end's set calls
    // only: for the crash handler.
    static void restoreInSignal();
    // The GUI thread's part of the terminal hand-over; true when it ran.
    static bool serviceHandover();
    // The reader saw the terminal hang up and stopped reading it.
    static bool terminalHungUp();
    // Key bytes waiting in the ring.
    static int32_t bytesWaiting();

    uint32_t getLeds() override;
    void setLeds(uint32_t leds) override;
    bool keyPending() override;
    void readKey(GrEvent& event) override;
    bool open() override;
    bool close() override;
    void resync() override { resyncFromLeds(); }
    void trackModifier(uint32_t keysym, bool pressed) override;

    int32_t savedKeyboardMode = 0;
    termios savedTermios{};
    int32_t savedConsoleMode = 0;
    int32_t terminalFd = -1;
    GrVtMode vtMode{};
    int32_t deviceIndex = 0;

private:
    void restoreModes();

    // What open changed and close must give back.
    bool keyboardModeSet_ = false;
    bool termiosSet_ = false;
    bool consoleModeSet_ = false;
    bool vtModeSet_ = false;
    bool readerStarted_ = false;
};
