#include "recovery/flitback/driver_placeholder.h"

#include <algorithm>
#include <cstring>

namespace Flitback {

bool IsPlaceholderDriver(const MemoryBlock& image) {
    if (!image.data || image.size == 0) return true;
    const auto* begin = static_cast<const char*>(image.data);
    const char* end = begin + image.size;
    const char* marker = kPlaceholderDriverMarker;
    const size_t length = std::strlen(marker);
    return std::search(begin, end, marker, marker + length) != end;
}

bool AnyPlaceholderDriver(const DriverImages& images) {
    return IsPlaceholderDriver(images.w2k) || IsPlaceholderDriver(images.nt4) ||
           IsPlaceholderDriver(images.x64);
}

}  // namespace Flitback
