// Member references: a reference held in a field of one object (the owner)
// to another, which the collector knows as an edge from the owner to the
// target, so that objects that only hold each other can be reclaimed.
//
//   class BatchImpl : public Batch {
//       MemberRef<ProgressHandler> handler_{this};   // strong (kind 5)
//       MemberRef<Messenger, 7> owner_{this};         // weak (kind 7)
//   };
//
// A strong member reference holds one counted reference to its target. A
// weak one holds none; it reads empty once the target's count has reached
// zero and is cleared when the target dies. Reading either gives a counted
// reference (an AutoRef for interfaces, a RefPtr for other classes), never
// a bare pointer that the collector could pull away.
//
// The owner is the collectible object that holds the member; a reference
// held elsewhere passes null.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "processor/gc/gc.h"
#include "processor/object.h"

namespace Processor {

namespace detail {
template <class T, class = void>
struct IsInterfaceType : std::false_type {};
template <class T>
struct IsInterfaceType<T, std::void_t<typename T::InterfaceSelf>>
    : std::is_same<typename T::InterfaceSelf, T> {};

// Interfaces travel as AutoRef, other reference-counted classes as RefPtr.
template <class T>
using CountedRef = std::conditional_t<IsInterfaceType<T>::value, AutoRef<T>, RefPtr<T>>;
}  // namespace detail

template <class T, uint32_t N = GC::kKindStrong>
class MemberRef {
    static_assert(N == GC::kKindStrong || N == GC::kKindWeak || N == GC::kKindFinal,
                  "member references are strong (5), weak (7) or final-only (0)");
    static constexpr bool kWeak = N == GC::kKindWeak;

public:
    using Ref = detail::CountedRef<T>;

    explicit MemberRef(const RefObject* owner, T* target = nullptr) { Init(owner, target); }
    MemberRef(const RefObject* owner, const Ref& target) { Init(owner, RawOf(target)); }
    ~MemberRef() {
        Reset();
        GC::DeleteEdge(edge_);
    }

    // A member reference belongs to its owner: copying copies the target.
    MemberRef(const MemberRef&) = delete;
    MemberRef& operator=(const MemberRef& o) {
        Ref r = o.Get();
        Assign(RawOf(r));
        return *this;
    }
    MemberRef& operator=(T* p) {
        Assign(p);
        return *this;
    }
    MemberRef& operator=(const Ref& r) {
        Assign(RawOf(r));
        return *this;
    }
    MemberRef& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // A counted reference to the target; empty when unset or, for a weak
    // reference, when the target is dying.
    Ref Get() const {
        Ref out;
        if (!value_.load(std::memory_order_acquire)) return out;
        if (!GC::ReadEdge(edge_, &out)) {
            GC::LockFallback();
            Callback(const_cast<MemberRef*>(this), GC::kCopy, &out);
            GC::UnlockFallback();
        }
        return out;
    }
    // Member access through a temporary counted reference; an empty
    // reference raises the null-reference failure.
    Ref operator->() const {
        Ref r = Get();
        if (!r) ThrowNullReference();
        return r;
    }
    // Whether a target is set (a weak target may still die right after).
    explicit operator bool() const noexcept { return value_.load(std::memory_order_acquire); }
    // The current value without a reference, for comparisons only.
    T* Peek() const noexcept { return value_.load(std::memory_order_acquire); }

    void Reset() {
        GC::ValueRecord rec{nullptr, nullptr, nullptr};
        Store(nullptr, &rec);
        if (!kWeak && rec.previous) rec.previous->Release();
    }

    GC::Edge* CollectorEdge() const noexcept { return edge_; }

