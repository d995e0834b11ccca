// A disk this system wrote, cloned onto a larger blank disk by the clone
// wizard in automatic mode, boots: the old disk holds this system's master
// boot record, an active FAT32 partition whose boot sector is our NTLDR
// template written by the FAT16 to FAT32 conversion with the test loader put
// in by mcopy as NTLDR, and an ext3 partition behind it. The new disk is
// judged by sfdisk -d (the FAT32 copy is the active partition), fsck.fat -n
// and e2fsck -fn, and by SeaBIOS booting it: the test loader reports that it
// was started as NTLDR from the first hard disk with its whole file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/clone/fxq_clone_wizard.h"
#include "resizer/fat/tests/fat_boot_volume.h"
#include "storage/emulated.h"
#include "storage/structure_walk.h"
#include "testkit/boot_fixture.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace P = DaParam;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kFatStart = 2048, kFatSectors = 140000;
constexpr uint64_t kExtStart = 143360, kExtSectors = 16384;

struct BootImages {
    static inline std::string source, target;
};

// The machine: the old disk and the new one, image files.
class BootDisks : public emulated_source {
public:
    BootDisks() {
        for (const std::string* p : {&BootImages::source, &BootImages::target})
            disks_.push_back(std::make_shared<Fdisk::ImageFileDisk>(*p));
    }
    uint32_t disk_count() override { return 2; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n >= 1 && n <= 2 ? disks_[n - 1] : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n < 1 || n > 2) return false;
        out->bios_number = uint8_t(0x80 + n - 1);
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Disk %u", n);
        return true;
    }
    static std::unique_ptr<emulated_source> Make() { return std::make_unique<BootDisks>(); }

private:
    std::vector<std::shared_ptr<Fdisk::ImageFileDisk>> disks_;
};

