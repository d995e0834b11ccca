// A GPT disk of a loop device backed up whole by the script a task hands
// the agent (<source disk="1"/>): the archive holds each partition (ext3,
// and one of bytes no file system knows) as a stream and the disk's own
// areas (protective MBR, both headers and arrays); put back onto a blank
// disk of the same size by the restore operation it is judged by
// sgdisk -v, cmp and e2fsck. A disk whose backup header lies past its end,
// or whose partition cannot be read, is not backed up at all: the run
// fails naming it (root, losetup, sgdisk, mke2fs and e2fsck needed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/gpt/gpt_format.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/mount/volume/volume_mount_manager.h"
#include "file/posix_dir.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_backup.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_held_volume.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/trace.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "resizer/backup/image_reader.h"
#include "resizer/registry/register_processors.h"
#include "storage/emulated.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::String;
using TestSupport::RunTool;
namespace P = DaParam;

constexpr uint64_t kDiskBytes = 24ull << 20;
constexpr uint64_t kDiskSectors = kDiskBytes / 512;
constexpr uint64_t kExtStart = 2048, kExtSectors = 32768;
// A second partition holding bytes no file system knows: saved sector for
// sector.
constexpr uint64_t kRawStart = 40960, kRawSectors = 4096;
// What sgdisk puts at either end: the protective MBR, the header and the
// 128-entry array in front; the array and the header at the end.
constexpr uint64_t kFrontSectors = 34, kBackSectors = 33;

// The trace the operation writes while it runs.
std::vector<std::string>& Traced() {
    static std::vector<std::string> lines;
    return lines;
}
void TraceText(int32_t, uint32_t, uint32_t, const char16_t* text) {
    Traced().push_back(text ? String(text).ToUtf8() : std::string());
}
void TraceFault(int32_t, const Common::Error& e) {
    // The whole chain: the reason a run failed may be a cause.
    for (Common::Error at = e; at.Failed(); at = at.GetCause()) {
        std::string text;
        at.Describe().toUTF8String(text);
        Traced().push_back(text);
    }
}

uint32_t RunInBatch(DaProcessor::OperationImpl* op) {
    AutoRef<DaProcessor::Operation> ref(static_cast<DaProcessor::Operation*>(op));
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(ref));
    return batch->Run();
}

// The source disk behind the error-simulation disk: reads of a stretch
// inside the partition fail as a bad disk's would.
struct FailingReads {
    static inline std::string path;
    static inline uint64_t first = 0, count = 0;
};
class FailingReadsSource : public emulated_source {
public:
    FailingReadsSource()
        : image_(std::make_shared<Fdisk::ImageFileDisk>(FailingReads::path)),
          mapper_(std::make_shared<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(image_.get())) {
        // Operation 2: reads. Error 5: EIO.
        mapper_->AddError(2, FailingReads::first, FailingReads::count,
                          std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(5));
    }
    uint32_t disk_count() override { return 1; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n == 1 ? mapper_ : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1) return false;
        out->bios_number = 0x80;
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Failing reads disk");
        return true;
    }

private:
    std::shared_ptr<Fdisk::ImageFileDisk> image_;
    std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> mapper_;
};
std::unique_ptr<emulated_source> MakeFailingReads() {
    return std::make_unique<FailingReadsSource>();
}

