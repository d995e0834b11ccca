// The local computer's scan gives its volumes drive letters through the
// volume mount manager: a loop disk with a FAT and an ext2 partition (made
// by sfdisk, mkfs.fat and mkfs.ext2) shows up as two drives of the letter
// root, and the end of the layer gives every letter back with nothing freed
// twice (the sanitizer build judges). Root and losetup needed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/filesys/driver.h"
#include "file/filesys/probe/driver_probe.h"
#include "file/mount/volume/volume_mount_manager.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/holder_finders.h"
#include "storage/snapshot_pipe.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/tests/kit/platform_root.h"
#include "storage/volume_local_dir.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

namespace {

namespace P = DaParam;

// Two tests run the disk scan of the local computer over a loop disk and follow its volumes to the
// handlers and drive letters of a VolumeMountManager. In the first the manager exists before
// da_init() and gets the volumes from that scan; in the second it comes later and needs a refresh
// to get them. Both close their directories before da_shutdown() and end the disk layer while the
// manager is still alive, so that it can take its volumes back.
std::vector<std::string> Listed(i_dir* d) {
    std::vector<std::string> names;
    std::unique_ptr<i_dir::iterator> it(d ? d->Iterate() : nullptr);
    for (; it && it->Succeeded(); it->Next()) {
        std::string n;
        for (const char16_t* c = it->GetName(); c && *c; ++c) n.push_back(char(*c));
        names.push_back(n);
    }
    return names;
}

}  // namespace

TEST(LocalScanIntegration, VolumesOfTheLocalComputerGetLetters) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "mkfs.ext2", "mmd"})) return;
    const std::string img = TestSupport::MakeImage("scan.img", 64ull << 20);
    // The second partition starts where the first ends, 2048 + 40960 = 43008. Type 6 is FAT16 and
    // 83 is Linux.
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\n2048,40960,6\n43008,40960,83\n"));
    // Each file system is made in a file of exactly the partition's size, 40960 sectors or 20 MiB,
    // and copied into place below.
    const std::string fat = TestSupport::MakeImage("scan-fat.img", 40960ull * 512);
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", fat}).status, 0);
    // This directory marks the FAT volume, so that the listing of C: proves which partition got
    // that letter.
    ASSERT_EQ(TestSupport::RunTool({"mmd", "-i", fat, "::/FROMFAT"}).status, 0);
    const std::string ext = TestSupport::MakeImage("scan-ext.img", 40960ull * 512);
    ASSERT_EQ(TestSupport::RunTool({"mkfs.ext2", "-q", "-F", ext}).status, 0);
    {
        TestSupport::ImageDisk disk = TestSupport::ImageDisk::Open(img);
        // The offsets are the partition starts in 512-byte sectors. The block around the loop
        // closes the disk image before the loop device is attached to it.
        for (auto [file, at] : {std::pair{fat, 2048ull}, std::pair{ext, 43008ull}}) {
            TestSupport::ImageDisk v = TestSupport::ImageDisk::Open(file);
            const auto bytes = v.ReadBytes(0, 40960 * 512);
            disk.WriteBytes(at * 512, bytes.data(), bytes.size());
        }
    }
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("mount-scan");
    root.show_devices({loop.Device()});

    {
        VolumeMountManager manager;
        da_init(DaInit::kJournal);
        ASSERT_EQ(da_get_param(P::kComputerLocal), 1u);
        // Bit 0 of the mask stands for A:, so 0xC covers bits 2 and 3, which are C: and D:. A bit
        // that is set means a free letter.
        EXPECT_EQ(manager.FreeLetterMask() & 0xC, 0u) << "two volumes took C: and D:";
        rio_dir* letters = manager.RootDirectory();
        const std::vector<std::string> drives = Listed(letters);
        ASSERT_EQ(drives, (std::vector<std::string>{"C:", "D:"}));
        std::unique_ptr<rio_dir> c(letters->OpenDirectory(u"C:\\"));
        EXPECT_EQ(Listed(c.get()), std::vector<std::string>{"FROMFAT"});
        std::unique_ptr<rio_dir> d(letters->OpenDirectory(u"D:\\"));
        const std::vector<std::string> ext_names = Listed(d.get());
        EXPECT_NE(std::find(ext_names.begin(), ext_names.end(), "lost+found"), ext_names.end());
        // Both directories belong to drivers of the scanned volumes and have to be closed before
        // the layer shuts down.
        c.reset();
        d.reset();
        da_shutdown();
        DaHooks::ResetAll();
        SnapshotPipe::Close();
        // All 26 low bits are set, one for each letter. The manager must still exist here, as the
        // check is that the shutdown itself returned the letters.
        EXPECT_EQ(manager.FreeLetterMask(), 0x03FFFFFFu) << "every letter given back";
    }
    EXPECT_EQ(VolumeMounterHook(), nullptr);
}

