// The activation over the disk-administration layer, on a loop disk whose
// zone is a FAT32 partition of type 0xBC made by sfdisk and mkfs.fat with
// the kit already installed by mtools. Judged with cmp-style byte
// comparisons of sector 0 and the zone's boot sector, fsck.fat -n and mdir.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/standin/device_control_standin.h"
#include "processor/backup/tests/processor_table.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
#include "processor/tests/script_test_util.h"
#include "recovery/activation/activate_operation.h"
#include "recovery/bootcode/zone_boot.h"
#include "recovery/wakemend/recovery_kit.h"
#include "recovery/wakemend/zone_install.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using namespace Recovery;
using TestSupport::RunTool;
namespace P = DaParam;

const uint8_t kTestLoader[512] = {
#include "recovery/bootcode/test_loader.inc"
};
// The active partition's boot sector of the boot case: writes "PBR
// reached, DL=<drive>, LBA=<entry's start>" and ends the emulator.
const uint8_t kProbe[512] = {
#include "storage/tests/pbr_probe.inc"
};

constexpr uint64_t kZoneBegin = 2048;
constexpr uint64_t kZoneSectors = 131072;

std::vector<uint8_t> ReadSector(const std::string& img, uint64_t sector) {
    std::vector<uint8_t> s(512);
    std::ifstream f(img, std::ios::binary);
    f.seekg(std::streamoff(sector * 512));
    f.read(reinterpret_cast<char*>(s.data()), 512);
    return s;
}

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream all;
    all << f.rdbuf();
    return all.str();
}

// Cancels the operation when the run announces the disk writes.
class CancelOnActivating : public Processor::Progress {
    PROCESSOR_IMPLEMENTS(Processor::Progress)
public:
    explicit CancelOnActivating(ActivateQLZOperation* op) : op_(op) {}
    bool SetProgress(const Processor::SimpleProgress& p) override {
        if (p.first.compare(Processor::String(u"Activating Qorvane Wakemend...")) == 0)
            op_->Cancel();
        return true;
    }

private:
    ActivateQLZOperation* op_;
};

class ActivationOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireLoopDevices()) return;
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mmd"})) return;
        SetActivationDriveList([]() -> i_dir* { return nullptr; });
        // The file systems are recognised by the processors, registered
        // for these tests only.
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
        previous_registry_ = DaProcessor::FsRegistry();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        installed_ = true;
        img_ = TestSupport::MakeImage("activation.img", 80ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img_, "label: dos\n2048,131072,bc\n"));
        ASSERT_EQ(RunTool({"mkfs.fat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "-h", "2048",
                           "--offset", "2048", img_, std::to_string(kZoneSectors / 2)})
                      .status,
                  0);
        // The kit, installed already: the run needs no disc.
        const std::string dir = TestSupport::SharedTempDir() + "/activation-kit";
        RunTool({"mkdir", "-p", dir});
        const std::string zone = img_ + "@@" + std::to_string(kZoneBegin * 512);
        ASSERT_EQ(RunTool({"mmd", "-i", zone, "::f11"}).status, 0);
        for (const KitFile& k : kKitFiles) {
            std::string name(k.target, k.target + std::char_traits<char16_t>::length(k.target));
            std::ofstream out(dir + "/" + name, std::ios::binary);
            if (name == "f11.sys")
                out.write(reinterpret_cast<const char*>(kTestLoader), sizeof kTestLoader);
            else
                out << "kit file " << name << "\n";
            out.close();
            const std::string to = k.in_menu_folder ? "::f11/" + name : "::" + name;
            ASSERT_EQ(RunTool({"mcopy", "-i", zone, dir + "/" + name, to}).status, 0);
        }
        mbr_before_ = ReadSector(img_, 0);
        zone_before_ = ReadSector(img_, kZoneBegin);
        ready_ = true;
    }
    void TearDown() override {
        SetActivationDriveList(nullptr);
        DaHooks::ResetAll();
        if (installed_) {
            DaProcessor::SetFsRegistry(previous_registry_);
            ArchiveTest::InstallProcessors(saved_);
        }
    }

    Processor::AutoRef<ActivateQLZOperation> MakeOperation(uint32_t flags) {
        Processor::AutoRef<ActivateQLZOperation> op = CreateActivateQLZOperation();
        op->SetFlags(flags);
        op->SetPassword(Processor::String(u"pass"));
        op->SetQuestion(Processor::String(u"colour?"));
        op->SetAnswer(Processor::String(u"blue"));
        return op;
    }
    stddisk* LoopDisk() {
        da_set_param(P::kDiskNum, 1);
        return reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
    }
    // Sector 0 after a run that wrote the record: sfdisk's sector carried
    // no code that follows the record, so the code became the storage
    // model's; from the disk signature on nothing moved. The record: the
    // zone's start, BIOS drive 0x80, "A", 0.
    void ExpectBootRecordWritten() {
        const std::vector<uint8_t> mbr = ReadSector(img_, 0);
        EXPECT_EQ(std::memcmp(mbr.data(), DefaultBootCode(), 426), 0);
        for (size_t i = 440; i < 512; ++i)
            ASSERT_EQ(mbr[i], mbr_before_[i]) << "sector 0 changed at byte " << i;
        const extension_record r = parse_extension_record(mbr.data(), false, 63, 254);
        EXPECT_TRUE(r.valid && r.has_reference);
        EXPECT_EQ(r.sector, kZoneBegin);
        EXPECT_EQ(r.bios_drive, 0x80);
        EXPECT_EQ(r.extra[0], 'A');
        EXPECT_EQ(r.extra[1], 0);
    }
    void ExpectFsckClean() {
        // fsck.fat reads no offset syntax: judge a copy of the zone instead.
        const std::string copy = TestSupport::SharedTempDir() + "/activation-zone.img";
        ASSERT_EQ(RunTool({"dd", "if=" + img_, "of=" + copy, "bs=512",
                           "skip=" + std::to_string(kZoneBegin),
                           "count=" + std::to_string(kZoneSectors), "status=none"})
                      .status,
                  0);
        const auto f = RunTool({"fsck.fat", "-n", copy});
        EXPECT_EQ(f.status, 0) << f.out << f.err;
    }

    std::string img_;
    std::vector<uint8_t> mbr_before_, zone_before_;
    bool ready_ = false;
    bool installed_ = false;
    ArchiveTest::ProcessorTable saved_{};
    DaProcessor::FsProcessorRegistry* previous_registry_ = nullptr;
};

