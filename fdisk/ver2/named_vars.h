// Typed property bags: a map from a key text to one typed value. Each key is
// declared once with its value type; a value keeps the identity of the type
// it was stored with, and reading it as another type fails.
//
// A key's type parameter names the value's identity. Usually it is the value
// type itself; a tag such as ULong gives a value type an identity of its own
// (ULong holds 32 bits like uint32_t but is not readable as uint32_t).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "fdisk/ver2/errors.h"

namespace Fdisk::NamedVars {

// The 32-bit "ulong" of the id keys and a few others: distinct from uint.
struct ULong {};

template <class Tag>
struct Traits {
    using value_type = Tag;
};
template <>
struct Traits<ULong> {
    using value_type = uint32_t;
};
template <class Tag>
using ValueOf = typename Traits<Tag>::value_type;

// One identity per tag, compared by address.
using TypeId = const void*;
template <class Tag>
struct TypeIdentity {
    static constexpr char tag = 0;
};
template <class Tag>
constexpr TypeId TypeOf() {
    return &TypeIdentity<Tag>::tag;
}

template <class Tag>
struct Key {
    const char* name;
    int32_t constant = 0;  // 1: the first value stored through it stays
    using tag_type = Tag;
    using value_type = ValueOf<Tag>;
};

class VarBase {
public:
    VarBase(std::string name, int32_t constant) : name_(std::move(name)), constant_(constant) {}
    virtual ~VarBase() = default;

    virtual std::unique_ptr<VarBase> Clone() const = 0;
    virtual TypeId Type() const = 0;
    virtual const void* Value() const = 0;

    const std::string& Name() const { return name_; }
    int32_t Constant() const { return constant_; }

protected:
    VarBase(const VarBase&) = default;

private:
    std::string name_;
    int32_t constant_;
};

template <class Tag>
class VarT final : public VarBase {
public:
    using value_type = ValueOf<Tag>;
    VarT(std::string name, int32_t constant, value_type value)
        : VarBase(std::move(name), constant), value_(std::move(value)) {}

    std::unique_ptr<VarBase> Clone() const override { return std::make_unique<VarT>(*this); }
    TypeId Type() const override { return TypeOf<Tag>(); }
    const void* Value() const override { return &value_; }
    const value_type& Get() const { return value_; }

private:
    value_type value_;
};

// Owns exactly one value; a default Var holds a signed 32-bit 0.
class Var {
public:
    Var();
    Var(const Var& other) : held_(other.held_ ? other.held_->Clone() : nullptr) {}
    Var(Var&&) noexcept = default;
    template <class T, class = std::enable_if_t<!std::is_base_of_v<VarBase, std::decay_t<T>> &&
                                                !std::is_same_v<std::decay_t<T>, Var>>>
    Var(std::string name, T value)
        : held_(std::make_unique<VarT<T>>(std::move(name), 0, std::move(value))) {}
    virtual ~Var() = default;

    // A value under a tag that is not its own type (ULong).
    template <class Tag>
    static Var Make(std::string name, ValueOf<Tag> value) {
        Var v;
        v.held_ = std::make_unique<VarT<Tag>>(std::move(name), 0, std::move(value));
        return v;
    }

    // Throws NamedVars::Error WrongType when the value is of another type.
    template <class Tag>
    ValueOf<Tag> Get() const {
        if (held_->Type() != TypeOf<Tag>()) throw Error(COMMON_HERE, Err::WrongType);
        return static_cast<const VarT<Tag>&>(*held_).Get();
    }

    // Both forms throw NamedVars::Error ValueConstant, keeping the old value,
    // when the held value is constant.
    Var& operator=(const VarBase& value);
    Var& operator=(const Var& other) { return *this = *other.held_; }
    template <class T, class = std::enable_if_t<!std::is_base_of_v<VarBase, std::decay_t<T>> &&
                                                !std::is_same_v<std::decay_t<T>, Var>>>
    Var& operator=(T value) {
        return Assign<T>(std::move(value));
    }
    // Replaces the value by one of type Tag with the held name and flag 0.
    template <class Tag>
    Var& Assign(ValueOf<Tag> value) {
        CheckReplaceable();
        held_ =
            std::make_unique<VarT<Tag>>(held_ ? held_->Name() : std::string(), 0, std::move(value));
        return *this;
    }

