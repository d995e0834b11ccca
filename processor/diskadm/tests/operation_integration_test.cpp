// The operation base and the create operation run by the batch runner over
// sfdisk images: the create is recorded as batch text, replayed and
// committed, and the disk is judged by sfdisk; a failed commit, a cancel
// and a text that cannot be read each give their result, never success.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_controls.h"
#include "processor/diskadm/da_create_operation.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
#include "resizer/backup/errors.h"
#include "storage/disk_u.h"
#include "storage/emulated.h"
#include "testkit/image_disk.h"
#include "testkit/tools.h"

using namespace DaProcessor;
using namespace TestSupport;
using Processor::AutoRef;
namespace P = DaParam;

namespace {

// Estimates answer the room; a create can fail or hand the run to a hook.
class Processor_ : public PartitionProcessor {
public:
    // Size estimates are answered here and return before the counter, so creates counts only the
    // runs that really make a partition. The smallest size is reported as 2048 sectors, any other
    // estimate as the whole target partition.
    Common::Error Run(ProcessorRequest& r) override {
        if (r.mode == ProcessorMode::kNewFileSystem || r.mode == ProcessorMode::kInPlace) {
            r.size = r.computing_minimum ? 2048 : r.target->partitionSectors;
            return {};
        }
        ++creates;
        // The hook runs before the answer is looked at, so it sees the state in the middle of a
        // create and may still change the outcome by setting answer.
        if (during) during();
        if (answer) return Common::Error(0, answer);
        return {};
    }
    int creates = 0;
    uint32_t answer = 0;
    std::function<void()> during;
};

// A chooser over a list of its own.
class ListChooser : public FsManager {
public:
    ListChooser(std::vector<uint32_t> types, uint32_t def, std::vector<uint32_t> accepted)
        : types_(std::move(types)), default_(def), accepted_(std::move(accepted)) {}
    uint32_t defaultType() const override { return default_; }
    // A type missing from the list gives kUnknownIndex, which is how the search learns that the
    // default is no usable starting point.
    int32_t indexOf(uint32_t t) const override {
        for (size_t i = 0; i < types_.size(); ++i)
            if (types_[i] == t) return int32_t(i);
        return kUnknownIndex;
    }
    uint32_t count() const override { return uint32_t(types_.size()); }
    // Uses the checked at(), so an index past the end throws instead of reading foreign memory.
    uint32_t typeAt(uint32_t i) const override { return types_.at(i); }
    bool accepts(uint32_t t) const override {
        // Noted before the answer is known, so refused types are in the record too and a test can
        // check the exact order of the questions. The method is const, hence the mutable list.
        asked.push_back(t);
        for (uint32_t a : accepted_)
            if (a == t) return true;
        return false;
    }
    mutable std::vector<uint32_t> asked;

private:
    std::vector<uint32_t> types_;
    uint32_t default_;
    std::vector<uint32_t> accepted_;
};

// The default chooser's list, asking which types it may offer.
class AskingDefault : public FsManager {
public:
    // Refuses every type, so a search has to walk the complete list. The list itself and the
    // default type are those of FsManager, as nothing else is overridden.
    bool accepts(uint32_t t) const override {
        asked.push_back(t);
        return false;
    }
    mutable std::vector<uint32_t> asked;
};

// The partition covers sectors 2048 to 6143, so 6144 is the first sector behind it. The label id
// is fixed so that a test can tell whether a commit kept it.
constexpr const char* kLayout =
    "label: dos\nlabel-id: 0x0A0B0C0D\nstart=2048, size=4096, type=83\n";

class OperationIntegration : public LayerTest {
protected:
    void SetUp() override {
        // The layer gets plain pointers to fixture members. TearDown has to clear them again
        // before the fixture is destroyed.
        SetPartitionProcessor(&proc_);
        SetFsRegistry(&registry_);
    }
    // The callbacks and the base fixture go down first, while the registry and the partition
    // processor are still set. Only then are the two pointers cleared, so nothing run by the base
    // teardown meets a null one.
    void TearDown() override {
        Callbacks::Shutdown();
        LayerTest::TearDown();
        SetFsRegistry(nullptr);
        SetPartitionProcessor(nullptr);
    }
    // The image has 64 MiB, that is 131072 sectors of 512 bytes. The layout is checked with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::string Image(const std::string& name) {
        const std::string img = MakeImage(name, 64ull << 20);
        EXPECT_TRUE(Sfdisk(img, kLayout));
        return img;
    }
    // Selects the free region behind the partition.
    void SelectFree() {
        ASSERT_TRUE(SelectDisk(1));
        // Sector 40000 lies between the end of the partition (6143) and the end of the image
        // (131071), so the lookup lands in the free region. A failed ASSERT leaves only this
        // method, which is why the tests that plan through PlannedCreate look at HasFatalFailure()
        // before they go on.
        da_set_param(P::kFindInterior, 40000);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_EQ(da_get_param(P::kIsFree), 1u);
    }
    // A create operation planned with the default chooser and recorded.
    AutoRef<Operation> PlannedCreate(Create** out) {
        // The raw pointer is kept for the calls that Operation does not offer. It is valid only
        // while a reference to the object is held, so the caller needs both the result and *out.
        auto* op = new Create(&chooser_);
        AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
        SelectFree();
        EXPECT_TRUE(op->ChooseFileSystem());
        EXPECT_EQ(da_get_param(P::kFs), uint64_t(DaFs::kFat32));
        // The page's size control edits the open context.
        auto* size = static_cast<DaValueControl*>(op->GetControl(Create::kSizeControl));
        EXPECT_NE(size, nullptr);
        // The value is in bytes: 32130 sectors times 512 are 16450560, well within the free
        // region. The null check is repeated because EXPECT_NE does not stop the method.
        if (size) size->SetValue(32130.0 * 512);
        // The order matters: the size is edited in the open context, the context is flushed, and
        // only then does Record turn the plan into text and leave the journal empty.
        da_set_param(P::kFlush, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        EXPECT_TRUE(op->Record());
        EXPECT_EQ(Journal::Length(), 0u) << "the plan lives in the operation now";
        EXPECT_FALSE(op->Text().empty());
        *out = op;
        return ref;
    }
    uint32_t RunInBatch(const AutoRef<Operation>& op) {
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(op));
        // Stored before Run starts, because a hook called during the run reaches the batch through
        // this member in order to cancel it. In these tests the run gives 0 for success, 1 for a
        // failure and 2 for a cancel.
        batch_ = batch;
        return batch->Run();
    }

