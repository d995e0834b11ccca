/*
 * Maps verb names to numeric identifiers, then runs or updates the handler stored under an
 * identifier or hands the verb to a delegate processor. Calls by name first look up or enter the
 * name, then share ExecuteVerb and UpdateVerb with calls by identifier. The processor owns its
 * handlers, and one replaced during its own call is deleted only when that call ends. A member
 * list query presents the same verbs as methods; lists, iterators and methods hold a reference to
 * the processor, and invoking a method goes back through Execute.
 */
#include "processor/batch/verb_processor.h"

#include <map>
#include <set>
#include <vector>

#include "processor/errors_base.h"
#include "processor/gc/member_ref.h"
#include "processor/mutex.h"

namespace Processor {

namespace {

// The one parameter of a verb method: the verb string.
class VerbParameter final : public Parameter {
    PROCESSOR_IMPLEMENTS(Parameter)
public:
    std::string GetName() override { return "verbString"; }
    MemberType GetType() override { return {Variant::TIdentifier, 0}; }
    Variant GetDefault() override { return Variant::FromText(""); }
    uint32_t GetFlags() override { return 1; }
    Variant GetValue() override { return Variant::FromIdentifier(value_); }
    // The text is converted to an identifier before it is stored, and it stays for later calls of
    // Invoke until it is set again.
    bool SetValue(const Variant& value) override {
        value_ = value.ConvertTo(Variant::TIdentifier).AsIdentifier();
        return true;
    }

    const std::string& Text() const noexcept { return value_; }

private:
    std::string value_;
};

}  // namespace

// Handlers are held as raw pointers that this class deletes, so code that takes one out of
// handlers_ has to pass it to Drop.
class VerbProcessorImpl final : public VerbProcessor, public ProtectedObject {
public:
    VerbProcessorImpl() = default;
    ~VerbProcessorImpl() override;

    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override;
    MetaClass* GetMetaClass() override { return InterfaceMetaClass<VerbProcessor>::Instance(); }

    uint32_t RegisterHandler(const std::string& name, VerbHandler* handler) override;
    uint32_t GetVerbId(const std::string& name) override;
    // An unseen name is entered here, so even a call that finds no handler and returns 0 uses up
    // an identifier.
    int32_t Execute(const std::string& name, const std::string& verb_string) override {
        return ExecuteVerb(GetVerbId(name), verb_string);
    }
    int32_t Execute(uint32_t id, const std::string& verb_string) override {
        return ExecuteVerb(id, verb_string);
    }
    void Update(const std::string& name, VerbControl& control) override {
        UpdateVerb(GetVerbId(name), control);
    }
    void Update(uint32_t id, VerbControl& control) override { UpdateVerb(id, control); }
    void SetDelegate(VerbProcessor* delegate) override;
    AutoRef<VerbProcessor> GetDelegate() override { return delegate_.Get(); }

    virtual int32_t ExecuteVerb(uint32_t id, const std::string& verb_string);
    virtual void UpdateVerb(uint32_t id, VerbControl& control);
    virtual VerbHandler* FindHandler(uint32_t id);

    // The first name with this identifier; false when none has it.
    bool NameOf(uint32_t id, std::string* name) const;
    const std::map<std::string, uint32_t>& Names() const noexcept { return names_; }
    // The identifier of a known name, 0 when unknown (nothing is entered).
    uint32_t FindVerbId(const std::string& name) const;

private:
    // Marks a handler as running for the length of one call, so that a
    // replacement registered meanwhile does not delete it under the call.
    class Busy {
    public:
        // The count starts at 0 for a handler not yet running; a handler that executes its own
        // verb again brings it to 2.
        Busy(VerbProcessorImpl* p, VerbHandler* h) : p_(p), h_(h) { ++p_->running_[h_]; }
        // Runs on a normal return and also when the handler throws, so the count stays balanced.
        ~Busy() { p_->CallEnded(h_); }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        VerbProcessorImpl* p_;
        VerbHandler* h_;
    };

