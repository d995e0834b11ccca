// One GPT partition of a loop disk on the local computer backed up by a
// script that names it by its identifier text, and the archive checked by
// the check operation; the partition read back out of the archive is
// judged by cmp and e2fsck, the disk it came from by sgdisk -v (root and
// losetup needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/dir.h"
#include "file/mount/volume/volume_mount_manager.h"
#include "file/posix_dir.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_backup.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_held_volume.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_last_error.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "resizer/backup/image_reader.h"
#include "resizer/registry/register_processors.h"
#include "storage/holder_finders.h"
#include "storage/tests/kit/platform_root.h"
#include "storage/vol_handler.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::String;
using TestSupport::RunTool;
namespace P = DaParam;

constexpr uint64_t kDiskBytes = 48ull << 20;
// Partition 1: EFI system; 2: Linux with ext3 (the one backed up).
constexpr uint64_t kEfiStart = 2048, kEfiSectors = 8192;
constexpr uint64_t kExtStart = 10240, kExtSectors = 32768;
// Partition 3 (made when asked for): Linux, larger than partition 2 and
// holding nothing: a place to restore partition 2 into.
constexpr uint64_t kBigStart = 43008, kBigSectors = 40960;

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out.push_back(char(c));
    return out;
}

uint32_t RunInBatch(DaProcessor::OperationImpl* op) {
    AutoRef<DaProcessor::Operation> ref(static_cast<DaProcessor::Operation*>(op));
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(ref));
    return batch->Run();
}

