// Asking whether a drive lies on an NDAS disk, over the computer's own
// drives: a loop disk with two ext2 partitions (mke2fs) gets the letters C:
// and D: from the disk model's scan. The question selects the drive's
// partition in the layer; the partition the caller had selected comes
// back whole. Root and losetup
// needed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file/mount/volume/volume_mount_manager.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "storage/snapshot_pipe.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace P = DaParam;

class NdasVolumeIntegration : public QKit::Stage {
protected:
    bool MakeDisk(const std::string& img) {
        if (!TestSupport::MakeImageFile(img, 48ull << 20)) return false;
        if (!TestSupport::Sfdisk(img, "label: dos\n2048,40960,83\n43008,40960,83\n")) return false;
        for (uint64_t start : {2048ull, 43008ull})
            if (TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-E",
                                      "offset=" + std::to_string(start * 512), img, "20480k"})
                    .status != 0)
                return false;
        return true;
    }
    // The drive of the root named so ("c:"), a copy the caller owns.
    static std::unique_ptr<FXQBrowserItem> Drive(FXQFileBrowser* b, const std::string& name) {
        std::unique_ptr<FXQBrowser::iterator> it(b->createChildIterator(b->getRoot(), 1));
        for (; it && it->hasMore(); it->next())
            if (const FXQFileBrowserItem* f = AsFileItem(it->current())) {
                std::string stored;
                f->storedName().str().toUTF8String(stored);
                if (stored == name || stored == std::string(1, char(name[0] - 32)) + ":")
                    return std::unique_ptr<FXQBrowserItem>(it->current()->clone());
            }
        return nullptr;
    }
    TestSupport::TempDir dir_;
};

TEST_F(NdasVolumeIntegration, TheQuestionLeavesTheCallersPartitionSelected) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs"})) return;
    const std::string img = dir_.File("disk.img");
    ASSERT_TRUE(MakeDisk(img));
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot root("ndas-volume");
    root.show_devices({loop.Device()});
    {
        VolumeMountManager manager;
        da_init(DaInit::kJournal);
        ASSERT_EQ(da_get_param(P::kComputerLocal), 1u);
        auto* browser = new FXQFileBrowser(manager.RootDirectory(), qapp_);
        browser->AddRef();
        std::unique_ptr<FXQBrowserItem> c = Drive(browser, "c:");
        std::unique_ptr<FXQBrowserItem> d = Drive(browser, "d:");
        ASSERT_TRUE(c && d);
        const FXQFileBrowserItem* second = AsFileItem(d.get());
        ASSERT_EQ(second->getKind(), FXQFileKind::LocalVolume);

        // The caller stands on the first drive's partition, selected by its
        // identifier (not through a folder).
        da_set_param(P::kFindDir, reinterpret_cast<uintptr_t>(AsFileItem(c.get())->getDirectory()));
        const da_value id = da_get_param(P::kId);
        da_set_param(P::kFindDir, 0);
        da_set_param(P::kId, id);
        const da_value holder = da_get_param(P::kHolder);
        const da_value begin = da_get_param(P::kBegin);
        ASSERT_NE(id, 0u);
        da_set_param(P::kError, 0);

        EXPECT_FALSE(NetworkFileBrowser::isNdasVolume(second)) << "a loop disk is no NDAS disk";
        EXPECT_EQ(da_get_param(P::kHolder), holder);
        EXPECT_EQ(da_get_param(P::kId), id);
        EXPECT_EQ(da_get_param(P::kBegin), begin);
        EXPECT_EQ(da_get_param(P::kError), 0u);

        // The question did reach another partition: the second drive's
        // folder selects a holder of its own.
        da_set_param(P::kFindDir, reinterpret_cast<uintptr_t>(second->getDirectory()));
        EXPECT_NE(da_get_param(P::kId), 0u);
        EXPECT_NE(da_get_param(P::kHolder), holder);

        browser->Release();
        da_shutdown();
        DaHooks::ResetAll();
        SnapshotPipe::Close();
    }
}

}  // namespace
