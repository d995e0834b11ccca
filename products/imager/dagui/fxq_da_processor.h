// FXQDaProcessor: the GUI operation dispatcher bound to a browser of
// disk-administration objects. Its operations run with the layer's
// refreshes held back, and it refreshes the browser after a change. Its
// file-system manager (DaFsManager unless a subclass makes its own) offers
// only the file-system types the application allows.
#pragma once

#include <cstdint>
#include <memory>

#include "fox_supp/fxq_processor.h"
#include "processor/fs_manager.h"

class FXQBrowser;
class FXQDaProcessor;
class FXWindow;

class DaFsManager : public DaProcessor::FsManager {
public:
    explicit DaFsManager(FXQDaProcessor* processor) : processor_(processor) {}
    // Whether the application allows the type (a code of the layer's
    // file-system table).
    virtual bool isAllowed(uint32_t type) const;
    // A type the application refuses is not offered.
    bool accepts(uint32_t type) const override { return isAllowed(type); }
    FXQDaProcessor* processor() const { return processor_; }

private:
    FXQDaProcessor* processor_;
};

class FXQDaProcessor : public FXQProcessor {
    FXDECLARE(FXQDaProcessor)
public:
    FXQDaProcessor(FXQBrowser* browser, FXObject* target, uint32_t message);
    ~FXQDaProcessor() override;

    // The operation runs with the layer's refreshes held back one level.
    int32_t runOperation(FXQProcessorOperation* operation, void* data) override;
    // The window dialogs of the operations are owned by.
    virtual FXWindow* getOwnerWindow() const;
    // The manager a subclass makes; none here, so DaFsManager is used.
    virtual DaProcessor::FsManager* createFsManager() { return nullptr; }

    // Made on first use.
    DaProcessor::FsManager* getFsManager();
    bool hasFsManager() const { return fsManager_ != nullptr; }
    // Writes the pending changes, releases the layer's locks and asks the
    // browser for a full update.
    void refreshBrowser();
    FXQBrowser* getBrowser() const { return browser_; }

protected:
    FXQDaProcessor() = default;

private:
    FXQBrowser* browser_ = nullptr;
    std::unique_ptr<DaProcessor::FsManager> fsManager_;
};
