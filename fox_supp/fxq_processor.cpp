#include "fox_supp/fxq_processor.h"

#include <algorithm>

#include "toolkit/fx_window.h"

namespace {

using P = FXQProcessor;

const FXMapEntry kProcessorMap[] = {
    FXMAPFUNCS(MsgUpdate, FXQProcessor::kFirstId, FXQProcessor::kLastId, P, onMapUpdate),
    FXMAPFUNCS(MsgCommand, FXQProcessor::kFirstId, FXQProcessor::kLastId, P, onMapCommand),
};

}  // namespace

FXIMPLEMENT(FXQProcessor, FXId, kProcessorMap, sizeof(kProcessorMap) / sizeof(kProcessorMap[0]))

FXQProcessorOperation::FXQProcessorOperation(uint32_t id, FXQProcessor* processor)
    : id_(id), processor_(processor) {
    if (processor_) processor_->enter(this);
}

FXQProcessorOperation::~FXQProcessorOperation() {
    if (processor_) processor_->leave(this);
}

void FXQProcessorOperation::enable(FXObject* sender, bool on) {
    if (sender)
        sender->handleMessage(nullptr, FXSEL(MsgCommand, on ? FXWindow::Enable : FXWindow::Disable),
                              nullptr);
}

FXQProcessor::FXQProcessor(FXApp* app, FXObject* target, uint32_t message)
    : FXId(app), target_(target), message_(message) {}

FXQProcessor::~FXQProcessor() {
    closing_ = true;
    for (auto& [id, operation] : operations_) {
        operation->processor_ = nullptr;
        delete operation;
    }
    operations_.clear();
    for (FXQProcessorOperation* operation : replaced_) {
        operation->processor_ = nullptr;
        delete operation;
    }
    replaced_.clear();
}

void FXQProcessor::enter(FXQProcessorOperation* operation) {
    auto it = operations_.find(operation->id_);
    if (it != operations_.end() && it->second != operation) {
        // Still owned: it may be reached by its own code later, and goes
        // with the processor.
        replaced_.push_back(it->second);
        it->second = operation;
        return;
    }
    operations_[operation->id_] = operation;
}

void FXQProcessor::leave(FXQProcessorOperation* operation) {
    if (closing_) return;
    auto it = operations_.find(operation->id_);
    if (it != operations_.end() && it->second == operation) operations_.erase(it);
    replaced_.erase(std::remove(replaced_.begin(), replaced_.end(), operation), replaced_.end());
}

FXQProcessorOperation* FXQProcessor::find(uint32_t id) const {
    auto it = operations_.find(id);
    return it == operations_.end() ? nullptr : it->second;
}

bool FXQProcessor::contains(uint32_t id) const {
    return find(id) != nullptr;
}

int32_t FXQProcessor::onUpdate(uint32_t id, FXObject* sender, void* data) {
    if (target_ && target_->handleMessage(this, FXSEL(MsgUpdate, message_),
                                          reinterpret_cast<void*>(uintptr_t(id))))
        return 1;
    if (FXQProcessorOperation* operation = find(id))
        operation->update(sender, data);
    else
        FXQProcessorOperation::enable(sender, false);
    return 1;
}

int32_t FXQProcessor::onCommand(uint32_t id, void* data) {
    if (target_ && target_->handleMessage(this, FXSEL(MsgCommand, message_),
                                          reinterpret_cast<void*>(uintptr_t(id))))
        return 1;
    FXQProcessorOperation* operation = find(id);
    if (!operation) return 0;
    return runOperation(operation, data);
}

int32_t FXQProcessor::runOperation(FXQProcessorOperation* operation, void* data) {
    return operation->run(data);
}

int32_t FXQProcessor::onMapUpdate(FXObject* sender, FXSelector sel, void* data) {
    return onUpdate(FXSELID(sel), sender, data);
}

int32_t FXQProcessor::onMapCommand(FXObject*, FXSelector sel, void* data) {
    return onCommand(FXSELID(sel), data);
}
