/*
 * Presents the cursors of an offline registry hive as the object model's keys, values and
 * iterators. A FileRegKey forwards its work to the file_reg cursor it holds and hands out subkeys,
 * values and iterators that keep a reference to it. Value objects store only a name, so data is
 * read or written when Get or Set is called, not when the object is made. The typed calls pair a
 * variant with a kind number, because a variant alone cannot tell an expandable or multiple string
 * from plain bytes. Without a cursor the calls answer empty, null or false.
 */
#include "registry/file_reg_key.h"

#include <cstring>
#include <vector>

#include "processor/binary.h"
#include "processor/byte_order.h"

namespace Registry {

using Processor::AutoRef;
using Processor::String;
using Processor::Variant;

namespace {

// Cuts at the first NUL, so "ab\0cd" becomes "ab". Names, paths and string data all pass through
// here on their way to the cursor.
std::u16string Units(const String& s) {
    std::u16string u = s.ToU16();
    size_t nul = u.find(u'\0');
    return nul == std::u16string::npos ? u : u.substr(0, nul);
}

// Decodes little-endian UTF-16 up to the first NUL: bytes 61 00 62 00 00 00 63 00 give "ab". Data
// without a terminator is taken whole, and an odd last byte is ignored because the loop needs two
// bytes for a unit.
String TextOf(const std::vector<uint8_t>& data) {
    std::u16string out;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = char16_t(Processor::Bytes::GetLe16(data.data() + i));
        if (!c) break;
        out.push_back(c);
    }
    return String(out.c_str(), int32_t(out.size()));
}

Variant BinaryOf(const std::vector<uint8_t>& data) {
    return Variant::FromBinary(Processor::Binary::Copy(data.data(), data.size()));
}

// The bytes of a variant taken as binary; false when it has none.
bool BytesOf(const Variant& v, std::vector<uint8_t>& out) {
    if (v.Type() == Variant::TBinary) {
        Processor::BinaryRef b = v.AsBinary();
        // A binary variant may carry no object. That counts as zero bytes and still succeeds, so
        // whatever the caller had in the vector must be cleared.
        if (b)
            out.assign(b->data, b->data + b->size);
        else
            out.clear();
        return true;
    }
    if (v.Type() == Variant::TString) {
        std::u16string u = Units(v.AsString());
        // One unit more than the text, left zero, is the terminator: "ab" takes 6 bytes and an
        // empty string takes 2.
        out.assign((u.size() + 1) * 2, 0);
        for (size_t i = 0; i < u.size(); ++i) Processor::Bytes::PutLe16(out.data() + 2 * i, u[i]);
        return true;
    }
    return false;
}

class KeyValueIterator : public Processor::RegKey::Iterator {
public:
    explicit KeyValueIterator(AutoRef<FileRegKey> key) : key_(std::move(key)) {}
    // Stepping back from 0 wraps to 0xFFFFFFFF, which HasCurrent rejects; a step forward then
    // wraps back to 0.
    void StepBack() override { --index_; }
    void StepForward() override { ++index_; }
    bool HasCurrent() const override {
        return key_->Cursor() && index_ < key_->Cursor()->value_count();
    }
    AutoRef<Processor::Interface> Current() override { return CurrentValue(); }
    AutoRef<Processor::RegValue> CurrentValue() override {
        if (!HasCurrent()) return {};
        // The index serves only to find the name. The value object is bound to that name, so
        // moving the iterator later does not change which value it refers to.
        std::u16string name = key_->Cursor()->value_name(index_);
        return AutoRef<Processor::RegValue>(
            new FileRegValue(key_, String(name.c_str(), int32_t(name.size()))));
    }

private:
    AutoRef<FileRegKey> key_;
    uint32_t index_ = 0;
};

class KeySubkeyIterator : public Processor::RegKey::SubkeyIterator {
public:
    explicit KeySubkeyIterator(AutoRef<FileRegKey> key) : key_(std::move(key)) {}
    void StepBack() override { --index_; }
    void StepForward() override { ++index_; }
    bool HasCurrent() const override {
        return key_->Cursor() && index_ < key_->Cursor()->subkey_count();
    }
    AutoRef<Processor::Interface> Current() override { return CurrentKey(); }
    // Opens the subkey; a listing never creates one.
    AutoRef<Processor::RegKey> CurrentKey() override {
        if (!HasCurrent()) return {};
        std::u16string name = key_->Cursor()->subkey_name(index_);
        if (name.empty()) return {};
        std::unique_ptr<file_reg> cursor = key_->Cursor()->open_key(name);
        if (!cursor) return {};
        // The iterated key becomes the parent, so the subkey outlives both the iterator and the
        // caller's own reference to the key.
        return AutoRef<Processor::RegKey>(new FileRegKey(std::move(cursor), key_));
    }

private:
    AutoRef<FileRegKey> key_;
    uint32_t index_ = 0;
};

}  // namespace

