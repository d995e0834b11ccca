// The browser of a tree of objects: it hands out iterators over the
// children of an object (or, without one, over the browser's own root).
#pragma once

#include <cstdint>
#include <memory>

#include "processor/browser_item.h"
#include "processor/iface_container.h"
#include "processor/interface_ids.h"

namespace Processor {

class Browser : public virtual IfaceContainer {
    PROCESSOR_INTERFACE(Browser, IID::Browser, IfaceContainer)
public:
    class IteratorBase : public InterfaceIterator {};

    // Every browser iterator answers Current with a clone of its item, so a
    // caller may keep what it got while the walk goes on.
    class Iterator : public IteratorBase {
    public:
        AutoRef<Interface> Current() override {
            AutoRef<BrowserItem> item = CurrentBrowserItem();
            if (!item) return {};
            return AutoRef<Interface>(item->Clone());
        }
        virtual AutoRef<BrowserItem> CurrentBrowserItem() = 0;
    };

    std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t) override {
        return CreateIterator(static_cast<Interface*>(nullptr));
    }
    // Over the children of source; null: over the browser's root.
    virtual std::unique_ptr<InterfaceIterator> CreateIterator(Interface* source) {
        (void)source;
        return nullptr;
    }
};

}  // namespace Processor
