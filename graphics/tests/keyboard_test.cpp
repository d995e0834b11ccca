// Key layouts and the keyboard state: the generated "keyboard.kbd", the
// translation rules (Shift, Caps Lock, Num Lock, AltGr), repeat and release,
// lock latches and lights, dead keys and the Shift+Control layout switch of
// a file the test writes, and layout files whose counts or offsets point
// past their end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "graphics/event_queue.h"
#include "graphics/font_files.h"
#include "graphics/keyboard.h"
#include "graphics/window.h"
#include "processor/byte_order.h"

namespace {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

// A keyboard whose lights are a variable.
class TestKeyboard : public GrSmartKeyboard {
public:
    uint32_t getLeds() override { return leds; }
    void setLeds(uint32_t l) override {
        leds = l;
        ++ledWrites;
    }
    bool keyPending() override { return false; }
    void readKey(GrEvent&) override {}

    GrEvent key(uint8_t code) {
        GrEvent e;
        processScancode(e, code);
        return e;
    }
    // Press and release.
    GrEvent tap(uint8_t code) {
        GrEvent e = key(code);
        key(uint8_t(code | 0x80));
        return e;
    }

    uint32_t leds = 0;
    int ledWrites = 0;
};

std::vector<uint8_t> ShippedFile() {
    std::vector<uint8_t> file;
    GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, "keyboard.kbd", file);
    return file;
}

std::vector<GrEvent>& Hooked() {
    static std::vector<GrEvent> events;
    return events;
}

constexpr uint8_t kShiftL = 42, kShiftR = 54, kCtrlL = 29, kCaps = 58, kNum = 69, kAltGr = 100;
constexpr uint8_t kKeyA = 30, kKey1 = 2, kKp7 = 71, kKeyE = 18, kKeyX = 45, kSpace = 57,
                  kEquals = 13;

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        shipped_ = ShippedFile();
        ASSERT_EQ(shipped_.size(), 1820u) << "keyboard.kbd was not generated";
    }
    void TearDown() override {
        GrWindow::setEventHook(nullptr);
        Hooked().clear();
    }
    std::vector<uint8_t> shipped_;
};

TEST_F(KeyboardTest, TheShippedFileHoldsOneUsLayout) {
    EXPECT_EQ(GetLe32(shipped_.data()), 1u);
    EXPECT_EQ(GetLe16(shipped_.data() + 4), 'E');
    EXPECT_EQ(GetLe16(shipped_.data() + 6), 'N');
    EXPECT_EQ(GetLe16(shipped_.data() + 8), 0);
    // Key 1: Escape.
    EXPECT_EQ(GetLe16(shipped_.data() + 4 + 16 + 14), 0xFF1B);
    EXPECT_EQ(GetLe16(shipped_.data() + 4 + 16 + 14 + 2), 0x1B);
    // Keypad 71..83 under Num Lock.
    for (uint32_t k = 71; k <= 83; ++k)
        EXPECT_EQ(GetLe16(shipped_.data() + 4 + 16 + 14 * k + 6), 4) << k;
    EXPECT_EQ(GetLe32(shipped_.data() + 4 + 1808), 0u);

    TestKeyboard kb;
    ASSERT_TRUE(kb.loadLayoutsFrom(shipped_));
    EXPECT_EQ(kb.layoutCount(), 1);
    const uint16_t* name = kb.currentLayout()->name();
    EXPECT_EQ(name[0], 'E');
    EXPECT_EQ(name[1], 'N');
    EXPECT_EQ(name[2], 0);
    EXPECT_EQ(kb.keysymForChar('A'), 0x61u);
    EXPECT_EQ(kb.keysymForChar('!'), 0x31u);
    EXPECT_EQ(kb.keysymForChar(0x263A), 0u);
}

