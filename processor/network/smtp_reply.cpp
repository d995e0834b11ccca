#include "processor/network/smtp_reply.h"

namespace Network::Smtp {

ReplyScan ScanReply(std::string_view text, size_t& scanned, int& code) {
    for (;;) {
        const size_t end = text.find("\r\n", scanned);
        if (end == std::string_view::npos) return ReplyScan::More;
        const std::string_view line = text.substr(scanned, end - scanned);
        const auto digit = [&](size_t i) { return line[i] >= '0' && line[i] <= '9'; };
        if (line.size() < 3 || line[0] < '2' || line[0] > '5' || !digit(1) || !digit(2))
            return ReplyScan::Malformed;
        const char after = line.size() > 3 ? line[3] : ' ';
        if (after == '-') {
            scanned = end + 2;
            continue;
        }
        if (after != ' ') return ReplyScan::Malformed;
        code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        scanned = end + 2;
        return ReplyScan::Complete;
    }
}

}  // namespace Network::Smtp
