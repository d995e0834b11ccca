// Symbolic links and device nodes made by debugfs, read and changed
// through the volume; judged by debugfs stat and e2fsck -fn.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ext2/ext2_driver.h"
#include "file/filesys/ext2/volume.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"
#include "testkit/thrown.h"
#include "testkit/tools.h"

namespace {

using TestSupport::RunTool;

// Each test gets its own image: debugfs makes the entries and gives their inode numbers, the
// volume or driver changes them in an inner scope, and debugfs and e2fsck then read the image file
// again. The outside tools see only what has reached that file, so changes must be written back
// before they run.
class Ext2LinksIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs", "e2fsck"})) return;
        image_ = dir_.File("vol.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image_, 4 << 20));
        ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", image_}).status, 0);
    }
    void Make(const std::string& request) {
        auto r = RunTool({"debugfs", "-w", "-R", request, image_});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // Must run before a volume is opened on the image where the entry was just made by Make. A
    // missing label gives 0, which is no valid inode number; EXPECT is used because ASSERT cannot
    // return from a function with a value.
    uint32_t InodeOf(const std::string& name) {
        const std::string out = RunTool({"debugfs", "-R", "stat " + name, image_}).out;
        const auto at = out.find("Inode: ");
        EXPECT_NE(at, std::string::npos) << out;
        // The label is 7 characters long and stoul stops at the first non-digit, so "Inode: 12
        // Type:" gives 12.
        return at == std::string::npos ? 0 : uint32_t(std::stoul(out.substr(at + 7)));
    }
    std::string Stat(uint32_t ino) {
        // Angle brackets make debugfs take the number as an inode, not as a path.
        return RunTool({"debugfs", "-R", "stat <" + std::to_string(ino) + ">", image_}).out;
    }
    void Fsck() {
        // -f checks even a volume marked clean; -n answers no to every repair, so the image stays
        // as the volume left it.
        auto f = RunTool({"e2fsck", "-fn", image_});
        EXPECT_EQ(f.status, 0) << f.out << f.err;
    }
    TestSupport::TempDir dir_;
    std::string image_;
};

TEST_F(Ext2LinksIntegration, TargetsFastAndSlow) {
    // The inode's fifteen 4-byte block slots make 60 bytes, so these lengths lie at that size, one
    // past it and well past it.
    const std::string t60(60, 'a'), t61(61, 'b'), t100(100, 'c');
    Make("symlink l60 " + t60);
    Make("symlink l61 " + t61);
    Make("symlink l100 " + t100);
    const uint32_t l60 = InodeOf("l60"), l61 = InodeOf("l61"), l100 = InodeOf("l100");
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        EXPECT_EQ(v.LinkTarget(v.ReadInode(l60)), t60);
        EXPECT_EQ(v.LinkTarget(v.ReadInode(l61)), t61);
        ext2::Inode slow = v.ReadInode(l100);
        EXPECT_EQ(v.LinkTarget(slow), t100);
        // Sectors count 512-byte units: one 1024-byte block is 2.
        EXPECT_EQ(slow.sectors, 2u);
        // 100 bytes down to 10: the block is freed and the link is fast.
        v.SetLinkTarget(slow, "short/path");
        EXPECT_EQ(slow.sectors, 0u);
        EXPECT_EQ(v.LinkTarget(slow), "short/path");
        // 60 up to 200: a block of its own.
        ext2::Inode fast = v.ReadInode(l60);
        const std::string t200(200, 'd');
        // The inode is passed by reference and also stored by the call: the fresh ReadInode below
        // sees the new target without a StoreInode.
        v.SetLinkTarget(fast, t200);
        EXPECT_EQ(fast.sectors, 2u);
        EXPECT_EQ(v.LinkTarget(v.ReadInode(l60)), t200);
        // A target as long as a whole block is refused.
        EXPECT_EQ(TestSupport::ThrownCode([&] { v.SetLinkTarget(fast, std::string(1024, 'e')); }),
                  Processor::Err::OpenError);
        v.Flush();
    }
    Fsck();
    EXPECT_NE(Stat(l100).find("Fast link dest: \"short/path\""), std::string::npos) << Stat(l100);
    EXPECT_NE(Stat(l60).find("Blockcount: 2"), std::string::npos) << Stat(l60);
}

