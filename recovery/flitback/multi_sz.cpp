#include "recovery/flitback/multi_sz.h"

#include <string>

#include "processor/byte_order.h"

namespace Flitback {

using Processor::String;

MultiSz::MultiSz(const String& s) : MultiSz(Of({s})) {}

MultiSz::MultiSz(Processor::BinaryRef bytes) {
    if (!bytes || bytes->size == 0) return;
    owner_ = std::move(bytes);
    data_ = owner_->data;
    length_ = owner_->size;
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

std::vector<String> MultiSz::Strings() const {
    std::vector<String> out;
    const uint32_t units = length_ / 2;  // an odd last byte belongs to no unit
    uint32_t at = 0;
    while (at < units) {
        std::u16string s;
        while (at < units) {
            char16_t c = char16_t(Processor::Bytes::GetLe16(data_ + 2 * size_t(at)));
            ++at;
            if (c == 0) break;
            s.push_back(c);
        }
        if (s.empty()) break;
        out.emplace_back(s.data(), int32_t(s.size()));
    }
    return out;
}

String MultiSz::Get(uint32_t i) const {
    std::vector<String> all = Strings();
    return i < all.size() ? all[i] : String();
}

bool MultiSz::Find(const String& s, uint32_t* index) const {
    std::vector<String> all = Strings();
    for (uint32_t i = 0; i < all.size(); ++i)
        if (all[i] == s) {
            if (index) *index = i;
            return true;
        }
    return false;
}

void MultiSz::AppendAll(const MultiSz& other) {
    std::vector<String> all = Strings();
    for (String& s : other.Strings()) all.push_back(std::move(s));
    *this = Of(all);
}

}  // namespace Flitback
