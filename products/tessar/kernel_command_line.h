// The kernel command line's say over how tessar starts. Parameters
// " /index:", " /file:" and " /volumes:" (each after a blank, in that
// order) ask for the preparation step of a restored system instead of the
// shell window; without " /index:" the program starts interactively.
//
// The line is read as the kernel gives it: at most 2045 bytes, a blank put
// in front and at the end (a closing newline becomes that blank). Each
// value runs to the next marker; the last one runs to the end of the line
// but not into the closing blank, which belongs to no value. A line that
// asks for the preparation step but cannot be followed (no " /file:", an
// index that does not fit 32 bits) is refused with a reason: the program
// then ends without touching a disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Tessar {

// The most the program reads of the kernel command line.
constexpr size_t kCommandLineLimit = 2045;

struct StartRequest {
    enum class Mode { Interactive, Prepare, Refused };
    Mode mode = Mode::Interactive;
    int32_t index = 0;        // the image index (Prepare)
    std::string file;         // the archive file path (Prepare)
    bool hasVolumes = false;  // a volume list was given (Prepare)
    std::string volumes;      // its text, as given
    std::string why;          // the reason (Refused)
};

// Reads the text as it came from "/proc/cmdline" (only the first 2045
// bytes count).
StartRequest ReadStartRequest(std::string_view kernelText);

// Reads "/proc/cmdline" through the platform root; a missing or unreadable
// file starts interactively.
StartRequest ReadKernelStartRequest();

}  // namespace Tessar
