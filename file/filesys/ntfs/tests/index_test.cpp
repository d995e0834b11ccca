// The checks of index roots and buffers, without a volume: what is sound
// passes, and each kind of damage is 0x4000d.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "file/filesys/ntfs/file_ops.h"
#include "file/filesys/ntfs/index.h"
#include "file/filesys/ntfs/security.h"
#include "file/filesys/ntfs/update_sequence.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

// A security-id root with one entry (id 0x100) and its end entry.
std::vector<uint8_t> Root() {
    // The four parts are a 16-byte root header, a 16-byte node header at 0x10, a 40-byte entry at
    // 0x20 and a 16-byte end entry at 0x48, 88 bytes in all. The damage cases below address fields
    // by these absolute offsets, so a change of layout here must be carried over to them.
    std::vector<uint8_t> v(0x10 + 16 + 40 + 16, 0);
    PutLe32(v.data() + 4, 0x10);
    PutLe32(v.data() + 8, 4096);
    v[0x0c] = 1;
    PutLe32(v.data() + 0x10, 16);
    // Node offsets count from the node header at 0x10, not from the start of the value: 0x10 + 72
    // = 88, the exact end of the vector.
    PutLe32(v.data() + 0x14, 16 + 40 + 16);
    PutLe32(v.data() + 0x18, 16 + 40 + 16);
    uint8_t* e = v.data() + 0x20;
    // Data at 20 with length 20 ends at 40, just filling the entry; the 4-byte key sits before it
    // at 16.
    PutLe16(e, 20);
    PutLe16(e + 2, 20);
    PutLe16(e + 8, 40);
    PutLe16(e + 10, 4);
    PutLe32(e + 16, 0x100);
    PutLe16(e + 40 + 8, 16);
    PutLe32(e + 40 + 12, kEntryIsEnd);
    return v;
}

// An index buffer without keys, holding just an end entry and claiming to lie at the given VCN. It
// goes to the check as it is, with no update sequence to undo first.
std::vector<uint8_t> Buffer(uint64_t vcn) {
    std::vector<uint8_t> b(4096, 0);
    std::memcpy(b.data(), "INDX", 4);
    PutLe16(b.data() + 4, 0x28);
    // Nine words are the update number and one saved word for each of the eight 512-byte sectors.
    // They take 0x28 to 0x39, so the entries can start at 0x40, which is 0x28 from the node header
    // at 0x18.
    PutLe16(b.data() + 6, 9);
    PutLe64(b.data() + 0x10, vcn);
    PutLe32(b.data() + 0x18, 0x28);
    PutLe32(b.data() + 0x1c, 0x28 + 16);
    PutLe32(b.data() + 0x20, 4096 - 0x18);
    PutLe16(b.data() + 0x18 + 0x28 + 8, 16);
    PutLe32(b.data() + 0x18 + 0x28 + 12, kEntryIsEnd);
    return b;
}

