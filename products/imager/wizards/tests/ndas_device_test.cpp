// A device connected through the add dialog brings its disk to the layer
// as an NDAS disk: the stand-in administration program shows the device's
// disk (a loop device over an image with an MBR and a FAT partition made
// by sfdisk and mkfs.vfat) as the driver's "nda" block device once its
// slot is enabled, the snapshot driver announces it, and the application
// rescans: a partition planned before stays planned, and the device's
// volume shows under "NDAS Connections" by its own text. The computer's own
// disk is another loop device. Root and losetup needed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/volume_mount_manager.h"
#include "fox_supp/fxq_serial_field.h"
#include "network/ndas.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_journal.h"
#include "processor/platform.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/wizards/fxq_ndas_browser.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "storage/snapshot_pipe.h"
#include "storage/standin/snapshot_driver.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"

namespace {

namespace fs = std::filesystem;
namespace P = DaParam;

constexpr const char* kId = "NDASX-DEVIC-EONTH-ENET1";
// The layer's interface type of a disk of the NDAS driver.
constexpr da_value kNdasInterface = 12;

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Strip(const std::string& id) {
    std::string out;
    for (char c : id)
        if (c != '-') out += c;
    return out;
}

class NdasDeviceIntegration : public DaKit::DiskStage {
protected:
    NdasDeviceIntegration() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        DaKit::DiskStage::SetUp();
        // Each case has a stand-in kernel of its own: the process's
        // registry starts as in a fresh process, so that the modules are
        // loaded into this one and its first device is nd0.
        NdasRegistry::Process().Reset();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
    }
    void TearDown() override {
        // The devices go while the stand-in is still installed.
        NdasRegistry::Process().Reset();
        DaKit::DiskStage::TearDown();
        mounts_.reset();
        manager_.reset();
        SnapshotPipe::Close();
        DaProcessor::SetPartitionProcessor(previous_);
        platform_.reset();
    }
    // The computer's disk: one primary; the device's disk: one FAT
    // partition labelled "NDASVOL".
    bool MakeDisks(std::string& own, std::string& device) {
        own = dir_.File("own.img");
        device = dir_.File("device.img");
        if (!TestSupport::MakeImageFile(own, 32ull << 20) ||
            !TestSupport::Sfdisk(own, "label: dos\nstart=2048, size=20480, type=83\n"))
            return false;
        if (TestSupport::RunTool(
                {"mke2fs", "-q", "-F", "-t", "ext2", "-E", "offset=1048576", own, "10240k"})
                .status != 0)
            return false;
        if (!TestSupport::MakeImageFile(device, 32ull << 20) ||
            !TestSupport::Sfdisk(device, "label: dos\nstart=2048, size=40960, type=c\n"))
            return false;
        return TestSupport::RunTool(
                   {"mkfs.vfat", "-F", "16", "-n", "NDASVOL", "--offset", "2048", device, "20480"})
                   .status == 0;
    }
    // The stand-in programs under the platform root, the device on their
    // network with the loop device that plays its disk.
    void InstallStandIn(const std::string& disk) {
        const std::string r = platform_->dir();
        for (const char* d : {"/bin", "/sbin", "/standin/disks"}) fs::create_directories(r + d);
        fs::create_symlink(STANDIN_NDASADMIN, r + "/bin/ndasadmin");
        fs::create_symlink(STANDIN_INSMOD, r + "/sbin/insmod");
        std::ofstream(r + "/standin/network") << kId << " KEYZZ\n";
        std::ofstream(r + "/standin/disks/" + kId) << disk << "\n";
    }
    // The interface type of each disk of the layer, in its order.
    static std::vector<da_value> DiskTypes() {
        std::vector<da_value> types;
        for (da_value n = 1; n <= 8; ++n) {
            da_set_param(P::kError, 0);
            da_set_param(P::kDiskNum, n);
            if (da_get_param(P::kError) != 0 || da_get_param(P::kDiskNum) != n) break;
            types.push_back(da_get_param(P::kDiskIfaceType));
        }
        da_set_param(P::kError, 0);
        return types;
    }
    void QueueClick(FXWindow* w) {
        int32_t x = 0, y = 0;
        w->screenOrigin(x, y);
        queueClick(x + w->getWidth() / 2, y + w->getHeight() / 2);
    }
    // Types the ID into the add dialog, connects read-only and closes the
    // answer box.
    void Connect(NDASPreview* preview) {
        bool ran = false, boxed = false;
        whenModal<NDASAddPage>([&](NDASAddPage* page) {
            ran = true;
            clickOn(page->idField()->getOctet(0));
            pump();
            typeText(Strip(kId));
            pump();
            whenBoxShown([&](FXQMessageBoxImpl* box) {
                boxed = true;
                EXPECT_TRUE(WidgetKit::MatchesReference("ndas_connected_box", grab(box)));
                clickOn(box->buttonRow()->getFirst());
            });
            QueueClick(page->getAcceptButton());
        });
        QueueClick(preview->newConnectionButton());
        // Bounded: a connection that never shows its answer fails here
        // rather than holding the run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(ran && boxed && !app_->getModalWindow()) &&
               std::chrono::steady_clock::now() < end) {
            if (app_->peekEvent() || qapp_->choreCount() != 0)
                app_->runOneEvent();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(ran && boxed) << "the add dialog or its answer never came";
        pump();
    }
    TestSupport::TempDir dir_;
    std::unique_ptr<TestSupport::PlatformRoot> platform_;
    std::unique_ptr<VolumeMountManager> manager_;
    std::unique_ptr<LinuxMountManager> mounts_;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
};

