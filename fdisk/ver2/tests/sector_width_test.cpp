// Sector numbers above 2^32 in every table format and in the image disk:
// formats with 64-bit fields carry them through their encoder and back,
// formats with 32-bit fields refuse them with an error, and nothing is cut
// to 32 bits on the way, on 32-bit x86 as on x86_64.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/applept/apple_partitions_safe.h"
#include "fdisk/ver2/applept/errors.h"
#include "fdisk/ver2/gpt/gpt_partitions.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/ldm/ldm_record.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "fdisk/ver2/mbr/mbr_disk.h"
#include "fdisk/ver2/md/md_super1.h"
#include "fdisk/ver2/md/tests/member_builder.h"

namespace {

constexpr uint64_t k2To32 = uint64_t(1) << 32;
// A disk of 2^32 + 2^20 sectors (a little over 2 TiB), kept sparse.
constexpr uint64_t kBigDisk = k2To32 + (uint64_t(1) << 20);

class SectorsBeyond32Bits : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/bigsectorsXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/big.img";
        try {
            disk_ = std::make_unique<Fdisk::ImageFileDisk>(
                Fdisk::ImageFileDisk::Create(path_, kBigDisk));
        } catch (const Common::Error&) {
            GTEST_SKIP() << "the file system of /tmp holds no sparse file of 2 TiB";
        }
        disk_->SetGeometry(63, 254);
    }
    void TearDown() override {
        disk_.reset();
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;
    std::string path_;
    std::unique_ptr<Fdisk::ImageFileDisk> disk_;
};

TEST_F(SectorsBeyond32Bits, TheImageDiskReadsAndWritesPastTwoTebibytes) {
    ASSERT_EQ(disk_->SectorCount(), kBigDisk);
    const uint64_t far = k2To32 + 7;
    std::vector<uint8_t> out(512), in(512);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + 3);
    ASSERT_FALSE(disk_->Write(far, out.data(), 1).Failed());

    // The bytes lie at the 64-bit byte offset, not at a wrapped one.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, in.data(), in.size(), off_t(far * 512)), ssize_t(in.size()));
    ::close(fd);
    EXPECT_EQ(in, out);

    // And a fresh open sees the same size and sector.
    Fdisk::ImageFileDisk again(path_);
    EXPECT_EQ(again.SectorCount(), kBigDisk);
    std::fill(in.begin(), in.end(), 0);
    ASSERT_FALSE(again.Read(far, in.data(), 1).Failed());
    EXPECT_EQ(in, out);
    EXPECT_TRUE(again.Read(kBigDisk, in.data(), 1).Failed());
}

TEST_F(SectorsBeyond32Bits, AGptEntryPastTwoTebibytesSurvivesWriteAndReload) {
    const uint64_t start = k2To32 + 2048;
    // Opened as the driver opens a disk behind a protective MBR of a disk
    // that size: from LBA 1 to the end.
    try {
        Fdisk::Gpt::GptPartitions table(disk_.get(), 1, 0xFFFFFFFF);
        table.Initialize();
        table.AddEntry(2048, 2048, Fdisk::Gpt::Types::BasicData(), u"near");
        table.AddEntry(start, (uint64_t(1) << 19), Fdisk::Gpt::Types::BasicData(), u"far");
        table.Flush();
    } catch (const Common::Error& e) {
        FAIL() << "the table was refused: error 0x" << std::hex << e.Code();
    }
    Fdisk::Gpt::GptPartitions loaded(disk_.get(), 1, 0xFFFFFFFF);
    ASSERT_FALSE(loaded.Load().Failed());
    EXPECT_FALSE(loaded.FromAlternate());
    EXPECT_EQ(loaded.GetHeader().alternate_lba, kBigDisk - 1);
    EXPECT_EQ(loaded.LastUsable(), kBigDisk - 34);
    bool found = false;
    for (const Fdisk::Gpt::GptEntry& e : loaded.Entries()) {
        if (e.Name() != u"far") continue;
        found = true;
        EXPECT_EQ(e.first_lba, start);
        EXPECT_EQ(e.last_lba, start + (uint64_t(1) << 19) - 1);
    }
    EXPECT_TRUE(found);
}

