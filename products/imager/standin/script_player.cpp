/*
 * Plays a script line by line, turning its commands into console key bytes, three-byte mouse
 * packets, pauses, and waits or pictures asked of the host. The player cannot read the pointer's
 * position, so it first drives it into the top left corner and from then on keeps its own count in
 * x_ and y_, which later moves start from. buttons_ holds the last button state sent, for packets
 * that only move. A command that fails fills why, and the play ends at that line with its number.
 */
#include "products/imager/standin/script_player.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace ScriptKit {

namespace {

// Key numbers of the console's medium-raw mode.
constexpr uint8_t kCtrl = 29, kShift = 42, kAlt = 56;
// Set on a key number it means the key came up, so key numbers stay below 128: Escape is 0x01 down
// and 0x81 up.
constexpr uint8_t kRelease = 0x80;
// The mouse driver doubles a movement above this; the player stays within.
constexpr int32_t kStep = 5;
constexpr uint8_t kLeft = 1, kRight = 2;

struct Named {
    const char* name;
    uint8_t number;
};
// Searched in order and by exact case, before the single characters of kPlain. Numbers may repeat
// (Return and Enter), names may not: the first would win.
const Named kNamed[] = {
    {"Escape", 1},       {"BackSpace", 14},    {"Tab", 15},     {"Return", 28},
    {"Enter", 28},       {"space", 57},        {"Space", 57},   {"F1", 59},
    {"F2", 60},          {"F3", 61},           {"F4", 62},      {"F5", 63},
    {"F6", 64},          {"F7", 65},           {"F8", 66},      {"F9", 67},
    {"F10", 68},         {"F11", 87},          {"F12", 88},     {"Home", 102},
    {"Up", 103},         {"Prior", 104},       {"PageUp", 104}, {"Left", 105},
    {"Right", 106},      {"End", 107},         {"Down", 108},   {"Next", 109},
    {"PageDown", 109},   {"Insert", 110},      {"Delete", 111}, {"minus", 12},
    {"equal", 13},       {"comma", 51},        {"period", 52},  {"slash", 53},
    {"semicolon", 39},   {"apostrophe", 40},   {"grave", 41},   {"backslash", 43},
    {"bracketleft", 26}, {"bracketright", 27},
};

// The rows of the US layout: each character and its key number; the
// second table holds the shifted characters of the same keys.
const char* const kPlain = "1234567890-=qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./";
// Each character must stand at the same place as its plain partner, since both tables index
// kNumbers: "+" is at 11 like "=", so both give key 13.
const char* const kShifted = "!@#$%^&*()_+QWERTYUIOP{}ASDFGHJKL:\"~|ZXCVBNM<>?";
const uint8_t kNumbers[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17, 18, 19,
                            20, 21, 22, 23, 24, 25, 26, 27, 30, 31, 32, 33, 34, 35, 36, 37,
                            38, 39, 40, 41, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53};

std::string Tap(uint8_t number) {
    return std::string{char(number), char(number | kRelease)};
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// A whole decimal number within [low, high].
bool Number(const std::string& text, int64_t low, int64_t high, int64_t& out) {
    // Ten characters at most keep strtoll far from overflow.
    if (text.empty() || text.size() > 10) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return out >= low && out <= high;
}

// The text after the command's first n words, spaces inside kept.
std::string Rest(const std::string& line, size_t n) {
    // Passes n words, then cuts the blanks round what is left: for "type  a  b " and 1 it gives "a
    // b".
    size_t at = 0;
    for (size_t k = 0; k < n; ++k) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) return std::string();
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos) return std::string();
    }
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return std::string();
    size_t end = line.find_last_not_of(" \t\r");
    return line.substr(at, end - at + 1);
}

}  // namespace

Player::Player(Host& host, int32_t screenWidth, int32_t screenHeight)
    : host_(host), width_(screenWidth), height_(screenHeight) {}

// 0 means no such key. A capital gives the number of its small letter; keyChord adds the Shift.
uint8_t Player::keyNumber(const std::string& name) {
    for (const Named& n : kNamed)
        if (name == n.name) return n.number;
    if (name.size() == 1) {
        const char c = char(std::tolower(static_cast<unsigned char>(name[0])));
        for (size_t i = 0; kPlain[i]; ++i)
            if (kPlain[i] == c) return kNumbers[i];
    }
    return 0;
}

