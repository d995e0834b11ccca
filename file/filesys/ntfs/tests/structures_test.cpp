// Update-sequence protection, run lists and the tables, on bytes built here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/run_list.h"
#include "file/filesys/ntfs/tables.h"
#include "file/filesys/ntfs/update_sequence.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;

// The last two bytes of every 512-byte stride are swapped for a shared number, and the bytes they
// held move into the array. In a 1024-byte record the array fills bytes 42 to 47: the number at
// 42, then the saved ends of strides one and two at 44 and 46.
TEST(UpdateSequence, ProtectsAndRestoresEveryStride) {
    std::vector<uint8_t> r(1024, 0);
    FormatRecord(r.data(), 1024);
    // Applying steps the number first, so starting from 0xffff exercises the wrap.
    PutLe16(r.data() + 42, 0xffff);
    r[510] = 0x12;
    r[511] = 0x34;
    r[1022] = 0x56;
    r[1023] = 0x78;
    std::vector<uint8_t> before = r;
    ApplyUpdateSequence(r.data(), 1024);
    EXPECT_EQ(GetLe16(r.data() + 42), 1);  // 0xffff wraps past 0
    EXPECT_EQ(GetLe16(r.data() + 510), 1);
    EXPECT_EQ(GetLe16(r.data() + 1022), 1);
    RemoveUpdateSequence(r.data(), 42, 1024);
    // Only the array changed: the number and the saved stride ends.
    EXPECT_EQ(GetLe16(r.data() + 44), 0x3412);
    EXPECT_EQ(GetLe16(r.data() + 46), 0x7856);
    // Removal leaves the array as it is, so its six bytes are copied into the expected image and
    // every other byte must match the record before protection.
    for (size_t i = 42; i < 48; ++i) before[i] = r[i];
    EXPECT_EQ(r, before);
}

// A 4096-byte record has 8 strides and needs a count of 9, the number plus one entry per stride.
// An array at 506 would run to 512, over the stride end at 510, and one at 40 starts below the 42
// passed as the lowest offset.
TEST(UpdateSequence, DamagedArraysAreCorrupt) {
    struct Case {
        const char* what;
        uint32_t size;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"count 8 for 4096 bytes", 4096, [](auto& b) { PutLe16(b.data() + 6, 8); }},
        {"torn second stride", 1024, [](auto& b) { PutLe16(b.data() + 1022, 0x7777); }},
        {"array past byte 510", 1024, [](auto& b) { PutLe16(b.data() + 4, 506); }},
        {"array below the lowest offset", 1024, [](auto& b) { PutLe16(b.data() + 4, 40); }},
        {"number 0", 1024,
         [](auto& b) {
             // Both stride ends agree with the number here, so the value 0 itself is what has to
             // be refused.
             PutLe16(b.data() + 42, 0);
             PutLe16(b.data() + 510, 0);
             PutLe16(b.data() + 1022, 0);
         }},
    };
    // Each case starts from a properly formatted and protected record, so the single damage is
    // what causes the error.
    for (const auto& c : cases) {
        std::vector<uint8_t> b(c.size, 0);
        FormatRecord(b.data(), c.size);
        ApplyUpdateSequence(b.data(), c.size);
        c.damage(b);
        EXPECT_EQ(TestSupport::ThrownCode([&] { RemoveUpdateSequence(b.data(), 42, c.size); }),
                  Processor::Err::Corrupted)
            << c.what;
    }
}