TEST(NtfsIndexChecks, DamagedRootsAreRefused) {
    // The undamaged root has to pass first; otherwise a refusal below could come from the fixture
    // and not from the damage.
    EXPECT_EQ(TestSupport::ThrownCode(
                  [] { CheckIndexRoot(KeyKind::SecurityId, Root().data(), Root().size()); }),
              0u);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Each case breaks one rule and leaves the other fields alone. 47 bytes is one short of both
    // headers and an end entry (16 + 16 + 16). Length 44 is no multiple of 8, and 64 exceeds the
    // 56 bytes left in the node. A key of 40 at offset 16 ends at 56, past the 40-byte entry, and
    // data of 30 at 20 ends at 50. A node length of 56 stops just before the end entry.
    const Case cases[] = {
        {"47 bytes", [](std::vector<uint8_t>& v) { v.resize(47); }},
        {"collation", [](std::vector<uint8_t>& v) { PutLe32(v.data() + 4, 0x12); }},
        {"buffer size 3", [](std::vector<uint8_t>& v) { PutLe32(v.data() + 8, 3); }},
        {"buffer size 2^31", [](std::vector<uint8_t>& v) { PutLe32(v.data() + 8, 0x80000000u); }},
        {"buffer size 256", [](std::vector<uint8_t>& v) { PutLe32(v.data() + 8, 256); }},
        {"clusters 0", [](std::vector<uint8_t>& v) { v[0x0c] = 0; }},
        {"entry length 0", [](std::vector<uint8_t>& v) { PutLe16(v.data() + 0x28, 0); }},
        {"entry length odd", [](std::vector<uint8_t>& v) { PutLe16(v.data() + 0x28, 44); }},
        {"entry past the node", [](std::vector<uint8_t>& v) { PutLe16(v.data() + 0x28, 64); }},
        {"key too short", [](std::vector<uint8_t>& v) { PutLe16(v.data() + 0x2a, 2); }},
        {"key past the entry", [](std::vector<uint8_t>& v) { PutLe16(v.data() + 0x2a, 40); }},
        {"data past the entry", [](std::vector<uint8_t>& v) { PutLe16(v.data() + 0x22, 30); }},
        {"child flag disagrees", [](std::vector<uint8_t>& v) { PutLe32(v.data() + 0x2c, 1); }},
        {"no end entry", [](std::vector<uint8_t>& v) { PutLe32(v.data() + 0x14, 16 + 40); }},
        {"length past allocated", [](std::vector<uint8_t>& v) { PutLe32(v.data() + 0x18, 16); }},
        {"allocated past the value",
         [](std::vector<uint8_t>& v) { PutLe32(v.data() + 0x18, 0x1000); }},
        {"entries offset odd", [](std::vector<uint8_t>& v) { PutLe32(v.data() + 0x10, 20); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v = Root();
        c.damage(v);
        // The size is read after the damage, so the shortened vector is checked with 47 bytes, not
        // 88.
        EXPECT_EQ(TestSupport::ThrownCode(
                      [&] { CheckIndexRoot(KeyKind::SecurityId, v.data(), v.size()); }),
                  Processor::Err::Corrupted)
            << c.what;
    }
}

TEST(NtfsIndexChecks, DamagedBuffersAreRefused) {
    EXPECT_EQ(TestSupport::ThrownCode(
                  [] { CheckIndexBuffer(KeyKind::FileName, Buffer(8).data(), 4096, 8); }),
              0u);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Node fields count from 0x18: an entries offset of 0x10 lands on 0x28, where the update
    // sequence begins, and an allocated size of 4096 ends 24 bytes past the buffer. 0x48 is the
    // length field of the end entry at 0x40.
    const Case cases[] = {
        {"signature", [](std::vector<uint8_t>& b) { b[1] = 'O'; }},
        {"other VCN", [](std::vector<uint8_t>& b) { PutLe64(b.data() + 0x10, 16); }},
        {"entries over the update sequence",
         [](std::vector<uint8_t>& b) { PutLe32(b.data() + 0x18, 0x10); }},
        {"end entry of length 0", [](std::vector<uint8_t>& b) { PutLe16(b.data() + 0x48, 0); }},
        {"index length past the buffer",
         [](std::vector<uint8_t>& b) { PutLe32(b.data() + 0x1c, 4096); }},
        {"allocated past the buffer",
         [](std::vector<uint8_t>& b) { PutLe32(b.data() + 0x20, 4096); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = Buffer(8);
        c.damage(b);
        EXPECT_EQ(TestSupport::ThrownCode(
                      [&] { CheckIndexBuffer(KeyKind::FileName, b.data(), 4096, 8); }),
                  Processor::Err::Corrupted)
            << c.what;
    }
}

TEST(NtfsIndexChecks, KeysCompareWordByWord) {
    // As little-endian words this is 0xa000000c, 0x00010203, 0x00050000.
    const uint8_t a[12] = {0x0c, 0, 0, 0xa0, 3, 2, 1, 0, 0, 0, 5, 0};
    uint8_t b[12];
    std::memcpy(b, a, 12);
    EXPECT_EQ(CompareKeys(KeyKind::Reparse, nullptr, a, b), 0);
    b[8] = 1;  // the high half of the reference counts last
    EXPECT_LT(CompareKeys(KeyKind::Reparse, nullptr, a, b), 0);
    b[0] = 0x0b;  // a lower tag first, whatever the reference
    EXPECT_GT(CompareKeys(KeyKind::Reparse, nullptr, a, b), 0);
    // The first words, 1 and 2, decide; the larger second word of h1 must not outweigh them.
    const uint8_t h1[8] = {1, 0, 0, 0, 0xff, 0, 0, 0};
    const uint8_t h2[8] = {2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_LT(CompareKeys(KeyKind::SecurityHash, nullptr, h1, h2), 0);
}

// Random byte flips of real index buffers (made by ntfs-3g): each is
// passed or refused with 0x4000d, and a passed one walks to its end entry.
TEST(NtfsIndexChecks, FlippedRealBuffersAreHandled) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/../fuzz/index_seeds/buffer0",
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string seed = ss.str();
    ASSERT_EQ(seed.size(), 4097u);
    // The seed file has one byte ahead of the 4096-byte buffer, which is skipped here.
    std::vector<uint8_t> sound(seed.begin() + 1, seed.end());
    RemoveUpdateSequence(sound.data(), 40, 4096);
    // The expected VCN comes from the buffer itself. The flips start at 0x18, so they never touch
    // the signature or this field.
    const uint64_t vcn = Processor::Bytes::GetLe64(sound.data() + 16);
    ASSERT_EQ(TestSupport::ThrownCode(
                  [&] { CheckIndexBuffer(KeyKind::FileName, sound.data(), 4096, vcn); }),
              0u);
    // A fixed seed gives the same flips on every run, so a failing round can be repeated.
    std::mt19937 g(1);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> b = sound;
        for (int k = 0; k < 1 + round % 4; ++k)
            b[0x18 + g() % (1024 - 0x18)] ^= uint8_t(1 << (g() % 8));
        // A refused buffer throws before the walk starts. In the walk, the assertion leaves the
        // lambda on a length below 16, so a zero length fails the test and cannot loop forever.
        const uint32_t code = TestSupport::ThrownCode([&] {
            CheckIndexBuffer(KeyKind::FileName, b.data(), 4096, vcn);
            const uint8_t* node = b.data() + 0x18;
            for (const uint8_t* e = node + nh::EntriesOffset(node); !ie::IsEnd(e);
                 e += ie::Length(e))
                ASSERT_GE(ie::Length(e), 16);
        });
        ASSERT_TRUE(code == 0 || code == Processor::Err::Corrupted) << std::hex << code;
        refused += code != 0;
    }
    // Guards against a check that lets nearly everything pass, which the assertion on the code
    // alone would not notice.
    EXPECT_GT(refused, 100);
}

TEST(NtfsSecurityHash, RotatesAndAddsWholeWords) {
    const uint8_t one[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(DescriptorHash(one, 4), 1u);
    // The first word gives 1, which rotates left by 3 to 8, and adding the second word makes 9.
    EXPECT_EQ(DescriptorHash(one, 8), 9u);
    EXPECT_EQ(DescriptorHash(one, 7), 1u);  // the trailing bytes do not count
    const uint8_t top[4] = {0, 0, 0, 0x80};
    const uint8_t two[8] = {0, 0, 0, 0x80, 0, 0, 0, 0};
    EXPECT_EQ(DescriptorHash(two, 8), 4u);  // bit 31 rotates round to bit 2
    EXPECT_EQ(DescriptorHash(top, 4), 0x80000000u);
}

// Times before 1970 stay before 1970 in both directions.
TEST(NtfsTimes, ConvertSigned) {
    EXPECT_EQ(NtfsTimeToUnixMs(116444736000000000ull), 0);
    // NTFS times count 100-nanosecond units from 1601, so 10000 of them make one millisecond.
    EXPECT_EQ(NtfsTimeToUnixMs(116444736000010000ull), 1);
    // 864000000000 units are one day, or 86400000 ms.
    EXPECT_EQ(NtfsTimeToUnixMs(116444736000000000ull - 864000000000ull), -86400000);
    EXPECT_EQ(UnixMsToNtfsTime(-86400000), 116444736000000000ull - 864000000000ull);
    EXPECT_EQ(UnixMsToNtfsTime(0), 116444736000000000ull);
    // Scaled by 10000, either extreme leaves the 64-bit range, and the conversion must throw, not
    // wrap to a plausible time.
    EXPECT_EQ(TestSupport::ThrownCode([] { UnixMsToNtfsTime(INT64_MIN); }),
              Processor::Err::Corrupted);
    EXPECT_EQ(TestSupport::ThrownCode([] { UnixMsToNtfsTime(INT64_MAX); }),
              Processor::Err::Corrupted);
}

}  // namespace
}  // namespace ntfs