TEST_F(KeyboardTest, TranslationFollowsModifiersAndLocks) {
    struct Case {
        const char* what;
        uint32_t state;
        uint8_t code;
        int32_t keysym;
        int32_t textLength, text0;
        uint32_t stateAfter;
    } cases[] = {
        {"a", 0, kKeyA, 0x61, 1, 'a', 0},
        {"Shift a", GrKey::Shift, kKeyA, 0x61, 1, 'A', GrKey::Shift},
        {"Caps a", GrKey::CapsLock, kKeyA, 0x61, 1, 'A', GrKey::CapsLock},
        {"Caps Shift a", GrKey::CapsLock | GrKey::Shift, kKeyA, 0x61, 1, 'a',
         GrKey::CapsLock | GrKey::Shift},
        {"Caps 1", GrKey::CapsLock, kKey1, 0x31, 1, '1', GrKey::CapsLock},
        {"Shift 1", GrKey::Shift, kKey1, 0x31, 1, '!', GrKey::Shift},
        {"Num kp7", GrKey::NumLock, kKp7, 0x7FB7, 1, '7', GrKey::NumLock},
        {"Num Shift kp7", GrKey::NumLock | GrKey::Shift, kKp7, 0x7F95, 0, 0, GrKey::NumLock},
        {"kp7", 0, kKp7, 0x7F95, 0, 0, 0},
        // No AltGr characters on this layout: the key keeps Alt for shortcuts.
        {"AltGr a", GrKey::AltGr | GrKey::Alt, kKeyA, 0x61, 0, 0, GrKey::AltGr | GrKey::Alt},
        {"Escape", 0, 1, 0xFF1B, 1, 0x1B, 0},
    };
    for (const Case& c : cases) {
        TestKeyboard kb;
        ASSERT_TRUE(kb.loadLayoutsFrom(shipped_));
        kb.state = c.state;
        const GrEvent e = kb.key(c.code);
        EXPECT_EQ(e.type, GrEventType::KeyPress) << c.what;
        EXPECT_EQ(e.keysym, c.keysym) << c.what;
        EXPECT_EQ(e.textLength, c.textLength) << c.what;
        if (c.textLength) {
            EXPECT_EQ(e.text[0], c.text0) << c.what;
        }
        EXPECT_EQ(e.state, c.stateAfter) << c.what;
        EXPECT_FALSE(e.repeat) << c.what;
        EXPECT_EQ(e.window, nullptr);
    }
}

TEST_F(KeyboardTest, RepeatReleaseModifiersAndLockLatch) {
    TestKeyboard kb;
    ASSERT_TRUE(kb.loadLayoutsFrom(shipped_));
    EXPECT_FALSE(kb.key(kKeyA).repeat);
    EXPECT_TRUE(kb.key(kKeyA).repeat);
    const GrEvent up = kb.key(kKeyA | 0x80);
    EXPECT_EQ(up.type, GrEventType::KeyRelease);
    EXPECT_EQ(up.keysym, 0x61);
    EXPECT_FALSE(up.repeat);
    EXPECT_FALSE(kb.key(kKeyA).repeat);

    // Shift held: the state of the next key has it; released: gone.
    kb.key(kShiftL);
    EXPECT_EQ(kb.key(kKeyA).text[0], 'A');
    kb.key(kShiftL | 0x80);
    EXPECT_EQ(kb.key(kKeyA).text[0], 'a');
    EXPECT_EQ(kb.state, 0u);

    // Caps Lock pressed twice without a release toggles once; the light
    // follows.
    kb.key(kCaps);
    kb.key(kCaps);
    EXPECT_EQ(kb.state & GrKey::CapsLock, GrKey::CapsLock);
    EXPECT_EQ(kb.leds, GrKey::LedCaps);
    kb.key(kCaps | 0x80);
    kb.key(kCaps);
    EXPECT_EQ(kb.state & GrKey::CapsLock, 0u);
    EXPECT_EQ(kb.leds, 0u);
    kb.key(kCaps | 0x80);
    kb.tap(kNum);
    EXPECT_EQ(kb.state, GrKey::NumLock);
    EXPECT_EQ(kb.leds, GrKey::LedNum);
    EXPECT_EQ(kb.key(kKp7).text[0], '7');

    // AltGr sets Alt too.
    kb.key(kAltGr);
    EXPECT_EQ(kb.state & (GrKey::Alt | GrKey::AltGr), GrKey::Alt | GrKey::AltGr);
    kb.key(kAltGr | 0x80);
    EXPECT_EQ(kb.state & (GrKey::Alt | GrKey::AltGr), 0u);
}

