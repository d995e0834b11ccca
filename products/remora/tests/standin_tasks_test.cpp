// The agent's tasks as a user runs them: remora-standin over a platform root
// of the test's own ("/etc/config") and an image file as its disk. A
// disk-administration task made by the layer's own planning (a FAT16
// partition created in the free space of a disk made by sfdisk) is written
// as native batch text into the task, run by the program, and judged by
// "sfdisk -d" and fsck.vfat; a disk backup task's archive, restored onto a
// blank disk by a restore task of the program, gives back the partition
// table (sfdisk -d) and the file system (e2fsck -fn, and cmp of the
// partition's sectors); an activation task installs the boot-time recovery
// into a hidden zone made by sfdisk, mkfs.fat and mtools (judged by its
// boot sector, mdir, sfdisk -d and fsck.fat -n).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "file/posix_dir.h"
#include "processor/backup/archive_scripts.h"
#include "processor/backup/restore_operation.h"
#include "processor/batch/script.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_batch_text.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/utf8.h"
#include "products/imager/run_setup/operations_installed.h"
#include "recovery/bootcode/zone_boot.h"
#include "recovery/wakemend/recovery_kit.h"
#include "resizer/backup/image_reader.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;
namespace P = DaParam;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A text as an XML attribute value (line ends kept as references).
std::string Attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\n':
                out += "&#10;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// An element as XML text (names are ours; values are escaped).
std::string XmlText(const Processor::XmlElement& e) {
    std::string out = "<" + e.name;
    for (const auto& [name, value] : e.attributes)
        out += " " + name + "=\"" + Attribute(Processor::Utf16ToUtf8(value)) + "\"";
    out += ">";
    for (size_t i = 0; i < e.texts.size() || i < e.children.size(); ++i) {
        if (i < e.texts.size()) {
            const std::string t = Processor::Utf16ToUtf8(e.texts[i]);
            std::string escaped;
            for (char c : t)
                escaped += c == '<'   ? std::string("&lt;")
                           : c == '&' ? std::string("&amp;")
                                      : std::string(1, c);
            out += escaped;
        }
        if (i < e.children.size()) out += XmlText(*e.children[i]);
    }
    return out + "</" + e.name + ">";
}

constexpr uint64_t kDiskBytes = 64ull << 20;
constexpr uint64_t kNewStart = 40960, kNewSize = 81920;