// The count is size / 512 + 1, and the first attribute follows the array at the next multiple of
// 8. For 4096 bytes the array ends at 42 + 2 * 9 = 60, which gives 64; for 512 bytes it ends at
// 46, which gives 48.
TEST(FileRecordFormat, FreshRecordsByRecordSize) {
    struct Case {
        uint32_t size, count, first;
    } cases[] = {{512, 2, 48}, {1024, 3, 48}, {4096, 9, 64}};
    for (const auto& c : cases) {
        std::vector<uint8_t> r(c.size, 0);
        // A sequence number already in the buffer survives formatting; the zeroed record further
        // down gets 1 instead.
        PutLe16(r.data() + 0x10, 7);
        FormatRecord(r.data(), c.size);
        EXPECT_EQ(GetLe16(r.data() + 6), c.count);
        EXPECT_EQ(rec::FirstAttribute(r.data()), c.first);
        // The eight bytes past the first attribute offset are the end marker and the stamp after
        // it, four bytes each.
        EXPECT_EQ(rec::BytesInUse(r.data()), c.first + 8);
        EXPECT_EQ(GetLe32(r.data() + c.first), kTypeEnd);
        EXPECT_EQ(GetLe32(r.data() + c.first + 4), kFormatStamp);
        EXPECT_EQ(rec::SequenceNumber(r.data()), 7);
        EXPECT_NO_THROW(CheckRecord(r.data(), c.size));
    }
    std::vector<uint8_t> z(1024, 0);
    FormatRecord(z.data(), 1024);
    EXPECT_EQ(rec::SequenceNumber(z.data()), 1);
    EXPECT_EQ(MaxAttributeSpace(1024, 512), 960u);
}

// Record numbers must fit in 32 bits, and 0x100000000 is the first that does not. The last check
// uses two numbers with equal low halves, so a comparison that dropped the upper bits would
// wrongly match them.
TEST(FileRecordFormat, ReferencesWithUpperBitsAreRefused) {
    EXPECT_EQ(CheckedRecordNumber(MakeReference(0x1234, 5)), 0x1234u);
    EXPECT_EQ(
        TestSupport::ThrownCode([] { CheckedRecordNumber(MakeReference(0x100000000ull, 5)); }),
        Processor::Err::Corrupted);
    EXPECT_FALSE(SameFileReference(MakeReference(7, 1), MakeReference(0x100000007ull, 1)));
}

// The highest VCN is inclusive, and the default total of 2^40 clusters keeps the volume bound out
// of the way of tests that are not about it.
RunList DecodeBytes(std::vector<uint8_t> b, uint64_t lowest, uint64_t highest,
                    uint64_t total = 1ull << 40) {
    return RunList::Decode(b.data(), b.size(), lowest, highest, total);
}