    Processor_ proc_;
    TypeRegistry registry_;
    FsManager chooser_;
    // Declared last and therefore destroyed first: the operation given to the batch was built with
    // a pointer to chooser_, which must still exist then.
    AutoRef<Processor::Batch> batch_;
};

TEST_F(OperationIntegration, TheBatchRunnerCommitsARecordedCreate) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Image("op_create.img");
    ASSERT_TRUE(Open({img}));
    Create* op = nullptr;
    AutoRef<Operation> ref = PlannedCreate(&op);
    if (HasFatalFailure()) return;
    EXPECT_EQ(SfdiskEntries(img).size(), 1u) << "planning writes nothing";
    EXPECT_EQ(RunInBatch(ref), 0u) << op->Text();
    EXPECT_EQ(proc_.creates, 1);
    const std::vector<DumpEntry> entries = SfdiskEntries(img);
    // The partition the placement chose (here a logical one behind the
    // first), FAT32 in its LBA form; the first partition as it was.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].start, 2048u);
    EXPECT_EQ(entries[0].size, 4096u);
    // The new partition is looked up at the back, not at index 1, since a logical partition is
    // listed behind the extended one that contains it.
    EXPECT_EQ(entries.back().type, 0x0Cu);
    // 2048 + 4096 = 6144 is the first sector behind the old partition, so a lower start would mean
    // an overlap.
    EXPECT_GE(entries.back().start, 6144u);
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", img}).empty());
    if (TestSupport::HaveTool("sgdisk")) {
        const std::string v = TestSupport::RunOutput({"sgdisk", "-v", img});
        EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    }
    // The label id from kLayout must survive, as the create adds to the table and does not make a
    // new one.
    EXPECT_EQ(SfdiskLabelId(img), 0x0A0B0C0Du);
    EXPECT_EQ(Callbacks::ReceiversEmpty(), 1) << "nothing stays active after the run";
}

