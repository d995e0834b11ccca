// Native batch text over sfdisk images: a plan is written, the layer is
// re-initialised (or brought up again from scratch, with new ids), the text
// is read back, and the journal, the pending list and the letters are the
// same. A refused text changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "processor/diskadm/da_batch_text.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_native_batch.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/xml.h"

using namespace DaProcessor;
using namespace TestSupport;
namespace P = DaParam;
namespace C = BatchCode;

namespace {

class Estimates : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        r.size = r.computing_minimum ? 2048 : r.target->partitionSectors;
        return {};
    }
};

constexpr const char* kLayout =
    "label: dos\n"
    "label-id: 0x11223344\n"
    "start=2048, size=4096, type=83\n"
    "start=8192, size=4096, type=7\n"
    "start=14336, size=12288, type=5\n"
    "start=16384, size=4096, type=b\n"
    "start=22528, size=4096, type=83\n";

// A node as a comparable line: ids, values and the bytes of their data.
std::vector<std::string> JournalLines() {
    std::vector<std::string> out;
    for (JournalNode* n = Journal::Head(); n; n = n->next) {
        std::string line = std::to_string(n->id) + ":";
        if (n->id == P::kLabel) {
            line += BatchLetters(reinterpret_cast<const uint8_t*>(uintptr_t(n->value)), 64);
        } else if (n->id == P::kFileDelete || n->id == P::kFileRename) {
            for (char16_t u : da_text(n->value)) line += std::to_string(unsigned(u)) + ",";
        } else {
            line += std::to_string(static_cast<unsigned long long>(n->value));
        }
        out.push_back(line);
    }
    return out;
}

// The pending list: code, begin and size before and after.
std::vector<std::string> PendingLines() {
    std::vector<std::string> out;
    da_set_param(P::kOpMode, 1);
    const da_value n = da_get_param(P::kOpLen);
    da_set_param(P::kOpNext, 0);
    for (da_value i = 0; i < n; ++i) {
        std::string line = std::to_string(da_get_param(P::kOpCode));
        for (uint32_t part : {0u, 1u}) {
            da_set_param(P::kOpPart, part);
            line += " " + std::to_string(da_get_param(P::kBegin)) + "+" +
                    std::to_string(da_get_param(P::kSize));
        }
        out.push_back(line);
        da_set_param(P::kOpNext, 1);
    }
    da_set_param(P::kOpMode, 0);
    return out;
}

class BatchTextIntegration : public LayerTest {
protected:
    void SetUp() override {
        SetPartitionProcessor(&estimates_);
        SetFsRegistry(&registry_);
    }
    void TearDown() override {
        LayerTest::TearDown();
        SetFsRegistry(nullptr);
        SetPartitionProcessor(nullptr);
    }
    bool SelectAt(uint64_t start) {
        for (uint32_t id : PartitionIds()) {
            da_set_param(P::kId, id);
            if (da_get_param(P::kBegin) == start) return true;
        }
        ADD_FAILURE() << "no partition at " << start;
        return false;
    }
    // Creates, retypes, relabels (with a letter outside ASCII), deletes,
    // pushes and pops, a user property, a file operation and marks.
    void Plan() {
        ASSERT_TRUE(SelectDisk(1));
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, DaFs::kFat32);
        da_set_param(P::kBegin, 32130);
        da_set_param(P::kSize, 16065);
        ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kOpMark, 1);
        ASSERT_TRUE(SelectAt(2048));
        da_set_param(P::kType, 0x82);
        da_set_param(P::kOpMark, 2);
        ASSERT_TRUE(SelectAt(8192));
        da_write_label_text(Processor::String(u"Daten\u00e6\u20ac"));
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kPush, P::kId);
        da_set_param(P::kFileDelete, da_make_text(u"\\tmp\\\u00e6.txt"));
        da_set_param(P::kPop, P::kId);
        da_set_param(P::kOpMark, 3);
        ASSERT_TRUE(SelectAt(16384));
        da_set_param(P::kDelete, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kUserProperty, 7);
        da_set_param(P::kOpMark, 4);
    }

    Estimates estimates_;
    TypeRegistry registry_;
};

