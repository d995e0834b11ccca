// Painting of a laid-out mark-up document and what the pointer and the
// keyboard ask of it: the block, link, tooltip and text position under a
// point, the hovered link (all its blocks lit as one), moving between links,
// the selection and its plain text. Layout positions are 32-bit; only the
// rectangles handed to the paint device are 16-bit, cut to the painted area.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "fox_supp/markup/fxq_text_layout.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_gradient.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_window.h"

namespace {

namespace F = FXQBlockFlag;

// Both measuring and drawing go through Printable(), which drops these characters, so they keep
// their place in the text positions but take no width and put no mark on the page.
bool NonPrinting(char16_t c) {
    return c == u'\n' || c == 0x2028 || c == 0x200B || (c >= 0xF801 && c <= 0xF808);
}

// The callers that walk the tree (painting, hit testing, plain text) return or move on before
// looking at the children, so a skipped block takes its whole subtree with it.
bool Skipped(const Block& b) {
    return (b.flags & (F::Hidden | F::Placeholder)) != 0;
}

// A block inside a block that does not scroll along an axis does not
// scroll along it either.
uint32_t ConstantOf(const Block* b) {
    uint32_t c = 0;
    for (; b; b = b->parent) c |= b->flags & (F::ConstantX | F::ConstantY);
    return c;
}

// A block inside a disabled block is disabled with it.
bool Disabled(const Block* b) {
    // A null block counts as enabled: hoverAt() and styleQuery() pass the result of blockAt() on
    // without testing it first.
    for (; b; b = b->parent)
        if (b->flags & F::Disabled) return true;
    return false;
}

// Takes the half-open range [from, to), which must lie within the text; nothing is checked here.
std::u16string Printable(const std::u16string& text, int32_t from, int32_t to) {
    std::u16string out;
    for (int32_t i = from; i < to; ++i)
        if (!NonPrinting(text[size_t(i)])) out += text[size_t(i)];
    return out;
}

int32_t Width(const FXFont* font, const std::u16string& s) {
    return font && !s.empty() ? font->getTextWidth(s.data(), int32_t(s.size())) : 0;
}

// The part of a 32-bit box inside a 16-bit area, or false.
bool Cut(const FXQBox& box, const FXRectangle& area, FXRectangle& out) {
    // The sums are made in 64 bits because x + w of a far-off box can overflow 32. With a box at x
    // -50 and width 200 and an area of 0 to 100, x0 is 0 and x1 is 100, so 100 pixels are left.
    // When nothing is left, out keeps its old value.
    const int64_t x0 = std::max<int64_t>(box.x, area.x), y0 = std::max<int64_t>(box.y, area.y);
    const int64_t x1 = std::min<int64_t>(int64_t(box.x) + box.w, int64_t(area.x) + area.w);
    const int64_t y1 = std::min<int64_t>(int64_t(box.y) + box.h, int64_t(area.y) + area.h);
    if (x1 <= x0 || y1 <= y0) return false;
    out = FXRectangle(int16_t(x0), int16_t(y0), int16_t(x1 - x0), int16_t(y1 - y0));
    return true;
}

}  // namespace

// One painting pass over a layout. The order is block() on the root, then fixedBlocks(), then
// selection(): block() fills the list that fixedBlocks() empties, and the selection must see the
// finished picture. The area is the limit for everything drawn; fixedBlocks() narrows it for a
// while and puts it back.
struct FXQPainter {
    FXQTextLayout& L;
    FXPaintDevice* d;
    FXRectangle area;
    // Whether the root paints its own colour (not when see-through).
    bool opaque = true;

    // A box of the layout in the owner's coordinates; a constant block
    // does not scroll along its axis.
    FXQBox toOwner(const FXQBox& r, uint32_t constant) const {
        // A block at y 500 with scrollY_ at 480 lands at 20; with ConstantY set it stays at 500.
        // The caller passes the flags gathered from the ancestors too, since r is looked at on its
        // own here.
        FXQBox o = r;
        if (!(constant & F::ConstantX)) o.x -= L.scrollX_;
        if (!(constant & F::ConstantY)) o.y -= L.scrollY_;
        return o;
    }

    // Zero means no colour at that level, so the search goes up through the ancestors and ends at
    // the layout's own colour. Used where a colour must be known even if the block paints none, as
    // for text shadows.
    uint32_t backOf(const Block& b) const {
        for (const Block* a = &b; a; a = a->parent) {
            const uint32_t c = (a->flags & F::Hovered) ? a->backHoverColor : a->backColor;
            if (c) return c;
        }
        return L.backColor_;
    }

    // From the strongest to the weakest: hover colour of the style, hover colour of the block,
    // colour of the style, colour of the nearest ancestor that has one, colour of the layout. The
    // hover colours are not searched for in the ancestors.
    uint32_t textOf(const Block& b, const StyleState& st) const {
        const bool hovered = (b.flags & F::Hovered) != 0;
        if (hovered && st.textHoverColor) return st.textHoverColor;
        if (hovered && b.textHoverColor) return b.textHoverColor;
        if (st.textColor) return st.textColor;
        for (const Block* a = &b; a; a = a->parent)
            if (a->textColor) return a->textColor;
        return L.textColor_;
    }

    // Zero tells segment() to fill nothing, so the block's own background stays visible behind the
    // text.
    uint32_t styleBackOf(const Block& b, const StyleState& st) const {
        if ((b.flags & F::Hovered) && st.backHoverColor) return st.backHoverColor;
        return st.backColor;
    }

    void background(const Block& b, const FXQBox& box) {
        FXRectangle r;
        if (!Cut(box, area, r)) return;
        // The clip is what holds the gradient and the picture inside the visible part of the
        // block: both may draw past it. picture() and border() count on it being set.
        d->setClipRectangle(r);
        const bool hovered = (b.flags & F::Hovered) != 0;
        uint32_t own = hovered && b.backHoverColor ? b.backHoverColor : b.backColor;
        // A see-through root gives up its colour and, with it, its gradient, which needs a colour
        // to start from. Its picture is still drawn.
        if (!opaque && &b == L.root_.get()) own = 0;
        if (b.gradientColor && own) {
            d->setForeground(own);
            d->setBackground(b.gradientColor);
            // The gradient gets the block's whole box and not the cut one, so its colours run
            // across the block and do not start anew at the edge of a partial repaint.
            fxFillGradient(
                d,
                FXRectangle(int16_t(std::clamp(box.x, -32768, 32767)),
                            int16_t(std::clamp(box.y, -32768, 32767)),
                            int16_t(std::min(box.w, 32767)), int16_t(std::min(box.h, 32767))),
                (b.flags & 0x20000) ? 1 : 0);
        } else if (own) {
            d->setForeground(own);
            d->fillRectangle(r.x, r.y, r.w, r.h);
        }
        if (b.backImage) picture(b, *b.backImage, box);
        d->clearClipRegion();
    }

