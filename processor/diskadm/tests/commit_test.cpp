// The commit: questions through the messenger, progress records over the
// pending operations, activation, cancel from another thread and the
// completion states.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_commit_delegator.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/disk_hooks.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace DaProcessor;
using Processor::AutoRef;
using Processor::ProgressInfo;
namespace P = DaParam;

namespace {

class ScriptedMessenger : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    uint32_t Show(const Processor::DaTextRecord& m) override {
        shown.push_back(m);
        return reply;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    uint32_t reply = 0;
    std::vector<Processor::DaTextRecord> shown;
};

class RecordingHandler : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
public:
    void OnProgress(const ProgressInfo& info) override { records.push_back(info); }
    void Cancel(bool) override { ++cancels; }
    std::vector<ProgressInfo> records;
    int cancels = 0;
};

std::string Narrow(const Processor::String& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

class CommitTest : public ::testing::Test {
protected:
    void SetUp() override {
        Callbacks::Shutdown();
        CancelFlag().store(0);
    }
    void TearDown() override {
        Callbacks::Shutdown();
        DaHooks::ResetAll();
        CancelFlag().store(0);
    }
};

}  // namespace

TEST_F(CommitTest, DiskIoErrorAsksTheMessengerAndMapsTheButtons) {
    AutoRef<CommitImpl> c(new CommitImpl);
    // Without a messenger the question cancels.
    EXPECT_EQ(c->DiskIoError(1, IoKind::kRead, 5, 0), Answer::kCancel);
    AutoRef<ScriptedMessenger> m(new ScriptedMessenger);
    c->SetMessenger(m);
    struct Case {
        int kind;
        uint32_t reply;
        int32_t answer;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        {2, 0x400, 2, "Failed to read data from the disk.",
         "Failed to read from the sector 4294979641 of the hard disk 3"},
        {3, 0x800, 3, "Failed to write data on the disk.",
         "Failed to write to the sector 4294979641 of the hard disk 3"},
        {5, 0x200, 5, "Failed to verify data on the disk.",
         "Failed to verify data on the hard disk 3 in the sector 4294979641"},
        {6, 0x20000, 1, "Failed to synchronize the hard disk with operating system.",
         "Failed to synchronize the hard disk 3 with the operating system"},
        {4, 0x400, 2, "", ""},
        {2, 0, 1, "Failed to read data from the disk.",
         "Failed to read from the sector 4294979641 of the hard disk 3"},
    };
    const uint64_t sector = (uint64_t(1) << 32) + 12345;
    for (const Case& k : cases) {
        m->reply = k.reply;
        m->shown.clear();
        EXPECT_EQ(c->DiskIoError(3, k.kind, sector, 0), k.answer) << k.kind;
        ASSERT_EQ(m->shown.size(), 1u);
        EXPECT_EQ(m->shown[0].code, kCommitMessageCode);
        EXPECT_EQ(m->shown[0].flags, 0x20E11u);
        EXPECT_EQ(Narrow(m->shown[0].title), k.caption);
        // Digit grouping may be applied by the formatter; compare digits.
        std::string text = Narrow(m->shown[0].text);
        std::erase(text, ',');
        EXPECT_EQ(text, k.text) << k.kind;
    }
}

// The disk layer's questions carry the disk model's id of a disk, which
// keeps growing over rescans; the person knows the disk by its place. After
// two models of two disks each, the second disk of the third model has an id
// past 2 and must still be named "hard disk 2".
TEST_F(CommitTest, DiskIoErrorNamesTheDiskByItsPlaceNotItsModelId) {
    TestSupport::TempDir tmp;
    std::vector<std::string> images;
    for (const char* name : {"one.img", "two.img"}) {
        images.push_back(tmp.File(name));
        ASSERT_TRUE(TestSupport::MakeImageFile(images.back(), 4ull << 20));
    }
    da_value id = 0;
    for (int round = 0; round < 3; ++round) {
        if (da_is_initialized()) da_shutdown();
        da_use_emulated_images(images);
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        da_set_param(P::kDiskNum, 2);
        id = da_get_param(P::kCurDisk);
    }
    ASSERT_GT(id, 2u) << "the model's ids were expected to have grown";
    AutoRef<CommitImpl> c(new CommitImpl);
    AutoRef<ScriptedMessenger> m(new ScriptedMessenger);
    c->SetMessenger(m);
    c->DiskIoError(uint32_t(id), IoKind::kWrite, 7, 0);
    ASSERT_EQ(m->shown.size(), 1u);
    EXPECT_EQ(Narrow(m->shown[0].text), "Failed to write to the sector 7 of the hard disk 2");
    // An id no disk has is named as it came.
    m->shown.clear();
    c->DiskIoError(9999, IoKind::kWrite, 7, 0);
    ASSERT_EQ(m->shown.size(), 1u);
    std::string text = Narrow(m->shown[0].text);
    std::erase(text, ',');
    EXPECT_EQ(text, "Failed to write to the sector 7 of the hard disk 9999");
    da_shutdown();
    da_use_emulated_images({});
}

