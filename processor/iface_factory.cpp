/*
 * Turns a key into an object by choosing one creator from a container and running it. Create walks
 * the container once, trying creators whose single parameter has exactly the key's type as it
 * meets them and remembering fallbacks for afterwards. The fallbacks go from the only creator
 * present, to the only one of the key's type class, to the first that takes a variant. A key
 * reaches a creator only through its parameter, which is set just before the creator runs.
 */
#include "processor/iface_factory.h"

#include <memory>

#include "processor/gc/member_ref.h"

namespace Processor {

// Types with the same number can stand in for each other when no exact match produced an object: a
// TLong key (1) can go to a TDouble parameter (1), but not to a TString one (2). Unlisted types
// all share 8, so they match one another.
uint32_t VariantTypeClass(uint32_t type) noexcept {
    switch (type) {
        case Variant::TInterface:
            return 0;
        case Variant::TDouble:
        case Variant::TLong:
        case Variant::TULong:
        case Variant::TLong64:
        case Variant::TULong64:
            return 1;
        case Variant::TString:
        case Variant::TIdentifier:
            return 2;
        case Variant::TDate:
            return 3;
        case Variant::TBinary:
            return 4;
        case Variant::TBool:
            return 5;
        case Variant::TVariant:
            return 6;
        case Variant::TError:
            return 7;
        default:
            return 8;
    }
}

namespace {

// The one parameter of a creator, or empty when it has none, more than one,
// or its first does not offer Parameter.
AutoRef<Parameter> SoleParameter(IfaceCreator& creator, bool require_single) {
    std::unique_ptr<InterfaceIterator> it = creator.CreateIterator(0);
    if (!it || !it->HasCurrent()) return AutoRef<Parameter>();
    AutoRef<Parameter> p = it->Current().Query<Parameter>();
    if (!p) return p;
    // Without require_single, further parameters are ignored and the first is returned.
    if (require_single) {
        it->StepForward();
        if (it->HasCurrent()) return AutoRef<Parameter>();
    }
    return p;
}

// Hands the key to the creator's parameter and asks it for the object.
AutoRef<Interface> CallCreator(IfaceCreator& creator, Parameter& parameter, const Variant& key) {
    const MemberType type = parameter.GetType();
    // An interface parameter gets the key as the interface it declares; a key that lacks it ends
    // the call before the creator runs.
    if (type.type == Variant::TInterface) {
        AutoRef<Interface> wanted = key.QueryInterface(type.iid);
        if (!wanted) return AutoRef<Interface>();
        parameter.SetValue(Variant::FromInterface(wanted));
    } else {
        // The parameter converts as it needs; its answer is not consulted.
        parameter.SetValue(key);
    }
    return creator.Create();
}

AutoRef<Interface> CallCreator(IfaceCreator& creator, const Variant& key) {
    AutoRef<Parameter> p = SoleParameter(creator, false);
    if (!p) return AutoRef<Interface>();
    return CallCreator(creator, *p.Get(), key);
}

class IfaceSubFactoryImpl final : public IfaceSubFactory {
public:
    explicit IfaceSubFactoryImpl(IfaceContainer* creators) : creators_(this, creators) {}

    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override {
        MetaClass* mc = InterfaceMetaClass<IfaceSubFactory>::Instance();
        if (id == IID::IfaceSubFactory && (!exact || exact == mc))
            return AutoRef<Interface>::FromTyped(static_cast<IfaceSubFactory*>(this));
        return EmptyRef();
    }
    MetaClass* GetMetaClass() override { return InterfaceMetaClass<IfaceSubFactory>::Instance(); }

    AutoRef<Interface> Create(const Variant& key) override;

private:
    // Strong, so the factory keeps the list alive, while the collector can still reclaim the two
    // if they come to hold each other.
    MemberRef<IfaceContainer> creators_;
};

AutoRef<Interface> IfaceSubFactoryImpl::Create(const Variant& key) {
    AutoRef<IfaceContainer> list = creators_.Get();
    std::unique_ptr<InterfaceIterator> it = list->CreateIterator(0);  // empty list: null reference
    if (!it) return AutoRef<Interface>();

    const uint32_t key_type = key.Type();
    const uint32_t key_class = VariantTypeClass(key_type);
    AutoRef<IfaceCreator> sole, of_class, any;
    bool sole_unique = true, class_unique = true;

    for (; it->HasCurrent(); it->StepForward()) {
        AutoRef<IfaceCreator> c = it->Current().Query<IfaceCreator>();
        if (!c) continue;
        // The sole creator is kept only while it is the only one seen.
        if (sole_unique) sole_unique = false;
        // The first creator sets the flag back to true; a second finds sole taken and leaves it
        // false for good.
        if (!sole) {
            sole = c;
            sole_unique = true;
        }
        AutoRef<Parameter> p = SoleParameter(*c.Get(), true);
        if (!p) continue;
        const uint32_t t = p->GetType().type;
        if (t == key_type) {
            AutoRef<Interface> made = CallCreator(*c.Get(), *p.Get(), key);
            // An empty result does not end the search, and this creator still counts for the
            // fallbacks.
            if (made) return made;
        }
        // With a TLong key, one TDouble and one TULong creator rule each other out, leaving the
        // variant creator.
        if (VariantTypeClass(t) == key_class) {
            // Kept only while it is the only creator of the key's class.
            if (class_unique) class_unique = false;
            if (!of_class) {
                of_class = c;
                class_unique = true;
            }
        } else if (t == Variant::TVariant && !any) {
            any = c;
        }
    }

    // This answer is final even when empty, and extra parameters do not disqualify the creator
    // here.
    if (sole_unique && sole) return CallCreator(*sole.Get(), key);
    if (class_unique && of_class) {
        AutoRef<Interface> made = CallCreator(*of_class.Get(), key);
        if (made) return made;
    }
    if (any) return CallCreator(*any.Get(), key);
    return AutoRef<Interface>();
}

}  // namespace

AutoRef<IfaceSubFactory> CreateIfaceSubFactory(const AutoRef<IfaceContainer>& creators) {
    return AutoRef<IfaceSubFactory>(new IfaceSubFactoryImpl(creators.Raw()));
}

}  // namespace Processor
