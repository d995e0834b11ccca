// The object model: reference-counted objects, interfaces asked for by a
// fixed 32-bit identifier through one meta-class per interface, and the
// references that carry them. No run-time type information is used: the
// compiler's own virtual-base conversions do every pointer adjustment.
//
// Declaring an interface:
//
//   class Browser : public virtual Processor::Interface {
//       PROCESSOR_INTERFACE(Browser, 0xa3580210)
//   public:
//       virtual int Count() = 0;
//   };
//
// An interface with base interfaces lists, after its identifier, the bases
// its query asks, in order: PROCESSOR_INTERFACE(Method, id, MethodInfo,
// ParametrizedMember).
//
// Implementing interfaces:
//
//   class BrowserImpl : public Browser, public Other {
//       PROCESSOR_IMPLEMENTS(Browser, Other)
//       ...
//   };
//
// The first interface named is the object's primary interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "processor/error.h"
#include "processor/errors_runtime.h"
#include "processor/gc/gc.h"

namespace Processor {

class Interface;
class MetaClass;
template <class T>
class InterfaceMetaClass;
template <class T>
class AutoRef;

// Raises the null-reference failure (0x10001, "Attempt to use null
// reference.").
[[noreturn]] void ThrowNullReference();

// The number is the object model facility's (processor/errors_runtime.h).
constexpr uint32_t kErrNullReference = Err::NullReference;

class RefObject {
public:
    RefObject() noexcept : count_(0), node_(nullptr) {}
    // A copy is a new object: it has its own count and no collector node.
    RefObject(const RefObject&) noexcept : count_(0), node_(nullptr) {}
    RefObject& operator=(const RefObject&) noexcept { return *this; }
    virtual ~RefObject();

    // Deletes the object unless the collector still keeps it.
    virtual int32_t Destroy();

    int32_t AddRef() const noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release() const noexcept {
        int32_t before = count_.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1) return const_cast<RefObject*>(this)->Destroy();
        return before - 1;
    }
    int32_t RefCount() const noexcept { return count_.load(std::memory_order_relaxed); }
    // Adds a reference unless the count has already reached zero (the
    // object is on its way out); weak references read through this.
    bool TryAddRef() const noexcept {
        int32_t c = count_.load(std::memory_order_relaxed);
        while (c > 0)
            if (count_.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) return true;
        return false;
    }

    GC::Node* CollectorNode() const noexcept { return node_.load(std::memory_order_acquire); }
    // Used by the collector when it creates the node (under the node mutex).
    void SetCollectorNode(GC::Node* node) const noexcept {
        node_.store(node, std::memory_order_release);
    }
    // The address the collector keys an object's node by.
    const void* CountAddress() const noexcept { return &count_; }

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

private:
    mutable std::atomic<int32_t> count_;
    mutable std::atomic<GC::Node*> node_;
};

template <class... T>
struct TypeList {};

// Base of every meta-class; all meta-classes of the process are kept on one
// list and deleted together at exit.
class MetaClass {
public:
    MetaClass() = default;
    MetaClass(const MetaClass&) = delete;
    MetaClass& operator=(const MetaClass&) = delete;
    virtual ~MetaClass() = default;

    virtual uint32_t GetId() const = 0;
    // Type-erased forms of the typed operations; p points to the interface
    // the meta-class describes.
    virtual AutoRef<Interface> CastErased(uint32_t id, void* p) = 0;
    virtual AutoRef<Interface> QueryObjectErased(uint32_t id, void* p) = 0;
    virtual RefObject* ToRefObjectErased(void* p) = 0;
    virtual int32_t AddRefErased(void* p) = 0;
    virtual int32_t ReleaseErased(void* p) = 0;

    MetaClass* Next() const noexcept { return next_; }

    // Pushes a new meta-class on the front of the process-wide list.
    static void Register(MetaClass* m) noexcept;
    static MetaClass* First() noexcept;
    static size_t Count() noexcept;
    // Deletes every registered meta-class; run once at exit after the
    // collector has stopped.
    static void DeleteAll() noexcept;

private:
    MetaClass* next_ = nullptr;
    // The singleton slot that points here; cleared when the meta-class is
    // deleted, so that a late use builds a new one instead of a dangling one.
    std::atomic<MetaClass*>* slot_ = nullptr;

public:
    void SetSlot(std::atomic<MetaClass*>* slot) noexcept { slot_ = slot; }
};

