// A key layout file loaded as the keyboard loads it, then every key number
// pressed and released in several modifier states with a dead key pending,
// so that a record the check let through past the file's end shows. The
// input is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/event_queue.h"
#include "graphics/keyboard.h"

namespace {

class FuzzKeyboard : public GrSmartKeyboard {
public:
    uint32_t getLeds() override { return 0; }
    void setLeds(uint32_t) override {}
    bool keyPending() override { return false; }
    void readKey(GrEvent&) override {}
};

volatile int32_t g_sink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    FuzzKeyboard kb;
    if (!kb.loadLayoutsFrom(file)) return 0;
    for (uint32_t state : {0u, 1u, 2u, 0x10u, 0x12u, 0x20u, 0x21u}) {
        for (uint32_t code = 0; code < 256; ++code) {
            kb.state = state;
            GrEvent e;
            kb.processScancode(e, uint8_t(code));
            g_sink = e.keysym + e.text[0] + e.text[1];
        }
        kb.nextLayout();
    }
    for (GrKeyLayout* l = kb.first; l; l = l->next)
        for (uint32_t ch = 0; ch < 0x200; ch += 13) g_sink = int32_t(l->keysymForChar(ch));
    return 0;
}
