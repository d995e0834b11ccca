// The mouse packets of a script as the QMP input events qemu-script sends
// into the guest: every button change from every starting state must reach
// the guest as its own event (a lost press is a click the program never
// sees), moves carry their signs, y turned downwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "products/imager/standin/qemu/mouse_events.h"

namespace {

// The three bytes of one packet and what packet() must give for them. It needs all three: packet()
// reads them through a bare pointer and knows no length.
struct Step {
    std::vector<uint8_t> packet;
    std::string events;
    bool changed;
};

// The steps go to one MouseEvents in order, so what a step expects depends on the buttons the
// steps before it left down.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Compared as text, so the order of the members and the lack of spaces must match what Btn writes.
const std::string kLeftDown = R"({"type":"btn","data":{"down":true,"button":"left"}})";
const std::string kLeftUp = R"({"type":"btn","data":{"down":false,"button":"left"}})";
const std::string kRightDown = R"({"type":"btn","data":{"down":true,"button":"right"}})";
const std::string kRightUp = R"({"type":"btn","data":{"down":false,"button":"right"}})";
const std::string kMiddleDown = R"({"type":"btn","data":{"down":true,"button":"middle"}})";

std::string X(int v) {
    return R"({"type":"rel","data":{"axis":"x","value":)" + std::to_string(v) + "}}";
}
// v is the guest's downward y, the packet's turned round: the byte 0xfb with head bit 0x20 is 251
// - 256 = -5 upwards, so Y(5).
std::string Y(int v) {
    return R"({"type":"rel","data":{"axis":"y","value":)" + std::to_string(v) + "}}";
}
// An empty list would come out as "[]", while packet() gives "" for nothing to send, so such steps
// expect "" itself.
std::string List(std::vector<std::string> events) {
    std::string out = "[";
    for (size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
    return out + "]";
}

TEST(QemuMouseEvents, EachPacketBecomesItsMovesAndButtonChanges) {
    const std::vector<Case> cases = {
        // The player's click: moves (right 5, down 5), press, release.
        {"click after moves",
         {{{0x28, 0x05, 0xfb}, List({X(5), Y(5)}), false},
          {{0x08, 0x05, 0x00}, List({X(5)}), false},
          {{0x09, 0x00, 0x00}, List({kLeftDown}), true},
          {{0x08, 0x00, 0x00}, List({kLeftUp}), true}}},
        {"first packet a press",
         {{{0x09, 0x00, 0x00}, List({kLeftDown}), true},
          {{0x09, 0x00, 0x00}, "", false},
          {{0x08, 0x00, 0x00}, List({kLeftUp}), true}}},
        {"right click",
         {{{0x0a, 0x00, 0x00}, List({kRightDown}), true},
          {{0x08, 0x00, 0x00}, List({kRightUp}), true}}},
        {"middle press", {{{0x0c, 0x00, 0x00}, List({kMiddleDown}), true}}},
        {"drag: press, move held, release",
         {{{0x09, 0x00, 0x00}, List({kLeftDown}), true},
          {{0x19, 0xfb, 0x05}, List({X(-5), Y(-5)}), false},
          {{0x08, 0x00, 0x00}, List({kLeftUp}), true}}},
        {"press with a move, then a second button",
         {{{0x29, 0x03, 0xfe}, List({X(3), Y(2), kLeftDown}), true},
          {{0x0b, 0x00, 0x00}, List({kRightDown}), true},
          {{0x08, 0x00, 0x00}, List({kLeftUp, kRightUp}), true}}},
        {"home: far left and up, no button",
         {{{0x18, 0x81, 0x7f}, List({X(-127), Y(-127)}), false}}},
        {"zero packet", {{{0x08, 0x00, 0x00}, "", false}}},
    };
    for (const Case& c : cases) {
        // A new object for each case starts with no button down; one shared by the cases would
        // carry the last state on, such as the middle button left pressed.
        QemuInput::MouseEvents mouse;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // Starts as the wrong answer, so a packet() that never sets changed fails here.
            bool changed = !s.changed;
            EXPECT_EQ(mouse.packet(s.packet.data(), changed), s.events)
                << c.name << ", packet " << i;
            EXPECT_EQ(changed, s.changed) << c.name << ", packet " << i;
        }
    }
}

}  // namespace
