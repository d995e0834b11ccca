// GRUB legacy as Debian's grub installs it (grub --batch over a device map
// naming the image): an ext2 /boot with stage1, stage2, e2fs_stage1_5 and a
// menu.lst; stage 2 installed alone (install with the d flag) or through an
// embedded stage 1.5 (setup). The facts are recorded, the /boot partition
// is restored 4096 sectors further on (a new table by sfdisk, the volume's
// sectors at the new start, the old place and the sectors after the MBR
// blank), the disk and partition marked as restored from the recorded ones
// as a restore marks them, and GRUB repaired.
//
// The oracle is the same grub command run again on a copy of the restored
// image: the MBR and the first sector of stage 2 (or the embedded stage 1.5)
// must be what it writes. A second repair writes nothing. The guest test
// boots the repaired disk with the emulator's firmware to GRUB's menu.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/trace.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/ordo/cfg_os/boot_restore.h"
#include "products/ordo/cfg_os/grub_info.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace ordo;
using namespace TestSupport;
namespace P = DaParam;

namespace {

constexpr uint64_t kOldStart = 2048;
constexpr uint64_t kNewStart = 6144;
constexpr uint64_t kSize = 16384;
constexpr const char* kTitle = "Restored system on its new place";

enum class Install { kStage2Alone, kEmbeddedStage15 };

std::string Tool(const std::vector<std::string>& argv, const std::string& input = {}) {
    Platform::RunResult r = RunTool(argv, input);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err << r.out;
    return r.out + r.err;
}

std::vector<uint8_t> Sectors(const std::string& img, uint64_t first, uint64_t count) {
    std::vector<uint8_t> all = ReadFile(img);
    return std::vector<uint8_t>(all.begin() + long(first * 512),
                                all.begin() + long((first + count) * 512));
}

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
           uint32_t(d[at + 3]) << 24;
}

