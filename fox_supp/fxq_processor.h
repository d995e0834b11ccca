// The GUI operation dispatcher: command and update messages of widgets
// (menu items, buttons) with ids 61 to 1061 are turned into calls of the
// operation registered for the id. A target, when set, sees every such
// message first (as its own message id with the id as data) and may take
// it. An id without operation is not handled, and the widget that asks for
// its update is told to disable itself.
//
// The processor owns its operations from their registration on: an
// operation that replaces another under the same id takes over its
// messages, and the one replaced stays owned and goes with the processor.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "toolkit/fx_id.h"

class FXQProcessor;

class FXQProcessorOperation {
public:
    // Registers itself in the processor under the id.
    FXQProcessorOperation(uint32_t id, FXQProcessor* processor);
    FXQProcessorOperation(const FXQProcessorOperation&) = delete;
    FXQProcessorOperation& operator=(const FXQProcessorOperation&) = delete;
    virtual ~FXQProcessorOperation();

    virtual int32_t run(void* data) = 0;
    virtual void update(FXObject* sender, void* data) = 0;

    uint32_t getId() const { return id_; }
    FXQProcessor* getProcessor() const { return processor_; }
    // Tells the sender to enable itself when on, else to disable itself.
    static void enable(FXObject* sender, bool on);

private:
    friend class FXQProcessor;
    uint32_t id_;
    FXQProcessor* processor_;
};

class FXQProcessor : public FXId {
    FXDECLARE(FXQProcessor)
public:
    static constexpr uint32_t kFirstId = 61;
    static constexpr uint32_t kLastId = 1061;

    FXQProcessor(FXApp* app, FXObject* target, uint32_t message);
    ~FXQProcessor() override;

    virtual int32_t onUpdate(uint32_t id, FXObject* sender, void* data);
    virtual int32_t onCommand(uint32_t id, void* data);
    virtual int32_t runOperation(FXQProcessorOperation* operation, void* data);
    virtual bool contains(uint32_t id) const;
    virtual bool query() const { return false; }

    FXQProcessorOperation* find(uint32_t id) const;
    FXObject* getTarget() const { return target_; }
    void setTarget(FXObject* target, uint32_t message) {
        target_ = target;
        message_ = message;
    }

    int32_t onMapUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onMapCommand(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQProcessor() = default;

private:
    friend class FXQProcessorOperation;
    void enter(FXQProcessorOperation* operation);
    void leave(FXQProcessorOperation* operation);

    FXObject* target_ = nullptr;
    uint32_t message_ = 0;
    std::map<uint32_t, FXQProcessorOperation*> operations_;
    std::vector<FXQProcessorOperation*> replaced_;
    bool closing_ = false;
};
