// The MFT model on records and run lists built in memory: fixups, record
// validation, run decoding at its limits, the counting and stored run
// lists and the encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/fuzz/ntfs_targets.h"
#include "resizer/ntfs/ntfs_processor.h"
#include "resizer/ntfs/ntfs_scan.h"
#include "testkit/thrown.h"

namespace {

using namespace resizer;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

// A processor that only gives records their geometry.
struct Model {
    Model() { p.UseGeometry(2, 8, 1000, 64); }
    NTFSProcessor p;
};

// A fresh record with one non-resident $DATA whose mapping pairs are given.
std::vector<uint8_t> RecordWithRuns(NTFSProcessor& p, const std::vector<uint8_t>& pairs,
                                    uint64_t highest_vcn) {
    FileRecord r(p);
    r.Init(20);
    uint8_t* end = r.Header() + Processor::Bytes::GetLe16(r.Header() + 0x14);
    const uint32_t length = (0x40 + uint32_t(pairs.size()) + 7) & ~7u;
    uint8_t* a = r.ResizeAttribute(end, length, true);
    PutLe32(a, Ntfs::kData);
    a[8] = 1;
    PutLe64(a + 0x18, highest_vcn);
    PutLe16(a + 0x20, 0x40);
    std::memcpy(a + 0x40, pairs.data(), pairs.size());
    std::vector<uint8_t> out(1024);
    r.Save(out.data());
    return out;
}

struct DecodedRun {
    uint32_t lcn, length;
};

std::vector<DecodedRun> Decode(NTFSProcessor& p, const std::vector<uint8_t>& pairs) {
    std::vector<uint8_t> bytes = RecordWithRuns(p, pairs, 0);
    FileRecord r(p);
    r.Load(20, bytes.data());
    uint8_t* a = r.FindAttr(Ntfs::kData, 0, nullptr, 0);
    EXPECT_NE(a, nullptr);
    RunDecoder d(p.Clusters(), a);
    std::vector<DecodedRun> runs;
    DecodedRun run{};
    while (d.Next(run.lcn, run.length)) runs.push_back(run);
    return runs;
}

TEST(NtfsRecords, FreshRecordSavesAndLoadsWithFixups) {
    Model m;
    FileRecord r(m.p);
    r.Init(0);
    EXPECT_EQ(r.Sequence(), 1);
    std::vector<uint8_t> bytes(1024);
    r.Save(bytes.data());
    // The tails carry the update sequence number.
    EXPECT_EQ(Processor::Bytes::GetLe16(bytes.data() + 510),
              Processor::Bytes::GetLe16(bytes.data() + 0x2a));
    FileRecord back(m.p);
    back.Load(0, bytes.data());
    EXPECT_TRUE(back.InUse());
    EXPECT_EQ(back.Atributes(), nullptr);
}

TEST(NtfsRecords, DamagedRecordsAreRefused) {
    Model m;
    FileRecord r(m.p);
    r.Init(16);
    std::vector<uint8_t> good(1024);
    r.Save(good.data());
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint32_t code;
    };
    const Case cases[] = {
        {"torn second sector", [](std::vector<uint8_t>& b) { b[1023] ^= 1; },
         Err::FileRecordCorrupted},
        {"update sequence number 0",
         [](std::vector<uint8_t>& b) {
             PutLe16(b.data() + 0x2a, 0);
             PutLe16(b.data() + 510, 0);
             PutLe16(b.data() + 1022, 0);
         },
         Err::FileRecordCorrupted},
        {"count not matching the size", [](std::vector<uint8_t>& b) { PutLe16(b.data() + 6, 2); },
         Err::FileRecordCorrupted},
        {"bytes allocated", [](std::vector<uint8_t>& b) { PutLe32(b.data() + 0x1c, 2048); },
         Err::FileRecordCorrupted},
        {"bytes in use past the record",
         [](std::vector<uint8_t>& b) { PutLe32(b.data() + 0x18, 4000); }, Err::FileRecordCorrupted},
        {"no magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, Err::FileRecordCorrupted},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.damage(b);
        FileRecord t(m.p);
        EXPECT_EQ(TestSupport::ThrownCode([&] { t.Load(16, b.data()); }), c.code) << c.what;
    }
    // Without magic it is the class scanners accept for free records.
    std::vector<uint8_t> b = good;
    b[0] = 0;
    FileRecord t(m.p);
    EXPECT_THROW(t.Load(16, b.data()), NTFSProcessor::NoFileRecordMagic);
}

TEST(NtfsRecords, RunDecodingAtItsLimits) {
    Model m;
    // 3 clusters at 10, sparse 2, 4 clusters at 10 - 4 = 6.
    std::vector<DecodedRun> runs = Decode(m.p, {0x11, 3, 10, 0x01, 2, 0x11, 4, 0xfc, 0});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].lcn, 10u);
    EXPECT_EQ(runs[1].lcn, Ntfs::kNoLcn);
    EXPECT_EQ(runs[2].lcn, 6u);
    EXPECT_EQ(runs[2].length, 4u);
    // A delta landing exactly on -1 is sparse.
    runs = Decode(m.p, {0x11, 1, 5, 0x11, 1, 0xfa, 0});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].lcn, Ntfs::kNoLcn);
    struct Bad {
        const char* what;
        std::vector<uint8_t> pairs;
    };
    const Bad bad[] = {
        {"six-byte length", {0x06, 1, 0, 0, 0, 0, 0, 0}},
        {"zero length", {0x11, 0, 5, 0}},
        {"negative length", {0x11, 0x80, 5, 0}},
        {"five-byte length with a high byte", {0x05, 1, 0, 0, 0, 1, 0}},
        {"past the clusters", {0x12, 10, 0xe0, 0x03, 0}},
        {"below LCN 0", {0x11, 1, 5, 0x11, 1, 0xf0, 0}},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(TestSupport::ThrownCode([&] { Decode(m.p, b.pairs); }), Err::RunlistCorrupted)
            << b.what;
}

