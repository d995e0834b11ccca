// What a mover object carries beside the bytes, between volumes served by
// the built-in drivers: FAT attributes and times (fixtures made by mkfs.fat
// and mtools, judged by mattrib, mdir and fsck.fat), and the per-entry
// security data of a file system that keeps it, which travels only between
// volumes of the same kind (ext2 images made by mkfs.ext2 and debugfs,
// judged by debugfs and e2fsck).
#include <gtest/gtest.h>
#include <strings.h>

#include <memory>
#include <sstream>
#include <string>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/ext2/ext2_driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_objects.h"
#include "storage/filemove/tests/move_kit.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace quarta_operation;
using TestSupport::RunTool;

namespace {

constexpr uint64_t KiB = 1024;

// One volume image with the built-in driver open on it, reached by the
// mounters under its id.
struct DriverVolume {
    std::string img;
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    FileSystemDriver* driver = nullptr;

    template <class Opener>
    bool Open(uint32_t id, Opener open) {
        disk = std::make_unique<Fdisk::ImageFileDisk>(img, 512);
        driver = open(disk.get());
        if (!driver) return false;
        AddRefDriver(driver);
        MoveKit::MapVolumeOpener(id, [this]() -> rio_dir* { return driver->RootDirectory(); });
        return true;
    }
    // Writes what the driver holds and lets the image go, so that the
    // outside tools see it.
    void Close() {
        if (driver) ReleaseDriver(driver);
        driver = nullptr;
        disk.reset();
    }
    ~DriverVolume() { Close(); }
};

int StepToEnd(MoverObjectBase* m) {
    int steps = 0;
    while (m->GetObjectState() < MoverState::Finished && steps < 100) {
        m->Step();
        ++steps;
    }
    return steps;
}

class MoverMetadataIntegration : public ::testing::Test {
protected:
    void TearDown() override {
        MoveKit::ClearVolumes();
        ReleaseMoveBuffers();
    }
    TestSupport::TempDir dir_;
};

// The attribute letters mattrib shows for a path, without the path.
std::string FatAttributes(const std::string& img, const std::string& path) {
    auto r = RunTool({"mattrib", "-i", img, "::" + path});
    if (r.status != 0) return "<" + r.err + ">";
    return r.out.substr(0, r.out.find("::"));
}

// The size, date and time mdir lists for a short name (either case: the
// case of a short name is a matter of its writer), hidden entries included.
std::string FatListing(const std::string& img, const std::string& folder, const std::string& name) {
    auto r = RunTool({"mdir", "-a", "-i", img, "::" + folder});
    if (r.status != 0) return "<" + r.err + ">";
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        std::istringstream words(line);
        std::string base, ext, size, date, time;
        words >> base >> ext >> size >> date >> time;
        if (strcasecmp(base.c_str(), name.c_str()) == 0) return size + " " + date + " " + time;
        at = end + 1;
    }
    return "<no " + name + " in " + r.out + ">";
}

FATDriver* OpenFat(Fdisk::SimpleDisk* disk) {
    return FATDriver::TryCreate(disk, 0, disk->SectorCount(), nullptr);
}

struct FatCase {
    const char* what;
    const char* target_blocks;  // mkfs.fat's size in KiB
    uint64_t size;
    int32_t state;
};