TEST_F(BatchTextIntegration, RoundTripGivesTheSameJournalPendingListAndLetters) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("batch_rt.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    Plan();
    if (HasFatalFailure()) return;
    const std::vector<std::string> journal = JournalLines();
    const std::vector<std::string> pending = PendingLines();
    ASSERT_GE(journal.size(), 14u);
    ASSERT_GE(pending.size(), 4u);

    std::string text;
    ASSERT_EQ(da_write_batch(text, false), C::kOk);
    EXPECT_EQ(Journal::Length(), 0u) << "writing hands the plan to the text";
    EXPECT_NE(text.find("\ncomputer "), std::string::npos);
    EXPECT_NE(text.find(" 22528 4096 * 0 "), std::string::npos) << text;
    EXPECT_NE(text.find("\nfs fat32\n"), std::string::npos);
    EXPECT_NE(text.find("\npush id\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "commit\n");

    // The same layer, re-initialised.
    ASSERT_EQ(da_read_batch(text), C::kOk);
    EXPECT_EQ(JournalLines(), journal);
    EXPECT_EQ(PendingLines(), pending);

    // A layer brought up from scratch: every id is new.
    da_shutdown();
    ASSERT_TRUE(Open({img}));
    ASSERT_EQ(da_read_batch(text), C::kOk);
    EXPECT_EQ(PendingLines(), pending);
    EXPECT_EQ(JournalLines().size(), journal.size());
    std::string again;
    ASSERT_EQ(da_write_batch(again, true), C::kOk);
    EXPECT_EQ(PendingLines(), pending) << "a kept journal stays";
}

TEST_F(BatchTextIntegration, ARefusedTextLosesNothing) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("batch_refused.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    Plan();
    if (HasFatalFailure()) return;
    const std::vector<std::string> journal = JournalLines();
    std::string text;
    ASSERT_EQ(da_write_batch(text, true), C::kOk);
    ASSERT_EQ(JournalLines(), journal);
    const size_t cut = text.find("label ");
    ASSERT_NE(cut, std::string::npos);
    const std::string hostile[] = {
        "",
        text.substr(0, cut + 9),                                // a label cut short
        text.substr(0, cut) + "merge_params papppppp\ncommit",  // a lying block length
        text.substr(0, cut) + "begin 123456789012345678901234567890\n",
    };
    for (const std::string& h : hostile) {
        EXPECT_NE(da_read_batch(h), C::kOk);
        EXPECT_EQ(JournalLines(), journal) << "nothing of the plan is lost";
    }
}

TEST_F(BatchTextIntegration, APartitionThatIsGoneNoLongerMatches) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("batch_gone.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    Plan();
    if (HasFatalFailure()) return;
    std::string text;
    ASSERT_EQ(da_write_batch(text, false), C::kOk);
    da_shutdown();
    // The disk changed under the plan: its partitions are elsewhere.
    ASSERT_TRUE(Sfdisk(img, "label: dos\nstart=4096, size=8192, type=83\n"));
    ASSERT_TRUE(Open({img}));
    // The retype's partition is not on the disk any more: the text is
    // refused rather than planned with a command that would fail unseen.
    EXPECT_EQ(da_read_batch(text), C::kNoLongerMatches);
    EXPECT_EQ(Journal::Length(), 0u) << "nothing of the plan is left to commit";
    // A locked partition of the text that is gone refuses the text.
    std::string locked = text;
    const size_t at = locked.find(" 2048 4096 * 0 ");
    ASSERT_NE(at, std::string::npos) << locked;
    locked.replace(at, 15, " 2048 4096 * 1 ");
    EXPECT_EQ(da_read_batch(locked), C::kLockedMissing);
}

TEST_F(BatchTextIntegration, ScriptStoresTheTextUnderRawBatch) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("batch_script.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    Plan();
    if (HasFatalFailure()) return;
    auto* batch = new DaNativeBatchImpl;
    Processor::AutoRef<DaNativeBatch> ref(static_cast<DaNativeBatch*>(batch));
    std::string text;
    ASSERT_TRUE(batch->GetText(text)) << "the current plan, the journal kept";
    EXPECT_GT(Journal::Length(), 0u);
    batch->SetText(text);
    DaBatchScript script(ref);
    Processor::XmlElement root("operation");
    Processor::XMLScript writer(&script);
    ASSERT_TRUE(writer.Write(root));
    ASSERT_TRUE(root.HasAttribute("raw_batch"));
    EXPECT_EQ(root.GetAttributeNarrow("raw_batch", ""), text);
    auto* other = new DaNativeBatchImpl;
    Processor::AutoRef<DaNativeBatch> other_ref(static_cast<DaNativeBatch*>(other));
    DaBatchScript reader(other_ref);
    Processor::XmlElement dummy("x");
    EXPECT_EQ(reader.ProcessPair(dummy, "raw_batch", Processor::String::FromUtf8(text)),
              Processor::PairResult::Used);
    EXPECT_EQ(other->Text(), text);
    EXPECT_EQ(reader.ProcessPair(dummy, "other", Processor::String(u"x")),
              Processor::PairResult::NotMine);
    EXPECT_EQ(reader.ProcessPair(dummy, "raw_batch", Processor::String(u"[state] \u00e6")),
              Processor::PairResult::Malformed);
}

TEST_F(BatchTextIntegration, LettersOfTheTextAreThePartitions) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("batch_letters.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    std::string text;
    ASSERT_EQ(da_write_batch(text, false), C::kOk);
    const size_t at = text.find(" 22528 4096 * 0 ");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 16, " 22528 4096 g 0 ");
    ASSERT_EQ(da_read_batch(text), C::kOk);
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(22528));
    EXPECT_EQ(da_get_param(P::kMountLetter), uint64_t('G'));
    ASSERT_TRUE(SelectAt(2048));
    EXPECT_NE(da_get_param(P::kMountLetter), uint64_t('G'));
}