    void picture(const Block& b, const FXQBackImage& rec, const FXQBox& box) {
        FXImage* img = (b.flags & F::Hovered) && rec.hover ? rec.hover : rec.image;
        if (!img || !img->isCreated()) return;
        const int32_t w = img->getWidth();
        int32_t h = img->getHeight(), state = 0;
        // A picture that is not square holds three states one below the other: normal, hovered,
        // disabled. One of 20 by 60 gives h = 20, with the hovered part at y 20 and the disabled
        // one at y 40. Disabled is tested last and so wins over hovered. A square picture has a
        // single state.
        if (h != w && h >= 3) {
            h /= 3;
            if (b.flags & F::Hovered) state = 1;
            if (b.flags & F::Disabled) state = 2;
        }
        if (w <= 0 || h <= 0 || box.w <= 0 || box.h <= 0) return;
        // Border goes before Stretch when both are set. Both need the picture's pixels on the
        // client side; without them the picture is placed by its alignment as below.
        if ((rec.placement & FXQBackImage::Border) && img->hasPixels()) {
            border(*img, FXRectangle(0, int16_t(state * h), int16_t(w), int16_t(h)), box);
            return;
        }
        if ((rec.placement & FXQBackImage::Stretch) && img->hasPixels()) {
            stretch(*img, state * h, w, h, box);
            return;
        }
        // A picture outside the painted area is not drawn: its place may
        // lie beyond what the device's 16-bit rectangles hold.
        auto at = [&](int32_t x, int32_t y) {
            if (int64_t(x) + w <= area.x || x >= area.x + area.w || int64_t(y) + h <= area.y ||
                y >= area.y + area.h)
                return;
            d->drawImage(FXRectangle(int16_t(x), int16_t(y), int16_t(w), int16_t(h)), img, 0,
                         state * h);
        };
        // With no placement bits the picture sits at the bottom right. The later tests override
        // the earlier ones, so Center wins over Left and CenterY over Top.
        int32_t x = box.x + box.w - w, y = box.y + box.h - h;
        if (rec.placement & FXQBackImage::Left) x = box.x;
        if (rec.placement & FXQBackImage::Center) x = box.x + (box.w - w) / 2;
        if (rec.placement & FXQBackImage::Top) y = box.y;
        if (rec.placement & FXQBackImage::CenterY) y = box.y + (box.h - h) / 2;
        if (rec.placement & FXQBackImage::Tile) {
            // The aligned tile is one of the grid; only the tiles inside
            // the painted area are drawn.
            const int32_t x0 = std::max(box.x, int32_t(area.x)),
                          y0 = std::max(box.y, int32_t(area.y));
            const int32_t x1 = std::min(box.x + box.w, area.x + area.w),
                          y1 = std::min(box.y + box.h, area.y + area.h);
            // Gives the last grid position at or before from, so the first tile covers it. Aligned
            // at 100, from 30, size 20: back is 70, rounded up to 80, giving 20. Aligned at 10,
            // from 75: back is -65, cut towards zero to -60, giving 70. The two branches exist
            // because integer division rounds towards zero.
            const auto first = [](int32_t aligned, int32_t from, int32_t size) {
                const int32_t back = aligned - from;
                return aligned - (back > 0 ? (back + size - 1) / size * size : back / size * size);
            };
            // The outermost tiles may stick out of the block; the clip set in background() trims
            // them.
            for (int32_t ty = first(y, y0, h); ty < y1; ty += h)
                for (int32_t tx = first(x, x0, w); tx < x1; tx += w) at(tx, ty);
            return;
        }
        at(x, y);
    }

    // Border mode: the picture's corners at the block's corners, its edges
    // stretched along the block's edges; the inside shows the block's
    // colour. A block beyond the 16-bit device range is cut to the painted
    // area widened by the picture's size, so its far edges stay outside.
    void border(const FXImage& img, const FXRectangle& part, const FXQBox& box) {
        // With a picture 10 wide, an area of 0 to 200 and a block of 0 to 40000, x1 becomes 210:
        // the right edge is drawn at 200 or beyond, outside the clip, and the width still fits 16
        // bits.
        const int64_t x0 = std::max<int64_t>(box.x, int64_t(area.x) - part.w);
        const int64_t y0 = std::max<int64_t>(box.y, int64_t(area.y) - part.h);
        const int64_t x1 =
            std::min<int64_t>(int64_t(box.x) + box.w, int64_t(area.x) + area.w + part.w);
        const int64_t y1 =
            std::min<int64_t>(int64_t(box.y) + box.h, int64_t(area.y) + area.h + part.h);
        if (x1 <= x0 || y1 <= y0) return;
        FXThemeXP::drawSkinRect(
            d, FXRectangle(int16_t(x0), int16_t(y0), int16_t(x1 - x0), int16_t(y1 - y0)), &img,
            part,
            FXThemeXP::SkinLeft | FXThemeXP::SkinTop | FXThemeXP::SkinRight |
                FXThemeXP::SkinBottom);
    }