class GptDiskIntegration : public ::testing::Test {
protected:
    void TearDown() override {
        if (da_is_initialized()) da_shutdown();
        da_set_emulated_source_maker(nullptr);
        DaProcessor::SetVolumeAccessOpener(nullptr);
        DaHooks::ResetAll();
        DaProcessor::Callbacks::Shutdown();
        DaProcessor::SetPartitionProcessor(nullptr);
    }
    // A GPT disk as sgdisk makes it, one Linux partition holding ext3 made
    // in place by mke2fs at the partition's offset.
    bool MakeDisk(const std::string& image) {
        if (!TestSupport::MakeImageFile(image, kDiskBytes)) return false;
        if (RunTool({"sgdisk", "-n",
                     "1:" + std::to_string(kExtStart) + ":+" + std::to_string(kExtSectors), "-t",
                     "1:8300", "-c", "1:Linux", "-n",
                     "2:" + std::to_string(kRawStart) + ":+" + std::to_string(kRawSectors), "-t",
                     "2:8300", "-c", "2:raw", image})
                .status != 0)
            return false;
        {
            std::fstream raw(image, std::ios::binary | std::ios::in | std::ios::out);
            raw.seekp(std::streamoff(kRawStart * 512));
            uint32_t x = 2463534242u;
            for (uint64_t i = 0; i < kRawSectors * 512; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                raw.put(char(x));
            }
            if (!raw) return false;
        }
        const std::string tree = t_.File("tree");
        std::filesystem::create_directories(tree + "/sub");
        std::ofstream(tree + "/hello.txt") << "hello from a whole GPT disk\n";
        {
            std::ofstream big(tree + "/sub/big.bin", std::ios::binary);
            for (int i = 0; i < 200000; ++i) big.put(char(i * 11 + (i >> 7)));
        }
        return RunTool({"mke2fs", "-q", "-F", "-t", "ext3", "-b", "1024", "-I", "128", "-L",
                        "gptroot", "-E", "offset=" + std::to_string(kExtStart * 512), "-d", tree,
                        image, std::to_string(kExtSectors / 2)})
                   .status == 0;
    }
    // Backs disk 1 of the local computer (the loop device alone) up by the
    // script; the batch's answer. The layer stays open (the mount layer's
    // handlers, which the caller keeps, read the volumes).
    // An empty device: the disk of the emulated source instead.
    uint32_t BackUpDisk(const std::string& device, const std::string& archive) {
        resizer::RegisterProcessors();
        DaProcessor::SetPartitionProcessor(&engine_);
        DaProcessor::SetVolumeAccessOpener(DaProcessor::OpenHeldVolume);
        if (device.empty()) {
            da_init(DaInit::kJournal | DaInit::kNoLocal);
            da_set_param(P::kOpenEmulated, 0);
        } else {
            root_.show_devices({device});
            da_init(DaInit::kJournal);
            da_set_param(P::kOpenLocal, 0);
        }
        EXPECT_EQ(da_get_param(P::kError), 0u);
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        const std::string text = "<backup><source disk=\"1\"/><archive><file>" + archive +
                                 "</file></archive><quiet message=\"all\"/></backup>\n";
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        EXPECT_TRUE(Processor::ParseXmlStream(doc, source, line, column));
        EXPECT_EQ(script.Parse(*doc.Root()), Processor::ParseResult::Done) << text;
        Traced().clear();
        Processor::Trace::addSink(&TraceText, nullptr, &TraceFault);
        const uint32_t result = RunInBatch(op);
        Processor::Trace::removeSink(&TraceText);
        return result;
    }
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
    // Plans the copy of the archive's disk 1 onto the image's disk and runs
    // the restore operation over that plan; the batch's answer. refused:
    // the plan is expected to refuse the copy (its last-error word is
    // answered, nothing is run).
    uint32_t RestoreWhole(const std::string& archive, const std::string& image,
                          bool refused = false) {
        da_use_emulated_images({image});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        const da_value local = da_get_param(P::kComputer);
        da_set_param(P::kDiskNum, 1);
        const da_value target_disk = da_get_param(P::kCurDisk);
        auto* op = new Restore;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        posix_dir dir(t_.Path());
        EXPECT_TRUE(op->OpenArchiveFile(String::FromUtf8(archive), &dir));
        EXPECT_EQ(op->OpenForReading(), DaProcessor::kOpened);
        const da_value computer = op->GetComputerId(nullptr);
        EXPECT_NE(computer, 0u);
        // The archive's one disk, looked up outside the plan.
        da_set_param(P::kTmp, 1);
        da_set_param(P::kComputer, computer);
        da_set_param(P::kCurDisk, 0);
        da_set_param(P::kDiskNext, 0);
        const da_value recorded = da_get_param(P::kCurDisk);
        da_set_param(P::kTmp, 0);
        EXPECT_NE(recorded, 0u) << "no disk in the archive";
        da_set_param(P::kComputer, local);
        da_set_param(P::kCurDisk, target_disk);
        da_set_param(P::kCopyDisk, recorded);
        const uint32_t planned = uint32_t(da_get_param(P::kError));
        if (refused) {
            op->Close();
            da_shutdown();
            return planned;
        }
        EXPECT_EQ(planned, 0u) << "the copy of the disk was not planned";
        uint32_t result = planned ? planned : ~0u;
        if (planned == 0) {
            op->SetQuietMode(1);
            result = RunInBatch(op);
        }
        da_shutdown();
        return result;
    }
    // The lines of sgdisk -v that say something is wrong.
    static std::string Complaints(const std::string& image) {
        const auto v = RunTool({"sgdisk", "-v", image});
        std::string out;
        std::istringstream lines(v.out);
        for (std::string l; std::getline(lines, l);)
            if (l.find("Caution") != std::string::npos || l.find("Warning") != std::string::npos ||
                l.find("Problem") != std::string::npos)
                out += l + "\n";
        if (v.status != 0) out += "status " + std::to_string(v.status) + "\n";
        return out;
    }