TEST_F(ActivationOnDisk, WholeInstallWritesTheLoaderAndOnlyTheRecord) {
    if (!ready_) return;
    {
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(ActivationFlag::WriteBoot);
        EXPECT_EQ(op->Execute(nullptr), 0u);
        ASSERT_EQ(computer.Close(), "");
    }
    ExpectBootRecordWritten();
    const std::vector<uint8_t> zone = ReadSector(img_, kZoneBegin);
    const BootSector expected = PatchZoneBootSector(zone_before_.data());
    EXPECT_TRUE(std::equal(zone.begin(), zone.end(), expected.begin()));
    EXPECT_EQ(std::memcmp(zone.data() + kLoaderNameOffset, kZoneLoaderName, 11), 0);
    EXPECT_EQ(std::memcmp(zone.data() + 11, zone_before_.data() + 11, kFat32PacketOffset - 11), 0);
    ExpectFsckClean();
    // The settings file is on the zone.
    const auto dir =
        RunTool({"mdir", "-b", "-i", img_ + "@@" + std::to_string(kZoneBegin * 512), "::"});
    EXPECT_NE(dir.out.find("0A0E3358"), std::string::npos) << dir.out;
}

// Checks that fail the run before any disk write: the disks of the
// computer are changed in the model only.
TEST_F(ActivationOnDisk, RefusedChecksWriteNoSector) {
    if (!ready_) return;
    struct Case {
        const char* name;
        void (*change)(stddisk*);
        uint32_t result;
    };
    const Case cases[] = {
        {"no disk 0x80", [](stddisk* d) { d->bios_number = 0x81; }, 1u},
        // The zone's disk has no BIOS number: the files, no boot code,
        // success.
        {"zone disk without BIOS number", [](stddisk* d) { d->has_bios_number = 0; }, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        stddisk* d = LoopDisk();
        ASSERT_NE(d, nullptr);
        d->bios_emulation = 0;
        c.change(d);
        Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(ActivationFlag::WriteBoot);
        EXPECT_EQ(op->Execute(nullptr), c.result);
        ASSERT_EQ(computer.Close(), "");
        EXPECT_EQ(ReadSector(img_, 0), mbr_before_);
        EXPECT_EQ(ReadSector(img_, kZoneBegin), zone_before_);
    }
}

TEST_F(ActivationOnDisk, CancelGivesTwoAndWritesNothingAfterIt) {
    if (!ready_) return;
    const std::string before = Slurp(img_);
    {
        // Cancelled before the run: not a byte changes.
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(ActivationFlag::WriteBoot);
        op->Cancel();
        EXPECT_EQ(op->Execute(nullptr), 2u);
        ASSERT_EQ(computer.Close(), "");
    }
    EXPECT_TRUE(Slurp(img_) == before);
    {
        // Cancelled when the disk writes are announced: the files are
        // written, neither boot sector is.
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(ActivationFlag::WriteBoot);
        Processor::AutoRef<Processor::Progress> progress(
            static_cast<Processor::Progress*>(new CancelOnActivating(op.Get())));
        EXPECT_EQ(op->Execute(progress), 2u);
        ASSERT_EQ(computer.Close(), "");
    }
    EXPECT_EQ(ReadSector(img_, 0), mbr_before_);
    EXPECT_EQ(ReadSector(img_, kZoneBegin), zone_before_);
}

}  // namespace

