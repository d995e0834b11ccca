// CHS conversions, alignment rules and the CHS encoding of table entries.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fdisk/ver2/geometry.h"
#include "processor/byte_order.h"
#include "processor/platform.h"
#include "testkit/tools.h"

namespace Fdisk {
namespace {

// S = 63, maximum head 254, maximum cylinder 1000: one cylinder is 16065
// sectors.
const Geometry kG{63, 254, 1000};
// 63 sectors times 255 heads, as heads are numbered from 0 to 254.
constexpr uint64_t kCyl = 16065;
// First sector of cylinder 1000, the last one of the geometry. Rules that move forward by a
// cylinder have nowhere to go from here.
constexpr uint64_t kLastCyl = 1000 * kCyl;

TEST(GeometryTest, NewDeviceHasSixteenHeadsOfSixtyThreeSectors) {
    // IoOp is the only thing a SimpleDisk needs to be constructible. It is never used here, as the
    // test reads only the initial state.
    struct Plain : SimpleDisk {
        Common::Error IoOp(int, uint64_t, void*, uint64_t) override { return {}; }
    } plain;
    EXPECT_EQ(plain.GetGeometry().sectors_per_track, 63);
    EXPECT_EQ(plain.GetGeometry().max_head, 15);
    EXPECT_EQ(plain.SectorSize(), 0u);
    EXPECT_EQ(plain.LastSector(), 0u);
}

TEST(GeometryTest, ChsOfSectorNumbersAndBack) {
    struct Row {
        uint64_t n;
        Chs chs;
    };
    // A Chs lists sector, head and cylinder, with sectors counted from 1 and the others from 0. So
    // 62 is sector 63 of head 0 and 63 is sector 1 of head 1. The last row lies in cylinder 1023
    // although the geometry ends at 1000: the conversion does not check against the maximum
    // cylinder.
    const Row rows[] = {
        {0, {1, 0, 0}},           {62, {63, 0, 0}},  {63, {1, 1, 0}},
        {kCyl - 1, {63, 254, 0}}, {kCyl, {1, 0, 1}}, {kCyl * 1023 + 254 * 63 + 62, {63, 254, 1023}},
    };
    for (const Row& r : rows) {
        Chs c;
        ASSERT_TRUE(ToChs(kG, r.n, &c));
        EXPECT_EQ(c, r.chs) << r.n;
        EXPECT_EQ(ToSectorNumber(kG, c), r.n);
    }
    Chs c;
    // A geometry of zeros has no tracks to divide by, so the conversion reports failure.
    EXPECT_FALSE(ToChs(Geometry{0, 0, 0}, 5, &c));
}

TEST(GeometryTest, MaximumCylinderIsRecomputedFromTheLastSector) {
    struct Dev : SimpleDisk {
        Common::Error IoOp(int, uint64_t, void*, uint64_t) override { return {}; }
    } d;
    // Only sectors per track and maximum head are given; the maximum cylinder follows from the
    // last sector. 16064 is the final sector of cylinder 0, and 16065 opens cylinder 1.
    d.SetGeometry(63, 254);
    d.SetLastSector(16064);
    EXPECT_EQ(d.GetGeometry().max_cylinder, 0u);
    d.SetLastSector(16065);
    EXPECT_EQ(d.GetGeometry().max_cylinder, 1u);

    AdvancedLocus locus;
    // The last sector is 100 sectors into cylinder 3. That is partway through head 1, so the
    // aligned end falls back to offset 62, where head 0 ends.
    locus.Set(63, 254, 16065 * 3 + 100);
    EXPECT_EQ(locus.max_cylinder, 3u);
    EXPECT_EQ(locus.LastSector(), 16065u * 3 + 100);
    // The last complete track ends at 16065 * 3 + 62.
    EXPECT_EQ(locus.AlignedEnd(), 16065u * 3 + 62);
    locus.Clear();
    EXPECT_EQ(locus, AdvancedLocus());
    EXPECT_EQ(locus.AlignedEnd(), 0u);  // no geometry: unchanged
}

TEST(GeometryTest, AlignmentRules) {
    constexpr bool kFails = false;
    // When a rule fails, the expected output equals the input, because Align must leave the number
    // alone.
    struct Row {
        int rule;
        uint64_t in;
        bool ok;
        uint64_t out;
    };
    // Watch what happens on a boundary. Rule 0 moves a cylinder start on to the next cylinder,
    // while rule 2 keeps it. Rule 5 keeps a cylinder start but moves 63, the start of a track, on
    // to 126; 2048 goes to 2079, which is 33 tracks of 63. Rules 8 and 9 shift by a whole cylinder
    // and 10 and 11 by a track, keeping the offset: 5 + 63 = 68. The last two rows use rule
    // numbers that do not exist, which fail like any other refusal.
    const Row rows[] = {
        {0, 5, true, kCyl},
        {0, kCyl, true, 2 * kCyl},
        {0, kLastCyl + 5, kFails, kLastCyl + 5},  // in the last cylinder
        {1, kCyl + 5, true, kCyl},
        {1, 0, true, 0},
        {2, kCyl, true, kCyl},  // a cylinder start stays
        {2, kCyl + 1, true, 2 * kCyl},
        {3, kCyl - 1, true, kCyl - 1},  // the end of a cylinder stays
        {3, kCyl + 100, true, kCyl - 1},
        {3, 50, kFails, 50},
        {4, 0, true, 63},
        {4, 62, true, 63},
        {4, kCyl - 1, true, kCyl},
        {4, kLastCyl + kCyl - 1, kFails, kLastCyl + kCyl - 1},
        {5, kCyl, true, kCyl},
        {5, 63, true, 126},  // sector 1 of head 1 moves on
        {5, 64, true, 126},
        {5, 1, true, 63},
        {5, 2048, true, 2079},
        {6, 0, true, kCyl - 1},
        {6, kCyl, true, 2 * kCyl - 1},
        {7, 62, true, 62},  // the last sector of a track stays
        {7, 100, true, 62},
        {7, 10, kFails, 10},  // head 0 of cylinder 0
        {7, 63, true, 62},
        {7, kCyl, true, kCyl - 1},
        {8, kCyl + 5, true, 5},
        {8, 5, kFails, 5},
        {9, 5, true, kCyl + 5},
        {9, kLastCyl + 5, kFails, kLastCyl + 5},
        {10, 5, true, 68},
        {10, 254 * 63, true, kCyl},
        {11, 68, true, 5},
        {11, 5, kFails, 5},
        {11, kCyl + 3, true, 254 * 63 + 3},
        {12, 5, true, 6},
        {12, 62, true, 63},
        {12, kCyl - 1, true, kCyl},
        {13, kCyl, true, 0},
        {13, 0, kFails, 0},
        {13, kCyl + 5, true, kCyl},
        {14, 5, kFails, 5},
        {-1, 5, kFails, 5},
    };
    for (const Row& r : rows) {
        // Align changes its argument in place, so it works on a copy and the row's input stays
        // available for the messages.
        uint64_t n = r.in;
        EXPECT_EQ(Align(r.rule, n, kG), r.ok) << "rule " << r.rule << " on " << r.in;
        EXPECT_EQ(n, r.out) << "rule " << r.rule << " on " << r.in;
    }
    uint64_t n = 5;
    // Without a geometry there are no boundaries to align to, so even a valid rule fails and
    // leaves the number as it is.
    EXPECT_FALSE(Align(0, n, Geometry{0, 0, 0}));
    EXPECT_EQ(n, 5u);
}

TEST(GeometryTest, ChsEncodingAndBothDecodings) {
    // The bytes are the head, then the sector with cylinder bits 8 and 9 on top, then the low
    // cylinder byte. The extended form also keeps cylinder bits 10 and 11 in the top of the head
    // byte. Cylinder 1024 is bit 10 alone, so head 0 becomes 0x40: the extended decoding gives
    // 1024 back, the standard one reads head 64 of cylinder 0.
    struct Row {
        Chs chs;
        uint8_t bytes[3];
        Chs standard;
        Chs extended;
    };
    const Row rows[] = {
        {{1, 0, 0}, {0x00, 0x01, 0x00}, {1, 0, 0}, {1, 0, 0}},
        {{63, 254, 1023}, {0xFE, 0xFF, 0xFF}, {63, 254, 1023}, {63, 62, 4095}},
        {{1, 0, 1024}, {0x40, 0x01, 0x00}, {1, 64, 0}, {1, 0, 1024}},
        {{63, 1, 255}, {0x01, 0x3F, 0xFF}, {63, 1, 255}, {63, 1, 255}},
        {{5, 16, 300}, {0x10, 0x45, 0x2C}, {5, 16, 300}, {5, 16, 300}},
        {{63, 63, 4095}, {0xFF, 0xFF, 0xFF}, {63, 255, 1023}, {63, 63, 4095}},
        {{1, 0, 4096}, {0x00, 0x01, 0x00}, {1, 0, 0}, {1, 0, 0}},  // bit 12 dropped
    };
    for (const Row& r : rows) {
        uint8_t out[3];
        EncodeChs(r.chs, out);
        EXPECT_EQ(0, std::memcmp(out, r.bytes, 3)) << r.chs.cylinder;
        // The same bytes are read both ways, as nothing in them tells which form was meant. The
        // caller has to know.
        EXPECT_EQ(DecodeChs(r.bytes, false), r.standard);
        EXPECT_EQ(DecodeChs(r.bytes, true), r.extended);
    }
}

struct GeometryDisk : SimpleDisk {
    // The maximum cylinder is passed as 0 because SetUp works it out from the last sector, as the
    // check for 500 in the next test confirms.
    GeometryDisk(uint8_t s, uint8_t max_head, uint64_t last) {
        SetUp(512, last, Geometry{s, max_head, 0});
    }
    Common::Error IoOp(int, uint64_t, void*, uint64_t) override { return {}; }
};

TEST(GeometryTest, TableEntryChs) {
    // Maximum cylinder 500: an address in cylinder 700 lies past the
    // geometry and gets cylinder 1023 with its own head and sector.
    GeometryDisk small(63, 254, 501 * kCyl - 1);
    ASSERT_EQ(small.GetGeometry().max_cylinder, 500u);
    uint8_t entry[4] = {0x80, 0, 0, 0};
    // The offset 9 within the track is sector 10, since sectors count from 1.
    const uint64_t n = 700 * kCyl + 3 * 63 + 9;  // head 3, sector 10
    // The result says whether the entry's bytes were changed, not whether the address could be
    // expressed.
    EXPECT_TRUE(WriteChsEntry(entry, n, small));
    // Cylinder 1023 puts both its high bits into the sector byte, hence 0xC0 | 10, and fills the
    // last byte. The leading 0x80 is not part of the address and must survive.
    const uint8_t expect[4] = {0x80, 3, 0xC0 | 10, 0xFF};
    EXPECT_EQ(0, std::memcmp(entry, expect, 4));
    EXPECT_FALSE(WriteChsEntry(entry, n, small));  // unchanged the second time

    struct Row {
        const char* what;
        uint8_t s, max_head;
        uint64_t n;
        uint8_t bytes[3];
    };
    // Cylinder 1500 is 0x5DC: 0xDC goes in the last byte, bit 8 becomes 0x40 beside sector 1, and
    // bit 10 becomes 0x40 beside head 2. The limit marker is the geometry's own maximum head with
    // sector 63 and cylinder 1023, so it starts with 0xFE for 255 heads and 0x0F for 16.
    const Row rows[] = {
        {"within the limit", 63, 254, 5, {0x00, 0x06, 0x00}},
        {"past cylinder 1023, 255 heads: the limit marker",
         63,
         254,
         1500 * kCyl,
         {0xFE, 0xFF, 0xFF}},
        {"past cylinder 1023, 16 heads: cylinder bits in the head byte",
         63,
         15,
         1500ull * 16 * 63 + 2 * 63,
         {0x40 | 2, 0x40 | 1, 0xDC}},
        {"past cylinder 4095, 16 heads: the limit marker",
         63,
         15,
         5000ull * 16 * 63,
         {0x0F, 0xFF, 0xFF}},
    };
    for (const Row& r : rows) {
        // The disk is large enough to hold the addresses of all the rows, so the limits of the
        // encoding decide the result and not the end of the geometry as in the case above.
        GeometryDisk d(r.s, r.max_head, 6000ull * kCyl);
        uint8_t e[4] = {0x55, 0, 0, 0};
        WriteChsEntry(e, r.n, d);
        EXPECT_EQ(e[0], 0x55) << r.what;
        EXPECT_EQ(0, std::memcmp(e + 1, r.bytes, 3))
            << r.what << ": " << int(e[1]) << " " << int(e[2]) << " " << int(e[3]);
    }
    GeometryDisk none(0, 0, 100);
    uint8_t e[4] = {1, 2, 3, 4};
    // Without a geometry no address can be computed. The result is false and the old bytes stay in
    // place.
    EXPECT_FALSE(WriteChsEntry(e, 5, none));
    EXPECT_EQ(e[3], 4);
}

// The CHS bytes that util-linux fdisk writes for partitions on an image of a
// given geometry equal ours for the same sector numbers.
class ChsIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // Returning here leaves dir_ empty, which is how TearDown knows that there is nothing to
        // remove.
        if (!TestSupport::RequireTool("fdisk")) return;
        // The process id and test name keep runs at the same time out of each other's directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("chs_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(ChsIntegration, FdiskWritesTheSameChsBytes) {
    struct Case {
        int heads, sectors;
        uint64_t size_mb;
        // fdisk answers: start and size of the primary partitions.
        const char* script;
        // With at most 64 heads an address past cylinder 1023 keeps its
        // cylinder bits 10-11 in the head byte; fdisk writes the limit
        // marker there instead.
        bool past_limit_convention_differs;
    };
    // The sizes make the partitions cross the end of cylinder 1023. With 64 heads and 32 sectors a
    // cylinder is 1 MiB, so the limit lies at 1024 MiB and the second partition, ending near 1101
    // MiB, passes it. Empty lines in a script accept fdisk's default answer.
    const Case cases[] = {
        {255, 63, 12000, "o\nn\np\n1\n63\n+100M\nn\np\n2\n\n+8000M\nn\np\n3\n\n\nw\n", false},
        {16, 32, 700, "o\nn\np\n1\n2048\n+10M\nn\np\n2\n\n+200M\nn\np\n3\n\n\nw\n", true},
        {64, 32, 1200, "o\nn\np\n1\n2048\n+500M\nn\np\n2\n\n+600M\nw\n", true},
    };
    for (const Case& c : cases) {
        std::string image = (dir_ / ("h" + std::to_string(c.heads) + ".img")).string();
        // The comma expression creates the file first, because resize_file needs an existing one.
        // The size is then set without writing any data.
        std::filesystem::resize_file((std::ofstream(image), image), c.size_mb * 1024 * 1024);
        std::string input = c.script;
        Platform::RunOptions opts;
        opts.input = &input;
        opts.redirect_program = false;
        auto r = Platform::Run(
            {"fdisk", "-H", std::to_string(c.heads), "-S", std::to_string(c.sectors), image}, opts);
        ASSERT_TRUE(r.started);
        ASSERT_EQ(r.status, 0) << r.err;

        std::ifstream in(image, std::ios::binary);
        uint8_t mbr[512];
        in.read(reinterpret_cast<char*>(mbr), 512);
        ASSERT_EQ(mbr[510], 0x55);
        // A MiB holds 2048 sectors of 512 bytes, and the last sector and maximum head are both one
        // less than their counts.
        GeometryDisk dev(uint8_t(c.sectors), uint8_t(c.heads - 1), c.size_mb * 2048 - 1);
        int checked = 0;
        for (int i = 0; i < 4; ++i) {
            // The four primary entries of 16 bytes start at offset 446. A type byte of zero marks
            // an unused one.
            const uint8_t* entry = mbr + 446 + 16 * i;
            if (entry[4] == 0) continue;
            const uint64_t first = Processor::Bytes::GetLe32(entry + 8);
            const uint64_t last = first + Processor::Bytes::GetLe32(entry + 12) - 1;
            // The CHS bytes of the first sector are at 1 to 3 of the entry and those of the last
            // at 5 to 7. Offsets 0 and 4 give WriteChsEntry the four-byte group it expects, led by
            // the status or type byte that it leaves alone.
            for (auto [n, at] : {std::pair{first, 0}, std::pair{last, 4}}) {
                Chs chs;
                ToChs(dev.GetGeometry(), n, &chs);
                if (chs.cylinder > 1023 && c.past_limit_convention_differs) continue;
                uint8_t ours[4];
                std::memcpy(ours, entry + at, 4);
                // Clearing fdisk's address bytes makes sure that a match comes from our own
                // encoding and not from the copy.
                ours[1] = ours[2] = ours[3] = 0;
                WriteChsEntry(ours, n, dev);
                EXPECT_EQ(0, std::memcmp(ours, entry + at, 4))
                    << c.heads << " heads, sector " << n << ": fdisk " << int(entry[at + 1]) << " "
                    << int(entry[at + 2]) << " " << int(entry[at + 3]) << ", ours " << int(ours[1])
                    << " " << int(ours[2]) << " " << int(ours[3]);
                ++checked;
            }
        }
        // Skipped addresses and unused entries could otherwise let an image pass with nothing
        // compared. The 64-head image has two partitions, so four addresses, of which the one past
        // the limit is skipped: exactly three remain.
        EXPECT_GE(checked, 3) << c.heads;
    }
}

}  // namespace
}  // namespace Fdisk
