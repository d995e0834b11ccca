#include "recovery/flitback/volume_list.h"

namespace Flitback {

namespace {
bool TokenValue(std::string_view token, int32_t& value) {
    size_t at = 0;
    while (at < token.size() && (token[at] == ' ' || token[at] == '\t')) ++at;
    int64_t v = 0;
    for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; ++at) {
        v = v * 10 + (token[at] - '0');
        if (v > INT32_MAX) return false;
    }
    value = int32_t(v);
    return true;
}
}  // namespace

bool ParseVolumes(std::string_view text, std::vector<int32_t>& out) {
    out.clear();
    for (size_t from = 0; from <= text.size();) {
        size_t to = text.find(',', from);
        if (to == std::string_view::npos) to = text.size();
        if (to > from) {
            int32_t value = 0;
            if (!TokenValue(text.substr(from, to - from), value)) {
                out.clear();
                return false;
            }
            out.push_back(value);
        }
        from = to + 1;
    }
    return true;
}

}  // namespace Flitback
