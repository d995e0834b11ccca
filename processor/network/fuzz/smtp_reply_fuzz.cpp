// Server replies fed to the reply scanner as the client reads them, in
// pieces the input chooses: the first byte seeds the cuts, the rest is what
// the server sent. What must hold: the answer does not depend on how the
// text was cut; a complete reply ends at a line end inside the text, with a
// code from 200 to 599 that its last line starts with; the scan never goes
// back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "processor/network/smtp_reply.h"

using Network::Smtp::ReplyScan;
using Network::Smtp::ScanReply;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t cut = data[0] | 1u;
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);

    size_t whole_scanned = 0;
    int whole_code = 0;
    const ReplyScan whole = ScanReply(all, whole_scanned, whole_code);

    std::string read;
    size_t scanned = 0;
    int code = 0;
    ReplyScan scan = ReplyScan::More;
    size_t at = 0;
    while (scan == ReplyScan::More && at < all.size()) {
        cut = cut * 1103515245u + 12345u;
        size_t n = 1 + (cut >> 16) % 64;
        if (n > all.size() - at) n = all.size() - at;
        read.append(all.substr(at, n));
        at += n;
        const size_t before = scanned;
        scan = ScanReply(read, scanned, code);
        if (scanned < before || scanned > read.size()) std::abort();
    }
    if (at == all.size() || scan != ReplyScan::More) {
        if (scan != whole || scanned != whole_scanned) std::abort();
    }
    if (scan == ReplyScan::Complete) {
        if (code != whole_code || code < 200 || code > 599) std::abort();
        if (scanned < 5 || read.compare(scanned - 2, 2, "\r\n") != 0) std::abort();
        const size_t start = read.rfind("\r\n", scanned - 3);
        const size_t line = start == std::string::npos ? 0 : start + 2;
        if (std::to_string(code) != read.substr(line, 3)) std::abort();
    }
    return 0;
}
