// Compressed files written by ntfs-3g (a folder marked compressed) read
// back through the core: every byte must equal what ntfscat gives, for
// compressed units, units stored as they are and units that are holes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/nonres_attribute.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;

// Line i / 977 moves the pattern on by one more character every 977 bytes: the line is 55 long, so
// byte 976 takes character 41 and byte 977 takes character 43. The text still compresses well but
// is not one exact repeat. The result depends on n alone, so the tests can call Cases() again and
// get the bytes SetUp wrote.
std::vector<uint8_t> Text(size_t n) {
    const std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(line[(i + i / 977) % line.size()]);
    return b;
}

// Bytes to be written at offset at. The pieces of a case must be in ascending order, because the
// expected ranges are built in a single pass over them.
struct Piece {
    uint64_t at;
    std::vector<uint8_t> bytes;
};

struct Case {
    const char* name;
    std::vector<Piece> pieces;  // written after seeks, so gaps become holes
};

// A compression unit here is 16 clusters of 4096 bytes, 65536 in all. In "mixed" the change from
// text to random bytes at 70000 falls inside unit 1, and the change back at 140000 inside unit 2.
// In "holes" the pieces touch units 0, 4, 9 and 10, so units 1 to 3 and 5 to 8 are never written.
std::vector<Case> Cases() {
    return {
        {"text", {{0, Text(300000)}}},
        {"random", {{0, RandomBytes(140000, 5)}}},
        {"mixed", {{0, Text(70000)}, {70000, RandomBytes(70000, 6)}, {140000, Text(5000)}}},
        {"holes", {{0, Text(10000)}, {262144 + 300, Text(9000)}, {600000, RandomBytes(66000, 7)}}},
    };
}

class NtfsCompressedIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(
                {"mkntfs", "ntfs-3g", "ntfscat", "ntfsinfo", "ntfsfix", "setfattr", "umount"}))
            return;
        struct stat st;
        if (!TestSupport::IsRoot() || stat("/dev/fuse", &st) != 0) {
            TestSupport::Skip("mounting ntfs-3g needs root and /dev/fuse");
            return;
        }
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 32ull << 20, 512, 4096));
        const std::string mnt = dir_.File("m");
        ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
        // ntfs-3g makes new files compressed in a marked folder only when mounted with the
        // compression option.
        auto m = TestSupport::RunTool({"ntfs-3g", "-o", "compression", image_, mnt});
        ASSERT_EQ(m.status, 0) << m.err;
        ASSERT_EQ(mkdir((mnt + "/c").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((mnt + "/s").c_str(), 0700), 0);
        // New files take the compressed attribute from their folder, so it has to be set before
        // any file is written. The _be form of the attribute takes the value in big-endian order,
        // whatever the machine.
        auto a = TestSupport::RunTool(
            {"setfattr", "-n", "system.ntfs_attrib_be", "-v", "0x00000800", mnt + "/c"});
        // EXPECT rather than ASSERT from here to the umount: a failure is reported, but the volume
        // is still unmounted.
        EXPECT_EQ(a.status, 0) << a.err;
        // The same files compressed, and plain (sparse where they were seeked).
        for (const char* folder : {"/c/", "/s/"})
            for (const Case& c : Cases()) {
                std::fstream f(mnt + folder + c.name, std::ios::out | std::ios::binary);
                for (const Piece& p : c.pieces) {
                    f.seekp(std::streamoff(p.at));
                    f.write(reinterpret_cast<const char*>(p.bytes.data()),
                            std::streamsize(p.bytes.size()));
                }
                EXPECT_TRUE(f.good()) << c.name;
            }
        // The tests open the image directly, so ntfs-3g has to let go of it first.
        auto u = TestSupport::RunTool({"umount", mnt});
        ASSERT_EQ(u.status, 0) << u.err;
    }

    TestSupport::TempDir dir_;
    std::string image_;
};