// A read-only, hidden file and a hidden folder move with their attribute
// bits and times; the read-only bit, cleared on the source so that the
// source name can go, is back on the source when the file could not move.
TEST_F(MoverMetadataIntegration, FatAttributesAndTimesTravelAndStayOnAFailedMove) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mattrib", "mdir"}))
        return;
    const FatCase cases[] = {
        {"the target has room", "65536", 3000, MoverState::Finished},
        {"the target is too small", "2048", 3 * 1024 * KiB, MoverState::NoSpace},
    };
    for (const FatCase& c : cases) {
        SCOPED_TRACE(c.what);
        DriverVolume a, b;
        a.img = dir_.File("a.img");
        b.img = dir_.File("b.img");
        ::unlink(a.img.c_str());
        ::unlink(b.img.c_str());
        ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-F", "16", a.img, "65536"}).status, 0);
        ASSERT_EQ(RunTool({"mkfs.fat", "-C", b.img, c.target_blocks}).status, 0);
        const std::string bytes = MoveKit::Pattern(c.size, 5);
        const std::string host = dir_.Write("ro.txt", bytes);
        ASSERT_EQ(RunTool({"touch", "-d", "2020-05-06 07:08:10", host}).status, 0);
        ASSERT_EQ(RunTool({"mmd", "-i", a.img, "::/dir"}).status, 0);
        ASSERT_EQ(RunTool({"mcopy", "-m", "-i", a.img, host, "::/dir/ro.txt"}).status, 0);
        ASSERT_EQ(RunTool({"mmd", "-i", a.img, "::/hid"}).status, 0);
        ASSERT_EQ(RunTool({"mattrib", "-i", a.img, "+r", "+h", "::/dir/ro.txt"}).status, 0);
        ASSERT_EQ(RunTool({"mattrib", "-i", a.img, "+h", "::/hid"}).status, 0);
        const std::string file_bits = FatAttributes(a.img, "/dir/ro.txt");
        const std::string folder_bits = FatAttributes(a.img, "/hid");
        ASSERT_NE(file_bits.find('R'), std::string::npos) << file_bits;
        ASSERT_NE(folder_bits.find('H'), std::string::npos) << folder_bits;
        const std::string listed = FatListing(a.img, "/dir", "ro");

        ASSERT_TRUE(a.Open(1, OpenFat));
        ASSERT_TRUE(b.Open(2, OpenFat));
        {
            Mounter source(1), target(2);
            std::unique_ptr<MoverObjectBase> file(
                CreateMoverObject(&source, &target, u"dir", u"ro.txt", u"moved", u"ro.txt"));
            ASSERT_NE(file, nullptr);
            StepToEnd(file.get());
            EXPECT_EQ(file->GetObjectState(), c.state) << file->FailureText();
            std::unique_ptr<MoverObjectBase> folder(
                CreateMoverObject(&source, &target, u"", u"hid", u"", u"hid"));
            ASSERT_NE(folder, nullptr);
            StepToEnd(folder.get());
            EXPECT_EQ(folder->GetObjectState(), MoverState::Finished) << folder->FailureText();
            EXPECT_TRUE(source.Unmount());
            EXPECT_TRUE(target.Unmount());
        }
        a.Close();
        b.Close();

        for (const std::string& img : {a.img, b.img}) {
            auto fsck = RunTool({"fsck.fat", "-n", img});
            EXPECT_EQ(fsck.status, 0) << img << fsck.out << fsck.err;
        }
        EXPECT_EQ(FatAttributes(b.img, "/hid"), folder_bits);
        const std::string out = dir_.File("out.bin");
        ::unlink(out.c_str());
        if (c.state == MoverState::Finished) {
            EXPECT_EQ(FatAttributes(b.img, "/moved/ro.txt"), file_bits);
            EXPECT_EQ(FatListing(b.img, "/moved", "ro"), listed);
            ASSERT_EQ(RunTool({"mcopy", "-n", "-i", b.img, "::/moved/ro.txt", out}).status, 0);
            EXPECT_NE(RunTool({"mattrib", "-i", a.img, "::/dir/ro.txt"}).status, 0)
                << "the source name is gone";
        } else {
            // Still whole, still read-only, at its old place only.
            EXPECT_EQ(FatAttributes(a.img, "/dir/ro.txt"), file_bits);
            EXPECT_EQ(FatListing(a.img, "/dir", "ro"), listed);
            ASSERT_EQ(RunTool({"mcopy", "-n", "-i", a.img, "::/dir/ro.txt", out}).status, 0);
            EXPECT_NE(RunTool({"mattrib", "-i", b.img, "::/moved/ro.txt"}).status, 0)
                << "no partial copy is left";
        }
        EXPECT_TRUE(MoveKit::ReadFile(out) == bytes);
    }
}

FileSystemDriver* OpenExt2(Fdisk::SimpleDisk* disk) {
    return ext2::ext2Driver::TryCreate(disk, 0, disk->SectorCount(), nullptr);
}

// With the same-file-system flag, an ext2 file's extended-attribute block
// (what the driver answers as its security data) arrives with the file;
// without it, the file arrives without the block, as between volumes of
// two kinds, where the block would mean nothing.
TEST_F(MoverMetadataIntegration, Ext2SecurityDataTravelsOnlyBetweenVolumesOfOneKind) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs", "e2fsck"})) return;
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "same kind" : "another kind");
        DriverVolume a, b;
        a.img = dir_.File("a.img");
        b.img = dir_.File("b.img");
        for (const std::string& img : {a.img, b.img}) {
            ::unlink(img.c_str());
            // Small inodes: the attributes live in a block of their own.
            auto r = RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-I", "128", img, "8M"});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string bytes = MoveKit::Pattern(20000, 11);
        const std::string host = dir_.Write("f", bytes);
        for (const std::string& request : {std::string("mkdir /d"), "write " + host + " /d/f",
                                           std::string("ea_set /d/f user.first hello")}) {
            auto r = RunTool({"debugfs", "-w", "-R", request, a.img});
            ASSERT_EQ(r.status, 0) << request << r.err;
        }
        ASSERT_NE(RunTool({"debugfs", "-R", "ea_list /d/f", a.img}).out.find("user.first"),
                  std::string::npos);

        ASSERT_TRUE(a.Open(1, OpenExt2));
        ASSERT_TRUE(b.Open(2, OpenExt2));
        {
            Mounter source(1), target(2);
            std::unique_ptr<MoverObjectBase> file(
                CreateMoverObject(&source, &target, u"d", u"f", u"d", u"f"));
            ASSERT_NE(file, nullptr);
            file->SetSameFileSystem(same);
            StepToEnd(file.get());
            EXPECT_EQ(file->GetObjectState(), MoverState::Finished) << file->FailureText();
            EXPECT_TRUE(source.Unmount());
            EXPECT_TRUE(target.Unmount());
        }
        a.Close();
        b.Close();

        for (const std::string& img : {a.img, b.img}) {
            auto fsck = RunTool({"e2fsck", "-fn", img});
            EXPECT_EQ(fsck.status, 0) << img << fsck.out << fsck.err;
        }
        const std::string out = dir_.File("out.bin");
        ::unlink(out.c_str());
        ASSERT_EQ(RunTool({"debugfs", "-R", "dump /d/f " + out, b.img}).status, 0);
        EXPECT_TRUE(MoveKit::ReadFile(out) == bytes);
        const std::string listed = RunTool({"debugfs", "-R", "ea_list /d/f", b.img}).out;
        EXPECT_EQ(listed.find("user.first (5) = \"hello\"") != std::string::npos, same) << listed;
        EXPECT_EQ(RunTool({"debugfs", "-R", "ls /d", a.img}).out.find(" f "), std::string::npos)
            << "the source name is gone";
    }
}

}  // namespace