// What the batch's progress handler is told while the operation runs.
class RunProgress : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
public:
    // Each record is copied, because the checks are made after the run has ended.
    void OnProgress(const Processor::ProgressInfo& r) override { got.push_back(r); }
    std::vector<Processor::ProgressInfo> got;
};

// The commit's positions reach the batch's handler rescaled to the
// operation's range, while the partition is being made, and never go back.
TEST_F(OperationIntegration, TheCommitsProgressReachesTheBatch) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Image("op_progress.img");
    ASSERT_TRUE(Open({img}));
    Create* op = nullptr;
    AutoRef<Operation> ref = PlannedCreate(&op);
    if (HasFatalFailure()) return;
    // The raw pointer serves to read the records afterwards, while the reference below keeps the
    // object alive.
    auto* sink = new RunProgress;
    AutoRef<Processor::ProgressHandler> handler(static_cast<Processor::ProgressHandler*>(sink));
    size_t before_create = 0;
    // Remembers how many records had arrived when the partition processor was entered. This
    // separates progress shown before the create from progress shown after it.
    proc_.during = [&] { before_create = sink->got.size(); };
    // The batch is built here and not by RunInBatch, because the handler has to be set before the
    // run begins.
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->SetProgressHandler(handler);
    batch->AppendOperation(AutoRef<Processor::Operation>(ref));
    batch_ = batch;
    EXPECT_EQ(batch->Run(), 0u) << op->Text();
    EXPECT_EQ(proc_.creates, 1);
    using Info = Processor::ProgressInfo;
    // The batch's own records (its start and its end) carry the whole
    // record; those of the commit came through the operation's relay.
    std::vector<Info> relayed;
    // A record that carries all fields is one of the batch's own and is left out. What remains
    // came from the commit.
    for (const Info& r : sink->got)
        if (!r.Has(Info::AllFields)) relayed.push_back(r);
    ASSERT_FALSE(relayed.empty()) << "the commit's progress never reached the batch";
    EXPECT_LE(before_create, sink->got.size());
    bool titled = false;
    uint32_t last_done = 0;
    bool any_done = false;
    for (const Info& r : relayed) {
        if (r.Has(Info::Title) && r.title.startsWith(Processor::String(u"Operation 1 of 1")))
            titled = true;
        // The two step numbers are compared only when both are present, since a record may fill
        // just some of its fields.
        if (r.Has(Info::StepDone) && r.Has(Info::StepTotal)) {
            EXPECT_LE(r.stepDone, r.stepTotal);
        }
        // Records without a position are skipped, so an unset field cannot look like a step back.
        // Positions 0, 250, 250, 1000 would pass, while 250 followed by 200 would fail.
        if (!r.Has(Info::Done)) continue;
        EXPECT_LE(r.done, 1000u) << "positions stay in the operation's range";
        EXPECT_GE(r.done, last_done) << "progress never goes back";
        last_done = r.done;
        any_done = true;
    }
    EXPECT_TRUE(titled) << "the commit's title of the running command is shown";
    ASSERT_TRUE(any_done);
    EXPECT_EQ(last_done, 1000u) << "the finished commit fills the operation's range";
    // One record alone could be the batch's own start, so more than one is needed to show that the
    // commit reported something before the create.
    EXPECT_GT(before_create, 1u) << "progress is shown before the partition is made";
    EXPECT_GE(SfdiskEntries(img).size(), 2u);
}

TEST_F(OperationIntegration, AFailedCommitIsAFailureAndReachesTheCommit) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Image("op_fail.img");
    ASSERT_TRUE(Open({img}));
    Create* op = nullptr;
    AutoRef<Operation> ref = PlannedCreate(&op);
    if (HasFatalFailure()) return;
    // Set after the planning, so that the plan is recorded normally and the error first appears in
    // the commit. Estimates would ignore it anyway.
    proc_.answer = 0x70008;
    EXPECT_EQ(RunInBatch(ref), 1u) << "a commit that stopped never reports success";
    // After a failed run the commit is still held by the operation, so its error code can be read.
    // It is released only when Prepare itself fails.
    AutoRef<Commit> commit = op->CurrentCommit();
    ASSERT_TRUE(commit);
    EXPECT_NE(commit->GetErrorCode(), 0u) << "the error reached the operation's callback";
    // The one entry is the partition from kLayout: the failed create left no entry of its own in
    // the table.
    EXPECT_EQ(SfdiskEntries(img).size(), 1u);
    EXPECT_EQ(Callbacks::ReceiversEmpty(), 1);
}