    // Stretch mode: the picture's state scaled over the whole block, each
    // painted pixel taking the source pixel under its centre. Only the
    // visible part is built, so a tall block costs no more than the area.
    void stretch(const FXImage& img, int32_t top, int32_t w, int32_t h, const FXQBox& box) {
        FXRectangle cut;
        if (!Cut(box, area, cut)) return;
        const bool alpha = (img.getOptions() & IMAGE_ALPHA) != 0;
        // The piece is as large as the visible cut, not the block. The alpha option is carried
        // over so that see-through pixels of the source stay so.
        FXImage part(img.getApp(), nullptr, IMAGE_OWNED | (alpha ? IMAGE_ALPHA : 0), cut.w, cut.h);
        for (int32_t py = 0; py < cut.h; ++py) {
            const int64_t dy = int64_t(cut.y) + py - box.y;
            // Doubling both sides puts the half pixel of the centre into whole numbers. With h = 4
            // and a box 8 high, row 0 gives 4 / 16 = 0 and row 7 gives 60 / 16 = 3. As dy stays
            // below box.h, the result stays below h; top then moves it to the wanted state.
            const int32_t sy = int32_t((2 * dy + 1) * h / (2 * int64_t(box.h)));
            for (int32_t px = 0; px < cut.w; ++px) {
                const int64_t dx = int64_t(cut.x) + px - box.x;
                const int32_t sx = int32_t((2 * dx + 1) * w / (2 * int64_t(box.w)));
                part.setPixel(px, py, img.getPixel(sx, top + sy));
            }
        }
        // Created only after its pixels are set, since the drawable picture is made from them.
        part.create();
        d->drawImage(&part, cut.x, cut.y);
    }

    void text(Block& b, const FXQBox& clip, uint32_t constant) {
        FXRectangle cut;
        if (!Cut(clip, area, cut)) return;
        d->setClipRectangle(cut);
        for (int32_t l = b.firstLine; l < b.endLine && l < int32_t(L.lines_.size()); ++l) {
            const FXQLine& line = L.lines_[size_t(l)];
            // The block's range of lines also takes in those of blocks nested in it; they are
            // painted when block() comes to their own block, over that block's background.
            if (line.block != &b) continue;
            const FXQBox lb = toOwner(FXQBox{0, line.top(), 0, line.height}, constant);
            // Only the vertical extent counts here, which is why the box above was given no width.
            if (lb.y + lb.h <= area.y || lb.y >= area.y + area.h) continue;
            const int32_t base = lb.y + line.baseline;
            for (int32_t k = line.first; k <= line.last; ++k)
                segment(b, line, k, base, lb, constant);
        }
        d->clearClipRegion();
    }

    void segment(Block& b, const FXQLine& line, int32_t k, int32_t base, const FXQBox& lb,
                 uint32_t constant) {
        const FXQSegment& s = L.segments_[size_t(k)];
        // An object segment stands for one primitive, found as the first one at or after the
        // segment's start. If that one begins at or past the end, the segment has none and nothing
        // is drawn.
        if (s.flags & FXQSegment::Object) {
            auto it = L.primitives_.lower_bound(s.start);
            if (it == L.primitives_.end() || it->first >= s.end) return;
            FXQPrimitive* p = it->second.get();
            if (!p->paintable() || dynamic_cast<FXQControlPrimitive*>(p)) return;
            const FXQBox pb =
                toOwner(FXQBox{p->x(), p->y(), p->placedWidth(), p->placedHeight()}, constant);
            // The cut only tells whether the primitive is visible. It is painted with its full
            // box, so that its shape does not change with the size of the repaint.
            FXRectangle r;
            if (!Cut(pb, area, r)) return;
            // A line of no colour runs from the text colour to the block's
            // background.
            d->setForeground(textOf(b, L.styleAt(s.start)));
            d->setBackground(backOf(b));
            p->paint(d,
                     FXRectangle(int16_t(std::clamp(pb.x, -32768, 32767)),
                                 int16_t(std::clamp(pb.y, -32768, 32767)),
                                 int16_t(std::min(pb.w, 32767)), int16_t(std::min(pb.h, 32767))),
                     p->transparent(), b.flags);
            return;
        }
        int32_t x = s.x - (constant & F::ConstantX ? 0 : L.scrollX_);
        // Splits the segment wherever a new style run begins, as each run may have its own font
        // and colours. A segment of 10 to 30 with a run starting at 18 is drawn as 10 to 18 and 18
        // to 30. upper_bound() gives a start beyond pos, so the loop moves on each time.
        for (int32_t pos = s.start; pos < s.end;) {
            auto next = L.runs_.upper_bound(pos);
            const int32_t to = next == L.runs_.end() ? s.end : std::min(s.end, next->first);
            const StyleState& st = L.styleAt(pos);
            FXFont* font = L.font(st);
            const std::u16string t = Printable(L.text_, pos, to);
            const int32_t w = Width(font, t);
            // Gaps up to the next segment of the line keep the background
            // and the underline.
            int32_t reach = w;
            // Only the last piece of a segment reaches into the gap. With x = 40, w = 25 and the
            // next segment at 70, reach is 30, so 5 pixels of gap are filled too.
            if (to == s.end && k < line.last) {
                const FXQSegment& n = L.segments_[size_t(k + 1)];
                reach = std::max(w, n.x - (constant & F::ConstantX ? 0 : L.scrollX_) - x);
            }
            // Filled over the full height of the line and before the text, which would otherwise
            // be covered.
            if (const uint32_t bg = styleBackOf(b, st)) {
                d->setForeground(bg);
                d->fillRectangle(x, lb.y, reach, lb.h);
            }
            if (font && !t.empty()) {
                d->setTextFont(font);
                if (st.flags & FXQStyle::Shadow) {
                    // The shadow is the background at two thirds of its brightness, worked out for
                    // each colour channel: 0xFF becomes 85 * 2 = 0xAA. It is drawn one pixel right
                    // and down, and before the text, so that the text lies on top.
                    const uint32_t back = backOf(b);
                    uint32_t shadow = 0xFF000000u;
                    for (int sh = 0; sh < 24; sh += 8)
                        shadow |= ((((back >> sh) & 0xFF) / 3) * 2) << sh;
                    d->setForeground(shadow);
                    d->drawText(x + 1, base + 1, t.data(), uint32_t(t.size()));
                }
                d->setForeground(textOf(b, st));
                d->drawText(x, base, t.data(), uint32_t(t.size()));
            }
            // A hover-sensitive style is underlined only while its block is lit; other underlined
            // styles show the line at all times.
            if ((st.flags & FXQStyle::Underline) &&
                (!(st.flags & FXQStyle::HoverSensitive) || (b.flags & F::Hovered))) {
                d->setForeground(textOf(b, st));
                // A piece with no printable text gets no underline, even when a gap follows it.
                const int32_t uw = to == s.end && k < line.last && (w > 0) ? reach : w;
                d->fillRectangle(x, base + 1, uw, 1);
            }
            // Advances by the text width and not by reach: the gap belongs to the next segment's
            // own x.
            x += w;
            pos = to;
        }
    }