TEST_F(CommitTest, ProgressWalksThePendingOperationsByWeight) {
    AutoRef<CommitImpl> c(new CommitImpl);
    AutoRef<RecordingHandler> h(new RecordingHandler);
    c->AddHandler(h);
    c->SetPending(
        {{1, u"Resize", u"Operation 1 of 2", 500}, {2, u"Move", u"Operation 2 of 2", 333}});
    ASSERT_EQ(c->RunCommit(0), 0u);
    EXPECT_EQ(c->IsActive(), 1);  // nothing else was active
    DaHooks::CallEvent(13);
    DaHooks::CallStep(1, 2);
    DaHooks::CallEvent(14);
    DaHooks::CallStep(1, 3);
    DaHooks::CallEvent(DaParam::kCommit);
    std::vector<uint32_t> done;
    for (const ProgressInfo& r : h->records) done.push_back(r.done);
    ASSERT_GE(h->records.size(), 5u);
    EXPECT_EQ(h->records[0].total, 833u);
    // The command's description is the window's text, the step's line
    // names the current operation's bar.
    EXPECT_EQ(Narrow(h->records[0].title), "Operation 1 of 2");
    EXPECT_EQ(Narrow(h->records[0].caption), "Current operation progress:");
    EXPECT_EQ(done[0], 0u);
    EXPECT_EQ(done[1], 250u);
    EXPECT_EQ(done[2], 500u);
    EXPECT_EQ(Narrow(h->records[2].title), "Operation 2 of 2");
    EXPECT_EQ(done[3], 500u + 111u);
    EXPECT_EQ(done[4], 833u);
    c->EndCommit();
    EXPECT_EQ(c->IsActive(), 0);
    EXPECT_TRUE(c->Pending().empty());
}

// An operation the layer gave no estimate (a whole-disk copy) still takes
// a share of the overall bar: the mean of the estimated ones, or equal
// shares when none has one. The overall position then moves with its data.
TEST_F(CommitTest, AnOperationWithoutAnEstimateStillMovesTheOverallBar) {
    const struct {
        const char* name;
        uint32_t first, second;
        uint32_t total, halfOfFirst, quarterOfSecond;
    } cases[] = {
        {"none estimated", 0, 0, 2000, 500, 1000 + 250},
        {"the second not estimated", 600, 0, 1200, 300, 600 + 150},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        AutoRef<CommitImpl> c(new CommitImpl);
        AutoRef<RecordingHandler> h(new RecordingHandler);
        c->AddHandler(h);
        c->SetPending({{1, u"Copy", u"Operation 1 of 2", k.first},
                       {2, u"Copy", u"Operation 2 of 2", k.second}});
        ASSERT_EQ(c->RunCommit(0), 0u);
        DaHooks::CallEvent(13);
        DaHooks::CallStep(1, 2);
        DaHooks::CallEvent(14);
        DaHooks::CallStep(1, 4);
        ASSERT_GE(h->records.size(), 4u);
        EXPECT_EQ(h->records[0].total, k.total);
        EXPECT_EQ(h->records[1].done, k.halfOfFirst);
        EXPECT_EQ(h->records[3].done, k.quarterOfSecond);
        c->EndCommit();
    }
}

