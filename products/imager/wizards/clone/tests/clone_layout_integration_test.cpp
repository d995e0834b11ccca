// The plan of a clone over an emulated computer of sfdisk images with
// ext2, FAT16 and swap partitions, primary and logical: the sizes planned
// for destinations larger, as large and smaller than the source, and the
// plan committed, judged by sfdisk, e2fsck and fsck.fat. The source is
// never written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "processor/diskadm/da_batch_text.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/imager/wizards/clone/clone_layout.h"
#include "products/imager/wizards/clone/mover_journal.h"

namespace P = DaParam;
using namespace DaProcessor;

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The source: ext2 and FAT16 primaries, a swap and an ext2 logical, each
// logical one track after its record.
constexpr const char* kSourceLayout =
    "label: dos\nlabel-id: 0x5A5A0150\n"
    "start=2048, size=30720, type=83\n"
    "start=32768, size=32768, type=6\n"
    "start=65536, size=65536, type=5\n"
    "start=65599, size=8129, type=82\n"
    "start=73791, size=32768, type=83\n";
// Sizes in sectors of the partitions that hold data, in disk order; the extended one is left out.
// The planned sizes and the layout table use the same indexes (2 is the swap, 3 the logical ext2),
// but sfdisk's list of the new disk has the extended partition at index 2, so the swap is e[3]
// there and the logical ext2 e[4].
constexpr uint64_t kSourceSizes[] = {30720, 32768, 8129, 32768};

// Runs the clone planner against the engine's own partition processor. The helpers build the
// source image, read the planned sizes through the layer's parameters and cut partitions out of an
// image for the outside tools.
class CloneLayoutIntegration : public TestSupport::LayerTest {
protected:
    void SetUp() override {
        // The skip returns before processors_ is set, and TearDown still runs after it; a null
        // processors_ is how TearDown knows that there is no processor to put back.
        if (!TestSupport::RequireTools(
                {"sfdisk", "mkfs.ext2", "mkfs.vfat", "mkswap", "e2fsck", "fsck.fat", "blkid"}))
            GTEST_SKIP() << "a tool of the fixture is missing";
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        // Remembered before the engine's processor is installed, since TearDown has to restore the
        // one that stood here before.
        previous_ = PartitionProc();
        InstallEnginePartitionProcessor();
        SetFsRegistry(&TheResizerRegistry());
    }
    void TearDown() override {
        // The base class goes first, so that its teardown still runs with the engine's processor
        // installed.
        TestSupport::LayerTest::TearDown();
        if (processors_) SetPartitionProcessor(previous_);
        processors_.reset();
    }

