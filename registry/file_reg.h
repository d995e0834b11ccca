// A cursor on one key of an open registry hive: lookups, listings, value
// queries, key creation, value setting and deletion relative to that key.
//
// Rules of these operations (beyond those of the store, hive_store.h):
// - Every record is read afresh and bounded by its cell: name lengths,
//   list and value counts and data lengths past their cell refuse the
//   record; a "ri" list inside a "ri" list is refused.
// - A name is stored 8-bit only when every character is below U+0100;
//   names match whole characters without regard to case.
// - Data over 16344 bytes of a hive of minor version 4 or more is stored as
//   a "db" record of segments, and "db" records are read through their
//   bounded segment list; nothing is ever written past a cell's own size.
// - `set_value` on an existing name updates that value, type included.
// - A change points the key at a new list or data cell first and frees the
//   old one after.
// Nothing here throws; failures are false, null, 0 or empty results.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "registry/hive_store.h"

class rio_dir;

namespace Registry {

// Registry value types used by name.
namespace ValueType {
constexpr uint32_t None = 0;
constexpr uint32_t String = 1;
constexpr uint32_t ExpandString = 2;
constexpr uint32_t Binary = 3;
constexpr uint32_t Dword = 4;
constexpr uint32_t MultiString = 7;
constexpr uint32_t Qword = 11;
}  // namespace ValueType

// Hints and hashes of subkey list entries.
uint32_t NameHash(const std::u16string& name);  // "lh"
uint32_t NameHint(const std::u16string& name);  // "lf", as its little-endian word

class file_reg {
public:
    // Opens a hive; the answer is the owner cursor on its root key, or null
    // (`why` tells the reason). The owner's deletion commits what is left.
    static std::unique_ptr<file_reg> Open(rio_dir* dir, const std::u16string& name, bool read_only,
                                          std::string* why = nullptr);
    // A hive image in memory (the fuzz target and tests).
    static std::unique_ptr<file_reg> OpenImage(std::vector<uint8_t> image, bool read_only,
                                               std::string* why = nullptr);
    ~file_reg();
    file_reg(const file_reg&) = delete;
    file_reg& operator=(const file_reg&) = delete;

    // Writes the changes so far (see HiveStore::Commit); the hive stays open.
    bool commit(std::string* why = nullptr);
    HiveStore* store() const { return store_.get(); }
    uint32_t offset() const { return key_; }

    // Reading.
    std::unique_ptr<file_reg> open_key(const std::u16string& path) const;
    bool get_value(const std::u16string& name, void* buffer, uint32_t& length) const;
    bool query_value(const std::u16string& name, void* buffer, uint32_t& length,
                     uint32_t& type) const;
    std::u16string get_string(const std::u16string& name, const std::u16string& def) const;
    uint32_t get_dword(const std::u16string& name, uint32_t def) const;
    std::u16string key_name() const;
    uint32_t subkey_count() const;
    std::u16string subkey_name(uint32_t index) const;
    uint32_t value_count() const;
    std::u16string value_name(uint32_t index) const;
    // Index of a value by name, or kNone.
    uint32_t value_index(const std::u16string& name) const;
    // Type and data of value number `index`; false when it cannot be read.
    bool value_data(uint32_t index, uint32_t& type, std::vector<uint8_t>& data) const;
    // Type and data of a value by name.
    bool read_value(const std::u16string& name, uint32_t& type, std::vector<uint8_t>& data) const;

    // Changing.
    std::unique_ptr<file_reg> create_key(const std::u16string& path);
    bool delete_key(const std::u16string& name);
    bool set_value(const std::u16string& name, const void* data, uint32_t length, uint32_t type);
    bool set_binary(const std::u16string& name, const void* data, uint32_t length);
    bool set_string(const std::u16string& name, const std::u16string& text);
    bool set_dword(const std::u16string& name, uint32_t value);
    bool delete_value(const std::u16string& name);

private:
    file_reg(std::shared_ptr<HiveStore> store, uint32_t key, bool owner);
    std::unique_ptr<file_reg> Child(uint32_t key) const;

    std::shared_ptr<HiveStore> store_;
    uint32_t key_ = 0;
    bool owner_ = false;
};

}  // namespace Registry
