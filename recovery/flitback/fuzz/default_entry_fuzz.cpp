// The default entry of a boot.ini read from an image, as the Flitback mode
// follows it to the Windows volume: whatever the text, an entry found names
// a partition from 1 to 9999 and a directory of that volume's root, never a
// parent folder or another device.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "recovery/flitback/windows_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t partition = 0;
    std::string directory;
    if (!Flitback::DefaultEntryOf(text, partition, directory)) return 0;
    if (partition == 0 || partition > 9999) std::abort();
    if (directory.size() < 2 || directory[0] != '\\') std::abort();
    if (directory.find("..") != std::string::npos || directory.find(':') != std::string::npos)
        std::abort();
    if (directory.size() > size) std::abort();
    return 0;
}
