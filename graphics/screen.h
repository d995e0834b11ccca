// The open display: the one global record of the framebuffer screen. Opening
// reads the mode the console is already in (the mode is never set), maps the
// video memory, chooses the drawing-context classes for the pixel format and
// installs the crash handler; closing undoes all of it and restores the
// console.
#pragma once

#include <cstdint>

#include "graphics/screen_format.h"

class GrContext;
class GrRegion;

// Makes a screen context over `visible` (device coordinates) whose origin is
// (x, y); the caller deletes it.
using GrScreenContextFactory = GrContext* (*)(const GrRegion& visible, int32_t x, int32_t y);

class GrScreen {
public:
    static inline bool isOpen = false;
    static inline bool displayActive = false;
    static inline int32_t deviceFd = -1;
    static inline int32_t width = 0, height = 0;
    static inline int32_t depth = 0;
    static inline int32_t bytesPerPixel = 0;
    static inline int32_t lineLength = 0;
    static inline uint8_t* frameBuffer = nullptr;
    static inline uint32_t mappedLength = 0;
    static inline GrContext* screenContext = nullptr;
    // Error rows of dithered blending: width x 12 bytes, when bytesPerPixel < 3.
    static inline uint8_t* rowBuffer = nullptr;
    static inline GrScreenContextFactory screenContextFactory = nullptr;
    static inline GrImageContextFactory imageContextFactory = nullptr;

    // Opens the framebuffer ("/dev/fb0", "/dev/fb/0", "/devfs/fb/0" through
    // the platform module) in the console's mode; on success the references
    // hold the actual mode. False when already open, without a device, or
    // for an unreadable or unsupported mode (with a message on standard
    // error). `reserved` is not used.
    static bool open(int32_t& width, int32_t& height, int32_t& depth, int32_t reserved);
    // Reads and accepts the current mode; also while open (replaces the
    // context, row buffer and mapping).
    static bool setupFramebuffer(int32_t& width, int32_t& height, int32_t& depth);
    // Restores the console; nothing when not open.
    static void close();
    // A failed open keeps the device for the next attempt; this closes it
    // when the screen is not open (the last attempt failed).
    static void closeDevice();
};

// The console keyboard's part of the screen (console_keyboard.cpp).
bool GrConsoleKeyboardOpen();
void GrConsoleKeyboardClose();
void GrConsoleRestoreInSignal();

// The console hooks of the screen: the console keyboard unless replaced.
// Each may be null: the screen opens without a keyboard.
struct GrConsoleHooks {
    // Creates and opens the console keyboard (raw keys, graphics console).
    bool (*openKeyboard)() = &GrConsoleKeyboardOpen;
    // Closes it and restores the console modes.
    void (*closeKeyboard)() = &GrConsoleKeyboardClose;
    // Restores the saved console modes with ioctls on kept descriptors only:
    // called from the crash handler, so async-signal-safe.
    void (*restoreConsoleInSignal)() = &GrConsoleRestoreInSignal;
    static GrConsoleHooks& get();
};
