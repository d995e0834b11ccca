// Split and merge carried out by a real commit of the administration state:
// the registered file-system processors and the engine's partition
// processor shrink, create, format, grow and delete partitions of an sfdisk
// image, while the executor moves the files through kernel mounts of the
// partitions as they are at that moment. The tables are read back with
// sfdisk, the file systems judged by fsck, and every moved file compared
// with what it was: bytes, names, modes, times and link counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/driver.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/posix_dir.h"
#include "filemove_kit.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_filemove.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/processor_factory.h"
#include "storage/filemove/mounter.h"
#include "storage/holder.h"
#include "storage/tests/kit/disk_kit.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

using namespace FileMoveKit;

// The same through this program's FAT driver, for the file systems the
// kernel here does not mount. The drivers live until Close, which writes
// what they hold.
struct FatVolume {
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    FATDriver* driver = nullptr;
};
std::vector<FatVolume> g_fat;

rio_dir* OpenFat(uint32_t holder_id) {
    holder* h = FindHolderAnywhere(holder_id);
    if (!h) return nullptr;
    // The holder spans its gap too; the file system starts where the
    // (primary) entry says.
    const table_entry* e = h->entry();
    if (!e) return nullptr;
    FatVolume v;
    v.disk = std::make_unique<Fdisk::ImageFileDisk>(g_image, 512);
    v.driver = FATDriver::TryCreate(v.disk.get(), e->rel_start(), e->sectors(), nullptr);
    g_opened.push_back(std::to_string(holder_id) + "@" + std::to_string(e->rel_start()) + "+" +
                       std::to_string(e->sectors()) + (v.driver ? " FAT" : " (no FAT)"));
    if (!v.driver) return nullptr;
    AddRefDriver(v.driver);
    rio_dir* root = v.driver->RootDirectory();
    g_fat.push_back(std::move(v));
    return root;
}

void CloseFat() {
    for (FatVolume& v : g_fat) ReleaseDriver(v.driver);
    g_fat.clear();
}

class FileMoveCommit : public CommitTest {
protected:
    FileMoveCommit() : CommitTest({"mkfs.ext2", "fsck.ext2", "debugfs", "mkfs.fat", "fsck.fat"}) {}
    void CloseVolumes() override { CloseFat(); }
    int Fsck(uint64_t first, uint64_t sectors, const std::string& tool) {
        if (tool != "fsck.fat") return CheckExt2(first, sectors, tool);
        TestSupport::LoopDevice loop(g_image, first * 512, sectors * 512);
        if (!loop.Ok()) return -1;
        const auto r = TestSupport::RunTool({tool, "-n", loop.Device()});
        if (r.status != 0) ADD_FAILURE() << r.out << r.err;
        return r.status;
    }
    // A file of an ext2 volume as debugfs reads it, without any mount.
    std::string DebugfsCat(uint64_t first, uint64_t sectors, const std::string& path) {
        TestSupport::LoopDevice loop(g_image, first * 512, sectors * 512);
        if (!loop.Ok()) return "(no loop device)";
        const auto r = TestSupport::RunTool({"debugfs", "-R", "cat " + path, loop.Device()});
        return r.status == 0 ? r.out : "(debugfs failed: " + r.err + ")";
    }

    // The new volume of the listed split (listing mode 1): its begin and
    // size as the listing shows them.
    static std::pair<uint64_t, uint64_t> ListedNewVolume() {
        std::pair<uint64_t, uint64_t> out{0, 0};
        da_set_param(P::kOpMode, 1);
        const da_value entries = da_get_param(P::kOpLen);
        da_set_param(P::kOpNext, 0);
        for (da_value i = 0; i < entries; ++i, da_set_param(P::kOpNext, 1)) {
            if (da_get_param(P::kOpCode) != P::kSplitStart) continue;
            da_set_param(P::kOpMerge, 1);
            out = {da_get_param(P::kBegin), da_get_param(P::kSize)};
            da_set_param(P::kOpMerge, 0);
        }
        da_set_param(P::kOpMode, 0);
        return out;
    }
    // Splits a volume made by mkfs and checks everything of it.
    void SplitAndCheck(const std::vector<std::string>& mkfs);
};

}  // namespace

