// The folder tree over the computer's own drives: a loop disk with one
// ext2 partition (mke2fs -d) gets its letter from the disk model's scan,
// and its row in the tree opens by keys to the folders mke2fs put in;
// hidden folders and files only with their options. Root and losetup
// needed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "file/mount/volume/volume_mount_manager.h"
#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/string.h"
#include "storage/snapshot_pipe.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_packer.h"

namespace {

// The test builds a partitioned image, attaches it as a loop device, starts the disk model on it
// and drives a real tree list with key presses. Names travel from the mounted volume through the
// file browser into tree items, and are turned into UTF-8 here so that they compare with plain
// strings. The list fills in through queued tasks and chores, so the events are drained after it
// is placed and after each key before its items are read. Each set of options gets a new list,
// while the browser and the volume manager are shared by them all.
std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text()).toUTF8String(out);
    return out;
}

class DirTreeDriveIntegration : public QKit::Stage {
protected:
    // One ext2 partition holding two folders (one with a folder inside), a
    // hidden folder and a file.
    bool MakeDisk(const std::string& img) {
        if (!TestSupport::MakeImageFile(img, 40ull << 20)) return false;
        // The partition starts at sector 2048, or 1 MiB, and its 61440 sectors of 512 bytes make
        // 30 MiB, which fits in the 40 MiB image. Type 83 marks it as Linux.
        if (!TestSupport::Sfdisk(img, "label: dos\n2048,61440,83\n")) return false;
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree + "/alpha");
        std::filesystem::create_directories(tree + "/beta/inner");
        std::filesystem::create_directories(tree + "/.hidden");
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before mke2fs copies the tree.
        std::ofstream(tree + "/notes.txt") << "notes";
        // Writes the file system straight into the image, so offset and size must agree with the
        // partition line above: 2048 * 512 bytes in, and 30720k = 61440 * 512 bytes long. Change
        // them together.
        return TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, "-E",
                                     "offset=" + std::to_string(2048ull * 512), img, "30720k"})
                   .status == 0;
    }
    // Both counts must be zero at the same check, as running an event may finish one kind of work
    // and queue the other. There is no time limit.
    void drain(FXQDirTreeList* list) {
        while (list->pendingTasks() != 0 || qapp_->choreCount() != 0) app_->runOneEvent();
    }
    // Takes direct children only. Being a set, it ignores their order and would hide a repeated
    // name.
    static std::set<std::string> names(FXTreeItem* parent) {
        std::set<std::string> out;
        for (FXTreeItem* c = parent->getFirst(); c; c = c->getNext())
            out.insert(Narrow(c->getText()));
        return out;
    }
    // Returns the first match, or null when no direct child has the name, so callers check before
    // use.
    static FXTreeItem* child(FXTreeItem* parent, const std::string& name) {
        for (FXTreeItem* c = parent->getFirst(); c; c = c->getNext())
            if (Narrow(c->getText()) == name) return c;
        return nullptr;
    }
    // Holds both the source tree and the image, and as a fixture member it outlives the loop
    // device in the test body.
    TestSupport::TempDir dir_;
};

TEST_F(DirTreeDriveIntegration, AnExt2VolumeOpensUnderItsLetter) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    const std::string img = dir_.File("disk.img");
    ASSERT_TRUE(MakeDisk(img));
    // The partition scan makes the kernel create a device for the partition as well as for the
    // whole disk.
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("dir-tree-drive");
    root.show_devices({loop.Device()});
    {
        // The inner block makes the manager go away while the loop device and the platform root
        // still exist.
        VolumeMountManager manager;
        da_init(DaInit::kJournal);
        ASSERT_EQ(da_get_param(DaParam::kComputerLocal), 1u);
        auto* browser = new FXQFileBrowser(manager.RootDirectory(), qapp_);
        // The test's own reference keeps the browser alive from one list to the next; the Release
        // after the loop pairs with it.
        browser->AddRef();
        struct Case {
            uint32_t options;
            std::set<std::string> shown;
        };
        // mke2fs makes lost+found itself, so it appears in every set. Each option must add its own
        // entry and nothing else: hidden folders do not bring files along, nor the reverse.
        const Case cases[] = {
            {0, {"alpha", "beta", "lost+found"}},
            {FXQDirTreeList::ShowHidden, {"alpha", "beta", "lost+found", ".hidden"}},
            {FXQDirTreeList::ShowFiles, {"alpha", "beta", "lost+found", "notes.txt"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.options);
            auto* frame = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
            // The tree's options share one word with the layout hints.
            auto* list = new FXQDirTreeList(frame, browser, c.options | HINT_FILL_X | HINT_FILL_Y);
            place(frame, 0, 0, 260, 180);
            drain(list);
            ASSERT_NE(list->getRootItem(), nullptr);
            FXTreeItem* drive = child(list->getRootItem(), "Local Disk (C:)");
            ASSERT_NE(drive, nullptr) << testing::PrintToString(names(list->getRootItem()));
            // The key press goes to the focused window and acts on its current item, so both are
            // set first.
            list->setFocus();
            list->setCurrentItem(drive, false);
            key(0xFF53);  // Right
            drain(list);
            EXPECT_TRUE(drive->isExpanded());
            EXPECT_EQ(names(drive), c.shown);
            // One case is enough for the nested folder and the reference picture, which is taken
            // while beta is still open.
            if (c.options == 0) {
                FXTreeItem* beta = child(drive, "beta");
                ASSERT_NE(beta, nullptr);
                list->setCurrentItem(beta, false);
                key(0xFF53);
                drain(list);
                EXPECT_EQ(names(beta), std::set<std::string>{"inner"});
                EXPECT_TRUE(WidgetKit::MatchesReference("dir_tree_ext2_drive", grab(frame)));
                key(0xFF51);  // Left closes it again
                drain(list);
                EXPECT_FALSE(beta->isExpanded());
            }
            drop(frame);
        }
        // Runs after the last list is dropped and before the manager that supplied its root
        // directory is destroyed.
        browser->Release();
        da_shutdown();
        DaHooks::ResetAll();
        SnapshotPipe::Close();
    }
}

}  // namespace
