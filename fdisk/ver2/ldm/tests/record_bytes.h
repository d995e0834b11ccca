// The tests' own encoder of VBLK record data, written from the field
// tables: it lays out bytes as the format describes them, independently of
// the code under test, so that decoding can be checked against known bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "processor/byte_order.h"

namespace LdmTest {

class RecordBytes {
public:
    // A variable number in its shortest form, or with an explicit length.
    RecordBytes& Var(uint64_t v) {
        int n = 0;
        for (uint64_t t = v; t; t >>= 8) ++n;
        return VarN(v, n);
    }
    RecordBytes& VarN(uint64_t v, int n) {
        data.push_back(uint8_t(n));
        return Be(v, n);
    }
    RecordBytes& Str(const std::string& s) {
        data.push_back(uint8_t(s.size()));
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    // k bytes, most significant first; bytes above the eighth are zero.
    RecordBytes& Be(uint64_t v, int k) {
        for (int i = k - 1; i >= 0; --i) data.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
        return *this;
    }
    RecordBytes& Raw(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
    RecordBytes& Zeros(size_t n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
    std::vector<uint8_t> data;
};

// Spreads record data over 128-byte fragments: data from byte 0x18 of the
// first, from 0x10 of each further one; the record header at 0x10-0x17 and
// the fragment headers are filled in too. The count rule is the writer's:
// one fragment per started 128 bytes of the position after the last byte,
// so data that ends exactly at a fragment's end gets one more fragment.
inline std::vector<uint8_t> Fragments(uint8_t type, uint8_t revision, uint8_t flags,
                                      const std::vector<uint8_t>& data, uint32_t group = 1,
                                      uint32_t first_sequence = 4) {
    std::vector<size_t> where;
    size_t pos = 0x18;
    for (size_t i = 0; i < data.size(); ++i) {
        where.push_back(pos);
        ++pos;
        if (pos % 128 == 0) pos += 16;
    }
    size_t count = (pos - 1 + 127) / 128;
    std::vector<uint8_t> out(count * 128, 0);
    for (size_t i = 0; i < data.size(); ++i) out[where[i]] = data[i];
    for (size_t f = 0; f < count; ++f) {
        uint8_t* h = out.data() + f * 128;
        std::memcpy(h, "VBLK", 4);
        uint32_t seq = uint32_t(first_sequence + f);
        Processor::Bytes::PutBe32(h + 4, seq);
        Processor::Bytes::PutBe32(h + 8, group);
        Processor::Bytes::PutBe16(h + 12, uint16_t(f));
        Processor::Bytes::PutBe16(h + 14, uint16_t(count));
    }
    out[0x12] = flags;
    out[0x13] = uint8_t(revision << 4 | type);
    uint32_t len = uint32_t(data.size());
    Processor::Bytes::PutBe32(out.data() + 0x14, len);
    return out;
}

}  // namespace LdmTest