// The partitions of the image that hold file systems (no extended entry).
static std::vector<TestSupport::DumpEntry> VolumeEntries(const std::string& image) {
    std::vector<TestSupport::DumpEntry> out;
    for (const TestSupport::DumpEntry& e : TestSupport::SfdiskEntries(image))
        if (e.type != 0x05 && e.type != 0x0F && e.type != 0x85) out.push_back(e);
    return out;
}

// A split of a real ext2 volume planned and committed through the state:
// A's folder moves to a new partition made in the room A gives up, then
// both share the space. Every moved object arrives with its bytes, name,
// mode, time and link count, A keeps the rest, fsck finds both clean and
// each table entry starts where its file system does.
void FileMoveCommit::SplitAndCheck(const std::vector<std::string>& mkfs) {
    g_image = TestSupport::MakeImage("split.img", 160 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image, "label: dos\nstart=2048, size=262144, type=83\n"));
    Tree before, everything;
    ASSERT_TRUE(Prepare(2048, 262144, mkfs, [&](const std::string& root) {
        MakeTree(root, "data", 1, true);
        WriteFile(root + "/stays.txt", "stays on A");
        before = Capture(root, "data");
    }));
    ASSERT_FALSE(before.empty());
    everything = Read(2048, 262144, "");
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kSplitInit, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitAddPath, da_make_text("data"));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitPercent, 5000);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
    bool start_journaled = false, params_journaled = false;
    for (JournalNode* n = Journal::Head(); n; n = n->next) {
        if (n->id == P::kSplitParams && !start_journaled) params_journaled = true;
        if (n->id == P::kSplitStart) start_journaled = true;
    }
    EXPECT_TRUE(start_journaled);
    EXPECT_TRUE(params_journaled) << "the estimate's result goes ahead of the start";
    const std::pair<uint64_t, uint64_t> listed = ListedNewVolume();
    const uint64_t cylinder = (da_get_param(P::kMaxHead) + 1) * da_get_param(P::kMaxSect);
    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << " opened: " << Opened() << table;
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", g_image}).empty());
    const std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
    ASSERT_EQ(e.size(), 2u) << table;
    EXPECT_EQ(e[0].start, 2048u) << table;
    EXPECT_GE(e[1].start, e[0].start + e[0].size) << table;
    EXPECT_LE(e[1].start + e[1].size, 2048u + 262144u + 63u * 255u) << table;
    // Shared half and half: each has its share of the extent, give or take
    // the alignment and the used parts.
    EXPECT_GE(e[0].size, 262144u * 2 / 5) << table;
    EXPECT_GE(e[1].size, 262144u * 2 / 5) << table;
    // The listing showed the new volume where the commit made it: placed by
    // the same rule, it ends where the commit's ends and starts on the same
    // cylinder grid; its start differs only by what the used sectors the
    // listing shares by differ from the minimums the run found.
    ASSERT_NE(listed.second, 0u) << "the split is listed with its new volume";
    EXPECT_EQ(listed.first + listed.second, e[1].start + e[1].size) << table;
    ASSERT_NE(cylinder, 0u);
    EXPECT_EQ(listed.first % cylinder, e[1].start % cylinder) << table;
    const uint64_t off =
        listed.first > e[1].start ? listed.first - e[1].start : e[1].start - listed.first;
    EXPECT_LE(off, 262144u / 20) << "listed at " << listed.first << "\n" << table;
    EXPECT_EQ(Fsck(e[0].start, e[0].size, "fsck.ext2"), 0);
    EXPECT_EQ(Fsck(e[1].start, e[1].size, "fsck.ext2"), 0);
    ExpectSame(before, Read(e[1].start, e[1].size, "data"), "/data", "/data");
    EXPECT_TRUE(Read(e[0].start, e[0].size, "data").empty()) << "the folder left A";
    Tree rest = everything;
    for (auto it = rest.begin(); it != rest.end();)
        it = it->first.rfind("/data", 0) == 0 || it->first == "/lost+found" || it->first == "/"
                 ? rest.erase(it)
                 : std::next(it);
    Tree a_now = Read(e[0].start, e[0].size, "");
    a_now.erase("/lost+found");
    a_now.erase("/");
    EXPECT_EQ(a_now.count("/stays.txt"), 1u);
    // The same bytes as ext2's own tools read them from each volume.
    for (const auto& [path, snap] : before) {
        if (S_ISREG(snap.mode)) {
            EXPECT_TRUE(DebugfsCat(e[1].start, e[1].size, path) == snap.bytes) << path;
        }
    }
    EXPECT_EQ(DebugfsCat(e[0].start, e[0].size, "/stays.txt"), "stays on A");
    ExpectSame(rest, a_now, "", "");
}