    bool IsConstant() const { return held_ && held_->Constant() == 1; }
    const VarBase& Held() const { return *held_; }
    TypeId Type() const { return held_->Type(); }
    const std::string& Name() const { return held_->Name(); }

private:
    void CheckReplaceable() const;
    std::unique_ptr<VarBase> held_;
};

// The error of a request that lacks an obligatory key: number
// ParameterMissing, with the key text in its cause.
Common::Error MissingParameter(uint64_t location, const char* key);

namespace detail {
// Converts what a caller passes to the key's value type. Narrower and signed
// numbers widen (a signed -1 stored as u64 becomes all ones); a wider number
// does not compile, so that nothing is truncated without the caller checking.
template <class To, class From>
To Convert(From&& v) {
    using F = std::decay_t<From>;
    if constexpr (std::is_integral_v<To> && std::is_integral_v<F> && !std::is_same_v<To, bool> &&
                  !std::is_same_v<F, bool>) {
        static_assert(sizeof(F) <= sizeof(To), "narrow the value with a check before storing it");
        return static_cast<To>(v);
    } else {
        return To(std::forward<From>(v));
    }
}
}  // namespace detail

template <class MapT>
class VarContainerT {
public:
    using Map = MapT;

    VarContainerT() = default;
    VarContainerT(const VarContainerT&) = default;
    VarContainerT(VarContainerT&&) noexcept = default;
    VarContainerT& operator=(const VarContainerT&) = default;
    VarContainerT& operator=(VarContainerT&&) noexcept = default;
    virtual ~VarContainerT() = default;

    // Stores a value; a constant one already there is kept and the result is
    // ValueConstant (not thrown). Any other value there is replaced, whatever
    // its type.
    template <class Tag, class V>
    Common::Error Set(const Key<Tag>& key, V&& value) {
        ValueOf<Tag> v = detail::Convert<ValueOf<Tag>>(std::forward<V>(value));
        auto it = map_.find(key.name);
        if (it == map_.end()) {
            VarT<Tag> fresh(key.name, key.constant, std::move(v));
            Var slot;
            slot = fresh;
            map_.emplace(key.name, std::move(slot));
            return Common::Error();
        }
        if (it->second.IsConstant()) return Common::Error(COMMON_HERE, Err::ValueConstant);
        it->second.template Assign<Tag>(std::move(v));
        return Common::Error();
    }

    // Throws NamedVars::Error KeyAbsent, or WrongType.
    template <class Tag>
    ValueOf<Tag> Get(const Key<Tag>& key) const {
        auto it = map_.find(key.name);
        if (it == map_.end()) throw Error(COMMON_HERE, Err::KeyAbsent);
        return it->second.template Get<Tag>();
    }

    // The default when the text is absent; a value of another type still
    // throws WrongType.
    template <class Tag>
    ValueOf<Tag> GetOr(const Key<Tag>& key, const ValueOf<Tag>& fallback) const {
        auto it = map_.find(key.name);
        if (it == map_.end()) return fallback;
        return it->second.template Get<Tag>();
    }

    // An obligatory parameter: absent throws ParameterMissing naming the key.
    template <class Tag>
    ValueOf<Tag> Require(const Key<Tag>& key) const {
        if (!Has(key)) throw MissingParameter(COMMON_HERE, key.name);
        return Get(key);
    }

    bool Has(const char* text) const { return map_.find(text) != map_.end(); }
    template <class Tag>
    bool Has(const Key<Tag>& key) const {
        return Has(key.name);
    }

    const Map& Entries() const { return map_; }
    size_t Count() const { return map_.size(); }

private:
    Map map_;
};

// Ordered by plain byte comparison of the key texts.
using VarContainer = VarContainerT<std::map<std::string, Var>>;

}  // namespace Fdisk::NamedVars

namespace Fdisk {

// The bag of stages, computers, drivers, disks and volumes.
class PropertyObject {
public:
    PropertyObject() = default;
    virtual ~PropertyObject() = default;

    NamedVars::VarContainer& Properties() { return vars_; }
    const NamedVars::VarContainer& Properties() const { return vars_; }

private:
    NamedVars::VarContainer vars_;
};

}  // namespace Fdisk