TEST_F(SectorsBeyond32Bits, AnMbrPartitionPastTheLimitIsRefusedNotCut) {
    Fdisk::Mbr::MbrDisk disk(disk_.get());
    disk.InitEmpty();
    const auto before = disk.Layout();
    // Its start does not fit the entry's 32-bit field.
    EXPECT_THROW(disk.CreatePrimary(k2To32 + 2048, 2048, 0x83, false), Fdisk::Error);
    // Nor does a size that still ends past it once cut to a cylinder end.
    EXPECT_THROW(disk.CreatePrimary(2048, k2To32 + (1u << 19), 0x83, false), Fdisk::Error);
    EXPECT_EQ(disk.Layout().size(), before.size());
    EXPECT_FALSE(disk.Dirty());
    // A partition up to the last sector a table can address is made.
    const uint64_t first = disk.CreatePrimary(2048, k2To32 - 2048, 0x83, false);
    EXPECT_EQ(first, 2048u);
    for (const Fdisk::Mbr::Region& r : disk.Layout()) {
        if (r.kind == Fdisk::Mbr::Region::Primary) {
            EXPECT_LE(r.End(), k2To32);
        }
    }
}

TEST_F(SectorsBeyond32Bits, AnAppleMapOfADiskPastTheLimitIsRefused) {
    Fdisk::ApplePT::ApplePartitionsSafe map(disk_.get());
    const Common::Error e = map.CreateEmpty();
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(e.Code(), Fdisk::ApplePT::Err::OutOfMapRange);
}

TEST(SectorsBeyond32BitsRecords, AnLdmSubdiskPastTheLimitSurvivesPackAndUnpack) {
    const uint64_t start = k2To32 + 100, size = k2To32 + 7, offset = 3 * k2To32;
    LdmTest::Record bytes =
        LdmTest::SubdiskRecord(0x22, "Disk1-01", 0x21, 0x10, start, size, offset);
    Fdisk::LdmRecord record(uint32_t(bytes.fragments.size() / 128));
    record.fragments = bytes.fragments;
    ASSERT_FALSE(Fdisk::UnpackRecord(record).Failed());
    EXPECT_EQ(record.subdisk.start, start);
    EXPECT_EQ(record.subdisk.size, size);
    EXPECT_EQ(record.subdisk.vol_off, offset);

    Fdisk::LdmRecord again(Fdisk::MeasureRecord(record));
    again.type = record.type, again.revision = record.revision, again.flags = record.flags;
    again.SetRid(record.packed_rid);
    again.SetName(record.packed_name);
    again.subdisk = record.subdisk;
    ASSERT_FALSE(Fdisk::PackRecord(again).Failed());
    Fdisk::LdmRecord decoded(again.fragment_count);
    decoded.fragments = again.fragments;
    ASSERT_FALSE(Fdisk::UnpackRecord(decoded).Failed());
    EXPECT_EQ(decoded.subdisk.start, start);
    EXPECT_EQ(decoded.subdisk.size, size);
    EXPECT_EQ(decoded.subdisk.vol_off, offset);
}

TEST(SectorsBeyond32BitsRecords, AnMdMemberPastTheLimitSurvivesOnlyIn1x) {
    using namespace TestSupport;
    const uint64_t member = 3 * k2To32;
    const Fdisk::MD::MDArrayDescription d12 = DescribeMember(Version12(), member, 1, 2, 0);
    ASSERT_GT(d12.data_size, k2To32);
    const std::vector<uint8_t> block = MemberBlock(Version12(), d12);
    Fdisk::MD::MDSuper1Wrapper image;
    ASSERT_TRUE(image.Check(block.data()));
    EXPECT_EQ(image.DataSize(), d12.data_size);
    EXPECT_EQ(image.DataOffset(), d12.data_offset);
    EXPECT_EQ(image.UsedSize(), d12.used_size);

    // 0.90 counts the member's size in KiB in 32 bits: 6 TiB does not fit.
    const Fdisk::MD::MDArrayDescription d90 = DescribeMember(Version90(), member, 1, 2, 0);
    EXPECT_THROW(MemberBlock(Version90(), d90), Fdisk::Error);
}

}  // namespace