class GptPartitionIntegration : public ::testing::Test {
protected:
    void TearDown() override {
        if (da_is_initialized()) da_shutdown();
        DaProcessor::SetVolumeAccessOpener(nullptr);
        DaHooks::ResetAll();
        DaProcessor::Callbacks::Shutdown();
        DaProcessor::SetPartitionProcessor(nullptr);
    }
    // A GPT disk as sgdisk makes it, the ext3 volume made in an image of
    // its own and put in place.
    bool MakeDisk(const std::string& image, bool third = false) {
        if (!TestSupport::MakeImageFile(image, kDiskBytes)) return false;
        std::vector<std::string> args = {
            "sgdisk",
            "-n",
            "1:" + std::to_string(kEfiStart) + ":+" + std::to_string(kEfiSectors),
            "-t",
            "1:EF00",
            "-c",
            "1:EFI system",
            "-n",
            "2:" + std::to_string(kExtStart) + ":+" + std::to_string(kExtSectors),
            "-t",
            "2:8300",
            "-c",
            "2:Linux"};
        if (third)
            for (const std::string& a :
                 {std::string("-n"),
                  "3:" + std::to_string(kBigStart) + ":+" + std::to_string(kBigSectors),
                  std::string("-t"), std::string("3:8300")})
                args.push_back(a);
        args.push_back(image);
        if (RunTool(args).status != 0) return false;
        const std::string tree = t_.File("tree");
        std::filesystem::create_directories(tree + "/sub");
        std::ofstream(tree + "/hello.txt") << "hello from a GPT partition\n";
        {
            std::ofstream big(tree + "/sub/big.bin", std::ios::binary);
            for (int i = 0; i < 300000; ++i) big.put(char(i * 7 + (i >> 9)));
        }
        // The ext2/ext3 processor reads 128-byte inodes.
        const std::string ext = t_.File("vol.ext3");
        if (RunTool({"mke2fs", "-q", "-F", "-t", "ext3", "-b", "1024", "-I", "128", "-L", "linroot",
                     "-d", tree, ext, std::to_string(kExtSectors / 2)})
                .status != 0)
            return false;
        return RunTool({"dd", "if=" + ext, "of=" + image, "bs=512",
                        "seek=" + std::to_string(kExtStart), "conv=notrunc", "status=none"})
                   .status == 0;
    }
    // The layer over the local computer whose only disk is the loop device.
    bool OpenLocal(const std::string& device) {
        if (!shown_) root_.show_devices({device});
        shown_ = true;
        resizer::RegisterProcessors();
        DaProcessor::SetPartitionProcessor(&engine_);
        da_init(DaInit::kJournal);
        da_set_param(P::kOpenLocal, 0);
        return da_get_param(P::kError) == 0 && da_get_param(P::kComputer) != 0;
    }
    // The identifier text of the easy volume that starts at the sector.
    std::string VolumeText(uint64_t start) {
        da_set_param(P::kEasyVolDisk, 0);
        if (da_get_param(P::kError) != 0) return {};
        for (int i = 0; i < 16; ++i) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            if (da_get_param(P::kVolLocationCnt) != 1) continue;
            const auto* l =
                reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations)));
            if (l->start != start) continue;
            const da_value t = da_get_param(P::kStrid);
            if (!t) return {};
            std::string out = Narrow(da_text(t));
            da_free_text(t);
            return out;
        }
        return {};
    }
    // The easy-volume disk and the identifier of its volume that starts at
    // the sector, looked up outside the plan (0 and 0 when not found).
    std::pair<da_value, da_value> Volume(uint64_t start) {
        da_set_param(P::kTmp, 1);
        std::pair<da_value, da_value> out{0, 0};
        da_set_param(P::kEasyVolDisk, 0);
        const da_value disk = da_get_param(P::kError) == 0 ? da_get_param(P::kCurDisk) : 0;
        for (int i = 0; disk && i < 16; ++i) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            if (da_get_param(P::kVolLocationCnt) != 1) continue;
            const auto* l =
                reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations)));
            if (l->start != start) continue;
            out = {disk, da_get_param(P::kId)};
            break;
        }
        da_set_param(P::kTmp, 0);
        return out;
    }
    // Backs the easy volume at the sector up into the archive by a script
    // naming it by its identifier text; the batch's answer.
    uint32_t BackUp(const std::string& device, uint64_t start, const std::string& archive) {
        VolumeMountManager mounter;
        DaProcessor::SetVolumeAccessOpener(DaProcessor::OpenHeldVolume);
        EXPECT_TRUE(OpenLocal(device));
        const std::string id = VolumeText(start);
        EXPECT_FALSE(id.empty()) << "no easy volume at " << start;
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "<backup><source strid=\"" + id + "\"/><archive><file>" + archive +
                               "</file></archive><quiet message=\"all\"/></backup>\n");
        const uint32_t result = HasFatalFailure() ? 1u : RunInBatch(op);
        da_shutdown();
        return result;
    }
    // Plans the restore of the archive's one partition into the easy volume
    // that starts at the sector, as the restore wizard plans it (copy the
    // recorded partition, the easy-volume disk, the volume as target), and
    // saves it as the restore script with the plan as its batch text. The
    // last-error word of the target's choice; the script is written only
    // when it was 0.
    uint32_t PlanRestore(const std::string& device, const std::string& archive, uint64_t start,
                         Processor::XmlElement& written) {
        VolumeMountManager mounter;
        if (!OpenLocal(device)) {
            ADD_FAILURE() << "no local computer";
            return ~0u;
        }
        const da_value local = da_get_param(P::kComputer);
        const auto [easy_disk, volume] = Volume(start);
        if (!easy_disk || !volume) {
            ADD_FAILURE() << "no easy volume at " << start;
            da_shutdown();
            return ~0u;
        }
        auto* op = new Restore;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        posix_dir dir(t_.Path());
        EXPECT_TRUE(op->OpenArchiveFile(String::FromUtf8(archive), &dir));
        EXPECT_EQ(op->OpenForReading(), DaProcessor::kOpened);
        const da_value computer = op->GetComputerId(nullptr);
        EXPECT_NE(computer, 0u);
        // The archive's one recorded partition.
        da_set_param(P::kComputer, computer);
        // Its disk is looked up outside the plan, then selected by its id.
        da_set_param(P::kTmp, 1);
        da_set_param(P::kCurDisk, 0);
        da_set_param(P::kDiskNext, 0);
        const da_value recorded_disk = da_get_param(P::kCurDisk);
        da_set_param(P::kTmp, 0);
        EXPECT_NE(recorded_disk, 0u) << "no disk in the archive";
        da_set_param(P::kCurDisk, recorded_disk);
        da_set_param(P::kId, 0);
        bool found = false;
        for (int guard = 0; guard < 16 && !found; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            found = da_get_param(P::kIsPartition) != 0;
        }
        EXPECT_TRUE(found) << "no partition in the archive";
        da_set_param(P::kCopy, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u) << "copy";
        da_set_param(P::kDisk, easy_disk);
        EXPECT_EQ(da_get_param(P::kError), 0u) << "the easy-volume disk";
        da_set_param(P::kTarget, volume);
        const uint32_t chosen = uint32_t(da_get_param(P::kError));
        if (chosen == 0) {
            EXPECT_EQ(da_get_param(P::kBegin), 0u) << "the volume where it lies";
            da_set_param(P::kFlush, 0);
            EXPECT_EQ(da_get_param(P::kError), 0u) << "flush";
            da_set_param(P::kComputer, local);
            DaProcessor::RestoreScript script(*op);
            Processor::XMLScript writer(&script);
            EXPECT_TRUE(writer.Write(written));
        }
        op->Close();
        da_shutdown();
        return chosen;
    }
    // Runs a restore script read from its tree; the batch's answer.
    uint32_t RunRestoreScript(const Processor::XmlElement& written) {
        auto* op = new Restore;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::RestoreScript script(*op);
        EXPECT_EQ(script.Parse(written), Processor::ParseResult::Done);
        op->SetQuietMode(1);
        return RunInBatch(op);
    }
    // Sectors of an image file.
    std::string Cut(const std::string& image, uint64_t first, uint64_t count,
                    const std::string& name) {
        const std::string out = t_.File(name);
        EXPECT_EQ(
            RunTool({"dd", "if=" + image, "of=" + out, "bs=512", "skip=" + std::to_string(first),
                     "count=" + std::to_string(count), "status=none"})
                .status,
            0);
        return out;
    }
    void ReadScript(Processor::Script& script, const std::string& text) {
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        ASSERT_TRUE(Processor::ParseXmlStream(doc, source, line, column));
        ASSERT_EQ(script.Parse(*doc.Root()), Processor::ParseResult::Done) << text;
    }

    DaProcessor::EnginePartitionProcessor engine_;
    TestSupport::TempDir t_;
    TestSupport::PlatformRoot root_{"gpt-backup"};
    bool shown_ = false;
};

