/*
 * Checks the encoded forms of a stream's metadata and chunks: the chunk map, the tail that holds
 * header and map, single chunks, digest blocks and auxiliary maps. Most tests encode a known
 * value, decode it and compare, then damage the encoded bytes and expect a particular error number
 * through RaisedNumber. Header supplies the geometry that the tail and chunk tests share. The last
 * test compares the chunk digest with the external md5sum tool.
 */
#include "resizer/backup/stream_layout.h"

#include <gtest/gtest.h>

#include "processor/byte_order.h"
#include "resizer/backup/tag_record.h"
#include "resizer/backup/tests/test_support.h"

namespace resizer {
namespace {

using ImageTest::Bytes;
using ImageTest::RaisedNumber;

// Twelve units per chunk need two presence bytes with four spare bits, which the chunk test relies
// on. The offset is nonzero so that a lost field shows in the round trip; chunkCount is left for
// the caller to set.
StreamHeader Header(bool store_only) {
    StreamHeader h;
    h.sectorSize = 512;
    h.sectorsPerUnit = 8;
    h.unitsPerChunk = 12;
    h.firstSectorOffset = 5;
    h.storeOnly = store_only;
    return h;
}

// An offset is coded as its distance from the end of the last non-empty chunk, doubled, with the
// low bit set when negative. 100 from 0 gives 200, 110 follows 100 + 10 and gives 0, and 50
// against 115 is -65, giving 2 * 65 + 1 = 131. The empty entry does not move the expected
// position. At 12 bytes an entry, the first bytes of all entries come first.
TEST(StreamLayout, ChunkMapDeltaCodes) {
    std::vector<ChunkMapEntry> entries = {{100, 10}, {110, 5}, {0, 0}, {50, 7}};
    Bytes planes = PlaneChunkMap(entries);
    ASSERT_EQ(planes.size(), 48u);
    // Byte 0 of each entry's code: 200, 0, (empty) 0, 131.
    EXPECT_EQ(Bytes(planes.begin(), planes.begin() + 4), (Bytes{200, 0, 0, 131}));
    EXPECT_EQ(UnplaneChunkMap(planes.data(), 4), entries);
}

TEST(StreamLayout, TailsRoundTrip) {
    std::vector<ChunkMapEntry> entries;
    uint64_t at = 0;
    for (int i = 0; i < 300; ++i) {
        uint32_t size = i % 7 == 3 ? 0 : 1000 + i;
        entries.push_back({size ? at : 0, size});
        // Every fifth entry leaves a 4 GiB gap, so offsets need more than 32 bits: entry 1 starts
        // at 4294968296.
        at += size + (i % 5 == 0 ? 0x100000000ull : 0);
    }
    for (int codec : {0, 1, 6}) {
        // The decoder is given no codec, so the header's store-only flag must agree with the one
        // used to encode.
        StreamHeader h = Header(codec == 0);
        h.chunkCount = uint32_t(entries.size());
        Bytes tail = EncodeStreamTail(h, entries, codec);
        StreamHeader back;
        std::vector<ChunkMapEntry> got;
        DecodeStreamTail(tail.data(), tail.size(), back, got);
        EXPECT_EQ(got, entries) << codec;
        EXPECT_EQ(back.firstSectorOffset, 5u);
        EXPECT_EQ(back.storeOnly, codec == 0);
    }
    DiskStreamHeader dh;
    dh.sectorSize = 512;
    dh.recordsPerChunk = 64;
    dh.chunkCount = 3;
    std::vector<DiskChunkEntry> index = {{10, 100, 0}, {110, 90, 63}, {5000, 20, 2048}};
    Bytes disk_tail = EncodeDiskTail(dh, index, 1);
    DiskStreamHeader dback;
    std::vector<DiskChunkEntry> dgot;
    DecodeDiskTail(disk_tail.data(), disk_tail.size(), dback, dgot);
    EXPECT_EQ(dgot, index);
    EXPECT_EQ(dback.recordsPerChunk, 64u);
}

// A tail is one length byte, a header block of that length, then the encoded map. Each case starts
// from an otherwise valid form where it can, so the error comes from the one thing changed.
TEST(StreamLayout, DamagedTailsAreRefused) {
    StreamHeader h = Header(false);
    h.chunkCount = 2;
    std::vector<ChunkMapEntry> entries = {{0, 10}, {10, 10}};
    Bytes good = EncodeStreamTail(h, entries, 1);
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t number;
    };
    std::vector<Case> cases = {
        {"empty", {}, Err::ImageCorrupted},
        {"zero header length", {0, 1, 2}, Err::ImageCorrupted},
        {"header longer than the tail", {200, 2, 0, 0}, Err::ImageCorrupted},
        {"map cut short", Bytes(good.begin(), good.end() - 3), Err::ImageCorrupted},
        {"map with a byte more",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         Err::ImageCorrupted},
    };
    // A chunk count that claims far more than the map can hold: refused
    // before anything of that size is allocated.
    {
        // Tags 2, 3, 4 and 6 carry sector size, sectors per unit, units per chunk and chunk count.
        // At 12 bytes an entry this count would ask for about 51 GB.
        TagRecord r;
        r.AddU32(2, 512), r.AddU32(3, 8), r.AddU32(4, 12), r.AddU32(6, 0xFFFFFFFF);
        Bytes hdr = r.Serialize();
        Bytes b{uint8_t(hdr.size())};
        b.insert(b.end(), hdr.begin(), hdr.end());
        // Skips the length byte and header of the good tail, so its intact two-entry map follows
        // the new header.
        b.insert(b.end(), good.begin() + 1 + good[0], good.end());
        cases.push_back({"huge chunk count", b, Err::ImageCorrupted});
    }
    {
        TagRecord r;
        r.AddU32(2, 512), r.AddU32(4, 12), r.AddU32(6, 2);  // no sectors per unit
        Bytes hdr = r.Serialize();
        Bytes b{uint8_t(hdr.size())};
        b.insert(b.end(), hdr.begin(), hdr.end());
        b.insert(b.end(), good.begin() + 1 + good[0], good.end());
        cases.push_back({"zero sectors per unit", b, Err::ImageCorrupted});
    }
    {
        TagRecord r;
        // All the required fields are valid here; an unknown tag must not be ignored, and it
        // raises a different error from damage.
        r.AddU32(2, 512), r.AddU32(3, 8), r.AddU32(4, 12), r.AddU32(6, 2), r.AddU8(8, 1);
        Bytes hdr = r.Serialize();
        Bytes b{uint8_t(hdr.size())};
        b.insert(b.end(), hdr.begin(), hdr.end());
        b.insert(b.end(), good.begin() + 1 + good[0], good.end());
        cases.push_back({"unknown header tag", b, Err::UnsupportedImageVersion});
    }
    // A header block that fills the whole tail leaves no room for the map,
    // not even for an empty one: refused whatever the codec or count.
    for (const bool store_only : {false, true}) {
        // With a count of 0 and no compression the map would need 0 bytes, so comparing lengths
        // alone would not catch that case.
        for (const uint32_t count : {0u, 2u}) {
            TagRecord r;
            r.AddU32(2, 512), r.AddU32(3, 8), r.AddU32(4, 12), r.AddU32(6, count);
            if (store_only) r.AddFlag(0x63);
            Bytes hdr = r.Serialize();
            Bytes b{uint8_t(hdr.size())};
            b.insert(b.end(), hdr.begin(), hdr.end());
            cases.push_back({store_only ? "header alone, store-only" : "header alone, deflate", b,
                             Err::ImageCorrupted});
        }
    }
    for (const Case& c : cases) {
        StreamHeader out;
        std::vector<ChunkMapEntry> got;
        EXPECT_EQ(RaisedNumber([&] { DecodeStreamTail(c.bytes.data(), c.bytes.size(), out, got); }),
                  c.number)
            << c.what;
    }
}

TEST(StreamLayout, ChunksAndHashes) {
    StreamHeader h = Header(false);
    Bytes presence = {0x05, 0x08};  // units 0, 2 and 11
    Bytes units = ImageTest::Pseudorandom(3 * 8 * 512, 5);
    auto encoder = CreateEncoder(1);
    auto decoder = CreateDecoder(2);
    Bytes stored = EncodeChunk(h, presence, units, *encoder);
    Bytes p, u;
    DecodeChunk(h, stored.data(), stored.size(), *decoder, p, u);
    EXPECT_EQ(p, presence);
    EXPECT_EQ(u, units);
    // A presence bit past the unit count, or a cut payload: refused.
    Bytes extra_bit = stored;
    // Presence bytes lead the stored chunk unencoded. This sets bit 12, the first past units 0 to
    // 11.
    extra_bit[1] |= 0x10;
    EXPECT_EQ(
        RaisedNumber([&] { DecodeChunk(h, extra_bit.data(), extra_bit.size(), *decoder, p, u); }),
        Err::ImageCorrupted);
    Bytes more_units = stored;
    // Claims unit 1 as well: four units need 16384 bytes, but the payload holds 12288.
    more_units[0] |= 0x02;
    EXPECT_EQ(
        RaisedNumber([&] { DecodeChunk(h, more_units.data(), more_units.size(), *decoder, p, u); }),
        Err::ImageCorrupted);
    EXPECT_EQ(RaisedNumber([&] { DecodeChunk(h, stored.data(), 1, *decoder, p, u); }),
              Err::ImageCorrupted);

    // Empty chunks have no digest, so three entries with one empty take exactly 2 * 16 = 32 bytes.
    std::vector<ChunkMapEntry> entries = {{0, 5}, {0, 0}, {5, 5}};
    Bytes hashes(32, 7);
    EXPECT_EQ(DecodeHashBlock(hashes.data(), hashes.size(), entries).size(), 2u);
    EXPECT_EQ(RaisedNumber([&] { DecodeHashBlock(hashes.data(), 31, entries); }),
              Err::ImageCorrupted);

    AuxiliaryMaps maps;
    // Trailing zero bytes are dropped when encoding, while the leading one stays because it fixes
    // the bit positions. The two set bits match the two records.
    maps.bitmap = {0x00, 0x81, 0x00, 0x00};
    maps.records = {Bytes(16, 1), Bytes(16, 2)};
    Bytes aux = EncodeAuxiliaryMaps(maps);
    EXPECT_EQ(aux.size(), 2u + 32);
    AuxiliaryMaps back = DecodeAuxiliaryMaps(aux.data(), aux.size());
    EXPECT_EQ(back.bitmap, (Bytes{0x00, 0x81}));
    EXPECT_EQ(back.records, maps.records);
    EXPECT_EQ(RaisedNumber([&] { DecodeAuxiliaryMaps(aux.data(), aux.size() - 1); }),
              Err::ImageCorrupted);
}

// Chunk digests against md5sum over the same unencoded bytes.
TEST(StreamLayoutIntegration, ChunkMd5MatchesMd5sum) {
    if (!TestSupport::RequireTool("md5sum")) return;
    std::string md5sum = TestSupport::FindTool("md5sum");
    for (uint32_t seed : {1u, 2u, 3u}) {
        // The digest covers the bytes as given, presence first and then units, so the set bits
        // need not match the number of units.
        Bytes presence = {uint8_t(seed * 37), uint8_t(seed & 1)};
        Bytes units = ImageTest::Pseudorandom(seed * 4096, seed);
        uint8_t digest[16];
        ChunkMd5(presence, units, digest);
        std::string input(presence.begin(), presence.end());
        input.append(units.begin(), units.end());
        Platform::RunOptions options;
        options.input = &input;
        Platform::RunResult r = Platform::Run({md5sum}, options);
        ASSERT_TRUE(r.started);
        char hex[33];
        // Each call writes two digits and a terminator that the next call overwrites; the last
        // lands in hex[32].
        for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(r.out.substr(0, 32), std::string(hex, 32)) << seed;
    }
}

}  // namespace
}  // namespace resizer