// The reference returned by every query: the answering interface's object,
// its meta-class and the pointer to that interface, so that the caller can
// turn it into the requested type without any run-time type information.
template <>
class AutoRef<Interface> {
public:
    AutoRef() noexcept = default;
    AutoRef(const AutoRef& o) noexcept : p_(o.p_), mc_(o.mc_), typed_(o.typed_) { Acquire(); }
    AutoRef(AutoRef&& o) noexcept : p_(o.p_), mc_(o.mc_), typed_(o.typed_) {
        o.p_ = nullptr;
        o.mc_ = nullptr;
        o.typed_ = nullptr;
    }
    template <class U>
    AutoRef(const AutoRef<U>& u) noexcept;
    template <class U>
    AutoRef(AutoRef<U>&& u) noexcept;
    ~AutoRef() { ReleaseHeld(); }

    AutoRef& operator=(const AutoRef& o) noexcept {
        AutoRef copy(o);
        Swap(copy);
        return *this;
    }
    AutoRef& operator=(AutoRef&& o) noexcept {
        AutoRef moved(std::move(o));
        Swap(moved);
        return *this;
    }

    // A reference to p as interface U (one reference added).
    template <class U>
    static AutoRef FromTyped(U* p) noexcept;
    // Takes over an existing reference.
    template <class U>
    static AutoRef AdoptTyped(U* p) noexcept;
    // Takes over an existing reference to the object as Interface (the
    // form member references to any object read back).
    static AutoRef Adopt(Interface* p) noexcept { return AdoptTyped<Interface>(p); }

    Interface* Get() const {
        if (!p_) ThrowNullReference();
        return p_;
    }
    Interface* operator->() const { return Get(); }
    Interface* Raw() const noexcept { return p_; }
    MetaClass* GetMetaClass() const noexcept { return mc_; }
    void* Typed() const noexcept { return typed_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // The object as U when the answering interface is U, else empty. A
    // colliding identifier does not fool it: the meta-class must match.
    template <class U>
    AutoRef<U> Cast() const noexcept;
    // Asks the object for U.
    template <class U>
    AutoRef<U> Query() const;

    void Reset() noexcept {
        ReleaseHeld();
        p_ = nullptr;
        mc_ = nullptr;
        typed_ = nullptr;
    }
    void Swap(AutoRef& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(mc_, o.mc_);
        std::swap(typed_, o.typed_);
    }

private:
    void Acquire() const noexcept;
    void ReleaseHeld() noexcept;

    Interface* p_ = nullptr;
    MetaClass* mc_ = nullptr;
    void* typed_ = nullptr;

    template <class U>
    friend class AutoRef;
};

// The shared empty reference that every failed query returns a copy of.
const AutoRef<Interface>& EmptyRef() noexcept;

class Interface : public RefObject {
public:
    static constexpr uint32_t kInterfaceId = 0;
    using InterfaceSelf = Interface;
    using QueryBases = TypeList<>;

    // Asks the object for the interface with this identifier; empty when it
    // is not offered.
    AutoRef<Interface> QueryInterface(uint32_t id) { return QueryInterfaceExact(id, nullptr); }
    // With exact set, only the interface of that meta-class answers (two
    // interfaces may share an identifier).
    virtual AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact);
    virtual MetaClass* GetMetaClass();
};

template <class T>
class InterfaceMetaClass final : public MetaClass {
public:
    static InterfaceMetaClass* Instance();

    uint32_t GetId() const override { return T::kInterfaceId; }

    AutoRef<T> Cast(uint32_t id, T* p);
    AutoRef<Interface> QueryObject(uint32_t id, T* p) {
        if (!p) return EmptyRef();
        return static_cast<Interface*>(p)->QueryInterface(id);
    }
    static RefObject* ToRefObject(T* p) noexcept {
        return p ? static_cast<RefObject*>(p) : nullptr;
    }
    static const RefObject* ToRefObjectConst(const T* p) noexcept {
        return p ? static_cast<const RefObject*>(p) : nullptr;
    }
    static int32_t AddRef(T* p) noexcept { return p ? ToRefObject(p)->AddRef() : 0; }
    static int32_t Release(T* p) noexcept { return p ? ToRefObject(p)->Release() : 0; }

