// Contexts carried out through the registered file-system processors and
// the engine's partition processor over sfdisk images: a format makes a file
// system that fsck.fat accepts, an undelete enters a lost ext2 file system
// that e2fsck still finds clean. Every sector outside the partition and the
// first sector is compared.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>

#include "processor/diskadm/da_batch_text.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "resizer/processor_factory.h"
#include "storage/tests/kit/disk_kit.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

class ContextEngineIntegration : public TestSupport::LayerTest {
protected:
    // The processors are registered for these tests only: other suites of
    // this binary expect the whole-volume processor alone.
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
    // The partition's bytes in a file of their own, for the checkers.
    static std::string Extract(const std::string& img, uint64_t first, uint64_t count) {
        const std::vector<uint8_t> all = TestSupport::ReadFile(img);
        const std::string out = img + ".part";
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(all.data() + first * 512),
                std::streamsize(count * 512));
        return out;
    }
    static Platform::RunResult Check(const std::vector<std::string>& argv) {
        return TestSupport::RunTool(argv);
    }
    // Sectors that differ outside [first, first + count).
    static std::vector<uint64_t> ChangedOutside(const std::vector<uint8_t>& before,
                                                const std::string& img, uint64_t first,
                                                uint64_t count) {
        std::vector<uint64_t> out;
        for (uint64_t s : TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)))
            if (s < first || s >= first + count) out.push_back(s);
        return out;
    }
    bool SelectAt(uint64_t start) {
        for (uint32_t id : PartitionIds()) {
            da_set_param(P::kId, id);
            if (da_get_param(P::kBegin) == start) return true;
        }
        ADD_FAILURE() << "no partition at " << start;
        return false;
    }
    PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace

TEST_F(ContextEngineIntegration, FormatMakesAFileSystemFsckAccepts) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("fsck.fat");
    const std::string img = TestSupport::MakeImage("fmt.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img,
                                    "label: dos\nlabel-id: 0x5A5A0001\n"
                                    "start=2048, size=40960, type=83\n"
                                    "start=43008, size=8192, type=83\n"));
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kFormat, DaFs::kFat16);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].start, 2048u);
    EXPECT_EQ(e[0].size, 40960u);
    EXPECT_TRUE(e[0].type == 0x04 || e[0].type == 0x06 || e[0].type == 0x0E) << e[0].type;
    EXPECT_EQ(e[1].type, 0x83u);
    EXPECT_EQ(TestSupport::SfdiskLabelId(img), 0x5A5A0001u);
    EXPECT_EQ(ChangedOutside(before, img, 2048, 40960), std::vector<uint64_t>{0});
    const Platform::RunResult fsck = Check({"fsck.fat", "-n", Extract(img, 2048, 40960)});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", img}).empty());
}

TEST_F(ContextEngineIntegration, UndeleteEntersALostExt2FileSystem) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.ext2");
    REQUIRE_TOOL("e2fsck");
    const std::string img = TestSupport::MakeImage("lost.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img,
                                    "label: dos\nlabel-id: 0x5A5A0002\n"
                                    "start=2048, size=4096, type=83\n"));
    // A file system of 8064 sectors at sector 16128 whose entry was lost.
    const Platform::RunResult mk =
        TestSupport::RunTool({"mkfs.ext2", "-q", "-F", "-I", "128", "-b", "1024", "-E",
                              "offset=" + std::to_string(16128ull * 512), img, "4032"});
    ASSERT_EQ(mk.status, 0) << mk.err;
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kBegin, 16128);
    da_set_param(P::kUndelete, 1);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(img);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].start, 16128u);
    EXPECT_GE(e[1].size, 8064u);
    EXPECT_EQ(e[1].type, 0x83u);
    EXPECT_EQ(ChangedOutside(before, img, 16128, e[1].size), std::vector<uint64_t>{0});
    const Platform::RunResult fsck = Check({"e2fsck", "-fn", Extract(img, 16128, 8064)});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// A partition typed for a file system that its bytes do not hold (an