TEST_F(KeyboardTest, OpenTakesTheLocksFromTheLights) {
    TestKeyboard kb;
    kb.leds = GrKey::LedCaps | GrKey::LedScroll;
    kb.state = GrKey::Shift | GrKey::Control;
    kb.resyncFromLeds();
    EXPECT_EQ(kb.state, GrKey::CapsLock | GrKey::ScrollLock);
    EXPECT_EQ(kb.leds, GrKey::LedCaps | GrKey::LedScroll);
    EXPECT_EQ(kb.ledWrites, 1);
}

// The shipped layout plus a second one, "XX", whose '=' key is the dead
// acute accent with the pairs (e, é) and (a, á).
std::vector<uint8_t> TwoLayouts(const std::vector<uint8_t>& shipped) {
    std::vector<uint8_t> f(shipped);
    PutLe32(f.data(), 2);
    std::vector<uint8_t> second(shipped.begin() + 4, shipped.begin() + 4 + 1816);
    PutLe16(second.data(), 'X');
    PutLe16(second.data() + 2, 'X');
    PutLe16(second.data() + 16 + 14 * kEquals + 2, 0xB4);
    PutLe32(second.data() + 1808, 1);
    PutLe32(second.data() + 1812, 4 + 2 * 1816);
    f.insert(f.end(), second.begin(), second.end());
    const uint8_t dead[] = {20, 0, 0,   0, 0xB4, 0, 0,   0, 2,    0,
                            0,  0, 'e', 0, 0xE9, 0, 'a', 0, 0xE1, 0};
    f.insert(f.end(), dead, dead + sizeof dead);
    return f;
}

TEST_F(KeyboardTest, DeadKeysAndTheShiftControlSwitch) {
    TestKeyboard kb;
    ASSERT_TRUE(kb.loadLayoutsFrom(TwoLayouts(shipped_)));
    ASSERT_EQ(kb.layoutCount(), 2);
    GrWindow::setEventHook([](GrEvent* e) { Hooked().push_back(*e); });

    // Shift, Control, let go of Control: one switch, to "XX".
    kb.key(kShiftL);
    kb.key(kCtrlL);
    kb.key(kCtrlL | 0x80);
    kb.key(kShiftL | 0x80);
    ASSERT_EQ(Hooked().size(), 1u);
    EXPECT_EQ(Hooked()[0].type, GrEventType::LayoutChanged);
    const uint16_t* name = static_cast<const uint16_t*>(Hooked()[0].data);
    EXPECT_EQ(name[0], 'X');
    EXPECT_EQ(name[2], 0);
    EXPECT_EQ(kb.currentLayout()->name()[0], 'X');

    // A key between the two modifiers cancels the switch.
    kb.key(kCtrlL);
    kb.tap(kKeyA);
    kb.key(kShiftR);
    kb.key(kShiftR | 0x80);
    kb.key(kCtrlL | 0x80);
    EXPECT_EQ(Hooked().size(), 1u);

    struct Case {
        uint8_t base;
        int32_t length, c0, c1;
    } cases[] = {
        {kKeyE, 1, 0xE9, 0},
        {kSpace, 1, 0xB4, 0},
        {kKeyX, 2, 0xB4, 'x'},
    };
    for (const Case& c : cases) {
        const GrEvent d = kb.tap(kEquals);
        EXPECT_EQ(d.textLength, 1);
        EXPECT_EQ(d.text[0], 0);  // pending
        const GrEvent e = kb.tap(c.base);
        EXPECT_EQ(e.textLength, c.length) << int(c.base);
        EXPECT_EQ(e.text[0], c.c0) << int(c.base);
        if (c.length == 2) {
            EXPECT_EQ(e.text[1], c.c1);
        }
        // Nothing pending afterwards.
        EXPECT_EQ(kb.tap(kKeyE).text[0], 'e');
    }
    // The second layout knows the dead character; the first one does not.
    EXPECT_EQ(kb.keysymForChar(0xB4), 0x3Du);

    // Switching back to the first layout: '=' types itself.
    kb.key(kCtrlL);
    kb.key(kShiftL);
    kb.key(kShiftL | 0x80);
    kb.key(kCtrlL | 0x80);
    EXPECT_EQ(Hooked().size(), 2u);
    EXPECT_EQ(kb.tap(kEquals).text[0], '=');
}

