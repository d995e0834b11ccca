/*
 * Turns the kernel command line into a StartRequest that says how tessar starts.
 * ReadKernelStartRequest collects the bytes and passes them to ReadStartRequest, which looks for
 * the markers in order and cuts the values from between them. A file that cannot be opened, or a
 * line without the index marker, gives the default interactive request, while Refuse builds the
 * one that carries a reason.
 */
#include "products/tessar/kernel_command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "processor/platform.h"

namespace Tessar {

namespace {

// The leading blank belongs to each marker, so "x/index:" does not match; the blank put before the
// line lets a marker match at its very start.
constexpr std::string_view kIndex = " /index:";
constexpr std::string_view kFile = " /file:";
constexpr std::string_view kVolumes = " /volumes:";

StartRequest Refuse(std::string why) {
    StartRequest r;
    r.mode = StartRequest::Mode::Refused;
    r.why = std::move(why);
    return r;
}

// An optional sign and the leading digits; no digits give 0. False when
// the value does not fit 32 bits (it would wrap into another image).
bool IndexValue(std::string_view text, int32_t& out) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t value = 0;
    // Negative numbers reach one further: "-2147483648" passes and "2147483648" is refused.
    // Testing after each digit also keeps the 64-bit value from overflowing on a long run of
    // digits.
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX);
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > limit) return false;
    }
    out = int32_t(negative ? -value : value);
    return true;
}

}  // namespace

StartRequest ReadStartRequest(std::string_view kernelText) {
    if (kernelText.size() > kCommandLineLimit) kernelText = kernelText.substr(0, kCommandLineLimit);
    std::string line = " ";
    line.append(kernelText);
    if (!kernelText.empty() && kernelText.back() == '\n')
        line.back() = ' ';
    else
        line.push_back(' ');
    // The closing blank is the end of the last value, not part of it.
    const size_t end = line.size() - 1;

    const size_t index = line.find(kIndex);
    if (index == std::string::npos) return {};
    const size_t indexText = index + kIndex.size();
    // The search starts behind the index marker, so an earlier /file: does not count. For
    // "/index:3 /file:/a.img /volumes:1-2" the cuts give 3, "/a.img" and "1-2".
    const size_t file = line.find(kFile, indexText);
    if (file == std::string::npos || file >= end)
        return Refuse("the kernel command line gives /index: without the parameter /file:");
    StartRequest r;
    r.mode = StartRequest::Mode::Prepare;
    if (!IndexValue(std::string_view(line).substr(indexText, file - indexText), r.index))
        return Refuse("the /index: of the kernel command line does not fit 32 bits");
    const size_t path = file + kFile.size();
    const size_t volumes = line.find(kVolumes, path);
    if (volumes != std::string::npos && volumes < end) {
        r.file = line.substr(path, volumes - path);
        r.hasVolumes = true;
        const size_t list = volumes + kVolumes.size();
        // A marker with nothing behind it gives an empty list, yet hasVolumes stays true, which
        // keeps it distinct from no marker at all.
        r.volumes = list < end ? line.substr(list, end - list) : std::string();
    } else {
        r.file = path < end ? line.substr(path, end - path) : std::string();
    }
    return r;
}

StartRequest ReadKernelStartRequest() {
    const int fd = ::open(Platform::Path("/proc/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(kCommandLineLimit, '\0');
    size_t got = 0;
    // A read may return less than asked, so it repeats until the buffer is full or the file ends.
    // An interrupted read is tried again; another error keeps what came so far.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    text.resize(got);
    return ReadStartRequest(text);
}

}  // namespace Tessar