// encrypted volume in a Linux partition, say) carries the analysis error
// and the type its partition type suggests. No processor can read it, so
// copies take its sectors as they are; it must never stop the copy.
TEST_F(ContextEngineIntegration, APartitionNoProcessorReadsIsCopiedSectorBySector) {
    REQUIRE_TOOL("sfdisk");
    const char* layout =
        "label: dos\nlabel-id: 0x5A5A0003\nstart=2048, size=4096, type=83\n"
        "start=8192, size=4096, type=7\n";
    const std::string src = TestSupport::MakeImage("opaque.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(src, layout));
    {
        // Bytes that no file system starts with, different in every sector.
        std::fstream f(src, std::ios::binary | std::ios::in | std::ios::out);
        for (uint64_t first : {2048ull, 8192ull}) {
            f.seekp(std::streamoff(first * 512));
            for (uint64_t s = 0; s < 4096; ++s) {
                std::string sector(512, char(0xC3 ^ (s & 0xFF)));
                std::memcpy(sector.data(), &s, sizeof s);
                f.write(sector.data(), std::streamsize(sector.size()));
            }
        }
    }
    const std::vector<uint8_t> source = TestSupport::ReadFile(src);

    // The whole disk copied onto a blank one.
    const std::string tgt = TestSupport::MakeImage("opaque-copy.img", 32ull << 20);
    ASSERT_TRUE(Open({src, tgt}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    EXPECT_NE(da_get_param(P::kFsError), 0u) << "no processor reads the partition";
    const da_value source_id = da_get_param(P::kCurDisk);
    ASSERT_TRUE(SelectDisk(2));
    da_set_param(P::kCopyDisk, source_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    CommitResult r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    EXPECT_EQ(TestSupport::DifferingSectors(source, TestSupport::ReadFile(tgt)),
              std::vector<uint64_t>{});
    da_shutdown();

    // One partition copied into free space of its own disk.
    ASSERT_TRUE(Open({src}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kCopy, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kBegin, 16384);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    r = da_commit_journal(nullptr);
    ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(src);
    ASSERT_EQ(e.size(), 3u);
    const std::vector<uint8_t> after = TestSupport::ReadFile(src);
    ASSERT_GE(e[2].size, 4096u);
    EXPECT_EQ(0,
              std::memcmp(after.data() + e[2].start * 512, source.data() + 2048 * 512, 4096 * 512))
        << "the copy holds the source's sectors";
    EXPECT_EQ(0, std::memcmp(after.data() + 2048 * 512, source.data() + 2048 * 512, 4096 * 512))
        << "the source is unchanged";
}

// A plan that selects the partition it creates by its identifier: the
// replays of undo and redo and the commit make the partition again under
// another identifier, and the selection follows it.
TEST_F(ContextEngineIntegration, APlannedPartitionSelectedByItsIdentifierIsFormatted) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("fsck.fat");
    // The plan committed as planned, after an undo and redo, or written as
    // batch text, read back into a fresh layer and committed from there.
    enum Mode { kAsPlanned, kUndoneAndRedone, kByBatchText };
    for (const Mode mode : {kAsPlanned, kUndoneAndRedone, kByBatchText}) {
        const bool undo_redo = mode == kUndoneAndRedone;
        SCOPED_TRACE(mode == kAsPlanned         ? "as planned"
                     : mode == kUndoneAndRedone ? "undone and redone"
                                                : "through the batch text");
        const std::string img = TestSupport::MakeImage("newsel.img", 64ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img,
                                        "label: dos\nlabel-id: 0x5A5A0002\n"
                                        "start=2048, size=8192, type=83\n"));
        ASSERT_TRUE(Open({img}, DaInit::kJournal));
        ASSERT_TRUE(SelectDisk(1));
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, DaFs::kNone);
        da_set_param(P::kBegin, 32130);
        da_set_param(P::kSize, 48195);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kOpMark, 1);
        // The new partition is the one that is not at 2048; the placement
        // aligns where it starts.
        da_value made = 0;
        uint64_t begin = 0, size = 0;
        for (uint32_t id : PartitionIds()) {
            da_set_param(P::kId, id);
            if (da_get_param(P::kBegin) == 2048) continue;
            made = id;
            begin = da_get_param(P::kBegin);
            size = da_get_param(P::kSize);
        }
        ASSERT_NE(made, 0u);
        da_set_param(P::kId, 0);
        da_set_param(P::kId, made);
        da_set_param(P::kFormat, DaFs::kFat16);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kOpMark, 2);
        if (undo_redo) {
            da_move_journal_cursor(false, false, 0);
            da_move_journal_cursor(true, false, 0);
            ASSERT_EQ(da_get_param(P::kError), 0u);
        }
        if (mode == kByBatchText) {
            std::string text;
            ASSERT_EQ(DaProcessor::da_write_batch(text, false), DaProcessor::BatchCode::kOk);
            da_shutdown();
            ASSERT_TRUE(Open({img}, DaInit::kJournal));
            ASSERT_EQ(DaProcessor::da_read_batch(text), DaProcessor::BatchCode::kOk) << text;
        }
        const CommitResult r = da_commit_journal(nullptr);
        ASSERT_TRUE(r.ok) << r.failed_id << " " << r.failed_error;
        const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(img);
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[1].start, begin);
        EXPECT_EQ(e[1].size, size);
        const Platform::RunResult fsck = Check({"fsck.fat", "-n", Extract(img, begin, size)});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", img}).empty());
        da_shutdown();
    }
}
