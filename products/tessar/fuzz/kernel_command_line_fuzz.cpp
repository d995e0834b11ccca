// Fuzz target of the kernel command line reader: an input is the text of
// "/proc/cmdline". Whatever the bytes, the reader never reads past them,
// and what it gives back is made of them: a value never holds more than
// the part of the line the program reads, an interactive start is given
// exactly when no " /index:" stands in that part, and a refusal always
// says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "products/tessar/kernel_command_line.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Tessar::StartRequest r = Tessar::ReadStartRequest(text);
    const std::string_view read = text.substr(0, Tessar::kCommandLineLimit);
    // The reader puts a blank in front, so a marker may begin the line.
    const std::string line = " " + std::string(read);
    const bool asks = line.find(" /index:") != std::string::npos;
    using Mode = Tessar::StartRequest::Mode;
    Check((r.mode == Mode::Interactive) == !asks);
    Check(r.file.size() + r.volumes.size() <= read.size());
    if (r.mode == Mode::Refused) Check(!r.why.empty());
    if (r.mode != Mode::Prepare) Check(r.file.empty() && r.volumes.empty() && !r.hasVolumes);
    if (r.mode == Mode::Prepare) {
        // Both values are pieces of the line as it was given.
        Check(read.find(r.file) != std::string_view::npos);
        Check(read.find(r.volumes) != std::string_view::npos);
        Check(r.hasVolumes || r.volumes.empty());
    }
    return 0;
}