TEST_F(NtfsCompressedIntegration, ReadsEqualNtfscat) {
    Opened o = Open(image_, 512);
    for (const Case& c : Cases()) {
        const int64_t inode = InodeOf(image_, std::string("c/") + c.name);
        // Records 0 to 15 belong to the system files, so a user file has a higher number. The
        // check also comes before the cast to unsigned, where a negative result would become a
        // huge record number.
        ASSERT_GT(inode, 15) << c.name;
        const std::string expected = CatInode(image_, uint64_t(inode));
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode));
        // Declared after the record handle and so destroyed before it: the attribute is given back
        // while its record is still held.
        AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(d) << c.name;
        // Without this check the test would also pass on files that were stored plain.
        ASSERT_NE(hdr::Flags(d->GetHeader()) & kFlagCompressionMask, 0) << c.name;
        ASSERT_EQ(d->GetSize(), expected.size()) << c.name;
        std::string whole(expected.size(), '\0');
        ASSERT_EQ(d->Read(0, uint32_t(whole.size()), reinterpret_cast<uint8_t*>(whole.data())),
                  whole.size());
        EXPECT_TRUE(whole == expected) << c.name;
        // Reads that start and end inside units, and one exact unit.
        for (const auto& [at, n] : std::vector<std::pair<uint64_t, uint32_t>>{
                 {100, 100}, {65530, 20}, {65536, 65536}, {123457, 70001}}) {
            // The four reads lie inside unit 0, cross from unit 0 to unit 1 at 65536, cover unit 1
            // exactly, and run from unit 1 into unit 2 (123457 to 193458). The last does not fit
            // "random" (140000 bytes) or "mixed" (145000), and is left out there; in "holes" it
            // lies wholly in a hole.
            if (at + n > expected.size()) continue;
            std::string part(n, '\0');
            ASSERT_EQ(d->Read(at, n, reinterpret_cast<uint8_t*>(part.data())), n);
            EXPECT_TRUE(part == expected.substr(at, n)) << c.name << " at " << at;
        }
        // A byte of compressed data has no sector of its own on the disk, so there is no position
        // to give.
        EXPECT_EQ(TestSupport::ThrownCode([&] { d->MapToSector(0); }), Err::NotSupported) << c.name;
    }
}

// The data ranges are the written ranges widened to whole clusters (plain)
// or whole compression units, and cut at the data's end.
TEST_F(NtfsCompressedIntegration, DataRangesAreTheWrittenRanges) {
    Opened o = Open(image_, 512);
    for (const char* folder : {"c/", "s/"})
        for (const Case& c : Cases()) {
            const int64_t inode = InodeOf(image_, std::string(folder) + c.name);
            ASSERT_GT(inode, 15);
            FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode));
            AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
            ASSERT_TRUE(d);
            const uint64_t size = d->GetSize();
            const uint64_t grain = folder[0] == 'c' ? 65536 : 4096;
            DataRanges expected;
            // The range being built, [open, close). For "holes" in "c/" the result is 0 for 65536,
            // 262144 for 65536 and 589824 for 76176, the last cut at the size 666000. In "s/" it
            // is 0 for 12288, 262144 for 12288 and 598016 for 67984.
            uint64_t open = 0, close = 0;
            for (const Piece& p : c.pieces) {
                const uint64_t from = p.at / grain * grain;
                const uint64_t to =
                    std::min(size, (p.at + p.bytes.size() + grain - 1) / grain * grain);
                // Only a real gap starts a new range; pieces that touch or overlap after widening
                // join the open one. In "mixed" the second piece widens down to 65536 or 69632,
                // below the end of the first, so one range remains.
                if (from > close) {
                    if (close > open) expected[open] = close - open;
                    open = from;
                }
                close = std::max(close, to);
            }
            // The loop stores a range only when a later one begins, so the last is stored here.
            expected[open] = close - open;
            DataRanges got;
            // The result equal to size shows that the search went through to the end of the data.
            EXPECT_EQ(d->GetDataRanges(0, size, got), size) << folder << c.name;
            EXPECT_EQ(got, expected) << folder << c.name;
            // The plain copies read back too, holes as zeros.
            if (folder[0] == 's') {
                const std::string expected_bytes = CatInode(image_, uint64_t(inode));
                EXPECT_TRUE(ReadData(*o.driver, uint64_t(inode)) == expected_bytes) << c.name;
            }
        }
}

TEST_F(NtfsCompressedIntegration, RefusesUnitBytesAboveSixteenClusters) {
    Opened o = Open(image_, 512);
    const int64_t inode = InodeOf(image_, "c/text");
    ASSERT_GT(inode, 15);
    FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode));
    AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
    ASSERT_TRUE(d);
    uint8_t* h = d->GetHeader();
    // Byte 0x22 of a non-resident header holds the compression unit as a power of two of clusters:
    // 4 stands for 16 clusters.
    const uint8_t kept = h[0x22];
    std::vector<uint8_t> buf(4096);
    // 5 would mean 32 clusters, just above the limit; 200 is more than the width of a 64-bit
    // integer, so it must be refused before it is used as a shift.
    for (uint8_t u : {uint8_t(5), uint8_t(200)}) {
        h[0x22] = u;  // in memory only: never flushed
        EXPECT_EQ(TestSupport::ThrownCode([&] { d->Read(0, uint32_t(buf.size()), buf.data()); }),
                  Err::Corrupted)
            << int(u);
    }
    // With the old value back the same object reads again, so the refusals left it usable.
    h[0x22] = kept;
    EXPECT_EQ(d->Read(0, uint32_t(buf.size()), buf.data()), buf.size());
}