// In a pair's first byte the low digit is the size of the length field and the high digit that of
// the LCN field. So 0x21 0x18 0x34 0x56 is 24 clusters at 0x5634, covering VCN 0 to 23.
TEST(RunLists, DecodesPairs) {
    RunList a = DecodeBytes({0x21, 0x18, 0x34, 0x56, 0x00}, 0, 23);
    ASSERT_EQ(a.Runs().size(), 1u);
    EXPECT_EQ(a.Runs()[0], (ClusterRun{0x5634, 0, 24}));
    EXPECT_EQ(a.EncodedSize(), 5u);
    RunList b = DecodeBytes({0x21, 0x18, 0x34, 0x56, 0x11, 0x10, 0xe0, 0x00}, 0, 39);
    // Each LCN is a signed step from the one before: 0xe0 is -32, and 0x5634 - 0x20 = 0x5614.
    EXPECT_EQ(b.Runs()[1], (ClusterRun{0x5614, 24, 16}));
    // A sparse run leaves the preceding LCN alone.
    RunList c = DecodeBytes({0x11, 0x04, 0x64, 0x01, 0x08, 0x11, 0x02, 0x0a, 0x00}, 0, 13);
    EXPECT_TRUE(c.Runs()[1].Sparse());
    // The step of 10 counts from the first run's 100, across the sparse run between them.
    EXPECT_EQ(c.Runs()[2].lcn, 110);
    // Eight-byte fields and 64-bit lengths.
    RunList d = DecodeBytes({0x88, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, 0,
                            (1ull << 32) - 1, 1ull << 42);
    EXPECT_EQ(d.Runs()[0], (ClusterRun{int64_t(1) << 33, 0, 1ull << 32}));
    // A highest VCN one below the lowest stands for an empty range, which a lone terminator
    // satisfies.
    RunList e = DecodeBytes({0x00}, 5, 4);
    EXPECT_TRUE(e.Empty());
}

// Several cases depend on sums. 0x10 followed by a step of 0xe0 gives 16 - 32 = -16; 1016 + 16 =
// 1032 passes the 1024 clusters of the volume; and 8 clusters at 16 overlap 8 clusters at 20. The
// two "one cluster" cases map VCN 0 to 3 exactly, so only the stated highest VCN is wrong.
TEST(RunLists, HostilePairsAreCorrupt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t highest;
    } cases[] = {
        {"L = 0", {0x20, 0x34, 0x56, 0x00}, 0},
        {"field of 9 bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 0},
        {"negative length", {0x11, 0xf0, 0x10, 0x00}, 0},
        {"LCN below 0", {0x11, 0x04, 0x10, 0x11, 0x04, 0xe0, 0x00}, 7},
        {"no terminator", {0x11, 0x04, 0x10}, 3},
        {"pair past the bytes", {0x31, 0x04, 0x10}, 3},
        {"one cluster short", {0x11, 0x04, 0x10, 0x00}, 4},
        {"one cluster more", {0x11, 0x04, 0x10, 0x00}, 2},
        {"beyond the volume", {0x21, 0x10, 0xf8, 0x03, 0x00}, 15},
        {"runs overlap", {0x11, 0x08, 0x10, 0x11, 0x08, 0x04, 0x00}, 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TestSupport::ThrownCode([&] { DecodeBytes(c.bytes, 0, c.highest, 1024); }),
                  Processor::Err::Corrupted)
            << c.what;
}

// Fields take the fewest bytes that keep their sign. The step 100 - 300 = -200 needs two bytes
// (0xff38), while 290 - 300 = -10 fits in one (0xf6). A length of 128 takes 0x80 0x00, because
// 0x80 alone would read as negative; 127 still fits in one byte.
TEST(RunLists, EncodesSignedFieldsAndRoundTrips) {
    struct Case {
        std::vector<ClusterRun> runs;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {{{300, 0, 1}, {100, 1, 1}}, {0x21, 0x01, 0x2c, 0x01, 0x21, 0x01, 0x38, 0xff, 0x00}},
        {{{300, 0, 1}, {290, 1, 1}}, {0x21, 0x01, 0x2c, 0x01, 0x11, 0x01, 0xf6, 0x00}},
        {{{10, 0, 128}}, {0x12, 0x80, 0x00, 0x0a, 0x00}},
        {{{10, 0, 127}}, {0x11, 0x7f, 0x0a, 0x00}},
        {{{kSparseLcn, 0, 8}, {5, 8, 1}}, {0x01, 0x08, 0x11, 0x01, 0x05, 0x00}},
        // Above 2^32 clusters the full numbers are written.
        {{{int64_t(1) << 36, 0, 1ull << 33}},
         {0x55, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}},
    };
    for (const auto& c : cases) {
        RunList l;
        for (const auto& r : c.runs) l.AppendRuns(&r, &r + 1);
        std::vector<uint8_t> out(l.EncodedSize());
        EXPECT_EQ(l.Encode(out.data(), out.size()), c.bytes.size());
        EXPECT_EQ(out, c.bytes);
        // EndVcn is one past the last cluster, while decoding takes the last one, hence the - 1.
        RunList back = DecodeBytes(out, 0, l.EndVcn() - 1, 1ull << 40);
        EXPECT_EQ(back.Runs(), l.Runs());
    }
}

// A run merges when it continues the previous one on disk: 40 + 10 = 50 joins, 40 + 9 = 49 does
// not. The VCN passed in is replaced by the end of the list, so the second run of m lands at 9.
TEST(RunLists, AppendMergesAndSplitCuts) {
    RunList l;
    l.AppendRun({40, 0, 10});
    l.AppendRun({50, 0, 5});
    ASSERT_EQ(l.Runs().size(), 1u);
    EXPECT_EQ(l.Runs()[0], (ClusterRun{40, 0, 15}));
    RunList m;
    m.AppendRun({40, 0, 9});
    m.AppendRun({50, 0, 5});
    EXPECT_EQ(m.Runs()[1], (ClusterRun{50, 9, 5}));
    RunList s;
    s.AppendRun({1000, 0, 16});
    // The tail keeps its place in the file and on disk: VCN 10 pairs with LCN 1000 + 10.
    RunList tail = s.Split(10);
    EXPECT_EQ(s.Runs()[0], (ClusterRun{1000, 0, 10}));
    EXPECT_EQ(tail.Runs()[0], (ClusterRun{1010, 10, 6}));
    RunList sp;
    // Cutting a sparse run must leave the marker unchanged in both halves, not advance it by 4
    // like a real LCN.
    sp.AppendRun({kSparseLcn, 0, 16});
    RunList sptail = sp.Split(4);
    EXPECT_TRUE(sp.Runs()[0].Sparse());
    EXPECT_TRUE(sptail.Runs()[0].Sparse());
    EXPECT_EQ(s.FindRun(9), 0u);
    // No run covers VCN 10 after the split, and the result is then the number of runs.
    EXPECT_EQ(s.FindRun(10), 1u);
}

// Holds 65536 little-endian 16-bit entries, each mapping to itself except a to z, which map 32
// lower ('a' 97 to 'A' 65).
std::vector<uint8_t> IdentityUpcase() {
    std::vector<uint8_t> b(131072);
    for (uint32_t i = 0; i < 65536; ++i) {
        uint16_t u = uint16_t(i);
        if (i >= 'a' && i <= 'z') u = uint16_t(i - 32);
        PutLe16(b.data() + 2 * i, u);
    }
    return b;
}

// The first damaged table maps b to c, which itself maps to C, so one lookup no longer gives a
// final upper-case value. Offsets 0x200 and 0x400 are the entries for 0x100 and 0x200, at two
// bytes each.
TEST(Tables, UpcaseChecks) {
    UpcaseTable t;
    auto good = IdentityUpcase();
    t.Parse(good.data(), good.size());
    EXPECT_EQ(t.Length(), 65536u);
    EXPECT_EQ(t.Lookup('q'), 'Q');
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"b to c", [](auto& b) { PutLe16(b.data() + 2 * 'b', 'c'); }},
        {"0x100 to 0", [](auto& b) { PutLe16(b.data() + 0x200, 0); }},
        {"to a lower-case letter", [](auto& b) { PutLe16(b.data() + 0x400, 'a'); }},
        {"4 MiB", [](auto& b) { b.resize(4u << 20); }},
        {"empty", [](auto& b) { b.clear(); }},
    };
    for (const auto& c : cases) {
        auto b = IdentityUpcase();
        c.damage(b);
        UpcaseTable u;
        EXPECT_EQ(TestSupport::ThrownCode([&] { u.Parse(b.data(), b.size()); }),
                  Processor::Err::Corrupted)
            << c.what;
    }
}

