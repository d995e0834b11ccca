/*
 * Measures, places and animates one group of items below its caption band. heightForWidth() works
 * out the height the group wants, and layout() puts the band's parts and the items into the w_ and
 * h_ it was given; both build on bandHeight() and perRow(). groupFlags_ holds the check and
 * expander state, flags_ the layout and animation marks. setExpanded() either asks for a new
 * layout or runs animate(), which returns when the slide is over. The host is called without a
 * null check, so it must outlast the group's use of it.
 */
#include "fox_supp/fxq_icon_group.h"

#include <algorithm>

FXIMPLEMENT(FXQIconGroup, FXQBrowserViewGroup, nullptr, 0)

FXQIconGroup::FXQIconGroup(FXQContainer* parent, int32_t key, FXQBrowserItem* item,
                           FXQIconGroupHost* host)
    : FXQBrowserViewGroup(parent, key, item), host_(host) {}

void FXQIconGroup::setCaption(const FXString& text) {
    if (text == caption_) return;
    caption_ = text;
    // The mark leaves measuring the new text to a later layout(); until then band_ is the old
    // band, which is what gets repainted.
    flags_ |= kNeedsLayout;
    repaint(band_.x, band_.y, std::max(band_.w, w_), band_.h);
}

void FXQIconGroup::setDescription(const FXString& text) {
    if (text == description_) return;
    description_ = text;
    flags_ |= kNeedsLayout;
    repaint(band_.x, band_.y, std::max(band_.w, w_), band_.h);
}

void FXQIconGroup::setGroupIcon(FXIcon* icon) {
    if (icon == icon_) return;
    icon_ = icon;
    repaint(band_.x, band_.y, band_.w, band_.h);
}

void FXQIconGroup::setCheck(int32_t state) {
    const uint32_t want = state == 0 ? Unchecked : state == 2 ? Mixed : Checked;
    const uint32_t flags = (groupFlags_ & ~CheckMask) | want;
    if (flags == groupFlags_) return;
    // Read before the flags change: if the box was there already, neither the band's height nor
    // the rows move, and the repaint is enough.
    const bool boxCame = !hasCheckBox();
    groupFlags_ = flags;
    repaint();
    if (boxCame) {
        // The band grows and the rows move: the group is laid out again,
        // and the list, whose height (and share of its frame) changes. The
        // list is told itself: the root container stays marked, so a mark
        // that climbs the items stops there.
        recalc();
        if (FXQContainerWindow* window = getWindow()) window->recalc();
    }
}

int32_t FXQIconGroup::getCheck() const {
    if (groupFlags_ & Checked) return 1;
    if (groupFlags_ & Unchecked) return 0;
    // Also the answer for a group without a check box; hasCheckBox() tells the two apart.
    return 2;
}

int32_t FXQIconGroup::getExpansion() const {
    if (groupFlags_ & Collapsed) return 1;
    if (groupFlags_ & Expanded) return 0;
    return 2;
}

void FXQIconGroup::paintBackground(FXPaintDevice* dc, const FXQRect& area) {
    host_->paintGroupBackground(this, dc, area);
}

int32_t FXQIconGroup::hitPart(int32_t x, int32_t y) const {
    if (!band_.contains(x, y)) return Outside;
    // The parts lie over the band, so they are tested before it; a point outside the band never
    // reaches them.
    if (hasCheckBox() && check_.contains(x, y)) return CheckBox;
    if (hasExpander() && expander_.contains(x, y)) return Expander;
    return Band;
}

int32_t FXQIconGroup::bandHeight() const {
    int32_t h = 0;
    if (!caption_.empty()) h = host_->captionFontHeight(this);
    if (!description_.empty()) h += 2 + host_->descriptionFontHeight();
    // A check strip of height 192 asks for 192 / 12 + 8 = 24. A caption of 14 and a description of
    // 12 make 14 + 2 + 12 = 28, so here the text decides and the band is 28 + 10 = 38 high.
    if (hasCheckBox()) h = std::max(h, host_->checkStripHeight() / 12 + 8);
    return h ? h + 10 : 0;
}

int32_t FXQIconGroup::gridCellWidth(int32_t width) {
    const int32_t c = host_->styleColumns();
    // Chosen so that perRow() arrives at c cells again: width 340 and three columns give (340 - 4
    // - 48) / 3 = 96, and 336 / (96 + 16) = 3.
    if (c > 0 && width > 1) return std::max(1, (width - 4 - 16 * c) / c);
    return host_->cellWidth();
}

int32_t FXQIconGroup::perRow(int32_t cellW, int32_t width) const {
    return cellW + 16 < width - 4 ? std::max(1, (width - 4) / (cellW + 16)) : 1;
}