TEST_F(GptPartitionIntegration, AScriptBacksUpOneGptPartitionByItsIdentifier) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs", "e2fsck", "debugfs", "dd", "cmp", "diff"}))
        return;
    const std::string source = t_.File("source.img");
    ASSERT_TRUE(MakeDisk(source));
    ASSERT_EQ(RunTool({"sgdisk", "-v", source}).status, 0);
    const std::string before = t_.File("source.before");
    std::filesystem::copy_file(source, before);
    const std::string archive = t_.File("part.tib"), target = t_.File("target.img");
    {
        TestSupport::LoopDevice loop(source, {.partscan = true});
        ASSERT_TRUE(loop.Ok()) << loop.Why();
        // The mount layer's handlers read the volumes; a volume in use is
        // imaged while the backup holds it alone (no snapshot driver here).
        VolumeMountManager mounter;
        DaProcessor::SetVolumeAccessOpener(DaProcessor::OpenHeldVolume);
        ASSERT_TRUE(OpenLocal(loop.Device()));
        const std::string id = VolumeText(kExtStart);
        ASSERT_FALSE(id.empty()) << "no easy volume at " << kExtStart;

        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "<backup><source strid=\"" + id + "\"/><archive><file>" + archive +
                               "</file></archive><options compression=\"normal\"/>"
                               "<quiet message=\"all\"/></backup>\n");
        if (HasFatalFailure()) return;
        ASSERT_EQ(RunInBatch(op), 0u) << id;

        // The check operation finds the archive sound.
        auto* check = new CheckArchive;
        AutoRef<DaProcessor::Operation> keep_check(static_cast<DaProcessor::Operation*>(check));
        DaProcessor::ArchiveOperaionScript check_script(*check, *check);
        ReadScript(check_script,
                   "<check><archive><file>" + archive + "</file></archive></check>\n");
        if (HasFatalFailure()) return;
        check->SetQuietMode(1);
        // Nothing is written anywhere after a failed check.
        ASSERT_EQ(RunInBatch(check), 0u) << "the archive does not check";
        // The backup read the disk and wrote nothing to it.
        ASSERT_EQ(RunTool({"cmp", before, source}).status, 0);

        // The archive holds the one partition: the ext3 volume with its label,
        // as long as the GPT entry.
        TsImageArchive reading;
        posix_dir dir(t_.Path());
        ASSERT_TRUE(reading.OpenArchiveFile(String::FromUtf8("part.tib"), &dir));
        ASSERT_EQ(reading.OpenForReading(), DaProcessor::kOpened);
        resizer::BackupImageReader* reader = reading.CurrentImageReader();
        ASSERT_TRUE(reader);
        uint32_t stream = 0, streams = 0;
        for (uint32_t i = 0; i < reader->GetItemCount(); ++i)
            if (reader->GetItemKind(i) == 4) {
                stream = i;
                ++streams;
            }
        ASSERT_EQ(streams, 1u);
        resizer::VolumeInfo v;
        resizer::PartitionRecord p;
        ASSERT_FALSE(reader->GetStreamInfo(stream, v, p).Failed());
        EXPECT_EQ(v.partitionSectors, kExtSectors);
        EXPECT_EQ(p.label, u"linroot");
        EXPECT_FALSE(p.notAligned) << "imaged by its used blocks";

        // Put back onto the same partition of a second disk sgdisk made alike,
        // whose partition holds no file system; then the partition, the GPT
        // and the file system are judged by cmp, sgdisk and e2fsck.
        ASSERT_TRUE(TestSupport::MakeImageFile(target, kDiskBytes));
        ASSERT_EQ(RunTool({"sgdisk", "-n",
                           "1:" + std::to_string(kEfiStart) + ":+" + std::to_string(kEfiSectors),
                           "-t", "1:EF00", "-n",
                           "2:" + std::to_string(kExtStart) + ":+" + std::to_string(kExtSectors),
                           "-t", "2:8300", target})
                      .status,
                  0);
        {
            Fdisk::ImageFileDisk disk(target);
            resizer::VolumeInfo place;
            place.disk = &disk;
            place.sectorSize = 512;
            place.firstSector = kExtStart;
            place.partitionSectors = kExtSectors;
            ASSERT_FALSE(
                reader->RestoreStream(stream, place, resizer::FormatParameters{}).Failed());
        }
        reading.Close();
        da_shutdown();
    }
    EXPECT_EQ(RunTool({"sgdisk", "-v", target}).status, 0);
    const std::string was = t_.File("was.ext3"), now = t_.File("now.ext3");
    for (const auto& [from, to] : {std::pair{source, was}, std::pair{target, now}})
        ASSERT_EQ(
            RunTool({"dd", "if=" + from, "of=" + to, "bs=512", "skip=" + std::to_string(kExtStart),
                     "count=" + std::to_string(kExtSectors), "status=none"})
                .status,
            0);
    const auto fsck = RunTool({"e2fsck", "-fn", now});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // Every file as debugfs copies it out, and the volume byte for byte
    // (nothing freed blocks since mke2fs filled it).
    for (const auto& [image, dir] :
         {std::pair{was, t_.File("was")}, std::pair{now, t_.File("now")}}) {
        std::filesystem::create_directories(dir);
        EXPECT_EQ(RunTool({"debugfs", "-R", "rdump / " + dir, image}).status, 0);
    }
    const auto diff = RunTool({"diff", "-r", t_.File("was"), t_.File("now")});
    EXPECT_EQ(diff.status, 0) << diff.out;
    EXPECT_EQ(RunTool({"cmp", was, now}).status, 0) << "the partition differs";
}

