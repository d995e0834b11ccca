// Partitions planned and committed on GPT disks made by sgdisk: the layer
// places them on the table's free space, and the table it writes (both
// headers, both arrays, the protective MBR left as it was) is judged by
// sgdisk -v and sgdisk -p, the file systems in the new partitions by their
// checkers. A damaged table is refused and its disk left byte for byte.
// Partitions resized and moved through the change path keep their entries'
// GUIDs and types; their file systems are judged by e2fsck and by their
// files, read back with debugfs.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "fdisk/ver2/gpt/gpt_format.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/holder.h"
#include "testkit/temp_dir.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

// One line of sgdisk -p: number, first and last sector, type code.
struct Listed {
    uint32_t number = 0;
    uint64_t first = 0, last = 0;
    std::string code;
    friend bool operator==(const Listed&, const Listed&) = default;
};

std::ostream& operator<<(std::ostream& o, const Listed& l) {
    return o << l.number << ":" << l.first << "-" << l.last << ":" << l.code;
}

std::vector<Listed> SgdiskList(const std::string& img) {
    std::vector<Listed> out;
    std::istringstream text(TestSupport::RunOutput({"sgdisk", "-p", img}));
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        Listed l;
        double amount = 0;
        std::string unit;
        if (words >> l.number >> l.first >> l.last >> amount >> unit >> l.code) out.push_back(l);
    }
    return out;
}

std::vector<uint8_t> ReadSectors(const std::string& img, uint64_t first, uint64_t count) {
    std::vector<uint8_t> out(size_t(count * 512));
    std::ifstream f(img, std::ios::binary);
    f.seekg(std::streamoff(first * 512));
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    return out;
}

// The sectors in a file of their own, for the checkers.
std::string Extract(const std::string& img, uint64_t first, uint64_t count) {
    const std::vector<uint8_t> bytes = ReadSectors(img, first, count);
    const std::string out = img + ".part";
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out;
}

// The lines of sgdisk -i N that name the entry: type and unique GUID.
std::string EntryIdentity(const std::string& img, uint32_t n) {
    std::istringstream text(TestSupport::RunOutput({"sgdisk", "-i", std::to_string(n), img}));
    std::string out;
    for (std::string line; std::getline(text, line);)
        if (line.rfind("Partition GUID code", 0) == 0 ||
            line.rfind("Partition unique GUID", 0) == 0)
            out += line + "\n";
    return out;
}

// Block count times block size, as dumpe2fs -h tells them.
uint64_t Ext2Bytes(const std::string& part) {
    std::istringstream text(TestSupport::RunOutput({"dumpe2fs", "-h", part}));
    uint64_t blocks = 0, block = 0;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("Block count:", 0) == 0) blocks = std::stoull(line.substr(12));
        if (line.rfind("Block size:", 0) == 0) block = std::stoull(line.substr(11));
    }
    return blocks * block;
}

