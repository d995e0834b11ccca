// The window tree: one root covering the screen, windows with a shape region
// (screen coordinates) and an optional 5-pixel drop shadow, z-ordered among
// their siblings (first child on top). Damage is kept as its complement, the
// valid region; whatever is not valid is handed out as expose events, one
// window at a time, top-left first. GUI thread only, under the GUI lock.
#pragma once

#include <cstdint>

#include "graphics/region.h"

class GrContext;
struct GrEvent;

using GrEventHook = void (*)(GrEvent* event);

class GrWindow {
public:
    static constexpr uint32_t kShown = 1;
    static constexpr uint32_t kInvalid = 4;  // its area is already out of the valid region
    static constexpr uint32_t kHasShadow = 8;
    static constexpr int32_t kShadowOffset = 5;

    static GrWindow* create(GrWindow* parent, int32_t x, int32_t y, int32_t w, int32_t h,
                            void* owner);
    // Unlinks and frees the window; children left in it are cut off the tree.
    void destroy();
    void show();
    void hide();
    void moveTo(int32_t x, int32_t y);
    // r in window coordinates.
    void setShape(const GrRegion& r);
    void setShadow(bool on);
    void raise();
    void lower();
    void reparent(GrWindow* parent);

    // Null outside the screen; else the deepest topmost shown window holding
    // the point (or its shadow, when asked), the root when none does.
    static GrWindow* findAt(int32_t x, int32_t y, bool withShadows);
    // The part of the screen this window shows: children before stopChild
    // are taken out (null: all of them).
    void visibleRegion(GrRegion& out, GrWindow* stopChild, bool fromValid, bool withShadows) const;
    void invalidate(bool force);
    void invalidateClient();
    // r in window coordinates.
    void invalidateRect(const GrRect& r);
    GrContext* createContext();
    GrContext* getContext();
    void releaseContext(GrContext* c);

    static bool nextExpose(GrEvent* event);
    static bool exposeReady();
    static void repaintNow();
    static GrWindow* root();
    static void setEventHook(GrEventHook hook);
    static GrEventHook eventHook();
    static void openRoot();
    static void closeRoot();
    static void syncRoot();
    static GrRegion& validRegion();

    void* owner = nullptr;
    GrRect rect{};
    GrRegion shape;
    GrRegion* shadow = nullptr;
    GrContext* exposeContext = nullptr;
    uint32_t flags = 0;
    GrWindow* parent = nullptr;
    GrWindow* firstChild = nullptr;
    GrWindow* lastChild = nullptr;
    GrWindow* previous = nullptr;
    GrWindow* next = nullptr;

private:
    bool alreadyInvalid() const;
    void unlink();
    void linkFirst(GrWindow* parent);
    void linkLast(GrWindow* parent);
    void offsetTree(int32_t dx, int32_t dy);
    void computeShadow();
};