int32_t FXQIconGroup::heightForWidth(int32_t width) {
    // During the slide animate() sets the height itself; a measured height would work against it.
    if (isAnimating()) return h_;
    int32_t h = bandHeight();
    if (!isCollapsed()) {
        const int32_t mode = host_->viewMode();
        const int32_t n = int32_t(children().size());
        const int32_t cellH = host_->cellHeight();
        if (mode == List || mode == Details) {
            h += n * cellH;
        } else if (mode == Icons || mode == Tiles || mode == Category) {
            const int32_t cw = mode == Category ? gridCellWidth(width) : host_->cellWidth();
            // Seven items in Icons mode, cells 80 by 60, width 300: 296 / 96 = 3 per row, so three
            // rows of 60 + 16 = 76.
            const int32_t per = perRow(cw, width);
            int32_t tallest = 0;
            if (mode == Category)
                for (FXQTerminal* t : children())
                    tallest = std::max(tallest, host_->itemHeightForWidth(t, cw));
            const int32_t rowH = mode == Category ? std::max(tallest, cellH) : cellH + 16;
            for (int32_t first = 0; first < n; first += per) {
                // The one row that holds an expanded label grows to it.
                int32_t row = rowH;
                for (int32_t i = first; i < std::min(n, first + per); ++i) {
                    const int32_t e = host_->expandedItemHeight(children()[size_t(i)], cw);
                    if (e > 0) row = std::max(row, e + (mode == Category ? 0 : 16));
                }
                h += row;
            }
        }
    }
    h += 4;
    if (!caption_.empty()) h += 4;
    return h;
}

void FXQIconGroup::layout() {
    if (isAnimating()) return;
    const int32_t mode = host_->viewMode();
    const int32_t cellW = host_->cellWidth(), cellH = host_->cellHeight();
    const int32_t bandX = 0;
    const int32_t capH = caption_.empty() ? 0 : host_->captionFontHeight(this);
    band_ = FXQRect{0, 4, 0, 0};
    captionR_ = FXQRect{20, 4, caption_.empty() ? 0 : host_->captionWidth(this), capH};
    int32_t h = caption_.empty() ? 0 : capH + 4;
    int32_t left = bandX;
    // Caption height 14 gives h = 18. An expander strip 9 wide and 27 high has frames of 9, so h
    // stays, the expander lands at x 4, y 4 + (18 - 9) / 2 = 8, and the caption moves to x 17.
    if (hasExpander()) {
        const int32_t fh = host_->expanderStripHeight() / 3, fw = host_->expanderStripWidth();
        if (fh + 4 > h) {
            captionR_.y += (fh + 4 - h) / 2;
            h = fh + 4;
        }
        expander_ = FXQRect{left + 4, 4 + (h - fh) / 2, fw, fh};
        captionR_.x = left + 8 + fw;
        left += 4 + fw;
    }
    int32_t indent = 0;
    // The box comes after the expander. With left = 13 and h = 18, a frame of 16 by 16 raises h to
    // 20, moves the caption down by 1 and to x 13 + 12 + 16 = 41, and puts the box at x 17, y 4.
    if (hasCheckBox()) {
        const int32_t fh = host_->checkStripHeight() / 12, fw = host_->checkStripWidth();
        if (fh + 4 > h) {
            captionR_.y += (fh + 4 - h) / 2;
            h = fh + 4;
        }
        check_ = FXQRect{left + 4, 4 + std::max(0, (h - fh - 4) / 2), fw, fh};
        captionR_.x = left + 12 + fw;
        if (mode == Details) indent = host_->detailsIndent();
    }
    if (!description_.empty()) {
        descR_ =
            FXQRect{indent, h + 2, host_->descriptionWidth(this), host_->descriptionFontHeight()};
        h = descR_.y + descR_.h;
    } else {
        descR_ = FXQRect{};
    }
    int32_t top = 0;
    if (h != 0) {
        band_.w = std::max(bandX + 300, captionR_.x + captionR_.w) - bandX;
        band_.h = h + 2;
        top = bandHeight();
    }
    items_ = FXQRect{indent, top, w_, std::max(0, h_ - top)};
    const auto& kids = children();
    if (isCollapsed()) {
        // Items of a collapsed group take no room and show nothing.
        for (FXQTerminal* t : kids) t->position(indent, top, 0, 0);
    } else if (mode == List) {
        int32_t x = indent, y = top;
        for (FXQTerminal* t : kids) {
            // A column that is full continues at the top of the next one. The test y > top keeps
            // at least one item in each column, even in a group lower than one cell.
            if (y + cellH > h_ && y > top) {
                x += 16 + cellW;
                y = top;
            }
            const int32_t w = std::min(t->getDefaultWidth(), std::max(1, w_ - x));
            t->position(x, y, w, cellH);
            y += cellH;
        }
    } else if (mode == Details) {
        int32_t y = top;
        for (FXQTerminal* t : kids) {
            t->position(indent, y, std::max(1, w_ - indent), cellH);
            y += cellH;
        }
    } else if (mode == Icons || mode == Tiles || mode == Category) {
        const int32_t cw =
            mode == Category || host_->styleColumns() > 0 ? gridCellWidth(w_) : cellW;
        const int32_t per = perRow(cw, w_);
        // Category rows share the height of the tallest item in the whole group, not of the
        // tallest in their own row.
        int32_t tallest = 0;
        if (mode == Category)
            for (FXQTerminal* t : kids)
                tallest = std::max(tallest, host_->itemHeightForWidth(t, cw));
        const int32_t rowH = mode == Category ? std::max(tallest, cellH) : cellH;
        const int32_t gap = mode == Category ? 0 : 16;
        int32_t y = top;
        const int32_t n = int32_t(kids.size());
        for (int32_t first = 0; first < n; first += per) {
            int32_t row = rowH;
            for (int32_t i = first; i < std::min(n, first + per); ++i)
                row = std::max(row, host_->expandedItemHeight(kids[size_t(i)], cw));
            int32_t x = 20;
            for (int32_t i = first; i < std::min(n, first + per); ++i) {
                kids[size_t(i)]->position(x, y, cw, row);
                x += 16 + cw;
            }
            y += row + gap;
        }
    }
    flags_ &= ~kNeedsLayout;
}