    // Blocks that do not scroll, put off until the rest is painted.
    std::vector<std::pair<Block*, uint32_t>> fixed;

    void block(Block& b, uint32_t inherited) {
        if (Skipped(b)) return;
        const uint32_t constant = inherited | (b.flags & (F::ConstantX | F::ConstantY));
        const FXQBox box = toOwner(b.rect, constant);
        FXRectangle cut;
        // A block outside the area ends the walk for its children as well, so children are taken
        // to lie within their parent. The test also keeps partial repaints short.
        if (!Cut(box, area, cut)) return;
        background(b, box);
        // The block's own text comes after its background and before its children, which may paint
        // over both.
        text(b, box, constant);
        for (auto& child : b.children) {
            // A block that starts not scrolling here is painted after all
            // the others, so what scrolls under it never shows through.
            if (!inherited && !constant && (child->flags & (F::ConstantX | F::ConstantY)))
                fixed.emplace_back(child.get(), constant);
            else
                block(*child, constant);
        }
    }

    // The blocks that do not scroll: their rectangles are taken out of what
    // the scrolled content painted (the backgrounds of their ancestors come
    // back there), then they are painted over it.
    void fixedBlocks() {
        const FXRectangle whole = area;
        for (const auto& [b, inherited] : fixed) {
            if (Skipped(*b)) continue;
            const uint32_t constant = inherited | (b->flags & (F::ConstantX | F::ConstantY));
            FXRectangle cut;
            if (!Cut(toOwner(b->rect, constant), whole, cut)) continue;
            // Narrowing the area limits background() and block() to this one rectangle, since both
            // cut to it. The whole area must come back before the next block is looked at.
            area = cut;
            std::vector<const Block*> chain;
            // Gathered from the parent up to the root and walked backwards, so the root's
            // background comes first and the nearest ancestor's last, as in the normal pass.
            for (const Block* a = b->parent; a; a = a->parent) chain.push_back(a);
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const Block& a = **it;
                // The root may have no colour of its own, in which case background() would leave
                // the scrolled content standing; backOf() falls back to the layout's colour for
                // this.
                if (&a == L.root_.get() && opaque) {
                    d->setForeground(backOf(a));
                    d->fillRectangle(cut.x, cut.y, cut.w, cut.h);
                }
                background(a, toOwner(a.rect, ConstantOf(&a)));
            }
            // This call adds nothing to the list being walked: the block has a constant flag
            // itself, so its children are painted directly. If block() could put more off here,
            // the loop's iterators would be invalid.
            block(*b, inherited);
            area = whole;
        }
        fixed.clear();
    }

    void selection() {
        // The selection may run backwards, with selStart_ after selEnd_, so the two are put in
        // order first. An empty selection leaves the device untouched.
        const int32_t a = std::min(L.selStart_, L.selEnd_), z = std::max(L.selStart_, L.selEnd_);
        if (a == z) return;
        // The drawing function is changed for these rectangles alone and put back at the end, as
        // the caller goes on using the device.
        const int32_t old = d->getFunction();
        d->setFunction(10);
        d->setClipRectangle(area);
        for (const FXQLine& line : L.lines_) {
            const FXQSegment& first = L.segments_[size_t(line.first)];
            const FXQSegment& last = L.segments_[size_t(line.last)];
            if (last.end <= a || first.start >= z) continue;
            // Starts from the whole line, which is right for the lines between the first and the
            // last one selected; the loop then trims a line where the selection begins or ends.
            int32_t x0 = first.x, x1 = last.x + last.advance;
            for (int32_t k = line.first; k <= line.last; ++k) {
                const FXQSegment& s = L.segments_[size_t(k)];
                if (a > s.start && a < s.end) x0 = s.x + L.prefixWidth(s.start, a);
                // A selection that starts at or after the end of this segment cannot begin before
                // the next one. With segments 0 to 5 and 6 to 12 and a start at 8, x0 first goes
                // to the second segment and is then moved on by the width of positions 6 to 8.
                if (a >= s.end && k < line.last) x0 = std::max(x0, L.segments_[size_t(k + 1)].x);
                if (z > s.start && z < s.end) x1 = s.x + L.prefixWidth(s.start, z);
            }
            // The block's own constant flags are used so that the mark stays on the text of blocks
            // that do not scroll.
            const FXQBox r =
                toOwner(FXQBox{x0, line.top(), x1 - x0, line.height}, ConstantOf(line.block));
            FXRectangle cut;
            if (Cut(r, area, cut)) d->fillRectangle(cut.x, cut.y, cut.w, cut.h);
        }
        d->clearClipRegion();
        d->setFunction(old);
    }
};

// Measures [from, to) with the same split into style runs and the same dropping of unprintable
// characters as segment(), so that the selection and the hit testing agree with where the text was
// drawn. An empty range gives 0.
int32_t FXQTextLayout::prefixWidth(int32_t from, int32_t to) const {
    int32_t w = 0;
    for (int32_t pos = from; pos < to;) {
        auto next = runs_.upper_bound(pos);
        const int32_t end = next == runs_.end() ? to : std::min(to, next->first);
        w += Width(font(styleAt(pos)), Printable(text_, pos, end));
        pos = end;
    }
    return w;
}

