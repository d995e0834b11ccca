// A console terminal for machines without one (and for tests): it answers
// the console calls from a state of its own, records every change, feeds
// the key bytes a test writes through a pipe whose read end stands for the
// terminal, and plays the kernel's part of a terminal switch by raising the
// release and acquire signals that the process asked for.
//
// The state lives in memory shared with child processes made after the
// stand-in, so that a crashing child's restore of the console shows in the
// parent. The set calls are plain stores: the crash handler may make them.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "graphics/console.h"

class GrConsoleStandin final : public GrConsole {
public:
    struct State {
        int32_t keyboardMode;
        termios attributes;
        int32_t consoleMode;
        GrVtMode vtMode;
        uint8_t leds;
        // Requests of VT_ACTIVATE and VT_RELDISP, in order (the first 32).
        int32_t activations[32];
        std::atomic<int32_t> activationCount;
        int32_t releases[32];
        std::atomic<int32_t> releaseCount;
        std::atomic<int32_t> changes;  // every successful set call
    };

    GrConsoleStandin();
    ~GrConsoleStandin() override;
    GrConsoleStandin(const GrConsoleStandin&) = delete;
    GrConsoleStandin& operator=(const GrConsoleStandin&) = delete;

    // The state of a console nobody has touched: translated keys, text mode,
    // automatic switching, cooked attributes, no lights.
    static void initial(State& s);
    // Whether two attribute sets are the same, field by field.
    static bool sameAttributes(const termios& a, const termios& b);

    State& state() { return *state_; }

    // Failures to inject.
    bool failGetConsoleMode = false;
    bool failRelease = false;

    // The terminal opens when a file exists at its path (under the
    // platform root).
    int32_t open(const std::string& path) override;
    void close(int32_t fd) override;
    bool getKeyboardMode(int32_t fd, int32_t& mode) override;
    bool setKeyboardMode(int32_t fd, int32_t mode) override;
    bool getAttributes(int32_t fd, termios& t) override;
    bool setAttributes(int32_t fd, const termios& t) override;
    bool getConsoleMode(int32_t fd, int32_t& mode) override;
    bool setConsoleMode(int32_t fd, int32_t mode) override;
    bool getVtMode(int32_t fd, GrVtMode& m) override;
    bool setVtMode(int32_t fd, const GrVtMode& m) override;
    bool activate(int32_t fd, int32_t terminal) override;
    bool releaseDisplay(int32_t fd, int32_t how) override;
    bool getLeds(int32_t fd, uint8_t& leds) override;
    bool setLeds(int32_t fd, uint8_t leds) override;

    // The test's side: key bytes typed (false when no terminal is open or
    // the pipe is full), the terminal hanging up, and the kernel asking to
    // switch away and giving the terminal back (the signal the process
    // chose; false when it did not ask for process-controlled switching).
    bool type(const std::string& bytes);
    // Key bytes typed that the program has not read from the terminal yet.
    uint32_t unread() const;
    void hangUp();
    bool askRelease();
    bool askAcquire();
    int32_t openTerminals() const { return openFd_ >= 0 ? 1 : 0; }

private:
    bool ours(int32_t fd) const;

    State* state_;
    int32_t openFd_ = -1;
    int32_t feedFd_ = -1;
};