class RemoraStandinIntegration : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_.File("etc")); }

    // The stand-in over the image with the task of "/etc/config".
    Platform::RunResult RunAgent(const std::string& task, const std::string& disk) {
        WriteFile(root_.File("etc/config"), "<config>" + task + "</config>");
        return TestSupport::RunTool(
            {REMORA_STANDIN, "--root", root_.Path(), "--disk", disk, "--port", "0"});
    }

    // The layer's plan of a FAT16 partition at kNewStart over the image, as
    // the native batch text a task carries; empty when it cannot be made.
    // planned: where the layer placed it (its own alignment of the place
    // asked for).
    static std::string PlanNewPartition(const std::string& disk,
                                        TestSupport::DumpEntry* planned_at = nullptr) {
        RunSetup::OperationsInstalled installed;
        if (!RunSetup::OpenImageLayer({disk}, false)) {
            ADD_FAILURE() << "the layer did not open over " << disk;
            return {};
        }
        std::string text;
        da_set_param(P::kDiskNum, 1);
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, DaFs::kFat16);
        da_set_param(P::kBegin, kNewStart);
        da_set_param(P::kSize, kNewSize);
        if (planned_at) {
            planned_at->start = da_get_param(P::kBegin);
            planned_at->size = da_get_param(P::kSize);
        }
        da_set_param(P::kFlush, 0);
        const bool planned = da_get_param(P::kError) == 0;
        EXPECT_TRUE(planned) << "the create was not planned: " << da_get_param(P::kError);
        if (planned) {
            EXPECT_EQ(DaProcessor::da_write_batch(text, false), DaProcessor::BatchCode::kOk);
        }
        da_shutdown();
        return planned ? text : std::string();
    }

    // The restore of the archive's disk onto the target (its partitions
    // each copied to the place it had), as the restore element a task
    // carries with the plan as its batch text; empty when it cannot be made.
    // pit: the identifier of the point in time the task names (none: the
    // task names no point).
    std::string PlanRestore(const std::string& archive, const std::string& target,
                            const std::vector<uint8_t>& pit = {}) {
        RunSetup::OperationsInstalled installed;
        if (!RunSetup::OpenImageLayer({target}, false)) {
            ADD_FAILURE() << "the layer did not open over " << target;
            return {};
        }
        std::string xml;
        auto* op = new Tessarin::Restore;
        Processor::AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(op));
        posix_dir folder(dir_.Path());
        const da_value local = da_get_param(P::kComputer);
        [&] {
            ASSERT_TRUE(op->OpenArchiveFile(Processor::String::FromUtf8(archive), &folder));
            ASSERT_EQ(op->OpenForReading(), DaProcessor::kOpened);
            if (!pit.empty()) {
                uint8_t id[16];
                std::memcpy(id, pit.data(), sizeof id);
                ASSERT_TRUE(op->SelectPit(id)) << "the point is not in the archive";
            }
            const da_value computer = op->GetComputerId(nullptr);
            ASSERT_NE(computer, 0u);
            da_set_param(P::kComputer, local);
            da_set_param(P::kDiskNum, 1);
            const da_value target_disk = da_get_param(P::kCurDisk);
            // The recorded partitions, in the archive's order.
            std::vector<std::pair<uint64_t, uint64_t>> parts;
            da_set_param(P::kComputer, computer);
            da_set_param(P::kDiskNum, 1);
            da_set_param(P::kId, 0);
            for (int guard = 0; guard < 100; ++guard) {
                da_set_param(P::kNextDisk, 0);
                if (!da_get_param(P::kHolder)) break;
                if (da_get_param(P::kIsPartition))
                    parts.emplace_back(da_get_param(P::kBegin), da_get_param(P::kSize));
            }
            ASSERT_FALSE(parts.empty()) << "the archive holds no partition";
            for (const auto& [begin, size] : parts) {
                da_set_param(P::kComputer, computer);
                da_set_param(P::kDiskNum, 1);
                da_set_param(P::kId, 0);
                bool found = false;
                for (int guard = 0; guard < 100 && !found; ++guard) {
                    da_set_param(P::kNextDisk, 0);
                    if (!da_get_param(P::kHolder)) break;
                    found = da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == begin;
                }
                ASSERT_TRUE(found) << begin;
                da_set_param(P::kCopy, 0);
                da_set_param(P::kDisk, target_disk);
                da_set_param(P::kPrimary, 1);
                da_set_param(P::kBegin, begin);
                da_set_param(P::kSize, size);
                da_set_param(P::kFlush, 0);
                ASSERT_EQ(da_get_param(P::kError), 0u) << "the copy of " << begin;
            }
            da_set_param(P::kComputer, local);
            Processor::XmlElement written("restore");
            {
                DaProcessor::RestoreScript script(*op);
                Processor::XMLScript writer(&script);
                ASSERT_TRUE(writer.Write(written));
            }
            xml = XmlText(written);
        }();
        op->Close();
        da_shutdown();
        return xml;
    }

    TestSupport::TempDir dir_;
    TestSupport::TempDir root_;
};

// The sectors of a partition of an image.
std::string PartitionOf(const std::string& disk, const TestSupport::DumpEntry& e,
                        const std::string& to) {
    EXPECT_EQ(TestSupport::ToolStatus({"dd", "if=" + disk, "of=" + to, "bs=512",
                                       "skip=" + std::to_string(e.start),
                                       "count=" + std::to_string(e.size), "status=none"}),
              0);
    return to;
}