void FXQTextLayout::paint(FXPaintDevice* device, const FXRectangle& area, uint8_t opacity,
                          uint32_t options) {
    if (!device || area.empty()) return;
    if (opacity) options |= PaintOpaque;
    if (waterImage_ || !opacity) options |= PaintBackdrop;
    // Saved because painting changes both colours; the backdrop at the end is filled with the
    // caller's foreground.
    const FXColor fore = device->getForeground(), back = device->getBackground();
    FXQPainter painter{*this, device, area, true, {}};
    const bool water = waterImage_ && waterImage_->isCreated() && !(options & PaintPrinting);
    if (options & PaintOpaque) {
        // What the document does not cover shows the root's background.
        device->setForeground(painter.backOf(*root_));
        device->fillRectangle(area.x, area.y, area.w, area.h);
        // The watermark lies behind the whole document and scrolls with it.
        if (water) {
            device->setClipRectangle(area);
            device->drawImage(waterImage_, -scrollX_, -scrollY_);
            device->clearClipRegion();
        }
    }
    // Set before block() runs, as background() and fixedBlocks() both ask it whether the root may
    // paint its colour.
    painter.opaque = (options & PaintOpaque) != 0;
    painter.block(*root_, 0);
    painter.fixedBlocks();
    painter.selection();
    // Must come before the backdrop: paintBackdrop() fills with whatever foreground the device
    // has, and here that has to be the caller's again.
    device->setForeground(fore);
    device->setBackground(back);
    if (!(options & PaintOpaque)) {
        // The backdrop goes only where the document is not, so that it
        // never covers the document's text.
        const FXQBox doc = painter.toOwner(root_->rect, root_->flags);
        const int64_t dx1 = int64_t(doc.x) + doc.w, dy1 = int64_t(doc.y) + doc.h;
        const int64_t ax1 = int64_t(area.x) + area.w, ay1 = int64_t(area.y) + area.h;
        // Cuts a strip to the painted area and drops it when nothing is left, so the four calls
        // need not ask whether the document covers, misses or only touches the area.
        const auto part = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
            x0 = std::max<int64_t>(x0, area.x);
            y0 = std::max<int64_t>(y0, area.y);
            x1 = std::min(x1, ax1);
            y1 = std::min(y1, ay1);
            if (x1 > x0 && y1 > y0)
                paintBackdrop(
                    device,
                    FXRectangle(int16_t(x0), int16_t(y0), int16_t(x1 - x0), int16_t(y1 - y0)),
                    options);
        };
        // The four strips do not overlap. For an area of 100 by 100 and a document at 10, 20 of
        // size 50 by 60: above is y 0 to 20, below y 80 to 100, left x 0 to 10 and right x 60 to
        // 100, the last two only for y 20 to 80.
        part(area.x, area.y, ax1, doc.y);                                           // above
        part(area.x, dy1, ax1, ay1);                                                // below
        part(area.x, std::max<int64_t>(doc.y, area.y), doc.x, std::min(dy1, ay1));  // left
        part(dx1, std::max<int64_t>(doc.y, area.y), ax1, std::min(dy1, ay1));       // right
    }
}

// The fill takes the device's current foreground, so the caller sets the colour beforehand. When
// printing, the area is filled but gets no watermark.
void FXQTextLayout::paintBackdrop(FXPaintDevice* device, const FXRectangle& area,
                                  uint32_t options) {
    if (!device || area.empty()) return;
    device->fillRectangle(area.x, area.y, area.w, area.h);
    if ((options & PaintPrinting) || !waterImage_ || !waterImage_->isCreated()) return;
    // The options are also tested for the block flags ConstantX and ConstantY; along an axis whose
    // bit is set the watermark stays in place instead of moving with the scroll.
    const int32_t x = (options & FXQBlockFlag::ConstantX) ? 0 : -scrollX_;
    const int32_t y = (options & FXQBlockFlag::ConstantY) ? 0 : -scrollY_;
    device->setClipRectangle(area);
    device->drawImage(waterImage_, x, y);
    device->clearClipRegion();
}

// ---- hit testing ----

Block* FXQTextLayout::blockAt(int32_t x, int32_t y) const {
    // Goes down one level at a time, from a block to the child that holds the point, until no
    // child does. The root itself is not an answer: a point on none of its children gives null.
    Block* found = nullptr;
    const Block* at = root_.get();
    uint32_t inherited = 0;
    for (bool deeper = true; deeper;) {
        deeper = false;
        // Blocks that do not scroll lie over the others: they are tried
        // first.
        for (const bool fixedPass : {true, false}) {
            for (const auto& child : at->children) {
                if (Skipped(*child)) continue;
                const uint32_t constant = inherited | child->flags;
                // The pass is chosen with the inherited flags, so inside a block that does not
                // scroll the children are found in the first pass, even if they have no such flag
                // themselves.
                if (((constant & (F::ConstantX | F::ConstantY)) != 0) != fixedPass) continue;
                const FXQBox& r = child->rect;
                // The point is moved into layout coordinates for each child. With scrollY_ at 480,
                // a point at y 20 is compared as 500 with a scrolling block and as 20 with a
                // constant one.
                const int32_t px = x + (constant & F::ConstantX ? 0 : scrollX_);
                const int32_t py = y + (constant & F::ConstantY ? 0 : scrollY_);
                if (px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h) {
                    found = child.get();
                    at = found;
                    inherited = constant & (F::ConstantX | F::ConstantY);
                    deeper = true;
                    break;
                }
            }
            if (deeper) break;
        }
    }
    return found;
}

// Gives the position of the character under the point, or -1. A line at the right height without a
// matching segment does not end the search, as lines of other blocks may lie beside it.
int32_t FXQTextLayout::positionAt(int32_t x, int32_t y) const {
    for (const FXQLine& line : lines_) {
        const uint32_t constant = ConstantOf(line.block);
        const int32_t px = x + (constant & F::ConstantX ? 0 : scrollX_);
        const int32_t py = y + (constant & F::ConstantY ? 0 : scrollY_);
        if (!(py >= line.top() && py < line.bottom)) continue;
        for (int32_t k = line.first; k <= line.last; ++k) {
            const FXQSegment& s = segments_[size_t(k)];
            // A segment of no width can still be hit, on one pixel.
            if (px < s.x || px >= s.x + std::max(s.advance, 1)) continue;
            // The answer is the first character whose right edge lies beyond the point. With
            // characters 6 wide from x 100 and a point at 113, the edges are 106, 112 and 118, so
            // it is the third. A point in the space after the text gives the segment's end.
            for (int32_t p = s.start; p < s.end; ++p)
                if (s.x + prefixWidth(s.start, p + 1) > px) return p;
            return s.end;
        }
    }
    return -1;
}

