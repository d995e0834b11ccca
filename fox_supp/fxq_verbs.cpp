/*
 * Sends a verb identifier either to the toolkit target bound to it or to the handler registered
 * with the inner verb processor. Widget messages enter at the core, which tries its two binding
 * tables first and then the inner processor. Calls through FXQVerbProcessor enter at the inner
 * processor, and for a bound verb its delegator brings them back to the core without a sender.
 * That missing sender is what stops a command from circling between the two.
 */
#include "fox_supp/fxq_verbs.h"

#include "fox_supp/fxq_app.h"

namespace C = FXQVerbCommand;

namespace {

const FXMapEntry kVerbCoreMap[] = {
    FXMAPFUNCS(MsgUpdate, 1, kFXQLastWidgetVerb, FXQVerbProcessorCore, onUpdVerb),
    FXMAPFUNCS(MsgCommand, 1, kFXQLastWidgetVerb, FXQVerbProcessorCore, onCmdVerb),
};

}  // namespace

// The 2 is the number of entries in kVerbCoreMap and has to change with it.
FXIMPLEMENT(FXQVerbProcessorCore, FXObject, kVerbCoreMap, 2)

// --- core ---

FXQVerbProcessorCore::FXQVerbProcessorCore() : inner_(Processor::CreateVerbProcessor()) {}

FXQVerbProcessorCore::~FXQVerbProcessorCore() = default;

void FXQVerbProcessorCore::bind(uint32_t id, FXObject* target, uint32_t selectorId) {
    fixed_[id] = Fixed{target, selectorId};
    // An identifier stays in one table at a time, so the last binding made is the one in force.
    byRef_.erase(id);
}

void FXQVerbProcessorCore::bindRef(uint32_t id, FXObject** slot, uint32_t selectorId) {
    byRef_[id] = ByRef{slot, selectorId};
    // findBinding looks in fixed_ first, so a fixed entry left here would hide the new slot.
    fixed_.erase(id);
}

// True means the identifier is bound, even if the target comes back null because the slot is
// missing or empty. On false both outputs keep what the caller put in them.
bool FXQVerbProcessorCore::findBinding(uint32_t id, FXObject*& target, uint32_t& selectorId) const {
    if (auto f = fixed_.find(id); f != fixed_.end()) {
        target = f->second.target;
        selectorId = f->second.selectorId;
        return true;
    }
    if (auto r = byRef_.find(id); r != byRef_.end()) {
        // The slot is read at each lookup, so the pointer variable it names must live as long as
        // the binding.
        target = r->second.slot ? *r->second.slot : nullptr;
        selectorId = r->second.selectorId;
        return true;
    }
    return false;
}

int32_t FXQVerbProcessorCore::onUpdVerb(FXObject* sender, FXSelector sel, void* data) {
    const uint32_t id = FXSELID(sel);
    FXObject* target = nullptr;
    uint32_t selectorId = 0;
    if (findBinding(id, target, selectorId)) {
        // A slot that holds nothing: handled, the widget stays as it is.
        if (!target) return 1;
        // Only the identifier is exchanged: with verb 12 bound to selector id 40, the target gets
        // MsgUpdate with 40 and the same sender and data, so it can answer the widget directly.
        return target->handleMessage(sender, FXSEL(MsgUpdate, selectorId), data);
    }
    FXQVerbControl control(sender);
    inner_->Update(id, control);
    return 1;
}

// An empty slot does not end a command here as it ends an update: with a sender it goes on to the
// inner processor, and the delegator's call that comes back without one answers 0. A bound
// target's answer is reduced to 1 or 0.
int32_t FXQVerbProcessorCore::onCmdVerb(FXObject* sender, FXSelector sel, void* data) {
    const uint32_t id = FXSELID(sel);
    FXObject* target = nullptr;
    uint32_t selectorId = 0;
    if (findBinding(id, target, selectorId) && target)
        return target->handleMessage(sender, FXSEL(MsgCommand, selectorId), data) ? 1 : 0;
    // Without a sender the command came from the processor itself (a bound
    // verb): it ends here rather than going round again.
    if (!sender) return 0;
    return inner_->Execute(id, std::string());
}

// --- processor ---

FXQVerbProcessor::FXQVerbProcessor(FXQorvaneApp* app)
    : core_(new FXQVerbProcessorCore()), app_(app) {}

FXQVerbProcessor::~FXQVerbProcessor() {
    // Delegators keep the core as a plain pointer, so none of them may run after this.
    delete core_;
}

uint32_t FXQVerbProcessor::RegisterHandler(const std::string& name,
                                           Processor::VerbHandler* handler) {
    return core_->inner().RegisterHandler(name, handler);
}