// Runs grub's own install on the image; the partition is the first of the
// disk wherever it starts.
void RunGrub(const TempDir& tmp, const std::string& img, Install how) {
    const std::string map = tmp.File("device.map");
    {
        std::ofstream m(map, std::ios::trunc);
        m << "(hd0) " << img << "\n";
    }
    std::string script = "root (hd0,0)\n";
    if (how == Install::kStage2Alone)
        script +=
            "install (hd0,0)/boot/grub/stage1 d (hd0) (hd0,0)/boot/grub/stage2 p "
            "(hd0,0)/boot/grub/menu.lst\n";
    else
        script += "setup (hd0)\n";
    script += "quit\n";
    const std::string out = Tool({"grub", "--batch", "--no-floppy", "--device-map=" + map}, script);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

class GrubLegacyOverImages : public LayerTest {
protected:
    void SetUp() override {
        // Taken first: TearDown puts it back after a skip too.
        previous_ = DaProcessor::FsRegistry();
        if (!RequireTools({"grub", "sfdisk", "mke2fs"})) GTEST_SKIP();
        for (const char* dir : {"/usr/lib/grub/i386-pc", "/usr/lib/grub/x86_64-pc"})
            if (access((std::string(dir) + "/stage2").c_str(), R_OK) == 0) stages_ = dir;
        if (stages_.empty()) {
            Skip("GRUB legacy's stage files (package grub-legacy) are not installed");
            GTEST_SKIP();
        }
        DaProcessor::SetFsRegistry(&registry_);
    }
    void TearDown() override {
        LayerTest::TearDown();
        DaProcessor::SetFsRegistry(previous_);
    }

    // The disk with GRUB installed the given way; its /boot volume at
    // kOldStart.
    std::string MakeGrubDisk(const std::string& name, Install how) {
        const std::string img = tmp_.File(name);
        EXPECT_TRUE(MakeImageFile(img, 32ull << 20));
        EXPECT_TRUE(Sfdisk(img,
                           "label: dos\nlabel-id: 0x0B0071E5\nstart=2048, size=16384, "
                           "type=83, bootable\n"));
        const std::string root = tmp_.File(name + ".root");
        for (const std::string& d : {root, root + "/boot", root + "/boot/grub"})
            ::mkdir(d.c_str(), 0755);
        for (const char* f : {"stage1", "stage2", "e2fs_stage1_5"})
            Tool({"cp", stages_ + "/" + f, root + "/boot/grub/" + f});
        tmp_.Write(name + ".root/boot/grub/menu.lst", std::string("timeout 30\ntitle ") + kTitle +
                                                          "\nroot (hd0,0)\nkernel /boot/vmlinuz\n");
        const std::string fs = tmp_.File(name + ".fs");
        EXPECT_TRUE(MakeImageFile(fs, kSize * 512));
        // 128-byte inodes: the image engine keeps such an ext2 volume as a
        // file system (one of 256-byte inodes goes in as plain sectors, and
        // an archive then shows no file system to find stage 2 on).
        Tool({"mke2fs", "-q", "-F", "-b", "1024", "-I", "128", "-d", root, fs});
        const std::vector<uint8_t> bytes = ReadFile(fs);
        WriteAt(img, kOldStart * 512, bytes.data(), bytes.size());
        RunGrub(tmp_, img, how);
        return img;
    }

    // Records, restores the volume to kNewStart, repairs. Answers the
    // image as the repair left it.
    void RecordRestoreRepair(const std::string& img) {
        auto grub = create_grub_info();
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        const da_value old_disk = da_get_param(P::kCurDisk);
        const std::vector<uint32_t> old_parts = PartitionIds();
        ASSERT_EQ(old_parts.size(), 1u);
        {
            auto ws = create_computers_workspace();
            auto c = ws->computers()->current();
            auto d = c->disks()->current();
            grub->AddGrubInfo(*c, *d);
        }
        da_shutdown();

        // The restore: the volume's sectors at the new start under a new
        // table; nothing of the old place and no boot code after the MBR
        // is left.
        const std::vector<uint8_t> volume = Sectors(img, kOldStart, kSize);
        const std::vector<uint8_t> blank(kNewStart * 512 - 512, 0);
        WriteAt(img, 512, blank.data(), blank.size());
        WriteAt(img, kNewStart * 512, volume.data(), volume.size());
        ASSERT_TRUE(Sfdisk(img,
                           "label: dos\nlabel-id: 0x0B0071E5\nstart=6144, size=16384, "
                           "type=83, bootable\n"));
        ASSERT_EQ(SfdiskEntries(img).at(0).start, kNewStart);
        restored_ = ReadFile(img);

        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "repair" : "second repair");
            ASSERT_TRUE(Open({img}));
            ASSERT_TRUE(SelectDisk(1));
            da_set_param(P::kDiskRestored, old_disk);
            const std::vector<uint32_t> parts = PartitionIds();
            ASSERT_EQ(parts.size(), 1u);
            da_set_param(P::kId, parts[0]);
            da_set_param(P::kRestored, old_parts[0]);
            ASSERT_EQ(da_get_param(P::kError), 0u);
            const std::vector<uint8_t> before = ReadFile(img);
            {
                auto ws = create_computers_workspace();
                auto c = ws->computers()->current();
                auto d = c->disks()->current();
                grub->RestoreGrubInfo(*c, *d);
            }
            da_shutdown();
            if (pass == 1) {
                EXPECT_EQ(DifferingSectors(before, ReadFile(img)), std::vector<uint64_t>{})
                    << "nothing differs: nothing written";
            }
        }
    }

    // What grub itself writes on a copy of the restored image.
    std::string Oracle(const std::string& name, Install how) {
        const std::string copy =
            tmp_.Write(name + ".oracle", std::string(restored_.begin(), restored_.end()));
        RunGrub(tmp_, copy, how);
        return copy;
    }

    TypeRegistry registry_;
    DaProcessor::FsProcessorRegistry* previous_ = nullptr;
    TempDir tmp_;
    std::string stages_;
    std::vector<uint8_t> restored_;
};

TEST_F(GrubLegacyOverImages, Stage2AloneIsPointedAtItsNewSectors) {
    const std::string img = MakeGrubDisk("s2.img", Install::kStage2Alone);
    const std::vector<uint8_t> mbr = Sectors(img, 0, 1);
    ASSERT_EQ(mbr[0x40], 0x80) << "the d flag names the disk";
    const uint32_t s2_old = Le32(mbr, 0x44);
    ASSERT_GT(s2_old, kOldStart);
    RecordRestoreRepair(img);
    const std::string oracle = Oracle("s2.img", Install::kStage2Alone);

    const std::vector<uint8_t> want_mbr = Sectors(oracle, 0, 1);
    const std::vector<uint8_t> got_mbr = Sectors(img, 0, 1);
    EXPECT_EQ(want_mbr[0x40], got_mbr[0x40]);
    const uint32_t s2 = Le32(want_mbr, 0x44);
    EXPECT_EQ(s2, s2_old + (kNewStart - kOldStart));
    EXPECT_EQ(Le32(got_mbr, 0x44), s2);
    EXPECT_EQ(got_mbr, want_mbr) << "the MBR is what grub writes";
    const std::vector<uint8_t> want_first = Sectors(oracle, s2, 1);
    const std::vector<uint8_t> got_first = Sectors(img, s2, 1);
    EXPECT_EQ(Le32(got_first, 0x1F0), Le32(want_first, 0x1F0));
    EXPECT_EQ(Le32(got_first, 0x1F8), Le32(want_first, 0x1F8));
    EXPECT_EQ(got_first, want_first) << "stage 2's first sector is what grub writes";
    const std::vector<DumpEntry> table = SfdiskEntries(img);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].start, kNewStart) << "the restored table stays";
    EXPECT_EQ(table[0].size, kSize);
}

