// Routing of the hooks to the most recently activated callback, the
// defaults without a receiver, the serializer path and the end of the
// "ignore all" answers.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_user_operation.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/resources/program_resources.h"
#include "processor/resources/resources.h"
#include "processor/resources/settings.h"
#include "storage/disk_hooks.h"
#include "storage/stddisk.h"
#include "storage/tests/kit/disk_kit.h"
#include "storage/vol_handler.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace DaProcessor;
using Processor::AutoRef;

namespace {

// One entry for a question or notice that reached a Recorder. `value` holds whichever argument
// identifies it: the sector, the reason word, the disk number or an id. `what` is a bare pointer,
// so it has to be given string literals that outlive the entry.
struct Call {
    char who;
    const char* what;
    uint64_t value;
};
// Shared by all recorders and kept in arrival order, so a test can tell from `who` which receiver
// was picked. Tests clear it between phases, because the size checks count from the last clear. It
// needs no lock: SerializedRecorder fills it from a second thread but joins that thread before the
// hook returns.
std::vector<Call> g_calls;

// Answers every question with its own answer and records what reached it.
class Recorder : public CallbackDelegator {
public:
    Recorder(char who, int32_t answer) : who_(who), answer_(answer) {}
    int32_t DiskIoError(uint32_t, int, uint64_t sector, uint32_t) override {
        g_calls.push_back({who_, "io", sector});
        return answer_;
    }
    // Uses up busy_answers from the front, then falls back to the fixed answer. With busy_answers
    // {6} and answer 1, the first question gets 6 and each later one gets 1, which lets a test
    // script a question that is asked twice.
    int32_t PartitionBusy(uintptr_t, uint32_t reason, const Processor::String&) override {
        g_calls.push_back({who_, "busy", reason});
        if (busy_answers.empty()) return answer_;
        int32_t a = busy_answers.front();
        busy_answers.erase(busy_answers.begin());
        return a;
    }
    int32_t DiskLocked(uint32_t disk, const Processor::String&) override {
        g_calls.push_back({who_, "locked", disk});
        return answer_;
    }
    void CommandStarted(uint32_t id) override { g_calls.push_back({who_, "started", id}); }
    void CommandError(void*, void*, uint32_t id, Common::Error, uint8_t) override {
        g_calls.push_back({who_, "error", id});
    }
    // Returns 1 whatever answer_ is, so a confirm result of 1 from a Recorder built with 5 shows
    // that this method ran. The thread is noted to tell a direct call from one run through
    // Execute.
    uint8_t RunUserOperation(void*, uint32_t, uint32_t* value) override {
        g_calls.push_back({who_, "user", *value});
        user_thread = std::this_thread::get_id();
        return 1;
    }
    std::vector<int32_t> busy_answers;
    std::thread::id user_thread;

private:
    char who_;
    int32_t answer_;
};

// Runs every call on a second thread under a lock, as the GUI lock would.
class SerializedRecorder : public Recorder, public virtual Processor::Serializer {
    PROCESSOR_IMPLEMENTS(Callback, CallbackHandler, Processor::RebootHandler, Processor::Serializer)
public:
    static constexpr uint32_t kInterfaceId = Processor::IID::DaCallback;
    using Recorder::Recorder;
    // The new thread writes `out` by reference, so the join has to come before the return. The
    // mutex stays held until then, which keeps calls strictly one after another. It also means
    // that a callback run here must not lead back into Execute: it would wait for a lock whose
    // holder is waiting for it.
    uint32_t Execute(Function fn, void* arg) override {
        std::lock_guard<std::mutex> g(lock_);
        ++runs;
        uint32_t out = 0;
        std::thread t([&] { out = fn(arg); });
        t.join();
        return out;
    }
    bool Post(Function, void*) override { return false; }
    int runs = 0;

private:
    std::mutex lock_;
};

// The controller, the hooks and the ignored-lock counts are process-wide, so they are reset around
// each test. The Shutdown in SetUp gives every test a start without a controller, which the first
// test checks for. TearDown also runs after a failed ASSERT has skipped a test's own Deactivate.
class Callbacks_ : public ::testing::Test {
protected:
    void SetUp() override {
        Callbacks::Shutdown();
        g_calls.clear();
    }
    void TearDown() override {
        Callbacks::Shutdown();
        DaHooks::ResetAll();
        ResetIgnoredLockCounts();
    }
};

// Puts the I/O question through the hook, as the disk model would, instead of calling a delegator
// directly. Just the sector varies; it is the argument that Recorder stores, so it can be followed
// to the receiver.
int32_t AskIo(uint64_t sector = 9) {
    return DiskHooks::CallIoErrorQuestion(1, 2, sector, 0);
}

}  // namespace