static std::string ImageBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole stream at once: a byte-wise copy is slow in the unoptimised
    // test build.
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A's free room is what it gives B: a folder that fits only if that room
// were counted in A as well is refused at planning, before anything is
// journaled or written. A volume of 47 MiB with no room around it holds
// 25 MiB: A and B together keep about 20 MiB free, less than the 23 MiB a
// run must keep; with A's given-up room counted twice, about 40 MiB.
TEST_F(FileMoveCommit, SplitThatFitsOnlyIfAsFreeRoomCountedTwiceIsRefused) {
    g_image = TestSupport::MakeImage("split.img", 48 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image, "label: dos\nstart=2048, size=96256, type=83\n"));
    ASSERT_TRUE(Prepare(2048, 96256, {"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"},
                        [&](const std::string& root) {
                            ::mkdir((root + "/data").c_str(), 0755);
                            WriteFile(root + "/data/big", Pattern(25 * MiB, 7));
                            WriteFile(root + "/stays.txt", "stays on A");
                        }));
    const std::string image_before = ImageBytes(g_image);
    ASSERT_FALSE(image_before.empty());
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kSplitInit, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitAddPath, da_make_text("data"));
    da_set_param(P::kSplitPercent, 5000);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const uint32_t journaled = Journal::Length();
    da_set_param(P::kSplitStart, 0);
    EXPECT_NE(da_get_param(P::kError), 0u) << "a split that does not fit was planned";
    EXPECT_EQ(Journal::Length(), journaled);
    for (JournalNode* n = Journal::Head(); n; n = n->next) {
        EXPECT_NE(n->id, uint32_t(P::kSplitStart));
        EXPECT_NE(n->id, uint32_t(P::kSplitParams));
    }
    const CommitResult r = da_commit_journal(nullptr);
    (void)r;
    EXPECT_TRUE(ImageBytes(g_image) == image_before) << "the image was written";
    EXPECT_EQ(VolumeEntries(g_image).size(), 1u);
}

// The placement the planned start journaled ahead of itself ("split_params",
// the result blob: length word, 52 bytes of counts and sizes, placement).
static int JournaledPlacement() {
    for (JournalNode* n = Journal::Head(); n; n = n->next) {
        if (n->id != P::kSplitParams || !n->value) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(n->value));
        if (p[0] != 58 || p[1] != 0 || p[2] != 0 || p[3] != 0) return -2;
        return p[4 + 52];
    }
    return -1;
}