class GptCreate : public TestSupport::LayerTest {
protected:
    // The processors make the file systems for real, for these tests only.
    void SetUp() override {
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = PartitionProc();
        InstallEnginePartitionProcessor();
        SetFsRegistry(&TheResizerRegistry());
    }
    void TearDown() override {
        TestSupport::LayerTest::TearDown();
        SetPartitionProcessor(previous_);
        processors_.reset();
    }
    // Plans a new partition with the file system, at the begin and of the
    // size (0: the layer's choice); answers where the layer placed it.
    std::pair<uint64_t, uint64_t> Plan(uint32_t fs, uint64_t begin, uint64_t size) {
        da_set_param(P::kCreate, 0);
        da_set_param(P::kFs, fs);
        if (begin) da_set_param(P::kBegin, begin);
        if (size) da_set_param(P::kSize, size);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        EXPECT_EQ(da_get_param(P::kIsContextFilled), 1u);
        const std::pair<uint64_t, uint64_t> placed{da_get_param(P::kBegin), da_get_param(P::kSize)};
        da_set_param(P::kFlush, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kOpMark, ++marks_);
        return placed;
    }
    // The easy volumes the layer shows: identifier, start and size.
    struct Volume {
        uint64_t id = 0, start = 0, size = 0;
        friend bool operator==(const Volume&, const Volume&) = default;
    };
    static std::vector<Volume> Volumes() {
        std::vector<Volume> out;
        da_set_param(P::kEasyVolDisk, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        for (int i = 0; i < 16; ++i) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            EXPECT_EQ(da_get_param(P::kVolLocationCnt), 1u);
            const auto* l =
                reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations)));
            out.push_back({da_get_param(P::kId), l->start, l->size});
        }
        return out;
    }
    static void ExpectSgdiskClean(const std::string& img) {
        const std::string v = TestSupport::RunOutput({"sgdisk", "-v", img});
        EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    }
    static void ExpectFsck(const std::vector<std::string>& argv) {
        const Platform::RunResult r = TestSupport::RunTool(argv);
        EXPECT_EQ(r.status, 0) << argv[0] << "\n" << r.out << r.err;
    }
    PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
    da_value marks_ = 0;
};

}  // namespace

// Two partitions in one plan on a table sgdisk -o made: the second goes
// behind the first (the plan's own table is consulted), each with the type
// of its file system; nothing but the two copies of the table and the two
// partitions is written, sector 0 included.
TEST_F(GptCreate, PartitionsOnAFreshTableAreWhatSgdiskLists) {
    if (!TestSupport::RequireTools({"sgdisk", "e2fsck", "fsck.vfat"})) return;
    const uint64_t sectors = 160ull << 11;  // 160 MiB
    const std::string img = TestSupport::MakeImage("gpt_fresh.img", sectors * 512);
    ASSERT_FALSE(TestSupport::RunOutput({"sgdisk", "-o", img}).empty());
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const auto ext = Plan(DaFs::kExt2, 0, 40ull << 11);
    const auto fat = Plan(DaFs::kFat32, 0, 80ull << 11);
    // 1 MiB aligned, the first at the first aligned usable sector.
    EXPECT_EQ(ext.first, 2048u);
    EXPECT_EQ(ext.second, 40ull << 11);
    EXPECT_EQ(fat.first % 2048, 0u);
    EXPECT_GE(fat.first, ext.first + ext.second);
    EXPECT_EQ(fat.second, 80ull << 11);
    EXPECT_EQ(TestSupport::ReadFile(img), before) << "planning writes nothing";
    // The plan shows them at once, as the easy volumes they become.
    const std::vector<Volume> planned = Volumes();
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(std::pair(planned[0].start, planned[0].size), ext);
    EXPECT_EQ(std::pair(planned[1].start, planned[1].size), fat);
    // Undone, the last one is gone from the plan and its place free again.
    da_move_journal_cursor(false, false, 1);
    EXPECT_EQ(Volumes().size(), 1u);
    ASSERT_TRUE(SelectDisk(1));
    EXPECT_EQ(Plan(DaFs::kFat32, 0, 80ull << 11), fat);

    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    ExpectSgdiskClean(img);
    EXPECT_EQ(SgdiskList(img),
              (std::vector<Listed>{{1, ext.first, ext.first + ext.second - 1, "8300"},
                                   {2, fat.first, fat.first + fat.second - 1, "0700"}}));
    // Read anew from the disk after the commit, they are the same volumes.
    const std::vector<Volume> now = Volumes();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(std::pair(now[0].start, now[0].size), ext);
    EXPECT_EQ(std::pair(now[1].start, now[1].size), fat);
    ExpectFsck({"e2fsck", "-fn", Extract(img, ext.first, ext.second)});
    ExpectFsck({"fsck.vfat", "-n", Extract(img, fat.first, fat.second)});
    // The table's sectors: LBA 1 to 33 and the last 33.
    for (uint64_t s : TestSupport::DifferingSectors(before, TestSupport::ReadFile(img))) {
        const bool table = (s >= 1 && s <= 33) || s >= sectors - 33;
        const bool inside = (s >= ext.first && s < ext.first + ext.second) ||
                            (s >= fat.first && s < fat.first + fat.second);
        EXPECT_TRUE(table || inside) << "sector " << s << " changed";
        EXPECT_NE(s, 0u) << "the protective MBR stays";
    }
}