TEST_F(OperationIntegration, ACancelFromAnotherThreadGivesTwo) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Image("op_cancel.img");
    ASSERT_TRUE(Open({img}));
    Create* op = nullptr;
    AutoRef<Operation> ref = PlannedCreate(&op);
    if (HasFatalFailure()) return;
    proc_.during = [&] {
        // Cancel is called from a second thread while the batch runs in this one. Joining inside
        // the hook makes sure the request has arrived before the create returns its error.
        std::thread t([&] { batch_->Cancel(); });
        t.join();
    };
    // The create also answers as a cancelled one would. The result must then be 2, where another
    // error without a cancel gives 1.
    proc_.answer = resizer::Err::Cancelled;
    EXPECT_EQ(RunInBatch(ref), 2u);
    EXPECT_EQ(SfdiskEntries(img).size(), 1u);
}

TEST_F(OperationIntegration, APrepareThatFailsLeavesNoActiveCallback) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Image("op_prepare.img");
    ASSERT_TRUE(Open({img}));
    auto* op = new Create(&chooser_);
    AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
    // The text is set directly instead of being recorded from a plan, so no region has to be
    // selected and the run reaches Prepare with a text it cannot use.
    op->SetText("[state] version 7 [commands] commit");
    EXPECT_EQ(RunInBatch(ref), 1u);
    EXPECT_FALSE(op->CurrentCommit()) << "the commit of a failed Prepare is released";
    EXPECT_EQ(Callbacks::ReceiversEmpty(), 1);
    // The partition processor was never asked to create, so the run ended before the commit did
    // any work.
    EXPECT_EQ(proc_.creates, 0);
}

TEST_F(OperationIntegration, CancelStateAndDescription) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Image("op_state.img");
    ASSERT_TRUE(Open({img}));
    auto* op = new Create(&chooser_);
    AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
    da_set_param(P::kCancelFlag, 1);
    EXPECT_FALSE(op->IsCancelled()) << "the layer's flag counts only after Prepare";
    // Reset so that the flag does not disturb the choice made below.
    da_set_param(P::kCancelFlag, 0);
    SelectFree();
    // The page shows the chosen partition: its size control is refreshed
    // and tells its listener once the choice is made.
    struct Listener : Processor::ControlListener {
        void ControlChanged(uint32_t reason) override { reasons.push_back(reason); }
        std::vector<uint32_t> reasons;
    } listener;
    Processor::Control* size = op->GetControl(Create::kSizeControl);
    ASSERT_NE(size, nullptr);
    size->AddListener(&listener);
    ASSERT_TRUE(op->ChooseFileSystem());
    // The comparison is with the whole list, so it also proves that the listener was told exactly
    // once.
    EXPECT_EQ(listener.reasons, std::vector<uint32_t>{Processor::kRefreshAll});
    EXPECT_GT(size->GetValue(), 0.0);
    // The listener lives on the stack and is destroyed before the operation's reference, so it has
    // to be removed while it still exists.
    size->RemoveListener(&listener);
    da_set_param(P::kFlush, 0);
    // One object answers as the operation, its batch text and its page's
    // operation context.
    EXPECT_TRUE(ref.Query<CreateOperation>());
    EXPECT_TRUE(ref.Query<DaNativeBatch>());
    EXPECT_TRUE(ref.Query<Processor::BatchDummyInterface>());
    EXPECT_TRUE(ref.Query<Processor::OperationContext>());
    EXPECT_TRUE(ref.Query<Processor::Messenger>());
    EXPECT_NE(op->GetControl(Create::kLabelControl), nullptr);
    Processor::String text(u"before");
    // Describe appends: the word already in the string has to stay in front, followed by a line
    // break. Record was not called here, so the description comes from the plan and not from a
    // recorded text.
    op->Describe(text);
    // The plan's one entry, numbered and titled, on its own line.
    EXPECT_TRUE(text.startsWith(Processor::String(u"before\nOperation 1 of 1"))) << text.ToUtf8();
    EXPECT_NE(text.indexOf(Processor::String(u"<bold>\uF800Creating partition\uF800")), -1)
        << text.ToUtf8();
    EXPECT_TRUE(text.endsWith(Processor::String(u"</tabpoint></indent>\n"))) << text.ToUtf8();
}

