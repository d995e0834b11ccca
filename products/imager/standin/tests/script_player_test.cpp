// The script player: what each command sends (medium-raw key bytes, mouse
// packets the driver takes without doubling them, positions held on the
// screen), and scripts that fail naming their line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "products/imager/standin/script_player.h"

namespace {

using ScriptKit::Player;

// Takes ints so that a table can hold release bytes as they are read: 156 is key 28 with bit 7 set
// (28 + 128), a value a signed char could not take inside braces.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(char(b));
    return s;
}

// Records what the player sends; waits answer as told.
struct Recording : ScriptKit::Host {
    bool keyBytes(const std::string& b) override {
        keys += b;
        return true;
    }
    bool mouseBytes(const std::string& b) override {
        mouse += b;
        return true;
    }
    bool waitTitle(const std::string& title, uint32_t ms) override {
        waited.push_back(title + "/" + std::to_string(ms));
        return titleComes;
    }
    bool waitIdle() override { return true; }
    bool snap(const std::string& name) override {
        snaps.push_back(name);
        return true;
    }
    // The pointer as the mouse driver moves it: movements above 5 doubled,
    // held to the screen; button changes in order. Goes on from the packets
    // replayed before.
    void replay(int32_t w, int32_t h) {
        // Takes whole packets of three bytes from where the last call stopped. The loop's step
        // stores i in replayed after each packet, so a second replay does not move the pointer by
        // the old packets again.
        for (size_t i = replayed; i + 2 < mouse.size(); i += 3, replayed = i) {
            const uint8_t head = uint8_t(mouse[i]);
            // Bit 3 is set in the first byte of each packet, so a lost or extra byte shows up
            // here.
            EXPECT_TRUE(head & 0x08) << "packet " << i / 3 << " is out of step";
            // A packet counts y upwards and the screen counts it downwards, hence the minus.
            int32_t dx = int8_t(mouse[i + 1]), dy = -int8_t(mouse[i + 2]);
            EXPECT_EQ(dx < 0, (head & 0x10) != 0);
            // dy is already turned round here, so the packet's negative y, marked by bit 0x20, is
            // a positive dy.
            EXPECT_EQ(dy > 0, (head & 0x20) != 0);
            // A step of 5 stays 5, but 6 becomes 12. A player that sent larger steps without
            // allowing for this would miss its target.
            if (dx > 5 || dx < -5) dx *= 2;
            if (dy > 5 || dy < -5) dy *= 2;
            // The edges w and h themselves can be reached: on a screen 640 wide the pointer stops
            // at 640, not 639.
            x = std::clamp(x + dx, 0, w);
            y = std::clamp(y + dy, 0, h);
            const uint8_t b = head & 3;
            // Compared after the packet's movement is applied, so a change is noted at the place
            // where that packet ends. Movement with the buttons unchanged leaves no entry.
            if (b != buttons) presses.push_back({x, y, int32_t(b)});
            buttons = b;
        }
    }
    // buttons is the state after the change: 1 left, 2 right, 0 released.
    struct At {
        int32_t x, y, buttons;
        bool operator==(const At& o) const { return x == o.x && y == o.y && buttons == o.buttons; }
    };
    std::string keys, mouse;
    size_t replayed = 0;
    std::vector<std::string> waited, snaps;
    bool titleComes = true;
    int32_t x = 320, y = 240;  // wherever the pointer happened to be
    uint8_t buttons = 0;
    std::vector<At> presses;
};

// Modifiers go down first and come up last, in reverse order: "key A" is 42, 30, then 158 (30 +
// 128) and 170 (42 + 128). The last row shows that spaces around the typed text are dropped, while
// both spaces between the words are typed.
TEST(ScriptPlayer, KeysAreMediumRawBytesWithTheirModifiers) {
    struct Case {
        const char* line;
        std::string bytes;
    };
    const Case cases[] = {
        {"key Return", Bytes({28, 156})},
        {"key a", Bytes({30, 158})},
        {"key A", Bytes({42, 30, 158, 170})},
        {"key Ctrl+a", Bytes({29, 30, 158, 157})},
        {"key Ctrl+Alt+Delete", Bytes({29, 56, 111, 239, 184, 157})},
        {"key Shift+Tab Escape", Bytes({42, 15, 143, 170, 1, 129})},
        {"key F10", Bytes({68, 196})},
        {"type Ab 1!", Bytes({42, 30, 158, 170, 48, 176, 57, 185, 2, 130, 42, 2, 130, 170})},
        {"type   two  words ", Bytes({20, 148, 17, 145, 24, 152, 57, 185, 57, 185,
                                      17, 145, 24, 152, 19, 147, 32, 160, 31, 159})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Recording host;
        Player p(host);
        const ScriptKit::Result r = p.play(c.line);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(host.keys, c.bytes);
        // Keys alone send no mouse packet, not even the push into the corner.
        EXPECT_TRUE(host.mouse.empty());
    }
}

// The recorded pointer starts at 320,240 while the player counts from the corner, so the positions
// match only if the push into the corner comes first. The drag has to give one press and one
// release, with no change of buttons on the way.
TEST(ScriptPlayer, TheMouseLandsWhereTheScriptSays) {
    Recording host;
    Player p(host, 640, 480);
    const ScriptKit::Result r = p.play(
        "# from wherever the pointer is\n"
        "move 100 37\n"
        "click 5 400 right\n"
        "\n"
        "double 639 0   # the top right corner\n"
        "drag 10 10 300 200\n"
        "move 9999 9999\n");
    ASSERT_TRUE(r.ok) << r.error;
    host.replay(640, 480);
    EXPECT_EQ(host.x, 640);
    EXPECT_EQ(host.y, 480);
    using At = Recording::At;
    const std::vector<At> expect = {{5, 400, 2}, {5, 400, 0}, {639, 0, 1}, {639, 0, 0},
                                    {639, 0, 1}, {639, 0, 0}, {10, 10, 1}, {300, 200, 0}};
    ASSERT_EQ(host.presses.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.presses[i].x, expect[i].x);
        EXPECT_EQ(host.presses[i].y, expect[i].y);
        EXPECT_EQ(host.presses[i].buttons, expect[i].buttons);
    }
}

