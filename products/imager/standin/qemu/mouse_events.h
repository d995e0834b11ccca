// The stand-ins' three-byte mouse packets (head: bit 0 left, bit 1 right,
// bit 2 middle, bit 3 set, bits 4 and 5 the signs of x and y; y counts
// upwards) as the event list of QEMU's "input-send-event": relative moves
// (y downwards) and a button event for each button that changed since the
// last packet.
#pragma once

#include <cstdint>
#include <string>

namespace QemuInput {

class MouseEvents {
public:
    // The JSON list for the packet's three bytes, "" when it carries neither
    // a move nor a change; changed tells whether a button changed.
    std::string packet(const uint8_t* bytes, bool& changed);

private:
    uint8_t buttons_ = 0;
};

}  // namespace QemuInput
