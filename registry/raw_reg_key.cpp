#include "registry/raw_reg_key.h"

#include <vector>

#include "processor/byte_order.h"

namespace Registry {

using Fdisk::NamedVars::Var;

namespace {

// Counts its items at the first validity test and keeps the count.
template <class Base>
class CountingIterator : public Base {
public:
    explicit CountingIterator(std::shared_ptr<RawRegKey> key) : key_(std::move(key)) {}
    void StepBack() override { --index_; }
    void StepForward() override { ++index_; }
    bool IsValid() override {
        if (count_ == kNone) count_ = Count();
        return index_ != kNone && index_ < count_;
    }

protected:
    virtual uint32_t Count() = 0;
    std::shared_ptr<RawRegKey> key_;
    uint32_t index_ = 0;
    uint32_t count_ = kNone;
};

class KeyIter : public CountingIterator<Fdisk::RegKey::KeyIterator> {
public:
    using CountingIterator::CountingIterator;
    std::shared_ptr<Fdisk::RegKey> Current() override {
        std::u16string name = key_->Cursor()->subkey_name(index_);
        if (name.empty()) return nullptr;
        std::unique_ptr<file_reg> c = key_->Cursor()->open_key(name);
        if (!c) return nullptr;
        return std::make_shared<RawRegKey>(std::move(c), key_);
    }

private:
    uint32_t Count() override { return key_->Cursor()->subkey_count(); }
};

class ValueIter : public CountingIterator<Fdisk::RegKey::ValueIterator> {
public:
    using CountingIterator::CountingIterator;
    std::shared_ptr<Fdisk::RegValue> Current() override {
        return std::make_shared<RawRegValue>(key_, key_->Cursor()->value_name(index_), index_);
    }

private:
    uint32_t Count() override { return key_->Cursor()->value_count(); }
};

std::vector<uint8_t> Bytes16(const std::u16string& text) {
    std::vector<uint8_t> out(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) Processor::Bytes::PutLe16(out.data() + 2 * i, text[i]);
    return out;
}

std::u16string Text16(const std::vector<uint8_t>& data) {
    std::u16string out;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        out.push_back(char16_t(Processor::Bytes::GetLe16(data.data() + i)));
    return out;
}

}  // namespace

std::shared_ptr<RawRegKey> RawRegKey::OpenHive(rio_dir* dir, const std::u16string& name,
                                               bool read_only) {
    std::unique_ptr<file_reg> c = file_reg::Open(dir, name, read_only);
    if (!c) return nullptr;
    return std::make_shared<RawRegKey>(std::move(c), nullptr);
}

RawRegKey::RawRegKey(std::unique_ptr<file_reg> cursor, std::shared_ptr<RawRegKey> parent)
    : cursor_(std::move(cursor)), parent_(std::move(parent)) {}

std::u16string RawRegKey::Name() {
    return cursor_->key_name();
}

std::shared_ptr<Fdisk::RegKey::ValueIterator> RawRegKey::Values() {
    return std::make_shared<ValueIter>(shared_from_this());
}

std::shared_ptr<Fdisk::RegKey::KeyIterator> RawRegKey::Keys() {
    return std::make_shared<KeyIter>(shared_from_this());
}

std::shared_ptr<Fdisk::RegValue> RawRegKey::Value(const std::u16string& name) {
    return std::make_shared<RawRegValue>(shared_from_this(), name);
}

void RawRegKey::DeleteValue(const std::u16string& name) {
    cursor_->delete_value(name);
}

std::shared_ptr<Fdisk::RegKey> RawRegKey::CreateKey(const std::u16string& path) {
    std::unique_ptr<file_reg> c = cursor_->create_key(path);
    if (!c) return nullptr;
    return std::make_shared<RawRegKey>(std::move(c), shared_from_this());
}

std::shared_ptr<Fdisk::RegKey> RawRegKey::OpenKey(const std::u16string& path) {
    std::unique_ptr<file_reg> c = cursor_->open_key(path);
    if (!c) return nullptr;
    return std::make_shared<RawRegKey>(std::move(c), shared_from_this());
}

void RawRegKey::DeleteKey(const std::u16string& name) {
    cursor_->delete_key(name);
}

Var RawRegValue::Get() {
    file_reg* c = key_->Cursor();
    if (index_ == kNone) index_ = c->value_index(name_);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (index_ == kNone || !c->value_data(index_, type, data)) return Var();
    switch (type) {
        case ValueType::Dword:
            if (data.size() != 4) break;
            return Var(Fdisk::RegKind::Dword, Processor::Bytes::GetLe32(data.data()));
        case ValueType::String: {
            std::u16string text = Text16(data);
            if (!text.empty() && text.back() == 0) text.pop_back();
            return Var(Fdisk::RegKind::String, text);
        }
        case ValueType::MultiString:
            return Var(Fdisk::RegKind::MultiString, Text16(data));
        case ValueType::Qword:
            if (data.size() != 8) break;
            return Var(Fdisk::RegKind::Qword, int64_t(Processor::Bytes::GetLe64(data.data())));
        default:
            break;
    }
    return Var(Fdisk::RegKind::Binary, data);
}

bool RawRegValue::Set(const Var& value) {
    file_reg* c = key_->Cursor();
    const std::string& kind = value.Name();
    if (kind == Fdisk::RegKind::Dword) return c->set_dword(name_, value.Get<uint32_t>());
    if (kind == Fdisk::RegKind::String || kind == Fdisk::RegKind::MultiString) {
        std::vector<uint8_t> data = Bytes16(value.Get<std::u16string>());
        return c->set_value(
            name_, data.data(), uint32_t(data.size()),
            kind == Fdisk::RegKind::String ? ValueType::String : ValueType::MultiString);
    }
    if (kind == Fdisk::RegKind::Qword) {
        uint8_t b[8];
        Processor::Bytes::PutLe64(b, uint64_t(value.Get<int64_t>()));
        return c->set_value(name_, b, 8, ValueType::Qword);
    }
    if (kind == Fdisk::RegKind::Binary) {
        std::vector<uint8_t> data = value.Get<std::vector<uint8_t>>();
        return c->set_binary(name_, data.data(), uint32_t(data.size()));
    }
    return kind.empty();
}

}  // namespace Registry
