// Progress and commit: versioned fields, what a poller receives, who is
// notified, and cancellation through the commit.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "processor/progress.h"
#include "processor/tests/script_test_util.h"

using namespace Processor;
using ScriptTest::U8;

namespace {

// Counts the notifications of a progress commit.
class Counting : public ProgressCommitImpl {
public:
    // The info is recorded before the nested Report, so seen counts this call whatever becomes of
    // the nested one.
    void OnProgress(const ProgressInfo& info) override {
        seen.push_back(info);
        if (reenter) Report(ProgressInfo().SetTitle(String(u"from inside")));
    }
    std::vector<ProgressInfo> seen;
    bool reenter = false;
};

class Handler : public virtual ProgressHandler {
    PROCESSOR_IMPLEMENTS(ProgressHandler)
public:
    void OnProgress(const ProgressInfo& info) override { titles.push_back(U8(info.title)); }
    void Cancel(bool flag) override { cancels.push_back(flag); }
    std::vector<std::string> titles;
    std::vector<bool> cancels;
};

// The returned reference keeps the object made with new alive, so a test may use its raw pointer
// beside it just as long as that reference lives.
template <class T>
AutoRef<ProgressCommit> Ref(T* p) {
    return AutoRef<ProgressCommit>(static_cast<ProgressCommit*>(p));
}

TEST(ProgressCommit, OnlyChangesNotify) {
    auto* c = new Counting;
    AutoRef<ProgressCommit> keep = Ref(c);
    ProgressInfo title;
    title.SetTitle(String(u"Copying"));
    c->Report(title);
    EXPECT_EQ(c->GetVersion(), 1u);
    c->Report(title);  // nothing new
    EXPECT_EQ(c->seen.size(), 1u);
    EXPECT_EQ(c->GetVersion(), 1u);
    ProgressInfo priority;
    priority.SetPriority(5);
    c->Report(priority);  // a priority change alone still notifies
    EXPECT_EQ(c->seen.size(), 2u);
    EXPECT_EQ(c->GetVersion(), 2u);
    // A final status is still announced, as the third entry in seen, and then the version drops
    // from 2 to 0. The same status sent again gives the fourth entry, although the repeated title
    // above was swallowed.
    ProgressInfo final;
    final.SetStatus(ProgressInfo::kSucceeded);
    c->Report(final);
    EXPECT_EQ(c->GetVersion(), 0u);  // numbering starts afresh
    c->Report(final);                // the first report after a final status notifies
    EXPECT_EQ(c->seen.size(), 4u);
}

TEST(ProgressCommit, ReportFromInsideANotificationIsDropped) {
    auto* c = new Counting;
    AutoRef<ProgressCommit> keep = Ref(c);
    c->reenter = true;
    c->Report(ProgressInfo().SetDone(1));
    ASSERT_EQ(c->seen.size(), 1u);
    // The title sent from inside must not be stored either: a poll for it, even without
    // ChangedOnly, finds nothing to return.
    ProgressInfo poll;
    poll.flags = ProgressInfo::Title;
    EXPECT_FALSE(c->GetChanges(poll));
    // The guard is released again.
    c->reenter = false;
    // A guard still set would drop this report as well and leave seen at 1.
    c->Report(ProgressInfo().SetDone(2));
    EXPECT_EQ(c->seen.size(), 2u);
}

TEST(ProgressCommit, PollerReceivesWhatChanged) {
    AutoRef<ProgressCommit> c = Ref(new ProgressCommitImpl);
    c->Report(ProgressInfo().SetTitle(String(u"one")).SetTotal(10));
    ProgressInfo poll;
    // The flags go in as the fields wanted and come back as the fields delivered. Done was never
    // reported, so its bit is cleared, while ChangedOnly stays set.
    poll.flags = ProgressInfo::ChangedOnly | ProgressInfo::Title | ProgressInfo::Done;
    EXPECT_TRUE(c->GetChanges(poll));
    EXPECT_EQ(poll.flags, uint32_t(ProgressInfo::ChangedOnly | ProgressInfo::Title));
    EXPECT_EQ(U8(poll.title), "one");
    // The call before cleared the bit of Done, so the wanted fields are set again. The same object
    // is passed on because its version marks what it has already received.
    poll.flags |= ProgressInfo::Title | ProgressInfo::Done;
    EXPECT_FALSE(c->GetChanges(poll));  // nothing new since
    EXPECT_EQ(poll.flags, uint32_t(ProgressInfo::ChangedOnly));

    c->Report(ProgressInfo().SetTitle(String(u"two")));
    // Total became 10 in the first report, before the last poll, so it is not new here even though
    // this poller never asked for it.
    poll.flags |= ProgressInfo::Title | ProgressInfo::Total;
    EXPECT_TRUE(c->GetChanges(poll));
    EXPECT_EQ(poll.flags, uint32_t(ProgressInfo::ChangedOnly | ProgressInfo::Title));
    EXPECT_EQ(U8(poll.title), "two");

    // All fields: every requested field, changed or not.
    ProgressInfo all;
    all.flags = ProgressInfo::AllFields | ProgressInfo::ChangedOnly | ProgressInfo::Title |
                ProgressInfo::Total;
    // A version far ahead of the commit's makes the fields look old, so ChangedOnly by itself
    // would return nothing; AllFields has to win over it.
    all.version = 1000;
    EXPECT_TRUE(c->GetChanges(all));
    EXPECT_EQ(all.total, 10u);
    EXPECT_EQ(U8(all.title), "two");
}

TEST(ProgressCommit, ElapsedOnlyWithDoneAndAStartTime) {
    AutoRef<ProgressCommit> c = Ref(new ProgressCommitImpl);
    ProgressInfo poll;
    poll.flags = ProgressInfo::Elapsed | ProgressInfo::Done;
    c->Report(ProgressInfo().SetDone(3));
    c->GetChanges(poll);
    EXPECT_FALSE(poll.Has(ProgressInfo::Elapsed));  // no start time yet

    // Elapsed counts from the reported start.
    const int64_t start = int64_t(::time(nullptr)) - 90;
    c->Report(ProgressInfo().SetStartTime(start));
    poll.flags = ProgressInfo::Elapsed | ProgressInfo::Done | ProgressInfo::StartTime;
    c->GetChanges(poll);
    ASSERT_TRUE(poll.Has(ProgressInfo::Elapsed));
    // The start lies 90 seconds back, so 90 is the least value expected; the bound of 200 leaves a
    // slow run plenty of room.
    EXPECT_GE(poll.elapsed, 90u);
    EXPECT_LT(poll.elapsed, 200u);
    EXPECT_EQ(poll.startTime, start);

    poll.flags = ProgressInfo::Elapsed;  // done not returned
    c->GetChanges(poll);
    EXPECT_FALSE(poll.Has(ProgressInfo::Elapsed));

    // 3000000000 is above 2147483647, the largest signed 32-bit value, so a start time narrowed on
    // its way would not come back equal.
    const int64_t far = int64_t(3000000000);  // after 2038
    c->Report(ProgressInfo().SetStartTime(far));
    poll.flags = ProgressInfo::StartTime;
    c->GetChanges(poll);
    EXPECT_EQ(poll.startTime, far);
    poll.flags = ProgressInfo::Elapsed | ProgressInfo::Done;
    c->GetChanges(poll);
    EXPECT_EQ(poll.elapsed, 0u);  // a start in the future is no negative count
}

TEST(ProgressCommit, SimpleProgressBecomesCaptionAndStep) {
    auto* c = new Counting;
    AutoRef<ProgressCommit> keep = Ref(c);
    SimpleProgress p;
    p.flags = SimpleProgress::kText | SimpleProgress::kPercentage;
    p.percentage = 40;
    p.first = String(u"ignored");
    p.second = String(u"Reading");
    EXPECT_TRUE(c->SetProgress(p));
    ASSERT_EQ(c->seen.size(), 1u);
    const ProgressInfo& r = c->seen[0];
    // The exact comparison also shows that Title, Total and Done stay unset: a simple progress
    // moves the step, not the overall count.
    EXPECT_EQ(r.flags, uint32_t(ProgressInfo::Caption | ProgressInfo::Mode |
                                ProgressInfo::StepTotal | ProgressInfo::StepDone));
    EXPECT_EQ(r.mode, 2);
    EXPECT_EQ(U8(r.caption), "Reading");
    EXPECT_EQ(r.stepTotal, 100u);
    EXPECT_EQ(r.stepDone, 40u);
}

class Recipient : public virtual Messenger {
    PROCESSOR_IMPLEMENTS(Messenger)
public:
    uint32_t Show(const DaTextRecord& m) override {
        last = U8(m.text);
        // A value other than 0, which Message returns without a messenger, so the test can tell
        // that the answer came from here.
        return 0x40;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    std::string last;
};

TEST(ProgressCommit, MessagesGoToTheMessenger) {
    AutoRef<ProgressCommit> c = Ref(new ProgressCommitImpl);
    DaTextRecord m;
    m.text = String(u"Continue?");
    EXPECT_EQ(c->Message(m), 0u);
    auto* r = new Recipient;
    AutoRef<Messenger> messenger(static_cast<Messenger*>(r));
    c->SetMessenger(messenger);
    EXPECT_EQ(c->Message(m), 0x40u);
    EXPECT_EQ(r->last, "Continue?");
}

TEST(Commit, HandlersAndCancel) {
    auto* impl = new CommitImpl;
    AutoRef<Commit> commit(static_cast<Commit*>(impl));
    auto* a = new Handler;
    auto* b = new Handler;
    AutoRef<ProgressHandler> ha(static_cast<ProgressHandler*>(a)),
        hb(static_cast<ProgressHandler*>(b));
    commit->AddHandler(ha);
    // Adding the same handler twice must count once; the single "t" in its titles below shows that
    // it is not called twice either.
    commit->AddHandler(ha);
    commit->AddHandler(hb);
    EXPECT_EQ(impl->HandlerCount(), 2u);
    commit->Report(ProgressInfo().SetTitle(String(u"t")));
    EXPECT_EQ(a->titles, std::vector<std::string>{"t"});
    EXPECT_EQ(b->titles, std::vector<std::string>{"t"});
    EXPECT_FALSE(commit->IsCancelRequested());
    commit->RequestCancel();
    EXPECT_TRUE(commit->IsCancelRequested());
    // One entry each: RequestCancel calls Cancel once per handler, and the flag it passes is
    // false.
    EXPECT_EQ(a->cancels, std::vector<bool>{false});
    EXPECT_EQ(b->cancels, std::vector<bool>{false});
    commit->RemoveHandler(ha);
    EXPECT_EQ(impl->HandlerCount(), 1u);
    commit->Report(ProgressInfo().SetTitle(String(u"u")));
    EXPECT_EQ(a->titles.size(), 1u);
    EXPECT_EQ(b->titles.size(), 2u);
    // Requesting a cancel sets a flag of its own; the status is still kSucceeded, with no status
    // ever reported.
    EXPECT_EQ(impl->GetStatus(), ProgressInfo::kSucceeded);
    EXPECT_TRUE(commit.Query<ProgressCommit>());
    EXPECT_TRUE(commit.Query<Progress>());
}

// A handler that removes itself while it is being notified.
TEST(Commit, HandlerMayRemoveItselfDuringANotification) {
    auto* impl = new CommitImpl;
    AutoRef<Commit> commit(static_cast<Commit*>(impl));
    struct Leaving : Handler {
        // A plain pointer, since the commit already holds this handler and a counted reference
        // back would form a cycle. The commit outlives the notification.
        Commit* from = nullptr;
        void OnProgress(const ProgressInfo& info) override {
            // Recording comes first because it touches this object's members; once the handler is
            // removed, the commit's reference to it is gone.
            Handler::OnProgress(info);
            from->RemoveHandler(AutoRef<ProgressHandler>(static_cast<ProgressHandler*>(this)));
        }
    };
    auto* l = new Leaving;
    l->from = commit.Get();
    // The reference passed in is a temporary, so after this line the commit is what keeps the
    // handler alive. That is why the test reads the count from impl afterwards and no longer
    // touches l.
    commit->AddHandler(AutoRef<ProgressHandler>(static_cast<ProgressHandler*>(l)));
    commit->Report(ProgressInfo().SetDone(1));
    EXPECT_EQ(impl->HandlerCount(), 0u);
}

}  // namespace