namespace {

// The operation in a batch, as the wizards and the agent plan it: the batch
// runs Prepare, Perform and Complete, and the operation answers its
// interface id and its weight.
TEST_F(ActivationOnDisk, RunsAsABatchOperation) {
    if (!ready_) return;
    {
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(ActivationFlag::WriteBoot);
        EXPECT_TRUE(op.Query<ActivateQLZOperation>());
        EXPECT_TRUE(op.Query<DaProcessor::Operation>());
        EXPECT_EQ(op->GetWeight(), kActivationWeight);
        Processor::AutoRef<Processor::Batch> batch = Processor::CreateBatch({});
        batch->AppendOperation(Processor::AutoRef<Processor::Operation>(op.Get()));
        EXPECT_EQ(batch->Run(), 0u);
        ASSERT_EQ(computer.Close(), "");
    }
    const std::vector<uint8_t> zone = ReadSector(img_, kZoneBegin);
    EXPECT_EQ(std::memcmp(zone.data() + kLoaderNameOffset, kZoneLoaderName, 11), 0);
    EXPECT_NE(ReadSector(img_, 0), mbr_before_);
}

}  // namespace

namespace {

// The installed zone boots: a second, active partition holds the probe
// sector; the activation gives sector 0 the storage model's code with the
// zone's record. Without a key the firmware's boot reaches the probe with
// the boot drive and its entry; with F11 pressed while the code waits, the
// zone's boot sector, which loads the kit's loader from the zone.
TEST_F(ActivationOnDisk, InstalledZoneBootsInTheEmulator) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"qemu-system-i386", "python3"})) return;
    if (access("/usr/share/seabios/bios-256k.bin", R_OK) != 0 &&
        access("/usr/share/seabios/bios.bin", R_OK) != 0)
        return TestSupport::Skip(
            "the emulator's firmware (SeaBIOS, package seabios) is not installed");
    constexpr uint64_t kActive = kZoneBegin + kZoneSectors;
    ASSERT_EQ(RunTool({"sfdisk", "--append", "--no-reread", "--no-tell-kernel", img_},
                      std::to_string(kActive) + ",20480,83,*\n")
                  .status,
              0);
    TestSupport::WriteAt(img_, kActive * 512, kProbe, sizeof kProbe);
    {
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        EXPECT_EQ(MakeOperation(ActivationFlag::WriteBoot)->Execute(nullptr), 0u);
        ASSERT_EQ(computer.Close(), "");
    }
    const std::vector<uint8_t> mbr = ReadSector(img_, 0);
    EXPECT_EQ(std::memcmp(mbr.data(), DefaultBootCode(), 426), 0);
    struct Case {
        const char* name;
        std::vector<std::string> key;
        const char* seen;
    } cases[] = {
        {"no key", {}, "PBR reached, DL=80, LBA=00020800\\n"},
        {"F11", {"--send-key", "f11"}, "F11.SYS started through the FAT32 entry\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {
            "python3", std::string(PROJECT_SOURCE_DIR) + "/testkit/guest/firmware_boot.py", img_,
            "--timeout", "60"};
        argv.insert(argv.end(), c.key.begin(), c.key.end());
        const auto r = RunTool(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("status=33\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("debugcon=") + c.seen + "\n"), std::string::npos) << r.out;
    }
}

}  // namespace