TEST_F(GrubLegacyOverImages, EmbeddedStage15ComesBackAfterTheMbr) {
    const std::string img = MakeGrubDisk("s15.img", Install::kEmbeddedStage15);
    const std::vector<uint8_t> mbr = Sectors(img, 0, 1);
    ASSERT_EQ(mbr[0x40], 0xFF) << "setup leaves the boot disk to the firmware";
    const std::vector<uint8_t> embedded = Sectors(img, 1, 62);
    RecordRestoreRepair(img);
    const std::string oracle = Oracle("s15.img", Install::kEmbeddedStage15);
    EXPECT_EQ(Sectors(img, 0, 1), Sectors(oracle, 0, 1));
    EXPECT_EQ(Sectors(img, 1, 62), Sectors(oracle, 1, 62)) << "the embedded stage 1.5 is back";
    EXPECT_EQ(Sectors(img, 1, 62), embedded);
}

// What the emulator's firmware shows on the text screen after booting the
// image (empty when it shows nothing).
std::string Screen(const std::string& img) {
    const Platform::RunResult r =
        RunTool({"python3", std::string(PROJECT_SOURCE_DIR) + "/testkit/guest/firmware_boot.py",
                 img, "--timeout", "10", "--screen-text", kTitle});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("screen=", 0) == 0) return line.substr(7);
    return {};
}

// Whether the emulator and its firmware are there (a skip names what is
// missing).
bool RequireFirmwareBoot() {
    if (!RequireTools({"qemu-system-i386", "python3"})) return false;
    if (access("/usr/share/seabios/bios-256k.bin", R_OK) != 0 &&
        access("/usr/share/seabios/bios.bin", R_OK) != 0) {
        Skip("the emulator's firmware (SeaBIOS, package seabios) is not installed");
        return false;
    }
    return true;
}

// The repaired disks boot to GRUB's menu; the restored one unrepaired does
// not (the check sees the difference).
class GrubLegacyGuest : public GrubLegacyOverImages {
protected:
    void SetUp() override {
        GrubLegacyOverImages::SetUp();
        if (IsSkipped()) return;
        if (!RequireFirmwareBoot()) GTEST_SKIP();
    }
};

TEST_F(GrubLegacyGuest, TheRepairedDiskBootsToTheMenu) {
    for (Install how : {Install::kStage2Alone, Install::kEmbeddedStage15}) {
        const std::string name = how == Install::kStage2Alone ? "boot-s2.img" : "boot-s15.img";
        SCOPED_TRACE(name);
        const std::string img = MakeGrubDisk(name, how);
        RecordRestoreRepair(img);
        const std::string unrepaired =
            tmp_.Write(name + ".unrepaired", std::string(restored_.begin(), restored_.end()));
        EXPECT_EQ(Screen(unrepaired).find(kTitle), std::string::npos)
            << "the restored disk without the repair shows no menu";
        const std::string screen = Screen(img);
        EXPECT_NE(screen.find(kTitle), std::string::npos) << screen;
        EXPECT_NE(screen.find("GNU GRUB"), std::string::npos) << screen;
    }
}

}  // namespace