// Modifiers go down in the order written, the key is tapped, and they come up in reverse, so none
// stays held in the program: "Ctrl+Alt+F1" gives 1d 38 3b bb b8 9d. An unknown modifier or key
// gives an empty string.
std::string Player::keyChord(const std::string& chord) {
    std::vector<uint8_t> modifiers;
    std::string rest = chord;
    for (;;) {
        const size_t plus = rest.find('+');
        // A lone "+" (or one at the end) is the key itself.
        if (plus == std::string::npos || plus + 1 == rest.size()) break;
        const std::string m = rest.substr(0, plus);
        if (m == "Ctrl")
            modifiers.push_back(kCtrl);
        else if (m == "Alt")
            modifiers.push_back(kAlt);
        else if (m == "Shift")
            modifiers.push_back(kShift);
        else
            return std::string();
        rest = rest.substr(plus + 1);
    }
    uint8_t number = keyNumber(rest);
    bool shifted = false;
    // A character found only among the shifted ones, such as "+", takes its key's number and
    // brings its own Shift.
    if (!number && rest.size() == 1) {
        for (size_t i = 0; kShifted[i]; ++i)
            if (kShifted[i] == rest[0]) {
                number = kNumbers[i];
                shifted = true;
            }
    } else if (number && rest.size() == 1 && std::isupper(static_cast<unsigned char>(rest[0]))) {
        // keyNumber folded the case, so the capital must ask for Shift here: "Ctrl+A" is not
        // "Ctrl+a".
        shifted = true;
    }
    if (!number) return std::string();
    if (shifted) modifiers.push_back(kShift);
    std::string out;
    for (uint8_t m : modifiers) out.push_back(char(m));
    out += Tap(number);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        out.push_back(char(*it | kRelease));
    return out;
}

// A whole press and release for one character, with Shift around it when needed: "A" gives 2a 1e
// 9e aa. Empty when the US layout tables have no such character.
std::string Player::typedChar(char c) {
    if (c == ' ') return Tap(57);
    if (c == '\t') return Tap(15);
    if (c == '\n') return Tap(28);
    for (size_t i = 0; kPlain[i]; ++i)
        if (kPlain[i] == c) return Tap(kNumbers[i]);
    for (size_t i = 0; kShifted[i]; ++i)
        if (kShifted[i] == c)
            return std::string{char(kShift)} + Tap(kNumbers[i]) + char(kShift | kRelease);
    return std::string();
}

// Does nothing once homed_ is set; clearing it forces a new run into the corner.
bool Player::home(std::string& why) {
    if (homed_) return true;
    // Far enough left and up for any screen: the driver holds the pointer
    // at the corner.
    const int32_t needed = (width_ > height_ ? width_ : height_) / (2 * 127) + 2;
    // Counts each packet as 254, as the driver doubles its 127: an 800x600 screen needs 800 / 254
    // + 2 = 5 packets, 1270 in all.
    for (int32_t i = 0; i < needed; ++i) {
        // Left (x sign set) and up (a positive y counts upwards).
        const std::string packet{char(0x08 | 0x10 | buttons_), char(-127), char(127)};
        if (!host_.mouseBytes(packet)) {
            why = "the mouse device took no packet";
            return false;
        }
    }
    x_ = 0;
    y_ = 0;
    homed_ = true;
    return true;
}

// Goes in steps of at most kStep on each axis, so the driver does not double them and x_ and y_
// stay right: from the corner to 12 7 it sends (5, 5), (5, 2) and (2, 0). state is the button
// state each packet carries. A target off the screen is drawn in to its edge.
bool Player::moveTo(int32_t x, int32_t y, uint8_t state, std::string& why) {
    if (!home(why)) return false;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x > width_) x = width_;
    if (y > height_) y = height_;
    std::string bytes;
    while (x_ != x || y_ != y) {
        int32_t dx = x - x_, dy = y - y_;
        if (dx > kStep) dx = kStep;
        if (dx < -kStep) dx = -kStep;
        if (dy > kStep) dy = kStep;
        if (dy < -kStep) dy = -kStep;
        // The packet's y counts upwards.
        const int32_t up = -dy;
        uint8_t head = uint8_t(0x08 | state);
        if (dx < 0) head |= 0x10;
        if (up < 0) head |= 0x20;
        bytes += char(head);
        bytes += char(int8_t(dx));
        bytes += char(int8_t(up));
        x_ += dx;
        y_ += dy;
    }
    if (!bytes.empty() && !host_.mouseBytes(bytes)) {
        why = "the mouse device took no packet";
        return false;
    }
    return true;
}

// One packet with no movement, so a press and its release reach the host as two calls.
bool Player::buttons(uint8_t state, std::string& why) {
    buttons_ = state;
    const std::string packet{char(0x08 | state), 0, 0};
    if (!host_.mouseBytes(packet)) {
        why = "the mouse device took no packet";
        return false;
    }
    return true;
}

