// Objects made from a key value. A sub-factory holds a list of creators,
// each with one parameter of some value type, and picks the creator for a
// key by the key's type: the creator whose parameter takes exactly that
// type, else the only creator of the list, else the only creator of the
// key's type class (numbers, texts, ...), else one that takes any value.
#pragma once

#include <cstdint>

#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/reflection.h"
#include "processor/variant.h"

namespace Processor {

// A creator: its contained interfaces are its parameters (the sub-factory
// uses the first, which must be the only one); Create makes the object from
// the values the parameters hold.
class IfaceCreator : public virtual IfaceContainer {
    PROCESSOR_INTERFACE(IfaceCreator, IID::IfaceCreator, IfaceContainer)
public:
    // Empty when the creator cannot make the object.
    virtual AutoRef<Interface> Create() = 0;
};

class IfaceSubFactory : public virtual Interface {
    PROCESSOR_INTERFACE(IfaceSubFactory, IID::IfaceSubFactory)
public:
    // The object made from the key, or empty when no creator takes it.
    // Errors of the creators and of their parameters pass through.
    virtual AutoRef<Interface> Create(const Variant& key) = 0;
};

// A sub-factory over a creator list (the contained interfaces of creators
// that offer IfaceCreator; others are skipped). The factory keeps the list
// alive through a member reference, so cycles between the two are
// collected.
AutoRef<IfaceSubFactory> CreateIfaceSubFactory(const AutoRef<IfaceContainer>& creators);

// The type class of a variant type number, as the selection compares them:
// 0 interfaces, 1 numbers, 2 texts, 3 dates, 4 binaries, 5 booleans, 6 any
// value, 7 errors, 8 empty and everything else.
uint32_t VariantTypeClass(uint32_t type) noexcept;

}  // namespace Processor