    bool Stored(VerbHandler* h) const;
    // A handler taken out of the map: deleted now, or when its last running
    // call ends, unless another verb still holds it.
    void Drop(VerbHandler* h);
    void CallEnded(VerbHandler* h) noexcept;

    // Entries are only added, so identifiers run from 1 to the size of the map without gaps, and 0
    // is free to mean unknown.
    std::map<std::string, uint32_t> names_;
    // Keyed by identifier; the same handler may stand under several, so it may be deleted only
    // once none of them holds it.
    std::map<uint32_t, VerbHandler*> handlers_;
    MemberRef<VerbProcessor> delegate_{this};
    // Calls in progress for each handler; CallEnded removes the entry when the count reaches 0.
    std::map<VerbHandler*, uint32_t> running_;
    // Handlers no longer in handlers_ whose call is still running; CallEnded deletes them.
    std::set<VerbHandler*> retired_;
};

namespace {

// A verb as a method with its one parameter.
class VerbProcessorMethod final : public Method {
    PROCESSOR_IMPLEMENTS(Method)
public:
    VerbProcessorMethod(VerbProcessorImpl* processor, std::string name, uint32_t id)
        : processor_(processor), name_(std::move(name)), id_(id) {
        parameter_raw_ = new VerbParameter;
        parameter_ = parameter_raw_;
    }

    // The range is the single field parameter_raw_, from its address to one past it, so it lies
    // inside this method object.
    std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t) override {
        return std::make_unique<StlIterator<VerbParameter*, Parameter>>(&parameter_raw_,
                                                                        &parameter_raw_ + 1);
    }
    AutoRef<ParameterInfo> GetParameterInfo() override {
        return AutoRef<ParameterInfo>(parameter_raw_);
    }
    uint32_t GetParameterCount() override { return 1; }
    // The verb is run by identifier at the time of the call, so a handler or delegate set after
    // this object was made is the one used. The signed result is stored as unsigned: -1 becomes
    // 0xffffffff.
    bool Invoke(Variant& result) override {
        int32_t r = processor_->Execute(id_, parameter_raw_->Text());
        result = Variant::FromULong(uint32_t(r));
        return true;
    }
    uint32_t GetId() override { return id_; }
    std::string GetName() override { return name_; }
    MemberType GetType() override { return {Variant::TBool, 0}; }
    AutoRef<Parameter> GetParameter() override { return AutoRef<Parameter>(parameter_raw_); }

private:
    RefPtr<VerbProcessorImpl> processor_;
    std::string name_;
    MemberRef<VerbParameter> parameter_{this};
    // The parameter as the one-element range the parameter iterator walks;
    // kept alive by parameter_.
    VerbParameter* parameter_raw_ = nullptr;
    uint32_t id_;
};

// The processor's verbs in byte-wise order of their names.
class VerbMemberListIterator final : public InterfaceIterator {
public:
    explicit VerbMemberListIterator(VerbProcessorImpl* processor)
        : processor_(processor), names_(&processor->Names()), at_(names_->begin()) {}

    void StepBack() override {
        if (at_ != names_->begin()) --at_;
    }
    void StepForward() override {
        if (at_ != names_->end()) ++at_;
    }
    bool HasCurrent() const override { return at_ != names_->end(); }
    // Each call builds a new method object with its own parameter text, so text set on one is not
    // seen through the next.
    AutoRef<Interface> Current() override {
        if (at_ == names_->end()) return AutoRef<Interface>();
        return AutoRef<Interface>::FromTyped(static_cast<Method*>(
            new VerbProcessorMethod(processor_.Get(), at_->first, at_->second)));
    }

private:
    RefPtr<VerbProcessorImpl> processor_;
    const std::map<std::string, uint32_t>* names_;
    std::map<std::string, uint32_t>::const_iterator at_;
};

class VerbMemberList final : public MemberList {
    PROCESSOR_IMPLEMENTS(MemberList)
public:
    explicit VerbMemberList(VerbProcessorImpl* processor) : processor_(processor) {}

