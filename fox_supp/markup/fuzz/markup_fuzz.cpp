// Fuzz target of the mark-up parser and layout: an input is UTF-16 mark-up
// (little-endian pairs of bytes). Whatever the source, parsing ends, the
// text holds no protection mark, every style run, block, link and anchor
// lies inside the text, every object stands on its placeholder; the
// document lays out at two widths with every segment inside the text and
// every line naming its own segments, and hit tests and link steps end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fox_supp/markup/fxq_text_layout.h"

namespace {

void CheckBlock(const Block& b, int32_t length) {
    if (b.start < 0 || b.end < b.start || b.end > length) std::abort();
    for (const auto& child : b.children) {
        if (child->parent != &b) std::abort();
        CheckBlock(*child, length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string source;
    for (size_t i = 0; i + 1 < size; i += 2) source += char16_t(data[i] | (data[i + 1] << 8));
    FXQTextLayout layout;
    layout.setText(source);
    const std::u16string& text = layout.text();
    const int32_t length = int32_t(text.size());
    if (text.find(char16_t(0xF800)) != std::u16string::npos) std::abort();
    for (const auto& [position, style] : layout.runs())
        if (position < 0 || position > length) std::abort();
    CheckBlock(layout.root(), length);
    for (const FXQLinkRecord& l : layout.links())
        if (l.start < 0 || l.end < l.start || l.end > length) std::abort();
    for (const FXQLinkRecord& a : layout.anchors())
        if (a.start < 0 || a.end < a.start || a.end > length) std::abort();
    for (const auto& [position, object] : layout.primitives())
        if (position < 0 || position >= length || text[size_t(position)] != char16_t(0xF805) ||
            !object->block)
            std::abort();
    for (int32_t width : {300, 17}) {
        layout.layout(width);
        const auto& segs = layout.segments();
        for (const FXQSegment& seg : segs)
            if (seg.start < 0 || seg.end < seg.start || seg.end > length) std::abort();
        for (const FXQLine& line : layout.lines())
            if (line.first < 0 || line.last < line.first || line.last >= int32_t(segs.size()) ||
                line.height < 0)
                std::abort();
        for (int32_t y = 0; y < 64; y += 7) {
            layout.hoverAt(5, y);
            (void)layout.positionAt(5, y);
            (void)layout.tooltipAt(5, y);
        }
        layout.nextLink();
        layout.moveLink(8, 3);
        (void)layout.plainText(0, length);
    }
    return 0;
}
