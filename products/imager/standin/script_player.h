// The script player of the stand-in programs and their tests: one command a
// line, '#' starts a comment.
//
//   key NAME...            named keys and letters, with Ctrl+, Alt+, Shift+
//   type TEXT              the text's characters as keys (US layout)
//   move X Y               the pointer to the screen position ("move 0 0"
//                          pushes it into the corner, wherever it was)
//   click X Y [right]      move, then press and release a button
//   double X Y             two clicks of the left button
//   drag X1 Y1 X2 Y2       press at the first position, release at the second
//   wait title TEXT [MS]   until a window titled TEXT is up (default 5000 ms)
//   wait idle              until the program has nothing left to do
//   snap NAME              a PNG of the screen
//   pause MS               a person's pace between two inputs
//
// Keys go out as the bytes of the console's medium-raw mode (key number,
// bit 7 on release) and the mouse as three-byte packets of the kernel's
// combined mouse device; no handler of the program is called. The player
// keeps the pointer's position, starting from the top-left corner (it
// first pushes the pointer there), and moves in steps the mouse driver
// takes as they are (it doubles larger ones). A program adds commands
// through one hook. A failed command stops the script, naming its line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ScriptKit {

// Where the input goes and what the waits and pictures ask of the program.
class Host {
public:
    virtual ~Host() = default;
    // Key bytes for the console; false when they could not be written.
    virtual bool keyBytes(const std::string& bytes) = 0;
    // Mouse packets; false when they could not be written.
    virtual bool mouseBytes(const std::string& bytes) = 0;
    // True when a window with the title is up within the time.
    virtual bool waitTitle(const std::string& title, uint32_t milliseconds) = 0;
    virtual bool waitIdle() = 0;
    // Writes the screen's picture under the name; false on failure.
    virtual bool snap(const std::string& name) = 0;
};

// A program's own command: the words after the command's name; false with
// a reason when it failed. Commands it does not know are unknown.
using Extension =
    std::function<bool(const std::string& command, const std::vector<std::string>& words,
                       std::string& why, bool& known)>;

struct Result {
    bool ok = true;
    uint32_t line = 0;  // the failed command's line, 1-based
    std::string error;  // "line N: ..." when failed
};

class Player {
public:
    explicit Player(Host& host, int32_t screenWidth = 640, int32_t screenHeight = 480);
    void setExtension(Extension extension) { extension_ = std::move(extension); }

    Result play(const std::string& script);
    // One command line (no line number in the error).
    bool playLine(const std::string& line, std::string& why);

    int32_t x() const { return x_; }
    int32_t y() const { return y_; }

    // The key number of a key name ("Return", "a", "F5"...), 0 when unknown.
    static uint8_t keyNumber(const std::string& name);
    // The bytes of one key press and release with its modifiers
    // ("Ctrl+Alt+Delete"); empty when a name is unknown.
    static std::string keyChord(const std::string& chord);
    // The bytes of a character typed on the US layout; empty when none.
    static std::string typedChar(char c);

private:
    bool moveTo(int32_t x, int32_t y, uint8_t buttons, std::string& why);
    bool buttons(uint8_t state, std::string& why);
    bool home(std::string& why);

    Host& host_;
    int32_t width_, height_;
    int32_t x_ = 0, y_ = 0;
    bool homed_ = false;
    uint8_t buttons_ = 0;
    Extension extension_;
};

}  // namespace ScriptKit
