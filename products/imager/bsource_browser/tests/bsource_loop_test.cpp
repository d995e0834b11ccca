// The source browser over the local computer's own volumes: a loop disk
// with a FAT partition (mkfs.fat, files put in by mcopy) and an ext2 one
// (mke2fs -d) gets its letters from the disk model's scan. The swap and
// hibernation names are judged on both file systems, and a folder reached
// through its drive and by its path is one item. Root and losetup needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/mount/volume/volume_mount_manager.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/bsource_browser/bsource_browser.h"
#include "storage/snapshot_pipe.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace P = DaParam;

std::string Lower(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

class BackupSourceLoopIntegration : public QKit::Stage {
protected:
    // The child of an item by name, in any case (FAT keeps short names in
    // capitals); a copy the caller owns.
    std::unique_ptr<FXQBrowserItem> Child(FXQBrowser* b, const FXQBrowserItem* parent,
                                          const std::string& name) {
        std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(parent, 1));
        for (; it && it->hasMore(); it->next())
            if (const auto* f = dynamic_cast<const FXQFileBrowserItem*>(it->current()))
                if (Lower(f->storedName()) == name)
                    return std::unique_ptr<FXQBrowserItem>(it->current()->clone());
        ADD_FAILURE() << "no " << name;
        return nullptr;
    }
    // The disk: FAT first, ext2 second, both holding the names below in
    // their root and in a folder "data".
    bool MakeDisk(const std::string& img) {
        if (!TestSupport::Sfdisk(img, "label: dos\n2048,40960,6\n43008,40960,83\n")) return false;
        const std::string fat = dir_.File("fat.img"), tree = dir_.File("tree");
        if (!TestSupport::MakeImageFile(fat, 40960ull * 512)) return false;
        if (TestSupport::RunTool({"mkfs.fat", "-F", "16", fat}).status != 0) return false;
        std::filesystem::create_directories(tree + "/data");
        for (const char* f : kNames) {
            std::ofstream(tree + "/" + f) << "x";
            std::ofstream(tree + "/data/" + std::string(f)) << "x";
        }
        if (TestSupport::RunTool({"mcopy", "-s", "-i", fat, tree + "/data", "::/"}).status != 0)
            return false;
        for (const char* f : kNames)
            if (TestSupport::RunTool({"mcopy", "-i", fat, tree + "/" + f, "::/"}).status != 0)
                return false;
        if (TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, "-E",
                                  "offset=" + std::to_string(43008ull * 512), img, "20480k"})
                .status != 0)
            return false;
        TestSupport::ImageDisk disk = TestSupport::ImageDisk::Open(img);
        TestSupport::ImageDisk v = TestSupport::ImageDisk::Open(fat);
        const auto bytes = v.ReadBytes(0, 40960 * 512);
        disk.WriteBytes(2048 * 512, bytes.data(), bytes.size());
        return true;
    }

    static constexpr const char* kNames[] = {"pagefile.sys", "hiberfil.sys", "win386.swp",
                                             "hiberfil.sys.old", "boot.ini"};
    TestSupport::TempDir dir_;
};

TEST_F(BackupSourceLoopIntegration, SwapNamesOnBothVolumesAndAFolderReachedTwiceIsOneItem) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mcopy", "mke2fs"})) return;
    const std::string img = dir_.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(img, 64ull << 20));
    ASSERT_TRUE(MakeDisk(img));
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("bsource-loop");
    root.show_devices({loop.Device()});
    {
        VolumeMountManager manager;
        da_init(DaInit::kJournal);
        ASSERT_EQ(da_get_param(P::kComputerLocal), 1u);
        {
            FXQBrowserRef browser =
                CreateBackupSourceBrowser(qapp_, nullptr, 0, 1, manager.RootDirectory());
            struct Case {
                const char* folder;
                const char* name;
                bool checkable;
            };
            // Only the two swap names of old systems hold everywhere; the
            // others only in a drive's root, and a kept copy never.
            const Case cases[] = {
                {"", "pagefile.sys", false},    {"", "hiberfil.sys", false},
                {"", "win386.swp", false},      {"", "hiberfil.sys.old", true},
                {"", "boot.ini", true},         {"", "data", true},
                {"data", "pagefile.sys", true}, {"data", "hiberfil.sys", true},
                {"data", "win386.swp", false},  {"data", "hiberfil.sys.old", true},
            };
            for (const char* letter : {"c:", "d:"}) {
                SCOPED_TRACE(letter);
                std::unique_ptr<FXQBrowserItem> drive =
                    Child(browser.get(), browser->getRoot(), letter);
                ASSERT_TRUE(drive);
                EXPECT_TRUE(browser->isCheckable(drive.get())) << "a drive is ticked as a whole";
                std::unique_ptr<FXQBrowserItem> data = Child(browser.get(), drive.get(), "data");
                ASSERT_TRUE(data);
                for (const Case& k : cases) {
                    const FXQBrowserItem* parent = *k.folder ? data.get() : drive.get();
                    std::unique_ptr<FXQBrowserItem> item = Child(browser.get(), parent, k.name);
                    ASSERT_TRUE(item) << k.name;
                    EXPECT_EQ(browser->isCheckable(item.get()), k.checkable)
                        << k.folder << "/" << k.name;
                }
                // The folder by its path is the folder of the drive's tree:
                // a tick on one is a tick on the other.
                const std::string path = std::string(1, char(std::toupper(letter[0]))) + ":\\data";
                std::unique_ptr<FXQBrowserItem> byPath(browser->findItemByPathString(
                    browser->getRoot(), FXString(icu::UnicodeString::fromUTF8(path))));
                ASSERT_TRUE(byPath) << path;
                EXPECT_TRUE(byPath->isSameItem(data.get())) << path;
                browser->setItemInSet(FXQBrowser::SetChecked, byPath.get(), true, false);
                EXPECT_TRUE(browser->isInSet(FXQBrowser::SetChecked, data.get())) << path;
            }
        }
        da_shutdown();
        DaHooks::ResetAll();
        SnapshotPipe::Close();
    }
}

}  // namespace
