// The backup, check and restore operations end to end over image disks
// made by sfdisk with an ext2 and a FAT volume, the backup and the checks
// read from XML scripts: the backup operation images the disk into an archive through the
// administration layer's backup run; the check says the archive is sound and a copy with one
// flipped byte is not; the restore copies the archive's disk onto a blank
// image through the operation's native batch, judged by cmp, e2fsck,
// fsck.vfat and sfdisk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/posix_dir.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/backup/tests/position_recorder.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_batch_text.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_last_error.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/platform.h"
#include "processor/trace.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "resizer/registry/register_processors.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::String;
using TestSupport::RunTool;
namespace P = DaParam;

constexpr uint64_t kDiskBytes = 40ull << 20;
// Cylinder-aligned (16 heads, 63 sectors on a disk this small), as the
// model places the partitions it restores.
constexpr uint64_t kExtStart = 2016, kExtSectors = 32256;
constexpr uint64_t kFatStart = 34272, kFatSectors = 32256;
constexpr const char* kTable =
    "label: dos\nlabel-id: 0x5EEDF00D\n"
    "start=2016, size=32256, type=83\n"
    "start=34272, size=32256, type=6\n";

bool Partition(const std::string& image, const std::string& table) {
    Platform::RunOptions o;
    o.input = &table;
    const Platform::RunResult r =
        Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, o);
    return r.started && r.status == 0;
}

// "sfdisk -d" less its device names (and, unless asked for, the disk
// signature: the blank disk keeps its own).
std::string Dump(const std::string& image, bool signature = true) {
    std::string out = RunTool({"sfdisk", "-d", image}).out;
    for (size_t at; (at = out.find(image)) != std::string::npos;) out.erase(at, image.size());
    if (!signature)
        if (const size_t at = out.find("label-id:"); at != std::string::npos)
            out.erase(at, out.find('\n', at) - at + 1);
    return out;
}

void CopyInto(const std::string& from, const std::string& to, uint64_t offset) {
    std::ifstream in(from, std::ios::binary);
    std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    out << in.rdbuf();
}

void CopyOut(const std::string& from, uint64_t offset, uint64_t bytes, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::vector<char> buf(bytes);
    in.read(buf.data(), std::streamsize(buf.size()));
    std::ofstream(to, std::ios::binary).write(buf.data(), in.gcount());
}

// The trace as a sink sees it while a check runs: code, level and text.
struct TraceRecord {
    int32_t level;
    uint32_t code;
    std::string text;
};
std::vector<TraceRecord>& Traced() {
    static std::vector<TraceRecord> records;
    return records;
}
void TraceText(int32_t level, uint32_t, uint32_t code, const char16_t* text) {
    Traced().push_back({level, code, text ? String(text).ToUtf8() : std::string()});
}
void TraceFault(int32_t level, const Common::Error& e) {
    Traced().push_back({level, e.Code(), "error"});
}

uint32_t RunInBatch(DaProcessor::OperationImpl* op) {
    AutoRef<DaProcessor::Operation> ref(static_cast<DaProcessor::Operation*>(op));

    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(ref));
    return batch->Run();
}

// A backup that knows how many images its archive holds (as the archive's
// reader listed them before the run), as a wizard that has read the
// archive's history would.
class CountingBackup : public Backup {
public:
    explicit CountingBackup(int32_t images) : images_(images) {}
    int32_t CountImages() override {
        asked = true;
        return images_;
    }
    bool asked = false;

private:
    int32_t images_;
};

class OperationsIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.fat", "mcopy", "e2fsck",
                                        "fsck.vfat", "debugfs", "cmp"}))
            return;
        resizer::RegisterProcessors();
        DaProcessor::SetPartitionProcessor(&engine_);
        source_ = t_.File("source.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(source_, kDiskBytes));
        ASSERT_TRUE(Partition(source_, kTable));
        // The ext2 volume filled from a folder, the FAT one by mcopy.
        const std::string tree = t_.File("tree");
        std::filesystem::create_directories(tree + "/sub");
        std::ofstream(tree + "/hello.txt") << "hello from the backup operation\n";
        {
            std::ofstream big(tree + "/sub/big.bin", std::ios::binary);
            for (int i = 0; i < 400000; ++i) big.put(char(i * 13 + (i >> 11)));
        }
        const std::string ext = t_.File("vol.ext2");
        ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-I", "128", "-L", "EXTVOL", "-d",
                           tree, ext, std::to_string(kExtSectors / 2)})
                      .status,
                  0);
        const std::string fat = t_.File("vol.fat");
        ASSERT_TRUE(TestSupport::MakeImageFile(fat, kFatSectors * 512));
        // Its boot sector as on the partition (its place and the disk's
        // geometry), which the restore writes again.
        ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", "-n", "FATVOL", "-h", std::to_string(kFatStart),
                           "-g", "16/63", fat})
                      .status,
                  0);
        ASSERT_EQ(
            RunTool({"mcopy", "-i", fat, "-s", tree + "/hello.txt", tree + "/sub", "::/"}).status,
            0);
        CopyInto(ext, source_, kExtStart * 512);
        CopyInto(fat, source_, kFatStart * 512);
    }
    void TearDown() override {
        if (da_is_initialized()) da_shutdown();
        loops_.clear();
        DaProcessor::Callbacks::Shutdown();
        DaProcessor::SetPartitionProcessor(nullptr);
    }
    bool OpenLayer(const std::string& image) {
        if (da_is_initialized()) da_shutdown();
        // On loop devices: the image attached afresh, so that the device
        // never serves blocks cached before the test changed the image.
        loops_.clear();
        std::string disk = image;
        if (on_loops_) {
            loops_.push_back(std::make_unique<TestSupport::LoopDevice>(image));
            EXPECT_TRUE(loops_.back()->Ok()) << loops_.back()->Why();
            if (!loops_.back()->Ok()) return false;
            disk = loops_.back()->Device();
        }
        da_use_emulated_images({disk});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        return da_get_param(P::kError) == 0 && da_get_param(P::kComputer) != 0;
    }
    // Backs the source disk up into the folder as name.
    // A script as a task would hand it, checked by xmllint when it is
    // there, read into its operation.
    void ReadScript(Processor::Script& script, const std::string& name, const std::string& text) {
        const std::string path = t_.Write(name, text);
        if (TestSupport::HaveTool("xmllint")) {
            EXPECT_EQ(RunTool({"xmllint", "--noout", path}).status, 0) << text;
        }
        Processor::XmlDocument doc;
        Processor::MemoryByteSource source(text);
        int32_t line = 0, column = 0;
        ASSERT_TRUE(Processor::ParseXmlStream(doc, source, line, column));
        ASSERT_EQ(script.Parse(*doc.Root()), Processor::ParseResult::Done) << text;
    }
    // Backs the source disk up into the folder as name, by script.
    void BackUp(const std::string& name, const std::string& mode = "", Backup* made = nullptr) {
        ASSERT_TRUE(OpenLayer(source_));
        auto* op = made ? made : new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "backup.xml",
                   "<?xml version=\"1.0\"?>\n<backup>\n  <source disk=\"1\"/>\n"
                   "  <archive><file>" +
                       t_.File(name) +
                       "</file></archive>\n"
                       "  <options compression=\"normal\" description=\"disk one\"" +
                       mode +
                       "/>\n"
                       "  <quiet message=\"all\"/>\n</backup>\n");
        if (HasFatalFailure()) return;
        EXPECT_EQ(op->Sources().size(), 1u);
        EXPECT_EQ(op->GetQuietMode(), 1u);
        EXPECT_EQ(RunInBatch(op), 0u);
        da_shutdown();
    }
    uint32_t Check(const std::string& name) {
        EXPECT_TRUE(OpenLayer(source_));
        auto* op = new CheckArchive;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::ArchiveOperaionScript script(*op, *op);
        ReadScript(script, "check.xml",
                   "<check><archive><file>" + t_.File(name) + "</file></archive></check>\n");
        op->SetQuietMode(1);
        const uint32_t result = RunInBatch(op);
        da_shutdown();
        return result;
    }

    // Restores the archive's newest point onto a blank disk image made as
    // target through the operation's plan.
    // point: the item index of the point in time (kFirstPoint: the
    // archive's first disk, whichever point it belongs to).
    static constexpr da_value kFirstPoint = 0xFFFFFFFFu;
    // by_batch: the plan leaves as the restore script's da_batch text and
    // is read back, replayed and committed in a fresh layer (two altered
    // copies of the text are refused first and leave the disk blank).
    // opened_first: another archive the layer holds open before the
    // restore's own when the text is read back.
    // refused: the restore is expected to refuse before it writes, leaving
    // the target as it was (a cut archive: the layer already refuses the
    // first copy planned).
    void RestoreInto(const std::string& name, const std::string& target_name,
                     da_value point = kFirstPoint, bool by_batch = false,
                     const std::string& opened_first = "", bool refused = false) {
        // The restore: the archive's disk copied onto a blank one (an empty
        // table: the model places copies only on a disk with a label).
        const std::string target = t_.File(target_name);
        ASSERT_TRUE(TestSupport::MakeImageFile(target, kDiskBytes));
        ASSERT_TRUE(Partition(target, "label: dos\n"));
        const std::string before = target + ".before";
        if (refused)
            std::filesystem::copy_file(target, before,
                                       std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(OpenLayer(target));
        const da_value local = da_get_param(P::kComputer);
        auto* op = new Restore;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        posix_dir dir(t_.Path());
        ASSERT_TRUE(op->OpenArchiveFile(String::FromUtf8(name), &dir));
        ASSERT_EQ(op->OpenForReading(), DaProcessor::kOpened);
        EXPECT_FALSE(op->IsFileRestore());
        const da_value computer = op->GetComputerId(nullptr);
        ASSERT_NE(computer, 0u);
        da_set_param(P::kComputer, local);
        da_set_param(P::kDiskNum, 1);
        const da_value target_disk = da_get_param(P::kCurDisk);
        // The plan: each recorded partition copied to its own place on the
        // blank disk.
        // The recorded disk keeps the number it had (looked up outside the
        // journal: the plan holds only the copies).
        da_set_param(P::kTmp, 1);
        da_set_param(P::kComputer, computer);
        // The disk walk gives the disks of the selected point alone.
        if (point != kFirstPoint) da_set_param(P::kArchivePitCur, point);
        da_set_param(P::kCurDisk, 0);
        da_set_param(P::kDiskNext, 0);
        for (int guard = 0; point != kFirstPoint && guard < 100; ++guard) {
            if (!da_get_param(P::kCurDisk) || da_get_param(P::kDiskArchivePit) == point) break;
            da_set_param(P::kDiskNext, 0);
        }
        const da_value recorded_disk = da_get_param(P::kCurDisk);
        const da_value recorded_number = da_get_param(P::kDiskNum);
        da_set_param(P::kTmp, 0);
        ASSERT_NE(recorded_disk, 0u) << "no disk of point " << point;
        ASSERT_NE(recorded_number, 0u);
        // Selects the recorded partition that begins at the sector.
        auto select_recorded = [&](uint64_t begin) {
            da_set_param(P::kComputer, computer);
            if (point == kFirstPoint)
                da_set_param(P::kDiskNum, recorded_number);
            else
                da_set_param(P::kCurDisk, recorded_disk);
            da_set_param(P::kId, 0);
            for (int guard = 0; guard < 100; ++guard) {
                da_set_param(P::kNextDisk, 0);
                if (!da_get_param(P::kHolder)) return false;
                if (da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == begin) return true;
            }
            return false;
        };
        for (const uint64_t begin : {kExtStart, kFatStart}) {
            ASSERT_TRUE(select_recorded(begin)) << begin;
            const uint64_t size = da_get_param(P::kSize);
            da_set_param(P::kCopy, 0);
            // The layer knows a cut archive from its open: nothing is
            // planned from a point that was not chosen, and the restore
            // below is refused all the same.
            if (refused) {
                EXPECT_EQ(da_get_param(P::kError), uint64_t(DaErr::kArchiveCut))
                    << "a copy planned from a cut archive's unchosen point";
                break;
            }
            ASSERT_EQ(da_get_param(P::kError), 0u) << "copy of " << begin;
            da_set_param(P::kDisk, target_disk);
            ASSERT_EQ(da_get_param(P::kError), 0u) << "disk";
            da_set_param(P::kPrimary, 1);
            ASSERT_EQ(da_get_param(P::kError), 0u) << "primary";
            da_set_param(P::kBegin, begin);
            ASSERT_EQ(da_get_param(P::kError), 0u) << "begin";
            // The file system's own processor bounds the copy: a room
            // smaller than its data needs is raised to what it needs,
            // never cut below it.
            da_set_param(P::kSize, 1);
            ASSERT_EQ(da_get_param(P::kError), 0u) << "one sector";
            const uint64_t smallest = da_get_param(P::kSize);
            EXPECT_GT(smallest, 1u) << "raised to what the data needs";
            EXPECT_LE(smallest, size);
            da_set_param(P::kSize, size);
            ASSERT_EQ(da_get_param(P::kError), 0u) << "size";
            EXPECT_EQ(da_get_param(P::kBegin), begin);
            EXPECT_EQ(da_get_param(P::kSize), size);
            da_set_param(P::kFlush, 0);
            ASSERT_EQ(da_get_param(P::kError), 0u);
        }
        da_set_param(P::kComputer, local);
        if (by_batch) {
            RestoreByBatch(*op, target, opened_first);
            return;
        }
        // The plan stays in the journal, as the restore wizard leaves it.
        op->SetQuietMode(1);
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(keep));
        if (refused) {
            EXPECT_NE(batch->Run(), 0u) << "the restore was not refused";
            da_shutdown();
            EXPECT_EQ(RunTool({"cmp", before, target}).status, 0) << "a refused restore wrote";
            return;
        }
        EXPECT_EQ(batch->Run(), 0u);
        // The partitions the restore wrote are marked restored for what
        // runs after it in the same commit.
        {
            DaProcessor::SelectionSaver saved;
            da_set_param(P::kComputer, local);
            da_set_param(P::kCurDisk, target_disk);
            da_set_param(P::kId, 0);
            int restored = 0, partitions = 0;
            for (int guard = 0; guard < 100; ++guard) {
                da_set_param(P::kNextDisk, 0);
                if (!da_get_param(P::kHolder)) break;
                if (!da_get_param(P::kIsPartition)) continue;
                ++partitions;
                restored += da_get_param(P::kRestored) != 0;
            }
            EXPECT_EQ(partitions, 2);
            EXPECT_EQ(restored, partitions);
        }
        da_shutdown();
    }
    // A restore read from a script's tree with the given batch text in
    // place of the one it carries (none: its own); the batch run's answer.
    uint32_t RunRestoreScript(const Processor::XmlElement& written, const std::string* text,
                              uint32_t* code = nullptr) {
        auto* op = new Restore;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::RestoreScript script(*op);
        EXPECT_EQ(script.Parse(written), Processor::ParseResult::Done);
        if (text) op->SetText(*text);
        op->SetQuietMode(1);
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(keep));
        const uint32_t result = batch->Run();
        if (code) *code = op->LastCode();
        return result;
    }
    void RestoreByBatch(Restore& op, const std::string& target, const std::string& opened_first) {
        // The script as the wizard would save it: the plan as da_batch.
        Processor::XmlElement written("restore");
        {
            DaProcessor::RestoreScript script(op);
            Processor::XMLScript writer(&script);
            ASSERT_TRUE(writer.Write(written));
        }
        std::string text;
        ASSERT_TRUE(op.GetText(text));
        op.Close();
        da_shutdown();
        // The archive computer is described beside the plan's computer.
        const size_t at = text.find("\narchive ");
        ASSERT_NE(at, std::string::npos) << text;
        ASSERT_NE(text.find("\ncomputer "), std::string::npos) << text;
        const std::string archive_id = text.substr(at + 9, text.find('\n', at + 1) - at - 9);
        const std::string blank = Dump(target);

        // Hostile copies: a command naming an archive computer the text does
        // not describe, and partitions of the archive whose item indexes
        // name no item. Each is refused and nothing reaches the disk.
        std::string unknown = text;
        const std::string select = "\ncomputer " + archive_id + "\n";
        const size_t cmd = unknown.find(select, unknown.find("[commands]"));
        ASSERT_NE(cmd, std::string::npos) << text;
        unknown.replace(cmd, select.size(), "\ncomputer 999\n");
        std::string items;
        {
            // Holder lines of the archive section: id type first size letter
            // item state; the item becomes one past any the archive holds.
            bool in_archive = false;
            size_t changed = 0;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                std::vector<std::string> f;
                for (std::string w; fields >> w;) f.push_back(w);
                if (!f.empty() && (f[0] == "computer" || f[0] == "trace")) in_archive = false;
                if (!f.empty() && f[0] == "archive") in_archive = true;
                if (in_archive && f.size() == 7 && std::isdigit(uint8_t(f[0][0]))) {
                    f[5] = "4000000";
                    ++changed;
                    line.clear();
                    for (const std::string& w : f) line += (line.empty() ? "" : " ") + w;
                }
                items += line + "\n";
            }
            ASSERT_EQ(changed, 2u) << text;
        }
        for (const std::string* bad : {&unknown, &items}) {
            ASSERT_TRUE(OpenLayer(target));
            uint32_t code = 0;
            EXPECT_NE(RunRestoreScript(written, bad, &code), 0u) << *bad;
            EXPECT_EQ(code, DaProcessor::BatchCode::kNoLongerMatches) << *bad;
            da_shutdown();
            EXPECT_EQ(Dump(target), blank) << "a refused text changed the disk";
        }
        // The text itself restores, from its own archive even when another
        // one of the same disks was opened before it.
        ASSERT_TRUE(OpenLayer(target));
        TsImageArchive other;
        if (!opened_first.empty()) {
            posix_dir dir(t_.Path());
            ASSERT_TRUE(other.OpenArchiveFile(String::FromUtf8(opened_first), &dir));
            ASSERT_EQ(other.OpenForReading(), DaProcessor::kOpened);
        }
        EXPECT_EQ(RunRestoreScript(written, nullptr), 0u) << text;
        other.Close();
        da_shutdown();
    }
    // The restored disk against the source as it was backed up.
    // exact_ext: the ext2 volume byte for byte too; else its files and
    // folders are compared (a used-block image of a volume whose blocks
    // were freed since it was made restores zeros in them, and the backup
    // superblocks as the primary one describes the volume).
    void Judge(const std::string& target, const std::string& source, bool exact_ext = true) {
        // The table as sfdisk reads it, both partitions byte for byte, and the
        // file systems as their own checkers see them.
        EXPECT_EQ(Dump(target, false), Dump(source, false));
        EXPECT_EQ(RunTool({"sfdisk", "-V", target}).status, 0);
        for (auto [start, count] : {std::pair{kExtStart, kExtSectors}, {kFatStart, kFatSectors}}) {
            if (!exact_ext && start == kExtStart) continue;
            EXPECT_EQ(RunTool({"cmp", "-n", std::to_string(count * 512), "-i",
                               std::to_string(start * 512), source, target})
                          .status,
                      0)
                << "partition at " << start
                << RunTool({"cmp", "-l", "-n", std::to_string(count * 512), "-i",
                            std::to_string(start * 512), source, target})
                       .out.substr(0, 600);
        }
        CopyOut(target, kExtStart * 512, kExtSectors * 512, t_.File("back.ext2"));
        CopyOut(target, kFatStart * 512, kFatSectors * 512, t_.File("back.fat"));
        const auto e2 = RunTool({"e2fsck", "-fn", t_.File("back.ext2")});
        EXPECT_EQ(e2.status, 0) << e2.out;
        const auto vf = RunTool({"fsck.vfat", "-n", t_.File("back.fat")});
        EXPECT_EQ(vf.status, 0) << vf.out;
        // Every file of both volumes, as debugfs and mtools copy them out.
        const std::string was = t_.File("was"), now = t_.File("now");
        std::filesystem::remove_all(was);
        std::filesystem::remove_all(now);
        for (const std::string& d : {was + "/ext", was + "/fat", now + "/ext", now + "/fat"})
            std::filesystem::create_directories(d);
        CopyOut(source, kExtStart * 512, kExtSectors * 512, t_.File("was.ext2"));
        CopyOut(source, kFatStart * 512, kFatSectors * 512, t_.File("was.fat"));
        for (auto [image, dir] : {std::pair{t_.File("was.ext2"), was}, {t_.File("back.ext2"), now}})
            EXPECT_EQ(RunTool({"debugfs", "-R", "rdump / " + dir + "/ext", image}).status, 0);
        for (auto [image, dir] : {std::pair{t_.File("was.fat"), was}, {t_.File("back.fat"), now}})
            EXPECT_EQ(RunTool({"mcopy", "-s", "-n", "-i", image, "::/*", dir + "/fat"}).status, 0);
        const auto diff = RunTool({"diff", "-r", was, now});
        EXPECT_EQ(diff.status, 0) << diff.out;
    }
    // The points in time of the archive (the archive computer's pits, as
    // item indexes), oldest first.
    std::vector<da_value> Points(const std::string& name) {
        std::vector<da_value> out;
        EXPECT_TRUE(OpenLayer(source_));
        auto* op = new Restore;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        posix_dir dir(t_.Path());
        if (op->OpenArchiveFile(String::FromUtf8(name), &dir) &&
            op->OpenForReading() == DaProcessor::kOpened) {
            da_set_param(P::kComputer, op->GetComputerId(nullptr));
            da_set_param(P::kArchivePitCur, kFirstPoint);
            for (int guard = 0; guard < 100; ++guard) {
                da_set_param(P::kArchivePitNext, 0);
                const da_value pit = uint32_t(da_get_param(P::kArchivePitCur));
                if (pit == kFirstPoint) break;
                out.push_back(pit);
            }
            op->Close();
        }
        da_shutdown();
        return out;
    }
    // The bytes of every volume file of the archive (stem, stem2, ...).
    uint64_t ArchiveBytes(const std::string& stem) {
        uint64_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(t_.Path())) {
            const std::string f = e.path().filename().string();
            if (f.rfind(stem, 0) == 0 && f.size() > 4 && f.substr(f.size() - 4) == ".tib")
                n += std::filesystem::file_size(e.path());
        }
        return n;
    }
    // Changes the source's volumes in place: a file written into the ext2
    // volume by debugfs -w and one copied onto the FAT volume by mcopy.
    void Change(const std::string& tag) {
        const std::string ext = t_.File("change.ext2"), fat = t_.File("change.fat");
        CopyOut(source_, kExtStart * 512, kExtSectors * 512, ext);
        CopyOut(source_, kFatStart * 512, kFatSectors * 512, fat);
        const std::string file = t_.Write(tag + ".txt", "changed at " + tag + "\n");
        ASSERT_EQ(
            RunTool({"debugfs", "-w", "-R", "write " + file + " " + tag + ".txt", ext}).status, 0);
        ASSERT_EQ(RunTool({"debugfs", "-w", "-R", "rm /hello.txt", ext}).status, 0);
        ASSERT_EQ(RunTool({"mcopy", "-o", "-i", fat, file, "::/" + tag + ".txt"}).status, 0);
        CopyInto(ext, source_, kExtStart * 512);
        CopyInto(fat, source_, kFatStart * 512);
    }

    // Backs the source disk up into the archive at path by script; the
    // batch's result.
    uint32_t BackUpTo(const std::string& path) {
        EXPECT_TRUE(OpenLayer(source_));
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "to.xml",
                   "<backup><source disk=\"1\"/><archive><file>" + path +
                       "</file></archive><quiet message=\"all\"/></backup>");
        if (HasFatalFailure()) return 0;
        const uint32_t result = RunInBatch(op);
        da_shutdown();
        return result;
    }
    // An archive of its own made by the image tool: the first sectors of
    // the source disk.
    void ImageToolBackup(const std::string& path, uint64_t sectors) {
        const Platform::RunResult r =
            RunTool({IMAGE_TOOL, "backup", path, source_, "0:" + std::to_string(sectors)});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static int VerifyWithImageTool(const std::string& path) {
        return RunTool({IMAGE_TOOL, "verify", path}).status;
    }
    // The names and bytes of a folder's files.
    static std::vector<std::pair<std::string, std::string>> Contents(const std::string& folder) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (!e.is_regular_file()) {
                out.push_back({e.path().filename().string(), "(folder)"});
                continue;
            }
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            out.push_back({e.path().filename().string(), bytes.str()});
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The image engine's processor: it plans the restored partitions too
    // (a copy's size out of the archive's image).
    DaProcessor::EnginePartitionProcessor engine_;
    // The layer reads and writes the disks through loop devices over the
    // images (the images are judged once the layer has closed them).
    bool on_loops_ = false;
    std::vector<std::unique_ptr<TestSupport::LoopDevice>> loops_;
    TestSupport::TempDir t_;
    std::string source_;
};