namespace {

std::string Narrow(const char16_t* s) {
    return std::string(s, s + std::char_traits<char16_t>::length(s));
}

// The mount manager of the kit discs: only the CD-ROM nodes of the
// platform root, no removable devices of the machine.
class DiscManager : public LinuxMountManager {
protected:
    void RemovableDeviceList(std::vector<std::string>* out) override { out->clear(); }
};

// A kit disc (an ISO image made by xorriso with the kit folder) in the
// first CD-ROM drive of a platform root, served by the device-control
// stand-in through fuseiso, and the activation's drive list pointed at the
// mount manager's root while the object lives. Made after the loop
// computer: the platform root hides the machine's device nodes.
class KitDisc {
public:
    // Why a disc cannot be served here; empty when it can.
    static std::string Unavailable() {
        if (!TestSupport::IsRoot()) return "fuse mounts need root";
        if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
        for (const char* t : {"xorriso", "fuseiso"})
            if (!TestSupport::HaveTool(t)) return TestSupport::MissingTool(t);
        return {};
    }
    // The kit's sources: the test loader as "trimvex.sys", a text of its
    // own for every other file.
    static std::string Content(const KitFile& k) {
        if (Narrow(k.source) == "trimvex.sys")
            return std::string(reinterpret_cast<const char*>(kTestLoader), sizeof kTestLoader);
        return "disc kit file " + Narrow(k.source) + "\n";
    }
    explicit KitDisc(const TestSupport::TempDir& tmp) : root_("activation-disc") {
        const std::string tree = tmp.File("disc");
        std::filesystem::create_directories(tree + "/" + Narrow(kKitFolder));
        for (const KitFile& k : kKitFiles)
            std::ofstream(tree + "/" + Narrow(kKitFolder) + "/" + Narrow(k.source),
                          std::ios::binary)
                << Content(k);
        const std::string iso = tmp.File("kit.iso");
        EXPECT_EQ(RunTool({"xorriso", "-outdev", iso, "-joliet", "on", "-rockridge", "on", "-map",
                           tree, "/", "-commit"})
                      .status,
                  0);
        std::filesystem::create_directories(root_.at("/mnt"));
        root_.write("/dev/sr0", "");
        std::filesystem::copy_file(iso, root_.at("/dev/sr0"),
                                   std::filesystem::copy_options::overwrite_existing);
        manager_.begin();
        SetActivationDriveList([this]() -> i_dir* { return manager_.RootDirectory(); });
    }
    ~KitDisc() {
        SetActivationDriveList([]() -> i_dir* { return nullptr; });
        manager_.unmount_all();
    }

private:
    TestSupport::PlatformRoot root_;
    DeviceControlStandIn control_;
    DiscManager manager_;
};

// The zone's copy of a kit target, through mtools.
std::string ZoneFile(const std::string& img, const KitFile& k, const TestSupport::TempDir& tmp) {
    const std::string zone = img + "@@" + std::to_string(kZoneBegin * 512);
    const std::string name = Narrow(k.target);
    const std::string out = tmp.File("out-" + name);
    const auto r = RunTool(
        {"mcopy", "-o", "-n", "-i", zone, k.in_menu_folder ? "::f11/" + name : "::" + name, out});
    if (r.status != 0) return "(missing)";
    return Slurp(out);
}

TEST_F(ActivationOnDisk, RecoveryFilesQueries) {
    if (!ready_) return;
    {
        // No disc; the zone holds the whole kit.
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        Processor::AutoRef<ActivateQLZOperation> op = CreateActivateQLZOperation();
        EXPECT_FALSE(op->RecoveryFilesOnMedium());
        EXPECT_TRUE(op->RecoveryFilesAvailable());
        ASSERT_EQ(computer.Close(), "");
    }
    // One kit file gone from the zone.
    const std::string zone = img_ + "@@" + std::to_string(kZoneBegin * 512);
    ASSERT_EQ(RunTool({"mdel", "-i", zone, "::f11/mouse.com"}).status, 0);
    const std::string before = Slurp(img_);
    {
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        Processor::AutoRef<ActivateQLZOperation> op = CreateActivateQLZOperation();
        EXPECT_FALSE(op->RecoveryFilesOnMedium());
        EXPECT_FALSE(op->RecoveryFilesAvailable()) << "the installed kit is not whole";
        const std::string why = KitDisc::Unavailable();
        if (why.empty()) {
            TestSupport::TempDir tmp;
            KitDisc disc(tmp);
            EXPECT_TRUE(op->RecoveryFilesOnMedium());
            EXPECT_TRUE(op->RecoveryFilesAvailable()) << "the kit is on the disc";
        }
        ASSERT_EQ(computer.Close(), "");
        if (!why.empty()) TestSupport::Skip("the kit disc: " + why);
    }
    EXPECT_TRUE(Slurp(img_) == before) << "the queries write nothing";
}

// The kit copied from the disc into a zone whose kit is not whole: every
// target equals its source on the disc, fsck.fat is clean and the zone
// boots to the disc's loader.
TEST_F(ActivationOnDisk, KitCopiedFromTheDisc) {
    if (!ready_) return;
    const std::string why = KitDisc::Unavailable();
    if (!why.empty()) return TestSupport::Skip(why);
    const std::string zone = img_ + "@@" + std::to_string(kZoneBegin * 512);
    ASSERT_EQ(RunTool({"mdel", "-i", zone, "::f11/kernel.dat"}).status, 0);
    TestSupport::TempDir tmp;
    {
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        {
            KitDisc disc(tmp);
            EXPECT_EQ(MakeOperation(ActivationFlag::WriteBoot)->Execute(nullptr), 0u);
        }
        ASSERT_EQ(computer.Close(), "");
    }
    for (const KitFile& k : kKitFiles) {
        SCOPED_TRACE(Narrow(k.target));
        EXPECT_TRUE(ZoneFile(img_, k, tmp) == KitDisc::Content(k));
    }
    ExpectFsckClean();
    const std::vector<uint8_t> boot = ReadSector(img_, kZoneBegin);
    EXPECT_EQ(std::memcmp(boot.data() + kLoaderNameOffset, kZoneLoaderName, 11), 0);
}

// A zone whose volume is in use refuses the lock: the run fails with the
// boot-sector text, neither the zone's boot sector nor sector 0 is
// written, and the zone is not left locked.
class RecordingCallback : public DaProcessor::CallbackDelegator {
public:
    void CommandError(void*, void*, uint32_t report, Common::Error e, uint8_t) override {
        reports.push_back(report);
        codes.push_back(e.Code());
    }
    std::vector<uint32_t> reports, codes;
};

TEST_F(ActivationOnDisk, RefusedLockFailsAndWritesNoBootSector) {
    if (!ready_) return;
    {
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        stddisk* d = LoopDisk();
        plain_disk* pd = as_plain(d);
        ASSERT_NE(pd, nullptr);
        holder* zone = nullptr;
        for_each_in_tree(pd->root, [&](holder* h) {
            if (h->is_partition() && h->start == kZoneBegin) zone = h;
        });
        ASSERT_NE(zone, nullptr);
        zone->attach_handler_ref(new TestSupport::InUseVolume(kZoneSectors));
        auto* recorder = new RecordingCallback;
        Processor::AutoRef<DaProcessor::Callback> held(recorder);
        RecordingCallback& callback = *recorder;
        Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(ActivationFlag::WriteBoot);
        op->SetCallback(recorder);
        EXPECT_EQ(op->Execute(nullptr), 1u);
        ASSERT_EQ(callback.codes.size(), 1u);
        EXPECT_EQ(callback.reports[0], kActivationErrorReport);
        EXPECT_EQ(callback.codes[0], uint32_t(InstallFailure::kWriteBootSector));
        EXPECT_EQ(Narrow(InstallFailureText(InstallFailure::kWriteBootSector)),
                  "Failed to write the boot sector.");
        for (uint32_t id : [] {
                 std::vector<uint32_t> ids;
                 da_set_param(P::kId, 0);
                 for (int g = 0; g < 100; ++g) {
                     da_set_param(P::kNextDisk, 0);
                     if (!da_get_param(P::kHolder)) break;
                     if (da_get_param(P::kIsPartition))
                         ids.push_back(uint32_t(da_get_param(P::kId)));
                 }
                 return ids;
             }()) {
            da_set_param(P::kId, id);
            EXPECT_EQ(da_get_param(P::kLock), 0u) << "no lock left on holder " << id;
        }
        ASSERT_EQ(computer.Close(), "");
    }
    EXPECT_EQ(ReadSector(img_, 0), mbr_before_);
    EXPECT_EQ(ReadSector(img_, kZoneBegin), zone_before_);
}

// An OEM run: the zone is the partition labelled "QORVANE SVC"; no
// settings file is written and no kit is copied, even with force_copy and
// a kit disc; the boot code and the record are.
TEST_F(ActivationOnDisk, OemRunWritesNoSettingsAndNoKit) {
    if (!ready_) return;
    if (!TestSupport::RequireTool("mlabel")) return;
    const std::string zone = img_ + "@@" + std::to_string(kZoneBegin * 512);
    ASSERT_EQ(RunTool({"mlabel", "-i", zone, "::QORVANE SVC"}).status, 0);
    // The OEM zone's files as they were before the run.
    TestSupport::TempDir tmp;
    std::vector<std::string> files_before;
    for (const KitFile& k : kKitFiles) files_before.push_back(ZoneFile(img_, k, tmp));
    const std::string why = KitDisc::Unavailable();
    {
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        std::unique_ptr<KitDisc> disc;
        if (why.empty()) disc = std::make_unique<KitDisc>(tmp);
        auto* recorder = new RecordingCallback;
        Processor::AutoRef<DaProcessor::Callback> held(recorder);
        Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(
            ActivationFlag::WriteBoot | ActivationFlag::Oem | ActivationFlag::ForceCopy);
        op->SetCallback(recorder);
        EXPECT_EQ(op->Execute(nullptr), 0u);
        EXPECT_EQ(recorder->codes, std::vector<uint32_t>{});
        disc.reset();
        ASSERT_EQ(computer.Close(), "");
    }
    for (size_t i = 0; i < std::size(kKitFiles); ++i) {
        SCOPED_TRACE(Narrow(kKitFiles[i].target));
        EXPECT_TRUE(ZoneFile(img_, kKitFiles[i], tmp) == files_before[i]) << "no kit copied";
    }
    const auto dir = RunTool({"mdir", "-b", "-i", zone, "::"});
    EXPECT_EQ(dir.out.find("0A0E3358"), std::string::npos) << "no settings file: " << dir.out;
    const std::vector<uint8_t> boot = ReadSector(img_, kZoneBegin);
    EXPECT_EQ(std::memcmp(boot.data() + kLoaderNameOffset, kZoneLoaderName, 11), 0);
    ExpectBootRecordWritten();
    ExpectFsckClean();
    if (!why.empty()) TestSupport::Skip("the kit disc of the force_copy check: " + why);
}

}  // namespace