// A volume the disk model's volume table opened before the manager came is
// served by that same driver once the volume has a handler: one cache per
// volume.
TEST(LocalScanIntegration, TheVolumeTablesDriverIsShared) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat"})) return;
    const std::string img = TestSupport::MakeImage("share.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\n2048,40960,6\n"));
    const std::string fat = TestSupport::MakeImage("share-fat.img", 40960ull * 512);
    ASSERT_EQ(TestSupport::RunTool({"mkfs.fat", "-F", "16", fat}).status, 0);
    {
        TestSupport::ImageDisk disk = TestSupport::ImageDisk::Open(img);
        TestSupport::ImageDisk v = TestSupport::ImageDisk::Open(fat);
        const auto bytes = v.ReadBytes(0, 40960 * 512);
        disk.WriteBytes(2048 * 512, bytes.data(), bytes.size());
    }
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("mount-share");
    root.show_devices({loop.Device()});

    da_init(DaInit::kJournal);
    da_set_param(P::kDiskNum, 1);
    da_set_param(P::kId, 0);
    uint32_t id = 0;
    // Steps from disk to disk until the first partition turns up and keeps its id. It stops early
    // when there is no further holder, and the limit of 100 steps keeps it from running on; an id
    // of 0 means that none was found.
    for (int guard = 0; guard < 100 && !id; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        if (da_get_param(P::kIsPartition)) id = uint32_t(da_get_param(P::kId));
    }
    ASSERT_NE(id, 0u);
    // Opening the volume this way creates its driver in the volume table before any manager
    // exists. The directory is kept open so that the driver is still in use when the handler asks
    // for it.
    std::unique_ptr<i_dir> first(GetVolumeLocalDir(FileSys::kAnyDriverOpener, id, false));
    ASSERT_NE(first, nullptr) << "the table opened a driver";
    auto* table_driver = dynamic_cast<FileSystemDriver*>(FindVolumeLocalDriver(id));
    ASSERT_NE(table_driver, nullptr);
    {
        VolumeMountManager manager;
        // The first scan ran without a manager, so the volumes are scanned again to receive their
        // handlers.
        local_computer_instance()->refresh();
        holder* h = find_holder_by_id(id);
        ASSERT_NE(h, nullptr);
        auto* vh = dynamic_cast<VolumeMountManager::VolHandler*>(h->handler());
        ASSERT_NE(vh, nullptr) << "the scan gave the volume a handler";
        std::unique_ptr<rio_dir> served(vh->OpenPath(u"/"));
        ASSERT_NE(served, nullptr);
        // Comparing the pointers shows that the handler took over the very same driver object and
        // didn't open another one.
        EXPECT_EQ(vh->Driver(), table_driver) << "no second driver over the volume";
        served.reset();
        // Both directories use the shared driver, and try_lock() is expected to succeed only after
        // the one from the table is closed as well.
        first.reset();
        EXPECT_TRUE(vh->try_lock()) << "only the handler holds the driver now";
        da_shutdown();
        DaHooks::ResetAll();
        SnapshotPipe::Close();
    }
}