// A folder that fits only when the new volume reaches into the free space
// after A (placement 1): the check measures the new volume at that size,
// not at the size it was first made with inside A's extent. Measured at the
// smaller size every placement looks as full as placement 0, and the split
// is refused although it fits. 47 MiB of A with 25 MiB to move, 80 MiB
// free after it.
TEST_F(FileMoveCommit, SplitThatFitsOnlyWithTheFreeSpaceAfterAIsPlannedThereAndRuns) {
    g_image = TestSupport::MakeImage("split1.img", 128 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image, "label: dos\nstart=2048, size=96256, type=83\n"));
    Tree before, everything;
    ASSERT_TRUE(Prepare(2048, 96256, {"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"},
                        [&](const std::string& root) {
                            ::mkdir((root + "/data").c_str(), 0755);
                            WriteFile(root + "/data/big", Pattern(25 * MiB, 7));
                            WriteFile(root + "/data/small", Pattern(7000, 8));
                            ::symlink("small", (root + "/data/to_small").c_str());
                            WriteFile(root + "/stays.txt", "stays on A");
                            before = Capture(root, "data");
                        }));
    ASSERT_EQ(before.size(), 4u);  // the folder and its three objects
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kSplitInit, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitAddPath, da_make_text("data"));
    da_set_param(P::kSplitPercent, 5000);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u) << "a split that fits in placement 1 was refused";
    EXPECT_EQ(JournaledPlacement(), 1);
    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << " opened: " << Opened() << table;
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", g_image}).empty());
    const std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
    ASSERT_EQ(e.size(), 2u) << table;
    EXPECT_EQ(e[0].start, 2048u) << table;
    EXPECT_GE(e[1].start, e[0].start + e[0].size) << table;
    EXPECT_LE(e[1].start + e[1].size, 128u * 2048u) << table;
    EXPECT_GE(e[1].size * 512, 25 * MiB) << table;
    EXPECT_EQ(Fsck(e[0].start, e[0].size, "fsck.ext2"), 0);
    EXPECT_EQ(Fsck(e[1].start, e[1].size, "fsck.ext2"), 0);
    ExpectSame(before, Read(e[1].start, e[1].size, "data"), "/data", "/data");
    EXPECT_TRUE(Read(e[0].start, e[0].size, "data").empty()) << "the folder left A";
    EXPECT_EQ(DebugfsCat(e[0].start, e[0].size, "/stays.txt"), "stays on A");
    EXPECT_TRUE(DebugfsCat(e[1].start, e[1].size, "/data/big") == Pattern(25 * MiB, 7));
}

TEST_F(FileMoveCommit, SplitOfAnExt2VolumeLosesNoFileAndNoName) {
    SplitAndCheck({"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"});
}

// The same with ext3: its journal stays with A, B gets one of its own.
TEST_F(FileMoveCommit, SplitOfAnExt3VolumeLosesNoFileAndNoName) {
    SplitAndCheck({"mkfs.ext3", "-q", "-F", "-I", "128", "-b", "1024"});
}

