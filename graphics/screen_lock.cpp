/*
 * Brackets screen drawing: a scope raises the shared nesting count, locks the mutex on the step
 * from 0 to 1 and hides a cursor that its area overlaps. The outermost scope puts the cursor back
 * before it unlocks.
 */
#include "graphics/screen_lock.h"

#include <algorithm>

#include "graphics/cursor.h"

Processor::Mutex& GrScreenLock::mutex() {
    static Processor::Mutex* m = [] {
        auto* mu = new Processor::Mutex;
        mu->Init();
        return mu;
    }();
    return *m;
}

std::atomic<int32_t>& GrScreenLock::nesting() {
    static std::atomic<int32_t> count{1};
    return count;
}

GrScreenLock::GrScreenLock(const GrRect& area) {
    enter(area, nullptr);
}

GrScreenLock::GrScreenLock(const GrRegion& area) {
    enter(area.bounds(), &area);
}

void GrScreenLock::enter(const GrRect& bounds, const GrRegion* region) {
    if (nesting().fetch_add(1) + 1 == 1) mutex().Lock();
    GrCursorState& s = GrCursorState::get();
    if (!s.shown || !s.current) return;
    const GrRect& c = s.current->screenRect;
    // For example, bounds (0, 0, 10, 10) and a cursor at (8, 8, 24, 24) meet in (8, 8, 10, 10).
    const GrRect meet{std::max(bounds.x1, c.x1), std::max(bounds.y1, c.y1),
                      std::min(bounds.x2, c.x2), std::min(bounds.y2, c.y2)};
    if (meet.isEmpty()) return;
    if (region) {
        // Made once: the drawing code opens a scope per primitive. Only the
        // holder of the screen mutex gets here.
        static GrRegion* work = new GrRegion;
        work->assign(*region);
        work->intersectRect(c);
        if (!work->notEmpty()) return;
    }
    GrCursor::hideCurrent();
}

GrScreenLock::~GrScreenLock() {
    GrCursorState& s = GrCursorState::get();
    // Without a mouse thread the count is at least 2 here, so both the cursor work and the unlock
    // are skipped.
    if (nesting().load() == 1 && s.current) {
        const int32_t px = GrPointer::x.load(), py = GrPointer::y.load();
        // Hiding must come before x and y change below.
        if (s.shown && (s.current->x != px || s.current->y != py)) GrCursor::hideCurrent();
        if (!s.shown) {
            s.current->x = px;
            s.current->y = py;
            GrCursor::showCurrent();
        }
    }
    if (nesting().fetch_sub(1) - 1 == 0) mutex().Unlock();
}