namespace {

// The link record whose blocks hold the serial, or -1.
int32_t LinkOf(const std::vector<FXQLinkRecord>& links, uint32_t serial) {
    // The serials of a link form the half-open range firstBlock to endBlock. A negative firstBlock
    // marks a link that is plain text within a block, which no serial matches.
    for (size_t i = 0; i < links.size(); ++i)
        if (links[i].firstBlock >= 0 && int32_t(serial) >= links[i].firstBlock &&
            int32_t(serial) < links[i].endBlock)
            return int32_t(i);
    return -1;
}

// The flag is set on the children too, because the painter looks only at a block's own flag when
// it chooses hover colours. A placeholder is left out with its subtree.
void MarkTree(Block& b, bool on) {
    if (b.flags & F::Placeholder) return;
    b.flags = on ? b.flags | F::Hovered : b.flags & ~F::Hovered;
    for (auto& c : b.children) MarkTree(*c, on);
}

// Visits a block before its children, hidden ones and placeholders included, so a visitor has to
// filter for itself. The visitor is copied on the way down and must keep its results behind
// references, as the lambdas here do.
template <class Visit>
void EachBlock(Block& b, Visit visit) {
    visit(b);
    for (auto& c : b.children) EachBlock(*c, visit);
}

}  // namespace

// The outermost ancestor below the root whose style still has the bits
// (and, unless loose, the same link and tooltip).
const Block* FXQTextLayout::widen(const Block* b, uint32_t bits, bool loose) const {
    // Stops at the first ancestor that does not match, even if one further up would. The block
    // given must not be null; it is the answer itself when its parent already fails.
    const StyleState& own = styleAt(b->start);
    const int32_t link = LinkOf(links_, b->serial);
    const Block* widest = b;
    for (const Block* a = b->parent; a && a != root_.get(); a = a->parent) {
        const StyleState& st = styleAt(a->start);
        if ((st.flags & bits) != bits) break;
        if (!loose && (LinkOf(links_, a->serial) != link || st.tooltip != own.tooltip)) break;
        widest = a;
    }
    return widest;
}

void FXQTextLayout::setHovered(Block* block) {
    if (block && (block->flags & F::Placeholder)) block = nullptr;
    // Whatever is lit now, the keys leave a link of plain text (its frame
    // goes with a repaint of its text).
    if (keyLink_ >= 0) {
        const int32_t was = keyLink_;
        keyLink_ = -1;
        // The index may have outlived the list of links it was taken from, so it is checked before
        // use.
        if (size_t(was) < links_.size()) repaintRect(linkRect(links_[size_t(was)]));
    }
    if (block == hovered_) return;
    // The blocks lit or put out, for one repaint request.
    FXQBox changed;
    bool any = false;
    // Grows one rectangle around all blocks touched, so that the whole change costs a single
    // repaint.
    auto add = [&](const FXQBox& r) {
        if (!any) {
            changed = r;
            any = true;
            return;
        }
        const int32_t x1 = std::max(changed.x + changed.w, r.x + r.w);
        const int32_t y1 = std::max(changed.y + changed.h, r.y + r.h);
        changed.x = std::min(changed.x, r.x);
        changed.y = std::min(changed.y, r.y);
        changed.w = x1 - changed.x;
        changed.h = y1 - changed.y;
    };
    auto light = [&](Block* b, bool on) {
        if (!b) return;
        MarkTree(*b, on);
        add(b->rect);
        const int32_t link = LinkOf(links_, b->serial);
        if (link < 0) return;
        const FXQLinkRecord& r = links_[size_t(link)];
        // A link can be spread over blocks in different parts of the tree, so the whole tree is
        // searched for its serials and not just the neighbours.
        EachBlock(*root_, [&](Block& x) {
            if (int32_t(x.serial) >= r.firstBlock && int32_t(x.serial) < r.endBlock) {
                MarkTree(x, on);
                add(x.rect);
            }
        });
    };
    // The old block must go out before the new one is lit. When the pointer moves between two
    // blocks of the same link, the other order would put out what was just lit.
    light(hovered_, false);
    hovered_ = block;
    light(hovered_, true);
    if (any) repaintRect(changed);
}

// Lights the link under the point and tells whether the point is on something clickable. A
// disabled block lights nothing and gives false.
bool FXQTextLayout::hoverAt(int32_t x, int32_t y) {
    Block* b = blockAt(x, y);
    if (Disabled(b)) {
        setHovered(nullptr);
        return false;
    }
    constexpr uint32_t kLink = FXQStyle::Clickable | FXQStyle::HoverSensitive;
    // Both bits are needed to light a block. The strict widening keeps two links with different
    // records or tooltips apart, even if they share a parent.
    if (b && (styleAt(b->start).flags & kLink) == kLink) {
        setHovered(const_cast<Block*>(widen(b, kLink, false)));
        return true;
    }
    setHovered(nullptr);
    // Clickable text inside a block that is no link itself lights nothing, but it still counts for
    // the result.
    const int32_t p = positionAt(x, y);
    return p >= 0 && (styleAt(p).flags & FXQStyle::Clickable);
}

// Asks the block first and the text position second, and wants all the bits set. The pointer leads
// into the layout's own styles, so it lasts no longer than they do.
const StyleState* FXQTextLayout::styleQuery(int32_t x, int32_t y, uint32_t bits) const {
    const Block* b = blockAt(x, y);
    if (Disabled(b)) return nullptr;
    if (b && (styleAt(b->start).flags & bits) == bits)
        return &styleAt(widen(b, bits, false)->start);
    const int32_t p = positionAt(x, y);
    if (p < 0) return nullptr;
    const StyleState& st = styleAt(p);
    return (st.flags & bits) == bits ? &st : nullptr;
}

const StyleState* FXQTextLayout::clickableAt(int32_t x, int32_t y) const {
    return styleQuery(x, y, FXQStyle::Clickable | FXQStyle::HoverSensitive);
}

const Block* FXQTextLayout::linkRunAt(int32_t x, int32_t y) const {
    const Block* b = blockAt(x, y);
    if (!b || Disabled(b) || !(styleAt(b->start).flags & FXQStyle::InLink)) return nullptr;
    // The loose widening takes in ancestors with another link record or tooltip, as long as they
    // are still in a link.
    return widen(b, FXQStyle::InLink, true);
}

const FXQTooltip* FXQTextLayout::tooltipAt(int32_t x, int32_t y) const {
    const StyleState* st = styleQuery(x, y, FXQStyle::HasTooltip);
    return st ? st->tooltip : nullptr;
}

// ---- links and the keyboard ----

