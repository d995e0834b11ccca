// The software mouse cursor: a sprite drawn into the framebuffer that keeps
// the screen pixels under it in a save-under image and puts them back before
// it moves or before anything is drawn under it. An overlapping move never
// takes the cursor off the screen: the new background is composed off
// screen and the new picture goes to the screen in one copy.
#pragma once

#include <atomic>
#include <cstdint>

#include "graphics/context.h"
#include "graphics/image.h"
#include "graphics/region.h"

class GrCursor;

// The pointer position (screen coordinates) as the mouse last set it.
struct GrPointer {
    static inline std::atomic<int32_t> x{0};
    static inline std::atomic<int32_t> y{0};
    static void set(int32_t px, int32_t py) {
        x.store(px);
        y.store(py);
    }
};

// The current cursor and whether its picture is on the screen (or may be put
// there); guarded by the screen mutex.
struct GrCursorState {
    GrCursor* current = nullptr;
    bool shown = false;
    static GrCursorState& get();
};

class GrCursor {
public:
    virtual ~GrCursor();
    // Paints the picture into target at rect, image pixels from (sx, sy).
    virtual void draw(GrContext& target, const GrRect& rect, int32_t sx, int32_t sy) = 0;
    // Puts the saved pixels back on the screen inside rect.
    virtual void hide(const GrRect& rect);
    // Saves what lies under the cursor at its position and draws it there.
    virtual void show();

    // No mask: an alpha cursor over the image's alpha plane (an RGB image);
    // otherwise a masked cursor of an image in the screen's format. The
    // cursor owns image and mask.
    static GrCursor* create(GrImage* image, GrBitmap* mask, int32_t hotX, int32_t hotY);
    static void setCurrent(GrCursor* cursor);
    static GrCursor* current() { return GrCursorState::get().current; }
    // Moves the current cursor (the mouse thread); nothing while a scope is open.
    static void moveTo(int32_t x, int32_t y);
    static void showCurrent();
    static void hideCurrent();
    // The mouse thread starts and stops: the nesting count goes to 0 and the
    // cursor shows, or it is hidden and the count goes back to 1.
    static void startPointer();
    static void stopPointer();
    // The display goes to another terminal: the cursor comes off the screen
    // and neither moves nor shows until resumePointer, which shows it again
    // at the pointer's position when `show` is set and the mouse runs.
    static void suspendPointer();
    static void resumePointer(bool show);
    // After a framebuffer set-up: no current cursor, pointer at the centre.
    static void resetPointer(int32_t width, int32_t height);

    GrImage* image = nullptr;
    GrBitmap* mask = nullptr;
    int32_t hotX = 0, hotY = 0;
    int32_t x = 0, y = 0;
    int32_t previousX = 0, previousY = 0;
    GrRect screenRect{};
    GrRect savedRect{};
    GrRect overlap{};
    GrRect pieces[4]{};  // oldBand, oldSide, newSide, newBand
    GrImage* composeImage = nullptr;
    GrContext* composeContext = nullptr;
    GrImage* saveUnder = nullptr;

protected:
    GrCursor(GrImage* image, GrBitmap* mask, int32_t hotX, int32_t hotY);
    void move(int32_t nx, int32_t ny);
};

class GrMaskedCursor : public GrCursor {
public:
    GrMaskedCursor(GrImage* image, GrBitmap* mask, int32_t hotX, int32_t hotY)
        : GrCursor(image, mask, hotX, hotY) {}
    void draw(GrContext& target, const GrRect& rect, int32_t sx, int32_t sy) override;
};

// The masked cursor of the 16-colour planar screen. Its save-under lives in
// video memory just past the visible rows, the whole bytes the picture
// touches row after row, copied there and back through the controller's
// latches (write mode 1, all four planes at once). Its screen rectangle is
// rounded out to whole bytes, the area a hide puts back.
class GrMaskedCursor4 : public GrMaskedCursor {
public:
    GrMaskedCursor4(GrImage* image, GrBitmap* mask, int32_t hotX, int32_t hotY)
        : GrMaskedCursor(image, mask, hotX, hotY) {}
    // Puts the saved bytes back while this class's hide can still run.
    ~GrMaskedCursor4() override;
    void hide(const GrRect& rect) override;
    void show() override;

    // The byte-rounded rectangle the last show saved; empty when none.
    GrRect savedBytes{};
};

class GrAlphaCursor : public GrCursor {
public:
    GrAlphaCursor(GrImage* image, int32_t hotX, int32_t hotY)
        : GrCursor(image, nullptr, hotX, hotY) {}
    void draw(GrContext& target, const GrRect& rect, int32_t sx, int32_t sy) override;
};