namespace {

// The /boot partition moved on the machine's own disk (a loop device
// behind a platform root that shows only it) through a disk-administration
// commit with the boot-restore hook the programs install: the layer's own
// file-system registry and processors carry the ext2 volume, and the hook
// records GRUB before the plan runs and repairs it afterwards. The oracle
// is grub run again on a copy of what the commit left.
class GrubLegacyLocalCommit : public GrubLegacyOverImages {
protected:
    void SetUp() override {
        GrubLegacyOverImages::SetUp();
        if (IsSkipped()) return;
        if (!RequireLoopDevices()) GTEST_SKIP();
        // The registry the layer installs for itself (the type stand-in
        // describes nothing, so no change of a partition could be placed).
        DaProcessor::SetFsRegistry(nullptr);
        DaProcessor::SetPartitionProcessor(&engine_);
        install_boot_restore();
    }
    void TearDown() override {
        DaProcessor::SetBootRestoreMaker(nullptr);
        DaProcessor::SetPartitionProcessor(nullptr);
        GrubLegacyOverImages::TearDown();
    }

    // Moves the only partition to the first cylinder at or after `at` and
    // commits with the hook; answers the start the layer placed it at (0
    // after a failure).
    uint64_t MoveAndCommit(const std::string& img, uint64_t at) {
        LoopDevice loop(img, {.partscan = true});
        EXPECT_TRUE(loop.Ok()) << loop.Why();
        if (!loop.Ok()) return 0;
        PlatformRoot root("grub-commit");
        root.show_devices({loop.Device()});
        root.write("/boot/grub/device.map", "(hd0) " + loop.Device() + "\n");
        da_init(DaInit::kJournal);
        // Opening the computer analyses its partitions: without it no file
        // system is known and a change is refused as unusable.
        da_set_param(P::kOpenLocal, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        EXPECT_EQ(da_get_param(P::kComputerLocal), 1u);
        da_set_param(P::kDiskNum, 1);
        const std::vector<uint32_t> parts = PartitionIds();
        EXPECT_EQ(parts.size(), 1u);
        if (parts.size() != 1) return 0;
        da_set_param(P::kId, parts[0]);
        EXPECT_EQ(da_get_param(P::kFs), uint64_t(DaFs::kExt2));
        da_set_param(P::kBegin, at);
        EXPECT_EQ(da_get_param(P::kError), 0u) << "the move is placed";
        da_set_param(P::kSize, kSize);
        const uint64_t placed = da_get_param(P::kBegin);
        da_set_param(P::kFlush, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        const DaProcessor::CommitResult r = DaProcessor::da_api_boot_restore_run();
        EXPECT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        da_shutdown();
        const std::string left = loop.Detach();
        EXPECT_EQ(left, "");
        return r.ok && left.empty() ? placed : 0;
    }
    RegisteredProcessors processors_;
    DaProcessor::EnginePartitionProcessor engine_;
};

TEST_F(GrubLegacyLocalCommit, TheHookRepairsGrubAfterTheBootPartitionMoved) {
    for (Install how : {Install::kStage2Alone, Install::kEmbeddedStage15}) {
        const bool alone = how == Install::kStage2Alone;
        SCOPED_TRACE(alone ? "stage 2 alone" : "embedded stage 1.5");
        const std::string name = alone ? "commit-s2.img" : "commit-s15.img";
        const std::string img = MakeGrubDisk(name, how);
        const std::vector<uint8_t> mbr = Sectors(img, 0, 1);
        const std::vector<uint8_t> track = Sectors(img, 1, 62);
        const uint64_t placed = MoveAndCommit(img, 2 * 16065);
        ASSERT_GT(placed, kOldStart) << "the partition moved";
        const std::vector<DumpEntry> table = SfdiskEntries(img);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].start, placed) << "the table holds the new place";
        const std::vector<uint8_t> left = ReadFile(img);
        restored_ = left;
        const std::string oracle = Oracle(name, how);
        const std::vector<uint8_t> got_mbr = Sectors(img, 0, 1);
        EXPECT_EQ(got_mbr, Sectors(oracle, 0, 1)) << "the MBR is what grub writes";
        if (alone) {
            // The processor may lay the volume out anew: stage 2 lies in
            // the partition at its new place, wherever grub finds it.
            const uint32_t s2 = Le32(got_mbr, 0x44);
            EXPECT_NE(s2, Le32(mbr, 0x44));
            EXPECT_GE(s2, placed);
            EXPECT_LT(s2, placed + table[0].size);
            EXPECT_EQ(Sectors(img, s2, 1), Sectors(oracle, s2, 1))
                << "stage 2's first sector is what grub writes";
        } else {
            EXPECT_EQ(std::vector<uint8_t>(got_mbr.begin(), got_mbr.begin() + 0x1B8),
                      std::vector<uint8_t>(mbr.begin(), mbr.begin() + 0x1B8))
                << "the boot code of an embedded stage 1.5 does not change";
            EXPECT_EQ(Sectors(img, 1, 62), track);
            EXPECT_EQ(Sectors(img, 1, 62), Sectors(oracle, 1, 62));
        }
    }
}

}  // namespace
namespace {

uint32_t RunInBatch(DaProcessor::OperationImpl* op) {
    Processor::AutoRef<DaProcessor::Operation> ref(static_cast<DaProcessor::Operation*>(op));
    Processor::AutoRef<Processor::Batch> batch =
        Processor::CreateBatch(Processor::AutoRef<Processor::Interface>());
    batch->AppendOperation(Processor::AutoRef<Processor::Operation>(ref));
    return batch->Run();
}

// The GRUB disk imaged by the backup operation, then restored from the
// archive onto a blank disk of the machine (a loop device behind a
// platform root), the /boot partition at another start and the boot code
// from the archive's disk, as the restore wizard plans a disk: the restore
// operation's batch commits the plan, and with it the hook.
class GrubLegacyRestoreCommit : public GrubLegacyLocalCommit {
protected:
    void BackUp(const std::string& img, const std::string& archive) {
        da_use_emulated_images({img});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        auto* op = new Tessarin::Backup;
        Processor::AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        const std::string text = "<backup><source disk=\"1\"/><archive><file>" + archive +
                                 "</file></archive><quiet message=\"all\"/></backup>\n";
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        ASSERT_TRUE(Processor::ParseXmlStream(doc, source, line, column));
        ASSERT_EQ(script.Parse(*doc.Root()), Processor::ParseResult::Done);
        EXPECT_EQ(RunInBatch(op), 0u) << "the backup";
        da_shutdown();
    }

