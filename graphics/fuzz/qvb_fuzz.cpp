// A QVB font file read as the bitmap font device reads it: the container
// with its font and glyph-set chunks, then every glyph's picture touched
// byte for byte, so that a picture the load let through past its data area
// shows. The input is the file.
#include <cstddef>
#include <cstdint>

#include "graphics/qvb_file.h"

namespace {

// Where the picture bytes go, so that the reads are not optimised away.
volatile uint8_t g_sink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    QVB_Container container;
    container.load(data, uint32_t(size));
    // What was read before a fault stays in the container and is used.
    for (const auto& font : container.fonts) {
        for (uint32_t code = 0; code < 0x10000; code += (code < 0x600 ? 1 : 97)) {
            const QVB_Glyph* g = font->glyph(code);
            if (!g || !g->bits || g->width <= 0 || g->height <= 0) continue;
            const uint64_t bytes = font->pictureBytes(uint32_t(g->width), uint32_t(g->height));
            uint8_t x = 0;
            for (uint64_t i = 0; i < bytes; ++i) x ^= g->bits[i];
            g_sink = x;
        }
    }
    return 0;
}