// A partition the kernel has mounted cannot be held alone: its backup is
// refused with no archive left behind, and the disk is untouched.
TEST_F(GptPartitionIntegration, AMountedGptPartitionIsRefused) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs", "dd", "cmp", "mknod", "mount", "umount"}))
        return;
    const std::string source = t_.File("source.img");
    ASSERT_TRUE(MakeDisk(source));
    const std::string before = t_.File("source.before");
    std::filesystem::copy_file(source, before);
    const std::string archive = t_.File("mounted.tib");
    {
        TestSupport::LoopDevice loop(source, {.partscan = true});
        ASSERT_TRUE(loop.Ok()) << loop.Why();
        const std::string at = t_.File("mnt");
        std::filesystem::create_directories(at);
        // The kernel's node of the partition (this machine has no udev to
        // make it), mounted read-only.
        const std::vector<uint32_t> shown = TestSupport::LoopPartitions(loop.Device());
        if (std::find(shown.begin(), shown.end(), 2u) == shown.end())
            GTEST_SKIP() << "the kernel shows no partitions of loop devices here";
        std::string numbers;
        std::ifstream("/sys/class/block/" + loop.Name() + "p2/dev") >> numbers;
        const size_t colon = numbers.find(':');
        ASSERT_NE(colon, std::string::npos) << numbers;
        const std::string node = t_.File("part2");
        ASSERT_EQ(RunTool({"mknod", node, "b", numbers.substr(0, colon), numbers.substr(colon + 1)})
                      .status,
                  0);
        const auto mounted = RunTool({"mount", "-t", "ext3", "-o", "ro", node, at});
        if (mounted.status != 0) GTEST_SKIP() << "the kernel cannot mount ext3: " << mounted.out;
        struct Unmount {
            std::string at;
            ~Unmount() {
                if (const std::string why = TestSupport::UnmountFolder(at); !why.empty())
                    ADD_FAILURE() << why;
            }
        } unmount{at};
        VolumeMountManager mounter;
        DaProcessor::SetVolumeAccessOpener(DaProcessor::OpenHeldVolume);
        ASSERT_TRUE(OpenLocal(loop.Device()));
        const std::string id = VolumeText(kExtStart);
        ASSERT_FALSE(id.empty());
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "<backup><source strid=\"" + id + "\"/><archive><file>" + archive +
                               "</file></archive><quiet message=\"all\"/></backup>\n");
        if (HasFatalFailure()) return;
        EXPECT_NE(RunInBatch(op), 0u) << "a mounted volume was imaged";
        da_shutdown();
    }
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_EQ(RunTool({"cmp", before, source}).status, 0);
}

