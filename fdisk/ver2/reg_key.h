// The disk layer's registry interfaces: a key and its values as named
// variables. A value's variable carries its kind as its name: "DW" a
// 32-bit number, "SZ" a text, "MSZ" texts with their NULs, "QW" a 64-bit
// number, "BNR" bytes; a variable named "" is the empty value. Implemented
// over registry hive files by registry/raw_reg_key.h (the BCD store).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/named_vars.h"

namespace Fdisk {

class RegValue {
public:
    virtual ~RegValue() = default;
    // The empty variable when the value cannot be read.
    virtual NamedVars::Var Get() = 0;
    // A variable of another kind than its name says fails as named
    // variables fail (NamedVars::Error WrongType).
    virtual bool Set(const NamedVars::Var& value) = 0;
    virtual std::u16string Name() = 0;
};

class RegKey {
public:
    class Iterator {
    public:
        virtual ~Iterator() = default;
        virtual void StepBack() = 0;
        virtual void StepForward() = 0;
        virtual bool IsValid() = 0;
    };
    class KeyIterator : public Iterator {
    public:
        virtual std::shared_ptr<RegKey> Current() = 0;
    };
    class ValueIterator : public Iterator {
    public:
        virtual std::shared_ptr<RegValue> Current() = 0;
    };

    virtual ~RegKey() = default;
    virtual std::u16string Name() = 0;
    virtual std::shared_ptr<ValueIterator> Values() = 0;
    virtual std::shared_ptr<KeyIterator> Keys() = 0;
    // The value need not exist.
    virtual std::shared_ptr<RegValue> Value(const std::u16string& name) = 0;
    virtual void DeleteValue(const std::u16string& name) = 0;
    // Empty when the key cannot be made or opened.
    virtual std::shared_ptr<RegKey> CreateKey(const std::u16string& path) = 0;
    virtual std::shared_ptr<RegKey> OpenKey(const std::u16string& path) = 0;
    virtual void DeleteKey(const std::u16string& name) = 0;
};

// The kinds of values by name.
namespace RegKind {
inline constexpr const char* Dword = "DW";
inline constexpr const char* String = "SZ";
inline constexpr const char* MultiString = "MSZ";
inline constexpr const char* Qword = "QW";
inline constexpr const char* Binary = "BNR";
}  // namespace RegKind

}  // namespace Fdisk