TEST_F(NdasDeviceIntegration, TheConnectedDevicesDiskIsScannedAsAnNdasDisk) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "mkfs.vfat"})) return;
    std::string ownImage, deviceImage;
    ASSERT_TRUE(MakeDisks(ownImage, deviceImage));
    TestSupport::LoopDevice own(ownImage, {.partscan = true});
    ASSERT_TRUE(own.Ok()) << own.Why();
    TestSupport::LoopDevice device(deviceImage, {.partscan = true});
    ASSERT_TRUE(device.Ok()) << device.Why();
    platform_ = std::make_unique<TestSupport::PlatformRoot>("ndas-device");
    platform_->show_devices({own.Device(), device.Device()});
    // The device's own loop node is the driver's to show, not the
    // computer's.
    fs::remove(platform_->at(device.Device()));
    InstallStandIn(device.Device());
    // The kernel's snapshot driver tells the program of the disk that came.
    StandIn::snapshot_driver driver(platform_->dir());

    // The stage's layer knows emulated disks only; this one scans the
    // computer's devices, whose volumes the mount manager shows as drives.
    da_shutdown();
    manager_ = std::make_unique<VolumeMountManager>();
    da_init(DaInit::kJournal);
    ASSERT_EQ(da_get_param(P::kComputerLocal), 1u);
    const std::vector<da_value> before = DiskTypes();
    ASSERT_EQ(before.size(), 1u) << "only the computer's disk before";
    // A partition planned in the free space of the computer's disk.
    da_set_param(P::kDiskNum, 1);
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kExt2);
    da_set_param(P::kBegin, 30720);
    da_set_param(P::kSize, 8192);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const uint32_t planned = DaProcessor::Journal::Length();

    // The drives come from a manager of the program's kind made here, after
    // the layer started, as the program makes its own on the first browser:
    // the program's own one may have been made by an earlier case already,
    // and then it is not the manager the layer's scan reaches.
    mounts_ = std::make_unique<LinuxMountManager>();
    ASSERT_EQ(VolumeMountManager::Current(), mounts_.get());
    auto* ndas = new NDASBrowser(qapp_, mounts_->RootDirectory());
    FXQBrowserRef keepNdas(ndas);
    auto* frame = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* preview = static_cast<NDASPreview*>(NDASPreview::create(frame, ndas));
    preview->showItem(ndas->getRoot());
    place(frame, 0, 0, 440, 330);
    pump();
    const uint64_t handled = SnapshotPipe::EventsHandled();
    Connect(preview);
    // The driver's event may come after the dialog's own rescan; the
    // application then rescans by its chore.
    // The event thread tells the application through the GUI thread, so
    // the wait keeps serving its events.
    // Every wait is bounded by time: a chore that posts itself again (a
    // box watch, the application's rescan) keeps the chore count above 0.
    auto serve = [&](std::chrono::milliseconds most) {
        const auto end = std::chrono::steady_clock::now() + most;
        while ((app_->peekEvent() || qapp_->choreCount() != 0) &&
               std::chrono::steady_clock::now() < end)
            app_->runOneEvent();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SnapshotPipe::EventsHandled() <= handled &&
           std::chrono::steady_clock::now() < deadline) {
        serve(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(SnapshotPipe::EventsHandled(), handled) << "the driver announced no disk";
    serve(std::chrono::seconds(5));
    pump();
    drop(frame);

    EXPECT_EQ(Read(platform_->at("/proc/ndas/devices/nd0/disk")), "nda\n");
    EXPECT_EQ(fs::read_symlink(platform_->at("/dev/nda")), device.Device());
    EXPECT_EQ(DaProcessor::Journal::Length(), planned) << "the plan survives the device";
    EXPECT_EQ(DiskTypes(), (std::vector<da_value>{before[0], kNdasInterface}))
        << "the device's disk, scanned as an NDAS disk";

    // Under "NDAS Connections" the host browser of the location tree shows
    // the device's volume, and no drive of the computer, by the device's
    // text.
    auto* host = new NetworkFileBrowser(manager_->RootDirectory(), qapp_, nullptr, 0);
    FXQBrowserRef keepHost(host);
    std::vector<std::string> shown, types;
    std::unique_ptr<FXQBrowser::iterator> it(ndas->createChildIterator(ndas->getRoot(), 1));
    for (; it && it->hasMore(); it->next())
        if (host->isVisible(it->current())) {
            shown.push_back(DaKit::Narrow(host->getDisplayText(it->current())));
            types.push_back(DaKit::Narrow(host->getTypeText(it->current())));
        }
    it.reset();
    EXPECT_EQ(types, std::vector<std::string>{"Local Disk"});
    // The drive's name (its letter) comes wrapped by the mark-up layer's
    // protection (U+F800 either side), as text from outside does.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(shown[0], std::regex("NDAS device \\(\xEF\xA0\x80[C-Z]:\xEF\xA0\x80\\)")))
        << shown[0];

    // Taken away again: the driver's device goes from the kernel's list.
    NdasRegistry::Process().ReleaseAll();
    EXPECT_FALSE(fs::exists(platform_->at("/proc/ndas/devices/nd0/disk")));
    EXPECT_FALSE(fs::is_symlink(platform_->at("/dev/nda")));
    EXPECT_EQ(Read(platform_->at("/proc/partitions")).find(" nda\n"), std::string::npos);
}

}  // namespace
