// A move onto a FAT volume made by mkfs.fat, written through the built-in
// FAT driver and judged by fsck.fat and mtools: every file's bytes arrive,
// hard links become copies (FAT has none), and a symbolic link, which FAT
// cannot hold, stays on the source with the object failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_list.h"
#include "storage/filemove/mover_objects.h"
#include "storage/filemove/tests/move_kit.h"
#include "testkit/guest_tree.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace quarta_operation;
using TestSupport::RunTool;

namespace {

constexpr uint64_t MiB = 1048576;

class MoveFat : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mdir"})) return;
        img_ = dir_.File("fat.img");
        auto r = RunTool({"mkfs.fat", "-C", "-F", "32", "-S", "512", "-s", "1", img_, "65536"});
        ASSERT_EQ(r.status, 0) << r.err;
        disk_ = std::make_unique<Fdisk::ImageFileDisk>(img_, 512);
        driver_ = FATDriver::TryCreate(disk_.get(), 0, 65536 * 1024 / 512, nullptr);
        ASSERT_NE(driver_, nullptr);
        AddRefDriver(driver_);
        src_ = dir_.File("src");
        ::mkdir(src_.c_str(), 0755);
        MoveKit::MapVolume(1, src_);
        MoveKit::MapVolumeOpener(2, [this]() -> rio_dir* { return driver_->RootDirectory(); });
    }
    void TearDown() override {
        MoveKit::ClearVolumes();
        ReleaseMoveBuffers();
        CloseDriver();
    }
    void CloseDriver() {
        if (driver_) ReleaseDriver(driver_);
        driver_ = nullptr;
        disk_.reset();
    }
    // The bytes of a file of the FAT volume, read by mtools.
    std::string FatFile(const std::string& path) {
        std::string out = dir_.File("out.bin");
        ::unlink(out.c_str());
        auto r = RunTool({"mcopy", "-n", "-i", img_, "::" + path, out});
        if (r.status != 0) return "<" + r.err + ">";
        return MoveKit::ReadFile(out);
    }

    // Moves a folder with a big file, a small one, an empty one, a hard
    // link and a symbolic link onto the volume, and closes the driver.
    void MoveSample() {
        d = src_ + "/data";
        ::mkdir(d.c_str(), 0755);
        ::mkdir((d + "/sub").c_str(), 0755);
        big = MoveKit::Pattern(15 * MiB, 9);
        small = MoveKit::Pattern(3000, 4);
        MoveKit::WriteFile(d + "/big.bin", big);
        MoveKit::WriteFile(d + "/sub/small.txt", small);
        MoveKit::WriteFile(d + "/empty", "");
        ASSERT_EQ(::link((d + "/sub/small.txt").c_str(), (d + "/again.txt").c_str()), 0);
        ASSERT_EQ(::symlink("big.bin", (d + "/link").c_str()), 0);
        {
            Mounter a(1), b(2);
            MoverListImpl list(&a, &b);
            list.Flags().hard_links = false;  // FAT keeps no hard links
            list.AddPath(u"data");
            list.SetDestinationFolder(u"moved/here");
            ASSERT_TRUE(list.Prepare());
            for (int i = 0; i < 1000 && list.Step(); ++i) {
            }
            EXPECT_EQ(list.GetState(), 7) << "the symbolic link cannot move";
            ASSERT_EQ(list.List()->Failures().size(), 1u);
            EXPECT_NE(list.List()->Failures()[0].text.find("link"), std::string::npos);
            a.Unmount();
            b.Unmount();
        }
        CloseDriver();
    }
    std::string d, big, small;

    TestSupport::TempDir dir_;
    std::string img_, src_;
    std::unique_ptr<Fdisk::ImageFileDisk> disk_;
    FATDriver* driver_ = nullptr;
};

TEST_F(MoveFat, FilesArriveLinksAreCopiedSymbolicLinkStays) {
    MoveSample();
    if (HasFatalFailure()) return;
    auto fsck = RunTool({"fsck.fat", "-n", img_});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_TRUE(FatFile("/moved/here/data/big.bin") == big);
    EXPECT_EQ(FatFile("/moved/here/data/sub/small.txt"), small);
    EXPECT_EQ(FatFile("/moved/here/data/again.txt"), small);
    EXPECT_EQ(FatFile("/moved/here/data/empty"), "");
    // Moved files left the source; the link stayed, and so did its folder.
    EXPECT_FALSE(MoveKit::Exists(d + "/big.bin"));
    EXPECT_FALSE(MoveKit::Exists(d + "/sub"));
    char text[32] = {};
    EXPECT_EQ(::readlink((d + "/link").c_str(), text, sizeof text), 7);
    EXPECT_STREQ(text, "big.bin");
}