TEST_F(NtfsCompressedIntegration, WritesAreRefusedAndTheImageStaysAsItWas) {
    // The handles and the driver go at the end of the inner block, before the second reading, so a
    // write made only on closing would be noticed too.
    const std::string before = ReadWhole(image_);
    {
        Opened o = Open(image_, 512);
        const int64_t inode = InodeOf(image_, "c/mixed");
        ASSERT_GT(inode, 15);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode));
        AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(d);
        const uint8_t b[4] = {1, 2, 3, 4};
        // Any error will do here: the test asks that the change is refused, not with which code.
        EXPECT_NE(TestSupport::ThrownCode([&] { d->Write(10, 4, b); }), 0u);
        EXPECT_NE(TestSupport::ThrownCode([&] { d->SetSize(100, true); }), 0u);
    }
    EXPECT_TRUE(ReadWhole(image_) == before);
    // With -n ntfsfix only reports and writes nothing.
    auto f = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
}

// Cut to size 0, compressed and sparse files give back every cluster they
// held, lose those flags and take plain data, which ntfs-3g reads back;
// any other size is refused first for compressed files, while sparse ones
// shrink to it and stay sparse.
TEST_F(NtfsCompressedIntegration, CutToZeroTheyTakePlainData) {
    const std::vector<uint8_t> fresh = Text(50000);
    const std::vector<std::string> names = {"c/mixed", "c/holes", "s/holes"};
    {
        Opened o = Open(image_, 512);
        const uint32_t c = o.driver->Geometry().bytes_per_cluster;
        for (const std::string& name : names) {
            const int64_t inode = InodeOf(image_, name);
            ASSERT_GT(inode, 15) << name;
            FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode));
            AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
            ASSERT_TRUE(d) << name;
            const uint16_t flags = hdr::Flags(d->GetHeader());
            ASSERT_NE(flags & (kFlagCompressionMask | kFlagSparse), 0) << name;
            // Compressed data refuses the size 100 and keeps its clusters, so the cut to 0 below
            // starts from the full file; sparse data has already shrunk to at most one cluster by
            // then.
            if (flags & kFlagCompressionMask) {
                EXPECT_EQ(TestSupport::ThrownCode([&] { d->SetSize(100, true); }), Err::ReadOnly)
                    << name;
            } else {
                // Sparse data shrinks to any size and stays sparse, its one
                // cluster left counted in the wider header.
                EXPECT_EQ(d->SetSize(100, true), 100u) << name;
                EXPECT_EQ(hdr::Flags(d->GetHeader()) & kFlagSparse, kFlagSparse) << name;
                EXPECT_LE(Processor::Bytes::GetLe64(d->GetHeader() + 0x40), c) << name;
            }
            // Clusters with data: what the compressed size field counts.
            const uint64_t held = Processor::Bytes::GetLe64(d->GetHeader() + 0x40) / c;
            // Counted after the shrink to 100 and anew for each file, so neither that shrink nor
            // the data written to the file before disturbs the difference.
            const uint64_t free_before = o.driver->Clusters().CountFree();
            EXPECT_EQ(d->SetSize(0, true), 0u) << name;
            EXPECT_EQ(o.driver->Clusters().CountFree(), free_before + held) << name;
            EXPECT_EQ(hdr::Flags(d->GetHeader()) & (kFlagCompressionMask | kFlagSparse), 0) << name;
            // The 50000 bytes need 13 new clusters, as the cut left none.
            EXPECT_EQ(d->Write(0, uint32_t(fresh.size()), fresh.data()), fresh.size()) << name;
        }
    }
    auto f = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    const std::string expected(fresh.begin(), fresh.end());
    for (const std::string& name : names)
        EXPECT_TRUE(CatInode(image_, uint64_t(InodeOf(image_, name))) == expected) << name;
    // Mounted read-only, so the check itself changes nothing in the image.
    WithMounted(image_, {"-o", "ro"}, [&](const std::string& mnt) {
        for (const std::string& name : names)
            EXPECT_TRUE(ReadWhole(mnt + "/" + name) == expected) << name;
    });
}

}  // namespace
}  // namespace ntfs
