// The screen access scope. Every screen drawing operation opens one over the
// device area it will touch: the scope serialises drawing with the mouse
// thread through the screen mutex and takes the cursor off the screen when
// the area meets it; the cursor comes back, at the pointer's latest
// position, when the outermost scope closes.
//
// The nesting count starts at 1, the state without a mouse thread: scopes
// then never take the mutex and no cursor is drawn. Starting the pointer
// (GrCursor::startPointer) lowers it to 0. The count is atomic: the mouse
// thread reads it while a scope raises it before taking the mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "graphics/region.h"
#include "processor/mutex.h"

class GrScreenLock {
public:
    explicit GrScreenLock(const GrRect& area);
    // Hides the cursor only where the region itself meets it, not where
    // its bounding box does: a window drawn beside a menu leaves the
    // cursor over the menu alone.
    explicit GrScreenLock(const GrRegion& area);
    ~GrScreenLock();
    GrScreenLock(const GrScreenLock&) = delete;
    GrScreenLock& operator=(const GrScreenLock&) = delete;

    // The recursive screen mutex (made on first use, never destroyed).
    static Processor::Mutex& mutex();
    static std::atomic<int32_t>& nesting();

private:
    void enter(const GrRect& bounds, const GrRegion* region);
};
