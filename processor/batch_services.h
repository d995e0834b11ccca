// What scripts, progress and batches need of the operation contexts and of
// the process identity: the message sink of operations and the process's
// identifier text. Only the parts used here are declared; the full
// messenger (trace defaults of Log and LogReply, operation contexts) lives
// with the operation contexts.
#pragma once

#include <cstdint>

#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

// One message for the user: filled by the code that raises it, read by
// messengers.
struct DaTextRecord {
    uint32_t key = 0;   // names the message to Dismiss
    uint32_t code = 0;  // trace module (upper 16 bits) and code
    String text;
    String details;
    uint32_t flags = 0;  // kind (bits 0-2), log (bit 4), answers (bits 5-17), default (20-21)
    String title;
    String further;
};

class Messenger : public virtual Interface {
    PROCESSOR_INTERFACE(Messenger, IID::Messenger)
public:
    // The answer bit of the reply, 0 for none.
    virtual uint32_t Show(const DaTextRecord& message) = 0;
    virtual void Log(const DaTextRecord&) {}
    virtual void LogReply(const DaTextRecord&, uint32_t) {}
    virtual void Dismiss(uint32_t key) = 0;
    virtual void DismissAll() = 0;
};

// The identifier text of the running process: made on first use, kept until
// set again.
String GetProcessGuid();
void SetProcessGuid(const String& text);

}  // namespace Processor