TEST(NtfsRecords, CountingRunlistCountsSharedLargeClustersOnce) {
    Model m;
    // VCN 0-3 at LCN 100, VCN 3-5 at LCN 200.
    std::vector<uint8_t> bytes = RecordWithRuns(m.p, {0x11, 3, 100, 0x11, 2, 100, 0}, 4);
    FileRecord r(m.p);
    r.Load(20, bytes.data());
    CountingRunlist c(m.p.Clusters(), r.FindAttr(Ntfs::kData, 0, nullptr, 0));
    uint32_t lcn, length;
    while (c.Next(lcn, length)) {
    }
    EXPECT_EQ(c.ReqBlocks(0), 5u);
    EXPECT_EQ(c.ReqBlocks(1), 3u);
    EXPECT_EQ(TestSupport::ThrownCode([&] { c.ReqBlocks(8); }), Err::Internal);
    // A sparse run between keeps the end of the last real run.
    bytes = RecordWithRuns(m.p, {0x11, 1, 100, 0x01, 1, 0x11, 1, 10, 0}, 2);
    r.Unload();
    r.Load(20, bytes.data());
    CountingRunlist s(m.p.Clusters(), r.FindAttr(Ntfs::kData, 0, nullptr, 0));
    while (s.Next(lcn, length)) {
    }
    EXPECT_EQ(s.ReqBlocks(0), 2u);
    EXPECT_EQ(s.ReqBlocks(1), 2u);
    EXPECT_EQ(s.Vcn(), 3u);
}

TEST(NtfsRecords, StoredRunlistMapsAndRefusesMisuse) {
    StoredRunlist l;
    l.Add(0, 50, 4);
    l.Add(4, 54, 2);  // continues on disk: one run
    l.Add(6, Ntfs::kNoLcn, 3);
    l.Add(9, 10, 1);
    EXPECT_EQ(l.RunCount(), 3u);
    uint32_t lcn, left;
    l.Lookup(5, lcn, left);
    EXPECT_EQ(lcn, 55u);
    EXPECT_EQ(left, 1u);
    l.Lookup(7, lcn, left);
    EXPECT_EQ(lcn, Ntfs::kNoLcn);
    EXPECT_EQ(left, 2u);
    l.Lookup(10, lcn, left);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(TestSupport::ThrownCode([&] { l.Add(3, 1, 1); }), Err::Internal);
    EXPECT_EQ(TestSupport::ThrownCode([&] { l.VcnOf(50); }), Err::Internal);
    l.SortByLcn();
    EXPECT_EQ(l.VcnOf(10), 9u);
    EXPECT_EQ(l.VcnOf(52), 2u);
    EXPECT_EQ(l.VcnOf(60), Ntfs::kNoLcn);
    EXPECT_EQ(TestSupport::ThrownCode([&] { l.SortByLcn(); }), Err::Internal);
    Bitmap v(200);
    l.MarkInBitmap(v, 2);
    EXPECT_EQ(v.CountSet(0), 14u);
    EXPECT_EQ(TestSupport::ThrownCode([&] { l.MarkInBitmap(v, 2); }), Err::RunlistCorrupted);
}