// A split is journaled like any other command: the partitions selected by
// their identifiers after it are found again when the commit carries them
// out, although the run accepts the planned changes and reads the tables
// again on the way. A (split) and C (after it, untouched by the split) are
// each selected by identifier, and C's label is set; the commit runs the
// split and then sets the label of C.
TEST_F(FileMoveCommit, PartitionsSelectedByIdentifierAfterASplitAreFoundByTheCommit) {
    if (!TestSupport::RequireTool("e2label")) return;
    g_image = TestSupport::MakeImage("split_ids.img", 160 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image,
                                    "label: dos\nstart=2048, size=196608, type=83\n"
                                    "start=198656, size=65536, type=83\n"));
    Tree before;
    ASSERT_TRUE(Prepare(2048, 196608, {"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"},
                        [&](const std::string& root) {
                            MakeTree(root, "data", 5, true);
                            WriteFile(root + "/stays.txt", "stays on A");
                            before = Capture(root, "data");
                        }));
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(Prepare(198656, 65536,
                        {"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024", "-L", "before"},
                        [&](const std::string& root) { WriteFile(root + "/c.txt", "on C"); }));
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(198656));
    const uint32_t c_id = uint32_t(da_get_param(P::kId));
    ASSERT_TRUE(SelectAt(2048));
    const uint32_t a_id = uint32_t(da_get_param(P::kId));
    ASSERT_NE(a_id, 0u);
    ASSERT_NE(c_id, 0u);
    da_set_param(P::kSplitInit, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitAddPath, da_make_text("data"));
    da_set_param(P::kSplitPercent, 5000);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kSplitStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
    da_set_param(P::kId, a_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_EQ(da_get_param(P::kBegin), 2048u);
    da_set_param(P::kId, c_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_EQ(da_get_param(P::kBegin), 198656u);
    uint8_t label[64] = {};
    std::memcpy(label, "after", 5);
    da_set_param(P::kLabel, da_make_label(label));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    uint32_t selections = 0;
    bool after_start = false;
    for (JournalNode* n = Journal::Head(); n; n = n->next) {
        if (n->id == P::kSplitStart) after_start = true;
        if (after_start && n->id == P::kId) ++selections;
    }
    ASSERT_EQ(selections, 2u) << "both selections are journaled after the start";
    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << " opened: " << Opened() << table;
    // B may be a logical volume: its entry is listed after C's.
    std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
    std::sort(e.begin(), e.end(),
              [](const TestSupport::DumpEntry& x, const TestSupport::DumpEntry& y) {
                  return x.start < y.start;
              });
    ASSERT_EQ(e.size(), 3u) << table;
    EXPECT_EQ(e[0].start, 2048u) << table;
    EXPECT_GE(e[1].start, e[0].start + e[0].size) << table;
    EXPECT_LE(e[1].start + e[1].size, 198656u) << table;
    EXPECT_EQ(e[2].start, 198656u) << table;
    EXPECT_EQ(e[2].size, 65536u) << table;
    EXPECT_EQ(Fsck(e[0].start, e[0].size, "fsck.ext2"), 0);
    EXPECT_EQ(Fsck(e[1].start, e[1].size, "fsck.ext2"), 0);
    EXPECT_EQ(Fsck(e[2].start, e[2].size, "fsck.ext2"), 0);
    ExpectSame(before, Read(e[1].start, e[1].size, "data"), "/data", "/data");
    EXPECT_TRUE(Read(e[0].start, e[0].size, "data").empty()) << "the folder left A";
    EXPECT_EQ(DebugfsCat(e[0].start, e[0].size, "/stays.txt"), "stays on A");
    EXPECT_EQ(DebugfsCat(e[2].start, e[2].size, "/c.txt"), "on C");
    TestSupport::LoopDevice loop(g_image, e[2].start * 512, e[2].size * 512);
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    const auto read = TestSupport::RunTool({"e2label", loop.Device()});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out.substr(0, read.out.find('\n')), "after");
}

// The estimate of a new ext2 or ext3 file system describes what its format
// then makes: block size, blocks and free blocks as dumpe2fs reads them
// from the formatted region (a split measures its new volume's room from
// these before anything is written).
TEST(NewFileSystemEstimate, DescribesWhatTheFormatMakes) {
    if (!TestSupport::RequireTool("dumpe2fs")) return;
    TestSupport::RegisteredProcessors processors;
    struct Case {
        uint32_t fs;
        uint64_t sectors;
    };
    for (const Case& c : {Case{DaFs::kExt2, 65536}, Case{DaFs::kExt2, 300007},
                          Case{DaFs::kExt3, 131072}, Case{DaFs::kExt3, 1200000}}) {
        SCOPED_TRACE(std::to_string(c.fs) + " " + std::to_string(c.sectors));
        EnginePartitionProcessor engine;
        PartitionParameters plan;
        plan.sectorSize = 512;
        plan.firstSector = 0;
        plan.partitionSectors = c.sectors;
        plan.type = c.fs;
        ProcessorRequest estimate;
        estimate.mode = ProcessorMode::kNewFileSystem;
        estimate.target = &plan;
        ASSERT_FALSE(engine.Run(estimate).Failed());
        ASSERT_TRUE(estimate.described);
        const PartitionParameters& d = estimate.description;
        ASSERT_NE(d.blockCount, 0u);
        EXPECT_LT(d.freeBlocks, d.blockCount);
        EXPECT_EQ(d.firstSector, 0u);
        EXPECT_EQ(d.partitionSectors, c.sectors);

        const std::string path = TestSupport::SharedTempDir() + "/estimate.img";
        auto disk = TestSupport::ImageDisk::Create(path, c.sectors);
        PartitionParameters region;
        region.disk = &disk;
        region.sectorSize = 512;
        region.firstSector = 0;
        region.partitionSectors = c.sectors;
        region.type = c.fs;
        ProcessorRequest create;
        create.mode = ProcessorMode::kCreate;
        create.target = &region;
        ASSERT_FALSE(engine.Run(create).Failed());
        const auto dump = TestSupport::RunTool({"dumpe2fs", "-h", path});
        ASSERT_EQ(dump.status, 0) << dump.err;
        auto field = [&](const std::string& name) -> uint64_t {
            const size_t at = dump.out.find("\n" + name + ":");
            if (at == std::string::npos) return UINT64_MAX;
            return std::stoull(dump.out.substr(dump.out.find(':', at) + 1));
        };
        EXPECT_EQ(field("Block count"), d.blockCount);
        EXPECT_EQ(field("Free blocks"), d.freeBlocks);
        EXPECT_EQ(field("Block size"), d.blockBytes());
    }
}

