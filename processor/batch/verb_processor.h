// The verb processor: named commands of the user interface ("create_image",
// a page switch, a help topic). Each verb name gets a small identifier the
// first time it is seen (1, 2, 3 ... in that order), has at most one handler
// that the processor owns, is executed by name or identifier, and can bring
// a widget's state up to date through its handler. A processor may hand its
// verbs on to a delegate, which then executes them and updates their widgets
// by name.
//
// Asked for MemberList, a processor lists its verbs as methods with one text
// parameter "verbString" (see reflection.h).
//
// A processor is used by one thread at a time (the GUI thread).
#pragma once

#include <cstdint>
#include <string>

#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/reflection.h"

namespace Processor {

// The user interface's state of one widget.
class VerbControl {
public:
    virtual void Enable(bool on) = 0;
    virtual void Check(bool on) = 0;
    virtual void Determine(bool on) = 0;
    virtual void Show(bool on) = 0;
    virtual ~VerbControl() = default;
};

// The command behind one verb, implemented by the user interface.
class VerbHandler {
public:
    virtual ~VerbHandler() = default;
    virtual int32_t Execute(const std::string& verb_string) = 0;
    virtual void Update(VerbControl& control) = 0;
};

class VerbProcessor : public virtual Interface {
    PROCESSOR_INTERFACE(VerbProcessor, IID::VerbProcessor)
public:
    // Stores the handler for the verb (entering the name when new) and
    // returns its identifier; the processor owns the handler from now on. A
    // handler it replaces is deleted, once no call of it is running and no
    // other verb still uses it; registering the stored handler again keeps it.
    virtual uint32_t RegisterHandler(const std::string& name, VerbHandler* handler) = 0;
    // The identifier of the name, entering it when unknown.
    virtual uint32_t GetVerbId(const std::string& name) = 0;
    // The handler's result; 0 when the verb has no handler.
    virtual int32_t Execute(const std::string& name, const std::string& verb_string) = 0;
    virtual int32_t Execute(uint32_t id, const std::string& verb_string) = 0;
    // Asks the verb's handler to set the control's state; a verb without a
    // handler (and without a delegate) shows as disabled.
    virtual void Update(const std::string& name, VerbControl& control) = 0;
    virtual void Update(uint32_t id, VerbControl& control) = 0;
    // Hands every verb known by name on to another processor (none: back to
    // the own handlers). A delegate whose chain leads back to this processor
    // is refused with Err::VerbDelegateCycle and nothing changes.
    virtual void SetDelegate(VerbProcessor* delegate) = 0;
    // The current delegate, or empty.
    virtual AutoRef<VerbProcessor> GetDelegate() = 0;
};

// The only way to make a verb processor: empty, without a delegate.
RefPtr<VerbProcessor> CreateVerbProcessor();

}  // namespace Processor
