// The volume list of the kernel command line, from any bytes: an accepted
// list holds only values of 32 bits, no more than the text has tokens, and
// written back with commas it reads as the same list; a refused one is
// empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/flitback/volume_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<int32_t> volumes{-1};
    if (!Flitback::ParseVolumes(text, volumes)) {
        if (!volumes.empty()) std::abort();
        return 0;
    }
    size_t tokens = 1;
    for (char c : text) tokens += c == ',';
    if (volumes.size() > tokens) std::abort();
    std::string again;
    for (int32_t v : volumes) {
        if (v < 0) std::abort();
        again += std::to_string(v) + ",";
    }
    std::vector<int32_t> reread;
    if (!Flitback::ParseVolumes(again, reread) || reread != volumes) std::abort();
    return 0;
}