    DaProcessor::EnginePartitionProcessor engine_;
    TestSupport::TempDir t_;
    TestSupport::PlatformRoot root_{"gpt-disk-backup"};
};

TEST_F(GptDiskIntegration, AWholeDiskBackupHoldsThePartitionAndBothTables) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs", "e2fsck", "dd", "cmp"})) return;
    const std::string source = t_.File("source.img");
    ASSERT_TRUE(MakeDisk(source));
    ASSERT_EQ(Complaints(source), "");
    const std::string archive = t_.File("disk.tib");
    TestSupport::LoopDevice loop(source, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    VolumeMountManager mounter;
    ASSERT_EQ(BackUpDisk(loop.Device(), archive), 0u);
    TsImageArchive reading;
    posix_dir dir(t_.Path());
    ASSERT_TRUE(reading.OpenArchiveFile(String::FromUtf8("disk.tib"), &dir));
    ASSERT_EQ(reading.OpenForReading(), DaProcessor::kOpened);
    resizer::BackupImageReader* reader = reading.CurrentImageReader();
    ASSERT_TRUE(reader);
    std::vector<uint32_t> disks, streams;
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i) {
        if (reader->GetItemKind(i) == 2) disks.push_back(i);
        if (reader->GetItemKind(i) == 4) streams.push_back(i);
    }
    ASSERT_EQ(disks.size(), 1u);
    ASSERT_EQ(streams.size(), 2u) << "a partition is not in the archive";
    // Each recorded at its entry's place, with the entry's unique GUID.
    struct Entry {
        uint32_t number;
        uint64_t first, count;
        const char16_t* label;
    };
    const Entry entries[] = {{1, kExtStart, kExtSectors, u"gptroot"},
                             {2, kRawStart, kRawSectors, u""}};
    for (size_t i = 0; i < 2; ++i) {
        const Entry& e = entries[i];
        SCOPED_TRACE(e.number);
        resizer::VolumeInfo v;
        resizer::PartitionRecord p;
        ASSERT_FALSE(reader->GetStreamInfo(streams[i], v, p).Failed());
        EXPECT_EQ(v.firstSector, e.first);
        EXPECT_EQ(v.partitionSectors, e.count);
        EXPECT_EQ(p.label, e.label);
        const auto info = RunTool({"sgdisk", "-i", std::to_string(e.number), source});
        EXPECT_NE(info.out.find("Partition unique GUID: " +
                                Fdisk::Gpt::GuidText(Fdisk::Guid::FromBytes(p.id))),
                  std::string::npos)
            << info.out;
    }

    reading.Close();
    da_shutdown();

    // Onto a blank disk of the same size by the restore operation, the
    // archive's disk 1 copied onto the machine's disk 1 as the restore
    // wizard and the recovery disc's restore plan it.
    // A disk of another size is refused before anything is written: the
    // saved backup table would not lie on its last sector.
    for (const uint64_t bytes : {kDiskBytes + (1u << 20), kDiskBytes - (1u << 20)}) {
        SCOPED_TRACE(bytes);
        const std::string other = t_.File("other.img"), untouched = t_.File("other.before");
        std::filesystem::remove(other);
        ASSERT_TRUE(TestSupport::MakeImageFile(other, bytes));
        std::filesystem::copy_file(other, untouched,
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_NE(RestoreWhole("disk.tib", other, true), 0u) << "planned onto another size";
        EXPECT_EQ(RunTool({"cmp", untouched, other}).status, 0) << "a refused copy wrote";
    }
    const std::string target = t_.File("target.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(target, kDiskBytes));
    ASSERT_EQ(RestoreWhole("disk.tib", target), 0u);
    EXPECT_EQ(Complaints(target), "");
    struct Area {
        const char* name;
        uint64_t first, count;
    };
    for (const Area& a : {Area{"the front GPT area", 0, kFrontSectors},
                          Area{"the back GPT area", kDiskSectors - kBackSectors, kBackSectors},
                          Area{"the ext3 partition", kExtStart, kExtSectors},
                          Area{"the raw partition", kRawStart, kRawSectors}}) {
        EXPECT_EQ(RunTool({"cmp", Cut(source, a.first, a.count, "was"),
                           Cut(target, a.first, a.count, "now")})
                      .status,
                  0)
            << a.name << " differs";
    }
    const auto fsck = RunTool({"e2fsck", "-fn", Cut(target, kExtStart, kExtSectors, "now.ext3")});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// The disk was cut short after sgdisk made its table: the primary header
// names a backup header past the disk's end. A copy of that disk would not
// hold its table whole, so the run fails naming it, leaves no archive and
// writes nothing to the disk.
TEST_F(GptDiskIntegration, ABackupHeaderPastTheDisksEndFailsTheBackup) {
    if (!TestSupport::RequireLoopDevices()) return;
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs", "truncate", "cmp"})) return;
    const std::string source = t_.File("source.img");
    ASSERT_TRUE(MakeDisk(source));
    ASSERT_EQ(RunTool({"truncate", "-s", std::to_string(kDiskBytes - (1u << 20)), source}).status,
              0);
    // What sgdisk itself says of the disk now.
    ASSERT_NE(Complaints(source), "");
    const std::string before = t_.File("source.before");
    std::filesystem::copy_file(source, before);
    const std::string archive = t_.File("cut.tib");
    {
        TestSupport::LoopDevice loop(source, {.partscan = true});
        ASSERT_TRUE(loop.Ok()) << loop.Why();
        VolumeMountManager mounter;
        EXPECT_NE(BackUpDisk(loop.Device(), archive), 0u) << "a cut GPT was reported saved";
        da_shutdown();
    }
    bool named = false;
    std::string all;
    for (const std::string& line : Traced()) {
        all += line + "\n";
        named = named || line.find("backup header lies past the disk's end") != std::string::npos;
    }
    EXPECT_TRUE(named) << all;
    EXPECT_FALSE(std::filesystem::exists(archive)) << "an archive missing the table was left";
    EXPECT_EQ(RunTool({"cmp", before, source}).status, 0) << "the backup wrote to its source";
}

// Reads inside the partition fail (the error-simulation disk over the
// image, in the middle of the file system's journal and files): the
// partition cannot be saved, so the run fails, naming it, and leaves no
// archive that would pass for the disk's backup.
TEST_F(GptDiskIntegration, APartitionWhoseReadsFailFailsTheBackup) {
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs", "cmp"})) return;
    const std::string source = t_.File("source.img");
    ASSERT_TRUE(MakeDisk(source));
    const std::string before = t_.File("source.before");
    std::filesystem::copy_file(source, before);
    FailingReads::path = source;
    FailingReads::first = kExtStart + 1024;
    FailingReads::count = 8192;
    da_set_emulated_source_maker(&MakeFailingReads);
    const std::string archive = t_.File("failing.tib");
    {
        VolumeMountManager mounter;
        EXPECT_NE(BackUpDisk("", archive), 0u)
            << "a partition that was not read was reported saved";
        da_shutdown();
    }
    std::string all;
    for (const std::string& line : Traced()) all += line + "\n";
    // The read failure and the partition it stopped (named by the layer).
    EXPECT_NE(all.find("Failed to read data from the disk."), std::string::npos) << all;
    EXPECT_NE(all.find("Operation with partition \""), std::string::npos) << all;
    EXPECT_FALSE(std::filesystem::exists(archive)) << "an archive missing the partition was left";
    EXPECT_EQ(RunTool({"cmp", before, source}).status, 0) << "the backup wrote to its source";
}

}  // namespace
}  // namespace Tessarin