// A volume moved to a start off its block grid: ext2's copy keeps its blocks
// on the source's grid and starts a sector later, and the entry written
// must start there too (a table that points a sector before the file
// system leaves it unreadable).
TEST_F(FileMoveCommit, AMovedExt2VolumeStartsWhereItsEntrySays) {
    g_image = TestSupport::MakeImage("shift.img", 100 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image, "label: dos\nstart=2048, size=131072, type=83\n"));
    Tree before;
    ASSERT_TRUE(Prepare(2048, 131072, {"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"},
                        [&](const std::string& root) {
                            MakeTree(root, "data", 3, true);
                            before = Capture(root, "data");
                        }));
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kBegin, 63);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_EQ(da_get_param(P::kBegin) % 2, 1u) << "the planned start is on the grid";
    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << table;
    const std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
    ASSERT_EQ(e.size(), 1u) << table;
    EXPECT_LT(e[0].start, 2048u) << table;
    EXPECT_EQ(Fsck(e[0].start, e[0].size, "fsck.ext2"), 0) << table;
    ExpectSame(before, Read(e[0].start, e[0].size, "data"), "/data", "/data");
}

// A merge of two ext2 volumes through a real commit: A's files arrive in a
// folder of B with their bytes, names, modes, times and links, A's
// partition goes and B takes its place.
TEST_F(FileMoveCommit, MergeOfTwoExt2VolumesMovesEveryFile) {
    g_image = TestSupport::MakeImage("extmerge.img", 200 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image,
                                    "label: dos\nstart=2048, size=131072, type=83\n"
                                    "start=165888, size=131072, type=83\n"));
    Tree before;
    const std::vector<std::string> mkfs{"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024"};
    ASSERT_TRUE(Prepare(165888, 131072, mkfs, [&](const std::string& root) {
        MakeTree(root, "data", 5, true);
        before = Capture(root, "data");
    }));
    ASSERT_TRUE(Prepare(2048, 131072, mkfs, [&](const std::string& root) {
        WriteFile(root + "/own.txt", "B's own file");
    }));
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(165888));
    const uint64_t a = da_get_param(P::kId);
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kMergeInit, a);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kMergeSetPath, da_make_text("from_a"));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kMergeStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
    const CommitResult r = da_commit_journal(nullptr);
    const std::string table = TestSupport::RunOutput({"sfdisk", "-d", g_image});
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << " opened: " << Opened() << table;
    const std::vector<TestSupport::DumpEntry> e = VolumeEntries(g_image);
    ASSERT_EQ(e.size(), 1u) << table;
    EXPECT_EQ(e[0].start, 2048u) << table;
    EXPECT_GE(e[0].start + e[0].size, 165888u + 131072u) << "B took A's place\n" << table;
    EXPECT_EQ(Fsck(e[0].start, e[0].size, "fsck.ext2"), 0);
    ExpectSame(before, Read(e[0].start, e[0].size, "from_a/data"), "/data", "/from_a/data");
    EXPECT_EQ(DebugfsCat(e[0].start, e[0].size, "/own.txt"), "B's own file");
    for (const auto& [path, snap] : before) {
        if (S_ISREG(snap.mode)) {
            EXPECT_TRUE(DebugfsCat(e[0].start, e[0].size, "/from_a" + path) == snap.bytes) << path;
        }
    }
}

