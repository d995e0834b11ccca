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
    if (nesting().fetch_add(1) + 1 == 1) mutex().Lock();
    GrCursorState& s = GrCursorState::get();
    if (s.shown && s.current) {
        const GrRect& c = s.current->screenRect;
        const GrRect meet{std::max(area.x1, c.x1), std::max(area.y1, c.y1), std::min(area.x2, c.x2),
                          std::min(area.y2, c.y2)};
        if (!meet.isEmpty()) GrCursor::hideCurrent();
    }
}

GrScreenLock::~GrScreenLock() {
    GrCursorState& s = GrCursorState::get();
    if (nesting().load() == 1 && s.current) {
        const int32_t px = GrPointer::x.load(), py = GrPointer::y.load();
        if (s.shown && (s.current->x != px || s.current->y != py)) GrCursor::hideCurrent();
        if (!s.shown) {
            s.current->x = px;
            s.current->y = py;
            GrCursor::showCurrent();
        }
    }
    if (nesting().fetch_sub(1) - 1 == 0) mutex().Unlock();
}