// The order of the checks matters. The hooks' own defaults can be seen only while no controller
// exists, and the Deactivate call further down creates one for the rest of the test.
TEST_F(Callbacks_, DefaultsBeforeTheControllerAndWithoutAReceiver) {
    // Before the controller the hooks' own defaults hold.
    EXPECT_EQ(Callbacks::GetController(false), nullptr);
    EXPECT_EQ(AskIo(), DiskHooks::kIoErrorFail);
    // Confirm is the hook whose default changes: 1 here, before the controller, but 0 in the table
    // below, where the controller exists and has no receiver.
    EXPECT_EQ(DaHooks::CallConfirm(nullptr, 0, nullptr), 1);
    // A fresh delegator is not active and does not create the controller.
    AutoRef<CallbackDelegator> a(new CallbackDelegator);
    EXPECT_EQ(a->IsActive(), 0);
    EXPECT_EQ(Callbacks::GetController(false), nullptr);
    // Deactivating an inactive one creates the controller and nothing else.
    a->Deactivate();
    ASSERT_NE(Callbacks::GetController(false), nullptr);
    EXPECT_EQ(Callbacks::ReceiversEmpty(), 1);
    struct Case {
        const char* name;
        uint64_t got, want;
    };
    uint32_t id = 5;
    // The hooks are called while this array is being initialised, so it has to stay below the
    // Deactivate that creates the controller. The loop merely compares the stored results.
    const Case cases[] = {
        {"io error", uint64_t(AskIo()), 1},
        {"partition busy", uint64_t(DiskHooks::CallVolumeLockQuestion(0, 0, {})), 1},
        {"disk locked", uint64_t(DiskHooks::CallDiskLockQuestion(1, {})), 1},
        {"owner name", uint64_t(DiskHooks::CallLockQuestionText().length()), 0},
        {"flag notice", uint64_t(DiskHooks::CallSpare(nullptr, true)), 1},
        {"confirm", DaHooks::CallConfirm(nullptr, 0, &id), 0},
        {"event", DaHooks::CallEvent(13), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Nothing is activated here: the methods are called on the delegators themselves, so the answers
// come from the handler chain and not from the controller's routing.
TEST_F(Callbacks_, DelegatorDefaultsAndForwarding) {
    AutoRef<CallbackDelegator> bare(new CallbackDelegator);
    EXPECT_EQ(bare->DiskIoError(1, 2, 3, 0), 1);
    EXPECT_EQ(bare->FirstQuery(), 0u);
    EXPECT_EQ(bare->SecondQuery(), 1u);
    EXPECT_EQ(bare->PartitionBusy(0, 0, {}), 1);
    EXPECT_EQ(bare->DiskLocked(1, {}), 1);
    EXPECT_FALSE(bare->GetHandler());
    // A chain answers as its last link.
    AutoRef<CallbackDelegator> front(new CallbackDelegator(bare));
    EXPECT_EQ(front->SecondQuery(), 1u);
    EXPECT_EQ(front->DiskIoError(1, 2, 3, 0), 1);
    // Swapping the handler takes effect on the next call: the answer goes from 1 to the recorder's
    // 5, and back to 1 once the handler is null again.
    AutoRef<Recorder> r(new Recorder('R', 5));
    front->SetHandler(r);
    EXPECT_EQ(front->DiskIoError(1, 2, 77, 0), 5);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].value, 77u);
    front->SetHandler(nullptr);
    EXPECT_EQ(front->DiskIoError(1, 2, 3, 0), 1);
}

// Walks the receivers through activation order. With the front written first, the list goes A, BA,
// AB, B, AB, A, A, empty. Step 2 tells a move to the front from an ignored second activation, and
// step 3 shows that A was moved and not listed twice, since one Deactivate removes it.
TEST_F(Callbacks_, RoutingFollowsTheMostRecentActivation) {
    Recorder* pa = new Recorder('A', 2);
    Recorder* pb = new Recorder('B', 5);
    AutoRef<Recorder> a(pa), b(pb);
    struct Step {
        // A plain function pointer cannot capture, so both recorders are handed to each step as
        // arguments.
        void (*act)(Recorder* a, Recorder* b);
        char receiver;  // 0: nobody, the default answer
        int32_t answer;
    };
    const Step steps[] = {
        {[](Recorder* a, Recorder*) { a->Activate(); }, 'A', 2},
        {[](Recorder*, Recorder* b) { b->Activate(); }, 'B', 5},
        {[](Recorder* a, Recorder*) { a->Activate(); }, 'A', 2},  // moves A to the front
        {[](Recorder* a, Recorder*) { a->Deactivate(); }, 'B', 5},
        {[](Recorder* a, Recorder*) { a->Activate(); }, 'A', 2},
        {[](Recorder*, Recorder* b) { b->Deactivate(); }, 'A', 2},
        {[](Recorder*, Recorder* b) { b->Deactivate(); }, 'A', 2},  // not active: no change
        {[](Recorder* a, Recorder*) { a->Deactivate(); }, 0, 1},
    };
    int n = 0;
    for (const Step& s : steps) {
        s.act(pa, pb);
        // Cleared after the step and before the question, so that the one expected entry can come
        // from nothing but AskIo.
        g_calls.clear();
        EXPECT_EQ(AskIo(), s.answer) << "step " << n;
        if (s.receiver) {
            ASSERT_EQ(g_calls.size(), 1u) << "step " << n;
            EXPECT_EQ(g_calls[0].who, s.receiver) << "step " << n;
        } else {
            EXPECT_TRUE(g_calls.empty()) << "step " << n;
        }
        ++n;
    }
    EXPECT_EQ(a->IsActive(), 0);
    EXPECT_EQ(Callbacks::ReceiversEmpty(), 1);
}

TEST_F(Callbacks_, SectorsPast32BitsReachTheCallback) {
    AutoRef<Recorder> a(new Recorder('A', 3));
    a->Activate();
    // The value is 4294979641. Cut to 32 bits anywhere on the way it would arrive as 12345, so the
    // comparison catches a narrowed parameter.
    const uint64_t sector = (uint64_t(1) << 32) + 12345;  // past 2 TiB
    EXPECT_EQ(AskIo(sector), 3);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].value, sector);
    a->Deactivate();
}