// Entries are 160 bytes with the type at 0x80, so 320 bytes hold two.
TEST(Tables, AttrDefAndNameOrder) {
    std::vector<uint8_t> b(320, 0);
    Processor::Bytes::PutLe32(b.data() + 0x80, 0xb0);
    Processor::Bytes::PutLe32(b.data() + 160 + 0x80, 0xffffffff);
    AttrDefTable t;
    t.Parse(b.data(), b.size());
    ASSERT_NE(t.Find(0xb0), nullptr);
    // The size fields of this entry are zero in the buffer, so both values of 8 are supplied by
    // the table code for this type.
    EXPECT_EQ(t.Find(0xb0)->min_size, 8u);
    EXPECT_EQ(t.Find(0xb0)->max_size, 8u);
    EXPECT_EQ(t.Find(0x80), nullptr);
    // 200 bytes are one entry and 40 bytes of another.
    std::vector<uint8_t> cut(200, 0);
    EXPECT_EQ(TestSupport::ThrownCode([&] { t.Parse(cut.data(), cut.size()); }),
              Processor::Err::Corrupted);

    UpcaseTable u;
    auto up = IdentityUpcase();
    u.Parse(up.data(), up.size());
    // A name that is a prefix of the other sorts first. With the last argument true, names that
    // tie without case are told apart by their code units: 'a' (97) is above 'A' (65).
    EXPECT_EQ(CompareNames(u, Processor::String("abc"), Processor::String("ABCD"), false), -1);
    EXPECT_EQ(CompareNames(u, Processor::String("abc"), Processor::String("ABC"), false), 0);
    EXPECT_EQ(CompareNames(u, Processor::String("abc"), Processor::String("ABC"), true), 1);
    // By raw code units 'B' (66) would precede 'a' (97); upcasing first puts it after.
    EXPECT_EQ(CollateNames(u, Processor::String("B"), Processor::String("a")), 1);
    EXPECT_EQ(CollateNames(u, Processor::String("B"), Processor::String("c")), -1);
}

}  // namespace
}  // namespace ntfs
