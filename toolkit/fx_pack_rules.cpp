/*
 * Measures and places children by cutting them one after another from the sides of a shrinking
 * rectangle, the cavity. Measuring walks the list backwards, from the innermost child out, while
 * placing walks it forwards, so that both see the same nesting. Nothing is kept between calls:
 * each works from the rules passed in and from the children's hints and sizes.
 */
#include "toolkit/fx_pack_rules.h"

#include <algorithm>

#include "toolkit/fx_composite.h"
#include "toolkit/fx_packer.h"

namespace {

// Asks for all the bits, because a mask such as HINT_FIXED_X must not match when only part of it
// is set.
bool Has(uint32_t hints, uint32_t bits) {
    return (hints & bits) == bits;
}

int32_t UniformWidth(FXComposite* p, const FXPackRules& r) {
    return (r.packing & PACKER_SAME_WIDTH) ? p->largestChildWidth() : 0;
}

int32_t UniformHeight(FXComposite* p, const FXPackRules& r, int32_t width) {
    return (r.packing & PACKER_SAME_HEIGHT) ? p->largestChildHeight(width) : 0;
}

// The order sets the precedence: a fixed width beats the uniform one, and the uniform one applies
// even to a child with HINT_NO_WIDTH_DEMAND.
int32_t DemandWidth(FXWindow* c, const FXPackRules& r, int32_t uniform, bool minimum) {
    const uint32_t hints = c->getLayoutHints();
    if (hints & HINT_FIXED_WIDTH) return c->getWidth();
    if (r.packing & PACKER_SAME_WIDTH) return uniform;
    if (hints & HINT_NO_WIDTH_DEMAND) return 0;
    return minimum ? c->getMinimumWidth() : c->getDefaultWidth();
}

}  // namespace

// A side child adds its width to all that lies inside it, while a top or bottom child only has to
// be as wide as that. With spacing 4, a left child of 30 followed by a top child of 100 gives 100,
// then 100 + 4 + 30 = 134; in the opposite order the result is max(30, 100) = 100.
int32_t FXPackedWidth(FXComposite* p, const FXPackRules& r, bool minimum) {
    const int32_t uniform = UniformWidth(p, r);
    int32_t fixedExtent = 0, cumulative = 0;
    for (FXWindow* c = p->getLast(); c; c = c->getPrev()) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        const int32_t w = DemandWidth(c, r, uniform, minimum);
        // A child at a fixed x takes nothing from the cavity; only its right edge can widen the
        // result.
        if (Has(hints, HINT_FIXED_X)) {
            fixedExtent = std::max(fixedExtent, c->getX() + w);
        } else if (hints & HINT_SIDE_HORIZONTAL) {
            if (c->getNext()) cumulative += r.spacingX;
            cumulative += w;
        } else {
            cumulative = std::max(cumulative, w);
        }
    }
    return r.left + r.right + std::max(fixedExtent, cumulative);
}

int32_t FXPackedHeight(FXComposite* p, const FXPackRules& r, int32_t width, bool minimum) {
    // Every child is measured at the full inner width, also those beside a side child.
    const int32_t innerW = width - r.left - r.right;
    const int32_t uniform = UniformHeight(p, r, innerW);
    int32_t fixedExtent = 0, cumulative = 0;
    for (FXWindow* c = p->getLast(); c; c = c->getPrev()) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        int32_t h;
        if (hints & HINT_FIXED_HEIGHT)
            h = c->getHeight();
        else if (r.packing & PACKER_SAME_HEIGHT)
            h = uniform;
        else
            h = minimum ? c->getHeightForWidth(innerW) : c->getDefaultHeight(innerW);
        if (Has(hints, HINT_FIXED_Y)) {
            fixedExtent = std::max(fixedExtent, c->getY() + h);
        } else if (hints & HINT_SIDE_HORIZONTAL) {
            cumulative = std::max(cumulative, h);
        } else {
            if (c->getNext()) cumulative += r.spacingY;
            cumulative += h;
        }
    }
    return r.top + r.bottom + std::max(fixedExtent, cumulative);
}

// Each placed child moves one edge of the cavity inwards by its size plus the spacing. At width
// 200 with insets of 2 and spacing 4, a left child of 50 sits at x 2 and moves the left edge to
// 56, so a following HINT_FILL_X child gets 198 - 56 = 142.
void FXPackChildren(FXComposite* p, const FXPackRules& r, int32_t width, int32_t height) {
    int32_t left = r.left;
    int32_t right = width - r.right;
    int32_t top = r.top;
    int32_t bottom = height - r.bottom;
    const int32_t uniformW = UniformWidth(p, r);
    const int32_t uniformH = UniformHeight(p, r, right - left);
    for (FXWindow* c = p->getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        int32_t x = c->getX(), y = c->getY();
        int32_t w = 0, h = 0;
        // A uniform size wins over filling.
        const auto measureWidth = [&](int32_t fallback) {
            if (hints & HINT_FIXED_WIDTH) return c->getWidth();
            if (r.packing & PACKER_SAME_WIDTH) return uniformW;
            if (hints & HINT_FILL_X) return right - left;
            return fallback;
        };
        const auto measureHeight = [&](int32_t fallback) {
            if (hints & HINT_FIXED_HEIGHT) return c->getHeight();
            if (r.packing & PACKER_SAME_HEIGHT) return uniformH;
            if (hints & HINT_FILL_Y) return bottom - top;
            return fallback;
        };
        if (r.sideHeightFirst && (hints & HINT_SIDE_HORIZONTAL)) {
            // No window here answers a width for a height; the default
            // width stands for it.
            h = measureHeight(c->getDefaultHeight(0));
            w = measureWidth(c->getDefaultWidth());
        } else {
            // Width comes first here because the default height may depend on it.
            w = measureWidth(c->getDefaultWidth());
            h = measureHeight(c->getDefaultHeight(w));
        }
        if (!(hints & HINT_SIDE_HORIZONTAL)) {
            if (Has(hints, HINT_FIXED_X)) {
            } else if (hints & HINT_RIGHT) {
                x = right - w;
            } else if (hints & HINT_CENTRE_X) {
                x = left + (right - left - w) / 2;
            } else {
                x = left;
            }
            // Fixed and vertically centred children leave top and bottom alone, so the next child
            // is offered the same space. The empty branch keeps the y the child already has.
            if (Has(hints, HINT_FIXED_Y)) {
            } else if (hints & HINT_CENTRE_Y) {
                y = top + (bottom - top - h) / 2;
            } else if (hints & HINT_SIDE_FAR) {
                y = bottom - h;
                bottom -= h + r.spacingY;
            } else {
                y = top;
                top += h + r.spacingY;
            }
        } else {
            if (Has(hints, HINT_FIXED_Y)) {
            } else if (hints & HINT_BOTTOM) {
                y = bottom - h;
            } else if (hints & HINT_CENTRE_Y) {
                y = top + (bottom - top - h) / 2;
            } else {
                y = top;
            }
            // The same rule across: only children put against the left or right edge use up the
            // cavity.
            if (Has(hints, HINT_FIXED_X)) {
            } else if (hints & HINT_CENTRE_X) {
                x = left + (right - left - w) / 2;
            } else if (hints & HINT_SIDE_FAR) {
                x = right - w;
                right -= w + r.spacingX;
            } else {
                x = left;
                left += w + r.spacingX;
            }
        }
        c->position(x, y, w, h);
    }
}