// The I/O question, the event and the error each pass through Execute, giving three runs. The
// confirm leaves the count at 3 and is answered on the calling thread, yet its entry still lands
// in g_calls as the fourth.
TEST_F(Callbacks_, SerializerRunsAllButTheUserOperations) {
    AutoRef<SerializedRecorder> s(new SerializedRecorder('S', 5));
    s->Activate();
    EXPECT_EQ(AskIo(), 5);
    DaHooks::CallEvent(13);
    DaHooks::CallError(nullptr, nullptr, 26, Common::Error(), 0);
    EXPECT_EQ(s->runs, 3);
    uint32_t id = 2;
    EXPECT_EQ(DaHooks::CallConfirm(nullptr, 0, &id), 1);
    EXPECT_EQ(s->runs, 3);  // called directly
    EXPECT_EQ(s->user_thread, std::this_thread::get_id());
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_STREQ(g_calls[1].what, "started");
    EXPECT_EQ(g_calls[1].value, 13u);
    EXPECT_STREQ(g_calls[2].what, "error");
    EXPECT_EQ(g_calls[3].value, 2u);
    s->Deactivate();
}

namespace {
// Records the bytes a step brought, on the thread the call ran on.
class StepBytesRecorder : public SerializedRecorder {
public:
    using SerializedRecorder::SerializedRecorder;
    // Ignores the step's own numbers and asks for the bytes from inside the call, on the thread
    // that Execute started. That is the place where the reporter's values have to be visible.
    void StepProgress(uint32_t, uint32_t) override {
        seen.push_back(DaHooks::CurrentStepBytes());
        thread = std::this_thread::get_id();
    }
    std::vector<DaHooks::StepBytes> seen;
    std::thread::id thread;
};
}  // namespace