TEST_F(OperationsIntegration, ABackupChecksAndRestoresOntoABlankDisk) {
    BackUp("disk.tib");
    if (HasFatalFailure()) return;
    const std::string archive = t_.File("disk.tib");
    ASSERT_TRUE(std::filesystem::exists(archive));
    EXPECT_EQ(Check("disk.tib"), 0u) << "a sound archive checks";

    // One flipped byte in the middle of the archive's chunks.
    std::filesystem::copy_file(archive, t_.File("damaged.tib"));
    {
        const uint64_t size = std::filesystem::file_size(archive);
        std::fstream f(t_.File("damaged.tib"), std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(std::streamoff(size / 2));
        const char c = char(f.get() ^ 0x5A);
        f.seekp(std::streamoff(size / 2));
        f.put(c);
    }
    Traced().clear();
    const int32_t level = Processor::Trace::setLevel(0);
    Processor::Trace::addSink(&TraceText, nullptr, &TraceFault);
    const uint32_t damaged = Check("damaged.tib");
    Processor::Trace::removeSink(&TraceText);
    Processor::Trace::setLevel(level);
    EXPECT_NE(damaged, 0u) << "a damaged archive never checks as sound";
    // The validation's summary names the archive, and the failure is reported.
    std::string all;
    bool summary = false, failure = false;
    for (const TraceRecord& r : Traced()) {
        all += std::to_string(r.code) + " (" + std::to_string(r.level) + "): " + r.text + "\n";
        if (r.code == 1026)
            summary = r.text.find("Backup Archive Validation") != std::string::npos &&
                      r.text.find("damaged.tib") != std::string::npos;
        failure |= r.level >= 4;
    }
    EXPECT_TRUE(summary) << all;
    EXPECT_TRUE(failure) << all;

    RestoreInto("disk.tib", "target.img");
    if (HasFatalFailure()) return;
    Judge(t_.File("target.img"), source_);
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /hello.txt", t_.File("back.ext2")}).out,
              "hello from the backup operation\n");
}

