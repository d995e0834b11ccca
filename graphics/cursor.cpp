/*
 * Draws the pointer in software: it saves the screen pixels under the picture, draws the picture
 * over them and puts the pixels back when it moves or goes. The static methods that change the
 * pointer take the screen mutex and work on the shared GrCursorState. While the GrScreenLock
 * nesting count is above 0, moveTo does nothing; stopPointer and suspendPointer raise it for that.
 * Some of these methods call others with the mutex held, so it must be recursive.
 */
#include "graphics/cursor.h"

#include <algorithm>

#include "graphics/screen.h"
#include "graphics/screen_lock.h"
#include "graphics/vga.h"

namespace {

// Cut to the screen in this order, so that an off-screen rectangle ends
// empty at the nearest edge.
GrRect CutToScreen(GrRect r) {
    r.x1 = std::max(r.x1, 0);
    r.y1 = std::max(r.y1, 0);
    r.x2 = std::min(r.x2, GrScreen::width);
    // On a screen 640 wide, x from 700 to 716 becomes 640 to 640, and x from -20 to -4 becomes -4
    // to -4. Either way x1 ends no greater than x2.
    r.x1 = std::min(r.x1, r.x2);
    r.y2 = std::min(r.y2, GrScreen::height);
    r.y1 = std::min(r.y1, r.y2);
    return r;
}

GrRect Moved(const GrRect& r, int32_t dx, int32_t dy) {
    return {r.x1 + dx, r.y1 + dy, r.x2 + dx, r.y2 + dy};
}

}  // namespace

GrCursorState& GrCursorState::get() {
    static GrCursorState state;
    return state;
}

// Takes over img and m, which the destructor deletes. Both work images have the picture's size, so
// offsets into the picture serve for them too.
GrCursor::GrCursor(GrImage* img, GrBitmap* m, int32_t hx, int32_t hy)
    : image(img), mask(m), hotX(hx), hotY(hy) {
    const int32_t w = image ? image->width : 0, h = image ? image->height : 0;
    composeImage = new GrImage;
    composeImage->init(w, h, 0);
    composeContext = composeImage->createContext();
    saveUnder = new GrImage;
    saveUnder->init(w, h, 0);
}

// Inside this destructor hide is the GrCursor version, whatever the object was; a subclass that
// saves pixels differently has to take its picture off in its own destructor.
GrCursor::~GrCursor() {
    {
        Processor::ScopedLock lock(GrScreenLock::mutex());
        GrCursorState& s = GrCursorState::get();
        if (s.current == this) {
            // Leaves no picture behind on the screen.
            if (s.shown) hide(screenRect);
            s.current = nullptr;
        }
    }
    delete composeContext;
    delete composeImage;
    delete saveUnder;
    delete image;
    delete mask;
}

GrCursor* GrCursor::create(GrImage* img, GrBitmap* m, int32_t hx, int32_t hy) {
    if (!m) return new GrAlphaCursor(img, hx, hy);
    if (GrScreen::depth > 0 && GrScreen::depth < 5) return new GrMaskedCursor4(img, m, hx, hy);
    return new GrMaskedCursor(img, m, hx, hy);
}

void GrMaskedCursor::draw(GrContext& target, const GrRect& rect, int32_t sx, int32_t sy) {
    target.drawImageMaskedRaw(rect, image, mask, sx, sy);
}

void GrAlphaCursor::draw(GrContext& target, const GrRect& rect, int32_t sx, int32_t sy) {
    const GrBlendMode mode{1, 0, 0, 0};
    target.blendImageRaw(rect, image, sx, sy, &mode);
}

// rect may be just a part of the picture. With x 100 and hotX 4 the save starts at 96, so a part
// starting at 98 reads from column 98 - 100 + 4 = 2. x and y must still be the position the save
// was made at.
void GrCursor::hide(const GrRect& rect) {
    if (rect.isEmpty() || !GrScreen::screenContext) return;
    GrScreen::screenContext->drawImageRaw(rect, saveUnder, rect.x1 - x + hotX, rect.y1 - y + hotY);
}