    std::unique_ptr<InterfaceIterator> CreateIterator(uint32_t) override {
        return std::make_unique<VerbMemberListIterator>(processor_.Get());
    }
    std::string GetName() override { return "Processor:VerbProcessor"; }
    AutoRef<Member> GetMember(uint32_t id) override {
        std::string name;
        if (!processor_->NameOf(id, &name)) return AutoRef<Member>();
        return AutoRef<Member>(new VerbProcessorMethod(processor_.Get(), name, id));
    }
    // Uses FindVerbId rather than GetVerbId, so asking for an unknown name gives an empty
    // reference and does not enter it.
    AutoRef<Member> GetMember(const std::string& name) override {
        uint32_t id = processor_->FindVerbId(name);
        if (!id) return AutoRef<Member>();
        return AutoRef<Member>(new VerbProcessorMethod(processor_.Get(), name, id));
    }
    AutoRef<MemberList> GetMemberList() override { return AutoRef<MemberList>(this); }

private:
    RefPtr<VerbProcessorImpl> processor_;
};

}  // namespace

VerbProcessorImpl::~VerbProcessorImpl() {
    // Each handler once, even one stored for several verbs.
    std::set<VerbHandler*> owned;
    // The set removes duplicates: a handler stored for two verbs appears twice in handlers_ but is
    // deleted once. Both containers are emptied before the first delete, so neither lists a
    // handler that is being destroyed.
    for (auto& [id, h] : handlers_) owned.insert(h);
    handlers_.clear();
    for (VerbHandler* h : retired_) owned.insert(h);
    retired_.clear();
    for (VerbHandler* h : owned) delete h;
    delegate_ = nullptr;
}

AutoRef<Interface> VerbProcessorImpl::QueryInterfaceExact(uint32_t id, const MetaClass* exact) {
    // Every query makes a new list object, so two queries give different pointers. The list refers
    // to the processor but the processor does not keep the list, so no reference cycle arises.
    if (id == IID::MemberList) {
        MetaClass* mc = InterfaceMetaClass<MemberList>::Instance();
        if (exact && exact != mc) return EmptyRef();
        return AutoRef<Interface>::FromTyped(static_cast<MemberList*>(new VerbMemberList(this)));
    }
    if (id == IID::VerbProcessor) {
        MetaClass* mc = InterfaceMetaClass<VerbProcessor>::Instance();
        if (!exact || exact == mc)
            return AutoRef<Interface>::FromTyped(static_cast<VerbProcessor*>(this));
    }
    return EmptyRef();
}

uint32_t VerbProcessorImpl::GetVerbId(const std::string& name) {
    auto it = names_.find(name);
    if (it != names_.end()) return it->second;
    // With two names entered the next one gets 3. This stays unique only as long as names are not
    // removed from the map.
    const uint32_t id = uint32_t(names_.size()) + 1;
    names_.emplace(name, id);
    return id;
}

uint32_t VerbProcessorImpl::FindVerbId(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? 0 : it->second;
}

// A linear search, because the map is keyed by name. When nothing matches, *name is left as it
// was.
bool VerbProcessorImpl::NameOf(uint32_t id, std::string* name) const {
    for (const auto& [n, i] : names_)
        if (i == id) {
            *name = n;
            return true;
        }
    return false;
}

bool VerbProcessorImpl::Stored(VerbHandler* h) const {
    for (const auto& [id, stored] : handlers_)
        if (stored == h) return true;
    return false;
}