FXQBox FXQTextLayout::linkRect(const FXQLinkRecord& link) const {
    // The answer is the box around all parts of the link in layout coordinates, not scrolled. For
    // a link that wraps it spans both lines, with the text between its parts. When nothing of the
    // link is shown, out is returned as it was made, and the callers test its size.
    FXQBox out;
    bool any = false;
    if (link.firstBlock < 0) {
        // No block of its own: the segments of its text on their lines (of
        // a disabled element none: the keys pass it by, as a click does).
        for (const FXQLine& line : lines_) {
            if (Disabled(line.block)) continue;
            for (int32_t k = line.first; k <= line.last; ++k) {
                const FXQSegment& s = segments_[size_t(k)];
                // Takes the segments that share a position with the half-open range of the link's
                // text; segments of no width would only spoil the box.
                if (s.end <= link.start || s.start >= link.end || s.width <= 0) continue;
                const FXQBox r{s.x, line.top(), s.width, line.height};
                if (!any) {
                    out = r;
                    any = true;
                    continue;
                }
                const int32_t x1 = std::max(out.x + out.w, r.x + r.w);
                const int32_t y1 = std::max(out.y + out.h, r.y + r.h);
                out.x = std::min(out.x, r.x);
                out.y = std::min(out.y, r.y);
                out.w = x1 - out.x;
                out.h = y1 - out.y;
            }
        }
        return out;
    }
    EachBlock(*root_, [&](Block& b) {
        if (int32_t(b.serial) < link.firstBlock || int32_t(b.serial) >= link.endBlock || Skipped(b))
            return;
        if (!any) {
            out = b.rect;
            any = true;
            return;
        }
        const int32_t x1 = std::max(out.x + out.w, b.rect.x + b.rect.w);
        const int32_t y1 = std::max(out.y + out.h, b.rect.y + b.rect.h);
        out.x = std::min(out.x, b.rect.x);
        out.y = std::min(out.y, b.rect.y);
        out.w = x1 - out.x;
        out.h = y1 - out.y;
    });
    return out;
}

const FXQLinkRecord* FXQTextLayout::hoveredLink() const {
    // A lit block goes before the keys' index. If that block belongs to no link, the answer is
    // null.
    if (!hovered_)
        return keyLink_ >= 0 && size_t(keyLink_) < links_.size() ? &links_[size_t(keyLink_)]
                                                                 : nullptr;
    const int32_t i = LinkOf(links_, hovered_->serial);
    return i < 0 ? nullptr : &links_[size_t(i)];
}

Block* FXQTextLayout::firstBlockOf(const FXQLinkRecord& link) const {
    Block* found = nullptr;
    EachBlock(*root_, [&](Block& b) {
        if (!found && int32_t(b.serial) == link.firstBlock) found = &b;
    });
    return found;
}

// The index must be within links_. False means that the link cannot be reached, and stepLink()
// then tries the next one.
bool FXQTextLayout::keyToLink(size_t index) {
    const FXQLinkRecord& link = links_[index];
    if (link.firstBlock >= 0) {
        Block* b = firstBlockOf(link);
        if (!b) return false;
        setHovered(b);
        // Read back after the move, because setHovered() may refuse the block. restoreLink()
        // returns to this one after the pointer has lit something else.
        savedHovered_ = hovered_;
        return true;
    }
    // A link of plain text has no block to light: the keys are on it by
    // its index, and its text is repainted for the view's frame.
    const FXQBox r = linkRect(link);
    if (r.w <= 0 || r.h <= 0) return false;
    // setHovered() clears keyLink_, so the index has to be set after it.
    setHovered(nullptr);
    keyLink_ = int32_t(index);
    repaintRect(r);
    return true;
}

// The direction is 1 or -1. With no current link the start lies just outside the list, at -1 or at
// the size, so the first step lands on the first or the last link.
bool FXQTextLayout::stepLink(int32_t direction) {
    if (links_.size() < 2) return false;
    const FXQLinkRecord* cur = hoveredLink();
    int32_t i = cur ? int32_t(cur - links_.data()) : (direction > 0 ? -1 : int32_t(links_.size()));
    for (i += direction; i >= 0 && i < int32_t(links_.size()); i += direction)
        if (keyToLink(size_t(i))) return true;
    // Past the end the light goes out and the result is false; the next call then begins at the
    // far end again.
    setHovered(nullptr);
    return false;
}

bool FXQTextLayout::nextLink() {
    return stepLink(1);
}

bool FXQTextLayout::previousLink() {
    return stepLink(-1);
}

bool FXQTextLayout::restoreLink() {
    // The saved pointer is not owned and not checked against the tree, so it must be reset
    // whenever the blocks are rebuilt.
    if (!savedHovered_) return false;
    setHovered(savedHovered_);
    return true;
}

