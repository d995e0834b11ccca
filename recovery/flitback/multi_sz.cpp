#include "recovery/flitback/multi_sz.h"

#include <cstring>
#include <string>

#include "processor/byte_order.h"
#include "processor/errors_runtime.h"

namespace Flitback {

using Processor::String;

MultiSz::MultiSz(const String& s) : MultiSz(Of({s})) {}

MultiSz::MultiSz(Processor::BinaryRef bytes) {
    if (!bytes || bytes->size == 0) return;
    owner_ = std::move(bytes);
    data_ = owner_->data;
    length_ = owner_->size;
}

MultiSz::MultiSz(const uint8_t* block, uint32_t length) {
    if (!block || length == 0) return;
    if (length > UINT32_MAX - 2) throw Common::Error(COMMON_HERE, Processor::Err::OutOfMemory);
    owner_ = Processor::BinaryRef(new Processor::Binary(length + 2));
    std::memcpy(owner_->data, block, length);
    owner_->data[length] = 0;
    owner_->data[length + 1] = 0;
    data_ = owner_->data;
    length_ = length;
}

MultiSz MultiSz::Of(const std::vector<String>& strings) {
    std::u16string units;
    for (const String& s : strings) {
        if (s.isEmpty()) break;
        units.append(s.getBuffer(), size_t(s.length()));
        units.push_back(u'\0');
    }
    if (units.empty()) return MultiSz();
    units.push_back(u'\0');
    Processor::BinaryRef b(new Processor::Binary(uint32_t(units.size() * 2)));
    for (size_t i = 0; i < units.size(); ++i) Processor::Bytes::PutLe16(b->data + 2 * i, units[i]);
    return MultiSz(std::move(b));
}

// Calls f with each string in order until it answers false.
template <class F>
void MultiSz::Walk(F f) const {
    const uint32_t units = length_ / 2;  // an odd last byte belongs to no unit
    uint32_t at = 0;
    std::u16string s;
    while (at < units) {
        s.clear();
        while (at < units) {
            char16_t c = char16_t(Processor::Bytes::GetLe16(data_ + 2 * size_t(at)));
            ++at;
            if (c == 0) break;
            s.push_back(c);
        }
        if (s.empty() || !f(s)) return;
    }
}

std::vector<String> MultiSz::Strings() const {
    std::vector<String> out;
    Walk([&](const std::u16string& s) {
        out.emplace_back(s.data(), int32_t(s.size()));
        return true;
    });
    return out;
}

String MultiSz::Get(uint32_t i) const {
    String out;
    uint32_t n = 0;
    Walk([&](const std::u16string& s) {
        if (n++ != i) return true;
        out = String(s.data(), int32_t(s.size()));
        return false;
    });
    return out;
}

bool MultiSz::Find(const String& s, uint32_t* index) const {
    bool found = false;
    uint32_t n = 0;
    const std::u16string wanted(s.getBuffer(), size_t(s.length()));
    Walk([&](const std::u16string& t) {
        if (t == wanted) {
            found = true;
            if (index) *index = n;
            return false;
        }
        ++n;
        return true;
    });
    return found;
}

void MultiSz::AppendAll(const MultiSz& other) {
    std::vector<String> all = Strings();
    for (String& s : other.Strings()) all.push_back(std::move(s));
    *this = Of(all);
}

}  // namespace Flitback
