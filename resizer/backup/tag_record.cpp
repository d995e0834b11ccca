/*
 * Builds and reads records of tagged values, with one element list serving both directions. Adding
 * puts each trimmed value into a growing block and notes its tag, offset and length; serialising
 * sorts a view of that list and writes headers and values out. Parsing fills the same list with
 * offsets into the caller's bytes, and the ascending tags it insists on are what the binary search
 * behind the readers relies on. A read marks the element it finds, so the check for unread
 * elements belongs after the last read.
 */
#include "resizer/backup/tag_record.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/backup/errors.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {
// Two tag bytes plus one or two length bytes: a value of 127 bytes takes 130, one of 128 takes
// 132. This must agree with what Serialize writes, since the vector overload sizes its buffer from
// it.
size_t ElementSize(size_t n) {
    return (n <= 127 ? 3 : 4) + n;
}
}  // namespace

void TagRecord::Clear() {
    elements_.clear();
    used_ = 0;
    parsed_ = nullptr;
}

void TagRecord::Add(uint32_t tag, const void* bytes, size_t length, bool force) {
    if (tag > 0xFFFF) RaiseInternal(COMMON_HERE, "Internal error: invalid record id");
    // Trimming makes the integer helpers compact: 0x1234 added as a U32 arrives as 34 12 00 00 and
    // is stored as 34 12. The size limit below applies to what is left.
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0 && p[length - 1] == 0) --length;
    if (length > kMaxValue)
        RaiseInternal(COMMON_HERE, "Internal error: record is greater then 32K");
    if (length == 0 && !force) return;
    size_t offset = used_;
    used_ = block_.Append(used_, p, length);
    elements_.push_back(Element{tag, offset, length, false});
}

void TagRecord::AddU8(uint32_t tag, uint8_t v, bool force) {
    Add(tag, &v, 1, force);
}

void TagRecord::AddU16(uint32_t tag, uint16_t v, bool force) {
    uint8_t b[2];
    B::PutLe16(b, v);
    Add(tag, b, 2, force);
}

void TagRecord::AddU32(uint32_t tag, uint32_t v, bool force) {
    uint8_t b[4];
    B::PutLe32(b, v);
    Add(tag, b, 4, force);
}

void TagRecord::AddU64(uint32_t tag, uint64_t v, bool force) {
    uint8_t b[8];
    B::PutLe64(b, v);
    Add(tag, b, 8, force);
}

void TagRecord::AddPair(uint32_t tag, const PositionPair& pair) {
    AddU64(tag, pair.position);
    AddU32(tag + 1, pair.size);
}

void TagRecord::AddText(uint32_t tag, const std::string& text) {
    Add(tag, text.data(), strnlen(text.data(), text.size()));
}

void TagRecord::AddText16(uint32_t tag, const std::u16string& text) {
    size_t c = 0;
    while (c < text.size() && c < kMaxText16 && text[c] != 0) ++c;
    uint8_t b[1 + 2 * kMaxText16];
    b[0] = uint8_t(c);
    // The high bytes go last so that Add can trim them: "AB" is built as 02 41 42 00 00 and stored
    // as 02 41 42. Trimming cannot reach the low bytes, because a last unit with a zero high byte
    // has a nonzero low one.
    for (size_t i = 0; i < c; ++i) {
        b[1 + i] = uint8_t(text[i]);
        b[1 + c + i] = uint8_t(text[i] >> 8);
    }
    Add(tag, b, 1 + 2 * c);
}

size_t TagRecord::SerializedSize() const {
    size_t total = 0;
    for (const Element& e : elements_) total += ElementSize(e.length);
    return total;
}

void TagRecord::Serialize(uint8_t* target) const {
    // Sorting pointers leaves the list itself in insertion order and puts equal tags side by side,
    // so comparing neighbours finds a duplicate before a byte of the target is written.
    std::vector<const Element*> sorted;
    sorted.reserve(elements_.size());
    for (const Element& e : elements_) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Element* a, const Element* b) { return a->tag < b->tag; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i]->tag == sorted[i - 1]->tag)
            RaiseInternal(COMMON_HERE, "Internal error: two records with the same id");
    for (const Element* e : sorted) {
        B::PutLe16(target, uint16_t(e->tag));
        target += 2;
        // A length of 300 (0x012C) is written as 81 2C; kMaxValue keeps the upper part within
        // seven bits.
        if (e->length <= 127) {
            *target++ = uint8_t(e->length);
        } else {
            *target++ = uint8_t(0x80 | (e->length >> 8));
            *target++ = uint8_t(e->length);
        }
        if (e->length) std::memcpy(target, block_.Data() + e->offset, e->length);
        target += e->length;
    }
}

std::vector<uint8_t> TagRecord::Serialize() const {
    std::vector<uint8_t> out(SerializedSize());
    if (!out.empty()) Serialize(out.data());
    return out;
}