// A 2.5 TiB partition on a sparse 3 TiB disk lands with its 64-bit start
// and size, behind a small ext2 partition that e2fsck checks (the large one
// is left unformatted, so that no terabytes of structures are written).
TEST_F(GptCreate, APartitionPastTwoTerabytesLandsAsPlanned) {
    if (!TestSupport::RequireTools({"sgdisk", "e2fsck"})) return;
    const uint64_t sectors = 3ull << 31;  // 3 TiB
    const std::string img = TestSupport::MakeImage("gpt_3t.img", sectors * 512);
    ASSERT_FALSE(TestSupport::RunOutput({"sgdisk", "-o", img}).empty());
    const std::vector<uint8_t> mbr = ReadSectors(img, 0, 1);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const auto small = Plan(DaFs::kExt2, 0, 32ull << 11);
    const uint64_t big_size = 5ull << 30;  // 2.5 TiB in sectors
    const auto big = Plan(DaFs::kNone, 0, big_size);
    EXPECT_EQ(big.second, big_size);
    EXPECT_GT(big.first + big.second, uint64_t(1) << 32);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    ExpectSgdiskClean(img);
    const std::vector<Listed> listed = SgdiskList(img);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (Listed{1, small.first, small.first + small.second - 1, "8300"}));
    EXPECT_EQ(listed[1].first, big.first);
    EXPECT_EQ(listed[1].last, big.first + big_size - 1);
    ExpectFsck({"e2fsck", "-fn", Extract(img, small.first, small.second)});
    EXPECT_EQ(ReadSectors(img, 0, 1), mbr) << "the protective MBR stays";
}

