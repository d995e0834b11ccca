#include "processor/process_identity.h"

#include <mutex>

#include "processor/random.h"
#include "processor/utilities_guid.h"

namespace Processor {
namespace {

struct Identity {
    std::recursive_mutex mutex;
    String text;
};

// Never destroyed: traces from late static destructors still ask for it.
Identity& TheIdentity() {
    static Identity* id = new Identity;
    return *id;
}

}  // namespace

int32_t MakeProcessGuid(String& text) {
    Guid g;
    RandomBytes(g.bytes, sizeof g.bytes);
    text = String(FormatGuid(g).c_str());
    return text.length();
}

String GetProcessGuid() {
    Identity& id = TheIdentity();
    std::lock_guard<std::recursive_mutex> lock(id.mutex);
    if (id.text.isEmpty()) MakeProcessGuid(id.text);
    return id.text;
}

void SetProcessGuid(const String& text) {
    Identity& id = TheIdentity();
    std::lock_guard<std::recursive_mutex> lock(id.mutex);
    id.text = text;
}

}  // namespace Processor