// The bytes a reporter gives with its step go into the step's record
// whole, where the counts themselves are scaled to 32 bits; a step given
// without them carries none.
TEST_F(CommitTest, AStepsBytesGoWithItsRecord) {
    AutoRef<CommitImpl> c(new CommitImpl);
    AutoRef<RecordingHandler> h(new RecordingHandler);
    c->AddHandler(h);
    c->SetPending({{1, u"Copy", u"Operation 1 of 1", 100}});
    ASSERT_EQ(c->RunCommit(0), 0u);
    DaHooks::CallEvent(13);
    {
        DaHooks::StepBytesScope bytes(3ull << 40, 6ull << 40);
        DaHooks::CallStep(1u << 31, 0xFFFFFFFFu);
    }
    DaHooks::CallStep(6, 10);
    std::vector<ProgressInfo> steps;
    for (const ProgressInfo& r : h->records)
        if (r.Has(ProgressInfo::StepDone)) steps.push_back(r);
    // The command's start gives a step of its own, without bytes.
    ASSERT_GE(steps.size(), 2u);
    const ProgressInfo& sized = steps[steps.size() - 2];
    const ProgressInfo& plain = steps.back();
    EXPECT_EQ(sized.stepDone, 1u << 31);
    ASSERT_TRUE(sized.Has(ProgressInfo::StepBytes));
    EXPECT_EQ(sized.stepBytes.done, 3ull << 40);
    EXPECT_EQ(sized.stepBytes.total, 6ull << 40);
    EXPECT_EQ(plain.stepDone, 6u);
    EXPECT_FALSE(plain.Has(ProgressInfo::StepBytes));
    c->EndCommit();
}

TEST_F(CommitTest, CompletionStatesAndCancelFromAnotherThread) {
    AutoRef<CommitImpl> c(new CommitImpl);
    EXPECT_EQ(c->GetStatus(), ProgressInfo::kSucceeded);
    c->CommandError(nullptr, nullptr, DaParam::kCheck, Common::Error(), 1);
    c->SetErrorCode(0x17);
    EXPECT_EQ(c->GetStatus(), ProgressInfo::kFailed);
    ASSERT_EQ(c->RunCommit(0), 0u);  // a successful step clears the error
    EXPECT_EQ(c->GetErrorCode(), 0u);
    AutoRef<RecordingHandler> h(new RecordingHandler);
    c->AddHandler(h);
    std::thread gui([&] { c->Cancel(); });
    gui.join();
    EXPECT_EQ(CancelFlag().load(), 1);
    EXPECT_EQ(h->cancels, 1);
    EXPECT_EQ(c->IsActive(), 0);  // the commit's own activation ends
    // The commit stays cancelled when the layer clears its flag.
    CancelFlag().store(0);
    EXPECT_TRUE(c->IsCancelled());
    EXPECT_EQ(c->GetStatus(), ProgressInfo::kCancelled);
}

