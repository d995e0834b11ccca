// Reflection interfaces: an object shows its members (methods with their
// parameters) so that generic services can find and call them by name. The
// verb processor shows its verbs through them; the interface factories call
// creators through them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "processor/iface_container.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"
#include "processor/variant.h"

namespace Processor {

// The type of a member or parameter: the variant type number, and for
// TInterface the identifier of the interface it needs (else 0).
struct MemberType {
    uint32_t type = Variant::TEmpty;
    uint32_t iid = 0;

    friend bool operator==(const MemberType& a, const MemberType& b) {
        return a.type == b.type && a.iid == b.iid;
    }
};

class MemberList;
class Member;
class Parameter;
class ParameterInfo;

class MemberListInfo : public virtual IfaceContainer {
    PROCESSOR_INTERFACE(MemberListInfo, IID::MemberListInfo, IfaceContainer)
public:
    virtual std::string GetName() = 0;
    virtual uint32_t GetFlags() { return 0; }
    // Empty when no member has this identifier / name.
    virtual AutoRef<Member> GetMember(uint32_t id) = 0;
    virtual AutoRef<Member> GetMember(const std::string& name) = 0;
    virtual AutoRef<MemberList> GetMemberList() = 0;
};

class MemberList : public virtual MemberListInfo {
    PROCESSOR_INTERFACE(MemberList, IID::MemberList, MemberListInfo)
};

class Member : public virtual Interface {
    PROCESSOR_INTERFACE(Member, IID::Member)
public:
    virtual uint32_t GetId() = 0;
    virtual std::string GetName() = 0;
    virtual MemberType GetType() = 0;
};

// The contained interfaces of a method are its parameters.
class MethodInfo : public virtual IfaceContainer, public virtual Member {
    PROCESSOR_INTERFACE(MethodInfo, IID::MethodInfo, Member, IfaceContainer)
public:
    virtual AutoRef<ParameterInfo> GetParameterInfo() = 0;
    virtual uint32_t GetParameterCount() = 0;
};

class ParametrizedMember : public virtual Interface {
    PROCESSOR_INTERFACE(ParametrizedMember, IID::ParametrizedMember)
public:
    virtual AutoRef<Parameter> GetParameter() = 0;
};

class Method : public virtual MethodInfo, public virtual ParametrizedMember {
    PROCESSOR_INTERFACE(Method, IID::Method, MethodInfo, ParametrizedMember)
public:
    // Calls the method with the values its parameters hold; true when the
    // call was made. The method's errors pass through.
    virtual bool Invoke(Variant& result) = 0;
};

class ParameterInfo : public virtual Interface {
    PROCESSOR_INTERFACE(ParameterInfo, IID::ParameterInfo)
public:
    virtual std::string GetName() = 0;
    virtual MemberType GetType() = 0;
    virtual Variant GetDefault() = 0;
    virtual uint32_t GetFlags() = 0;
};

class Parameter : public virtual ParameterInfo {
    PROCESSOR_INTERFACE(Parameter, IID::Parameter, ParameterInfo)
public:
    virtual Variant GetValue() = 0;
    // True when the value was stored.
    virtual bool SetValue(const Variant& value) = 0;
};

// A member that has a value (a property).
class ValueMember : public virtual Interface {
    PROCESSOR_INTERFACE(ValueMember, IID::ValueMember)
public:
    virtual Variant GetValue() = 0;
};

// How messages name an object: its member "Name" gives the text (a TString
// value is appended; another value appends "<" and the list's name and ">";
// no such member or no value appends nothing). False, with nothing
// appended, when the object shows no member list.
bool MemberNameText(const AutoRef<Interface>& object, String& out);

// An iterator over a range of pointers to objects that offer interface I;
// each current item is given as I. It holds no reference: the range must
// outlive it.
template <class P, class I>
class StlIteratorBase : public InterfaceIterator {
public:
    StlIteratorBase(P* begin, P* end) noexcept : current_(begin), begin_(begin), end_(end) {}

    void StepBack() override {
        if (current_ != begin_) --current_;
    }
    void StepForward() override {
        if (current_ != end_) ++current_;
    }
    bool HasCurrent() const override { return current_ != end_; }
    AutoRef<Interface> Current() override {
        if (current_ == end_) return AutoRef<Interface>();
        return AutoRef<Interface>::FromTyped(static_cast<I*>(*current_));
    }

private:
    P* current_;
    P* begin_;
    P* end_;
};

template <class P, class I>
class StlIterator final : public StlIteratorBase<P, I> {
public:
    using StlIteratorBase<P, I>::StlIteratorBase;
};

}  // namespace Processor