// Merge and split blocks are put into the journal directly, with bytes no
// parameter call would make, so that the text is shown to carry blocks and
// paths byte for byte whatever they hold.
TEST_F(BatchTextIntegration, MergeAndSplitBlocksAreWrittenAndReadByteForByte) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("batch_blocks.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    const std::vector<uint8_t> merge = {1, 2, 0xFE, 0xFF, 0x80};
    const std::vector<uint8_t> split(300, 0x5A);
    Journal::Append(P::kMergeParams, da_make_block(merge), 0);
    Journal::Append(P::kSplitParams, da_make_block(split), 0);
    Journal::Append(P::kMergeDir, da_make_text(u"\\dir\u00e6\u4e2d"), 0);
    Journal::Append(P::kSplitAddPath, da_make_text(u""), 0);
    std::string text;
    ASSERT_EQ(da_write_batch(text, true), C::kOk);
    BatchPlan plan;
    ASSERT_EQ(ParseBatchText(text, &plan), C::kOk) << text;
    // After the selection of the computer the layer was opened with.
    ASSERT_EQ(plan.commands.size(), 5u);
    plan.commands.erase(plan.commands.begin());
    EXPECT_EQ(plan.commands[0].data, (std::vector<uint8_t>{9, 0, 0, 0, 1, 2, 0xFE, 0xFF, 0x80}));
    EXPECT_EQ(plan.commands[1].data.size(), 304u);
    EXPECT_EQ(plan.commands[1].data[303], 0x5A);
    EXPECT_EQ(plan.commands[2].text, std::u16string(u"\\dir\u00e6\u4e2d"));
    EXPECT_TRUE(plan.commands[3].text.empty()) << "an empty path stays one";
}

}  // namespace

// A copy onto a chosen partition names that partition by its identifier:
// read back by a layer brought up from scratch, where every identifier is
// new, the text plans the same copy onto the same partition.
TEST_F(BatchTextIntegration, ACopysTargetIsFoundByANewLayer) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("batch_target.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    ASSERT_TRUE(SelectAt(2048));
    const da_value target = da_get_param(P::kId);
    ASSERT_TRUE(SelectAt(22528));
    da_set_param(P::kCopy, 0);
    da_set_param(P::kTarget, target);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    const std::vector<std::string> pending = PendingLines();
    ASSERT_EQ(pending.size(), 1u);
    std::string text;
    ASSERT_EQ(da_write_batch(text, false), C::kOk);
    ASSERT_NE(text.find("\ntarget "), std::string::npos) << text;
    da_shutdown();
    // Holders made in between move every identifier on.
    ASSERT_TRUE(Open({img}));
    da_shutdown();
    ASSERT_TRUE(Open({img}));
    ASSERT_EQ(da_read_batch(text), C::kOk) << text;
    EXPECT_EQ(PendingLines(), pending);
}

// Over the real file-system processors: a text whose partition has pending
// work and was found without error is read only while its file system
// still analyses cleanly.
class BatchFsIntegration : public LayerTest {
protected:
    void SetUp() override { SetFsRegistry(nullptr); }
    void TearDown() override {
        LayerTest::TearDown();
        ClearFsRecords();
    }
    const RegisteredProcessors processors_;
};

TEST_F(BatchFsIntegration, PendingWorkOnAFileSystemThatNowFailsRefusesTheText) {
    if (!RequireTools({"sfdisk", "mke2fs"})) return;
    const std::string img = MakeImage("batch_fs.img", 32ull << 20);
    ASSERT_TRUE(Sfdisk(img, "label: dos\nstart=2048, size=16384, type=83\n"));
    ASSERT_EQ(ToolStatus({"mke2fs", "-q", "-F", "-t", "ext2", "-I", "128", "-b", "1024", "-E",
                          "offset=1048576", img, "8192"}),
              0);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const std::vector<uint32_t> ids = PartitionIds();
    ASSERT_EQ(ids.size(), 1u);
    da_set_param(P::kId, ids[0]);
    ASSERT_EQ(da_get_param(P::kFs), DaFs::kExt2);
    ASSERT_EQ(da_get_param(P::kFsError), 0u);
    da_set_param(P::kType, 0x83);
    std::string text;
    ASSERT_EQ(da_write_batch(text, false), C::kOk);
    const size_t at = text.find(" 2048 16384 * 0 2\n");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 18, " 2048 16384 * 0 3\n");  // pending work, found clean
    da_shutdown();

    ASSERT_TRUE(Open({img}));
    Common::Error kept;
    ASSERT_EQ(da_read_batch(text, &kept), C::kOk) << "the same clean file system";
    EXPECT_FALSE(kept.Failed());
    EXPECT_GT(Journal::Length(), 0u);
    da_shutdown();

    // The group descriptors zeroed: the superblock stays, the file system
    // no longer analyses.
    const std::vector<uint8_t> zeros(1024, 0);
    WriteAt(img, 1048576 + 2048, zeros.data(), zeros.size());
    ASSERT_TRUE(Open({img}));

    EXPECT_EQ(da_read_batch(text, &kept), C::kFsPrepare);
    EXPECT_TRUE(kept.Failed());
    EXPECT_EQ(Journal::Length(), 0u) << "nothing of the plan is left to commit";
}
