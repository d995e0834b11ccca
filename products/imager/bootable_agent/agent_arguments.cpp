#include "products/imager/bootable_agent/agent_arguments.h"

namespace Tessarin {

void splitArguments(const std::string& text, std::vector<std::string>& words) {
    std::string word;
    bool in_word = false, quoted = false;
    for (const char c : text) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '"')
            quoted = true;
        else
            word += c;
    }
    if (in_word) words.push_back(std::move(word));
}

}  // namespace Tessarin