// Plays one line. From "#" on it is a remark, in the text of "type" too; a line with nothing else
// succeeds.
bool Player::playLine(const std::string& raw, std::string& why) {
    const std::string line = raw.substr(0, raw.find('#'));
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return true;
    const std::string& cmd = w[0];
    int64_t a = 0, b = 0, c = 0, d = 0;
    auto coords = [&](size_t first, int64_t& x, int64_t& y) {
        return w.size() > first + 1 && Number(w[first], 0, 65535, x) &&
               Number(w[first + 1], 0, 65535, y);
    };
    if (cmd == "key") {
        if (w.size() < 2) {
            why = "key needs a key name";
            return false;
        }
        // Each chord is sent before the next is looked up, so the keys before an unknown one have
        // already gone out.
        for (size_t i = 1; i < w.size(); ++i) {
            const std::string bytes = keyChord(w[i]);
            if (bytes.empty()) {
                why = "unknown key \"" + w[i] + "\"";
                return false;
            }
            if (!host_.keyBytes(bytes)) {
                why = "the console took no key bytes";
                return false;
            }
        }
        return true;
    }
    if (cmd == "type") {
        const std::string text = Rest(line, 1);
        // Collected first and sent as a whole, so a character with no key stops the line before
        // anything is typed.
        std::string bytes;
        for (char ch : text) {
            const std::string k = typedChar(ch);
            if (k.empty()) {
                why = std::string("no key types '") + ch + "'";
                return false;
            }
            bytes += k;
        }
        if (!bytes.empty() && !host_.keyBytes(bytes)) {
            why = "the console took no key bytes";
            return false;
        }
        return true;
    }
    if (cmd == "move") {
        if (w.size() != 3 || !coords(1, a, b)) {
            why = "move needs X Y";
            return false;
        }
        if (a == 0 && b == 0) {
            // Into the corner as at the start: the driver holds the pointer
            // there however far the moves before took it (a guest that reads
            // its mouse late gets merged packets and doubles them).
            homed_ = false;
            return home(why);
        }
        return moveTo(int32_t(a), int32_t(b), buttons_, why);
    }
    if (cmd == "click" || cmd == "double") {
        // Only click takes the fourth word; "double 3 3 right" falls to the count check below.
        const bool right = cmd == "click" && w.size() == 4 && w[3] == "right";
        if (!coords(1, a, b) || w.size() > (right ? 4u : 3u)) {
            why = cmd + " needs X Y" + (cmd == "click" ? " [right]" : "");
            return false;
        }
        if (!moveTo(int32_t(a), int32_t(b), 0, why)) return false;
        const int times = cmd == "double" ? 2 : 1;
        for (int i = 0; i < times; ++i)
            if (!buttons(right ? kRight : kLeft, why) || !buttons(0, why)) return false;
        return true;
    }
    if (cmd == "drag") {
        if (w.size() != 5 || !coords(1, a, b) || !coords(3, c, d)) {
            why = "drag needs X1 Y1 X2 Y2";
            return false;
        }
        // The second move carries kLeft in each packet; with the bit clear its first packet would
        // already let go.
        return moveTo(int32_t(a), int32_t(b), 0, why) && buttons(kLeft, why) &&
               moveTo(int32_t(c), int32_t(d), kLeft, why) && buttons(0, why);
    }
    if (cmd == "wait") {
        if (w.size() >= 2 && w[1] == "idle" && w.size() == 2) {
            if (host_.waitIdle()) return true;
            why = "wait idle never came";
            return false;
        }
        if (w.size() >= 3 && w[1] == "title") {
            uint32_t ms = 5000;
            std::string title = Rest(line, 2);
            // A last word that is a number is the time.
            int64_t t = 0;
            // At least four words, so "wait title 42" waits for the title 42. A title that ends in
            // a number needs a time after it: "wait title Disc 2" would wait 2 ms for "Disc".
            if (w.size() >= 4 && Number(w.back(), 0, 3600000, t)) {
                ms = uint32_t(t);
                title = title.substr(0, title.find_last_of(" \t"));
                title = title.substr(0, title.find_last_not_of(" \t") + 1);
            }
            if (host_.waitTitle(title, ms)) return true;
            why = "wait title \"" + title + "\" timed out after " + std::to_string(ms) + " ms";
            return false;
        }
        why = "wait needs \"title TEXT [MS]\" or \"idle\"";
        return false;
    }
    if (cmd == "pause") {
        // A person's pace between two inputs, never a wait for the program:
        // the program's state is what "wait" is for.
        if (w.size() != 2 || !Number(w[1], 0, 600000, a)) {
            why = "pause needs milliseconds";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(a));
        return true;
    }
    if (cmd == "snap") {
        if (w.size() != 2) {
            why = "snap needs a name";
            return false;
        }
        // The name becomes a file name: no folders, nothing hidden.
        for (char ch : w[1])
            if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-')) {
                why = "snap name \"" + w[1] + "\" is not a plain name";
                return false;
            }
        if (host_.snap(w[1])) return true;
        why = "snap \"" + w[1] + "\" failed";
        return false;
    }
    // Asked last, so an extension cannot replace a command above. It gets the words after the
    // command, and its result counts only when it sets known.
    if (extension_) {
        bool known = false;
        std::vector<std::string> rest(w.begin() + 1, w.end());
        const bool ok = extension_(cmd, rest, why, known);
        if (known) return ok;
    }
    why = "unknown command \"" + cmd + "\"";
    return false;
}

// Stops at the first line that fails; what the lines before it did stays done. Blank lines and
// remarks count too, so the number is the one an editor shows.
Result Player::play(const std::string& script) {
    Result r;
    std::istringstream in(script);
    std::string line;
    uint32_t n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::string why;
        if (!playLine(line, why)) {
            r.ok = false;
            r.line = n;
            r.error = "line " + std::to_string(n) + ": " + why;
            return r;
        }
    }
    return r;
}

}  // namespace ScriptKit
