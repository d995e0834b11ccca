// Files whose attributes overflow their base record (hundreds of hard
// links, many named streams) made by ntfs-3g: the core reads them through
// the attribute list and the extension records, as ntfscat does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;

constexpr int kLinks = 300;
constexpr int kStreams = 40;

class NtfsAttributeListIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkntfs", "ntfs-3g", "ntfscat", "ntfsinfo", "umount"}))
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
        auto m = TestSupport::RunTool({"ntfs-3g", "-o", "streams_interface=windows", image_, mnt});
        ASSERT_EQ(m.status, 0) << m.err;
        WriteWhole(mnt + "/f", RandomBytes(50000, 21));
        for (int i = 0; i < kLinks; ++i)
            ASSERT_EQ(link((mnt + "/f").c_str(), (mnt + "/link" + std::to_string(i)).c_str()), 0);
        for (int i = 0; i < kStreams; ++i)
            WriteWhole(mnt + "/f:s" + std::to_string(i), RandomBytes(100 + 37 * i, uint32_t(i)));
        auto u = TestSupport::RunTool({"umount", mnt});
        ASSERT_EQ(u.status, 0) << u.err;
        inode_ = InodeOf(image_, "f");
        ASSERT_GT(inode_, 15);
    }

    TestSupport::TempDir dir_;
    std::string image_;
    int64_t inode_ = -1;
};

TEST_F(NtfsAttributeListIntegration, EveryNameAndStreamIsReadThroughTheList) {
    if (image_.empty()) return;
    auto info = TestSupport::RunTool({"ntfsinfo", "-i", std::to_string(inode_), image_});
    ASSERT_NE(info.out.find("$ATTRIBUTE_LIST"), std::string::npos) << "fixture has no list";
    Opened o = Open(image_, 512);
    FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode_));
    int names = 0;
    for (AttributeHandle a(r.Get(), r->NextAttribute(nullptr)); a;
         a = AttributeHandle(r.Get(), r->NextAttribute(a.Get())))
        if (hdr::Type(a->GetHeader()) == kTypeFileName) ++names;
    EXPECT_EQ(names, kLinks + 1);
    EXPECT_TRUE(ReadData(*o.driver, uint64_t(inode_)) == CatInode(image_, uint64_t(inode_)));
    for (int i = 0; i < kStreams; i += 7) {
        const std::string name = "s" + std::to_string(i);
        AttributeHandle s(r.Get(), r->FindAttribute(kTypeData, 0, Processor::String(name.c_str())));
        ASSERT_TRUE(s) << name;
        std::string got(s->GetSize(), '\0');
        ASSERT_EQ(s->Read(0, uint32_t(got.size()), reinterpret_cast<uint8_t*>(got.data())),
                  got.size());
        auto cat = TestSupport::RunTool(
            {"ntfscat", "-i", std::to_string(inode_), "-a", "0x80", "-n", name, image_});
        ASSERT_EQ(cat.status, 0) << cat.err;
        EXPECT_TRUE(got == cat.out) << name;
    }
}

}  // namespace
}  // namespace ntfs
