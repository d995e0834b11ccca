// The tagged value of the whole system: one value of one of fourteen types
// (dates, numbers, text, identifiers, byte buffers, interface references,
// booleans, errors, empty), with strict accessors, the conversion matrix
// between types, comparison and arithmetic.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "processor/binary.h"
#include "processor/error.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

class Variant;

// Equality of an object with another object.
class Compare : public virtual Interface {
    PROCESSOR_INTERFACE(Compare, IID::Compare)
public:
    virtual bool IsEqual(RefObject* other) = 0;
};

// An object that can give itself as a value of a requested variant type.
class ValueConvert : public virtual Interface {
    PROCESSOR_INTERFACE(ValueConvert, IID::ValueConvert)
public:
    virtual Variant ConvertValue(uint32_t type) = 0;
};

class Variant {
public:
    enum Types : uint32_t {
        TDate = 0,
        TDouble = 1,
        TLong = 2,
        TULong = 3,
        TString = 4,
        TLong64 = 5,
        TULong64 = 6,
        TInterface = 7,
        TBinary = 8,
        TIdentifier = 9,
        TBool = 10,
        TVariant = 11,  // "any type" when a type is requested; never stored
        TError = 12,
        TEmpty = 13,
    };

    // Failed conversions, strict accessors on another type, and arithmetic
    // the type does not have.
    class Error : public Common::Error {
    public:
        Error() = default;
        explicit Error(const Common::Error& e) : Common::Error(e) {}
    };

    Variant() noexcept : type_(TEmpty) {}
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant() { Clear(); }

    static Variant FromDate(double ms);
    static Variant FromDouble(double v);
    static Variant FromLong(int32_t v);
    static Variant FromULong(uint32_t v);
    static Variant FromLong64(int64_t v);
    static Variant FromULong64(uint64_t v);
    static Variant FromBool(bool v);
    static Variant FromString(const String& s);
    static Variant FromText(const char* narrow);
    static Variant FromIdentifier(std::string_view bytes);
    // An empty reference gives TEmpty.
    static Variant FromBinary(const BinaryRef& b);
    static Variant FromBinary(BinaryRef&& b);
    static Variant FromInterface(const AutoRef<Interface>& i);
    static Variant FromInterface(AutoRef<Interface>&& i);
    template <class T>
    static Variant FromInterface(const AutoRef<T>& i) {
        return FromInterface(AutoRef<Interface>(i));
    }
    static Variant FromError(const Common::Error& e);

    void SetString(const char16_t* text);
    void SetStringCopy(const String& s);
    void SetText(const char* narrow);
    void SetIdentifier(std::string_view bytes);
    void Assign(const Variant& other) { *this = other; }
    // Releases the value by type; the type becomes TEmpty.
    void Clear() noexcept;
    void Swap(Variant& other) noexcept;

    uint32_t Type() const noexcept { return type_; }
    // Throws the mismatch error when the type differs.
    void CheckType(uint32_t type) const;

    // Strict accessors: they never convert.
    double AsDate() const;
    double AsDouble() const;
    int32_t AsLong() const;
    uint32_t AsULong() const;
    const String& AsString() const;
    int64_t AsLong64() const;
    uint64_t AsULong64() const;
    AutoRef<Interface> AsInterface() const;
    RefPtr<RefObject> AsRefObject() const;
    BinaryRef AsBinary() const;
    const std::string& AsIdentifier() const;
    bool AsBool() const;
    const Common::Error& AsError() const;

    // A new variant of the target type; the source is unchanged. Failures
    // throw the conversion error.
    Variant ConvertTo(uint32_t target) const;
    // The text of a date, number or boolean; wide64 selects plain digits.
    String ToText(bool wide64) const;

    static const char* TypeName(uint32_t type);
    static uint32_t TypeFromName(const char* name);

    // The requested interface of the held object, else the process-wide
    // interface factory's object for this value as key, else empty.
    AutoRef<Interface> QueryInterface(uint32_t id) const;

    static bool Less(const Variant& a, const Variant& b);
    static bool Equals(const Variant& a, const Variant& b);
    static bool IsEmptyValue(const Variant& v);
    static Variant Add(const Variant& a, const Variant& b);
    static Variant Subtract(const Variant& a, const Variant& b);
    static Variant Multiply(const Variant& a, const Variant& b);
    static Variant Divide(const Variant& a, const Variant& b);
    static Variant Negate(const Variant& v);

    // The number in a text: "0x" leads to the hexadecimal format, anything
    // else to the locale's; the whole text must be read.
    static double ParseNumber(const String& text);

    // The conversion and mismatch errors, as thrown.
    static Error ConversionError(const Variant& source, uint32_t target);
    static Error MismatchError(uint32_t requested, uint32_t actual);
    static Error ArithmeticError(uint32_t type);

private:
    union Value {
        double d;
        int32_t l;
        uint32_t ul;
        int64_t l64;
        uint64_t ul64;
        bool b;
        String* s;
        Interface* itf;
        Binary* bin;
        std::string* id;
        // A Common::Error handle, placed here by placement new.
        alignas(Common::Error) unsigned char err[sizeof(Common::Error)];
    };
    // A variant of a type held in the value words alone.
    static Variant Plain(uint32_t type, Value value);
    Common::Error& ErrorHandle() noexcept { return *reinterpret_cast<Common::Error*>(v_.err); }
    const Common::Error& ErrorHandle() const noexcept {
        return *reinterpret_cast<const Common::Error*>(v_.err);
    }
    Value v_{.ul64 = 0};
    uint32_t type_;
};

// The hook through which the variant reaches the process-wide interface
// factory; it gives an object for (interface identifier, key) or empty.
using InterfaceFactoryHook = AutoRef<Interface> (*)(uint32_t id, const Variant& key);
void SetInterfaceFactoryHook(InterfaceFactoryHook hook);

// A table between the values of an enumeration and their names, made from
// declaration texts such as "TDate", "TEmpty = 13".
class EnumTextTable {
public:
    struct Entry {
        std::string name;
        int32_t value;
    };
    EnumTextTable(const char* name, std::initializer_list<const char*> declarations);

    // The name of value; an unknown value throws 0x10073.
    const char* Name(int32_t value) const;
    // The value of name (exact); an unknown name throws 0x10074.
    int32_t Value(const char* name) const;
    const std::string& EnumName() const { return name_; }
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::string name_;
};

}  // namespace Processor