// Root keys pass an empty parent. Other keys pass the key they were reached from, which forms a
// chain of references up to the root.
FileRegKey::FileRegKey(std::unique_ptr<file_reg> cursor, AutoRef<FileRegKey> parent)
    : cursor_(std::move(cursor)), parent_(std::move(parent)) {}

FileRegKey::~FileRegKey() = default;

AutoRef<FileRegKey> FileRegKey::OpenReadOnly(rio_dir* dir, const std::u16string& name) {
    return AutoRef<FileRegKey>(new FileRegKey(file_reg::Open(dir, name, true), {}));
}

AutoRef<FileRegKey> FileRegKey::OpenWritable(rio_dir* dir, const std::u16string& name) {
    return AutoRef<FileRegKey>(new FileRegKey(file_reg::Open(dir, name, false), {}));
}

bool FileRegKey::Commit(std::string* why) {
    if (!cursor_) {
        if (why) *why = "no hive";
        return false;
    }
    return cursor_->commit(why);
}

std::unique_ptr<Processor::RegKey::Iterator> FileRegKey::Values() {
    // Null rather than an empty iterator: callers must test the pointer before asking HasCurrent.
    if (!cursor_) return nullptr;
    return std::make_unique<KeyValueIterator>(AutoRef<FileRegKey>(this));
}

std::unique_ptr<Processor::RegKey::SubkeyIterator> FileRegKey::Subkeys() {
    if (!cursor_) return nullptr;
    return std::make_unique<KeySubkeyIterator>(AutoRef<FileRegKey>(this));
}

String FileRegKey::Name() {
    if (!cursor_) return String();
    std::u16string n = cursor_->key_name();
    return String(n.c_str(), int32_t(n.size()));
}

// Does not check that the value exists. A missing one shows only as an empty variant from Get, and
// the same object can be used to create it with Set.
AutoRef<Processor::RegValue> FileRegKey::Value(const String& name) {
    return AutoRef<Processor::RegValue>(new FileRegValue(AutoRef<FileRegKey>(this), name));
}

AutoRef<Processor::TypedRegValue> FileRegKey::TypedValue(const String& name) {
    return AutoRef<Processor::TypedRegValue>(new FileRegValue(AutoRef<FileRegKey>(this), name));
}

// The cursor's result is dropped, so a caller cannot learn from this call whether anything was
// deleted.
void FileRegKey::DeleteValue(const String& name) {
    if (cursor_) cursor_->delete_value(Units(name));
}

AutoRef<Processor::RegKey> FileRegKey::CreateKey(const String& path) {
    if (!cursor_) return {};
    std::unique_ptr<file_reg> c = cursor_->create_key(Units(path));
    if (!c) return {};
    return AutoRef<Processor::RegKey>(new FileRegKey(std::move(c), AutoRef<FileRegKey>(this)));
}

AutoRef<Processor::RegKey> FileRegKey::OpenKey(const String& path) {
    if (!cursor_) return {};
    std::unique_ptr<file_reg> c = cursor_->open_key(Units(path));
    if (!c) return {};
    return AutoRef<Processor::RegKey>(new FileRegKey(std::move(c), AutoRef<FileRegKey>(this)));
}

