// The console terminal as the keyboard reaches it: opening by path, the
// keyboard mode, the terminal attributes, the console (text or graphics)
// mode, the lights and the virtual-terminal switching calls. The kernel back
// end issues the console ioctls on the descriptor; a machine without a
// console installs another back end (the tests' scripted console).
//
// The descriptor a back end returns is a real one: the keyboard reads its
// key bytes with read(2) and waits for them with poll(2).
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

// struct vt_mode of the kernel.
struct GrVtMode {
    int8_t mode = 0;  // 0 automatic, 1 process-controlled switching
    int8_t waitv = 0;
    int16_t relsig = 0, acqsig = 0, frsig = 0;
};

namespace GrConsoleValue {
constexpr int32_t KeyboardRaw = 0, KeyboardXlate = 1, KeyboardMediumRaw = 2;
constexpr int32_t ConsoleText = 0, ConsoleGraphics = 1;
constexpr int8_t VtAuto = 0, VtProcess = 1;
// VT_RELDISP arguments: let the switch happen, or acknowledge getting the
// display back.
constexpr int32_t ReleaseAllow = 1, ReleaseAckAcquire = 2;
}  // namespace GrConsoleValue

class GrConsole {
public:
    virtual ~GrConsole() = default;
    // Read-only, close-on-exec; -1 with errno set.
    virtual int32_t open(const std::string& path) = 0;
    virtual void close(int32_t fd) = 0;
    // Each false with errno set.
    virtual bool getKeyboardMode(int32_t fd, int32_t& mode) = 0;
    virtual bool setKeyboardMode(int32_t fd, int32_t mode) = 0;
    virtual bool getAttributes(int32_t fd, termios& t) = 0;
    virtual bool setAttributes(int32_t fd, const termios& t) = 0;  // TCSANOW
    virtual bool getConsoleMode(int32_t fd, int32_t& mode) = 0;
    virtual bool setConsoleMode(int32_t fd, int32_t mode) = 0;
    virtual bool getVtMode(int32_t fd, GrVtMode& m) = 0;
    virtual bool setVtMode(int32_t fd, const GrVtMode& m) = 0;
    virtual bool activate(int32_t fd, int32_t terminal) = 0;
    virtual bool releaseDisplay(int32_t fd, int32_t how) = 0;
    virtual bool getLeds(int32_t fd, uint8_t& leds) = 0;
    virtual bool setLeds(int32_t fd, uint8_t leds) = 0;

    // The back end in use: the kernel's unless one was installed. The set
    // calls of the back end must be async-signal-safe: the crash handler
    // restores the console through them.
    static GrConsole& current();
    // Installs a back end (null: the kernel's again); not while a keyboard is open.
    static void install(GrConsole* console);
};
