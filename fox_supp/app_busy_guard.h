// AppBusyGuard: marks the application busy for the length of a scope, with
// one wait-cursor level and one level of the application progress.
//
// Construction begins the wait-cursor level first, then the progress level,
// keeping the progress token; destruction ends them in the reverse order.
// Nested guards end in the reverse order of their construction and the wait
// cursor goes only when the outermost one ends. A guard may live on the heap
// under an owning pointer: resetting the pointer ends the busy state.
//
// When the application refuses the progress level (its status asks for no
// window), the token is 0 and no progress level is ended at destruction:
// ending one would end a level that an outer guard began.
//
// The guard is used on the GUI thread, while the display is open.
#pragma once

#include <cstdint>

class FXQorvaneApp;

class AppBusyGuard {
public:
    // A null application throws the null-reference error.
    explicit AppBusyGuard(FXQorvaneApp* app);
    ~AppBusyGuard();
    AppBusyGuard(const AppBusyGuard&) = delete;
    AppBusyGuard& operator=(const AppBusyGuard&) = delete;

    FXQorvaneApp* app() const { return app_; }
    // The progress depth that the construction began (0 when refused).
    int32_t token() const { return token_; }

private:
    FXQorvaneApp* app_;
    int32_t token_ = 0;
};
