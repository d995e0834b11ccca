// The volume table's driver of a real FAT volume whose file system is made
// again under the same key (as a resize or format that keeps the holder's
// identifier does): the cached driver goes on describing the old file
// system until it is released; then the next use opens the new one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "storage/filemove/tests/image_volume.h"
#include "storage/volume_local_dir.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using TestSupport::RunTool;

namespace {

constexpr uint32_t kKey = 950;

volume_fs_driver* OpenFat(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count, uint32_t) {
    return FATDriver::TryCreate(disk, first, count, nullptr);
}
const volume_driver_opener kFatOpener{&OpenFat};

std::u16string Label(uint32_t key) {
    auto* d = dynamic_cast<FileSystemDriver*>(FindVolumeLocalDriver(key));
    if (!d) return u"<no driver>";
    char16_t buffer[64] = {};
    d->VolumeLabel(buffer, 64);
    std::u16string s(buffer);
    while (!s.empty() && s.back() == u' ') s.pop_back();
    return s;
}

bool HasEntry(uint32_t key, const char16_t* name) {
    std::unique_ptr<i_dir> root(GetVolumeLocalDir(kFatOpener, key, false));
    if (!root) return false;
    std::unique_ptr<i_dir::iterator> it(root->FindEntry(name));
    return it && it->Succeeded();
}

}  // namespace

TEST(VolumeTableFat, AFileSystemMadeAgainUnderTheSameKeyIsSeenOnlyAfterTheRelease) {
    if (!TestSupport::RequireTools({"mkfs.fat", "mcopy"})) return;
    TestSupport::TempDir dir;
    const std::string img = dir.File("fat.img");
    auto r = RunTool({"mkfs.fat", "-C", "-F", "16", "-n", "OLDFS", img, "32768"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = dir.File("new.txt");
    {
        FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("made after", f);
        std::fclose(f);
    }

    MoveKit::ImageVolume volume(img, kKey);

    ASSERT_FALSE(HasEntry(kKey, u"NEW.TXT"));
    volume_fs_driver* before = FindVolumeLocalDriver(kKey);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(Label(kKey), u"OLDFS");

    // The volume changes under the same key while the table keeps its driver.
    r = RunTool({"mkfs.fat", "-F", "16", "-n", "NEWFS", img});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool({"mcopy", "-i", img, file, "::NEW.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_FALSE(HasEntry(kKey, u"NEW.TXT")) << "the cached driver sees the old file system";
    EXPECT_EQ(FindVolumeLocalDriver(kKey), before) << "and is handed out again";
    EXPECT_EQ(Label(kKey), u"OLDFS");

    ASSERT_FALSE(ReleaseVolumeLocalDriver(kKey));
    EXPECT_EQ(FindVolumeLocalDriver(kKey), nullptr);
    EXPECT_TRUE(HasEntry(kKey, u"NEW.TXT")) << "a fresh driver reads the new file system";
    EXPECT_EQ(Label(kKey), u"NEWFS");
    EXPECT_EQ(RunTool({"fsck.fat", "-n", img}).status, 0) << "the release wrote nothing stale";
}

// A driver something still reads through is not closed under it.
TEST(VolumeTableFat, ADriverWithAnOpenDirectoryIsNotReleased) {
    if (!TestSupport::RequireTools({"mkfs.fat"})) return;
    TestSupport::TempDir dir;
    const std::string img = dir.File("fat.img");
    auto r = RunTool({"mkfs.fat", "-C", "-F", "16", img, "16384"});
    ASSERT_EQ(r.status, 0) << r.err;
    MoveKit::ImageVolume volume(img, kKey);
    std::unique_ptr<i_dir> root(GetVolumeLocalDir(kFatOpener, kKey, false));
    ASSERT_NE(root, nullptr);
    volume_fs_driver* d = FindVolumeLocalDriver(kKey);
    EXPECT_EQ(ReleaseVolumeLocalDriver(kKey).Code(), 0x40010u);
    EXPECT_EQ(FindVolumeLocalDriver(kKey), d) << "kept while its root is open";
    root.reset();
    EXPECT_FALSE(ReleaseVolumeLocalDriver(kKey));
}