// Direction 1 goes up, 8 down, 2 left and 4 right; another value moves nothing. The result is true
// when at least one step was made, even if a later one found no link.
bool FXQTextLayout::moveLink(uint32_t direction, int32_t steps) {
    bool moved = false;
    for (int32_t n = 0; n < steps; ++n) {
        const FXQLinkRecord* cur = hoveredLink();
        if (!cur) return moved;
        const FXQBox a = linkRect(*cur);
        const bool vertical = direction == 1 || direction == 8;
        const FXQLinkRecord* best = nullptr;
        // Up to three rounds with falling demands: first links whose span across the direction is
        // equal or nested, then overlapping ones, then the rest. So a link straight ahead wins
        // over a nearer one off to the side.
        for (int32_t need = 2; need >= 0 && !best; --need) {
            int64_t bestDistance = INT64_MAX, bestEuclid = INT64_MAX;
            int32_t bestClass = -1;
            for (const FXQLinkRecord& other : links_) {
                if (&other == cur) continue;
                const FXQBox b = linkRect(other);
                if (b.w <= 0 || b.h <= 0) continue;
                int64_t distance = 0;
                switch (direction) {
                    case 1:
                        distance = int64_t(a.y) - (int64_t(b.y) + b.h);
                        break;
                    case 8:
                        distance = int64_t(b.y) - (int64_t(a.y) + a.h);
                        break;
                    case 2:
                        distance = int64_t(a.x) - (int64_t(b.x) + b.w);
                        break;
                    case 4:
                        distance = int64_t(b.x) - (int64_t(a.x) + a.w);
                        break;
                    default:
                        return moved;
                }
                // The distance is the gap between the facing edges: moving up from y 100 to a link
                // of y 60 and height 20 gives 20. A negative gap means that the link overlaps or
                // lies the other way.
                if (distance < 0) continue;
                // The spans across the direction.
                const int64_t a0 = vertical ? a.x : a.y, a1 = a0 + (vertical ? a.w : a.h);
                const int64_t b0 = vertical ? b.x : b.y, b1 = b0 + (vertical ? b.w : b.h);
                // With the current link at 10 to 50, one at 10 to 50 is class 3, one at 20 to 40
                // class 2, one at 40 to 80 class 1 and one at 60 to 90 class 0.
                int32_t cls = 0;
                if (a0 == b0 && a1 == b1)
                    cls = 3;
                else if ((a0 <= b0 && b1 <= a1) || (b0 <= a0 && a1 <= b1))
                    cls = 2;
                else if (a0 < b1 && b0 < a1)
                    cls = 1;
                if (cls < need) continue;
                // Compares doubled centres to stay in whole numbers. The squares come out four
                // times too large, which does not matter as they are only compared with each
                // other.
                const int64_t dx = (2 * int64_t(a.x) + a.w) - (2 * int64_t(b.x) + b.w);
                const int64_t dy = (2 * int64_t(a.y) + a.h) - (2 * int64_t(b.y) + b.h);
                const int64_t euclid = dx * dx + dy * dy;
                bool better = distance < bestDistance;
                // At equal distance an exactly matching span wins; in the last round the nearer
                // centre decides too.
                if (distance == bestDistance) {
                    if (cls == 3 && bestClass != 3) better = true;
                    if (need == 0 && euclid < bestEuclid) better = true;
                }
                if (better) {
                    best = &other;
                    bestDistance = distance;
                    bestClass = cls;
                    bestEuclid = euclid;
                }
            }
        }
        if (!best || !keyToLink(size_t(best - links_.data()))) return moved;
        moved = true;
    }
    return moved;
}

// ---- selection and plain text ----

void FXQTextLayout::select(int32_t start, int32_t end) {
    // The start is the fixed end of the selection and may lie after the end; the readers put them
    // in order. Equal values mean that nothing is selected.
    selStart_ = start;
    selEnd_ = end;
    repaintRect(root_->rect);
}

bool FXQTextLayout::selectAt(int32_t x, int32_t y) {
    const int32_t p = positionAt(x, y);
    if (p < 0) return false;
    // The empty selection serves as the anchor: extendTo() keeps selStart_ and moves only the
    // other end.
    select(p, p);
    return true;
}

bool FXQTextLayout::extendTo(int32_t x, int32_t y) {
    const int32_t p = positionAt(x, y);
    // A point on no text leaves the selection as it was.
    if (p < 0) return false;
    select(selStart_, p);
    return true;
}

// Gives an edge of the segment that holds the position, not of the character, in layout
// coordinates. Bit 1 of the options asks for the right edge, bit 2 for the bottom. x and y are
// left alone when the position is on no line.
bool FXQTextLayout::pointOf(int32_t position, uint32_t options, int32_t& x, int32_t& y) const {
    for (const FXQLine& line : lines_)
        for (int32_t k = line.first; k <= line.last; ++k) {
            const FXQSegment& s = segments_[size_t(k)];
            if (position < s.start || position > s.end) continue;
            // A position at the end of a segment is left to the next one on the line; only the
            // last segment of a line answers for its own end.
            if (position == s.end && k < line.last) continue;
            x = (options & 1) ? s.x + s.width : s.x;
            y = (options & 2) ? line.bottom : line.top();
            return true;
        }
    return false;
}

namespace {

// Collects the text between a and z in document order, with a and z already in order. It holds
// references, so the text and the segments must outlive it.
struct PlainWalk {
    const std::u16string& text;
    const std::vector<FXQSegment>& segs;
    int32_t a, z;
    std::u16string out;

    void run(std::pair<int32_t, int32_t> r) {
        for (int32_t k = r.first; k < r.second; ++k) {
            const FXQSegment& s = segs[size_t(k)];
            const int32_t from = std::max(a, s.start), to = std::min(z, s.end);
            // The tab goes before the segment's own text. A range that starts right at the tab
            // segment gets none, so the result does not begin with a stray tab.
            if ((s.flags & FXQSegment::Tab) && s.start > a && s.start <= z) out += u'\t';
            if (from < to && !(s.flags & FXQSegment::Object)) out += Printable(text, from, to);
            if ((s.flags & FXQSegment::LineEnd) && s.end >= a && s.end < z) out += u'\n';
        }
    }
    void block(const Block& b) {
        if (Skipped(b)) return;
        // The runs lie between the children, so the code counts on one run more than there are
        // children. With two children the order is runs[0], child 0, runs[1], child 1, runs[2].
        for (size_t i = 0; i < b.children.size(); ++i) {
            if (i < b.runs.size()) run(b.runs[i]);
            block(*b.children[i]);
        }
        if (!b.runs.empty()) run(b.runs.back());
        // A cell ends with a space and a row with a line break, so cells "a" and "b" give "a b "
        // and then the break.
        if ((b.flags & F::Column) && b.end > a && b.start < z) out += u' ';
        // No second break is added when the text already ends with one, as when the last paragraph
        // of a row has just closed.
        if (((b.flags & F::Row) || (b.flags & F::Paragraph) == F::Paragraph) && b.end > a &&
            b.start < z && !(!out.empty() && out.back() == u'\n'))
            out += u'\n';
    }
};

}  // namespace

std::u16string FXQTextLayout::plainText(int32_t start, int32_t end) const {
    PlainWalk walk{text_, segments_, start, end, {}};
    walk.block(*root_);
    std::u16string& s = walk.out;
    // Trims the separators that the walk leaves at both ends; tabs are kept. A text of nothing but
    // blanks gives an empty string.
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\n'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::u16string FXQTextLayout::selectedText() const {
    // A selection dragged backwards has its start after its end, while plainText() expects them in
    // order.
    return plainText(std::min(selStart_, selEnd_), std::max(selStart_, selEnd_));
}