// The bytes behind a step are the reporter's thread's; a receiver that runs
// the call on a thread of its own reads them there, whole past 32 bits; a
// step reported without them brings none, not the last step's.
TEST_F(Callbacks_, AStepsBytesReachAReceiverOnAnotherThread) {
    AutoRef<StepBytesRecorder> s(new StepBytesRecorder('S', 5));
    s->Activate();
    {
        // 3 TiB of 6 TiB do not fit in 32 bits, while the step below carries about the same half
        // as a 32-bit pair. The braces end the scope before the second CallStep, which therefore
        // has to bring a total of 0.
        DaHooks::StepBytesScope bytes(3ull << 40, 6ull << 40);
        DaHooks::CallStep(1u << 31, 0xFFFFFFFFu);
    }
    DaHooks::CallStep(1, 2);
    ASSERT_EQ(s->seen.size(), 2u);
    EXPECT_NE(s->thread, std::this_thread::get_id());
    EXPECT_EQ(s->seen[0].done, 3ull << 40);
    EXPECT_EQ(s->seen[0].total, 6ull << 40);
    EXPECT_EQ(s->seen[1].total, 0u);
    EXPECT_EQ(DaHooks::CurrentStepBytes().total, 0u);
    s->Deactivate();
}

namespace {
// A volume in use that refuses every lock.
class busy_volume : public vol_handler {
public:
    busy_volume() : vol_handler(0) {}
    uint64_t in_use_count() const override { return 1; }
    bool try_lock() override { return false; }
    uint32_t close_users() override { return ++closed; }
    bool release_device_lock() override { return ++released, true; }
    int released = 0;
    int closed = 0;
};
}  // namespace

// The queue holds a single 4 and the fallback answer is 1. Had p2 been asked as well, g_calls
// would hold two entries. The new receiver B then shows that the earlier answer is not carried
// over: p3 is asked about and refused.
TEST_F(Callbacks_, IgnoreAllPartitionsEndsWithTheOperation) {
    AutoRef<Recorder> a(new Recorder('A', 1));
    a->busy_answers = {4};
    a->Activate();
    busy_volume p1, p2;
    EXPECT_TRUE(p1.lock_volume(kLockShared, 1, true));
    EXPECT_TRUE(p2.lock_volume(kLockShared, 2, true));
    EXPECT_EQ(g_calls.size(), 1u);  // the second was not asked
    a->Deactivate();                // the operation ends
    EXPECT_EQ(IgnoredLockCount(), 0u);

    g_calls.clear();
    AutoRef<Recorder> b(new Recorder('B', 1));
    b->Activate();
    busy_volume p3;
    EXPECT_FALSE(p3.lock_volume(kLockShared, 3, true));
    ASSERT_EQ(g_calls.size(), 1u);  // asked again
    EXPECT_EQ(g_calls[0].who, 'B');
    b->Deactivate();
    // p1 and p2 got their locks through the ignoring answer, so kLockIgnored is passed along with
    // the shared flag when they are given back. p3 was refused and has nothing to return.
    p1.unlock_volume(kLockShared | kLockIgnored);
    p2.unlock_volume(kLockShared | kLockIgnored);
}

// The first question arrives without 0x4000 and takes the queued 6, which leads to one close_users
// call. The volume is still in use, so a second question comes with 0x4000 set; the queue is empty
// by then, the fallback 1 is returned and the lock fails.
TEST_F(Callbacks_, ForceReleasesOnceAndAsksAgainWithTheForcedMark) {
    AutoRef<Recorder> a(new Recorder('A', 1));
    a->busy_answers = {6};
    a->Activate();
    busy_volume p;
    EXPECT_FALSE(p.lock_volume(kLockShared, 1, true));
    EXPECT_EQ(p.closed, 1);  // the one forced release
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].value & 0x4000, 0u);
    EXPECT_EQ(g_calls[1].value & 0x4000, 0x4000u);
    a->Deactivate();
}