// Call this after the map has been changed, since Stored must see the new state. If h served verbs
// 1 and 2 and only 1 was replaced, it is still found under 2 and kept.
void VerbProcessorImpl::Drop(VerbHandler* h) {
    if (!h || Stored(h)) return;
    auto it = running_.find(h);
    if (it != running_.end() && it->second > 0) {
        retired_.insert(h);
        return;
    }
    retired_.erase(h);
    delete h;
}

// Only the outermost call frees the handler: with two nested calls the count goes from 2 to 1 and
// returns, then to 0 and deletes it if it was retired.
void VerbProcessorImpl::CallEnded(VerbHandler* h) noexcept {
    auto it = running_.find(h);
    if (it == running_.end()) return;
    if (--it->second > 0) return;
    running_.erase(it);
    if (retired_.erase(h) && !Stored(h)) delete h;
}

uint32_t VerbProcessorImpl::RegisterHandler(const std::string& name, VerbHandler* handler) {
    const uint32_t id = GetVerbId(name);
    VerbHandler*& slot = handlers_[id];
    // Copied before the slot is overwritten, and before erase below, which leaves the slot
    // reference dangling.
    VerbHandler* old = slot;
    if (old == handler) return id;  // the stored handler again: nothing to free
    slot = handler;
    if (!handler) handlers_.erase(id);
    // A handler registered anew after it was retired is owned again.
    if (handler) retired_.erase(handler);
    // Comes last, when the map already holds the new state: the old handler's destructor may run
    // in here.
    Drop(old);
    return id;
}

void VerbProcessorImpl::SetDelegate(VerbProcessor* delegate) {
    RefPtr<VerbProcessorImpl> self(this);
    // Refuse a chain that leads back here: every verb would go round it.
    for (AutoRef<VerbProcessor> p(delegate); p; p = p->GetDelegate()) {
        if (static_cast<Interface*>(p.Get()) == static_cast<Interface*>(this))
            throw Processor::Error(
                Common::Location(0x3b7e52d1, 0x6a0f93c4), Err::VerbDelegateCycle,
                "The delegate's chain of verb processors leads back to this one.");
    }
    delegate_ = delegate;
}

// A missing entry and a null one look the same to the caller: no handler.
VerbHandler* VerbProcessorImpl::FindHandler(uint32_t id) {
    auto it = handlers_.find(id);
    return it == handlers_.end() ? nullptr : it->second;
}

int32_t VerbProcessorImpl::ExecuteVerb(uint32_t id, const std::string& verb_string) {
    AutoRef<VerbProcessor> delegate;
    {
        RefPtr<VerbProcessorImpl> self(this);
        delegate = delegate_.Get();
    }
    std::string name;
    // The verb goes on by name because the delegate numbers its own names: "save" may be 1 here
    // and 2 there. An identifier without a name falls through, finds no handler and gives 0.
    if (delegate && NameOf(id, &name)) return delegate->Execute(name, verb_string);

    // A handler may drop the last outside reference to this processor.
    RefPtr<VerbProcessorImpl> self(this);
    VerbHandler* h = FindHandler(id);
    if (!h) return 0;
    // Declared after self so that it is destroyed first; its destructor still needs the processor,
    // which may go when self is released.
    Busy busy(this, h);
    return h->Execute(verb_string);
}

void VerbProcessorImpl::UpdateVerb(uint32_t id, VerbControl& control) {
    RefPtr<VerbProcessorImpl> self(this);
    AutoRef<VerbProcessor> delegate = delegate_.Get();
    if (delegate) {
        std::string name;
        // Unlike the case without a delegate, an identifier that has no name leaves the control
        // untouched instead of disabling it.
        if (NameOf(id, &name)) delegate->Update(name, control);
        return;
    }
    VerbHandler* h = FindHandler(id);
    if (!h) {
        control.Enable(false);
        return;
    }
    Busy busy(this, h);
    h->Update(control);
}

RefPtr<VerbProcessor> CreateVerbProcessor() {
    return RefPtr<VerbProcessor>(new VerbProcessorImpl);
}

}  // namespace Processor