uint32_t FXQVerbProcessor::GetVerbId(const std::string& name) {
    return core_->inner().GetVerbId(name);
}

int32_t FXQVerbProcessor::Execute(const std::string& name, const std::string& verb_string) {
    return core_->inner().Execute(name, verb_string);
}

int32_t FXQVerbProcessor::Execute(uint32_t id, const std::string&) {
    return executeById(id);
}

void FXQVerbProcessor::Update(const std::string& name, Processor::VerbControl& control) {
    core_->inner().Update(name, control);
}

void FXQVerbProcessor::Update(uint32_t id, Processor::VerbControl& control) {
    core_->inner().Update(id, control);
}

void FXQVerbProcessor::SetDelegate(Processor::VerbProcessor* delegate) {
    core_->inner().SetDelegate(delegate);
}

Processor::AutoRef<Processor::VerbProcessor> FXQVerbProcessor::GetDelegate() {
    return core_->inner().GetDelegate();
}

int32_t FXQVerbProcessor::executeById(uint32_t id) {
    // The binding tables are not consulted here; a bound verb is reached through the delegator
    // that bindVerb registered under its name.
    return core_->inner().Execute(id, std::string());
}

void FXQVerbProcessor::updateById(uint32_t id, Processor::VerbControl& control) {
    core_->inner().Update(id, control);
}

void FXQVerbProcessor::bindVerb(const std::string& name, FXObject* target, uint32_t selectorId) {
    // The delegator and the core's table must share this identifier: the delegator sends it and
    // the core looks it up.
    const uint32_t id = GetVerbId(name);
    RegisterHandler(name, new FXQVerbHandlerDelegator(core_, app_, id));
    core_->bind(id, target, selectorId);
}

void FXQVerbProcessor::bindVerbRef(const std::string& name, FXObject** slot, uint32_t selectorId) {
    const uint32_t id = GetVerbId(name);
    RegisterHandler(name, new FXQVerbHandlerDelegator(core_, app_, id));
    core_->bindRef(id, slot, selectorId);
}

bool FXQVerbProcessor::findBinding(uint32_t id, FXObject*& target, uint32_t& selectorId) const {
    return core_->findBinding(id, target, selectorId);
}

// --- delegator ---

int32_t FXQVerbHandlerDelegator::Execute(const std::string& verb_string) {
    // The message takes a pointer that is not const, so it gets a copy that lasts for the call. A
    // bound target therefore finds a std::string behind its data on this path, but the widget's
    // own data when a widget fires the verb.
    std::string copy = verb_string;
    return FXQCall(app_, &FXQorvaneApp::callLocked, this, &FXQVerbHandlerDelegator::sendCommand,
                   static_cast<void*>(&copy));
}

void FXQVerbHandlerDelegator::Update(Processor::VerbControl& control) {
    FXQCall(app_, &FXQorvaneApp::callLocked, this, &FXQVerbHandlerDelegator::sendUpdate,
            static_cast<void*>(&control));
}

int32_t FXQVerbHandlerDelegator::sendCommand(void* data) {
    // A bound command may open a dialog: the wait cursor of the caller
    // steps aside for the length of it.
    const uint32_t saved = app_->endWaitCursor(0);
    int32_t answer = 0;
    try {
        answer = core_->handleMessage(nullptr, FXSEL(MsgCommand, id_), data);
    } catch (...) {
        // The saved value is handed back on both ways out, so a command that throws does not leave
        // the caller without its wait cursor.
        app_->beginWaitCursor(saved | 0x40000000u);
        throw;
    }
    app_->beginWaitCursor(saved | 0x40000000u);
    return answer;
}

int32_t FXQVerbHandlerDelegator::sendUpdate(void* data) {
    // Here the target sees no sender and gets the VerbControl as its data, whereas a widget's
    // update brings the widget as sender.
    return core_->handleMessage(nullptr, FXSEL(MsgUpdate, id_), data);
}

// --- control ---

void FXQVerbControl::send(uint32_t id) {
    // The widget is null when an update reached the core without a sender; the state commands then
    // do nothing.
    if (widget_) widget_->handleMessage(nullptr, FXSEL(MsgCommand, id), nullptr);
}

void FXQVerbControl::Enable(bool on) {
    send(on ? C::Enable : C::Disable);
}

void FXQVerbControl::Check(bool on) {
    send(on ? C::Check : C::Uncheck);
}

void FXQVerbControl::Determine(bool on) {
    send(on ? C::SetRadioMark : C::ClearRadioMark);
}

void FXQVerbControl::Show(bool on) {
    send(on ? C::Show : C::Hide);
}