void GrCursor::show() {
    GrContext* screen = GrScreen::screenContext;
    const int32_t w = image ? image->width : 0, h = image ? image->height : 0;
    savedRect = {x - hotX, y - hotY, x - hotX + w, y - hotY + h};
    screenRect = CutToScreen(savedRect);
    if (screenRect.isEmpty() || !screen) {
        overlap = {};
        return;
    }
    // Columns and rows cut off at the left and top: x 2 with hotX 5 starts at -3, is cut to 0 and
    // gives ox 3.
    const int32_t ox = screenRect.x1 - savedRect.x1, oy = screenRect.y1 - savedRect.y1;
    if (overlap.isEmpty()) {
        screen->readImageRaw(screenRect, saveUnder, ox, oy);
        draw(*screen, screenRect, ox, oy);
        return;
    }
    // The second half of an overlapping move: the clean background of the
    // new rectangle from the screen where it is new and from the old save
    // where both overlap, then the picture over it, then one copy out.
    for (int32_t i = 2; i < 4; ++i) {
        const GrRect& p = pieces[i];
        if (!p.isEmpty())
            screen->readImageRaw(p, composeImage, p.x1 - savedRect.x1, p.y1 - savedRect.y1);
    }
    const int32_t oldX1 = previousX - hotX, oldY1 = previousY - hotY;
    // Has to come before the next call, which overwrites the old save with the new background.
    composeContext->drawImageRaw(Moved(overlap, -savedRect.x1, -savedRect.y1), saveUnder,
                                 overlap.x1 - oldX1, overlap.y1 - oldY1);
    composeContext->readImageRaw({0, 0, w, h}, saveUnder, 0, 0);
    draw(*composeContext, {0, 0, w, h}, 0, 0);
    screen->drawImageRaw(screenRect, composeImage, ox, oy);
    overlap = {};
}

void GrCursor::move(int32_t nx, int32_t ny) {
    previousX = x;
    previousY = y;
    const int32_t w = image ? image->width : 0, h = image ? image->height : 0;
    const GrRect R{nx - hotX, ny - hotY, nx - hotX + w, ny - hotY + h};
    const GrRect O = savedRect;
    // The planar cursor has no composing path: it always hides and shows.
    const bool apart = GrScreen::depth == 4 || screenRect.isEmpty() || R.x1 >= O.x2 ||
                       R.x1 <= O.x1 - w || R.y1 >= O.y2 || R.y1 <= O.y1 - h;
    if (apart) {
        hide(screenRect);
        x = nx;
        y = ny;
        show();
        return;
    }
    // Take a 16 by 16 picture going from (100, 100) to (104, 106), hot spot 0. The overlap is x
    // 104 to 116, y 106 to 116. oldBand is y 100 to 106 and oldSide x 100 to 104, both restored
    // here; newSide is x 116 to 120 and newBand y 116 to 122, both read by show as pieces 2 and 3.
    GrRect& oldBand = pieces[0];
    GrRect& oldSide = pieces[1];
    GrRect& newSide = pieces[2];
    GrRect& newBand = pieces[3];
    if (O.x1 < R.x1) {
        overlap.x1 = R.x1, overlap.x2 = O.x2;
        oldSide.x1 = O.x1, oldSide.x2 = R.x1;
        newSide.x1 = O.x2, newSide.x2 = R.x2;
    } else {
        overlap.x1 = O.x1, overlap.x2 = R.x2;
        oldSide.x1 = R.x2, oldSide.x2 = O.x2;
        newSide.x1 = R.x1, newSide.x2 = O.x1;
    }
    oldBand.x1 = O.x1, oldBand.x2 = O.x2;
    newBand.x1 = R.x1, newBand.x2 = R.x2;
    if (O.y1 < R.y1) {
        overlap.y1 = R.y1, overlap.y2 = O.y2;
        oldBand.y1 = O.y1, oldBand.y2 = R.y1;
        oldSide.y1 = newSide.y1 = R.y1;
        oldSide.y2 = newSide.y2 = O.y2;
        newBand.y1 = O.y2, newBand.y2 = R.y2;
    } else {
        overlap.y1 = O.y1, overlap.y2 = R.y2;
        oldBand.y1 = R.y2, oldBand.y2 = O.y2;
        oldSide.y1 = newSide.y1 = O.y1;
        oldSide.y2 = newSide.y2 = R.y2;
        newBand.y1 = R.y1, newBand.y2 = O.y1;
    }
    // If cutting leaves the overlap empty, the two old pieces cover all that was visible, and show
    // takes its plain path.
    overlap = CutToScreen(overlap);
    for (GrRect& p : pieces) p = CutToScreen(p);
    // hide works from x and y, so the old pieces go before the new position is stored.
    hide(oldBand);
    hide(oldSide);
    x = nx;
    y = ny;
    show();
}

