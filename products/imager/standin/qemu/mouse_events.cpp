#include "products/imager/standin/qemu/mouse_events.h"

namespace QemuInput {

namespace {

std::string Rel(const char* axis, int32_t value) {
    return std::string("{\"type\":\"rel\",\"data\":{\"axis\":\"") + axis +
           "\",\"value\":" + std::to_string(value) + "}}";
}

std::string Btn(const char* button, bool down) {
    return std::string("{\"type\":\"btn\",\"data\":{\"down\":") + (down ? "true" : "false") +
           ",\"button\":\"" + button + "\"}}";
}

}  // namespace

std::string MouseEvents::packet(const uint8_t* bytes, bool& changed) {
    const uint8_t head = bytes[0];
    const int32_t dx = int32_t(bytes[1]) - ((head & 0x10) ? 256 : 0);
    const int32_t up = int32_t(bytes[2]) - ((head & 0x20) ? 256 : 0);
    std::string events;
    auto add = [&events](const std::string& event) {
        if (!events.empty()) events += ',';
        events += event;
    };
    if (dx != 0) add(Rel("x", dx));
    if (up != 0) add(Rel("y", -up));
    const uint8_t pressed = head & 0x07;
    // The changed buttons as one mask, each bit tested on its own: the
    // bit's old and new state as two bools compared with == came out of
    // gcc 12.2's -O2 wrong (a press read as no change), so the guest never
    // saw a click.
    const uint8_t flipped = pressed ^ buttons_;
    static const struct {
        uint8_t bit;
        const char* name;
    } kButtons[] = {{0x01, "left"}, {0x02, "right"}, {0x04, "middle"}};
    for (const auto& b : kButtons)
        if (flipped & b.bit) add(Btn(b.name, (pressed & b.bit) != 0));
    changed = flipped != 0;
    buttons_ = pressed;
    return events.empty() ? std::string() : "[" + events + "]";
}

}  // namespace QemuInput