// The restore script puts the image of a GPT partition back through the
// restore operation: onto the partition it came from (whose file system was
// wiped meanwhile), and onto a larger partition of the disk; judged by cmp
// of the partition, e2fsck and sgdisk -v, every other sector of the disk
// untouched (cmp); and onto a partition of the same size on another GPT
// disk, the source disk untouched. A partition smaller than the image is
// refused while the restore is planned.
TEST_F(GptPartitionIntegration, ARestoreScriptPutsThePartitionBackWhereItIsAsked) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs", "e2fsck", "dd", "cmp"})) return;
    const std::string disk = t_.File("disk.img");
    ASSERT_TRUE(MakeDisk(disk, true));
    ASSERT_EQ(RunTool({"sgdisk", "-v", disk}).status, 0);
    const std::string archive = t_.File("part.tib");
    const std::string was = Cut(disk, kExtStart, kExtSectors, "was.ext3");
    // The other disk: one Linux partition as large as partition 2, at a
    // place of its own, holding nothing.
    constexpr uint64_t kOtherStart = 12288;
    const std::string other = t_.File("other.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(other, kDiskBytes));
    ASSERT_EQ(RunTool({"sgdisk", "-n",
                       "1:" + std::to_string(kOtherStart) + ":+" + std::to_string(kExtSectors),
                       "-t", "1:8300", other})
                  .status,
              0);
    TestSupport::LoopDevice loop(disk, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::LoopDevice other_loop(other, {.partscan = true});
    ASSERT_TRUE(other_loop.Ok()) << other_loop.Why();
    root_.show_devices({loop.Device(), other_loop.Device()});
    shown_ = true;
    ASSERT_EQ(BackUp(loop.Device(), kExtStart, archive), 0u);
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        const std::string* image;
        const std::string* device;
        uint64_t start;
    };
    const std::string& dev = loop.Device();
    const std::string& other_dev = other_loop.Device();
    for (const Case& c : {Case{"its own partition", &disk, &dev, kExtStart},
                          Case{"a larger partition", &disk, &dev, kBigStart},
                          Case{"a partition of another disk", &other, &other_dev, kOtherStart}}) {
        SCOPED_TRACE(c.name);
        // The target's file system is gone (its first 2 MiB zeroed).
        ASSERT_EQ(RunTool({"dd", "if=/dev/zero", "of=" + *c.device, "bs=512",
                           "seek=" + std::to_string(c.start), "count=4096", "conv=notrunc",
                           "status=none"})
                      .status,
                  0);
        const std::string before = t_.File("before.img"), source = t_.File("source.img");
        std::filesystem::copy_file(*c.image, before,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(disk, source, std::filesystem::copy_options::overwrite_existing);
        Processor::XmlElement written("restore");
        ASSERT_EQ(PlanRestore(dev, "part.tib", c.start, written), 0u);
        if (HasFatalFailure()) return;
        {
            VolumeMountManager mounter;
            ASSERT_TRUE(OpenLocal(dev));
            EXPECT_EQ(RunRestoreScript(written), 0u);
            da_shutdown();
        }
        const std::string& target = *c.image;
        EXPECT_EQ(RunTool({"sgdisk", "-v", target}).status, 0);
        if (&target != &disk) {
            EXPECT_EQ(RunTool({"cmp", source, disk}).status, 0) << "the source disk changed";
        }
        // The volume's sectors as the image holds them, the rest of the
        // partition as it was.
        EXPECT_EQ(RunTool({"cmp", was, Cut(target, c.start, kExtSectors, "now.ext3")}).status, 0)
            << "the restored volume differs";
        const auto fsck = RunTool({"e2fsck", "-fn", t_.File("now.ext3")});
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        // Everything outside the volume is as it was.
        const uint64_t total = kDiskBytes / 512;
        const uint64_t end = c.start + kExtSectors;
        EXPECT_EQ(
            RunTool({"cmp", Cut(before, 0, c.start, "head.a"), Cut(target, 0, c.start, "head.b")})
                .status,
            0)
            << "a sector in front of the volume changed";
        EXPECT_EQ(RunTool({"cmp", Cut(before, end, total - end, "tail.a"),
                           Cut(target, end, total - end, "tail.b")})
                      .status,
                  0)
            << "a sector behind the volume changed";
    }
    // The EFI partition is smaller than the image: the plan is refused and
    // nothing is written.
    const std::string untouched = t_.File("untouched.img");
    std::filesystem::copy_file(disk, untouched, std::filesystem::copy_options::overwrite_existing);
    Processor::XmlElement written("restore");
    EXPECT_EQ(PlanRestore(dev, "part.tib", kEfiStart, written), uint32_t(DaErr::kBoundsFailed));
    EXPECT_EQ(RunTool({"cmp", untouched, disk}).status, 0) << "a refused plan wrote";
}

// A restore onto a partition that is in use (a file of it open through the
// built-in driver) is refused before anything is written.
TEST_F(GptPartitionIntegration, ARestoreOntoAVolumeInUseIsRefused) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs", "dd", "cmp"})) return;
    const std::string disk = t_.File("disk.img");
    ASSERT_TRUE(MakeDisk(disk));
    const std::string archive = t_.File("part.tib");
    TestSupport::LoopDevice loop(disk, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    ASSERT_EQ(BackUp(loop.Device(), kExtStart, archive), 0u);
    if (HasFatalFailure()) return;
    Processor::XmlElement written("restore");
    ASSERT_EQ(PlanRestore(loop.Device(), "part.tib", kExtStart, written), 0u);
    if (HasFatalFailure()) return;
    // Changed since the backup, so a restore would show.
    ASSERT_EQ(RunTool({"dd", "if=/dev/zero", "of=" + loop.Device(), "bs=512",
                       "seek=" + std::to_string(kExtStart + 8000), "count=16", "conv=notrunc",
                       "status=none"})
                  .status,
              0);
    const std::string before = t_.File("before.img");
    std::filesystem::copy_file(disk, before);
    {
        VolumeMountManager mounter;
        ASSERT_TRUE(OpenLocal(loop.Device()));
        const da_value volume = Volume(kExtStart).second;
        holder* h = volume ? find_holder_by_id(uint32_t(volume)) : nullptr;
        ASSERT_NE(h, nullptr);
        vol_handler* vh = h->handler();
        ASSERT_NE(vh, nullptr);
        std::unique_ptr<i_dir> root(vh->mount_path(u"/"));
        ASSERT_NE(root, nullptr) << "the built-in driver does not serve the volume";
        std::unique_ptr<si_file> open(root->OpenFile(u"hello.txt", false));
        ASSERT_NE(open, nullptr);
        root.reset();
        EXPECT_NE(RunRestoreScript(written), 0u) << "a volume in use was written";
        open.reset();
        da_shutdown();
    }
    EXPECT_EQ(RunTool({"cmp", before, disk}).status, 0) << "a refused restore wrote";
}

}  // namespace
}  // namespace Tessarin