    // A file system made in a file of its own and put at `first`.
    static void Place(const std::string& img, uint64_t first, uint64_t sectors,
                      const std::vector<std::string>& mkfs) {
        const std::string fs = img + ".fs";
        // A failed tool leaves Place before its last line, so a file from an earlier call may
        // still be there.
        std::remove(fs.c_str());
        {
            std::ofstream f(fs, std::ios::binary | std::ios::trunc);
            // Seeking to the last byte and writing one zero gives the file its full length: 8129
            // sectors make 4162048 bytes, so the zero goes to offset 4162047. The tools get no
            // size argument and take it from the file. The inner block closes the stream before
            // the tool opens the file.
            f.seekp(std::streamoff(sectors * 512 - 1));
            f.put('\0');
        }
        std::vector<std::string> argv = mkfs;
        argv.push_back(fs);
        const Platform::RunResult r = TestSupport::RunTool(argv);
        // The assertion leaves only this function; MakeSource goes on with the next partition, and
        // the test is still marked as failed.
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> bytes = TestSupport::ReadFile(fs);
        TestSupport::WriteAt(img, first * 512, bytes.data(), bytes.size());
        std::remove(fs.c_str());
    }
    static std::string MakeSource(const std::string& name) {
        const std::string img = TestSupport::MakeImage(name, 64 * kMiB);
        // An EXPECT, because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(TestSupport::Sfdisk(img, kSourceLayout));
        Place(img, 2048, 30720, {"mkfs.ext2", "-q", "-F", "-L", "first"});
        Place(img, 32768, 32768, {"mkfs.vfat", "-F", "16", "-n", "SECOND"});
        // The starts and sizes repeat those of kSourceLayout and must change with them. The swap
        // ends at 65599 + 8129 = 73728, where the next logical's record lies, and 63 sectors
        // later, at 73791, the ext2 begins.
        Place(img, 65599, 8129, {"mkswap", "-L", "swap"});
        Place(img, 73791, 32768, {"mkfs.ext2", "-q", "-F", "-L", "logical"});
        return img;
    }
    // The partition's bytes in a file of their own, for the checkers.
    static std::string Extract(const std::string& img, uint64_t first, uint64_t count) {
        const std::vector<uint8_t> all = TestSupport::ReadFile(img);
        // Each call for the same image overwrites the same file, so a result must be used up
        // before the next call. The range must lie inside the image, as it is not checked here.
        const std::string out = img + ".part";
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(all.data() + first * 512),
                std::streamsize(count * 512));
        return out;
    }
    da_value DiskId(uint32_t n) {
        // Disk n stays selected afterwards. In setDisks(DiskId(1), DiskId(2)) C++ does not fix
        // which argument is evaluated first, so later code must select its disk itself, as
        // PlannedSizes does.
        EXPECT_TRUE(SelectDisk(n));
        return da_get_param(P::kCurDisk);
    }
    // Sizes of the partitions planned on a disk, in disk order.
    std::vector<uint64_t> PlannedSizes(uint32_t n) {
        std::vector<uint64_t> out;
        EXPECT_TRUE(SelectDisk(n));
        for (uint32_t id : PartitionIds()) {
            // The size is read from the current partition, so each one is selected first; the last
            // one stays selected on return.
            da_set_param(P::kId, id);
            out.push_back(da_get_param(P::kSize));
        }
        return out;
    }

    PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace

TEST_F(CloneLayoutIntegration, TheTableListsThePartitionsWithTheBoundsOfTheirCopies) {
    const std::string src = MakeSource("table-src.img");
    const std::string dst = TestSupport::MakeImage("table-dst.img", 128 * kMiB);
    ASSERT_TRUE(Open({src, dst}));
    CloneLayout layout;
    layout.setDisks(DiskId(1), DiskId(2));
    std::vector<LayoutEntry> table;
    LayoutResult result;
    // Taken before the table is built, to show at the end that trying out sizes added nothing to
    // the journal.
    const uint32_t journaled = Journal::Length();
    ASSERT_TRUE(layout.buildLayoutTable(table, layout.source(), layout.target(), false, result));
    EXPECT_EQ(result.code, LayoutCode::kDone);
    ASSERT_EQ(table.size(), 4u);
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].origSize, kSourceSizes[i]) << i;
        EXPECT_EQ(table[i].userData, table[i].holderId) << "the copy's link to its source";
        EXPECT_LE(table[i].minSize, table[i].maxSize) << i;
    }
    EXPECT_TRUE(table[2].fixed) << "swap is copied as it is";
    EXPECT_FALSE(table[1].fixed) << "FAT16 is resized with its copy";
    EXPECT_TRUE(table[0].primary);
    EXPECT_FALSE(table[3].primary);
    EXPECT_EQ(Journal::Length(), journaled) << "the probing contexts planned nothing";
}

TEST_F(CloneLayoutIntegration, ADiskWithoutPartitionsHasNothingToCopy) {
    const std::string src = TestSupport::MakeImage("empty-src.img", 16 * kMiB);
    // A label without partition lines gives the disk a valid but empty table, so the plan fails
    // for want of partitions and not for want of a table.
    ASSERT_TRUE(TestSupport::Sfdisk(src, "label: dos\n"));
    const std::string dst = TestSupport::MakeImage("empty-dst.img", 16 * kMiB);
    ASSERT_TRUE(Open({src, dst}));
    CloneLayout layout;
    layout.setDisks(DiskId(1), DiskId(2));
    LayoutResult result;
    EXPECT_FALSE(layout.runLayout(true, result));
    EXPECT_EQ(result.code, LayoutCode::kNothingToCopy);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "the failed plan was taken back";
}