namespace {
// Constructions minus destructions. It shows whether an operation was really destroyed, without
// touching a pointer that may be dangling.
int g_live_ops = 0;
class CountingOperation : public UserOperation {
public:
    explicit CountingOperation(uint8_t result) : result_(result) { ++g_live_ops; }
    ~CountingOperation() override { --g_live_ops; }
    // Builds the operation's identifier into the word, so the result tells which operation was
    // asked: identifier 3 gives 0xAB03.
    uint32_t Prepare() override { return 0xAB00 + identifier(); }
    void Describe(Processor::String& text) override { text = Processor::String(u"Custom step"); }
    uint8_t Execute() override { return ++runs, result_; }
    int runs = 0;

private:
    uint8_t result_;
};
}  // namespace

// The exact identifiers 1, 2 and 3 hold only if no other operation is alive in the process, so
// every test has to leave none behind. Deleting b frees 2, and d gets it instead of 4. These
// operations are never recorded, so the test owns them and deletes them itself.
TEST_F(Callbacks_, UserOperationsAreFoundByIdentifierAndReusedIdentifiers) {
    auto* a = new CountingOperation(1);
    auto* b = new CountingOperation(0);
    auto* c = new CountingOperation(1);
    EXPECT_EQ(a->identifier(), 1u);
    EXPECT_EQ(b->identifier(), 2u);
    EXPECT_EQ(c->identifier(), 3u);
    delete b;
    auto* d = new CountingOperation(0);
    EXPECT_EQ(d->identifier(), 2u);
    EXPECT_EQ(UserOperation::FindById(2), d);

    // Without a handler the delegator resolves them through the registry;
    // the hooks reach it directly on this thread.
    AutoRef<CallbackDelegator> cb(new CallbackDelegator);
    cb->Activate();
    struct Case {
        uint32_t id;
        uint8_t result;
    };
    // Identifier 2 now reaches d, the operation that took over b's number. An unknown identifier
    // such as 9 gives 0, the same result as an operation that returns 0.
    for (const Case& k : {Case{1, 1}, Case{2, 0}, Case{3, 1}, Case{9, 0}}) {
        uint32_t id = k.id;
        EXPECT_EQ(DaHooks::CallConfirm(nullptr, 0, &id), k.result) << k.id;
    }
    EXPECT_EQ(a->runs, 1);
    uint32_t prev = 0, copy = 3, value = 3;
    uint64_t out = 7;
    // The query hook takes its pointers as 64-bit integers, hence the double casts. `out` starts
    // at 7 so that the word written by Prepare can be told from an untouched variable.
    DaHooks::CallQuery(0, uint64_t(uintptr_t(&prev)), uint64_t(uintptr_t(&copy)),
                       uint64_t(uintptr_t(&value)), &out);
    EXPECT_EQ(out, 0xAB03u);
    value = 9;  // unknown: the word is left alone
    DaHooks::CallQuery(0, uint64_t(uintptr_t(&prev)), uint64_t(uintptr_t(&copy)),
                       uint64_t(uintptr_t(&value)), &out);
    EXPECT_EQ(out, 0xAB03u);
    // Nothing recorded, so no sequence releases anything.
    DaHooks::CallPropertyRelease(0);
    DaHooks::CallPropertyRelease(12);
    EXPECT_EQ(g_live_ops, 3);
    cb->Deactivate();
    delete a;
    delete c;
    delete d;
    EXPECT_EQ(UserOperation::FindById(1), nullptr);
}

namespace {
// A disk another program holds: every write lock is refused.
class refusing_disk : public TestSupport::mem_disk {
public:
    using TestSupport::mem_disk::mem_disk;
    bool open_device() override { return false; }
};
}  // namespace

// The disk refuses every open, so neither granted lock can come from a successful one. Both rest
// on A's single answer, which ends with its Deactivate; B is then asked and its cancel makes the
// lock fail.
TEST_F(Callbacks_, LockEveryDiskEndsWithTheOperation) {
    TestSupport::mem_disk_owner o;
    auto* d = new refusing_disk(o.c, 8);
    o.c->disks.push_back(d);
    AutoRef<Recorder> a(new Recorder('A', Answer::kIgnoreAll));
    a->Activate();
    EXPECT_TRUE(d->lock_for_writing(kWriteLockAsk));
    EXPECT_TRUE(d->lock_for_writing(kWriteLockAsk));
    EXPECT_EQ(g_calls.size(), 1u);  // not asked again in this operation
    a->Deactivate();
    // A later operation of the process asks again.
    g_calls.clear();
    AutoRef<Recorder> b(new Recorder('B', Answer::kCancel));
    b->Activate();
    EXPECT_FALSE(d->lock_for_writing(kWriteLockAsk));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].who, 'B');
    b->Deactivate();
}

