// Keyboard state and key layouts. The console delivers key numbers (down and
// up), not characters: the keyboard keeps the modifier and lock state,
// translates a key number through the current layout into a key symbol and
// up to two UTF-16 characters, composes dead keys, switches between layouts
// (Shift and Control pressed together, one of them let go with no other key
// between) and keeps the lights in step with the locks.
//
// The layouts come from "keyboard.kbd" of the resource archive
// (little-endian):
//   0     4            number of layouts L (low 16 bits used)
//   4     1816 x L     layout records
//   ...                dead-key records, anywhere after them
// Layout record: name (8 UTF-16 units, NUL-padded), 128 key entries of
// 7 x uint16 {keysym, plain, shifted, flags, AltGr, AltGr+Shift, AltGr
// flags}, dead-key record count D (uint32), offset of the first record from
// the file start (uint32). Flags bit 0: Caps Lock acts as Shift; bit 2: a
// keypad key governed by Num Lock, whose AltGr fields then hold the Num Lock
// character and key symbol. Dead-key record: size (uint32, the whole
// record; the next follows after it), dead character (uint16), 2 unused
// bytes, pair count P (uint32), P pairs {base, composed} of uint16.
//
// The file is untrusted: every count and offset is checked against its size
// and a file with any record outside it loads no layout at all.
//
// GUI thread only (inside the event queue's wait and the terminal
// hand-over).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct GrEvent;

namespace GrKey {
// State bits.
constexpr uint32_t Shift = 0x01, CapsLock = 0x02, Control = 0x04, Alt = 0x08, AltGr = 0x10,
                   NumLock = 0x20, ScrollLock = 0x40, Insert = 0x400;
// Keyboard lights (KDGKBLED / KDSKBLED).
constexpr uint32_t LedScroll = 1, LedNum = 2, LedCaps = 4;
// Key symbols the keyboard acts on.
constexpr uint32_t ShiftL = 0xFFE1, ShiftR = 0xFFE2, ControlL = 0xFFE3, ControlR = 0xFFE4,
                   CapsLockKey = 0xFFE5, AltL = 0xFFE9, AltGrKey = 0xFFEA, NumLockKey = 0xFF7F,
                   ScrollLockKey = 0xFF14, InsertKey = 0xFF63, F1 = 0xFFBE, F10 = 0xFFC7;
// Sizes of the layout file.
constexpr uint32_t kLayoutRecordSize = 1816;
constexpr uint32_t kSmallestFile = 4 + kLayoutRecordSize;
constexpr uint32_t kKeys = 128;
constexpr uint32_t kMaxDeadKeys = 127;
constexpr uint32_t kDeadKeyHeader = 12;
}  // namespace GrKey

class GrKeyLayout {
public:
    virtual ~GrKeyLayout() = default;
    // NUL-terminated UTF-16 name (at most 8 units).
    virtual const uint16_t* name() = 0;
    // The key symbol of key `index` in `state`; ch receives the character (0
    // for none); modifiers the translation consumed are taken out of state.
    virtual uint32_t translate(uint32_t index, uint32_t& state, uint16_t& ch) = 0;
    virtual uint32_t keysymForChar(uint32_t ch);
    // The dead-key record of character ch, -1 when ch is not a dead key.
    virtual int32_t deadKeyIndex(uint32_t ch);
    // ch := the character composed of dead key `index` and ch; false when
    // the pair is not in the record.
    virtual bool compose(int32_t index, uint32_t& ch);

    GrKeyLayout* next = nullptr;
    GrKeyLayout* previous = nullptr;
};

// A layout record inside the layout file's data, which it shares: the
// records stay usable after the keyboard freed its own reference.
class GrSmartKeyLayout final : public GrKeyLayout {
public:
    // `record` is the offset of the 1816-byte record; `deadKeys` the offsets
    // of its checked dead-key records.
    GrSmartKeyLayout(std::shared_ptr<const std::vector<uint8_t>> file, uint32_t record,
                     std::vector<uint32_t> deadKeys);
    const uint16_t* name() override { return name_; }
    uint32_t translate(uint32_t index, uint32_t& state, uint16_t& ch) override;
    uint32_t keysymForChar(uint32_t ch) override;
    int32_t deadKeyIndex(uint32_t ch) override;
    bool compose(int32_t index, uint32_t& ch) override;

    const bool ownsData = false;

private:
    uint16_t field(uint32_t key, uint32_t which) const;

    std::shared_ptr<const std::vector<uint8_t>> file_;
    const uint8_t* data_;
    std::vector<uint32_t> deadKeys_;
    uint16_t name_[9] = {};
};

class GrKeyboard {
public:
    virtual ~GrKeyboard();
    virtual void processScancode(GrEvent& event, uint8_t code) = 0;
    virtual uint32_t getState() { return state; }
    virtual uint32_t getLeds() = 0;
    virtual void setLeds(uint32_t leds) = 0;
    virtual bool keyPending() = 0;
    virtual void readKey(GrEvent& event) = 0;
    virtual uint32_t keysymForChar(uint32_t ch) { return ch; }
    // Synchronises the state with the lights.
    virtual bool open();
    virtual bool close() { return true; }
    virtual void resync() {}
    virtual void trackModifier(uint32_t /*keysym*/, bool /*pressed*/) {}
    virtual void toggleLock(uint32_t /*mask*/, bool /*pressed*/) {}

    // Lock state from the lights: Caps Lock, Num Lock, Scroll Lock; every
    // other bit cleared.
    void resyncFromLeds();
    int32_t layoutCount() const;
    GrKeyLayout* currentLayout() const { return current; }

    GrKeyLayout* current = nullptr;
    uint8_t keyDown[GrKey::kKeys] = {};
    uint32_t state = 0;
    uint32_t lockLatch = 0;
    GrKeyLayout* first = nullptr;
    GrKeyLayout* last = nullptr;

protected:
    void appendLayout(GrKeyLayout* layout);
    void deleteLayouts();
};

class GrSmartKeyboard : public GrKeyboard {
public:
    void processScancode(GrEvent& event, uint8_t code) override;
    uint32_t keysymForChar(uint32_t ch) override;
    // Lights, then "keyboard.kbd"; false when the file is missing or bad.
    bool open() override;
    // Frees the file data; the layouts stay until the keyboard is destroyed.
    bool close() override;
    void trackModifier(uint32_t keysym, bool pressed) override;
    void toggleLock(uint32_t mask, bool pressed) override;

    // Through the graphics layer's resource lookup (the program's archive).
    bool loadLayouts(const char* name);
    // Replaces the layouts with those of a whole file; false, with no
    // layout loaded, when the file is short or any record lies outside it.
    bool loadLayoutsFrom(const std::vector<uint8_t>& file);
    void nextLayout();

    std::shared_ptr<const std::vector<uint8_t>> fileData;
    uint32_t layoutSwitch = 0;
    uint32_t deadChar = 0;
    int32_t deadIndex = -1;
};

// Checks a layout file: the layout count and, per layout, the dead-key
// record offsets; empty when the file is short or a record lies outside it.
struct GrKeyLayoutPlan {
    uint32_t record = 0;
    std::vector<uint32_t> deadKeys;
};
std::vector<GrKeyLayoutPlan> GrCheckLayoutFile(const std::vector<uint8_t>& file);