// A table whose copies do not agree, or whose entries overlap, could only
// be written over by repairing it without asking: the layer refuses to plan
// on it, and the commit leaves the image byte for byte.
TEST_F(GptCreate, ADamagedTableIsRefusedAndNeverWritten) {
    REQUIRE_TOOL("sgdisk");
    const uint64_t sectors = 32ull << 11;
    // Flips a byte of sector s at the offset; -1 counts from the disk's end.
    struct Case {
        const char* name;
        int64_t sector;
        uint32_t offset;
        bool overlap;  // entry 2 moved onto entry 1, both copies rewritten
    } cases[] = {
        {"primary header CRC", 1, 60, false}, {"alternate header CRC", -1, 60, false},
        {"primary array CRC", 2, 130, false}, {"alternate array CRC", -33, 130, false},
        {"overlapping entries", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string img = TestSupport::MakeImage("gpt_bad.img", sectors * 512);
        ASSERT_FALSE(
            TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+4M", "-n", "2:0:+4M", img}).empty());
        if (c.overlap) {
            // The entries of both copies say the same, with good CRCs.
            for (const uint64_t header_lba : {uint64_t(1), sectors - 1}) {
                std::vector<uint8_t> hs = ReadSectors(img, header_lba, 1);
                Fdisk::Gpt::Header h = Fdisk::Gpt::Header::Decode(hs.data());
                std::vector<uint8_t> array = ReadSectors(img, h.entry_lba, 32);
                Fdisk::Gpt::GptEntry e = Fdisk::Gpt::GptEntry::Decode(array.data() + 128);
                e.first_lba = 2048 + 1024;
                e.Encode(array.data() + 128);
                h.entries_crc = Fdisk::Gpt::Crc32(array.data(), h.ArrayBytes());
                h.header_crc = h.ComputeCrc();
                h.Encode(hs.data());
                TestSupport::WriteAt(img, h.entry_lba * 512, array.data(), array.size());
                TestSupport::WriteAt(img, header_lba * 512, hs.data(), hs.size());
            }
        } else {
            const uint64_t s = c.sector < 0 ? sectors + c.sector : uint64_t(c.sector);
            TestSupport::FlipByte(img, s * 512 + c.offset);
        }
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        da_set_param(P::kCreate, 0);
        da_set_param(P::kFs, DaFs::kNone);
        EXPECT_EQ(da_get_param(P::kError), DaErr::kDiskRefused);
        da_set_param(P::kFlush, 0);
        // A partition the partition manager still shows is not deleted
        // either.
        for (const Volume& v : Volumes()) {
            da_set_param(P::kId, v.id);
            da_set_param(P::kDelete, 0);
            EXPECT_EQ(da_get_param(P::kError), DaErr::kDiskRefused) << v.start;
            // Nor is a label written on its disk.
            const uint8_t label[64] = {'N', 'E', 'W'};
            da_set_param(P::kLabel, da_make_label(label));
            EXPECT_EQ(da_get_param(P::kError), DaErr::kDiskRefused) << v.start;
        }
        da_commit_journal(nullptr);
        EXPECT_EQ(TestSupport::ReadFile(img), before);
        TestSupport::LayerTest::TearDown();
    }
}

// A GPT partition deleted through the layer frees its place for a new one
// in the same plan; the others keep their numbers and their sectors, and
// the new one takes the free number.
TEST_F(GptCreate, ADeletedPartitionMakesRoomAndTheOthersKeepTheirNumbers) {
    if (!TestSupport::RequireTools({"sgdisk", "fsck.vfat"})) return;
    const uint64_t sectors = 64ull << 11;
    const std::string img = TestSupport::MakeImage("gpt_delete.img", sectors * 512);
    ASSERT_FALSE(
        TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+8M", "-t", "1:8300", "-n", "2:0:+8M", "-t",
                                "2:8300", "-n", "3:0:+8M", "-t", "3:8300", img})
            .empty());
    const std::vector<Listed> was = SgdiskList(img);
    ASSERT_EQ(was.size(), 3u);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    const std::vector<Volume> volumes = Volumes();
    ASSERT_EQ(volumes.size(), 3u);
    ASSERT_EQ(volumes[1].start, was[1].first);
    da_set_param(P::kId, volumes[1].id);
    da_set_param(P::kDelete, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kOpMark, ++marks_);
    EXPECT_EQ(Volumes().size(), 2u) << "the plan shows it gone";
    ASSERT_TRUE(SelectDisk(1));
    const auto fat = Plan(DaFs::kFat16, was[1].first, 4ull << 11);
    EXPECT_EQ(fat, std::pair(was[1].first, uint64_t(4) << 11));
    EXPECT_EQ(TestSupport::ReadFile(img), before) << "planning writes nothing";

    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    ExpectSgdiskClean(img);
    EXPECT_EQ(
        SgdiskList(img),
        (std::vector<Listed>{was[0], {2, fat.first, fat.first + fat.second - 1, "0700"}, was[2]}));
    ExpectFsck({"fsck.vfat", "-n", Extract(img, fat.first, fat.second)});
    for (uint64_t s : TestSupport::DifferingSectors(before, TestSupport::ReadFile(img))) {
        const bool table = (s >= 1 && s <= 33) || s >= sectors - 33;
        EXPECT_TRUE(table || (s >= fat.first && s < fat.first + fat.second))
            << "sector " << s << " changed";
    }
    EXPECT_EQ(Volumes().size(), 3u);
}