TEST_F(OperationIntegration, ChoosersDecideTheFileSystem) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Image("op_choose.img");
    // Traced through the table: in the first case kFat32 is not in the list, so the search starts
    // at index 0 and takes kExt2. In the second it starts at index 1, where kFat16 and then kNtfs
    // are refused, and wraps to kExt2. In the third nothing is accepted, so nothing is chosen.
    struct Case {
        const char* name;
        std::vector<uint32_t> types;
        uint32_t def;
        std::vector<uint32_t> accepted;
        bool chosen;
        uint32_t fs;  // 105 afterwards
    } cases[] = {
        {"default type not listed: from the first",
         {DaFs::kExt2, DaFs::kFat16},
         DaFs::kFat32,
         {DaFs::kExt2, DaFs::kFat16},
         true,
         DaFs::kExt2},
        {"from the default, wrapping",
         {DaFs::kExt2, DaFs::kFat16, DaFs::kNtfs},
         DaFs::kFat16,
         {DaFs::kExt2},
         true,
         DaFs::kExt2},
        {"nothing accepted", {DaFs::kExt2, DaFs::kNtfs}, DaFs::kNtfs, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened again for each case, because the end of the loop body shuts the layer down. Every
        // case thus starts from a new context.
        ASSERT_TRUE(Open({img}));
        // Declared before the operation that gets its address, so it outlives the reference.
        ListChooser chooser(c.types, c.def, c.accepted);
        auto* op = new Create(&chooser);
        AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
        SelectFree();
        EXPECT_EQ(op->ChooseFileSystem(), c.chosen);
        if (c.chosen) {
            EXPECT_EQ(da_get_param(P::kFs), c.fs);
        } else {
            // The new context's own file system: no type of the list was set.
            EXPECT_EQ(da_get_param(P::kFs), uint64_t(DaFs::kFat16));
            // A new context on the first BIOS disk without a FAT or NTFS
            // primary plans a primary partition; toggled twice, it is again.
            EXPECT_EQ(da_get_param(P::kPrimary), 1u) << "toggled twice";
            // The list is gone through twice, once for each kind of partition, primary and
            // logical. With two types that makes four questions.
            EXPECT_EQ(chooser.asked.size(), 2 * c.types.size());
        }
        // The operation is released before the layer is shut down, so it never outlives the state
        // it works on.
        ref = nullptr;
        da_shutdown();
    }
    // The default chooser's order from its default on.
    ASSERT_TRUE(Open({img}));
    AskingDefault chooser;
    auto* op = new Create(&chooser);
    AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
    SelectFree();
    EXPECT_FALSE(op->ChooseFileSystem());
    const std::vector<uint32_t> order = {DaFs::kFat32,     DaFs::kFat16,   DaFs::kExt2, DaFs::kExt3,
                                         DaFs::kReiser,    DaFs::kReiser4, DaFs::kXfs,  DaFs::kJfs,
                                         DaFs::kLinuxSwap, DaFs::kNone,    DaFs::kNtfs};
    // Eleven types in two passes make 22 questions. Only the first pass is compared by order
    // below.
    ASSERT_EQ(chooser.asked.size(), 2 * order.size());
    EXPECT_EQ(std::vector<uint32_t>(chooser.asked.begin(), chooser.asked.begin() + 11), order);
    ref = nullptr;
    da_shutdown();

    // Without a disk the partition structure cannot be held: the choice
    // ends before any type is asked about or set.
    ASSERT_TRUE(Open({img}));
    da_set_param(P::kCurDisk, 0);
    // This chooser would accept its only type, so a refusal cannot come from the chooser. Its
    // empty record shows that it was not even asked.
    ListChooser unlocked({DaFs::kExt2}, DaFs::kExt2, {DaFs::kExt2});
    auto* refused = new Create(&unlocked);
    AutoRef<Operation> refused_ref(static_cast<Operation*>(static_cast<OperationImpl*>(refused)));
    EXPECT_FALSE(refused->ChooseFileSystem());
    EXPECT_TRUE(unlocked.asked.empty());
    // kExt2 was the only type that could have been set, so any other value means the context was
    // left alone.
    EXPECT_NE(da_get_param(P::kFs), uint64_t(DaFs::kExt2));
}

