/*
 * Turns key events into messages for the objects entered under a key combination. Both handlers
 * reduce the event's code and state with keyOf, look the result up in one shared map and pass the
 * event record on to the entry's target. They answer 1 when a message was sent and 0 otherwise.
 * Targets are plain pointers, so an object has to be taken out with removeTarget before it is
 * deleted.
 */
#include "toolkit/fx_accel_table.h"

#include <unicode/uchar.h>

#include "toolkit/fx_app.h"

namespace {

const FXMapEntry kAccelMap[] = {
    FXMAPFUNC(MsgKeyPress, 0, FXAccelTable, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXAccelTable, onKeyRelease),
};

}  // namespace

FXIMPLEMENT(FXAccelTable, FXObject, kAccelMap, sizeof(kAccelMap) / sizeof(kAccelMap[0]))

uint32_t FXAccelTable::keyOf(int32_t code, uint32_t state) {
    // Shift and Ctrl (state 5) with small s (0x73) give capital S (0x53) and the key 0x50053.
    uint32_t c = uint32_t(code) & 0xFFFFu;
    if (c < 0x100) {
        const auto other = uint32_t((state & 0x1u) ? u_toupper(UChar32(c)) : u_tolower(UChar32(c)));
        // A partner outside Latin-1 is refused: 0xFF with Shift would become 0x178, so it stays
        // 0xFF.
        if (other < 0x100) c = other;
    }
    return c | ((state & 0xDu) << 16);
}

void FXAccelTable::addAccel(uint32_t key, FXObject* target, FXSelector pressMessage,
                            FXSelector releaseMessage) {
    entries_[key] = Entry{target, pressMessage, releaseMessage};
}

void FXAccelTable::removeAccel(uint32_t key) {
    if (key == 0) return;
    entries_.erase(key);
}

bool FXAccelTable::hasAccel(uint32_t key) const {
    return entries_.count(key) != 0;
}

FXObject* FXAccelTable::targetOfAccel(uint32_t key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.target;
}

void FXAccelTable::removeTarget(const FXObject* target) {
    // Erasing answers the next entry, so the walk stays valid.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.target == target ? entries_.erase(it) : std::next(it);
}

int32_t FXAccelTable::onKeyPress(FXObject* sender, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e) return 0;
    auto it = entries_.find(keyOf(e->code, e->state));
    if (it == entries_.end() || !it->second.target || !it->second.pressMessage) return 0;
    it->second.target->handleMessage(sender, it->second.pressMessage, data);
    return 1;
}

int32_t FXAccelTable::onKeyRelease(FXObject* sender, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e) return 0;
    auto it = entries_.find(keyOf(e->code, e->state));
    if (it == entries_.end() || !it->second.target || !it->second.releaseMessage) return 0;
    it->second.target->handleMessage(sender, it->second.releaseMessage, data);
    return 1;
}
