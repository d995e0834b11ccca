#include "toolkit/fx_toolkit_texts.h"

#include <array>
#include <mutex>

namespace {

constexpr size_t kCount = size_t(FXToolkitText::Count);

// Set by the application, possibly from a thread other than the one that
// builds dialogs: a lock keeps each copy whole.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}

std::array<FXString, kCount>& Texts() {
    static std::array<FXString, kCount> texts;
    return texts;
}

}  // namespace

FXString fxtoolkittext(FXToolkitText which) {
    const size_t i = size_t(which);
    if (i >= kCount) return FXString();
    std::lock_guard<std::mutex> hold(Lock());
    return Texts()[i];
}

void fxsettoolkittext(FXToolkitText which, const FXString& text) {
    const size_t i = size_t(which);
    if (i >= kCount) return;
    std::lock_guard<std::mutex> hold(Lock());
    Texts()[i] = text;
}

void fxcleartoolkittexts() {
    std::lock_guard<std::mutex> hold(Lock());
    for (FXString& t : Texts()) t = FXString();
}