// The program name and the resource folder are process-wide. The old name is copied first and put
// back at the end. Checks in between use EXPECT, not ASSERT, because an early return would skip
// the restoring lines and leave later tests with this test's settings.
TEST_F(Callbacks_, OwnerNameWithoutAHandlerIsTheProductNameSetting) {
    TestSupport::TempDir dir;
    {
        std::ofstream xml(dir.Path() + "/lockname.xml");
        xml << "<settings><string name=\"other\">no</string>"
               "<string name=\"product_name\">Qorvane Imager</string></settings>";
    }
    const std::string program = Processor::ProgramResourceName();
    Processor::SetProgramResourceName("lockname");
    Processor::detail::SetResourceFolderForTests(dir.Path());
    Processor::detail::ResetSettingsForTests();
    AutoRef<CallbackDelegator> bare(new CallbackDelegator);
    std::string got;
    bare->LockOwnerName().toUTF8String(got);
    EXPECT_EQ(got, "Qorvane Imager");
    AutoRef<CallbackDelegator> front(new CallbackDelegator(bare));
    // Emptied so that the name left by the first call cannot satisfy the second check.
    got.clear();
    front->LockOwnerName().toUTF8String(got);
    EXPECT_EQ(got, "Qorvane Imager") << "a chain answers as its last link";

    // Without the setting the name is empty.
    {
        std::ofstream xml(dir.Path() + "/lockname.xml", std::ios::trunc);
        // The file stays valid and keeps another setting, so the empty name comes from the missing
        // entry and not from a missing file.
        xml << "<settings><string name=\"other\">no</string></settings>";
    }
    Processor::detail::ResetSettingsForTests();
    EXPECT_TRUE(bare->LockOwnerName().isEmpty());
    Processor::detail::SetResourceFolderForTests("");
    Processor::SetProgramResourceName(program.c_str());
    Processor::detail::ResetSettingsForTests();
}

class UserOperationJournalIntegration : public TestSupport::LayerTest {};

// A recorded operation is owned by its journal entry: the entry is made with
// the operation's Prepare word, and dropping it destroys the operation.
TEST_F(UserOperationJournalIntegration, TheJournalEntryOwnsTheRecordedOperation) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("userop.img", 32ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\n2048,8192,83\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    AutoRef<CallbackDelegator> cb(new CallbackDelegator);
    cb->Activate();
    // Taken as a baseline, so the final check compares against this value instead of assuming that
    // no other operation is alive.
    const int live = g_live_ops;
    auto* op = new CountingOperation(1);
    // Copied now because `op` dangles once the journal is cleared. The test must not delete `op`
    // either: after Record it belongs to the journal entry.
    const uint32_t id = op->identifier();
    const uint32_t length = Journal::Length();
    op->Record();
    EXPECT_NE(op->sequence(), 0u) << "the entry's sequence number";
    // The flush and the operation's own entry.
    EXPECT_EQ(Journal::Length(), length + 2);
    EXPECT_EQ(UserOperation::FindBySequence(op->sequence()), op);

    // An operation destroyed before recording leaves nothing behind.
    auto* unrecorded = new CountingOperation(1);
    const uint32_t unrecorded_id = unrecorded->identifier();
    delete unrecorded;
    EXPECT_EQ(UserOperation::FindById(unrecorded_id), nullptr);
    EXPECT_EQ(Journal::Length(), length + 2);

    // Clearing the journal destroys the entry and with it the operation.
    Journal::Clear();
    EXPECT_EQ(UserOperation::FindById(id), nullptr);
    EXPECT_EQ(g_live_ops, live);
    cb->Deactivate();
    // The fixture here is not Callbacks_, whose TearDown would do this, so the test drops the
    // controller itself.
    Callbacks::Shutdown();
}