// The same backup, check and restore with the disks as real block devices:
// the layer opens loop devices over the source and the blank target.
TEST_F(OperationsIntegration, ABackupAndRestoreRunOverLoopDevices) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "loop devices need root";
    {
        TestSupport::LoopDevice probe(source_);
        if (!probe.Ok()) GTEST_SKIP() << "no loop device: " << probe.Why();
    }
    on_loops_ = true;
    BackUp("disk.tib");
    if (HasFatalFailure()) return;
    EXPECT_EQ(Check("disk.tib"), 0u) << "a sound archive checks";
    RestoreInto("disk.tib", "target.img");
    if (HasFatalFailure()) return;
    loops_.clear();
    Judge(t_.File("target.img"), source_);
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /hello.txt", t_.File("back.ext2")}).out,
              "hello from the backup operation\n");
}

// The same restore carried as the restore script's batch text: written,
// read back into a fresh layer, replayed and committed.
TEST_F(OperationsIntegration, ARestoreScriptsBatchTextRestoresOntoABlankDisk) {
    BackUp("disk.tib");
    if (HasFatalFailure()) return;
    RestoreInto("disk.tib", "batch-target.img", kFirstPoint, true);
    if (HasFatalFailure()) return;
    Judge(t_.File("batch-target.img"), source_);
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /hello.txt", t_.File("back.ext2")}).out,
              "hello from the backup operation\n");
}

