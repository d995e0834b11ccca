// The dialog of one partition operation (create, format or change): its
// fields edit the layer's open operation context directly, OK is enabled
// once a remembered value differs from the layer's, and Cancel drops the
// context unapplied with the commands that planned it, so that the journal
// is as it was before the context was opened.
// A field's change refreshes the values at once; the choice lists follow
// on a chore, after the field's own handler has returned.
#pragma once

#include <cstdint>
#include <map>

#include "fox_supp/fxq_operation_dialog.h"
#include "processor/batch/batch.h"
#include "processor/object.h"

class FXQDaOperationDialog : public FXQOperationDialog {
    FXDECLARE(FXQDaOperationDialog)
public:
    static constexpr uint32_t kAlwaysAccept = 0x80000000u;
    static constexpr uint32_t kFirstField = 71, kLastField = 81, kDeferredRefresh = 83;

    FXQDaOperationDialog(FXWindow* owner, const FXString& title, FXImage* icon,
                         const Processor::AutoRef<Processor::Operation>& operation,
                         uint32_t options);
    ~FXQDaOperationDialog() override;

    void destroy() override;
    // The layer's value of the id, kept to compare with later.
    void remember(uint32_t id);
    virtual bool isModified();
    // The fields re-read the layer; the union of the masks is kept and
    // given to them once more on the deferred refresh.
    virtual void refresh(uint32_t mask);
    void refresh() override { refresh(0xFFFFFFFFu); }
    // Cancelled (0): the operation context is dropped, never carried out.
    int32_t execute(uint32_t placement = PLACEMENT_OWNER) override;
    // Called with the union of the masks before the deferred refresh.
    virtual void onDeferredRefresh(uint32_t mask) { (void)mask; }

    uint32_t getMask() const { return mask_; }
    const Processor::AutoRef<Processor::Operation>& getOperation() const { return operation_; }
    int32_t onFieldChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onChore(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQDaOperationDialog() = default;

private:
    void dropChore();

    Processor::AutoRef<Processor::Operation> operation_;
    uint32_t options_ = 0;
    uint32_t mask_ = 0;
    FXChoreHandle chore_ = nullptr;
    std::map<uint32_t, uint64_t> snapshot_;
};