void GrCursor::showCurrent() {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    GrCursorState& s = GrCursorState::get();
    if (s.current) s.current->show();
    s.shown = true;
}

void GrCursor::hideCurrent() {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    GrCursorState& s = GrCursorState::get();
    s.shown = false;
    if (!s.current) return;
    s.current->hide(s.current->screenRect);
    // Emptied so that a later hide does not paint the old save over newer screen contents.
    s.current->screenRect = {};
}

void GrCursor::moveTo(int32_t nx, int32_t ny) {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    GrCursorState& s = GrCursorState::get();
    // The position is dropped here; startPointer and resumePointer fetch it from GrPointer afresh.
    if (GrScreenLock::nesting().load() != 0 || !s.current || !s.shown) return;
    s.current->move(nx, ny);
}

void GrCursor::setCurrent(GrCursor* cursor) {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    GrCursorState& s = GrCursorState::get();
    if (cursor == s.current) return;
    // A count of 1 means nothing else holds the pointer off, so the swap can be drawn at once.
    const int32_t count = GrScreenLock::nesting().fetch_add(1) + 1;
    GrCursor* old = s.current;
    const int32_t px = old ? old->x : GrScreen::width / 2;
    const int32_t py = old ? old->y : GrScreen::height / 2;
    if (count == 1 && s.shown) {
        if (old) {
            old->hide(old->screenRect);
            old->screenRect = {};
        }
        s.current = cursor;
        if (cursor) {
            cursor->x = px;
            cursor->y = py;
            cursor->overlap = {};
            cursor->show();
        }
    } else {
        // A scope that did not meet the old picture left it on the screen:
        // take it off, so that the closing scope shows the new cursor.
        if (old && s.shown && !old->screenRect.isEmpty()) {
            old->hide(old->screenRect);
            old->screenRect = {};
            s.shown = false;
        }
        s.current = cursor;
        if (cursor) {
            cursor->x = px;
            cursor->y = py;
            cursor->overlap = {};
        }
    }
    GrScreenLock::nesting().fetch_sub(1);
}

void GrCursor::startPointer() {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    if (GrScreenLock::nesting().load() != 1) return;
    GrScreenLock::nesting().store(0);
    GrCursorState& s = GrCursorState::get();
    if (s.current) {
        s.current->x = GrPointer::x.load();
        s.current->y = GrPointer::y.load();
    }
    showCurrent();
}

void GrCursor::stopPointer() {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    if (GrScreenLock::nesting().load() != 0) return;
    hideCurrent();
    GrScreenLock::nesting().store(1);
}

namespace {
bool g_suspended = false;  // guarded by the screen mutex
}  // namespace

void GrCursor::suspendPointer() {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    // A second suspend adds nothing to the count, so one resume undoes it.
    if (g_suspended) return;
    if (GrScreenLock::nesting().load() == 0) hideCurrent();
    // Above 0, the count keeps moveTo and the closing scopes off the cursor.
    GrScreenLock::nesting().fetch_add(1);
    g_suspended = true;
}

void GrCursor::resumePointer(bool show) {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    if (!g_suspended) return;
    g_suspended = false;
    // fetch_sub returns the old count. Suspended from 0, it goes from 1 to 0 and the cursor can
    // return; suspended after stopPointer, it goes from 2 to 1 and stays hidden.
    if (GrScreenLock::nesting().fetch_sub(1) - 1 != 0 || !show) return;
    GrCursorState& s = GrCursorState::get();
    if (s.current) {
        s.current->x = GrPointer::x.load();
        s.current->y = GrPointer::y.load();
    }
    showCurrent();
}

