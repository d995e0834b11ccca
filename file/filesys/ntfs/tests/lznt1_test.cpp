// The LZNT1 decoder on hand-made chunks: token widths, overlapping copies,
// stored chunks, and damaged input that must end early and read as zeros.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/filesys/ntfs/lznt1.h"

namespace ntfs {
namespace {

using Bytes = std::vector<uint8_t>;

void Le16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A compressed chunk around `data` (header with its stated length).
Bytes Chunk(const Bytes& data) {
    Bytes b;
    Le16(b, uint16_t(0x8000 | 0x3000 | (data.size() + 2 - 3)));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Decode(const Bytes& unit, size_t out = 8192) {
    Bytes o(out, 0xcc);
    Lznt1DecompressUnit(unit.data(), unit.size(), o.data(), o.size());
    return o;
}

TEST(Lznt1, LengthFieldNarrowsWithPosition) {
    const struct {
        size_t position;
        uint32_t bits;
    } cases[] = {{1, 12},  {16, 12}, {17, 11}, {32, 11},  {33, 10},  {64, 10},  {65, 9},
                 {128, 9}, {129, 8}, {512, 7}, {1024, 6}, {2048, 5}, {2049, 4}, {4096, 4}};
    for (const auto& c : cases) EXPECT_EQ(Lznt1LengthBits(c.position), c.bits) << c.position;
}

TEST(Lznt1, DisplacementOneRepeatsTheLastByte) {
    // Literal 'A', then a token at position 1: displacement 1, length 10.
    const Bytes out = Decode(Chunk({0x02, 'A', 7, 0}));
    EXPECT_EQ(std::string(out.begin(), out.begin() + 11), std::string(11, 'A'));
    EXPECT_EQ(out[11], 0);  // the rest of the chunk and unit is zeros
    EXPECT_EQ(out[8191], 0);
}

TEST(Lznt1, TokenAtPositionSeventeenUsesElevenBits) {
    // 17 literals 'a'..'q', then a token: displacement 17 (16 << 11), length 3.
    Bytes d;
    std::string lit = "abcdefghijklmnopq";
    size_t i = 0;
    d.push_back(0);
    for (; i < 8; ++i) d.push_back(uint8_t(lit[i]));
    d.push_back(0);
    for (; i < 16; ++i) d.push_back(uint8_t(lit[i]));
    d.push_back(0x02);
    d.push_back(uint8_t(lit[16]));
    Le16(d, uint16_t(16 << 11));
    const Bytes out = Decode(Chunk(d));
    EXPECT_EQ(std::string(out.begin(), out.begin() + 20), lit + "abc");
    // With 12 bits the same token would be displacement 9, length 3 + 0x800.
}

TEST(Lznt1, StoredChunkIsCopied) {
    Bytes u;
    Le16(u, 0x3fff);
    for (int i = 0; i < 4096; ++i) u.push_back(uint8_t(i * 7));
    const Bytes more = Chunk({0x02, 'Z', 0, 0});  // second chunk: "ZZZZ"
    u.insert(u.end(), more.begin(), more.end());
    const Bytes out = Decode(u);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(out[i], uint8_t(i * 7)) << i;
    EXPECT_EQ(std::string(out.begin() + 4096, out.begin() + 4100), "ZZZZ");
    EXPECT_EQ(out[4100], 0);
}

TEST(Lznt1, DamagedInputEndsEarlyAsZeros) {
    const struct {
        const char* what;
        Bytes unit;
        size_t good;  // bytes that decode before the damage
    } cases[] = {
        {"displacement past the start", Chunk({0x02, 'A', 0xff, 0xff}), 1},
        {"token at position 0", Chunk({0x01, 0x00, 0x00}), 0},
        {"token cut short", Chunk({0x02, 'A', 0x07}), 1},
        {"stored chunk with a wrong length", {0x05, 0x30, 'x', 'y', 'z'}, 0},
        {"header without data", {0x05, 0xB0}, 0},
        {"chunk length past the input", {0xff, 0xbf, 0x00, 'q', 'r'}, 2},
        {"end marker", {0x00, 0x00, 0x00, 'q'}, 0},
    };
    for (const auto& c : cases) {
        const Bytes out = Decode(c.unit);
        for (size_t i = c.good; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << c.what << " at " << i;
    }
}

TEST(Lznt1, LengthIsCutAtTheWindow) {
    // 'A' then a copy of 4095 (length field 4092 at 12 bits) into a
    // 100-byte window: nothing beyond it is written.
    Bytes out(200, 0xcc);
    const Bytes d = {0x02, 'A', 0xfc, 0x0f};
    EXPECT_EQ(Lznt1DecodeChunk(d.data(), d.size(), out.data(), 100), 100u);
    EXPECT_EQ(out[99], 'A');
    EXPECT_EQ(out[100], 0xcc);
}

}  // namespace
}  // namespace ntfs