    AutoRef<Interface> CastErased(uint32_t id, void* p) override;
    AutoRef<Interface> QueryObjectErased(uint32_t id, void* p) override {
        return QueryObject(id, static_cast<T*>(p));
    }
    RefObject* ToRefObjectErased(void* p) override { return ToRefObject(static_cast<T*>(p)); }
    int32_t AddRefErased(void* p) override { return AddRef(static_cast<T*>(p)); }
    int32_t ReleaseErased(void* p) override { return Release(static_cast<T*>(p)); }

private:
    InterfaceMetaClass() = default;
    static std::atomic<MetaClass*> instance_;
};

namespace detail {
// Runs the one-time creation of a meta-class under the global mutex.
MetaClass* CreateMetaClassOnce(std::atomic<MetaClass*>& slot, MetaClass* (*make)());
}  // namespace detail

template <class T>
std::atomic<MetaClass*> InterfaceMetaClass<T>::instance_{nullptr};

template <class T>
InterfaceMetaClass<T>* InterfaceMetaClass<T>::Instance() {
    // An existing meta-class is read without the lock; only the first use
    // takes the global mutex.
    MetaClass* m = instance_.load(std::memory_order_acquire);
    if (!m) {
        m = detail::CreateMetaClassOnce(instance_,
                                        []() -> MetaClass* { return new InterfaceMetaClass(); });
    }
    return static_cast<InterfaceMetaClass*>(m);
}

// A typed strong reference: object pointer plus its meta-class.
template <class T>
class AutoRef {
public:
    AutoRef() noexcept = default;
    // Adds a reference.
    explicit AutoRef(T* p) noexcept : p_(p), mc_(p ? InterfaceMetaClass<T>::Instance() : nullptr) {
        if (p_) InterfaceMetaClass<T>::AddRef(p_);
    }
    AutoRef(std::nullptr_t) noexcept {}
    AutoRef(const AutoRef& o) noexcept : p_(o.p_), mc_(o.mc_) {
        if (p_) InterfaceMetaClass<T>::AddRef(p_);
    }
    AutoRef(AutoRef&& o) noexcept : p_(o.p_), mc_(o.mc_) {
        o.p_ = nullptr;
        o.mc_ = nullptr;
    }
    // Up-conversion to a base interface.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    AutoRef(const AutoRef<U>& u) noexcept : AutoRef(static_cast<T*>(u.Raw())) {}
    ~AutoRef() {
        if (p_) InterfaceMetaClass<T>::Release(p_);
    }

    // Takes over a reference the caller already holds.
    static AutoRef Adopt(T* p) noexcept {
        AutoRef r;
        r.p_ = p;
        r.mc_ = p ? InterfaceMetaClass<T>::Instance() : nullptr;
        return r;
    }