// An ext3 partition on a disk sgdisk partitioned, resized or moved through
// the layer: the entry has the planned start and size with its type and
// unique GUID, both tables are whole, e2fsck finds the file system clean,
// its files are those it was made with, and no sector outside the old and
// new places and the tables changed (the partition behind it included).
TEST_F(GptCreate, AResizedOrMovedExt3PartitionKeepsItsEntryAndItsFiles) {
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs", "e2fsck", "dumpe2fs", "debugfs", "diff"}))
        return;
    TestSupport::TempDir files, back;
    files.Write("a.txt", "first file\n");
    files.Write("b.bin", std::string(300000, 'b'));
    ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", files.File("sub/deeper")}), 0);
    files.Write("sub/deeper/c.txt", "third file, two folders down\n");
    const uint64_t sectors = 96ull << 11;
    struct Case {
        const char* name;
        uint64_t begin, size;
    } cases[] = {
        {"grow in place", 2048, 40ull << 11},
        {"shrink in place", 2048, 12ull << 11},
        {"move right over itself", 2048 + (8ull << 11), 24ull << 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string img = TestSupport::MakeImage("gpt_change.img", sectors * 512);
        ASSERT_FALSE(TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+24M", "-t", "1:8300", "-n",
                                             "2:147456:+8M", "-t", "2:8300", img})
                         .empty());
        ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-d",
                                           files.Path(), "-E", "offset=1048576", img, "24M"}),
                  0);
        const std::string identity = EntryIdentity(img, 1);
        ASSERT_NE(identity.find("unique GUID"), std::string::npos);
        const std::vector<Listed> was = SgdiskList(img);
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        ASSERT_TRUE(Open({img}));
        const std::vector<Volume> volumes = Volumes();
        ASSERT_EQ(volumes.size(), 2u);
        ASSERT_EQ(volumes[0].start, 2048u);
        da_set_param(P::kId, volumes[0].id);
        da_set_param(P::kBegin, k.begin);
        da_set_param(P::kSize, k.size);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        EXPECT_EQ(da_get_param(P::kBegin), k.begin);
        EXPECT_EQ(da_get_param(P::kSize), k.size);
        // The room the size page offers: its own place and the free space
        // up to the next partition.
        EXPECT_EQ(da_get_param(P::kFreeBegin), 2048u);
        EXPECT_EQ(da_get_param(P::kFreeSize), was[1].first - 2048);
        EXPECT_LE(da_get_param(P::kMinimum), k.size);
        EXPECT_EQ(da_get_param(P::kMaximum), was[1].first - 2048);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kOpMark, ++marks_);
        EXPECT_EQ(Volumes()[0], (Volume{volumes[0].id, k.begin, k.size})) << "the plan shows it";
        EXPECT_EQ(TestSupport::ReadFile(img), before) << "planning writes nothing";

        const CommitResult r = da_commit_journal(nullptr);
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        ExpectSgdiskClean(img);
        EXPECT_EQ(SgdiskList(img),
                  (std::vector<Listed>{{1, k.begin, k.begin + k.size - 1, "8300"}, was[1]}));
        EXPECT_EQ(EntryIdentity(img, 1), identity);
        EXPECT_EQ(Volumes()[0], (Volume{volumes[0].id, k.begin, k.size})) << "read anew, the same";
        const std::string part = Extract(img, k.begin, k.size);
        ExpectFsck({"e2fsck", "-fn", part});
        // The file system fills its partition, to within a block group.
        const uint64_t fs_bytes = Ext2Bytes(part);
        EXPECT_LE(fs_bytes, k.size * 512);
        EXPECT_GT(fs_bytes + (8ull << 20), k.size * 512) << fs_bytes;
        const std::string out = back.File(std::to_string(marks_));
        ASSERT_EQ(TestSupport::ToolStatus({"mkdir", out}), 0);
        TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part});
        ExpectFsck({"diff", "-r", "-x", "lost+found", files.Path(), out});
        const uint64_t low = std::min<uint64_t>(2048, k.begin);
        const uint64_t high = std::max<uint64_t>(2048 + (24ull << 11), k.begin + k.size);
        for (uint64_t s : TestSupport::DifferingSectors(before, TestSupport::ReadFile(img))) {
            const bool table = (s >= 1 && s <= 33) || s >= sectors - 33;
            EXPECT_TRUE(table || (s >= low && s < high)) << "sector " << s << " changed";
        }
        TestSupport::LayerTest::TearDown();
    }
}

