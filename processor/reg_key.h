// The object model's registry interfaces: a key with its values and
// subkeys, a value, and a value with a typed form. Implemented over
// registry hive files by registry/file_reg_key.h.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"
#include "processor/variant.h"

namespace Processor {

class RegValue : public virtual Interface {
    PROCESSOR_INTERFACE(RegValue, IID::RegValue)
public:
    // TEmpty when the value cannot be read.
    virtual Variant Get() = 0;
    virtual bool Set(const Variant& value) = 0;
    virtual String Name() = 0;
};

// Kinds of the typed form: 0 as Get gives it, 1 expandable text and
// 2 multiple texts, both as the raw bytes.
class TypedRegValue : public virtual RegValue {
    PROCESSOR_INTERFACE(TypedRegValue, IID::TypedRegValue, RegValue)
public:
    virtual Variant GetTyped(uint32_t& kind) = 0;
    virtual bool SetTyped(uint32_t kind, const Variant& value) = 0;
};

class RegKey : public virtual Interface {
    PROCESSOR_INTERFACE(RegKey, IID::RegKey)
public:
    // The iterators count the key's values or subkeys afresh at every test.
    class Iterator : public InterfaceIterator {
    public:
        virtual AutoRef<RegValue> CurrentValue() = 0;
    };
    class SubkeyIterator : public InterfaceIterator {
    public:
        virtual AutoRef<RegKey> CurrentKey() = 0;
    };

    // Null when the key cannot be read.
    virtual std::unique_ptr<Iterator> Values() = 0;
    virtual std::unique_ptr<SubkeyIterator> Subkeys() = 0;
    virtual String Name() = 0;
    // The value need not exist.
    virtual AutoRef<RegValue> Value(const String& name) = 0;
    virtual AutoRef<TypedRegValue> TypedValue(const String& name) = 0;
    virtual void DeleteValue(const String& name) = 0;
    // Empty when the key cannot be made or opened.
    virtual AutoRef<RegKey> CreateKey(const String& path) = 0;
    virtual AutoRef<RegKey> OpenKey(const String& path) = 0;
    virtual void DeleteKey(const String& name) = 0;
};

}  // namespace Processor
