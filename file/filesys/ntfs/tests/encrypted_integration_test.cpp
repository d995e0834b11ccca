// Encrypted files: no tool here makes EFS files, so the test marks a file
// encrypted and gives it a "$EFS" attribute through the core. The stored
// bytes then come only through ReadSectors; decrypting reads and writes
// are refused, and ntfsinfo still reads the record.
#include <gtest/gtest.h>

#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"
#include "testkit/thrown.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;

class NtfsEncryptedIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkntfs", "ntfscp", "ntfsinfo", "ntfsfix"})) return;
        image_ = dir_.File("v.img");
        ASSERT_TRUE(MakeVolume(image_, 16ull << 20, 512, 4096));
        data_ = RandomBytes(20000, 9);
        WriteWhole(dir_.File("f"), data_);
        ASSERT_TRUE(CopyIn(image_, dir_.File("f"), "f"));
        inode_ = InodeOf(image_, "f");
        ASSERT_GT(inode_, 15);
    }
    // A sound "$EFS": header and a DDF array of one entry of 16 bytes;
    // `length_delta` makes its length field disagree with its size.
    static std::vector<uint8_t> EfsBytes(int length_delta = 0) {
        std::vector<uint8_t> v(0x5c, 0);
        Processor::Bytes::PutLe32(v.data(), uint32_t(int(v.size()) + length_delta));
        Processor::Bytes::PutLe32(v.data() + 0x40, 0x48);
        Processor::Bytes::PutLe32(v.data() + 0x48, 1);  // count of the DDF array
        Processor::Bytes::PutLe32(v.data() + 0x4c, 16);
        return v;
    }
    // Sets the encrypted flag of the unnamed data, with or without $EFS.
    void MarkEncrypted(bool with_efs, int length_delta = 0) {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
        if (with_efs) {
            AttributeHandle efs(r.Get(), r->CreateAttribute(kTypeLoggedUtilityStream,
                                                            Processor::String("$EFS"), true));
            ASSERT_TRUE(efs);
            const std::vector<uint8_t> v = EfsBytes(length_delta);
            ASSERT_EQ(efs->Write(0, uint32_t(v.size()), v.data()), v.size());
        }
        AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(d);
        uint8_t* h = d->GetHeader();
        Processor::Bytes::PutLe16(h + 0x0c, uint16_t(hdr::Flags(h) | kFlagEncrypted));
        r->Flush();
    }

    TestSupport::TempDir dir_;
    std::string image_;
    std::vector<uint8_t> data_;
    int64_t inode_ = -1;
};

TEST_F(NtfsEncryptedIntegration, StoredBytesOnlyThroughReadSectors) {
    MarkEncrypted(true);
    auto info = TestSupport::RunTool({"ntfsinfo", "-i", std::to_string(inode_), image_});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("$LOGGED_UTILITY_STREAM"), std::string::npos) << info.out;
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;

    Opened o = Open(image_, 512);
    FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
    AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
    ASSERT_TRUE(d);
    for (bool direct : {false, true}) {
        std::vector<uint8_t> out(20480, 0xcc);
        // The last sector comes whole, beyond the data's end.
        ASSERT_EQ(d->ReadSectors(0, 20480, out.data(), direct), 20480u) << direct;
        EXPECT_TRUE(std::equal(data_.begin(), data_.end(), out.begin())) << direct;
    }
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->Read(0, 100, buf.data()); }), Err::AccessDenied);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->ReadDirect(512, 512, buf.data()); }),
              Err::AccessDenied);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->ReadDirect(3, 512, buf.data()); }), Err::ReadError);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->Write(0, 4, buf.data()); }), Err::NotSupported);
}

// Only emptying is allowed: the clusters go back and the file stays
// encrypted, with its "$EFS".
TEST_F(NtfsEncryptedIntegration, EmptiedTheFileStaysEncrypted) {
    MarkEncrypted(true);
    {
        Opened o = Open(image_, 512);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
        AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
        ASSERT_TRUE(d);
        const uint64_t held = d->GetAllocatedSize() / o.driver->Geometry().bytes_per_cluster;
        ASSERT_GT(held, 0u);
        EXPECT_EQ(TestSupport::ThrownCode([&] { d->SetSize(100, true); }), Err::ReadOnly);
        EXPECT_EQ(TestSupport::ThrownCode([&] { d->SetSize(40000, true); }), Err::ReadOnly);
        const uint64_t free_before = o.driver->Clusters().CountFree();
        EXPECT_EQ(d->SetSize(0, true), 0u);
        EXPECT_EQ(o.driver->Clusters().CountFree(), free_before + held);
        EXPECT_NE(hdr::Flags(d->GetHeader()) & kFlagEncrypted, 0);
        EXPECT_EQ(d->GetSize(), 0u);
    }
    auto fix = TestSupport::RunTool({"ntfsfix", "-n", image_});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    auto info = TestSupport::RunTool({"ntfsinfo", "-i", std::to_string(inode_), image_});
    EXPECT_NE(info.out.find("$LOGGED_UTILITY_STREAM"), std::string::npos) << info.out;
    // ntfs-3g reads no encrypted data; its record shows the emptied stream.
    const size_t data = info.out.find("$DATA (0x80)");
    ASSERT_NE(data, std::string::npos) << info.out;
    const std::string shown = info.out.substr(data, info.out.find("Dumping", data + 1) - data);
    EXPECT_NE(shown.find("Attribute flags:\t 0x4000"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Data size:\t\t 0 (0x0)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Allocated size:\t\t 0 (0x0)"), std::string::npos) << shown;
}

TEST_F(NtfsEncryptedIntegration, DamagedEfsIsCorrupt) {
    MarkEncrypted(true, 1);
    Opened o = Open(image_, 512);
    FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
    AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
    ASSERT_TRUE(d);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->Read(0, 100, buf.data()); }), Err::Corrupted);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->ReadDirect(0, 512, buf.data()); }), Err::Corrupted);
    // The stored bytes stay reachable for a backup.
    EXPECT_EQ(d->ReadSectors(0, 512, buf.data(), false), 512u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data_.begin()));
}

TEST_F(NtfsEncryptedIntegration, WithoutEfsTheFileIsDamaged) {
    MarkEncrypted(false);
    Opened o = Open(image_, 512);
    FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
    AttributeHandle d(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String()));
    ASSERT_TRUE(d);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(TestSupport::ThrownCode([&] { d->Read(0, 100, buf.data()); }), Err::Corrupted);
}

}  // namespace
}  // namespace ntfs
