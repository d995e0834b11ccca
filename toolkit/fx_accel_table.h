// Keyboard accelerators: a map from a key combination (key code in the low
// 16 bits, Shift 0x1, Control 0x4 and Alt 0x8 of the event state above) to
// a target and the messages it gets when the combination is pressed and
// released. Lock and button bits take no part, so Caps Lock never changes a
// match. Windows hold a table without owning it; hot keys of labelled
// controls are entered in the nearest table up their parent chain.
#pragma once

#include <cstdint>
#include <map>

#include "toolkit/fx_object.h"

class FXAccelTable : public FXObject {
    FXDECLARE(FXAccelTable)
public:
    FXAccelTable() = default;
    ~FXAccelTable() override = default;

    // The key of an event's code and state. The keyboard gives a letter
    // key's own symbol, the small letter, whether Shift is held or not,
    // while an accelerator text with Shift names the capital
    // (fxparseaccelerator): so a letter (Latin-1) counts as its capital
    // with Shift and as its small letter without, or Ctrl+Shift+S would
    // never fire.
    static uint32_t keyOf(int32_t code, uint32_t state);

    // Enters the key or overwrites its entry.
    void addAccel(uint32_t key, FXObject* target, FXSelector pressMessage,
                  FXSelector releaseMessage);
    // Key 0 is ignored.
    void removeAccel(uint32_t key);
    bool hasAccel(uint32_t key) const;
    FXObject* targetOfAccel(uint32_t key) const;
    // Drops every entry naming the object (a window that goes away).
    void removeTarget(const FXObject* target);

    // Not serialised.
    void save(FXStream&) const override {}
    void load(FXStream&) override {}

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);

private:
    struct Entry {
        FXObject* target = nullptr;
        FXSelector pressMessage = 0;
        FXSelector releaseMessage = 0;
    };
    std::map<uint32_t, Entry> entries_;
};
