/*
 * Turns key numbers into key events through layouts read from a checked file. GrCheckLayoutFile
 * walks the records once and yields their offsets; each layout then reads the shared file bytes in
 * place without further range checks, so a layout may be built only from such a plan. A key is
 * translated with the state before it, run through dead-key composition, and only then allowed to
 * change modifiers, locks or the current layout. A dead key waits in deadIndex, which is an index
 * into the current layout and is reset whenever that layout changes.
 */
#include "graphics/keyboard.h"

#include "graphics/event_queue.h"
#include "graphics/font_files.h"
#include "graphics/window.h"
#include "processor/byte_order.h"

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;

namespace {

// Key entry fields.
enum : uint32_t { kKeysym, kPlain, kShifted, kFlags, kAltGr, kAltGrShift, kAltGrFlags };
// Seven 16-bit fields make 14 bytes; 128 entries from offset 16 end at 16 + 1792 = 1808, where the
// dead-key count starts.
constexpr uint32_t kEntryBytes = 14;
constexpr uint32_t kEntriesAt = 16;
constexpr uint32_t kDeadCountAt = 1808;
constexpr uint32_t kDeadOffsetAt = 1812;

// State bits and light bits sit at different positions: Caps Lock with Num Lock is 0x22 in the
// state and 6 in the lights.
uint32_t LedsOf(uint32_t state) {
    return ((state & GrKey::CapsLock) ? GrKey::LedCaps : 0) |
           ((state & GrKey::NumLock) ? GrKey::LedNum : 0) |
           ((state & GrKey::ScrollLock) ? GrKey::LedScroll : 0);
}

}  // namespace