    // The collector's callback (see GC::Callback).
    static intptr_t Callback(void* user, int code, void* arg) {
        auto* self = static_cast<MemberRef*>(user);
        switch (code) {
            case GC::kSet:
                if (arg) {
                    auto* rec = static_cast<GC::ValueRecord*>(arg);
                    T* old = self->value_.exchange(static_cast<T*>(rec->value),
                                                   std::memory_order_acq_rel);
                    // Only a strong reference hands its old target back (to
                    // be released); a weak one's may already be destroyed,
                    // and even the cast to its base would read the dead
                    // object.
                    if constexpr (!kWeak) rec->previous = Base(old);
                } else {
                    self->value_.store(nullptr, std::memory_order_release);
                }
                return 0;
            case GC::kRelease:
                self->Reset();
                return 0;
            case GC::kCopy: {
                T* v = self->value_.load(std::memory_order_acquire);
                if (!v) return 0;
                if constexpr (kWeak) {
                    // A dying target is not revived: its destroy is already
                    // on its way.
                    if (!Base(v)->TryAddRef()) return 0;
                } else {
                    Base(v)->AddRef();
                }
                *static_cast<Ref*>(arg) = Ref::Adopt(v);
                return 1;
            }
            default:
                return 0;
        }
    }

private:
    static const RefObject* Base(T* p) noexcept {
        return p ? static_cast<const RefObject*>(p) : nullptr;
    }
    static T* RawOf(const Ref& r) noexcept {
        if constexpr (detail::IsInterfaceType<T>::value)
            return r.Raw();
        else
            return r.Get();
    }

    void Init(const RefObject* owner, T* target) {
        const RefObject* keep = Base(target);
        if (!kWeak && keep) keep->AddRef();
        // Stored first: registering a weak edge with a dying target clears it.
        value_.store(target, std::memory_order_release);
        try {
            GC::Node* owner_node = GC::NodeOf(owner);
            GC::Node* target_node = GC::NodeOf(keep);
            edge_ = GC::NewEdge(owner_node, target_node, N, this, &MemberRef::Callback);
        } catch (...) {
            value_.store(nullptr, std::memory_order_relaxed);
            if (!kWeak && keep) keep->Release();
            throw;
        }
    }

    void Store(GC::Node* node, GC::ValueRecord* rec) {
        if (!GC::SetEdge(edge_, node, rec)) {
            GC::LockFallback();
            Callback(this, GC::kSet, rec);
            GC::UnlockFallback();
        }
    }

    void Assign(T* p) {
        const RefObject* keep = Base(p);
        if (!kWeak && keep) keep->AddRef();
        GC::Node* node = nullptr;
        try {
            node = GC::NodeOf(keep);
        } catch (...) {
            if (!kWeak && keep) keep->Release();
            throw;
        }
        GC::ValueRecord rec{p, keep, nullptr};
        Store(node, &rec);
        // Released only after the collector's locks are gone: it may be the
        // last reference.
        if (!kWeak && rec.previous) rec.previous->Release();
    }

    GC::Edge* edge_ = nullptr;
    std::atomic<T*> value_{nullptr};
};

// A member reference kept on the heap as an element of a list (commands of
// a batch, handlers); its memory goes back through the collector.
template <class T, uint32_t N = GC::kKindStrong>
class MemberRefPtr : public MemberRef<T, N> {
public:
    using MemberRef<T, N>::MemberRef;
    using MemberRef<T, N>::operator=;

    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* block) noexcept {
        if (block) GC::FreeMember(block);
    }
};

// A reference-counted holder of one value, in the system always a member
// reference (the copies of a handler list, say). The member reference is
// reset before the holder goes.
template <class T>
class AutoDeleteRef : public RefObject {
public:
    template <class... Args>
    explicit AutoDeleteRef(Args&&... args) : value(std::forward<Args>(args)...) {}
    ~AutoDeleteRef() override {
        if constexpr (requires { value.Reset(); }) value.Reset();
    }

    // Deletes the holder at once, whatever its count; null does nothing.
    static void Delete(AutoDeleteRef* holder) { delete holder; }

    T value;
};

}  // namespace Processor
