// The forwarding bases: without a target they answer nothing; with one,
// every progress and commit operation, the messenger and the interfaces
// only the target offers come from the target.
#include <gtest/gtest.h>

#include <string>

#include "processor/batch/commit_delegator.h"
#include "processor/messenger.h"

using namespace Processor;

namespace {

// Drives a delegator and then looks at its target, or sets up the target and asks the delegator,
// to see that calls pass from one to the other. A messenger stub answers with a fixed number and a
// handler stub counts its calls, so a forwarded call leaves a mark the tests can compare. The
// first test gives no target, the second a full commit, and the third a target that offers
// progress and changes but no commit interface.
class Recipient : public virtual Messenger {
    PROCESSOR_IMPLEMENTS(Messenger)
public:
    uint32_t Show(const DaTextRecord&) override { return 0x40; }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
};

class Watcher : public virtual ProgressHandler {
    PROCESSOR_IMPLEMENTS(ProgressHandler)
public:
    void OnProgress(const ProgressInfo&) override { ++reports; }
    void Cancel(bool) override { ++cancels; }
    int reports = 0;
    int cancels = 0;
};

TEST(CommitDelegator, WithoutATargetQueriesAnswerNothing) {
    AutoRef<Commit> d(static_cast<Commit*>(new CommitDelegator(nullptr)));
    ProgressInfo info;
    info.SetTotal(5);
    d->Report(info);
    EXPECT_FALSE(d->GetChanges(info));
    EXPECT_EQ(d->GetVersion(), 0u);
    EXPECT_FALSE(d->GetMessenger());
    EXPECT_EQ(d->Message(DaTextRecord{}), 0u);
    EXPECT_FALSE(d->Confirm());
    EXPECT_FALSE(d->IsCancelRequested());
    // The delegator keeps no cancel flag of its own, so with no target to hold the request the
    // answer is still false afterwards.
    d->RequestCancel();
    EXPECT_FALSE(d->IsCancelRequested());
    // Its own faces stay.
    EXPECT_TRUE(d.Query<ProgressCommit>());
    EXPECT_FALSE(d.Query<Progress>());
    EXPECT_FALSE(d.Query<Messenger>());
}

TEST(CommitDelegator, EveryOperationAndInterfaceIsTheTargets) {
    // The plain pointer reaches HandlerCount and the Progress base of the concrete object; it is
    // used while target is still in scope.
    auto* impl = new CommitImpl;
    AutoRef<Commit> target(static_cast<Commit*>(impl));
    AutoRef<Commit> d(static_cast<Commit*>(new CommitDelegator(target)));
    auto* w = new Watcher;
    AutoRef<ProgressHandler> watcher(static_cast<ProgressHandler*>(w));
    d->AddHandler(watcher);
    EXPECT_EQ(impl->HandlerCount(), 1u);

    ProgressInfo info;
    info.SetTotal(10).SetDone(4);
    d->Report(info);
    EXPECT_EQ(w->reports, 1);
    EXPECT_EQ(d->GetVersion(), target->GetVersion());
    ProgressInfo back;
    // The flags are set before the call to name the values wanted; the 4 reported through the
    // delegator then comes back from the target.
    back.flags = ProgressInfo::Total | ProgressInfo::Done;
    EXPECT_TRUE(d->GetChanges(back));
    EXPECT_EQ(back.done, 4u);

    AutoRef<Messenger> messenger(static_cast<Messenger*>(new Recipient));
    d->SetMessenger(messenger);
    EXPECT_EQ(target->GetMessenger().Raw(), messenger.Raw());
    EXPECT_EQ(d->Message(DaTextRecord{}), 0x40u);
    // The messenger and an interface only the target offers are the target's.
    EXPECT_EQ(d.Query<Messenger>().Raw(), messenger.Raw());
    AutoRef<Progress> progress = d.Query<Progress>();
    ASSERT_TRUE(progress);
    // Both sides become void pointers to compare object identity. impl is first cast to Progress,
    // since a base may lie at another address than the whole object.
    EXPECT_EQ(static_cast<void*>(progress.Raw()), static_cast<void*>(static_cast<Progress*>(impl)));

    d->RequestCancel();
    EXPECT_TRUE(target->IsCancelRequested());
    EXPECT_TRUE(d->IsCancelRequested());
    EXPECT_EQ(w->cancels, 1);
    d->RemoveHandler(watcher);
    EXPECT_EQ(impl->HandlerCount(), 0u);
}

TEST(CommitDelegator, AProgressDelegatorForwardsItsFaceOnly) {
    auto* impl = new ProgressCommitImpl;
    AutoRef<ProgressCommit> target(static_cast<ProgressCommit*>(impl));
    AutoRef<ProgressCommit> d(static_cast<ProgressCommit*>(new ProgressCommitDelegator(target)));
    ProgressInfo info;
    info.SetTitle(String(u"Copying"));
    d->Report(info);
    ProgressInfo back;
    back.flags = ProgressInfo::Title;
    EXPECT_TRUE(target->GetChanges(back));
    EXPECT_EQ(back.title, String(u"Copying"));
    EXPECT_FALSE(d.Query<Commit>()) << "the target is no commit";
}

}  // namespace