// Every plan onto destinations of several sizes; the ones that fit are
// committed and the copies judged by the tools.
TEST_F(CloneLayoutIntegration, ThePlanFitsTheDestinationOrSaysWhyNot) {
    // The four source partitions take 104385 sectors together. A 48 MiB disk has 98304, so copies
    // as they are cannot fit, while scaling can still shrink the FAT16 one. A 32 MiB disk has
    // 65536, and even without the FAT16 partition the source needs 71617.
    struct Case {
        const char* what;
        uint64_t mib;
        bool proportional;
        uint32_t code;
    } cases[] = {
        {"scaled onto a larger disk", 128, true, LayoutCode::kDone},
        {"scaled onto a disk as large", 64, true, LayoutCode::kDone},
        {"scaled onto a smaller disk", 48, true, LayoutCode::kDone},
        {"scaled onto a disk smaller than the fixed partitions", 32, true, LayoutCode::kNoSpace},
        {"as is onto a larger disk", 128, false, LayoutCode::kDone},
        {"as is onto a smaller disk", 48, false, LayoutCode::kCopyFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = MakeSource("plan-src.img");
        // Kept from before the disks are opened; it serves as the reference for the copied bytes
        // and for the proof that the source was not written.
        const std::vector<uint8_t> source = TestSupport::ReadFile(src);
        const std::string dst = TestSupport::MakeImage("plan-dst.img", c.mib * kMiB);
        ASSERT_TRUE(Open({src, dst}));
        CloneLayout layout;
        layout.setDisks(DiskId(1), DiskId(2));
        layout.copyGeometry();
        LayoutResult result;
        const bool ok = layout.runLayout(c.proportional, result);
        EXPECT_EQ(result.code, c.code) << result.error << " " << result.value;
        EXPECT_EQ(ok, c.code == LayoutCode::kDone);
        if (c.code == LayoutCode::kNoSpace) {
            // The value is a count of sectors, here compared with 32 MiB / 512 = 65536.
            EXPECT_GT(result.value, c.mib * kMiB / 512) << "the fixed partitions need more";
        }
        // Read before the commit, so these are the sizes of the plan and not yet of the disk.
        const std::vector<uint64_t> planned = PlannedSizes(2);
        if (!ok) {
            EXPECT_TRUE(planned.empty()) << "a failed plan leaves no copy";
        } else {
            ASSERT_EQ(planned.size(), 4u);
            uint64_t sum = 0;
            for (uint64_t v : planned) sum += v;
            EXPECT_LE(sum, c.mib * kMiB / 512);
            EXPECT_GE(planned[2], kSourceSizes[2]) << "swap keeps its size";
            // The copy may grow a little but by less than 16065 sectors: sizes from 8129 to 24193
            // pass.
            EXPECT_LT(planned[2], kSourceSizes[2] + 16065u) << "swap keeps its size";
            // From 64 MiB on the destination is at least as large as the source disk; on the 48
            // MiB one a copy may be smaller than its original.
            if (c.mib >= 64) {
                EXPECT_GE(planned[3], kSourceSizes[3]) << "the last keeps at least its size";
                if (!c.proportional) {
                    for (size_t i = 0; i < 4; ++i) EXPECT_GE(planned[i], kSourceSizes[i]) << i;
                }
            }
            // Planned before the commit, since the comparison of the first 446 bytes below depends
            // on it.
            layout.copyBootRecord();
            const CommitResult r = da_commit_journal(nullptr);
            ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
            const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(dst);
            // Four copies and the extended partition around the two logical ones.
            ASSERT_EQ(e.size(), 5u) << TestSupport::SfdiskDump(dst);
            EXPECT_EQ(e[2].type, 0x05u);
            EXPECT_EQ(e[3].type, 0x82u);
            const Platform::RunResult fsck =
                TestSupport::RunTool({"e2fsck", "-fn", Extract(dst, e[0].start, e[0].size)});
            EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
            const Platform::RunResult logical =
                TestSupport::RunTool({"e2fsck", "-fn", Extract(dst, e[4].start, e[4].size)});
            EXPECT_EQ(logical.status, 0)
                << "the logical ext2 at " << e[4].start << ": " << logical.out << logical.err;
            // Copied sector by sector (no processor of ours takes an ext2
            // of 256-byte i-nodes): the copy holds the partition's bytes
            // from its own first sector, not from its extended table's.
            {
                const std::vector<uint8_t> copied = TestSupport::ReadFile(dst);
                // Only the part that both partitions have is compared, as the copy may be larger
                // or smaller than its source.
                const uint64_t n = std::min<uint64_t>(e[4].size, kSourceSizes[3]) * 512;
                // Keeps the comparison below from reading past the end of the image if the new
                // table names a range outside it.
                ASSERT_LE(e[4].start * 512 + n, copied.size());
                EXPECT_EQ(0, std::memcmp(copied.data() + e[4].start * 512,
                                         source.data() + 73791ull * 512, size_t(n)))
                    << "the logical copy differs from its source";
            }
            const Platform::RunResult swap = TestSupport::RunTool(
                {"blkid", "-p", "-o", "value", "-s", "TYPE", Extract(dst, e[3].start, e[3].size)});
            EXPECT_EQ(swap.out, "swap\n") << swap.err;
            const Platform::RunResult fat =
                TestSupport::RunTool({"fsck.fat", "-n", Extract(dst, e[1].start, e[1].size)});
            EXPECT_EQ(fat.status, 0) << fat.out << fat.err;
            const std::vector<uint8_t> copied = TestSupport::ReadFile(dst);
            // The comparison stops at byte 446, where the partition table begins; the table
            // differs as the copies have places and sizes of their own.
            EXPECT_EQ(0, std::memcmp(copied.data(), source.data(), 446)) << "the boot code";
        }
        EXPECT_TRUE(TestSupport::DifferingSectors(source, TestSupport::ReadFile(src)).empty())
            << "the source is never written";
        // Closes the disks before the next case makes new images under the same names.
        da_shutdown();
    }
}

// Back from each planned step leaves the journal as it was before it.
TEST_F(CloneLayoutIntegration, RollingBackToAMarkLeavesThePlanAsItWasBefore) {
    const std::string src = MakeSource("back-src.img");
    const std::string dst = TestSupport::MakeImage("back-dst.img", 128 * kMiB);
    ASSERT_TRUE(Open({src, dst}));
    CloneLayout layout;
    layout.setDisks(DiskId(1), DiskId(2));
    // The commands of the plan; the identifiers of the holders they made
    // change with every replay.
    const auto plan = [] {
        std::string text;
        EXPECT_EQ(da_write_batch(text, true), 0u);
        std::string out;
        // Without this heading the loop is skipped and the text stays empty. A last line without a
        // line break ends at text.size(), which puts the next start past the end and stops the
        // loop.
        size_t at = text.find("[commands]\n");
        for (size_t end; at != std::string::npos && at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            // With position 0, rfind tests only whether the line starts with the word.
            if (line.rfind("made ", 0) != 0) out += line + "\n";
        }
        return out;
    };
    const std::string empty = plan();
    layout.copyGeometry();
    const std::string geometry = plan();
    LayoutResult result;
    ASSERT_TRUE(layout.runLayout(true, result));
    const std::string copies = plan();
    layout.copyBootRecord();
    // Shows that the boot record step did add to the plan; otherwise the comparison after the
    // rollback would prove nothing.
    EXPECT_NE(plan(), copies);
    // A mark names the step that is undone: going back to kBootRecord removes the boot record and
    // keeps the copies. The steps are undone in the reverse of the order in which they were
    // planned.
    rollbackTo(MoverMark::kBootRecord);
    EXPECT_EQ(plan(), copies);
    rollbackTo(MoverMark::kCopies);
    EXPECT_EQ(plan(), geometry);
    EXPECT_TRUE(PlannedSizes(2).empty());
    rollbackTo(MoverMark::kGeometry);
    EXPECT_EQ(plan(), empty);
    // Planned again after the way back, as on Next.
    ASSERT_TRUE(layout.runLayout(true, result));
    EXPECT_EQ(PlannedSizes(2).size(), 4u);
}