TEST_F(KeyboardTest, HostileLayoutFilesLoadNothing) {
    const std::vector<uint8_t> good = TwoLayouts(shipped_);
    const size_t size = good.size();
    const size_t second = 4 + 1816, dead = 4 + 2 * 1816;
    struct Case {
        const char* what;
        size_t at;  // where to patch (SIZE_MAX: truncate instead)
        uint32_t value;
        size_t length;  // of the file
    } cases[] = {
        {"one byte short", SIZE_MAX, 0, 1819},
        {"more layouts than the file holds", 0, 3, size},
        {"layout count in the low 16 bits only, past the end", 0, 0x0002FFFF, size},
        {"dead-key offset past the end", second + 1812, uint32_t(size), size},
        {"dead-key offset wraps", second + 1812, 0xFFFFFFF8u, size},
        {"dead-key record larger than the file", dead, 0x10000, size},
        {"dead-key record below its header", dead, 4, size},
        {"pairs past the record", dead + 8, 3, size},
        {"pair count overflows", dead + 8, 0x40000000, size},
        {"more dead keys than records", second + 1808, 2, size},
        {"truncated inside the dead keys", SIZE_MAX, 0, size - 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(good);
        if (c.at == SIZE_MAX)
            f.resize(c.length);
        else
            PutLe32(f.data() + c.at, c.value);
        TestKeyboard kb;
        EXPECT_FALSE(kb.loadLayoutsFrom(f)) << c.what;
        EXPECT_EQ(kb.layoutCount(), 0) << c.what;
        // No layout: no key events.
        GrEvent e;
        e.type = -1;
        kb.processScancode(e, kKeyA);
        EXPECT_EQ(e.type, -1) << c.what;
        EXPECT_EQ(e.keysym, 0) << c.what;
    }
    // A good file still loads after the bad ones.
    TestKeyboard kb;
    EXPECT_TRUE(kb.loadLayoutsFrom(good));
    // A bad file later leaves the loaded layouts alone.
    EXPECT_FALSE(kb.loadLayoutsFrom(std::vector<uint8_t>(10)));
    EXPECT_EQ(kb.layoutCount(), 2);
}

TEST_F(KeyboardTest, OpenLoadsTheFileThroughTheResourceLookup) {
    GrFontFiles::Hook previous =
        GrFontFiles::setHook([](const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
            return GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, name, out);
        });
    TestKeyboard kb;
    kb.leds = GrKey::LedNum;
    EXPECT_TRUE(kb.open());
    EXPECT_EQ(kb.state, GrKey::NumLock);
    EXPECT_EQ(kb.layoutCount(), 1);
    // The layouts stay usable after close freed the file data.
    kb.close();
    EXPECT_EQ(kb.fileData, nullptr);
    EXPECT_EQ(kb.key(kKeyA).text[0], 'a');
    GrFontFiles::setHook(
        [](const char*, GrFontFiles::Where, std::vector<uint8_t>&) { return false; });
    TestKeyboard none;
    EXPECT_FALSE(none.open());
    GrFontFiles::setHook(previous);
}

}  // namespace
