#include "toolkit/fx_hooks.h"

#include <atomic>

namespace Toolkit {

namespace {
// Atomic so that a fatal message on any thread reads a complete pointer.
std::atomic<ScreenCloseHook> screenClose{nullptr};
std::atomic<KeyForCharHook> keyForChar{nullptr};
}  // namespace

void SetScreenCloseHook(ScreenCloseHook hook) {
    screenClose.store(hook);
}

void CloseScreen() {
    if (ScreenCloseHook hook = screenClose.load()) hook();
}

void SetKeyForCharHook(KeyForCharHook hook) {
    keyForChar.store(hook);
}

bool SetKeyForCharHookIfEmpty(KeyForCharHook hook) {
    KeyForCharHook empty = nullptr;
    return keyForChar.compare_exchange_strong(empty, hook);
}

uint32_t KeyForChar(char16_t unit) {
    KeyForCharHook hook = keyForChar.load();
    return hook ? hook(unit) : 0;
}

}  // namespace Toolkit
