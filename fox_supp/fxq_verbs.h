// The GUI's verb dispatch. Every menu command, tool bar button and mark-up
// link names a verb of a verb processor (processor/batch/verb_processor.h).
// A widget that fires one has the processor's core as its target and the
// verb's identifier (1 to 10000) as its selector id; the core answers the
// update and command messages of those ids.
//
// A verb either has a handler of the application (RegisterHandler), which
// runs when the widget fires and sets the widget's state through an
// FXQVerbControl, or is bound to a toolkit target and message id
// (bindVerb; bindVerbRef reads the target through a slot at every use, so
// a panel may come and go). A bound verb runs the same way whether a widget
// fires it or a script or a link executes it through the processor: the
// delegator then sends the command to the core under the GUI lock, on the
// calling thread, with no sender, so a verb never loops back into the
// processor.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "processor/batch/verb_processor.h"
#include "toolkit/fx_object.h"

class FXQorvaneApp;

// The widget commands a control sends (type MsgCommand, no data).
namespace FXQVerbCommand {
constexpr uint32_t Hide = 1;
constexpr uint32_t Show = 2;
constexpr uint32_t ToggleShown = 3;
constexpr uint32_t Disable = 7;
constexpr uint32_t Enable = 8;
constexpr uint32_t Uncheck = 9;
constexpr uint32_t Check = 10;
constexpr uint32_t ClearRadioMark = 11;
constexpr uint32_t SetRadioMark = 12;
}  // namespace FXQVerbCommand

// The highest verb id a widget can fire.
constexpr uint32_t kFXQLastWidgetVerb = 10000;

class FXQVerbProcessorCore : public FXObject {
    FXDECLARE(FXQVerbProcessorCore)
public:
    FXQVerbProcessorCore();
    ~FXQVerbProcessorCore() override;

    Processor::VerbProcessor& inner() { return *inner_; }
    void bind(uint32_t id, FXObject* target, uint32_t selectorId);
    void bindRef(uint32_t id, FXObject** slot, uint32_t selectorId);
    bool findBinding(uint32_t id, FXObject*& target, uint32_t& selectorId) const;

    int32_t onUpdVerb(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdVerb(FXObject* sender, FXSelector sel, void* data);

private:
    struct Fixed {
        FXObject* target;
        uint32_t selectorId;
    };
    struct ByRef {
        FXObject** slot;
        uint32_t selectorId;
    };
    std::map<uint32_t, Fixed> fixed_;
    std::map<uint32_t, ByRef> byRef_;
    Processor::RefPtr<Processor::VerbProcessor> inner_;
};

class FXQVerbProcessor : public Processor::VerbProcessor {
    PROCESSOR_IMPLEMENTS(Processor::VerbProcessor)
public:
    explicit FXQVerbProcessor(FXQorvaneApp* app);
    ~FXQVerbProcessor() override;
    FXQVerbProcessor(const FXQVerbProcessor&) = delete;
    FXQVerbProcessor& operator=(const FXQVerbProcessor&) = delete;

    uint32_t RegisterHandler(const std::string& name, Processor::VerbHandler* handler) override;
    uint32_t GetVerbId(const std::string& name) override;
    int32_t Execute(const std::string& name, const std::string& verb_string) override;
    // By identifier the parameter text is not passed on; callers that need
    // it execute by name.
    int32_t Execute(uint32_t id, const std::string& verb_string) override;
    void Update(const std::string& name, Processor::VerbControl& control) override;
    void Update(uint32_t id, Processor::VerbControl& control) override;
    void SetDelegate(Processor::VerbProcessor* delegate) override;
    Processor::AutoRef<Processor::VerbProcessor> GetDelegate() override;

    virtual int32_t executeById(uint32_t id);
    virtual void updateById(uint32_t id, Processor::VerbControl& control);

    // Binds the verb to a target (or to the target a slot holds at each
    // use) and selector id; binding again replaces handler and entry.
    void bindVerb(const std::string& name, FXObject* target, uint32_t selectorId);
    void bindVerbRef(const std::string& name, FXObject** slot, uint32_t selectorId);
    bool findBinding(uint32_t id, FXObject*& target, uint32_t& selectorId) const;

    // The target every verb widget names.
    FXQVerbProcessorCore* getCore() const { return core_; }
    FXQorvaneApp* getApp() const { return app_; }

private:
    FXQVerbProcessorCore* core_;
    FXQorvaneApp* app_;
};

// The handler of a bound verb: turns execute and update into messages to
// the core, under the GUI lock on the calling thread.
class FXQVerbHandlerDelegator : public Processor::VerbHandler {
public:
    FXQVerbHandlerDelegator(FXQVerbProcessorCore* core, FXQorvaneApp* app, uint32_t id)
        : core_(core), app_(app), id_(id) {}
    int32_t Execute(const std::string& verb_string) override;
    void Update(Processor::VerbControl& control) override;
    virtual int32_t sendCommand(void* data);
    virtual int32_t sendUpdate(void* data);

private:
    FXQVerbProcessorCore* core_;
    FXQorvaneApp* app_;
    uint32_t id_;
};

// Sets the state of the widget that asked, by the widget's own commands.
class FXQVerbControl : public Processor::VerbControl {
public:
    explicit FXQVerbControl(FXObject* widget) : widget_(widget) {}
    void Enable(bool on) override;
    void Check(bool on) override;
    void Determine(bool on) override;
    void Show(bool on) override;

private:
    void send(uint32_t id);
    FXObject* widget_;
};