void FXQIconGroup::setExpanded(int32_t collapsed, bool animate) {
    const uint32_t want = collapsed == 0   ? uint32_t(Expanded)
                          : collapsed == 2 ? uint32_t(0)
                                           : uint32_t(Collapsed);
    const uint32_t flags = (groupFlags_ & ~ExpanderMask) | want;
    if (flags == groupFlags_) return;
    // A slide needs a change between collapsed and expanded; gaining or losing the expander is
    // applied at once.
    const bool expanding = want == Expanded && (groupFlags_ & Collapsed);
    const bool collapsing = want == Collapsed && (groupFlags_ & Expanded);
    groupFlags_ = flags;
    if (!animate || !(flags_ & kCreated) || (!expanding && !collapsing)) {
        flags_ |= kNeedsLayout;
        repaint();
        recalc();
        return;
    }
    // heightForWidth() leaves out the items of a collapsed group, so the full height is measured
    // under borrowed flags, and the wanted state is put back afterwards.
    groupFlags_ &= ~ExpanderMask;
    groupFlags_ |= Expanded;
    const int32_t full = heightForWidth(w_);
    groupFlags_ = flags;
    this->animate(expanding, full);
}

void FXQIconGroup::animate(bool expanding, int32_t full) {
    const uint32_t saved = groupFlags_;
    groupFlags_ = (groupFlags_ & ~ExpanderMask) | Collapsed;
    const int32_t h0 = heightForWidth(w_);
    groupFlags_ = saved;
    // The height the items add to the collapsed group, and so the distance of the slide.
    const int32_t dh = full - h0;
    repaint(band_.x, band_.y, std::max(band_.w, w_), band_.h);
    if (dh <= 0) {
        // Nothing below the band to slide: the new state without motion.
        position(x_, y_, w_, full);
        flags_ |= kNeedsLayout;
        recalc();
        return;
    }
    int32_t shown = 0;  // how far the items are shifted down from their place
    if (expanding) {
        // The items get their final places while layout() still works, before the Animating mark
        // is set. They are then moved up by dh and the group is cut down to h0. Collapsing skips
        // this, because layout() would already give the items no size.
        position(x_, y_, w_, full);
        layout();
    }
    // From here the group's own layout stands still.
    flags_ |= Animating;
    if (expanding) {
        moveChildren(0, -dh);
        shown = -dh;
        position(x_, y_, w_, h0);
    }
    host_->animationStarted(this);
    const uint64_t t0 = host_->nowMs();
    // A value the first step cannot have, so that step 0 is shown too.
    uint64_t last = ~uint64_t(0);
    for (;;) {
        // Scales the elapsed time so that the slide takes about 700 ms whatever its distance. With
        // dh = 350, 70 ms give step 35; when expanding, the height is then h0 + 35 and the items'
        // offset 35 - 350 = -315.
        const uint64_t step = (host_->nowMs() - t0) * uint64_t(dh) / 700u;
        if (step == last) {
            host_->waitMicros(uint32_t(350 / dh));
            continue;
        }
        last = step;
        // The clock may jump past dh between two rounds, so the last step is not certain to be
        // shown; the end state is set after the loop.
        if (step > uint64_t(dh)) break;
        const int32_t s = int32_t(step);
        const int32_t height = expanding ? h0 + s : h0 + dh - s;
        const int32_t offset = expanding ? s - dh : -s;
        // moveChildren() shifts by a distance, so the shift already made is taken off: from -315
        // to -305 the items move by 10.
        moveChildren(0, offset - shown);
        shown = offset;
        position(x_, y_, w_, height);
        host_->animationStep(this);
    }
    // Expanded items must end exactly at their places. Collapsed ones may stay where the slide
    // left them, since the next layout() gives them no size.
    if (shown != 0 && expanding) moveChildren(0, -shown);
    position(x_, y_, w_, expanding ? full : h0);
    host_->animationEnded(this);
    // Must be cleared before recalc(): while the mark is set, layout() returns at once and
    // heightForWidth() answers the current height.
    flags_ &= ~Animating;
    flags_ |= kNeedsLayout;
    recalc();
}