// A table with a damaged copy: the change is refused (the two copies could
// only be written over by repairing one from the other without asking),
// whether the copy was damaged before the plan or between the plan and
// the commit, and the disk stays byte for byte.
TEST_F(GptCreate, AChangeOnADamagedTableIsRefusedAndWritesNothing) {
    if (!TestSupport::RequireTools({"sgdisk", "mke2fs"})) return;
    const uint64_t sectors = 64ull << 11;
    for (const bool after_plan : {false, true}) {
        SCOPED_TRACE(after_plan ? "damaged after the plan" : "damaged before");
        const std::string img = TestSupport::MakeImage("gpt_change_bad.img", sectors * 512);
        ASSERT_FALSE(
            TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+24M", "-t", "1:8300", img}).empty());
        ASSERT_EQ(TestSupport::ToolStatus(
                      {"mke2fs", "-q", "-F", "-t", "ext3", "-E", "offset=1048576", img, "24M"}),
                  0);
        // The alternate header's CRC.
        const auto damage = [&] { TestSupport::FlipByte(img, (sectors - 1) * 512 + 60); };
        if (!after_plan) damage();
        ASSERT_TRUE(Open({img}));
        const std::vector<Volume> volumes = Volumes();
        ASSERT_EQ(volumes.size(), 1u);
        da_set_param(P::kId, volumes[0].id);
        da_set_param(P::kSize, 40ull << 11);
        EXPECT_EQ(da_get_param(P::kError), after_plan ? 0u : DaErr::kDiskRefused);
        da_set_param(P::kFlush, 0);
        da_set_param(P::kOpMark, ++marks_);
        if (after_plan) damage();
        const std::vector<uint8_t> before = TestSupport::ReadFile(img);
        const CommitResult r = da_commit_journal(nullptr);
        EXPECT_EQ(r.ok, !after_plan);
        EXPECT_EQ(TestSupport::ReadFile(img), before);
        TestSupport::LayerTest::TearDown();
    }
}

// A label on a GPT partition: the volume is shown on the easy-volume disk,
// but the disk its label is written to is the GPT disk under it, which
// decides whether it may be written. The label is judged by fatlabel and
// the file system by fsck.vfat; nothing outside the volume changes.
TEST_F(GptCreate, ALabelOnAGptPartitionIsWrittenWhereTheVolumeLies) {
    if (!TestSupport::RequireTools({"sgdisk", "mkfs.vfat", "fatlabel", "fsck.vfat"})) return;
    const uint64_t sectors = 96ull << 11;  // 96 MiB
    const std::string img = TestSupport::MakeImage("gpt_label.img", sectors * 512);
    ASSERT_FALSE(
        TestSupport::RunOutput({"sgdisk", "-n", "1:2048:+64M", "-t", "1:0700", img}).empty());
    ASSERT_EQ(TestSupport::RunTool({"mkfs.vfat", "-F", "32", "-n", "OLDNAME", "--offset=2048", img,
                                    std::to_string((64ull << 20) / 1024)})
                  .status,
              0);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    const std::vector<Volume> volumes = Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    da_set_param(P::kId, volumes[0].id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    uint8_t label[64] = {};
    ASSERT_TRUE(da_encode_label(label, u"NEWNAME", 7, DaFs::kFat32));
    da_set_param(P::kLabel, da_make_label(label));
    ASSERT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(TestSupport::ReadFile(img), before) << "planning writes nothing";
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const std::string part = Extract(img, 2048, 64ull << 11);
    EXPECT_NE(TestSupport::RunOutput({"fatlabel", part}).find("NEWNAME"), std::string::npos);
    ExpectFsck({"fsck.vfat", "-n", part});
    for (uint64_t s : TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)))
        EXPECT_TRUE(s >= 2048 && s < 2048 + (64ull << 11)) << "sector " << s << " changed";
    ExpectSgdiskClean(img);
}