    // Answers the start the restored partition was placed at (0 after a
    // failure).
    uint64_t RestoreOnto(const std::string& archive, const std::string& target, uint64_t at) {
        LoopDevice loop(target, {.partscan = true});
        EXPECT_TRUE(loop.Ok()) << loop.Why();
        if (!loop.Ok()) return 0;
        PlatformRoot root("grub-restore");
        root.show_devices({loop.Device()});
        root.write("/boot/grub/device.map", "(hd0) " + loop.Device() + "\n");
        da_init(DaInit::kJournal);
        da_set_param(P::kOpenLocal, 0);
        EXPECT_EQ(da_get_param(P::kComputerLocal), 1u);
        const da_value local = da_get_param(P::kComputer);
        da_set_param(P::kDiskNum, 1);
        const da_value target_disk = da_get_param(P::kCurDisk);
        EXPECT_NE(target_disk, 0u);
        auto* op = new Tessarin::Restore;
        Processor::AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        posix_dir dir(tmp_.Path());
        EXPECT_TRUE(op->OpenArchiveFile(Processor::String::FromUtf8(archive), &dir));
        EXPECT_EQ(op->OpenForReading(), DaProcessor::kOpened);
        const da_value computer = op->GetComputerId(nullptr);
        EXPECT_NE(computer, 0u);
        // The recorded disk and its one partition, looked up outside the plan.
        da_set_param(P::kTmp, 1);
        da_set_param(P::kComputer, computer);
        da_set_param(P::kCurDisk, 0);
        da_set_param(P::kDiskNext, 0);
        const da_value recorded_disk = da_get_param(P::kCurDisk);
        da_set_param(P::kTmp, 0);
        EXPECT_NE(recorded_disk, 0u);
        if (!recorded_disk) return 0;
        // The plan: the recorded partition copied to its new place, then
        // the boot code of the recorded disk.
        da_set_param(P::kComputer, computer);
        da_set_param(P::kCurDisk, recorded_disk);
        da_set_param(P::kId, 0);
        bool found = false;
        for (int guard = 0; guard < 100 && !found; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            found = da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == kOldStart;
        }
        EXPECT_TRUE(found) << "the recorded partition";
        if (!found) return 0;
        const da_value recorded_partition = da_get_param(P::kId);
        EXPECT_NE(recorded_partition, 0u) << "a recorded partition has an identifier";
        da_set_param(P::kCopy, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u) << "the copy";
        da_set_param(P::kDisk, target_disk);
        EXPECT_EQ(da_get_param(P::kError), 0u) << "the target disk";
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kBegin, at);
        da_set_param(P::kSize, kSize);
        EXPECT_EQ(da_get_param(P::kError), 0u) << "the copy is placed";
        const uint64_t placed = da_get_param(P::kBegin);
        da_set_param(P::kFlush, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kComputer, local);
        da_set_param(P::kCurDisk, target_disk);
        da_set_param(P::kCopyMbr, recorded_disk);
        EXPECT_EQ(da_get_param(P::kError), 0u) << "the boot code";
        op->SetQuietMode(1);
        const uint32_t result = RunInBatch(op);
        EXPECT_EQ(result, 0u) << "the restore: " << op->LastCode();
        // The disk and its partition say what they were restored from.
        da_set_param(P::kComputer, local);
        da_set_param(P::kCurDisk, target_disk);
        EXPECT_EQ(da_get_param(P::kDiskRestored), recorded_disk);
        const std::vector<uint32_t> restored = PartitionIds();
        EXPECT_EQ(restored.size(), 1u);
        for (uint32_t id : restored) {
            da_set_param(P::kId, id);
            EXPECT_EQ(da_get_param(P::kRestored), recorded_partition);
        }
        op->Close();
        da_shutdown();
        const std::string left = loop.Detach();
        EXPECT_EQ(left, "");
        return result == 0 && left.empty() ? placed : 0;
    }
};