// Each plan holds the offsets of one layout record and its dead-key records. One bad record
// rejects the whole file, so an empty result is the failure sign.
std::vector<GrKeyLayoutPlan> GrCheckLayoutFile(const std::vector<uint8_t>& file) {
    const uint64_t size = file.size();
    if (size < GrKey::kSmallestFile) return {};
    const uint32_t count = GetLe32(file.data()) & 0xFFFF;
    if (count == 0 || 4 + uint64_t(GrKey::kLayoutRecordSize) * count > size) return {};
    std::vector<GrKeyLayoutPlan> plans;
    for (uint32_t i = 0; i < count; ++i) {
        GrKeyLayoutPlan plan;
        plan.record = 4 + GrKey::kLayoutRecordSize * i;
        const uint8_t* rec = file.data() + plan.record;
        const uint32_t dead = GetLe32(rec + kDeadCountAt);
        // Kept in 64 bits so that adding a 32-bit record size cannot wrap around and pass the
        // range checks.
        uint64_t at = GetLe32(rec + kDeadOffsetAt);
        // Records beyond kMaxDeadKeys are neither checked nor listed, so the layout never reaches
        // them.
        for (uint32_t d = 0; d < dead && d < GrKey::kMaxDeadKeys; ++d) {
            if (at + GrKey::kDeadKeyHeader > size) return {};
            const uint32_t recordSize = GetLe32(file.data() + at);
            const uint32_t pairs = GetLe32(file.data() + at + 8);
            // The pairs must lie inside the record, and the record inside the
            // file; a size below the header would not move on.
            if (recordSize < GrKey::kDeadKeyHeader ||
                uint64_t(GrKey::kDeadKeyHeader) + 4 * uint64_t(pairs) > recordSize ||
                at + recordSize > size)
                return {};
            plan.deadKeys.push_back(uint32_t(at));
            at += recordSize;
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

// --- layouts ---

uint32_t GrKeyLayout::keysymForChar(uint32_t) {
    return 0;
}
int32_t GrKeyLayout::deadKeyIndex(uint32_t) {
    return -1;
}
bool GrKeyLayout::compose(int32_t, uint32_t&) {
    return false;
}

// data_ is computed from file_, which works because file_ is declared first and so initialised
// first. The shared buffer is const and stays put, which keeps the pointer valid.
GrSmartKeyLayout::GrSmartKeyLayout(std::shared_ptr<const std::vector<uint8_t>> file,
                                   uint32_t record, std::vector<uint32_t> deadKeys)
    : file_(std::move(file)), data_(file_->data() + record), deadKeys_(std::move(deadKeys)) {
    for (uint32_t i = 0; i < 8; ++i) name_[i] = GetLe16(data_ + 2 * i);
    name_[8] = 0;
}

uint16_t GrSmartKeyLayout::field(uint32_t key, uint32_t which) const {
    return GetLe16(data_ + kEntriesAt + kEntryBytes * key + 2 * which);
}

// Num Lock is looked at first, then AltGr, then plain Shift. The caller's state loses the
// modifiers that went into choosing the character, so that they don't count a second time as
// command keys.
uint32_t GrSmartKeyLayout::translate(uint32_t index, uint32_t& state, uint16_t& ch) {
    if (index >= GrKey::kKeys || !data_) return 0;
    bool shift = (state & GrKey::Shift) != 0;
    const uint32_t flags = field(index, kFlags);
    // On a keypad key the AltGr fields hold the Num Lock character and key symbol. Shift cancels
    // Num Lock for that key: it gives the plain pair and is itself consumed.
    if ((state & GrKey::NumLock) && (flags & 4)) {
        if (!shift) {
            ch = field(index, kAltGr);
            return field(index, kAltGrShift);
        }
        state &= ~GrKey::Shift;
        ch = field(index, kPlain);
        return field(index, kKeysym);
    }
    if (state & GrKey::AltGr) {
        if ((state & GrKey::CapsLock) && (field(index, kAltGrFlags) & 1)) shift = !shift;
        ch = field(index, shift ? kAltGrShift : kAltGr);
        // AltGr is consumed only when it produced a character; otherwise the combination still
        // reaches the program as a modified key.
        if (ch != 0) state &= ~(GrKey::Alt | GrKey::AltGr);
        return field(index, kKeysym);
    }
    // Caps Lock inverts Shift instead of forcing it, so both together give the plain character.
    if ((state & GrKey::CapsLock) && (flags & 1)) shift = !shift;
    ch = field(index, shift ? kShifted : kPlain);
    return field(index, kKeysym);
}

// The reverse lookup takes the lowest key number that carries the character in one of its four
// character fields; 0 means no key has it.
uint32_t GrSmartKeyLayout::keysymForChar(uint32_t ch) {
    if (ch == 0) return 0;
    for (uint32_t k = 0; k < GrKey::kKeys; ++k)
        for (uint32_t f : {kPlain, kShifted, kAltGr, kAltGrShift})
            if (field(k, f) == ch) return field(k, kKeysym);
    return 0;
}

int32_t GrSmartKeyLayout::deadKeyIndex(uint32_t ch) {
    for (size_t i = 0; i < deadKeys_.size(); ++i)
        if (GetLe16(file_->data() + deadKeys_[i] + 4) == ch) return int32_t(i);
    return -1;
}

// On failure ch is left unchanged.
bool GrSmartKeyLayout::compose(int32_t index, uint32_t& ch) {
    if (index < 0 || size_t(index) >= deadKeys_.size()) return false;
    const uint8_t* rec = file_->data() + deadKeys_[size_t(index)];
    const uint32_t pairs = GetLe32(rec + 8);  // checked against the record's size at loading
    for (uint32_t i = 0; i < pairs; ++i) {
        const uint8_t* p = rec + GrKey::kDeadKeyHeader + 4 * size_t(i);
        if (GetLe16(p) == ch) {
            ch = GetLe16(p + 2);
            return true;
        }
    }
    return false;
}

// --- the keyboard ---

GrKeyboard::~GrKeyboard() {
    deleteLayouts();
}

bool GrKeyboard::open() {
    resyncFromLeds();
    return true;
}

// The whole state is replaced, so modifiers held at this moment are forgotten until their next
// press.
void GrKeyboard::resyncFromLeds() {
    const uint32_t leds = getLeds();
    state = ((leds & GrKey::LedCaps) ? GrKey::CapsLock : 0) |
            ((leds & GrKey::LedNum) ? GrKey::NumLock : 0) |
            ((leds & GrKey::LedScroll) ? GrKey::ScrollLock : 0);
    setLeds(leds);
}

int32_t GrKeyboard::layoutCount() const {
    int32_t n = 0;
    for (GrKeyLayout* l = first; l; l = l->next) ++n;
    return n;
}

void GrKeyboard::appendLayout(GrKeyLayout* layout) {
    layout->previous = last;
    layout->next = nullptr;
    if (last)
        last->next = layout;
    else
        first = layout;
    last = layout;
    if (!current) current = layout;
}

void GrKeyboard::deleteLayouts() {
    for (GrKeyLayout* l = first; l;) {
        // The link has to be read before the layout holding it is deleted.
        GrKeyLayout* n = l->next;
        delete l;
        l = n;
    }
    first = last = current = nullptr;
}

bool GrSmartKeyboard::open() {
    resyncFromLeds();
    return loadLayouts("keyboard.kbd");
}

bool GrSmartKeyboard::close() {
    // Each layout holds its own reference to the data, so existing layouts keep translating.
    fileData.reset();
    return true;
}

bool GrSmartKeyboard::loadLayouts(const char* name) {
    std::vector<uint8_t> file;
    if (!GrFontFiles::read(name, GrFontFiles::Where::ArchiveOnly, file)) return false;
    return loadLayoutsFrom(file);
}

// The file is checked before anything is deleted: a bad one leaves the layouts already in place
// untouched.
bool GrSmartKeyboard::loadLayoutsFrom(const std::vector<uint8_t>& file) {
    std::vector<GrKeyLayoutPlan> plans = GrCheckLayoutFile(file);
    if (plans.empty()) return false;
    deleteLayouts();
    deadIndex = -1;
    auto data = std::make_shared<const std::vector<uint8_t>>(file);
    fileData = data;
    for (GrKeyLayoutPlan& p : plans)
        appendLayout(new GrSmartKeyLayout(data, p.record, std::move(p.deadKeys)));
    return true;
}

uint32_t GrSmartKeyboard::keysymForChar(uint32_t ch) {
    for (GrKeyLayout* l = first; l; l = l->next)
        if (uint32_t k = l->keysymForChar(ch)) return k;
    return 0;
}

// Bit 7 of code marks a release and the low seven bits are the key number: 0x9E is key 0x1E let
// go. Without a current layout the event is not filled in.
void GrSmartKeyboard::processScancode(GrEvent& event, uint8_t code) {
    if (!current) return;
    const uint32_t index = code & 0x7F;
    const bool pressed = (code & 0x80) == 0;
    // A press of a key already marked down is auto-repeat; this must be read before keyDown is
    // updated.
    event.repeat = pressed && keyDown[index];
    keyDown[index] = pressed ? 1 : 0;
    // translate works on a copy, so the modifiers it consumes vanish from this event only and not
    // from the keyboard's state.
    uint32_t s = state;
    uint16_t ch = 0;
    event.textLength = 0;
    event.keysym = int32_t(current->translate(index, s, ch));
    if (ch != 0) {
        event.textLength = 1;
        event.text[0] = ch;
        // Releases neither start nor finish a composition, and a key without a character leaves a
        // waiting dead key alone, so Shift can be pressed for the base letter.
        if (pressed) {
            if (deadIndex == -1) {
                const int32_t d = current->deadKeyIndex(ch);
                if (d != -1) {
                    deadIndex = d;
                    deadChar = ch;
                    // The waiting dead key reports one character of value 0; its real one is held
                    // back in deadChar.
                    event.text[0] = 0;
                }
            } else {
                uint32_t c = ch;
                // Space yields the dead character itself, a listed pair yields the composed one,
                // and for another key both characters are delivered in typing order.
                if (ch == ' ') {
                    event.text[0] = int32_t(deadChar);
                } else if (current->compose(deadIndex, c)) {
                    event.text[0] = int32_t(c);
                } else {
                    event.textLength = 2;
                    event.text[0] = int32_t(deadChar);
                    event.text[1] = ch;
                }
                deadIndex = -1;
            }
        }
    }
    // Comes after translation, so a Shift press is reported with a state that does not yet contain
    // Shift.
    trackModifier(uint32_t(event.keysym), pressed);
    event.window = nullptr;
    event.type = pressed ? GrEventType::KeyPress : GrEventType::KeyRelease;
    event.time = 0;
    event.state = s;
}

// layoutSwitch remembers Shift as 1 and Control as 2. Shift down, Control down gives 3; Control up
// sees bit 1, switches and leaves 1; Shift up then finds no bit 2, so the pair switches once.
void GrSmartKeyboard::trackModifier(uint32_t keysym, bool pressed) {
    using namespace GrKey;
    if (keysym == ShiftL || keysym == ShiftR) {
        if (pressed) {
            state |= Shift;
            layoutSwitch |= 1;
        } else {
            state &= ~Shift;
            if (layoutSwitch & 2) nextLayout();
            layoutSwitch &= ~1u;
        }
        return;
    }
    if (keysym == ControlL || keysym == ControlR) {
        if (pressed) {
            state |= Control;
            layoutSwitch |= 2;
        } else {
            state &= ~Control;
            if (layoutSwitch & 1) nextLayout();
            layoutSwitch &= ~2u;
        }
        return;
    }
    // Another key in between, pressed or released, cancels the pending switch, so shortcuts with
    // Shift and Control do not change the layout.
    layoutSwitch = 0;
    switch (keysym) {
        case CapsLockKey:
            toggleLock(CapsLock, pressed);
            break;
        case NumLockKey:
            toggleLock(NumLock, pressed);
            break;
        case ScrollLockKey:
            toggleLock(ScrollLock, pressed);
            break;
        case InsertKey:
            toggleLock(Insert, pressed);
            break;
        case AltL:
            if (pressed)
                state |= Alt;
            else
                state &= ~Alt;
            break;
        case AltGrKey:
            if (pressed)
                state |= Alt | AltGr;
            else
                state &= ~(Alt | AltGr);
            break;
        default:
            break;
    }
}

// lockLatch holds the locks whose key is down. The first press flips the state, auto-repeat finds
// the latch set and changes nothing, and the release only clears the latch.
void GrSmartKeyboard::toggleLock(uint32_t mask, bool pressed) {
    if (!pressed) {
        lockLatch &= ~mask;
    } else if (!(lockLatch & mask)) {
        state ^= mask;
        lockLatch |= mask;
    }
    setLeds(LedsOf(state));
}

// Goes round from the last layout to the first. With a single layout nothing changes and no event
// is sent.
void GrSmartKeyboard::nextLayout() {
    if (!current) return;
    GrKeyLayout* was = current;
    current = current->next ? current->next : first;
    if (current == was) return;
    // A dead key of the old layout does not compose in the new one.
    deadIndex = -1;
    // The hook runs after current has moved, so a callee asking for the layout sees the new one.
    if (GrEventHook hook = GrWindow::eventHook()) {
        GrEvent e;
        e.type = GrEventType::LayoutChanged;
        e.data = current->name();
        hook(&e);
    }
}