void FileRegKey::DeleteKey(const String& name) {
    if (cursor_) cursor_->delete_key(Units(name));
}

FileRegValue::FileRegValue(AutoRef<FileRegKey> key, const String& name)
    : key_(std::move(key)), name_(name) {}

// Kind 0 means that the variant stands for itself, 1 marks the raw bytes of an expandable string
// and 2 those of a multiple string. SetTyped takes the same numbers, so a pair read here can be
// written back with its type kept for kinds 1 and 2.
Variant FileRegValue::GetTyped(uint32_t& kind) {
    kind = 0;
    file_reg* c = key_->Cursor();
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!c || !c->read_value(Units(name_), type, data)) return Variant();
    switch (type) {
        case ValueType::String:
            return Variant::FromString(TextOf(data));
        case ValueType::ExpandString:
            kind = 1;
            return BinaryOf(data);
        case ValueType::Dword:
            // A number is built only from data of exactly the right length. A DWORD holding 3
            // bytes comes back as binary, so nothing is read past its end and the bytes are still
            // visible.
            if (data.size() == 4) return Variant::FromULong(Processor::Bytes::GetLe32(data.data()));
            return BinaryOf(data);
        case ValueType::MultiString:
            kind = 2;
            return BinaryOf(data);
        case ValueType::Qword:
            if (data.size() == 8)
                return Variant::FromLong64(int64_t(Processor::Bytes::GetLe64(data.data())));
            return BinaryOf(data);
        default:
            return BinaryOf(data);
    }
}

// Gives an expandable string as text, with names such as %PATH% left unexpanded. A multiple string
// stays binary here, since TextOf would stop after its first entry.
Variant FileRegValue::Get() {
    uint32_t kind = 0;
    Variant v = GetTyped(kind);
    if (kind == 1) {
        std::vector<uint8_t> data;
        Processor::BinaryRef b = v.AsBinary();
        if (b) data.assign(b->data, b->data + b->size);
        return Variant::FromString(TextOf(data));
    }
    return v;
}

// The variant's type picks the registry type, whatever type the value had before.
bool FileRegValue::Set(const Variant& value) {
    file_reg* c = key_->Cursor();
    if (!c) return false;
    std::u16string name = Units(name_);
    switch (value.Type()) {
        case Variant::TLong:
            // Signed numbers are stored by their bits: -1 is written as 0xFFFFFFFF and GetTyped
            // later reads it as the unsigned 4294967295.
            return c->set_dword(name, uint32_t(value.AsLong()));
        case Variant::TULong:
            return c->set_dword(name, value.AsULong());
        case Variant::TString:
            return c->set_string(name, Units(value.AsString()));
        case Variant::TLong64:
        case Variant::TULong64: {
            uint8_t b[8];
            Processor::Bytes::PutLe64(b, value.Type() == Variant::TLong64
                                             ? uint64_t(value.AsLong64())
                                             : value.AsULong64());
            return c->set_value(name, b, 8, ValueType::Qword);
        }
        case Variant::TBinary: {
            std::vector<uint8_t> data;
            BytesOf(value, data);
            return c->set_binary(name, data.data(), uint32_t(data.size()));
        }
        case Variant::TEmpty:
            // An empty variant reports success but neither writes nor deletes the value.
            return true;
        default:
            return false;
    }
}

// Kinds 1 and 2 accept binary, written byte for byte, or a string, written as UTF-16 with a
// terminator. Other variant types and other kinds are refused.
bool FileRegValue::SetTyped(uint32_t kind, const Variant& value) {
    if (kind == 0) return Set(value);
    if (kind != 1 && kind != 2) return false;
    file_reg* c = key_->Cursor();
    std::vector<uint8_t> data;
    if (!c || !BytesOf(value, data)) return false;
    return c->set_value(Units(name_), data.data(), uint32_t(data.size()),
                        kind == 1 ? ValueType::ExpandString : ValueType::MultiString);
}

}  // namespace Registry