TEST_F(Ext2LinksIntegration, DeviceNumbersBothForms) {
    // One pair fits 8 bits on both sides; the others exceed 255 in the major and in the minor,
    // which the old 16-bit form cannot hold.
    Make("mknod b1 b 8 1");
    Make("mknod c2 c 300 5");
    Make("mknod c3 c 1 300");
    const struct {
        const char* name;
        uint32_t major, minor;
    } nodes[] = {{"b1", 8, 1}, {"c2", 300, 5}, {"c3", 1, 300}};
    std::vector<uint32_t> inodes;
    for (const auto& n : nodes) inodes.push_back(InodeOf(n.name));
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(nodes[k].name);
            uint32_t major = 0, minor = 0;
            v.DeviceNumber(v.ReadInode(inodes[k]), major, minor);
            EXPECT_EQ(major, nodes[k].major);
            EXPECT_EQ(minor, nodes[k].minor);
        }
        // Swapped round: the old form becomes new and back.
        ext2::Inode b1 = v.ReadInode(inodes[0]);
        v.SetDeviceNumber(b1, 259, 70000);
        // A zero first slot marks the new form, whose number lies in the second slot.
        EXPECT_EQ(b1.block[0], 0u);
        ext2::Inode c2 = v.ReadInode(inodes[1]);
        v.SetDeviceNumber(c2, 8, 1);
        // Old form: major 8 shifted left by 8, plus minor 1, gives 0x0801.
        EXPECT_EQ(c2.block[0], 0x0801u);
        // The new form has 12 bits for the major, so 4095 is the last that fits. The 08:01 found
        // at the end shows that the refusal left the node as it was.
        EXPECT_EQ(TestSupport::ThrownCode([&] { v.SetDeviceNumber(c2, 4096, 0); }),
                  Processor::Err::OpenError);
        v.Flush();
    }
    Fsck();
    EXPECT_NE(Stat(inodes[0]).find("259:70000"), std::string::npos) << Stat(inodes[0]);
    EXPECT_NE(Stat(inodes[1]).find("08:01"), std::string::npos) << Stat(inodes[1]);
}

TEST_F(Ext2LinksIntegration, LinkCountLimits) {
    Make("mknod p p");
    const uint32_t ino = InodeOf("p");
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    ext2::Inode i = v.ReadInode(ino);
    // The limits are set in memory only; a refused call must leave the count untouched.
    i.links = ext2::kMaxLinks;
    EXPECT_EQ(TestSupport::ThrownCode([&] { v.IncLinks(i); }), Processor::Err::Corrupted);
    EXPECT_EQ(i.links, ext2::kMaxLinks);
    i.links = 0;
    EXPECT_EQ(TestSupport::ThrownCode([&] { v.DecLinks(i); }), Processor::Err::Corrupted);
    EXPECT_EQ(i.links, 0u);
    i.links = 1;
    // IncLinks stores the inode itself, so a fresh read gives 2. There is no e2fsck run here,
    // since one name with a count of 2 would not agree.
    v.IncLinks(i);
    EXPECT_EQ(v.ReadInode(ino).links, 2u);
}

}  // namespace

// Times set by name through the driver's view, as a restore sets those of
// folders, links and FIFOs: the entry's own inode, never what a link names.
TEST_F(Ext2LinksIntegration, TimesSetByNameReachTheEntryItself) {
    Make("mkdir folder");
    Make("symlink link folder");
    Make("mknod fifo p");
    const uint32_t folder = InodeOf("folder"), link = InodeOf("link"), fifo = InodeOf("fifo");
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        // The write time comes before the access time, both in milliseconds since 1970.
        root->SetTimes(u"folder", 1234567890000, 1234567000000);
        EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
        root->SetTimes(u"link", 1000000000000, 0);
        EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
        root->SetTimes(u"fifo", 1100000000000, 0);
        EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
        // Times the volume cannot hold change nothing.
        root->SetTimes(u"folder", -1000, 0);
        EXPECT_EQ(root->ErrorCode(), Processor::Err::NotSupported);
        // Errors are kept on the folder object, not thrown; without the reset, the next check for
        // the same code could be met by this one.
        root->ResetError();
        root->SetTimes(u"folder", int64_t(UINT32_MAX) * 1000 + 1000, 0);
        EXPECT_EQ(root->ErrorCode(), Processor::Err::NotSupported);
        root->ResetError();
        root->SetTimes(u"missing", 1234567890000, 0);
        EXPECT_TRUE(root->Failed()) << "no such entry";
    }
    Fsck();
    const std::string f = Stat(folder), l = Stat(link), p = Stat(fifo);
    // 0x499602d2 is 1234567890, the first call's seconds. Had the link been followed, the folder
    // would show 1000000000 (0x3b9aca00) instead.
    EXPECT_NE(f.find("mtime: 0x499602d2"), std::string::npos) << f;
    EXPECT_NE(f.find("atime: 0x4995ff58"), std::string::npos) << f;
    EXPECT_NE(l.find("mtime: 0x3b9aca00"), std::string::npos) << l;
    EXPECT_NE(p.find("mtime: 0x4190ab00"), std::string::npos) << p;
}
