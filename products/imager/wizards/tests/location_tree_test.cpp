// The location tree of the wizard frame over a disk without hidden places
// (sfdisk, mkfs.vfat): the flags decide whether the places' node is there
// and how it is grafted, and the frame's location tests follow the current
// item.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/wizards/fxq_backup_place_browser.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/fxq_subwizard_dialog.h"
#include "testkit/temp_dir.h"

namespace {

class Wizard : public FXQSubwizardDialog {
public:
    Wizard(FXWindow* owner, uint32_t flags) : FXQSubwizardDialog(owner, nullptr, flags, {}) {}
};

class LocationTreeIntegration : public DaKit::DiskStage {
protected:
    void SetUp() override {
        DaKit::DiskStage::SetUp();
        root_dir_ = std::make_unique<posix_dir>(folder_.Path());
        SetLocationRootDirectory(root_dir_.get());
    }
    void TearDown() override {
        SetLocationRootDirectory(nullptr);
        DaKit::DiskStage::TearDown();
    }
    // The place items among the children of the location root.
    static std::vector<std::string> PlaceRows(FXQBrowser* location) {
        std::vector<std::string> rows;
        std::unique_ptr<FXQBrowser::iterator> it(
            location->createChildIterator(location->getRoot(), 1));
        for (; it && it->hasMore(); it->next()) {
            const FXQBrowserItem* item = it->current();
            if (!FXQBackupPlaceBrowser::isPlaceItem(item)) continue;
            rows.push_back(FXQBackupPlaceBrowser::isRootItem(item) ? "root" : "zone");
        }
        return rows;
    }

    TestSupport::TempDir folder_;
    std::unique_ptr<posix_dir> root_dir_;
};

TEST_F(LocationTreeIntegration, TheFlagsDecideTheHiddenPlacesNode) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.vfat"})) return;
    const std::string img = TestSupport::MakeImage("location_tree.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=32768, type=c\n"));
    ASSERT_NE(TestSupport::RunOutput(
                  {"mkfs.vfat", "-F", "16", "-n", "DATA", "--offset", "2048", img, "16384"}),
              "");
    ASSERT_TRUE(Open({img}));
    struct Case {
        uint32_t flags;
        std::vector<std::string> rows;  // with no zone on the disk
        bool placesMade;
    };
    const Case cases[] = {
        {0, {}, true},  // mode 1: the root's children, and there are none
        {FXQSubwizardFlags::PlaceGraftMode3, {"root"}, true},  // a childless root shows
        {FXQSubwizardFlags::NoPlaces, {}, false},
        {FXQSubwizardFlags::NoPlaces | FXQSubwizardFlags::PlaceGraftMode3, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        auto* w = new Wizard(root_, c.flags);
        FXQBrowserRef location = w->locationBrowser();
        ASSERT_TRUE(location);
        EXPECT_FALSE(w->ndasBrowser()) << "made on first need";
        EXPECT_FALSE(w->placeBrowser());
        EXPECT_TRUE(w->createBrowsers());
        EXPECT_TRUE(w->ndasBrowser());
        EXPECT_EQ(bool(w->placeBrowser()), c.placesMade);
        EXPECT_EQ(PlaceRows(location.get()), c.rows);
        // Asked again, nothing more is made.
        const FXQBrowser* first = w->placeBrowser().get();
        EXPECT_TRUE(w->createBrowsers());
        EXPECT_EQ(w->placeBrowser().get(), first);

        FXQBackupPlaceRoot placeRoot;
        location->setCurrentItem(&placeRoot, false);
        EXPECT_TRUE(w->isPlaceSelected());
        EXPECT_TRUE(w->isAnyPlaceSelected());
        EXPECT_FALSE(w->isFolderLocation()) << "a place is no folder";
        location->setCurrentItem(location->getRoot(), false);
        EXPECT_FALSE(w->isPlaceSelected());
        // A file named in a local folder: a folder location, no share.
        auto* files = static_cast<FXQFileBrowser*>(location.get());
        files->selectNewItem(FXString(u"disk.qar"), false);
        ASSERT_NE(files->getSelectedItem(), nullptr);
        EXPECT_TRUE(w->isFolderLocation());
        EXPECT_FALSE(w->isNotFolderLocation());
        EXPECT_FALSE(w->isShareLocation());
        EXPECT_FALSE(w->isPlaceSelected());
        delete w;
    }
}

}  // namespace

namespace {

// A volume entry over a folder of no holder.
class VolumeItem : public FXQFileBrowserItem {
public:
    explicit VolumeItem(i_dir* directory) : FXQFileBrowserItem(directory) {
        setKind(FXQFileKind::LocalVolume);
    }
};

}  // namespace

// Asking whether a volume lies on an NDAS disk selects its folder in the
// layer: the holder the caller had selected, and its error word, are kept.
TEST_F(LocationTreeIntegration, TheNdasVolumeTestKeepsTheLayersSelection) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    const std::string img = TestSupport::MakeImage("location_select.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=32768, type=83\n"));
    ASSERT_TRUE(Open({img}));
    da_set_param(DaParam::kDiskNum, 1);
    da_set_param(DaParam::kId, 0);
    for (int guard = 0; guard < 20 && !da_get_param(DaParam::kIsPartition); ++guard)
        da_set_param(DaParam::kNextDisk, 0);
    const da_value holder = da_get_param(DaParam::kHolder);
    const da_value id = da_get_param(DaParam::kId);
    ASSERT_NE(holder, 0u);
    da_set_param(DaParam::kError, 0);
    posix_dir folder(folder_.Path());
    VolumeItem volume(&folder);
    ASSERT_EQ(volume.getKind(), FXQFileKind::LocalVolume);
    EXPECT_FALSE(NetworkFileBrowser::isNdasVolume(&volume));
    EXPECT_EQ(da_get_param(DaParam::kHolder), holder);
    EXPECT_EQ(da_get_param(DaParam::kId), id);
    EXPECT_EQ(da_get_param(DaParam::kError), 0u);
}