namespace {

// Sector 0 stays byte for byte with keep_mbr, and when the record already
// points at a partition that carries the boot manager's loader files (the
// zone itself here: a record of an earlier run, its extra byte changed so
// that a rewrite would show, and trimvex.sys with trimvex/bootsect.sys put
// by mtools). The zone's boot sector gets the loader either way. The
// loader check answers true only in the second case.
TEST_F(ActivationOnDisk, SectorZeroKeptWithKeepMbrOrLoaderOnThePointedPartition) {
    if (!ready_) return;
    const std::string zone = img_ + "@@" + std::to_string(kZoneBegin * 512);
    for (const bool loader_case : {false, true}) {
        SCOPED_TRACE(loader_case ? "loader files on the pointed partition" : "keep_mbr");
        if (loader_case) {
            {
                TestSupport::LoopComputer computer(img_);
                ASSERT_TRUE(computer.Ok()) << computer.Why();
                ASSERT_EQ(MakeOperation(ActivationFlag::WriteBoot)->Execute(nullptr), 0u);
                ASSERT_EQ(computer.Close(), "");
            }
            std::vector<uint8_t> mbr = ReadSector(img_, 0);
            ASSERT_EQ(mbr[435], 'A');
            mbr[435] = 'B';
            mbr[437] = uint8_t(mbr[437] - 1);
            TestSupport::WriteAt(img_, 0, mbr.data(), mbr.size());
            TestSupport::TempDir tmp;
            ASSERT_EQ(RunTool({"mmd", "-i", zone, "::trimvex"}).status, 0);
            ASSERT_EQ(
                RunTool({"mcopy", "-i", zone, tmp.Write("trimvex.sys", "loader"), "::trimvex.sys"})
                    .status,
                0);
            ASSERT_EQ(RunTool({"mcopy", "-i", zone, tmp.Write("bootsect.sys", "boot sector"),
                               "::trimvex/bootsect.sys"})
                          .status,
                      0);
        }
        const std::vector<uint8_t> before = ReadSector(img_, 0);
        {
            TestSupport::LoopComputer computer(img_);
            ASSERT_TRUE(computer.Ok()) << computer.Why();
            // The check the wizards ask by: the loader files on the pointed
            // partition, and nothing before the record is there.
            EXPECT_EQ(LoaderAlreadyOnSystem(), loader_case);
            const uint32_t flags =
                ActivationFlag::WriteBoot | (loader_case ? 0u : uint32_t(ActivationFlag::KeepMbr));
            EXPECT_EQ(MakeOperation(flags)->Execute(nullptr), 0u);
            ASSERT_EQ(computer.Close(), "");
        }
        EXPECT_EQ(ReadSector(img_, 0), before) << "sector 0 not written";
        const std::vector<uint8_t> boot = ReadSector(img_, kZoneBegin);
        EXPECT_EQ(std::memcmp(boot.data() + kLoaderNameOffset, kZoneLoaderName, 11), 0);
    }
}

}  // namespace