// A merge of one FAT volume into a folder of another through a real commit,
// the files written by this program's FAT driver: every file and folder of A
// arrives with its bytes, name and time, A's partition goes, fsck.fat finds
// B clean.
// The run reads the layout through contexts it must not carry out, and B
// keeps its start (2048, off the cylinder grid) when it grows.
TEST_F(FileMoveCommit, MergeOfTwoFatVolumesMovesEveryFile) {
    if (!TestSupport::RequireTools({"mcopy", "mdir"})) return;
    quarta_operation::SetMounterRootOpener(&OpenFat);
    g_image = TestSupport::MakeImage("fatmerge.img", 200 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image,
                                    "label: dos\nstart=2048, size=131072, type=6\n"
                                    "start=165888, size=131072, type=6\n"));
    const std::string local = TestSupport::SharedTempDir() + "/fatsrc";
    TestSupport::RunTool({"rm", "-rf", local});
    ::mkdir(local.c_str(), 0755);
    MakeTree(local, "data", 7, false);
    auto at = [&](uint64_t sector) { return g_image + "@@" + std::to_string(sector * 512); };
    for (uint64_t first : {2048ull, 165888ull}) {
        auto r = TestSupport::RunTool(
            {"mkfs.fat", "-F", "16", "--offset", std::to_string(first), g_image, "65536"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(
        TestSupport::RunTool({"mcopy", "-s", "-m", "-i", at(165888), local + "/data", "::"}).status,
        0);
    // What A holds, read back by mtools: FAT keeps times to two seconds.
    const std::string held = TestSupport::SharedTempDir() + "/fatheld";
    TestSupport::RunTool({"rm", "-rf", held});
    ::mkdir(held.c_str(), 0755);
    ASSERT_EQ(TestSupport::RunTool({"mcopy", "-s", "-m", "-i", at(165888), "::data", held}).status,
              0);
    const Tree before = Capture(held, "data");
    ASSERT_GE(before.size(), 6u);
    WriteFile(local + "/own.txt", "B's own file");
    ASSERT_EQ(
        TestSupport::RunTool({"mcopy", "-m", "-i", at(2048), local + "/own.txt", "::"}).status, 0);
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(165888));
    const uint64_t a = da_get_param(P::kId);
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kMergeInit, a);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kMergeSetPath, da_make_text("from_a"));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kMergeStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
    const CommitResult r = da_commit_journal(nullptr);
    CloseFat();
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error << " opened: " << Opened();

    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(g_image);
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", g_image}).empty());
    EXPECT_EQ(e.size(), 1u) << TestSupport::RunOutput({"sfdisk", "-d", g_image}) << Opened();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].start, 2048u);
    EXPECT_GE(e[0].start + e[0].size, 165888u + 131072u) << "B took A's place";
    EXPECT_EQ(Fsck(e[0].start, e[0].size, "fsck.fat"), 0);
    const std::string out = TestSupport::SharedTempDir() + "/fatout";
    TestSupport::RunTool({"rm", "-rf", out});
    ::mkdir(out.c_str(), 0755);
    ASSERT_EQ(
        TestSupport::RunTool({"mcopy", "-s", "-m", "-i", at(2048), "::from_a/data", out}).status, 0)
        << "A's folder is not in B";
    const Tree after = Capture(out, "data");
    for (const auto& [path, s] : before) {
        SCOPED_TRACE(path);
        auto it = after.find(path);
        ASSERT_NE(it, after.end()) << "missing";
        EXPECT_EQ(S_ISDIR(it->second.mode), S_ISDIR(s.mode));
        EXPECT_EQ(it->second.size, s.size);
        EXPECT_TRUE(it->second.bytes == s.bytes) << "contents differ";
        if (!S_ISDIR(s.mode)) {
            EXPECT_EQ(it->second.mtime_s, s.mtime_s);
        }
    }
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(
        TestSupport::RunTool({"mcopy", "-n", "-i", at(2048), "::own.txt", out + "/own"}).status, 0)
        << "B's own file stayed";
}