// A disk with an ext2 volume made by mke2fs from a folder, backed up by a
// backup task and restored onto a blank disk by a restore task, both run by
// the program: the table, the volume's sectors and its check come back.
TEST_F(RemoraStandinIntegration, ARestoreTaskBringsBackTheDiskOfABackupTask) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "e2fsck", "cmp", "dd"})) return;
    const std::string tree = dir_.File("tree");
    fs::create_directories(tree + "/docs");
    WriteFile(tree + "/docs/readme.txt", "read me\n");
    WriteFile(tree + "/top.txt", std::string(300000, 'x'));
    const std::string source = dir_.File("source.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(source, kDiskBytes));
    // A partition that begins on a track and ends on a cylinder of the
    // emulated disk (16 heads of 63 sectors), which a copy keeps as it is.
    ASSERT_TRUE(TestSupport::Sfdisk(source,
                                    "label: dos\nlabel-id: 0x0a0b0c0d\n"
                                    "start=2016, size=40320, type=83\n"));
    const std::string volume = dir_.File("volume.ext2");
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", tree, volume, "20160"}),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + volume, "of=" + source, "bs=512", "seek=2016",
                                       "conv=notrunc", "status=none"}),
              0);
    const std::string archive = dir_.File("disk.tib");
    Platform::RunResult r = RunAgent("<batch><stage><backup><source disk=\"1\"/><archive><file>" +
                                         archive + "</file></archive></backup></stage></batch>",
                                     source);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string target = dir_.File("target.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(target, kDiskBytes));
    // The model places copies only on a disk with a table.
    ASSERT_TRUE(TestSupport::Sfdisk(target, "label: dos\n"));
    const std::string restore = PlanRestore(archive, target);
    ASSERT_FALSE(restore.empty());
    ASSERT_TRUE(TestSupport::SfdiskEntries(target).empty()) << "planning wrote the disk";

    r = RunAgent("<batch><display>Restore</display><stage>" + restore + "</stage></batch>", target);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<TestSupport::DumpEntry> want = TestSupport::SfdiskEntries(source);
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(got.size(), want.size()) << TestSupport::SfdiskDump(target);
    EXPECT_EQ(got[0].start, want[0].start);
    EXPECT_EQ(got[0].size, want[0].size);
    EXPECT_EQ(got[0].type, want[0].type);
    const std::string a = PartitionOf(source, want[0], dir_.File("a.part"));
    const std::string b = PartitionOf(target, got[0], dir_.File("b.part"));
    const Platform::RunResult check = TestSupport::RunTool({"e2fsck", "-fn", b});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", a, b}), 0) << "the restored volume differs";
}

// The identifiers of the images of an archive written in volume files, in
// archive order, as its reader opens it now.
std::vector<std::vector<uint8_t>> ImageIds(const std::string& archive) {
    std::vector<std::vector<uint8_t>> ids;
    const fs::path p(archive);
    posix_dir folder(p.parent_path().string());
    const std::u16string name = Processor::String::FromUtf8(p.filename().string()).ToU16();
    Common::Error e;
    std::unique_ptr<ri_file> volumes =
        backupmedia::CreateMultiFileArchiveReader(&folder, name.c_str(), nullptr, e);
    std::unique_ptr<resizer::BackupImageReader> reader;
    if (!volumes || resizer::CreateBackupImageReader(std::move(volumes), reader).Failed() ||
        !reader)
        return ids;
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i)
        if (reader->GetItemKind(i) == uint32_t(resizer::ItemKind::Image))
            if (const uint8_t* id = reader->GetImageId(i)) ids.emplace_back(id, id + 16);
    return ids;
}