namespace {

// What a run tells: its trace events (start, then success or failure, each
// with its level, module 100 and code; none of the two after a cancel) and
// the progress records it hands the sink, by kind, percentage and text.
class RecordingProgress : public Processor::Progress {
    PROCESSOR_IMPLEMENTS(Processor::Progress)
public:
    explicit RecordingProgress(ActivateQLZOperation* cancel_on_activating = nullptr)
        : op_(cancel_on_activating) {}
    bool SetProgress(const Processor::SimpleProgress& p) override {
        records.push_back(std::to_string(p.flags) + "/" + std::to_string(p.percentage) + " " +
                          p.first.ToUtf8());
        if (op_ && p.first.compare(Processor::String(u"Activating Qorvane Wakemend...")) == 0)
            op_->Cancel();
        return true;
    }
    std::vector<std::string> records;

private:
    ActivateQLZOperation* op_;
};

// Only the activation's own events (module 100) count; the layer below
// traces under its own modules.
std::vector<std::string> ActivationEvents(ScriptTest::TraceCapture& trace) {
    std::vector<std::string> out;
    for (const std::string& e : trace.Take())
        if (e.find("/100/") != std::string::npos) out.push_back(e);
    return out;
}

TEST_F(ActivationOnDisk, TracesAndProgressOfEachOutcome) {
    if (!ready_) return;
    struct Case {
        const char* name;
        uint32_t flags;
        bool no_boot_disk;  // the zone's disk is BIOS disk 0x81
        bool cancel;        // cancelled when the disk writes are announced
        uint32_t result;
        std::vector<std::string> events;
        std::vector<std::string> progress;
    };
    const Case cases[] = {
        {"activation",
         ActivationFlag::WriteBoot,
         false,
         false,
         0u,
         {"2/100/124 Activating Qorvane Wakemend...",
          "2/100/125 Qorvane Wakemend was successfully activated."},
         {"3/0 Searching for Qorvane Lockzone...", "3/20 Activating Qorvane Wakemend...",
          "2/100 "}},
        {"activation keeping the master boot record",
         ActivationFlag::WriteBoot | ActivationFlag::KeepMbr,
         false,
         false,
         0u,
         {"2/100/124 Activating Qorvane Wakemend...",
          "2/100/125 Qorvane Wakemend was successfully activated. Please add Qorvane Wakemend "
          "to your boot loader."},
         {"3/0 Searching for Qorvane Lockzone...", "3/20 Activating Qorvane Wakemend...",
          "2/100 "}},
        {"preparation",
         0u,
         false,
         false,
         0u,
         {"2/100/124 Preparing Qorvane Wakemend...",
          "2/100/125 Qorvane Wakemend was successfully prepared."},
         {"3/0 Searching for Qorvane Lockzone...", "2/100 "}},
        // Without a callback the failed step is a trace of its own code.
        {"no disk 0x80",
         ActivationFlag::WriteBoot,
         true,
         false,
         1u,
         {"2/100/124 Activating Qorvane Wakemend...",
          "4/100/130 Disk is not accessible when booting your computer.",
          "4/100/126 Failed to activate Qorvane Wakemend."},
         {"3/0 Searching for Qorvane Lockzone..."}},
        {"cancelled",
         ActivationFlag::WriteBoot,
         false,
         true,
         2u,
         {"2/100/124 Activating Qorvane Wakemend..."},
         {"3/0 Searching for Qorvane Lockzone...", "3/20 Activating Qorvane Wakemend..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::WriteAt(img_, 0, mbr_before_.data(), mbr_before_.size());
        TestSupport::WriteAt(img_, kZoneBegin * 512, zone_before_.data(), zone_before_.size());
        TestSupport::LoopComputer computer(img_);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        if (c.no_boot_disk) {
            stddisk* d = LoopDisk();
            ASSERT_NE(d, nullptr);
            d->bios_emulation = 0;
            d->bios_number = 0x81;
        }
        Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(c.flags);
        auto* recorder = new RecordingProgress(c.cancel ? op.Get() : nullptr);
        Processor::AutoRef<Processor::Progress> progress(
            static_cast<Processor::Progress*>(recorder));
        ScriptTest::TraceCapture trace;
        EXPECT_EQ(op->Execute(progress), c.result);
        EXPECT_EQ(ActivationEvents(trace), c.events);
        EXPECT_EQ(recorder->records, c.progress);
        ASSERT_EQ(computer.Close(), "");
    }
    // A kit file gone from the zone and no disc: the kit copy is announced
    // after the search and fails the run with its own trace.
    ASSERT_EQ(
        RunTool({"mdel", "-i", img_ + "@@" + std::to_string(kZoneBegin * 512), "::f11/mouse.com"})
            .status,
        0);
    TestSupport::LoopComputer computer(img_);
    ASSERT_TRUE(computer.Ok()) << computer.Why();
    Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(ActivationFlag::WriteBoot);
    auto* recorder = new RecordingProgress;
    Processor::AutoRef<Processor::Progress> progress(static_cast<Processor::Progress*>(recorder));
    ScriptTest::TraceCapture trace;
    EXPECT_EQ(op->Execute(progress), 1u);
    EXPECT_EQ(ActivationEvents(trace),
              (std::vector<std::string>{"2/100/124 Activating Qorvane Wakemend...",
                                        "4/100/131 Failed to copy files to Qorvane Lockzone.",
                                        "4/100/126 Failed to activate Qorvane Wakemend."}));
    EXPECT_EQ(recorder->records,
              (std::vector<std::string>{"3/0 Searching for Qorvane Lockzone...",
                                        "3/20 Updating files in Qorvane Lockzone..."}));
    ASSERT_EQ(computer.Close(), "");
}

// The description the batch shows for each kind of run.
TEST(ActivationTexts, DescriptionFollowsTheFlags) {
    struct Case {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {ActivationFlag::WriteBoot, "<bold>Activate Qorvane Wakemend</bold>"},
        {0u, "<bold>Activate Qorvane Wakemend</bold>"},
        {ActivationFlag::PrepareOnly, "<bold>Prepare Qorvane Lockzone</bold>"},
        {ActivationFlag::PrepareOnly | ActivationFlag::ChangePassword,
         "<bold>Change password for Qorvane Lockzone</bold>"},
        {ActivationFlag::WriteBoot | ActivationFlag::ChangePassword,
         "<bold>Change password for Qorvane Lockzone</bold>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Processor::AutoRef<ActivateQLZOperation> op = CreateActivateQLZOperation();
        EXPECT_EQ(op->GetFlags(), 0u) << "a new operation has no flags";
        op->SetFlags(c.flags);
        Processor::AutoRef<DaProcessor::Operation> da = op.Query<DaProcessor::Operation>();
        ASSERT_TRUE(da);
        Processor::String text;
        da->Describe(text);
        EXPECT_EQ(text.ToUtf8(), c.text);
    }
}

}  // namespace

namespace {

// The OEM zone is a FAT partition: an ext2 partition in front of it that
// carries the same label (mkfs.ext2 -L) is passed over. The run patches
// the FAT zone's boot sector and points the record at it; the ext2
// partition keeps every byte and e2fsck finds it clean.
TEST_F(ActivationOnDisk, OemZoneIsTheFirstFatPartitionOfItsLabel) {
    if (!ready_) return;
    if (!TestSupport::RequireTools({"mkfs.ext2", "e2fsck"})) return;
    constexpr uint64_t kExtBegin = 2048, kExtSectors = 20480;
    constexpr uint64_t kFatBegin = kExtBegin + kExtSectors, kFatSectors = 131072;
    const std::string img = TestSupport::MakeImage("activation-oem.img", 100ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(
        img, "label: dos\n" + std::to_string(kExtBegin) + "," + std::to_string(kExtSectors) +
                 ",83\n" + std::to_string(kFatBegin) + "," + std::to_string(kFatSectors) + ",c\n"));
    ASSERT_EQ(
        RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-L", "QORVANE SVC", "-E",
                 "offset=" + std::to_string(kExtBegin * 512), img, std::to_string(kExtSectors / 2)})
            .status,
        0);
    ASSERT_EQ(RunTool({"mkfs.fat", "-F", "32", "-s", "1", "-n", "QORVANE SVC", "-h",
                       std::to_string(kFatBegin), "--offset", std::to_string(kFatBegin), img,
                       std::to_string(kFatSectors / 2)})
                  .status,
              0);
    const std::string image_before = Slurp(img);
    const std::vector<uint8_t> fat_before = ReadSector(img, kFatBegin);
    {
        TestSupport::LoopComputer computer(img);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        auto* recorder = new RecordingCallback;
        Processor::AutoRef<DaProcessor::Callback> held(recorder);
        Processor::AutoRef<ActivateQLZOperation> op =
            MakeOperation(ActivationFlag::WriteBoot | ActivationFlag::Oem);
        op->SetCallback(recorder);
        EXPECT_EQ(op->Execute(nullptr), 0u);
        EXPECT_EQ(recorder->codes, std::vector<uint32_t>{});
        ASSERT_EQ(computer.Close(), "");
    }
    const std::string image_after = Slurp(img);
    EXPECT_TRUE(image_after.compare(kExtBegin * 512, kExtSectors * 512, image_before,
                                    kExtBegin * 512, kExtSectors * 512) == 0)
        << "the ext2 partition is not touched";
    TestSupport::TempDir tmp;
    const std::string ext = tmp.File("ext.img");
    ASSERT_EQ(
        RunTool({"dd", "if=" + img, "of=" + ext, "bs=512", "skip=" + std::to_string(kExtBegin),
                 "count=" + std::to_string(kExtSectors), "status=none"})
            .status,
        0);
    const auto fsck = RunTool({"e2fsck", "-fn", ext});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::vector<uint8_t> fat = ReadSector(img, kFatBegin);
    const BootSector expected = PatchZoneBootSector(fat_before.data());
    EXPECT_TRUE(std::equal(fat.begin(), fat.end(), expected.begin()));
    const std::vector<uint8_t> mbr = ReadSector(img, 0);
    const extension_record r = parse_extension_record(mbr.data(), false, 63, 254);
    EXPECT_TRUE(r.valid && r.has_reference);
    EXPECT_EQ(r.sector, kFatBegin);
}

}  // namespace

namespace {

// A run without the OEM flag works in the Lockzone only. A service
// partition ("QORVANE SVC", FAT16, made by mkfs.fat) in front of the
// Lockzone is a place as well, but the prepared settings file goes into
// the Lockzone and the service partition keeps every byte; once the
// Lockzone is gone (sfdisk --delete) the activation fails with "Failed to
// find Qorvane Lockzone." and writes nothing at all.
TEST_F(ActivationOnDisk, OnlyTheLockzoneTakesANonOemRun) {
    if (!ready_) return;
    constexpr uint64_t kSvcBegin = 2048, kSvcSectors = 32768;
    constexpr uint64_t kLzBegin = kSvcBegin + kSvcSectors, kLzSectors = 131072;
    const std::string img = TestSupport::MakeImage("activation-places.img", 90ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(
        img, "label: dos\n" + std::to_string(kSvcBegin) + "," + std::to_string(kSvcSectors) +
                 ",6\n" + std::to_string(kLzBegin) + "," + std::to_string(kLzSectors) + ",bc\n"));
    ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", "-n", "QORVANE SVC", "-h", std::to_string(kSvcBegin),
                       "--offset", std::to_string(kSvcBegin), img, std::to_string(kSvcSectors / 2)})
                  .status,
              0);
    ASSERT_EQ(RunTool({"mkfs.fat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "-h",
                       std::to_string(kLzBegin), "--offset", std::to_string(kLzBegin), img,
                       std::to_string(kLzSectors / 2)})
                  .status,
              0);
    const std::string svc = img + "@@" + std::to_string(kSvcBegin * 512);
    const std::string lz = img + "@@" + std::to_string(kLzBegin * 512);
    const std::string before = Slurp(img);
    {
        TestSupport::LoopComputer computer(img);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        EXPECT_EQ(MakeOperation(0)->Execute(nullptr), 0u);
        ASSERT_EQ(computer.Close(), "");
    }
    const std::string after = Slurp(img);
    EXPECT_TRUE(after.compare(0, kLzBegin * 512, before, 0, kLzBegin * 512) == 0)
        << "sector 0 and the service partition are not touched";
    EXPECT_NE(RunTool({"mdir", "-b", "-i", lz, "::"}).out.find("0A0E3358"), std::string::npos);
    EXPECT_EQ(RunTool({"mdir", "-b", "-i", svc, "::"}).out.find("0A0E3358"), std::string::npos);

    ASSERT_EQ(
        RunTool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--delete", img, "2"}).status,
        0);
    const std::string without_zone = Slurp(img);
    {
        TestSupport::LoopComputer computer(img);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        auto* recorder = new RecordingCallback;
        Processor::AutoRef<DaProcessor::Callback> held(recorder);
        Processor::AutoRef<ActivateQLZOperation> op = MakeOperation(ActivationFlag::WriteBoot);
        op->SetCallback(recorder);
        EXPECT_FALSE(op->RecoveryFilesAvailable()) << "a service partition holds no installed kit";
        EXPECT_EQ(op->Execute(nullptr), 1u);
        EXPECT_EQ(recorder->codes, std::vector<uint32_t>{uint32_t(InstallFailure::kZoneNotFound)});
        ASSERT_EQ(computer.Close(), "");
    }
    EXPECT_TRUE(Slurp(img) == without_zone) << "nothing is written";
}

}  // namespace
