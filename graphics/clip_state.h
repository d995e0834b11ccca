// The clip, visible area and origin every drawing context keeps, with the
// operations on them; image and screen contexts differ only in where their
// pixels lie, so both take these from here.
#pragma once

#include <cstdint>

#include "graphics/context.h"
#include "graphics/region.h"

template <class Base>
class GrClipState : public Base {
public:
    void setClipRegion(const GrRegion& r) override {
        clipRegion.assign(r);
        clipRegion.offset(origin[0], origin[1]);
        clipRegion.intersect(visibleRegion);
    }
    void getClipRegion(GrRegion& out) override {
        out.assign(clipRegion);
        out.offset(-origin[0], -origin[1]);
    }
    void excludeClipRectangle(const GrRect& r) override {
        clipRegion.subtractRect(
            {r.x1 + origin[0], r.y1 + origin[1], r.x2 + origin[0], r.y2 + origin[1]});
    }
    void excludeClipRegion(const GrRegion& r) override {
        GrRegion moved(r);
        moved.offset(origin[0], origin[1]);
        clipRegion.subtract(moved);
    }
    void resetClip() override { clipRegion.assign(visibleRegion); }
    void getClipBox(GrRect& out) override {
        clipRegion.bounds(out);
        out = {out.x1 - origin[0], out.y1 - origin[1], out.x2 - origin[0], out.y2 - origin[1]};
    }
    void setOrigin(int32_t x, int32_t y) override {
        origin[0] = deviceOffset[0] + x;
        origin[1] = deviceOffset[1] + y;
    }
    void getOrigin(int32_t& x, int32_t& y) override {
        x = origin[0] - deviceOffset[0];
        y = origin[1] - deviceOffset[1];
    }

    // In device coordinates: the clip always lies inside the visible area.
    GrRegion clipRegion;
    GrRegion visibleRegion;
    int32_t deviceOffset[2] = {0, 0};
    int32_t origin[2] = {0, 0};
};
