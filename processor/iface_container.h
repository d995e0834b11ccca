// An object that contains interfaces and lists them through an iterator: the
// members of a member list, the parameters of a method, the items of a folder
// holder.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/interface_ids.h"
#include "processor/object.h"

namespace Processor {

class IfaceContainer : public virtual Interface {
    PROCESSOR_INTERFACE(IfaceContainer, IID::IfaceContainer)
public:
    // A new iterator over the contained interfaces, standing on the first
    // one. The argument is reserved: callers pass 0.
    virtual std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t reserved) = 0;
};

}  // namespace Processor