class CloneBootsIntegration : public DaKit::Stage<DaKit::PlainApp> {
protected:
    void SetUp() override {
        DaKit::Stage<DaKit::PlainApp>::SetUp();
        if (!TestSupport::RequireTools(
                {"sfdisk", "mkfs.fat", "mcopy", "fsck.fat", "mkfs.ext3", "e2fsck", "debugfs"}))
            return;
        if (!TestSupport::RequireFirmware()) return;
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    void TearDown() override {
        if (app_) stopBoxWatch();
        wizard_.reset();
        DaKit::Stage<DaKit::PlainApp>::TearDown();
        da_set_emulated_source_maker(nullptr);
        if (processors_) {
            DaProcessor::SetPartitionProcessor(previous_);
            DaProcessor::SetFsRegistry(nullptr);
        }
        processors_.reset();
    }
    // The old disk as this system leaves one, and a blank new disk.
    void MakeDisks(uint64_t targetBytes) {
        BootImages::source = dir_.File("old.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(BootImages::source, 80 * kMiB));
        ASSERT_TRUE(TestSupport::Sfdisk(
            BootImages::source,
            "label: dos\nlabel-id: 0x5eed0058\nstart=" + std::to_string(kFatStart) +
                ", size=" + std::to_string(kFatSectors) +
                ", type=c, bootable\nstart=" + std::to_string(kExtStart) +
                ", size=" + std::to_string(kExtSectors) + ", type=83\n"));
        TestSupport::WriteAt(BootImages::source, 0, DefaultBootCode(), kDefaultBootCodeBytes);
        {
            auto disk = TestSupport::ImageDisk::Open(BootImages::source);
            FatTest::WriteTemplateVolume(dir_, &disk, kFatStart, kFatSectors,
                                         resizer::Fat::kBootNtldr, 16, resizer::kFsFAT32);
        }
        ASSERT_FALSE(HasFailure());
        const std::vector<uint8_t> loader = TestSupport::TestLoader("NTLDR");
        const std::string host = dir_.Write("NTLDR", std::string(loader.begin(), loader.end()));
        const std::string at = BootImages::source + "@@" + std::to_string(kFatStart * 512);
        ASSERT_EQ(TestSupport::RunTool({"mcopy", "-i", at, host, "::/NTLDR"}).status, 0);
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/note.txt") << "cloned with its disk\n";
        ASSERT_EQ(TestSupport::RunTool({"mkfs.ext3", "-q", "-F", "-I", "128", "-d", tree, "-E",
                                        "offset=" + std::to_string(kExtStart * 512),
                                        BootImages::source, std::to_string(kExtSectors / 2) + "k"})
                      .status,
                  0);
        BootImages::target = dir_.File("new.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(BootImages::target, targetBytes));
        da_set_emulated_source_maker(&BootDisks::Make);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_NE(da_get_param(P::kComputer), 0u);
    }
    void Next() {
        clickOn(wizard_->getNextButton());
        pump();
    }
    // Runs the action on each message box that comes up until the watch is
    // stopped; it polls by a short timer, so that the commit's progress
    // gives the worker its turn.
    void watchBoxes(std::function<void(FXQMessageBoxImpl*)> fn) {
        boxAction_ = std::move(fn);
        handledBox_ = nullptr;
        boxWatch_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgTimeout) return 0;
            boxTimer_ = nullptr;
            auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
            if (!box || !box->shown()) {
                handledBox_ = nullptr;
            } else {
                const std::u16string text = box->textView()->textLayout().text();
                if (box != handledBox_ || text != handledText_) {
                    handledBox_ = box;
                    handledText_ = text;
                    if (boxAction_) boxAction_(box);
                }
            }
            if (boxAction_) boxTimer_ = app_->addTimeout(2, &boxWatch_, 1);
            return 1;
        };
        boxTimer_ = app_->addTimeout(2, &boxWatch_, 1);
    }
    void stopBoxWatch() {
        if (boxTimer_) boxTimer_ = app_->removeTimeout(boxTimer_);
        boxAction_ = nullptr;
    }

    TestSupport::TempDir dir_;
    AppKit::Recorder boxWatch_;
    FXTimerHandle boxTimer_ = nullptr;
    std::function<void(FXQMessageBoxImpl*)> boxAction_;
    FXQMessageBoxImpl* handledBox_ = nullptr;
    std::u16string handledText_;
    std::unique_ptr<FXQCloneWizard> wizard_;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

TEST_F(CloneBootsIntegration, AnAutomaticCloneOntoALargerDiskBoots) {
    MakeDisks(128 * kMiB);
    if (HasFatalFailure()) return;
    {
        const TestSupport::FirmwareBootResult b = TestSupport::FirmwareBoot(BootImages::source);
        ASSERT_EQ(b.debugcon, TestSupport::kNtldrReached) << "the old disk does not boot";
    }
    const std::vector<uint8_t> before = TestSupport::ReadFile(BootImages::source);

    wizard_ = std::make_unique<FXQCloneWizard>(root_, daApp_);
    wizard_->create();
    wizard_->show(PLACEMENT_OWNER);
    pump();
    ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::Welcome);
    for (int32_t page : {FXQClonePageId::Mode, FXQClonePageId::Source, FXQClonePageId::Destination,
                         FXQClonePageId::Structure, FXQClonePageId::Summary}) {
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), page);
    }
    std::vector<std::string> boxes;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        boxes.push_back(DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str())));
        key(0xFF0D);
    });
    clickOn(wizard_->getNextButton());
    while (wizard_->commitResult() == 0) app_->runOneEvent();
    stopBoxWatch();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(wizard_->commitResult(), 1u) << "the commit succeeded";
    EXPECT_NE(boxes[0].find("successfully completed"), std::string::npos) << boxes[0];
    da_shutdown();
    EXPECT_TRUE(TestSupport::ReadFile(BootImages::source) == before) << "the old disk was written";

    // The new disk: both copies, the FAT32 one active, sound file systems.
    const std::string& target = BootImages::target;
    const std::string dump = TestSupport::RunTool({"sfdisk", "-d", target}).out;
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(e.size(), 2u) << dump;
    EXPECT_EQ(e[0].type, 0xCu) << dump;
    EXPECT_EQ(e[1].type, 0x83u) << dump;
    const std::string first = dump.substr(dump.find("start="));
    EXPECT_NE(first.substr(0, first.find('\n')).find("bootable"), std::string::npos)
        << "the FAT32 copy is active\n"
        << dump;
    const std::vector<uint8_t> disk = TestSupport::ReadFile(target);
    ASSERT_GE(disk.size(), 512u);
    const auto cut = [&](const TestSupport::DumpEntry& p, const std::string& name) {
        const std::string out = dir_.File(name);
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.data() + p.start * 512),
                   std::streamsize(p.size * 512));
        return out;
    };
    // What the boot runs through: our master boot record, and our NTLDR
    // code in the FAT32 copy with its own start as its hidden sectors.
    EXPECT_EQ(std::memcmp(disk.data(), DefaultBootCode(), kDefaultBootCodeBytes), 0);
    ASSERT_GE(disk.size(), (e[0].start + 1) * 512);
    const uint8_t* boot = disk.data() + e[0].start * 512;
    EXPECT_EQ(resizer::Fat::DetectBootCode(boot, true), resizer::Fat::kBootNtldr);
    EXPECT_EQ(Processor::Bytes::GetLe32(boot + 0x1C), uint32_t(e[0].start));
    const std::string fat = cut(e[0], "fat.part");
    const Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string ext = cut(e[1], "ext.part");
    const Platform::RunResult e2 = TestSupport::RunTool({"e2fsck", "-fn", ext});
    EXPECT_EQ(e2.status, 0) << e2.out << e2.err;
    EXPECT_EQ(TestSupport::RunTool({"debugfs", "-R", "cat /note.txt", ext}).out,
              "cloned with its disk\n");

    // And it boots to the loader.
    const TestSupport::FirmwareBootResult b = TestSupport::FirmwareBoot(target);
    EXPECT_EQ(b.status, TestSupport::kLoaderExit) << b.debugcon;
    EXPECT_EQ(b.debugcon, TestSupport::kNtldrReached);
}

}  // namespace