void TagRecord::Parse(const uint8_t* bytes, size_t length) {
    Clear();
    if (length == 0) Raise(COMMON_HERE, Err::ImageCorrupted);
    B::ByteReader r(bytes, length, Err::ImageCorrupted);
    try {
        while (!r.AtEnd()) {
            uint32_t tag = r.Le16();
            size_t n = r.U8();
            if (n & 0x80) n = ((n & 0x7F) << 8) | r.U8();
            size_t offset = r.Position();
            // Skipping before the element is stored lets the reader reject a length that overruns
            // the input. The comparison below refuses repeated tags as well as descending ones.
            r.Skip(n);
            if (!elements_.empty() && tag <= elements_.back().tag)
                Raise(COMMON_HERE, Err::ImageCorrupted);
            elements_.push_back(Element{tag, offset, n, false});
        }
    } catch (const Error&) {
        elements_.clear();
        throw;
    } catch (const Common::Error&) {
        // The bounded reader ran past the end: a length that does not fit.
        elements_.clear();
        Raise(COMMON_HERE, Err::ImageCorrupted);
    }
    // Set only on success; after a failure the list is empty, so lookups find nothing.
    parsed_ = bytes;
}

const TagRecord::Element* TagRecord::Lookup(uint32_t tag) const {
    auto it = std::lower_bound(elements_.begin(), elements_.end(), tag,
                               [](const Element& e, uint32_t t) { return e.tag < t; });
    return it != elements_.end() && it->tag == tag ? &*it : nullptr;
}

bool TagRecord::Has(uint32_t tag) const {
    return Lookup(tag) != nullptr;
}

const uint8_t* TagRecord::Find(uint32_t tag, size_t* length) {
    // Lookup is const because Has shares it, and Has leaves the mark alone: testing for a tag does
    // not count as reading it.
    Element* e = const_cast<Element*>(Lookup(tag));
    if (!e) {
        if (length) *length = 0;
        return nullptr;
    }
    e->read = true;
    if (length) *length = e->length;
    // A present empty element still answers a non-null pointer.
    return parsed_ + e->offset;
}

bool TagRecord::ReadFixed(uint32_t tag, void* target, size_t width) {
    size_t n = 0;
    const uint8_t* p = Find(tag, &n);
    // Clearing first covers both an absent tag and a short value: a stored 34 12 read at width 4
    // becomes 34 12 00 00.
    std::memset(target, 0, width);
    if (!p) return false;
    if (n > width) Raise(COMMON_HERE, Err::UnsupportedImageVersion);
    if (n) std::memcpy(target, p, n);
    return true;
}

// Presence alone decides; an element that carries a value also reads as true.
bool TagRecord::ReadFlag(uint32_t tag) {
    return Find(tag, nullptr) != nullptr;
}

uint8_t TagRecord::ReadU8(uint32_t tag) {
    uint8_t v;
    ReadFixed(tag, &v, 1);
    return v;
}

uint16_t TagRecord::ReadU16(uint32_t tag) {
    uint8_t b[2];
    ReadFixed(tag, b, 2);
    return B::GetLe16(b);
}

uint32_t TagRecord::ReadU32(uint32_t tag) {
    uint8_t b[4];
    ReadFixed(tag, b, 4);
    return B::GetLe32(b);
}

uint64_t TagRecord::ReadU64(uint32_t tag) {
    uint8_t b[8];
    ReadFixed(tag, b, 8);
    return B::GetLe64(b);
}

// Either half may be absent because it was zero when added, and then reads back as zero.
PositionPair TagRecord::ReadPair(uint32_t tag) {
    PositionPair p;
    p.position = ReadU64(tag);
    p.size = ReadU32(tag + 1);
    return p;
}

std::string TagRecord::ReadText(uint32_t tag) {
    size_t n = 0;
    const uint8_t* p = Find(tag, &n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

std::u16string TagRecord::ReadText16(uint32_t tag) {
    size_t len = 0;
    const uint8_t* p = Find(tag, &len);
    std::u16string out;
    if (!p || len == 0) return out;
    size_t n = p[0];
    // The low bytes must be complete, while the high bytes may be cut short. This also keeps the
    // subtraction below from wrapping.
    if (len - 1 < n || len - 1 > 2 * n) Raise(COMMON_HERE, Err::ImageCorrupted);
    size_t k = len - 1 - n;  // characters whose high byte was kept
    for (size_t i = 0; i < n; ++i) {
        char16_t hi = i < k ? p[1 + n + i] : 0;
        out.push_back(char16_t(p[1 + i] | (hi << 8)));
    }
    return out;
}

void TagRecord::CheckAllRead() const {
    for (const Element& e : elements_)
        if (!e.read) Raise(COMMON_HERE, Err::UnsupportedImageVersion);
}

}  // namespace resizer
