// Storage, strict accessors, comparison, arithmetic and type names of the
// variant. The conversion matrix lives in variant_convert.cpp.
#include "processor/variant.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "processor/catalogue.h"
#include "processor/errors_runtime.h"
#include "processor/errors_variant.h"
#include "processor/nls/message_format.h"

namespace Processor {

namespace {
std::atomic<InterfaceFactoryHook> g_factory_hook{nullptr};

constexpr double kEpsilon = DBL_EPSILON;  // 2.220446049250313e-16

const EnumTextTable& TypeTable() {
    static const EnumTextTable table(
        "Type", {"TDate", "TDouble", "TLong", "TULong", "TString", "TLong64", "TULong64",
                 "TInterface", "TBinary", "TIdentifier", "TBool", "TVariant", "TError", "TEmpty"});
    return table;
}

Variant::Error Formatted(uint64_t location, uint32_t number, uint32_t message,
                         std::initializer_list<Variant> args) {
    std::vector<Variant> a(args);
    String text = FormatMessageText(MessageString(message), a.data(), uint32_t(a.size()));
    return Variant::Error(Common::Error(location, number, text));
}
}  // namespace

void SetInterfaceFactoryHook(InterfaceFactoryHook hook) {
    g_factory_hook.store(hook, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Errors.

Variant::Error Variant::ConversionError(const Variant& source, uint32_t target) {
    return Formatted(Err::kVariantConvertAt, Err::VariantConvert, Msg::VariantConvert,
                     {FromIdentifier(TypeTable().Name(int32_t(source.Type()))), source,
                      FromIdentifier(TypeTable().Name(int32_t(target)))});
}

Variant::Error Variant::MismatchError(uint32_t requested, uint32_t actual) {
    return Formatted(Err::kVariantWrongTypeAt, Err::VariantWrongType, Msg::VariantGetValue,
                     {FromIdentifier(TypeTable().Name(int32_t(requested))),
                      FromIdentifier(TypeTable().Name(int32_t(actual)))});
}

Variant::Error Variant::ArithmeticError(uint32_t type) {
    return Formatted(Err::kVariantArithmeticAt, Err::VariantArithmetic, Msg::VariantArithmetic,
                     {FromIdentifier(TypeTable().Name(int32_t(type)))});
}

// ---------------------------------------------------------------------------
// Storage.

Variant::Variant(const Variant& o) : type_(TEmpty) {
    switch (o.type_) {
        case TString:
            v_.s = new String(*o.v_.s);
            break;
        case TIdentifier:
            v_.id = new std::string(*o.v_.id);
            break;
        case TInterface:
            v_.itf = o.v_.itf;
            if (v_.itf) static_cast<RefObject*>(v_.itf)->AddRef();
            break;
        case TBinary:
            v_.bin = o.v_.bin;
            v_.bin->AddRef();
            break;
        case TError:
            new (v_.err) Common::Error(o.ErrorHandle());
            break;
        default:
            v_ = o.v_;
            break;
    }
    type_ = o.type_;
}

Variant::Variant(Variant&& o) noexcept : type_(TEmpty) {
    Swap(o);
}

Variant& Variant::operator=(const Variant& o) {
    Variant copy(o);
    Swap(copy);
    return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
    Variant moved(std::move(o));
    Swap(moved);
    return *this;
}

void Variant::Swap(Variant& o) noexcept {
    // An error handle is one pointer; moving its bytes moves the handle.
    Value tmp;
    std::memcpy(&tmp, &v_, sizeof(Value));
    std::memcpy(&v_, &o.v_, sizeof(Value));
    std::memcpy(&o.v_, &tmp, sizeof(Value));
    std::swap(type_, o.type_);
}

void Variant::Clear() noexcept {
    switch (type_) {
        case TString:
            delete v_.s;
            break;
        case TIdentifier:
            delete v_.id;
            break;
        case TInterface:
            if (v_.itf) static_cast<RefObject*>(v_.itf)->Release();
            break;
        case TBinary:
            v_.bin->Release();
            break;
        case TError:
            ErrorHandle().~Error();
            break;
        default:
            break;
    }
    v_.ul64 = 0;
    type_ = TEmpty;
}

Variant Variant::Plain(uint32_t type, Value value) {
    Variant v;
    v.v_ = value;
    v.type_ = type;
    return v;
}

Variant Variant::FromDate(double ms) {
    return Plain(TDate, {.d = ms});
}
Variant Variant::FromDouble(double d) {
    return Plain(TDouble, {.d = d});
}
Variant Variant::FromLong(int32_t x) {
    return Plain(TLong, {.l = x});
}
Variant Variant::FromULong(uint32_t x) {
    return Plain(TULong, {.ul = x});
}
Variant Variant::FromLong64(int64_t x) {
    return Plain(TLong64, {.l64 = x});
}
Variant Variant::FromULong64(uint64_t x) {
    return Plain(TULong64, {.ul64 = x});
}
Variant Variant::FromBool(bool x) {
    return Plain(TBool, {.b = x});
}
Variant Variant::FromString(const String& s) {
    Variant v;
    v.SetStringCopy(s);
    return v;
}
Variant Variant::FromText(const char* narrow) {
    Variant v;
    v.SetText(narrow);
    return v;
}
Variant Variant::FromIdentifier(std::string_view bytes) {
    Variant v;
    v.SetIdentifier(bytes);
    return v;
}
Variant Variant::FromBinary(const BinaryRef& b) {
    Variant v;
    if (b) {
        b->AddRef();
        v.v_.bin = b.Get();
        v.type_ = TBinary;
    }
    return v;
}
Variant Variant::FromBinary(BinaryRef&& b) {
    Variant v;
    if (b) {
        v.v_.bin = b.Detach();
        v.type_ = TBinary;
    }
    return v;
}
Variant Variant::FromInterface(const AutoRef<Interface>& i) {
    Variant v;
    if (i) {
        v.v_.itf = i.Raw();
        static_cast<RefObject*>(v.v_.itf)->AddRef();
        v.type_ = TInterface;
    }
    return v;
}
Variant Variant::FromInterface(AutoRef<Interface>&& i) {
    Variant v = FromInterface(static_cast<const AutoRef<Interface>&>(i));
    i.Reset();
    return v;
}
Variant Variant::FromError(const Common::Error& e) {
    Variant v;
    new (v.v_.err) Common::Error(e);
    v.type_ = TError;
    return v;
}

void Variant::SetString(const char16_t* text) {
    auto* s = new String(text);
    Clear();
    v_.s = s;
    type_ = TString;
}
void Variant::SetStringCopy(const String& str) {
    auto* s = new String(str);
    Clear();
    v_.s = s;
    type_ = TString;
}
void Variant::SetText(const char* narrow) {
    auto* s = new String(narrow);
    Clear();
    v_.s = s;
    type_ = TString;
}
void Variant::SetIdentifier(std::string_view bytes) {
    auto* id = new std::string(bytes);
    Clear();
    v_.id = id;
    type_ = TIdentifier;
}

// ---------------------------------------------------------------------------
// Strict accessors.

void Variant::CheckType(uint32_t type) const {
    if (type_ != type) throw MismatchError(type, type_);
}

double Variant::AsDate() const {
    CheckType(TDate);
    return v_.d;
}
double Variant::AsDouble() const {
    CheckType(TDouble);
    return v_.d;
}
int32_t Variant::AsLong() const {
    CheckType(TLong);
    return v_.l;
}
uint32_t Variant::AsULong() const {
    CheckType(TULong);
    return v_.ul;
}
const String& Variant::AsString() const {
    CheckType(TString);
    return *v_.s;
}
int64_t Variant::AsLong64() const {
    CheckType(TLong64);
    return v_.l64;
}
uint64_t Variant::AsULong64() const {
    CheckType(TULong64);
    return v_.ul64;
}
AutoRef<Interface> Variant::AsInterface() const {
    CheckType(TInterface);
    return AutoRef<Interface>::FromTyped(v_.itf);
}
RefPtr<RefObject> Variant::AsRefObject() const {
    CheckType(TInterface);
    return RefPtr<RefObject>(v_.itf ? static_cast<RefObject*>(v_.itf) : nullptr);
}
BinaryRef Variant::AsBinary() const {
    CheckType(TBinary);
    return BinaryRef(v_.bin);
}
const std::string& Variant::AsIdentifier() const {
    CheckType(TIdentifier);
    return *v_.id;
}
bool Variant::AsBool() const {
    CheckType(TBool);
    return v_.b;
}
const Common::Error& Variant::AsError() const {
    CheckType(TError);
    return ErrorHandle();
}

// ---------------------------------------------------------------------------
// Type names.

const char* Variant::TypeName(uint32_t type) {
    return TypeTable().Name(int32_t(type));
}

uint32_t Variant::TypeFromName(const char* name) {
    return uint32_t(TypeTable().Value(name));
}

EnumTextTable::EnumTextTable(const char* name, std::initializer_list<const char*> declarations)
    : name_(name) {
    int32_t counter = 0;
    for (const char* decl : declarations) {
        const char* p = decl;
        while (*p && *p != ' ' && *p != '=' && *p != '\t') ++p;
        std::string entry_name(decl, size_t(p - decl));
        while (*p && !(*p >= '0' && *p <= '9')) ++p;
        if (*p) {
            int v = 0;
            std::sscanf(p, "%d", &v);
            counter = v;
        }
        entries_.push_back({std::move(entry_name), counter});
        ++counter;
    }
}

namespace {
[[noreturn]] void ThrowEnumError(uint64_t location, uint32_t number, uint32_t message,
                                 const std::string& value, const std::string& enum_name) {
    std::vector<Variant> args = {Variant::FromIdentifier(value),
                                 Variant::FromIdentifier(enum_name)};
    String text = FormatMessageText(MessageString(message), args.data(), 2);
    std::vector<Common::ErrorArgument> named(2);
    named[0].name = "ErrorValue";
    named[0].kind = 'A';
    named[0].narrow = value;
    named[1].name = "EnumTypeName";
    named[1].kind = 'A';
    named[1].narrow = enum_name;
    throw Common::Error::Adopt(
        Common::NewParsedRecord(location, number, text.ToU16(), std::move(named)));
}
}  // namespace

const char* EnumTextTable::Name(int32_t value) const {
    for (const auto& e : entries_)
        if (e.value == value) return e.name.c_str();
    ThrowEnumError(Err::kEnumValueUnknownAt, Err::EnumValueUnknown, Msg::EnumValueToText,
                   std::to_string(value), name_);
}

int32_t EnumTextTable::Value(const char* name) const {
    for (const auto& e : entries_)
        if (name && e.name == name) return e.value;
    ThrowEnumError(Err::kEnumNameUnknownAt, Err::EnumNameUnknown, Msg::EnumTextToValue,
                   name ? name : "", name_);
}

// ---------------------------------------------------------------------------
// Interfaces.

AutoRef<Interface> Variant::QueryInterface(uint32_t id) const {
    if (type_ == TInterface) {
        if (!v_.itf) return AutoRef<Interface>();
        AutoRef<Interface> r = v_.itf->QueryInterface(id);
        if (r) return r;
    }
    InterfaceFactoryHook hook = g_factory_hook.load(std::memory_order_acquire);
    if (!hook) return AutoRef<Interface>();
    return hook(id, *this);
}

// ---------------------------------------------------------------------------
// Comparison.

namespace {

// Which operand of a mixed-type pair is converted: true for the right one.
bool ConvertRight(const Variant& a, const Variant& b) {
    uint32_t ta = a.Type(), tb = b.Type();
    auto texty = [](uint32_t t) { return t == Variant::TString || t == Variant::TIdentifier; };
    return tb == Variant::TEmpty || (texty(tb) && !texty(ta)) || ta == Variant::TBool;
}

bool SameLess(const Variant& a, const Variant& b) {
    switch (a.Type()) {
        case Variant::TDate:
            return a.AsDate() < b.AsDate();
        case Variant::TDouble:
            return a.AsDouble() < b.AsDouble();
        case Variant::TLong:
            return a.AsLong() < b.AsLong();
        case Variant::TLong64:
            return a.AsLong64() < b.AsLong64();
        case Variant::TULong:
            return a.AsULong() < b.AsULong();
        case Variant::TULong64:
            return a.AsULong64() < b.AsULong64();
        case Variant::TString:
            return a.AsString().compare(b.AsString()) < 0;
        case Variant::TInterface:
            return uintptr_t(a.AsRefObject().Get()) < uintptr_t(b.AsRefObject().Get());
        case Variant::TBinary:
            return uintptr_t(a.AsBinary()->data) < uintptr_t(b.AsBinary()->data);
        case Variant::TIdentifier: {
            const std::string &x = a.AsIdentifier(), &y = b.AsIdentifier();
            size_t n = std::min(x.size(), y.size());
            int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
            return c < 0 || (c == 0 && x.size() < y.size());
        }
        case Variant::TBool:
            return !a.AsBool() && b.AsBool();
        default:
            return false;
    }
}

// Equal infinities are equal too (their difference is no number).
bool NearlyEqual(double x, double y) {
    return x == y || std::fabs(x - y) < kEpsilon;
}

bool SameEquals(const Variant& a, const Variant& b) {
    switch (a.Type()) {
        case Variant::TDate:
            return NearlyEqual(a.AsDate(), b.AsDate());
        case Variant::TDouble:
            return NearlyEqual(a.AsDouble(), b.AsDouble());
        case Variant::TLong:
            return a.AsLong() == b.AsLong();
        case Variant::TLong64:
            return a.AsLong64() == b.AsLong64();
        case Variant::TULong:
            return a.AsULong() == b.AsULong();
        case Variant::TULong64:
            return a.AsULong64() == b.AsULong64();
        case Variant::TString: {
            const String &x = a.AsString(), &y = b.AsString();
            return x.length() == y.length() && x.compare(y) == 0;
        }
        case Variant::TInterface: {
            AutoRef<Compare> cmp = a.QueryInterface(IID::Compare).Cast<Compare>();
            if (cmp) return cmp->IsEqual(b.AsRefObject().Get());
            return a.AsInterface().Raw() == b.AsInterface().Raw();
        }
        case Variant::TBinary: {
            BinaryRef x = a.AsBinary(), y = b.AsBinary();
            return x->size == y->size &&
                   (x->size == 0 || std::memcmp(x->data, y->data, x->size) == 0);
        }
        case Variant::TIdentifier:
            return a.AsIdentifier() == b.AsIdentifier();
        case Variant::TBool:
            return a.AsBool() == b.AsBool();
        case Variant::TEmpty:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool Variant::IsEmptyValue(const Variant& v) {
    switch (v.type_) {
        case TBinary:
            return v.v_.bin->size == 0;
        case TString:
            return v.v_.s->isEmpty();
        case TIdentifier:
            return v.v_.id->empty();
        case TEmpty:
            return true;
        default:
            return false;
    }
}

bool Variant::Less(const Variant& a, const Variant& b) {
    if (a.type_ == b.type_) return SameLess(a, b);
    if (ConvertRight(a, b)) return SameLess(a, b.ConvertTo(a.type_));
    return SameLess(a.ConvertTo(b.type_), b);
}

bool Variant::Equals(const Variant& a, const Variant& b) {
    if (a.type_ == b.type_) return SameEquals(a, b);
    if (ConvertRight(a, b)) {
        if (b.type_ == TEmpty) return IsEmptyValue(a);
        return SameEquals(a, b.ConvertTo(a.type_));
    }
    if (a.type_ == TEmpty) return IsEmptyValue(b);
    return SameEquals(a.ConvertTo(b.type_), b);
}

// ---------------------------------------------------------------------------
// Arithmetic.

namespace {

enum class Op { Add, Sub, Mul, Div };

template <class U>
U Wrap(U x, U y, Op op) {
    switch (op) {
        case Op::Add:
            return U(x + y);
        case Op::Sub:
            return U(x - y);
        default:
            return U(x * y);
    }
}

double OnDoubles(double x, double y, Op op) {
    switch (op) {
        case Op::Add:
            return x + y;
        case Op::Sub:
            return x - y;
        case Op::Mul:
            return x * y;
        default:
            return x / y;
    }
}

// Signed integer arithmetic: wraps for +, -, x; division truncates toward
// zero and refuses a zero divisor and the one quotient that overflows.
template <class S>
bool Signed(S x, S y, Op op, S* out) {
    using U = std::make_unsigned_t<S>;
    if (op != Op::Div) {
        *out = S(Wrap<U>(U(x), U(y), op));
        return true;
    }
    if (y == 0 || (x == std::numeric_limits<S>::min() && y == -1)) return false;
    *out = S(x / y);
    return true;
}

template <class U>
bool Unsigned(U x, U y, Op op, U* out) {
    if (op != Op::Div) {
        *out = Wrap<U>(x, y, op);
        return true;
    }
    if (y == 0) return false;
    *out = U(x / y);
    return true;
}

Variant SameArithmetic(const Variant& a, const Variant& b, Op op) {
    switch (a.Type()) {
        case Variant::TDate:
            return Variant::FromDouble(OnDoubles(a.AsDate(), b.AsDate(), op));
        case Variant::TDouble:
            return Variant::FromDouble(OnDoubles(a.AsDouble(), b.AsDouble(), op));
        case Variant::TLong: {
            int32_t r;
            if (!Signed<int32_t>(a.AsLong(), b.AsLong(), op, &r)) break;
            return Variant::FromLong(r);
        }
        case Variant::TULong: {
            uint32_t r;
            if (!Unsigned<uint32_t>(a.AsULong(), b.AsULong(), op, &r)) break;
            return Variant::FromULong(r);
        }
        case Variant::TLong64: {
            int64_t r;
            if (!Signed<int64_t>(a.AsLong64(), b.AsLong64(), op, &r)) break;
            return Variant::FromLong64(r);
        }
        case Variant::TULong64: {
            uint64_t r;
            if (!Unsigned<uint64_t>(a.AsULong64(), b.AsULong64(), op, &r)) break;
            return Variant::FromULong64(r);
        }
        case Variant::TString:
        case Variant::TIdentifier: {
            double x = a.ConvertTo(Variant::TDouble).AsDouble();
            double y = b.ConvertTo(Variant::TDouble).AsDouble();
            return Variant::FromDouble(OnDoubles(x, y, op));
        }
        default:
            break;
    }
    throw Variant::ArithmeticError(a.Type());
}

Variant Mixed(const Variant& a, const Variant& b, Op op) {
    if (a.Type() == b.Type()) return SameArithmetic(a, b, op);
    if (ConvertRight(a, b)) return SameArithmetic(a, b.ConvertTo(a.Type()), op);
    return SameArithmetic(a.ConvertTo(b.Type()), b, op);
}

}  // namespace

Variant Variant::Add(const Variant& a, const Variant& b) {
    return Mixed(a, b, Op::Add);
}
Variant Variant::Subtract(const Variant& a, const Variant& b) {
    return Mixed(a, b, Op::Sub);
}
Variant Variant::Multiply(const Variant& a, const Variant& b) {
    return Mixed(a, b, Op::Mul);
}
Variant Variant::Divide(const Variant& a, const Variant& b) {
    return Mixed(a, b, Op::Div);
}

Variant Variant::Negate(const Variant& v) {
    switch (v.type_) {
        case TDate:
        case TDouble:
            return FromDouble(-v.v_.d);
        case TLong:
        case TULong:
            return FromLong(int32_t(0u - v.v_.ul));
        case TLong64:
        case TULong64:
            return FromLong64(int64_t(0ull - v.v_.ul64));
        case TString:
        case TIdentifier:
            return FromDouble(-v.ConvertTo(TDouble).AsDouble());
        default:
            throw ArithmeticError(v.type_);
    }
}

}  // namespace Processor