// The image behind the error-simulation disk: writes to its first sector
// fail, so the new table entry cannot be written.
struct FailingTable {
    // Static, because the source is made by a plain function that can carry no data of its own.
    // The path must be set before the emulated disks are opened.
    static inline std::string path;
    // Held here so that the test can decide when the image is closed. The error mapper has only a
    // plain pointer to it, so this must not be reset while the mapper is in use.
    static inline std::shared_ptr<Fdisk::ImageFileDisk> image;
};
class FailingTableSource : public emulated_source {
public:
    FailingTableSource() {
        FailingTable::image = std::make_shared<Fdisk::ImageFileDisk>(FailingTable::path);
        mapper_ = std::make_shared<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(
            FailingTable::image.get());
        mapper_->AddError(3, 0, 1,
                          std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(5));
    }
    uint32_t disk_count() override { return 1; }
    // Disks are numbered from 1, and every other number gives no disk.
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n == 1 ? mapper_ : nullptr;
    }
    // For an unknown number it returns false and leaves *out as it was.
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1) return false;
        out->bios_number = 0x80;
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Failing table disk");
        return true;
    }

private:
    std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> mapper_;
};
// The maker handed to the layer. Each source it makes opens the image anew and replaces
// FailingTable::image.
std::unique_ptr<emulated_source> MakeFailingTable() {
    return std::make_unique<FailingTableSource>();
}

TEST_F(OperationIntegration, ATableWriteThatFailsIsAFailureAndReachesTheCallback) {
    REQUIRE_TOOL("sfdisk");
    FailingTable::path = Image("op_failing_table.img");
    // Read before the layer opens the image, as the state the table must still have after the
    // failed write.
    const std::vector<DumpEntry> before = SfdiskEntries(FailingTable::path);
    // Every reading is 600 later than the one before (600, 1200, 1800), so measured times do not
    // depend on the speed of the machine.
    SetMeasureClock([] {
        static uint64_t t = 0;
        return t += 600;
    });
    // The maker has to be known before the emulated disks are opened. The tests over plain images
    // use Open instead of these steps.
    da_set_emulated_source_maker(&MakeFailingTable);
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    da_set_param(P::kOpenEmulated, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    Create* op = nullptr;
    AutoRef<Operation> ref = PlannedCreate(&op);
    if (HasFatalFailure()) return;
    EXPECT_EQ(RunInBatch(ref), 1u) << "a table that was not written is no success";
    AutoRef<Commit> commit = op->CurrentCommit();
    ASSERT_TRUE(commit);
    EXPECT_NE(commit->GetErrorCode(), 0u);
    // The order is needed: the shutdown ends the layer's work on the disk, then the image is
    // released, and only then does sfdisk read the file.
    da_shutdown();
    FailingTable::image.reset();
    const std::vector<DumpEntry> after = SfdiskEntries(FailingTable::path);
    ASSERT_EQ(after.size(), before.size()) << "the table is as it was";
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", FailingTable::path}).empty());
}

TEST_F(OperationIntegration, InsideAnExtendedPartitionTheLogicalOneIsChosen) {
    REQUIRE_TOOL("sfdisk");
    // Three primaries and an extended partition with room inside it: the
    // free region there takes a logical partition only.
    const std::string img = MakeImage("op_logical.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img,
                       "label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=4096, "
                       "type=83\nstart=14336, size=4096, type=83\nstart=20480, size=81920, "
                       "type=5\nstart=22528, size=4096, type=83\n"));
    ASSERT_TRUE(Open({img}));
    // The default kFat32 is at index 1 and not accepted, so the next one, kExt2 at index 2, is
    // taken. kNtfs at index 0 would also be accepted but is never reached, which shows that the
    // search starts at the default and not at the front.
    ListChooser chooser({DaFs::kNtfs, DaFs::kFat32, DaFs::kExt2}, DaFs::kFat32,
                        {DaFs::kExt2, DaFs::kNtfs});
    auto* op = new Create(&chooser);
    AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
    ASSERT_TRUE(SelectDisk(1));
    // The extended partition covers sectors 20480 to 102399 and its logical one ends at 26623, so
    // 60000 is free room inside the extended partition.
    da_set_param(P::kFindInterior, 60000);
    ASSERT_EQ(da_get_param(P::kIsFree), 1u);
    ASSERT_TRUE(op->ChooseFileSystem());
    EXPECT_EQ(da_get_param(P::kPrimary), 0u);
    EXPECT_EQ(da_get_param(P::kFs), uint64_t(DaFs::kExt2)) << "the first acceptable type";
    // The context opens a logical partition there itself: the first pass
    // finds the first acceptable type from the default on.
    EXPECT_EQ(chooser.asked, (std::vector<uint32_t>{DaFs::kFat32, DaFs::kExt2}));
}

