// A registry hive file offered through the object model's registry
// interfaces (processor/reg_key.h). Each key object wraps one cursor; a
// subkey keeps its parent, and with it the open hive, alive.
//
// The hive changes only through Commit (or, for what is left, when the
// root key and everything that refers to it are released; that close can
// only trace a failure, so callers that must know commit explicitly).
// Listing never creates keys.
#pragma once

#include <memory>
#include <string>

#include "processor/reg_key.h"
#include "registry/file_reg.h"

class rio_dir;

namespace Registry {

class FileRegKey : public Processor::RegKey {
    PROCESSOR_INTERFACE(FileRegKey, Processor::IID::FileRegKey, Processor::RegKey)
    PROCESSOR_IMPLEMENTS(FileRegKey, Processor::RegKey)
public:
    // The root key of a hive; a key with no cursor (every answer empty)
    // when the hive cannot be opened.
    static Processor::AutoRef<FileRegKey> OpenReadOnly(rio_dir* dir, const std::u16string& name);
    static Processor::AutoRef<FileRegKey> OpenWritable(rio_dir* dir, const std::u16string& name);

    FileRegKey(std::unique_ptr<file_reg> cursor, Processor::AutoRef<FileRegKey> parent);
    ~FileRegKey() override;

    // Writes the changes so far to the file; false (and the old file kept)
    // when that fails.
    bool Commit(std::string* why = nullptr);
    file_reg* Cursor() const { return cursor_.get(); }

    std::unique_ptr<Iterator> Values() override;
    std::unique_ptr<SubkeyIterator> Subkeys() override;
    Processor::String Name() override;
    Processor::AutoRef<Processor::RegValue> Value(const Processor::String& name) override;
    Processor::AutoRef<Processor::TypedRegValue> TypedValue(const Processor::String& name) override;
    void DeleteValue(const Processor::String& name) override;
    Processor::AutoRef<Processor::RegKey> CreateKey(const Processor::String& path) override;
    Processor::AutoRef<Processor::RegKey> OpenKey(const Processor::String& path) override;
    void DeleteKey(const Processor::String& name) override;

private:
    std::unique_ptr<file_reg> cursor_;
    Processor::AutoRef<FileRegKey> parent_;
};

class FileRegValue : public Processor::TypedRegValue {
    PROCESSOR_INTERFACE(FileRegValue, Processor::IID::FileRegValue, Processor::TypedRegValue)
    PROCESSOR_IMPLEMENTS(FileRegValue, Processor::TypedRegValue, Processor::RegValue)
public:
    FileRegValue(Processor::AutoRef<FileRegKey> key, const Processor::String& name);

    Processor::Variant Get() override;
    bool Set(const Processor::Variant& value) override;
    Processor::String Name() override { return name_; }
    Processor::Variant GetTyped(uint32_t& kind) override;
    bool SetTyped(uint32_t kind, const Processor::Variant& value) override;

private:
    Processor::AutoRef<FileRegKey> key_;
    Processor::String name_;
};

}  // namespace Registry
