// A registry hive file offered through the disk layer's registry
// interfaces (fdisk/ver2/reg_key.h). The key made by OpenHive owns the
// hive: releasing it (after every key made from it) commits what is left;
// Commit writes at once and answers the result. Iterators count their
// items once, at their first validity test, and never create keys.
#pragma once

#include <memory>
#include <string>

#include "fdisk/ver2/reg_key.h"
#include "registry/file_reg.h"

class rio_dir;

namespace Registry {

class RawRegKey : public Fdisk::RegKey, public std::enable_shared_from_this<RawRegKey> {
public:
    // Empty when the hive cannot be opened.
    static std::shared_ptr<RawRegKey> OpenHive(rio_dir* dir, const std::u16string& name,
                                               bool read_only);

    RawRegKey(std::unique_ptr<file_reg> cursor, std::shared_ptr<RawRegKey> parent);
    bool Commit(std::string* why = nullptr) { return cursor_->commit(why); }
    file_reg* Cursor() const { return cursor_.get(); }

    std::u16string Name() override;
    std::shared_ptr<ValueIterator> Values() override;
    std::shared_ptr<KeyIterator> Keys() override;
    std::shared_ptr<Fdisk::RegValue> Value(const std::u16string& name) override;
    void DeleteValue(const std::u16string& name) override;
    std::shared_ptr<Fdisk::RegKey> CreateKey(const std::u16string& path) override;
    std::shared_ptr<Fdisk::RegKey> OpenKey(const std::u16string& path) override;
    void DeleteKey(const std::u16string& name) override;

private:
    std::unique_ptr<file_reg> cursor_;
    std::shared_ptr<RawRegKey> parent_;  // keeps the hive open
};

class RawRegValue : public Fdisk::RegValue {
public:
    RawRegValue(std::shared_ptr<RawRegKey> key, std::u16string name, uint32_t index = kNone)
        : key_(std::move(key)), name_(std::move(name)), index_(index) {}
    Fdisk::NamedVars::Var Get() override;
    bool Set(const Fdisk::NamedVars::Var& value) override;
    std::u16string Name() override { return name_; }

private:
    std::shared_ptr<RawRegKey> key_;
    std::u16string name_;
    uint32_t index_;
};

}  // namespace Registry