TEST_F(OperationIntegration, RollbackUndoesFromTheLabelOnAndAfterPrepareTheLayerFlagCounts) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Image("op_rollback.img");
    ASSERT_TRUE(Open({img}));
    auto* op = new Create(&chooser_);
    AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
    ASSERT_TRUE(SelectDisk(1));
    // Sector 2048 is the first of the existing partition, so the type changes below apply to it
    // and not to free room.
    da_set_param(P::kFindInterior, 2048);
    // Leaves three labelled changes in the journal: label 1 sets type 0x81, label 2 sets 0x82 and
    // label 3 sets 0x83.
    for (uint32_t label : {1u, 2u, 3u}) {
        da_set_param(P::kOpMark, label);
        da_set_param(P::kType, 0x80 + label);
    }
    // Undoes the change that carries label 2 and the one after it. Label 1 stays, and with it type
    // 0x81.
    op->RollbackTo(2);
    EXPECT_EQ(da_journal_operation_label(false, 0), 1u);
    EXPECT_EQ(da_get_param(P::kType), 0x81u);
    op->RollbackTo(9);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "a label nobody carries undoes everything";
    // This 0x83 is the type the image was made with, not the one set under label 3, which the
    // first rollback had already undone.
    EXPECT_EQ(da_get_param(P::kType), 0x83u);

    // An empty text prepares at once; the layer's cancel flag then counts.
    ASSERT_TRUE(op->Prepare(AutoRef<Processor::Progress>()));
    EXPECT_FALSE(op->IsCancelled());
    da_set_param(P::kCancelFlag, 1);
    EXPECT_TRUE(op->IsCancelled());
    da_set_param(P::kCancelFlag, 0);
    EXPECT_FALSE(op->IsCancelled());
    // Ends what Prepare began. After it no callback may be left active, although no commit was
    // run.
    op->Complete();
    EXPECT_EQ(Callbacks::ReceiversEmpty(), 1);
}

// The same run over a real block device: the table written through the
// loop device is judged by sfdisk and sgdisk.
TEST_F(OperationIntegration, ACreateOnALoopDisk) {
    // Missing tools or loop devices end the test here, before an image is made.
    if (!TestSupport::RequireTools({"sfdisk", "sgdisk"})) return;
    if (!TestSupport::RequireLoopDevices()) return;
    const std::string img = MakeImage("op_loop.img", 64ull << 20);
    ASSERT_TRUE(Sfdisk(img, kLayout));
    {
        TestSupport::LoopComputer computer(img);
        ASSERT_TRUE(computer.Ok()) << computer.Why();
        Create* op = nullptr;
        AutoRef<Operation> ref = PlannedCreate(&op);
        // No early return on a failed plan, so that the loop computer is still closed below and
        // its result checked.
        if (!HasFatalFailure()) {
            EXPECT_EQ(RunInBatch(ref), 0u);
        }
        // The test's own reference is dropped before the loop computer is closed.
        ref = nullptr;
        EXPECT_EQ(computer.Close(), "");
    }
    EXPECT_EQ(proc_.creates, 1);
    // Read from the image file after the loop device is closed, so the entries are what really
    // arrived in the file.
    const std::vector<DumpEntry> entries = SfdiskEntries(img);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].start, 2048u);
    EXPECT_EQ(entries.back().type, 0x0Cu);
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", img}).empty());
    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", img});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
}

}  // namespace