// A guest that reads its mouse late gets merged packets, which its driver
// doubles: the pointer lies further than the player thinks. A move to the
// top-left corner pushes it into the corner all the same, so that a picture
// after it shows the pointer where the script put it.
TEST(ScriptPlayer, AMoveToTheCornerLandsThereWhereverThePointerWent) {
    Recording host;
    Player p(host, 800, 600);
    ASSERT_TRUE(p.play("move 350 365\n").ok);
    host.replay(800, 600);
    ASSERT_EQ(host.x, 350);
    // Shifts the pointer without the player knowing, which still has 350,365. Moving back by just
    // that distance would end at 40,25 and not in the corner.
    host.x += 40;
    host.y += 25;
    const ScriptKit::Result r = p.play("move 0 0\n");
    ASSERT_TRUE(r.ok) << r.error;
    host.replay(800, 600);
    EXPECT_EQ(host.x, 0);
    EXPECT_EQ(host.y, 0);
    EXPECT_EQ(p.x(), 0);
    EXPECT_EQ(p.y(), 0);
}

TEST(ScriptPlayer, WaitsSnapsAndAProgramsOwnCommand) {
    Recording host;
    Player p(host);
    std::vector<std::string> discs;
    // known is set before the words are checked, so a wrong number of words is a failure with its
    // own reason and not an unknown command.
    p.setExtension([&](const std::string& cmd, const std::vector<std::string>& words,
                       std::string& why, bool& known) {
        if (cmd != "disc") return false;
        known = true;
        if (words.size() != 1) {
            why = "disc needs an image";
            return false;
        }
        discs.push_back(words[0]);
        return true;
    });
    // A number at the end of "wait title" is the time and the words before it are the title, so
    // "Confirmation 250" waits 250 ms and "Operation Progress" gets the default 5000.
    const ScriptKit::Result r = p.play(
        "wait title Operation Progress\n"
        "wait title Confirmation 250\n"
        "wait idle\n"
        "snap lock_dialog\n"
        "disc rescue.iso\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(host.waited,
              (std::vector<std::string>{"Operation Progress/5000", "Confirmation/250"}));
    EXPECT_EQ(host.snaps, std::vector<std::string>{"lock_dialog"});
    EXPECT_EQ(discs, std::vector<std::string>{"rescue.iso"});
}

TEST(ScriptPlayer, AFailedCommandNamesItsLine) {
    struct Case {
        const char* script;
        bool titleComes;
        uint32_t line;
        const char* words;
    };
    const Case cases[] = {
        {"key a\n# comment\nwait title Never 10\nkey b\n", false, 3,
         "wait title \"Never\" timed out after 10 ms"},
        {"key Hyper+a\n", true, 1, "unknown key \"Hyper+a\""},
        {"move 1\n", true, 1, "move needs X Y"},
        {"click -3 4\n", true, 1, "click needs X Y [right]"},
        {"\n\nfly 1 2\n", true, 3, "unknown command \"fly\""},
        {"snap ../escape\n", true, 1, "not a plain name"},
        {"type caf\xc3\xa9\n", true, 1, "no key types"},
        {"disc\n", true, 1, "unknown command \"disc\""},  // no program hook
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Recording host;
        host.titleComes = c.titleComes;
        Player p(host);
        const ScriptKit::Result r = p.play(c.script);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.line, c.line);
        // rfind from position 0 can match at the very start only, so the line number has to open
        // the message.
        EXPECT_EQ(r.error.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.words), std::string::npos) << r.error;
    }
    // Nothing after the failed line is played.
    Recording host;
    host.titleComes = false;
    Player p(host);
    p.play("wait title Never 10\nkey b\n");
    EXPECT_TRUE(host.keys.empty());
}

}  // namespace