// A confirmation that waits for the thread that cancels (the GUI thread
// asked to confirm while its user presses Cancel) is not hung by the
// cancel; the commit's activation still ends with the commit.
TEST_F(CommitTest, ACancelDoesNotWaitForAConfirmationInProgress) {
    struct WaitingCommit : CommitImpl {
        bool Confirm() override {
            entered = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!cancelReturned.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancelReturn = cancelReturned.load();
            return !IsCancelled();
        }
        std::atomic<bool> entered{false};
        std::atomic<bool> cancelReturned{false};
        bool sawCancelReturn = false;
    };
    AutoRef<WaitingCommit> c(new WaitingCommit);
    uint32_t result = 99;
    std::thread worker([&] { result = c->RunCommit(0); });
    while (!c->entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread gui([&] {
        c->Cancel();
        c->cancelReturned = true;
    });
    gui.join();
    worker.join();
    EXPECT_TRUE(c->sawCancelReturn) << "the cancel waited for the confirmation";
    EXPECT_EQ(result, 2u);
    EXPECT_TRUE(c->IsCancelled());
    EXPECT_EQ(c->IsActive(), 1);
    c->EndCommit();
    EXPECT_EQ(c->IsActive(), 0);
}

TEST_F(CommitTest, ACommitHandlerTakesOverTheCommit) {
    AutoRef<CommitImpl> inner(new CommitImpl);
    AutoRef<CommitImpl> outer(new CommitImpl);
    outer->SetHandler(inner);
    EXPECT_EQ(outer->RunCommit(0), 0u);
    EXPECT_EQ(inner->IsActive(), 1);
    EXPECT_EQ(outer->IsActive(), 0);
    inner->EndCommit();
}

TEST_F(CommitTest, InitErrorTexts) {
    AutoRef<CommitImpl> c(new CommitImpl);
    struct Case {
        uint32_t code;
        uint8_t result;
        const char* title;
    };
    const Case cases[] = {
        {0, 1, ""},
        {1, 1, "Application module error"},
        {3, 1, "Cannot get exclusive access to the hard disk drives."},
        {4, 1, "Not enough privileges"},
        {5, 0, "Disk access error"},
        {7, 1, "Agent Busy"},
        {8, 1, "Reboot required"},
        {9, 0, "Disk access error"},
        {0xFFFFFFFFu, 0, "Disk access error"},
    };
    for (const Case& k : cases) {
        Processor::String title, text;
        EXPECT_EQ(c->GetInitErrorText(title, text, k.code), k.result) << k.code;
        EXPECT_EQ(Narrow(title), k.title) << k.code;
    }
    Processor::String title, text;
    c->GetInitErrorText(title, text, 4);
    EXPECT_NE(Narrow(text).find("Qorvane\u00A0Tessarin"), std::string::npos);
}

TEST_F(CommitTest, DelegatorForwardsToItsTarget) {
    AutoRef<CommitDelegator> bare(new CommitDelegator(nullptr));
    EXPECT_EQ(bare->RunCommit(0), 2u);
    EXPECT_FALSE(bare->IsCancelled());
    EXPECT_EQ(bare->DiskIoError(1, IoKind::kRead, 1, 0), Answer::kCancel);
    EXPECT_EQ(bare->SecondQuery(), 1u);

    AutoRef<CommitImpl> target(new CommitImpl);
    AutoRef<CommitDelegator> d(new CommitDelegator(target));
    d->Cancel();
    EXPECT_EQ(CancelFlag().load(), 1);  // set by the target
    EXPECT_TRUE(d->IsCancelled());
    d->SetErrorCode(9);
    EXPECT_EQ(target->GetErrorCode(), 9u);
    // An interface only the target offers comes from the target.
    EXPECT_TRUE(d.Query<Processor::Progress>());
    // The messenger asked for is the target's.
    EXPECT_FALSE(bare.Query<Processor::Messenger>()) << "no target, no messenger";
    AutoRef<ScriptedMessenger> m(new ScriptedMessenger);
    target->SetMessenger(m);
    AutoRef<Processor::Messenger> got = d.Query<Processor::Messenger>();
    ASSERT_TRUE(got);
    EXPECT_EQ(got.Raw(), static_cast<Processor::Messenger*>(m.Raw()));
    EXPECT_EQ(d->GetMessenger().Raw(), got.Raw());
}

// The commit interface's own query walks the Processor::Commit chain only;
// the implementation still answers for its callback face in base order.
TEST_F(CommitTest, CommitQueryChainLeavesTheCallbackToTheImplementation) {
    AutoRef<CommitImpl> c(new CommitImpl);
    Commit* face = c.Get();
    struct Case {
        uint32_t id;
        bool chain;
        bool object;
    } cases[] = {
        {Processor::IID::DaCommit, true, true},           {Processor::IID::Commit, true, true},
        {Processor::IID::ProgressCommit, true, true},     {Processor::IID::DaCallback, false, true},
        {Processor::IID::DaCallbackHandler, false, true}, {0x12345678, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(bool(Processor::detail::QueryChain<Commit>(face, k.id, nullptr)), k.chain);
        EXPECT_EQ(bool(static_cast<Processor::Interface*>(face)->QueryInterface(k.id)), k.object);
    }
}

class CheckComputerIntegration : public TestSupport::LayerTest {};

TEST_F(CheckComputerIntegration, UsableDisksDecideAndUnsupportedOnesAreReported) {
    REQUIRE_TOOL("sfdisk");
    struct Case {
        const char* name;
        const char* sfdisk;
        uint32_t flags;
        uint8_t usable;
    } cases[] = {
        {"MBR", "label: dos\n2048,8192,83\n", DaInit::kJournal, 1},
        {"dynamic", "label: dos\n2048,8192,42\n", DaInit::kJournal, 0},
        {"dynamic accepted", "label: dos\n2048,8192,42\n",
         DaInit::kJournal | DaInit::kAcceptDynamic, 1},
        {"overlay", "label: dos\n2048,8192,44\n", DaInit::kJournal | DaInit::kAcceptDynamic, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string img = TestSupport::MakeImage("check.img", 32ull << 20);
        ASSERT_TRUE(TestSupport::Sfdisk(img, k.sfdisk));
        ASSERT_TRUE(Open({img}, k.flags));
        AutoRef<CommitImpl> c(new CommitImpl);
        AutoRef<ScriptedMessenger> m(new ScriptedMessenger);
        c->SetMessenger(m);
        EXPECT_EQ(c->CheckComputer(0, 0), k.usable);
        if (k.usable) {
            EXPECT_TRUE(m->shown.empty()) << "a usable computer asks nothing";
        } else {
            ASSERT_EQ(m->shown.size(), 1u);
            EXPECT_EQ(m->shown[0].code, 0x101F4u);
            EXPECT_NE(Narrow(m->shown[0].title).find("has detected unsupported hard disk drives"),
                      std::string::npos);
        }
        TestSupport::LayerTest::TearDown();
    }
}