// An archive of a full and an incremental image of an ext2 volume (two
// backup tasks, debugfs -w between them), its second volume file cut in the
// middle: a restore task planned over the whole archive, naming no point or
// naming the second image, fails and leaves the target byte-identical
// (cmp); a task planned over the cut archive that names the first image
// restores the volume as it was at the first backup (cmp, e2fsck -fn).
TEST_F(RemoraStandinIntegration, ARestoreTaskOfACutArchiveTakesOnlyTheNamedCompleteImage) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "e2fsck", "debugfs", "cmp", "dd"})) return;
    const std::string tree = dir_.File("tree");
    fs::create_directories(tree + "/docs");
    WriteFile(tree + "/docs/readme.txt", "read me\n");
    WriteFile(tree + "/top.txt", std::string(300000, 'x'));
    const std::string source = dir_.File("source.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(source, kDiskBytes));
    ASSERT_TRUE(TestSupport::Sfdisk(source,
                                    "label: dos\nlabel-id: 0x0a0b0c0e\n"
                                    "start=2016, size=40320, type=83\n"));
    const std::string volume = dir_.File("volume.ext2");
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", tree, volume, "20160"}),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + volume, "of=" + source, "bs=512", "seek=2016",
                                       "conv=notrunc", "status=none"}),
              0);
    const std::vector<TestSupport::DumpEntry> parts = TestSupport::SfdiskEntries(source);
    ASSERT_EQ(parts.size(), 1u);
    const std::string first = PartitionOf(source, parts[0], dir_.File("first.part"));
    const std::string archive = dir_.File("points.tib");
    const auto backup = [&](bool incremental) {
        return RunAgent("<batch><stage><backup><source disk=\"1\"/><archive><file>" + archive +
                            "</file></archive>" +
                            (incremental ? "<options incremental=\"true\"/>" : "") +
                            "</backup></stage></batch>",
                        source);
    };
    Platform::RunResult r = backup(false);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // New data that does not compress, so that the second image has chunks.
    std::string noise(200000, '\0');
    uint32_t x = 4242;
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(dir_.File("later.bin"), noise);
    WriteFile(dir_.File("later.cmd"), "write " + dir_.File("later.bin") + " /later.bin\n");
    // The change is made on a copy of the volume, which then goes onto the
    // disk: the first image's volume stays as it was.
    const std::string changed = dir_.File("changed.part");
    fs::copy_file(first, changed);
    ASSERT_EQ(TestSupport::ToolStatus({"debugfs", "-w", "-f", dir_.File("later.cmd"), changed}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + changed, "of=" + source, "bs=512", "seek=2016",
                                       "conv=notrunc", "status=none"}),
              0);
    r = backup(true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::vector<uint8_t>> ids = ImageIds(archive);
    ASSERT_EQ(ids.size(), 2u) << "not a full and an incremental image";

    const std::string target = dir_.File("target.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(target, kDiskBytes));
    ASSERT_TRUE(TestSupport::Sfdisk(target, "label: dos\n"));
    const std::string before = dir_.File("target.before");
    fs::copy_file(target, before);
    // Planned while the archive was whole: its last point, and the second
    // image named.
    const std::string unnamed = PlanRestore(archive, target);
    const std::string second = PlanRestore(archive, target, ids[1]);
    ASSERT_FALSE(unnamed.empty());
    ASSERT_FALSE(second.empty());

    // The second image's data lies in the archive's second volume file.
    const std::string last = dir_.File("points2.tib");
    ASSERT_TRUE(fs::exists(last)) << "the incremental image has no volume file of its own";
    fs::resize_file(last, fs::file_size(last) / 2);
    ASSERT_EQ(ImageIds(archive).size(), 1u) << "the cut archive still shows its second image";

    struct Case {
        const char* what;
        const std::string& task;
        const char* told;  // what the agent says
    } cases[] = {
        {"a task that names no point", unnamed, "1 image remains: image 0 (item 0"},
        {"a task that names the cut image", second,
         "not among those the archive still holds whole: 1 volume file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r = RunAgent("<batch><display>Restore</display><stage>" + c.task + "</stage></batch>",
                     target);
        EXPECT_NE(r.status, 0) << "the restore of a cut archive was reported done";
        EXPECT_NE((r.out + r.err).find(c.told), std::string::npos) << r.out << r.err;
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", before, target}), 0) << "the target was written";
    }

    const std::string named = PlanRestore(archive, target, ids[0]);
    ASSERT_FALSE(named.empty());
    r = RunAgent("<batch><display>Restore</display><stage>" + named + "</stage></batch>", target);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(got.size(), 1u) << TestSupport::SfdiskDump(target);
    const std::string restored = PartitionOf(target, got[0], dir_.File("restored.part"));
    const Platform::RunResult check = TestSupport::RunTool({"e2fsck", "-fn", restored});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", first, restored}), 0)
        << "not the volume of the first backup";
}

TEST_F(RemoraStandinIntegration, ADiskTaskCreatesItsPartitionAsPlanned) {
    if (!TestSupport::RequireTools({"sfdisk", "fsck.vfat"})) return;
    const std::string disk = dir_.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(disk, kDiskBytes));
    ASSERT_TRUE(TestSupport::Sfdisk(disk,
                                    "label: dos\nlabel-id: 0x5eed0133\n"
                                    "start=2048, size=30720, type=83\n"));
    TestSupport::DumpEntry planned;
    const std::string text = PlanNewPartition(disk, &planned);
    ASSERT_FALSE(text.empty());
    // Aligned by the layer, inside the free space asked for (within a
    // cylinder of it).
    EXPECT_GE(planned.start, 30720u + 2048u);
    EXPECT_LE(planned.start + planned.size, kDiskBytes / 512);
    EXPECT_LT(planned.start > kNewStart ? planned.start - kNewStart : kNewStart - planned.start,
              2048u);
    // The plan is only text so far: the disk is as sfdisk made it.
    ASSERT_EQ(TestSupport::SfdiskEntries(disk).size(), 1u);

    const Platform::RunResult r =
        RunAgent("<batch><display>New partition</display><stage><da_batch raw_batch=\"" +
                     Attribute(text) + "\"/></stage></batch>",
                 disk);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(disk);
    ASSERT_EQ(entries.size(), 2u) << TestSupport::SfdiskDump(disk);
    EXPECT_EQ(entries[0].start, 2048u);
    EXPECT_EQ(entries[0].size, 30720u);
    EXPECT_EQ(entries[0].type, 0x83u);
    EXPECT_EQ(entries[1].start, planned.start);
    EXPECT_EQ(entries[1].size, planned.size);
    EXPECT_EQ(TestSupport::SfdiskLabelId(disk), 0x5eed0133u);
    // The new partition holds a FAT16 file system that fsck.vfat passes.
    const std::string part = dir_.File("new.part");
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + disk, "of=" + part, "bs=512",
                                       "skip=" + std::to_string(entries[1].start),
                                       "count=" + std::to_string(entries[1].size), "status=none"}),
              0);
    const Platform::RunResult check = TestSupport::RunTool({"fsck.vfat", "-n", part});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A task that names a disk operation the layer cannot take (a batch text
// that does not read) runs nothing: the program ends with 1 and the disk
// keeps every byte.
TEST_F(RemoraStandinIntegration, ADiskTaskThatDoesNotReadLeavesTheDisk) {
    if (!TestSupport::RequireTools({"sfdisk", "cmp"})) return;
    const std::string disk = dir_.File("disk.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(disk, kDiskBytes));
    ASSERT_TRUE(TestSupport::Sfdisk(disk, "label: dos\nstart=2048, size=30720, type=83\n"));
    const std::string kept = dir_.File("kept.img");
    fs::copy_file(disk, kept);
    const std::string text = PlanNewPartition(disk);
    ASSERT_FALSE(text.empty());
    // The plan's commands name a computer its state does not describe.
    std::string broken = text;
    const size_t at = broken.find("[commands]");
    ASSERT_NE(at, std::string::npos) << text;
    broken.insert(at + 10, "\ncomputer 999");
    const Platform::RunResult r = RunAgent(
        "<batch><stage><da_batch raw_batch=\"" + Attribute(broken) + "\"/></stage></batch>", disk);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk, kept}), 0) << "the refused task wrote";
}