// Two archives of the same disk, the older one held open (as a restore
// whose script keeps its archive open leaves it): the batch text of a
// restore from the newer one reads the newer one's partitions.
TEST_F(OperationsIntegration, ABatchTextRestoresFromItsOwnArchiveWhenAnotherIsOpen) {
    BackUp("older.tib");
    if (HasFatalFailure()) return;
    Change("later");
    if (HasFatalFailure()) return;
    BackUp("newer.tib");
    if (HasFatalFailure()) return;
    RestoreInto("newer.tib", "own-target.img", kFirstPoint, true, "older.tib");
    if (HasFatalFailure()) return;
    // (ext2 by its files: the blocks freed by the change come back as zeros.)
    Judge(t_.File("own-target.img"), source_, false);
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /later.txt", t_.File("back.ext2")}).out,
              "changed at later\n");
    EXPECT_EQ(RunTool({"mtype", "-i", t_.File("back.fat"), "::/later.txt"}).out,
              "changed at later\n");
}

}  // namespace
}  // namespace Tessarin

namespace Tessarin {
namespace {

// A full backup, then an incremental and a differential one appended to
// the same archive after the volumes changed: each backup adds a point in
// time, the archive checks, and the newest point restores the source as it
// was last backed up.
TEST_F(OperationsIntegration, IncrementsAppendToTheArchiveAndRestore) {
    // The source as each backup saw it.
    auto keep_source = [&](int n) {
        std::filesystem::copy_file(source_, t_.File("point" + std::to_string(n) + ".img"));
    };
    BackUp("chain.tib");
    if (HasFatalFailure()) return;
    keep_source(0);
    const uint64_t full_size = ArchiveBytes("chain");
    EXPECT_EQ(Points("chain.tib").size(), 1u);
    Change("first");
    if (HasFatalFailure()) return;
    BackUp("chain.tib", " incremental=\"on\"");
    if (HasFatalFailure()) return;
    keep_source(1);
    const uint64_t inc_size = ArchiveBytes("chain");
    EXPECT_TRUE(std::filesystem::exists(t_.File("chain2.tib")))
        << "the increment is a volume of its own";
    EXPECT_GT(inc_size, full_size) << "the increment is appended";
    EXPECT_LT(inc_size, full_size * 2) << "the increment holds the changes only";
    EXPECT_EQ(Points("chain.tib").size(), 2u);
    Change("second");
    if (HasFatalFailure()) return;
    BackUp("chain.tib", " differential=\"true\"");
    if (HasFatalFailure()) return;
    keep_source(2);
    const std::vector<da_value> points = Points("chain.tib");
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(Check("chain.tib"), 0u) << "the archive with its increments checks";

    // Every point in time restores the source as that backup saw it.
    struct Expect {
        const char* file;
        const char* text;  // null: not there
    };
    const std::vector<std::vector<Expect>> files = {
        {{"/hello.txt", "hello from the backup operation\n"}, {"/first.txt", nullptr}},
        {{"/hello.txt", nullptr}, {"/first.txt", "changed at first\n"}, {"/second.txt", nullptr}},
        {{"/first.txt", "changed at first\n"}, {"/second.txt", "changed at second\n"}},
    };
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        const std::string target = "chain-target" + std::to_string(i) + ".img";
        RestoreInto("chain.tib", target, points[i]);
        if (HasFatalFailure()) return;
        Judge(t_.File(target), t_.File("point" + std::to_string(i) + ".img"), i == 0);
        const std::string ext = t_.File("back.ext2"), fat = t_.File("back.fat");
        for (const Expect& e : files[i]) {
            const auto got = RunTool({"debugfs", "-R", std::string("cat ") + e.file, ext});
            EXPECT_EQ(got.out, e.text ? e.text : "") << e.file;
            const auto fat_got = RunTool({"mtype", "-i", fat, std::string("::") + e.file});
            if (e.text && std::string(e.file) != "/hello.txt") {
                EXPECT_EQ(fat_got.out, e.text) << e.file;
            }
        }
    }
}

// An archive whose increment was cut never checks as sound, and a restore
// without a chosen backup refuses it.
TEST_F(OperationsIntegration, ACutIncrementNeverChecksAsSound) {
    BackUp("cut.tib");
    if (HasFatalFailure()) return;
    Change("cut");
    if (HasFatalFailure()) return;
    BackUp("cut.tib", " incremental=\"on\"");
    if (HasFatalFailure()) return;
    EXPECT_EQ(Check("cut.tib"), 0u);
    const std::string increment = t_.File("cut2.tib");
    ASSERT_TRUE(std::filesystem::exists(increment));
    const uint64_t size = std::filesystem::file_size(increment);
    for (uint64_t keep : {size - 1, size - 12, size / 2, uint64_t(100)}) {
        SCOPED_TRACE("increment cut to " + std::to_string(keep) + " of " + std::to_string(size));
        std::filesystem::copy_file(increment, t_.File("whole2.tib"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(increment, keep);
        EXPECT_NE(Check("cut.tib"), 0u);
        // The first image is what remains; without a chosen backup the
        // restore of it is refused before anything is written.
        EXPECT_EQ(Points("cut.tib").size(), 1u);
        RestoreInto("cut.tib", "cut-target.img", kFirstPoint, false, "", true);
        if (HasFatalFailure()) return;
        std::filesystem::copy_file(t_.File("whole2.tib"), increment,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// Rotation 2 by script: incremental backups onto one archive, with a full
// image forced whenever the images already there (N) give a non-zero
// quotient and no remainder of (N - 1) / 3, and for the first one (N = 0).
TEST_F(OperationsIntegration, RotationForcesFullImages) {
    struct Step {
        int32_t images_before;
        bool full;
    };
    const Step steps[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, true}, {1, false}};
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("backup " + std::to_string(++n));
        Change("rot" + std::to_string(n));
        if (HasFatalFailure()) return;
        const int32_t images =
            std::filesystem::exists(t_.File("rot.tib")) ? int32_t(Points("rot.tib").size()) : 0;
        EXPECT_EQ(images, step.images_before);
        auto* op = new CountingBackup(images);
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        Traced().clear();
        const int32_t level = Processor::Trace::setLevel(0);
        Processor::Trace::addSink(&TraceText, nullptr, &TraceFault);
        BackUp("rot.tib", " incremental=\"true\" rotation=\"2\"", op);
        Processor::Trace::removeSink(&TraceText);
        Processor::Trace::setLevel(level);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(op->asked);
        EXPECT_EQ(op->AppendMode(), step.full ? 0u : 1u);
        std::string summary;
        for (const TraceRecord& r : Traced())
            if (r.code == 1008) summary = r.text;
        EXPECT_NE(summary.find(step.full ? "Create Full Backup" : "Create Incremental Backup"),
                  std::string::npos)
            << summary;
        // A full image starts the archive anew; an incremental one adds to it.
        const std::vector<da_value> points = Points("rot.tib");
        EXPECT_EQ(points.size(), size_t(step.full ? 1 : step.images_before + 1));
        // Each increment is a volume of its own; a full image written over
        // them leaves none of their files behind.
        std::vector<std::string> volumes;
        for (const auto& e : std::filesystem::directory_iterator(t_.Path()))
            if (e.path().filename().string().rfind("rot", 0) == 0 && e.path().extension() == ".tib")
                volumes.push_back(e.path().filename().string());
        std::sort(volumes.begin(), volumes.end());
        std::vector<std::string> expected = {"rot.tib"};
        for (int k = 2; k <= int(points.size()); ++k)
            expected.push_back("rot" + std::to_string(k) + ".tib");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(volumes, expected);
    }
    EXPECT_EQ(Check("rot.tib"), 0u);
    RestoreInto("rot.tib", "rot-target.img", Points("rot.tib").back());
    if (HasFatalFailure()) return;
    Judge(t_.File("rot-target.img"), source_, false);
}

TEST_F(OperationsIntegration, ACancelledBackupLeavesNoArchiveBehind) {
    ASSERT_TRUE(OpenLayer(source_));
    auto* op = new Backup;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    DaProcessor::BackupScript script(*op);
    ReadScript(script, "cancel.xml",
               "<backup><source disk=\"1\"/><archive><file>" + t_.File("cancelled.tib") +
                   "</file></archive><quiet message=\"all\"/></backup>");
    if (HasFatalFailure()) return;
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(keep));
    // The cancel comes from another thread while the batch runs; it takes
    // the archive's lock.
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        while (!stop.load()) {
            op->Cancel();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const uint32_t result = batch->Run();
    stop = true;
    canceller.join();
    EXPECT_NE(result, 0u) << "a cancelled backup never ends as a success";
    da_shutdown();
    bool left = false;
    for (const auto& e : std::filesystem::directory_iterator(t_.Path()))
        left |= e.path().filename().string().rfind("cancelled", 0) == 0;
    EXPECT_FALSE(left) << "no file of the cancelled archive stays";
}

// The batch's position over a backup of the whole disk and of its ext2
// partition alone: it rises while the image is written and ends at the
// total (the layer reports its steps only as steps).
TEST_F(OperationsIntegration, ABackupsPositionRisesWhileItWritesAndEndsAtTheTotal) {
    const struct {
        const char* name;
        bool whole_disk;
        size_t between;  // positions at least reported inside the run
        // A volume's position is what has reached the archive, in whole
        // chunks: the fixture's volumes hold a few each, which a fast
        // machine may write in one go. How the position follows a longer
        // run is judged where the disk is paced (the agent's watched run).
    } cases[] = {{"disk", true, 1}, {"partition", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenLayer(source_));
        std::string source = "disk=\"1\"";
        if (!c.whole_disk) {
            // The ext2 partition, named by its identifier text; looked up
            // outside the plan, which the backup's commit carries out.
            da_set_param(P::kPush, P::kTmp);
            da_set_param(P::kTmp, 1);
            da_set_param(P::kDiskNext, 0);
            da_set_param(P::kFindInterior, kExtStart + 8);
            const bool found = da_get_param(P::kError) == 0;
            const da_value t = found ? da_get_param(P::kStrid) : 0;
            if (t) source = "strid=\"" + String(da_text(t).c_str()).ToUtf8() + "\"";
            if (t) da_free_text(t);
            da_set_param(P::kPop, P::kTmp);
            ASSERT_NE(t, 0u);
        }
        const std::string archive = t_.File(std::string(c.name) + ".tib");
        auto* op = new Backup;
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        DaProcessor::BackupScript script(*op);
        ReadScript(script, "position.xml",
                   "<backup><source " + source + "/><archive><file>" + archive +
                       "</file></archive><quiet message=\"all\"/></backup>");
        if (HasFatalFailure()) return;
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(keep));
        auto* recorder = new ArchiveTest::PositionRecorder;
        AutoRef<Processor::ProgressHandler> hold(recorder);
        batch->SetProgressHandler(hold);
        EXPECT_EQ(batch->Run(), 0u);
        ASSERT_EQ(op->Sources().size(), 1u);
        EXPECT_EQ(op->Sources()[0].kind,
                  c.whole_disk ? BackupSource::kDisk : BackupSource::kPartition);
        da_shutdown();
        ArchiveTest::ExpectRisingToTotal(*recorder, c.between);
        EXPECT_TRUE(std::filesystem::exists(archive));
    }
}

}  // namespace
}  // namespace Tessarin

namespace Tessarin {
namespace {

// A backup to old.qar beside an unrelated archive old1.qar (both made by
// the image tool): old1.qar bears the name of volume 1 of old.qar but is
// no volume of it, so it stays byte for byte and still verifies.
TEST_F(OperationsIntegration, ABackupLeavesAnArchiveOfAVolumesNameAlone) {
    if (HasFatalFailure() || IsSkipped()) return;
    ImageToolBackup(t_.File("old.qar"), 4096);
    ImageToolBackup(t_.File("old1.qar"), 2048);
    if (HasFatalFailure()) return;
    std::filesystem::copy_file(t_.File("old1.qar"), t_.File("kept.bin"));
    EXPECT_EQ(BackUpTo(t_.File("old.qar")), 0u);
    EXPECT_EQ(RunTool({"cmp", t_.File("old1.qar"), t_.File("kept.bin")}).status, 0)
        << "old1.qar is not the file it was";
    EXPECT_EQ(VerifyWithImageTool(t_.File("old1.qar")), 0);
    EXPECT_EQ(VerifyWithImageTool(t_.File("old.qar")), 0);
    EXPECT_EQ(Check("old.qar"), 0u);
}

// A backup into a small file system that fills: the folder is left as it
// was (names and bytes), and the old archive still verifies.
TEST_F(OperationsIntegration, ABackupThatFillsTheDiskLeavesTheFolderAsItWas) {
    if (HasFatalFailure() || IsSkipped()) return;
    if (!TestSupport::RequireTools({"mke2fs"})) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("needs root for a loop device");
    const std::string image = t_.File("small.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(image, 3 * 1048576));
    const Platform::RunResult made =
        RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-m", "0", image});
    ASSERT_EQ(made.status, 0) << made.err;
    TestSupport::LoopDevice loop(image);
    if (!loop.Ok()) return TestSupport::Skip(loop.Why());
    const std::string mnt = t_.File("small");
    std::filesystem::create_directory(mnt);
    ASSERT_EQ(::mount(loop.Device().c_str(), mnt.c_str(), "ext2", 0, nullptr), 0)
        << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};
    ImageToolBackup(mnt + "/old.qar", 2048);
    ImageToolBackup(mnt + "/old1.qar", 1024);
    if (HasFatalFailure()) return;
    // Another file takes all the room but 12 KiB, far less than the new
    // archive needs.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(mnt.c_str(), &fs), 0);
    const uint64_t room = uint64_t(fs.f_bavail) * fs.f_frsize;
    ASSERT_GT(room, uint64_t(64) << 10);
    {
        std::ofstream filler(mnt + "/notes.bin", std::ios::binary);
        uint32_t x = 7;
        for (uint64_t i = 0; i < room - (uint64_t(12) << 10); ++i) {
            x = x * 1664525u + 1013904223u;
            filler.put(char(x >> 24));
        }
    }
    const auto before = Contents(mnt);
    Traced().clear();
    const int32_t level = Processor::Trace::setLevel(0);
    Processor::Trace::addSink(&TraceText, nullptr, &TraceFault);
    EXPECT_NE(BackUpTo(mnt + "/old.qar"), 0u) << "the disk was expected to fill";
    Processor::Trace::removeSink(&TraceText);
    Processor::Trace::setLevel(level);
    // The report names the full disk and says that no archive was made.
    std::string all;
    bool named = false;
    for (const TraceRecord& r : Traced()) {
        all += std::to_string(r.code) + " (" + std::to_string(r.level) + "): " + r.text + "\n";
        named |= r.level >= 4 && r.text.find("no space left on the disk of") != std::string::npos &&
                 r.text.find(mnt) != std::string::npos &&
                 r.text.find("No archive was made") != std::string::npos;
    }
    EXPECT_TRUE(named) << all;
    const auto after = Contents(mnt);
    std::vector<std::string> names_before, names_after;
    for (const auto& f : before) names_before.push_back(f.first);
    for (const auto& f : after) names_after.push_back(f.first);
    EXPECT_EQ(names_after, names_before);
    EXPECT_TRUE(after == before) << "a file's bytes changed";
    EXPECT_EQ(VerifyWithImageTool(mnt + "/old.qar"), 0);
    EXPECT_EQ(VerifyWithImageTool(mnt + "/old1.qar"), 0);
}

// A backup cancelled while it writes, beside an old archive of the name
// and an unrelated one: the folder is left as it was and both archives
// still verify.
TEST_F(OperationsIntegration, ACancelledBackupLeavesTheFolderAsItWas) {
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string place = t_.File("place");
    std::filesystem::create_directory(place);
    ImageToolBackup(place + "/old.qar", 2048);
    ImageToolBackup(place + "/old1.qar", 1024);
    if (HasFatalFailure()) return;
    std::ofstream(place + "/notes.txt") << "not an archive\n";
    const auto before = Contents(place);
    ASSERT_TRUE(OpenLayer(source_));
    auto* op = new Backup;
    AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
    DaProcessor::BackupScript script(*op);
    ReadScript(script, "cancel-beside.xml",
               "<backup><source disk=\"1\"/><archive><file>" + place +
                   "/old.qar</file></archive><quiet message=\"all\"/></backup>");
    if (HasFatalFailure()) return;
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(keep));
    // The operation's cancel, from another thread while the batch runs: at
    // the run's first report, and the run goes on only once it was made.
    struct CancelAtFirstReport : public virtual Processor::ProgressHandler {
        PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
    public:
        explicit CancelAtFirstReport(Backup* b) : op(b) {}
        void OnProgress(const Processor::ProgressInfo&) override {
            if (done) return;
            done = true;
            std::thread([this] { op->Cancel(); }).join();
        }
        Backup* op;
        bool done = false;
    };
    auto* canceller = new CancelAtFirstReport(op);
    AutoRef<Processor::ProgressHandler> hold(canceller);
    batch->SetProgressHandler(hold);
    const uint32_t result = batch->Run();
    EXPECT_TRUE(canceller->done) << "the run reported nothing";
    da_shutdown();
    EXPECT_NE(result, 0u) << "a cancelled backup never ends as a success";
    EXPECT_TRUE(Contents(place) == before) << "the folder changed";
    EXPECT_EQ(VerifyWithImageTool(place + "/old.qar"), 0);
    EXPECT_EQ(VerifyWithImageTool(place + "/old1.qar"), 0);
}

}  // namespace
}  // namespace Tessarin