    // The new reference is taken before the old one is released.
    AutoRef& operator=(const AutoRef& o) noexcept {
        AutoRef copy(o);
        Swap(copy);
        return *this;
    }
    AutoRef& operator=(AutoRef&& o) noexcept {
        AutoRef moved(std::move(o));
        Swap(moved);
        return *this;
    }
    AutoRef& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    T* Get() const {
        if (!p_) ThrowNullReference();
        return p_;
    }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    T* Raw() const noexcept { return p_; }
    InterfaceMetaClass<T>* GetMetaClass() const noexcept { return mc_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Moves the reference out, leaving this empty; the count is unchanged.
    T* Detach() noexcept {
        T* p = p_;
        p_ = nullptr;
        mc_ = nullptr;
        return p;
    }
    void Reset() noexcept {
        T* p = p_;
        p_ = nullptr;
        mc_ = nullptr;
        if (p) InterfaceMetaClass<T>::Release(p);
    }
    void Swap(AutoRef& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(mc_, o.mc_);
    }

    // Asks the object for interface U.
    template <class U>
    AutoRef<U> Query() const;

    friend bool operator==(const AutoRef& a, const AutoRef& b) noexcept { return a.p_ == b.p_; }

private:
    T* p_ = nullptr;
    InterfaceMetaClass<T>* mc_ = nullptr;
};

// A single-pointer strong reference to any reference-counted class
// (implementation classes included).
template <class T>
class RefPtr {
public:
    RefPtr() noexcept = default;
    RefPtr(std::nullptr_t) noexcept {}
    explicit RefPtr(T* p) noexcept { Assign(p); }
    RefPtr(const RefPtr& o) noexcept { Assign(o.p_); }
    RefPtr(RefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    RefPtr(const RefPtr<U>& o) noexcept {
        Assign(o.Get());
    }
    ~RefPtr() { Drop(); }

    static RefPtr Adopt(T* p) noexcept {
        RefPtr r;
        r.p_ = p;
        return r;
    }

    RefPtr& operator=(const RefPtr& o) noexcept {
        RefPtr copy(o);
        std::swap(p_, copy.p_);
        return *this;
    }
    RefPtr& operator=(RefPtr&& o) noexcept {
        RefPtr moved(std::move(o));
        std::swap(p_, moved.p_);
        return *this;
    }

    // Stores p and adds a reference (the old value is released).
    void Assign(T* p) noexcept {
        if (p) static_cast<const RefObject*>(p)->AddRef();
        T* old = p_;
        p_ = p;
        if (old) static_cast<const RefObject*>(old)->Release();
    }
    // Sets null without releasing.
    void Clear() noexcept { p_ = nullptr; }
    // Releases the held object.
    void Drop() noexcept {
        T* old = p_;
        p_ = nullptr;
        if (old) static_cast<const RefObject*>(old)->Release();
    }
    T* Detach() noexcept {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    T* Get() const noexcept { return p_; }
    T* operator->() const {
        if (!p_) ThrowNullReference();
        return p_;
    }
    T& operator*() const { return *operator->(); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool Differs(const RefPtr& o) const noexcept { return p_ != o.p_; }

private:
    T* p_ = nullptr;
};

template <class T, class... Args>
RefPtr<T> MakeRef(Args&&... args) {
    return RefPtr<T>(new T(std::forward<Args>(args)...));
}

// ---------------------------------------------------------------------------
// Query machinery.

namespace detail {
template <class T>
AutoRef<Interface> QueryChain(T* self, uint32_t id, const MetaClass* exact);

template <class T, class... Bases>
AutoRef<Interface> QueryBases([[maybe_unused]] T* self, [[maybe_unused]] uint32_t id,
                              [[maybe_unused]] const MetaClass* exact, TypeList<Bases...>) {
    AutoRef<Interface> r;
    (void)((r = QueryChain<Bases>(static_cast<Bases*>(self), id, exact), bool(r)) || ...);
    return r;
}

// The query of interface T: its own identifier, then the chains of the bases
// its declaration lists, in order.
template <class T>
AutoRef<Interface> QueryChain(T* self, uint32_t id, const MetaClass* exact) {
    static_assert(std::is_same_v<typename T::InterfaceSelf, T>,
                  "interface lacks PROCESSOR_INTERFACE");
    if (id == T::kInterfaceId) {
        MetaClass* mc = InterfaceMetaClass<T>::Instance();
        if (!exact || exact == mc) return AutoRef<Interface>::FromTyped(self);
    }
    return QueryBases(self, id, exact, typename T::QueryBases{});
}

// The query of an implementation class: each implemented interface in base
// order; identifier 0 answers with the object as Interface.
template <class Self, class... Ifaces>
AutoRef<Interface> QueryList(Self* self, uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r;
    (void)((r = QueryChain<Ifaces>(static_cast<Ifaces*>(self), id, exact), bool(r)) || ...);
    if (!r && id == 0) {
        MetaClass* mc = InterfaceMetaClass<Interface>::Instance();
        if (!exact || exact == mc) r = AutoRef<Interface>::FromTyped(static_cast<Interface*>(self));
    }
    return r;
}

template <class First, class...>
struct FirstOf {
    using type = First;
};
}  // namespace detail

#define PROCESSOR_INTERFACE(T, ID, ...)                    \
public:                                                    \
    static constexpr uint32_t kInterfaceId = uint32_t(ID); \
    using InterfaceSelf = T;                               \
    using QueryBases = ::Processor::TypeList<__VA_ARGS__>; \
                                                           \
public:

#define PROCESSOR_IMPLEMENTS(...)                                                                  \
public:                                                                                            \
    ::Processor::AutoRef<::Processor::Interface> QueryInterfaceExact(                              \
        uint32_t id, const ::Processor::MetaClass* exact) override {                               \
        return ::Processor::detail::QueryList<std::remove_pointer_t<decltype(this)>, __VA_ARGS__>( \
            this, id, exact);                                                                      \
    }                                                                                              \
    ::Processor::MetaClass* GetMetaClass() override {                                              \
        return ::Processor::InterfaceMetaClass<                                                    \
            typename ::Processor::detail::FirstOf<__VA_ARGS__>::type>::Instance();                 \
    }                                                                                              \
                                                                                                   \
public:

// Asks p for interface U; null p or an interface not offered gives empty.
template <class U, class X>
AutoRef<U> QueryFrom(X* p) {
    if (!p) return AutoRef<U>();
    Interface* base = static_cast<Interface*>(p);
    AutoRef<Interface> r =
        base->QueryInterfaceExact(U::kInterfaceId, InterfaceMetaClass<U>::Instance());
    return r.template Cast<U>();
}

// ---------------------------------------------------------------------------
// Template definitions.

inline void AutoRef<Interface>::Acquire() const noexcept {
    if (p_) static_cast<RefObject*>(p_)->AddRef();
}
inline void AutoRef<Interface>::ReleaseHeld() noexcept {
    if (p_) static_cast<RefObject*>(p_)->Release();
}

template <class U>
AutoRef<Interface>::AutoRef(const AutoRef<U>& u) noexcept
    : p_(u.Raw() ? static_cast<Interface*>(u.Raw()) : nullptr),
      mc_(u.Raw() ? InterfaceMetaClass<U>::Instance() : nullptr),
      typed_(u.Raw()) {
    Acquire();
}

template <class U>
AutoRef<Interface>::AutoRef(AutoRef<U>&& u) noexcept
    : p_(u.Raw() ? static_cast<Interface*>(u.Raw()) : nullptr),
      mc_(u.Raw() ? InterfaceMetaClass<U>::Instance() : nullptr),
      typed_(u.Raw()) {
    u.Detach();
}

template <class U>
AutoRef<Interface> AutoRef<Interface>::FromTyped(U* p) noexcept {
    AutoRef r;
    if (!p) return r;
    r.p_ = static_cast<Interface*>(p);
    r.mc_ = InterfaceMetaClass<U>::Instance();
    r.typed_ = p;
    r.Acquire();
    return r;
}

template <class U>
AutoRef<Interface> AutoRef<Interface>::AdoptTyped(U* p) noexcept {
    AutoRef r;
    if (!p) return r;
    r.p_ = static_cast<Interface*>(p);
    r.mc_ = InterfaceMetaClass<U>::Instance();
    r.typed_ = p;
    return r;
}

template <class U>
AutoRef<U> AutoRef<Interface>::Cast() const noexcept {
    if (!p_ || mc_ != InterfaceMetaClass<U>::Instance()) return AutoRef<U>();
    return AutoRef<U>(static_cast<U*>(typed_));
}

template <class U>
AutoRef<U> AutoRef<Interface>::Query() const {
    return QueryFrom<U>(p_);
}

template <class T>
template <class U>
AutoRef<U> AutoRef<T>::Query() const {
    return QueryFrom<U>(p_);
}

template <class T>
AutoRef<T> InterfaceMetaClass<T>::Cast(uint32_t id, T* p) {
    if (id != T::kInterfaceId || !p) return AutoRef<T>();
    return AutoRef<T>(p);
}

template <class T>
AutoRef<Interface> InterfaceMetaClass<T>::CastErased(uint32_t id, void* p) {
    if (id != T::kInterfaceId || !p) return EmptyRef();
    return AutoRef<Interface>::FromTyped(static_cast<T*>(p));
}

// ---------------------------------------------------------------------------
// Small companions of the object model.

// Base of objects that own a companion released with them.
class ThreadSafe : public RefObject {
public:
    explicit ThreadSafe(RefObject* companion = nullptr) noexcept : companion_(companion) {}
    ~ThreadSafe() override {
        if (companion_) companion_->Release();
    }

private:
    RefObject* companion_;
};

// A plain position over a sequence (not reference counted).
class Iterator {
public:
    virtual ~Iterator() = default;
    virtual void StepBack() = 0;
    virtual void StepForward() = 0;
    virtual bool HasCurrent() const = 0;
};

class InterfaceIterator : public Iterator {
public:
    virtual AutoRef<Interface> Current() = 0;
};

// 16-byte identifiers as stored by the system, compared bytewise.
struct Guid {
    uint8_t bytes[16] = {};

    static bool Equal(const Guid& a, const Guid& b) noexcept {
        return std::memcmp(a.bytes, b.bytes, 16) == 0;
    }
    static bool NotEqual(const Guid& a, const Guid& b) noexcept { return !Equal(a, b); }
    friend bool operator==(const Guid& a, const Guid& b) noexcept { return Equal(a, b); }
};

}  // namespace Processor