std::vector<uint8_t> SectorOf(const std::string& img, uint64_t sector) {
    std::vector<uint8_t> s(512);
    std::ifstream f(img, std::ios::binary);
    f.seekg(std::streamoff(sector * 512));
    f.read(reinterpret_cast<char*>(s.data()), 512);
    return s;
}

// The boot-time recovery activated by a task: a hidden zone (a FAT32
// partition of type 0xBC made by sfdisk and mkfs.fat, its kit put in by
// mtools) gets its loader named in its boot sector and its settings file,
// the disk's master boot record its boot code; the table stays, and
// fsck.fat passes the zone.
TEST_F(RemoraStandinIntegration, AnActivationTaskInstallsTheBootTimeRecovery) {
    if (!TestSupport::RequireTools(
            {"sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir", "dd"}))
        return;
    constexpr uint64_t kZoneBegin = 2048, kZoneSectors = 131072;
    const std::string disk = dir_.File("zone.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(disk, 80ull << 20));
    ASSERT_TRUE(TestSupport::Sfdisk(disk, "label: dos\n2048,131072,bc\n"));
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.fat", "-F", "32", "-s", "1", "-n", "QORVANE LZ", "-h",
                                       "2048", "--offset", "2048", disk,
                                       std::to_string(kZoneSectors / 2)}),
              0);
    const std::string zone = disk + "@@" + std::to_string(kZoneBegin * 512);
    ASSERT_EQ(TestSupport::ToolStatus({"mmd", "-i", zone, "::f11"}), 0);
    for (const Recovery::KitFile& k : Recovery::kKitFiles) {
        const std::string name = Processor::Utf16ToUtf8(k.target);
        const std::string file = dir_.File(name);
        // The loader's content matters to a boot only, which is not tried.
        WriteFile(file, "kit file " + name + "\n");
        ASSERT_EQ(TestSupport::ToolStatus({"mcopy", "-i", zone, file,
                                           k.in_menu_folder ? "::f11/" + name : "::" + name}),
                  0);
    }
    const std::string table = TestSupport::SfdiskDump(disk);
    const std::vector<uint8_t> mbr_before = SectorOf(disk, 0);

    const Platform::RunResult r = RunAgent(
        "<batch><stage><activate_qlz write_boot=\"1\" qlz_password=\"pass\" "
        "qlz_question=\"colour?\" qlz_answer=\"blue\"/></stage></batch>",
        disk);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<uint8_t> boot = SectorOf(disk, kZoneBegin);
    EXPECT_EQ(std::memcmp(boot.data() + Recovery::kLoaderNameOffset, Recovery::kZoneLoaderName, 11),
              0)
        << "the zone's boot sector does not name the loader";
    EXPECT_NE(SectorOf(disk, 0), mbr_before) << "the master boot record was not written";
    EXPECT_EQ(TestSupport::SfdiskDump(disk), table) << "the partition table changed";
    const Platform::RunResult listing = TestSupport::RunTool({"mdir", "-b", "-i", zone, "::"});
    EXPECT_NE(listing.out.find("0A0E3358_F664_0014_E2E1_51B88208A6D3"), std::string::npos)
        << listing.out;
    const std::string copy = dir_.File("zone.part");
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + disk, "of=" + copy, "bs=512",
                                       "skip=" + std::to_string(kZoneBegin),
                                       "count=" + std::to_string(kZoneSectors), "status=none"}),
              0);
    const Platform::RunResult check = TestSupport::RunTool({"fsck.fat", "-n", copy});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