void GrCursor::resetPointer(int32_t width, int32_t height) {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    GrCursorState& s = GrCursorState::get();
    s.current = nullptr;
    GrPointer::set(width / 2, height / 2);
}

void GrMaskedCursor4::show() {
    GrContext* screen = GrScreen::screenContext;
    const int32_t w = image ? image->width : 0, h = image ? image->height : 0;
    savedRect = {x - hotX, y - hotY, x - hotX + w, y - hotY + h};
    screenRect = CutToScreen(savedRect);
    overlap = {};
    savedBytes = {};
    if (screenRect.isEmpty() || !screen || !GrScreen::frameBuffer) return;
    // Eight pixels share a byte: x 13 to 29 needs bytes 1 to 3, as c1 is 1 and c2 is (29 + 7) / 8
    // = 4, one past the last.
    const int32_t c1 = screenRect.x1 / 8, c2 = (screenRect.x2 + 7) / 8;
    const int32_t rows = screenRect.y2 - screenRect.y1;
    const uint64_t line = uint64_t(GrScreen::lineLength);
    const uint64_t area = line * uint64_t(GrScreen::height);
    // No room past the visible rows: no cursor rather than a write past the
    // mapping.
    if (area + uint64_t(c2 - c1) * uint64_t(rows) > GrScreen::mappedLength) {
        screenRect = {};
        return;
    }
    GrVga& vga = GrVga::current();
    uint8_t* save = GrScreen::frameBuffer + area;
    // In VGA write mode 1 a read loads the latches of all four planes and a write stores them,
    // whatever value it is given. Each read must therefore come right before its write.
    vga.writeRegister(GrVgaWord::WriteMode1);
    for (int32_t r = screenRect.y1; r < screenRect.y2; ++r) {
        uint8_t* src = GrScreen::frameBuffer + uint64_t(r) * line;
        for (int32_t c = c1; c < c2; ++c) {
            vga.read(src + c);
            vga.write(save++, 0);
        }
    }
    vga.writeRegister(GrVgaWord::WriteMode2);
    draw(*screen, screenRect, screenRect.x1 - savedRect.x1, screenRect.y1 - savedRect.y1);
    // Widened to the whole bytes saved: x 13 to 29 becomes 8 to 32.
    screenRect.x1 = c1 * 8;
    screenRect.x2 = c2 * 8;
    savedBytes = screenRect;
}

// rect is just tested for being empty; the whole saved block goes back, walked in the order show
// wrote it. Emptying savedBytes makes a second hide do nothing.
void GrMaskedCursor4::hide(const GrRect& rect) {
    if (rect.isEmpty() || savedBytes.isEmpty() || !GrScreen::frameBuffer) return;
    const int32_t c1 = savedBytes.x1 / 8, c2 = savedBytes.x2 / 8;
    const uint64_t line = uint64_t(GrScreen::lineLength);
    GrVga& vga = GrVga::current();
    uint8_t* save = GrScreen::frameBuffer + line * uint64_t(GrScreen::height);
    vga.writeRegister(GrVgaWord::WriteMode1);
    for (int32_t r = savedBytes.y1; r < savedBytes.y2; ++r) {
        uint8_t* dst = GrScreen::frameBuffer + uint64_t(r) * line;
        for (int32_t c = c1; c < c2; ++c) {
            vga.read(save++);
            vga.write(dst + c, 0);
        }
    }
    vga.writeRegister(GrVgaWord::WriteMode2);
    savedBytes = {};
}

// The base destructor calls its own hide, which does not use the bytes saved here, so the picture
// is taken off first. Emptying screenRect makes that later call return at once.
GrMaskedCursor4::~GrMaskedCursor4() {
    Processor::ScopedLock lock(GrScreenLock::mutex());
    GrCursorState& s = GrCursorState::get();
    if (s.current == this && s.shown) hide(screenRect);
    screenRect = {};
}