// A read-only file of a FAT volume served by the built-in driver: the
// driver's folders are reached directly, so the walk opens nothing to test
// it and changes no attribute. It enters the plan as a file that opens,
// and mattrib still shows it read-only (the other file not), the volume
// clean for fsck.fat.
TEST_F(MoveFat, AReadOnlyFileOfADriverVolumeIsPlannedWithItsAttributesUntouched) {
    if (!TestSupport::RequireTools({"mattrib"})) return;
    CloseDriver();
    MoveKit::WriteFile(src_ + "/ro.txt", "read only");
    MoveKit::WriteFile(src_ + "/rw.txt", "read write");
    for (const char* f : {"ro.txt", "rw.txt"}) {
        auto r = RunTool({"mcopy", "-i", img_, src_ + "/" + f, std::string("::/") + f});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    auto r = RunTool({"mattrib", "-i", img_, "+r", "::/ro.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    disk_ = std::make_unique<Fdisk::ImageFileDisk>(img_, 512);
    driver_ = FATDriver::TryCreate(disk_.get(), 0, 65536 * 1024 / 512, nullptr);
    ASSERT_NE(driver_, nullptr);
    AddRefDriver(driver_);
    // The FAT volume is the source here, the local folder the target.
    MoveKit::MapVolumeOpener(1, [this]() -> rio_dir* { return driver_->RootDirectory(); });
    MoveKit::MapVolume(2, src_);
    {
        Mounter a(1), b(2);
        MoverListImpl list(&a, &b);
        list.Flags().hard_links = false;
        list.AddPath(u"ro.txt");
        list.AddPath(u"rw.txt");
        ASSERT_TRUE(list.Prepare());
        FileMovePlan& plan = list.List()->Plan();
        ASSERT_EQ(plan.EntryCount(), 2u);
        for (uint32_t i = 0; i < plan.EntryCount(); ++i) {
            const PlanEntry* e = plan.EntryAt(i);
            SCOPED_TRACE(std::string(e->name.begin(), e->name.end()));
            EXPECT_EQ(e->record.flags, ObjectFlag::Examined);
        }
        EXPECT_EQ(list.List()->GetUnreadableCount(), 0u);
        a.Unmount();
        b.Unmount();
    }
    CloseDriver();
    auto attrs = RunTool({"mattrib", "-i", img_, "::/ro.txt", "::/rw.txt"});
    ASSERT_EQ(attrs.status, 0) << attrs.err;
    // mattrib prints the attribute letters ahead of each name.
    const auto line = [&](const std::string& name) {
        const size_t at = attrs.out.find(name);
        if (at == std::string::npos) return std::string();
        const size_t start = attrs.out.rfind('\n', at);
        return attrs.out.substr(start == std::string::npos ? 0 : start + 1,
                                at - (start == std::string::npos ? 0 : start + 1));
    };
    EXPECT_NE(line("ro.txt").find('R'), std::string::npos) << attrs.out;
    EXPECT_EQ(line("rw.txt").find('R'), std::string::npos) << attrs.out;
    EXPECT_EQ(FatFile("/ro.txt"), "read only");
    auto fsck = RunTool({"fsck.fat", "-n", img_});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// The moved tree, read by a real kernel's vfat in the test guest: every
// name and every file's checksum, and no complaint in the kernel's log.
class MoveFatGuest : public MoveFat {};

TEST_F(MoveFatGuest, VfatReadsTheMovedTree) {
    if (!TestSupport::RequireTool("sha256sum")) return;
    REQUIRE_GUEST();
    MoveSample();
    if (HasFatalFailure()) return;
    const std::string want = dir_.File("want/moved/here/data");
    std::filesystem::create_directories(want + "/sub");
    MoveKit::WriteFile(want + "/big.bin", big);
    MoveKit::WriteFile(want + "/sub/small.txt", small);
    MoveKit::WriteFile(want + "/again.txt", small);
    MoveKit::WriteFile(want + "/empty", "");
    const TestSupport::GuestTrees got = TestSupport::ReadTreesInGuest({{img_, "vfat"}});
    ASSERT_EQ(got.volumes.size(), 1u) << TestSupport::Describe(got.run);
    EXPECT_TRUE(got.volumes[0].mounted) << got.volumes[0].mount_error;
    EXPECT_EQ(
        TestSupport::TreeDifferences(TestSupport::HostTree(dir_.File("want")), got.volumes[0].tree),
        "");
    EXPECT_EQ(TestSupport::KernelComplaints(got.volumes[0]), std::vector<std::string>());
}

}  // namespace