TEST_F(GrubLegacyRestoreCommit, ARestoredBootDiskIsRepairedAtItsNewPlace) {
    for (Install how : {Install::kStage2Alone, Install::kEmbeddedStage15}) {
        const bool alone = how == Install::kStage2Alone;
        SCOPED_TRACE(alone ? "stage 2 alone" : "embedded stage 1.5");
        const std::string name = alone ? "restore-s2.img" : "restore-s15.img";
        const std::string img = MakeGrubDisk(name, how);
        const std::vector<uint8_t> mbr = Sectors(img, 0, 1);
        const std::string archive = name + ".tib";
        BackUp(img, tmp_.File(archive));
        ASSERT_FALSE(HasFatalFailure());
        const std::string target = tmp_.File(name + ".target");
        ASSERT_TRUE(MakeImageFile(target, 32ull << 20));
        ASSERT_TRUE(Sfdisk(target, "label: dos\nlabel-id: 0x0B0071E5\n"));
        const uint64_t placed = RestoreOnto(archive, target, 2 * 16065);
        ASSERT_GT(placed, kOldStart) << "the partition was restored elsewhere";
        const std::vector<DumpEntry> table = SfdiskEntries(target);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].start, placed);
        restored_ = ReadFile(target);
        const std::string oracle = Oracle(name, how);
        const std::vector<uint8_t> got_mbr = Sectors(target, 0, 1);
        EXPECT_EQ(got_mbr, Sectors(oracle, 0, 1)) << "the MBR is what grub writes";
        if (alone) {
            const uint32_t s2 = Le32(got_mbr, 0x44);
            EXPECT_EQ(s2, Le32(mbr, 0x44) + (placed - kOldStart));
            EXPECT_EQ(Sectors(target, s2, 1), Sectors(oracle, s2, 1))
                << "stage 2's first sector is what grub writes";
        } else {
            EXPECT_EQ(Sectors(target, 1, 62), Sectors(oracle, 1, 62))
                << "the embedded stage 1.5 is what grub writes";
        }
    }
}

}  // namespace

namespace {

// The disk the restore operation wrote boots to GRUB's menu.
class GrubLegacyRestoreCommitGuest : public GrubLegacyRestoreCommit {
protected:
    void SetUp() override {
        GrubLegacyRestoreCommit::SetUp();
        if (IsSkipped()) return;
        if (!RequireFirmwareBoot()) GTEST_SKIP();
    }
};

TEST_F(GrubLegacyRestoreCommitGuest, TheRestoredDiskBootsToTheMenu) {
    const std::string img = MakeGrubDisk("guest-s2.img", Install::kStage2Alone);
    BackUp(img, tmp_.File("guest-s2.tib"));
    ASSERT_FALSE(HasFatalFailure());
    const std::string target = tmp_.File("guest-s2.target");
    ASSERT_TRUE(MakeImageFile(target, 32ull << 20));
    ASSERT_TRUE(Sfdisk(target, "label: dos\nlabel-id: 0x0B0071E5\n"));
    ASSERT_GT(RestoreOnto("guest-s2.tib", target, 2 * 16065), kOldStart);
    const std::string screen = Screen(target);
    EXPECT_NE(screen.find(kTitle), std::string::npos) << screen;
    EXPECT_NE(screen.find("GNU GRUB"), std::string::npos) << screen;
}

}  // namespace
