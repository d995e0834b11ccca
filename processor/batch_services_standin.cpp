// Stand-in for the process identity until the tracing layer's own version
// is joined: a random identifier made once under a lock.
#include <mutex>

#include "processor/batch_services.h"
#include "processor/utilities_guid.h"

namespace Processor {
namespace {
std::mutex& IdentityMutex() {
    static std::mutex m;
    return m;
}
String& IdentityText() {
    static String text;
    return text;
}
}  // namespace

String GetProcessGuid() {
    std::lock_guard<std::mutex> lock(IdentityMutex());
    String& text = IdentityText();
    if (text.isEmpty()) {
        Guid g;
        if (NewGuid(g, 0)) text = String(FormatGuid(g).c_str());
    }
    return text;
}

void SetProcessGuid(const String& value) {
    std::lock_guard<std::mutex> lock(IdentityMutex());
    IdentityText() = value;
}

}  // namespace Processor
