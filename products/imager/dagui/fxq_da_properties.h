// "Properties" of a disk, a partition or a free region: the operation of a
// disk processor (id 62), its dialog and the property view that builds the
// page tree and, for a partition, runs the layer's file-system check once on
// a worker while a bar creeps forward.
//
// Rules of the check:
// - The hooks it installs (the layer's progress hook, the storage layer's
//   lock progress and its read-error question, which answers "go on past
//   the failed read") are restored on every way out, a check that throws
//   included: a later backup or restore must never skip read errors
//   silently.
// - The layer's lock is released and the completion step runs on every way
//   out, so closing the dialog never waits for a check that has ended.
// - Progress is worked out in 64 bits; a report with a total of 0 moves
//   nothing.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_processor.h"
#include "fox_supp/fxq_property_dialog.h"
#include "fox_supp/fxq_property_view.h"
#include "processor/error.h"
#include "toolkit/fx_app.h"

class FXQDaBrowser;
class FXQDaProcessor;

class FXQDaOperation : public FXQProcessorOperation {
public:
    FXQDaOperation(uint32_t id, FXQProcessor* processor) : FXQProcessorOperation(id, processor) {}
    virtual int32_t execute(void* data) = 0;
    virtual int32_t updateState(FXObject* sender, void* data) = 0;
    // The processor's refresh after the operation.
    virtual void finish();

    int32_t run(void* data) override { return execute(data); }
    void update(FXObject* sender, void* data) override { updateState(sender, data); }
};

class FXQDaProperties : public FXQDaOperation {
public:
    static constexpr uint32_t kId = 62;
    explicit FXQDaProperties(FXQDaProcessor* processor);
    int32_t execute(void* data) override;
    int32_t updateState(FXObject* sender, void* data) override;
};

class FXQDaPropertyView : public FXQPropertyView {
    FXDECLARE(FXQDaPropertyView)
public:
    enum : uint32_t { TimerId = 64, StartId = 65 };
    static constexpr uint32_t kTickMs = 500;
    static constexpr uint32_t kCreepLimit = 89;

    FXQDaPropertyView(FXWindow* parent, FXQDaBrowser* browser, FXObject* target, uint32_t options);
    ~FXQDaPropertyView() override;

    void create() override;
    // Rebuilds the tree for 0x11 and refills the page for 0x400.
    using FXQPropertyView::refresh;
    void refresh(uint32_t mask);
    // The base's status row is the check's bar.
    void showStatus() override;
    void hideStatus() override;
    void startCheck() { showStatus(); }
    void stopCheck() { hideStatus(); }
    // A progress report of the check (GUI thread).
    virtual void onProgress(void* object, uint8_t flag, uint32_t current, uint32_t total);
    // The worker's part of the check: runs the layer's check of the
    // current partition and answers the result of setting it.
    virtual uint64_t runCheck();

    bool running() const { return running_; }
    // A check of this view has run to its end (or failed).
    bool checkEnded() const { return checkEnded_; }
    bool timerPending() const { return timer_ != nullptr; }
    FXQDaBrowser* browser() const { return browser_; }
    FXObject* dialog() const { return dialog_; }
    // What the last check threw (none when it threw nothing).
    const Common::Error& checkError() const { return checkError_; }
    // The view whose check runs; null when none.
    static FXQDaPropertyView* current();

    int32_t onTimer(FXObject*, FXSelector, void*);
    int32_t onStart(FXObject*, FXSelector, void*);

protected:
    FXQDaPropertyView() = default;

private:
    static int32_t checkJob(void* self);
    static void progressRelay(void* object, uint8_t flag, uint32_t current, uint32_t total);
    void complete();
    void buildTree();

    FXQDaBrowser* browser_ = nullptr;
    // The dialog the view is a page of. It is not the window's target: a
    // composite hands unhandled keys to its target, and the dialog hands
    // them back down to its children.
    FXObject* dialog_ = nullptr;
    FXTimerHandle timer_ = nullptr;
    bool running_ = false;
    bool built_ = false;
    // The layer's cancel flag was set by closing during the check.
    bool cancelled_ = false;
    bool checkEnded_ = false;
    Common::Error checkError_;
};

class FXQDaPropertiesDialog : public FXQPropertyDialog {
    FXDECLARE(FXQDaPropertiesDialog)
public:
    FXQDaPropertiesDialog(FXWindow* owner, FXQDaBrowser* browser, const FXString& title,
                          const FXString& description, FXImage* icon, uint32_t options);
    ~FXQDaPropertiesDialog() override;
    FXQPropertyView* createView(FXComposite* parent) override;
    FXQDaPropertyView* daView() const;

    static constexpr uint32_t kPageNumber = 5;

protected:
    FXQDaPropertiesDialog() = default;

private:
    FXQDaBrowser* browser_ = nullptr;

public:
    FXQDaBrowser* browser() const { return browser_; }
};