// Planning a merge of two FAT volumes checks it first; the check reads the
// geometry through contexts of both partitions and must take them back: a
// context placed anew (aligned) and left in the journal would move both
// partitions on commit.
TEST_F(FileMoveCommit, PlannedMergeMovesNoPartition) {
    quarta_operation::SetMounterRootOpener(&OpenFat);
    g_image = TestSupport::MakeImage("fatplan.img", 200 * MiB);
    ASSERT_TRUE(TestSupport::Sfdisk(g_image,
                                    "label: dos\nstart=2048, size=131072, type=6\n"
                                    "start=165888, size=131072, type=6\n"));
    for (uint64_t first : {2048ull, 165888ull}) {
        auto r = TestSupport::RunTool(
            {"mkfs.fat", "-F", "16", "--offset", std::to_string(first), g_image, "65536"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_TRUE(Open({g_image}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(165888));
    const uint64_t a = da_get_param(P::kId);
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kMergeInit, a);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kMergeSetPath, da_make_text("from_a"));
    da_set_param(P::kMergeStart, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u) << "opened: " << Opened();
    EXPECT_EQ(da_get_param(P::kTmp), 0u);
    bool start_journaled = false;
    for (JournalNode* n = Journal::Head(); n; n = n->next) {
        if (n->id == P::kMergeStart) start_journaled = true;
        EXPECT_NE(n->id, uint32_t(P::kBegin)) << "a partition move is journaled";
    }
    EXPECT_TRUE(start_journaled);
    std::vector<uint64_t> begins;
    for (uint32_t id : PartitionIds()) {
        da_set_param(P::kId, id);
        begins.push_back(da_get_param(P::kBegin));
    }
    EXPECT_EQ(begins, (std::vector<uint64_t>{2048, 165888})) << "the planned layout moved";
    // B's file system as read before the merge no longer holds: it reads as
    // unusable and no planned change may carry it.
    ASSERT_TRUE(SelectAt(2048));
    EXPECT_EQ(da_get_param(P::kUnusableFs), 1u);
    da_set_param(P::kContext, 0);
    EXPECT_EQ(da_get_param(P::kError), 31u) << "a change of B's stale file system";

    // The listing replays the journal without the start's check: the merge
    // is listed under "context" with B before and after, A as its partner,
    // and a duration; B reads as unusable again after the replay.
    const uint32_t journaled = Journal::Length();
    da_set_param(P::kOpMode, 2);
    EXPECT_EQ(Journal::Length(), journaled);
    ASSERT_EQ(da_get_param(P::kOpLen), 1u);
    da_set_param(P::kOpNext, 0);
    EXPECT_EQ(da_get_param(P::kOpCode), uint64_t(P::kContext));
    EXPECT_GT(da_get_param(P::kOpDuration), 0u);
    EXPECT_EQ(da_get_param(P::kNeedRebootBefore), 0u) << "no volume is in use";
    da_set_param(P::kOpPart, 0);
    EXPECT_EQ(da_get_param(P::kBegin), 2048u);
    da_set_param(P::kOpPart, 1);
    EXPECT_EQ(da_get_param(P::kBegin), 2048u);
    da_set_param(P::kOpMerge, 1);
    EXPECT_EQ(da_get_param(P::kBegin), 165888u);
    EXPECT_EQ(da_get_param(P::kId), a);
    da_set_param(P::kOpMerge, 0);
    da_set_param(P::kOpMode, 0);
    ASSERT_TRUE(SelectAt(2048));
    EXPECT_EQ(da_get_param(P::kUnusableFs), 1u);
}