TEST(NtfsRecords, RunEncoderRoundTripsAndHonoursItsCapacity) {
    RunEncoder e;
    e.Add(10, 3);
    e.Add(13, 2);  // merged
    e.Add(Ntfs::kNoLcn, 5);
    e.Add(5, 0x90000);
    e.Add(0x80000000u, 1);
    const uint32_t size = e.Flush();
    EXPECT_EQ(size, e.Bytes().size());
    Model m;
    m.p.UseGeometry(2, 8, 0x90000000ull, 64);
    std::vector<DecodedRun> runs = Decode(m.p, e.Bytes());
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].lcn, 10u);
    EXPECT_EQ(runs[0].length, 5u);
    EXPECT_EQ(runs[1].lcn, Ntfs::kNoLcn);
    EXPECT_EQ(runs[2].lcn, 5u);
    EXPECT_EQ(runs[2].length, 0x90000u);
    EXPECT_EQ(runs[3].lcn, 0x80000000u);
    // Header, length and delta of the first run plus the terminator: 4.
    RunEncoder limited(4);
    limited.Add(10, 3);
    EXPECT_EQ(limited.Flush(), 4u);
    RunEncoder tight(3);
    tight.Add(10, 3);
    EXPECT_THROW(tight.Flush(), NTFSProcessor::FullCopyingRequired);
    EXPECT_EQ(TestSupport::ThrownCode([&] { tight.Add(1, 0); }), Err::Internal);
}

TEST(NtfsRecords, IndexNodeCheck) {
    // A node of one entry with a key and the end entry, both with sub-nodes.
    std::vector<uint8_t> node(0x10 + 0x20 + 0x18, 0);
    PutLe32(node.data(), 0x10);
    PutLe32(node.data() + 4, uint32_t(node.size()));
    PutLe32(node.data() + 8, uint32_t(node.size()));
    node[0xc] = 1;
    uint8_t* e = node.data() + 0x10;
    PutLe16(e + 8, 0x20);
    PutLe16(e + 10, 8);
    PutLe16(e + 12, 1);
    PutLe64(e + 0x18, 8);
    e += 0x20;
    PutLe16(e + 8, 0x18);
    PutLe16(e + 12, 3);
    PutLe64(e + 0x10, 16);
    std::vector<uint64_t> subs;
    EXPECT_EQ(CheckIndexNode(node.data(), uint32_t(node.size()), 8, &subs), 2u);
    EXPECT_EQ(subs, (std::vector<uint64_t>{8, 16}));
    EXPECT_EQ(TestSupport::ThrownCode(
                  [&] { CheckIndexNode(node.data(), uint32_t(node.size()), 16, nullptr); }),
              Err::IndexCorrupted);
    std::vector<uint8_t> past = node;
    PutLe16(past.data() + 0x10 + 8, 0x60);  // entry past its node
    EXPECT_EQ(TestSupport::ThrownCode(
                  [&] { CheckIndexNode(past.data(), uint32_t(past.size()), 8, nullptr); }),
              Err::IndexCorrupted);
}

TEST(NtfsRecords, FuzzTargetReplaysDamagedRecords) {
    Model m;
    std::vector<uint8_t> record = RecordWithRuns(m.p, {0x11, 3, 10, 0}, 2);
    std::vector<uint8_t> input(record.size() + 1);
    input[0] = 1;
    std::copy(record.begin(), record.end(), input.begin() + 1);
    EXPECT_EQ(Fuzz::NtfsRecord(input.data(), input.size()), 0);
    for (size_t i = 1; i < 0x80; ++i) {
        std::vector<uint8_t> d = input;
        d[i] ^= 0xff;
        EXPECT_EQ(Fuzz::NtfsRecord(d.data(), d.size()), 0);
    }
}

}  // namespace
