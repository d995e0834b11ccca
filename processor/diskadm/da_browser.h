// The browser of the object view: computer -> disks -> regions. Every step
// saves and restores the selection, and its selections are browsing, so a
// walk never changes the caller's selection or the command journal.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/browser.h"
#include "processor/diskadm/da_objects.h"

namespace DaProcessor {

class BrowserIterator : public Processor::Browser::Iterator {
public:
    explicit BrowserIterator(Processor::BrowserItem* source);

    void StepBack() override {}
    void StepForward() override { Next(); }
    bool HasCurrent() const override { return static_cast<bool>(current_); }
    AutoRef<Processor::BrowserItem> CurrentBrowserItem() override {
        return AutoRef<Processor::BrowserItem>(current_.Raw());
    }
    AutoRef<BrowserItem> CurrentItem() { return current_; }
    void Next();

private:
    void NextDisk(Computer* computer);
    void NextHolder(Disk* disk);

    AutoRef<BrowserItem> current_;
    AutoRef<Processor::BrowserItem> source_;
    uint32_t last_disk_ = 0;
    // Once at the end, the walk stays there.
    bool ended_ = false;
};

class DaBrowser : public Processor::Browser {
    PROCESSOR_IMPLEMENTS(Processor::Browser)
public:
    using Processor::Browser::CreateIterator;
    std::unique_ptr<Processor::InterfaceIterator> CreateIterator(
        Processor::Interface* source) override;
};

}  // namespace DaProcessor
