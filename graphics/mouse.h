// The mouse: a thread of its own reads the gpm repeater ("/dev/gpmdata",
// five-byte packets, used when the gpm control socket "/dev/gpmctl"
// answers) or the kernel's combined mouse device ("/dev/mice", three-byte
// packets), both reached through the platform module. Each packet moves
// the pointer (movements above 5 doubled, the position held to 0..width and
// 0..height) and the cursor at once, and queues its button changes for the
// GUI thread; motion is reported from the current position, never queued.
//
// Threads and locks: the mouse thread takes the input mutex and, inside it,
// the screen mutex for cursor moves. It stops only at its poll, when close
// writes to its stop pipe; close holds no lock while it waits for the
// thread, so a thread waiting for a lock with a packet in hand finishes
// that packet and stops.
#pragma once

#include <cstdint>

class GrMouse {
public:
    enum class Format { FiveByte, ThreeByte };

    // Tries the gpm repeater, else the kernel device, and starts the thread;
    // false without a mouse (no cursor is ever shown then).
    static bool open();
    // Stops the thread and closes the device.
    static void close();
    // Starts the thread when it was not; true when an event is waiting.
    static bool hasInput();
    // The next event: a motion to the position of the next button change
    // (or to the pointer), then the button changes one by one.
    static bool takeEvent(uint32_t& type, int32_t& x, int32_t& y, uint32_t& time);
    // The pointer and the buttons of the last queued button event (bit 2
    // left, bit 1 middle, bit 0 right, a cleared bit pressed).
    static void getState(int32_t& x, int32_t& y, uint32_t& buttons);
    // No current cursor and the pointer at the centre of the screen.
    static void reset();
    // The format of the open device; meaningful while open.
    static Format format();
};
