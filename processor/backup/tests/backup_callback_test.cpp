// The callback of an archive run in front of a recording commit: each
// administration error becomes the message of its kind (or a trace in quiet
// mode), a cancel stops the commit without a message, and every report
// still reaches the commit. A run detaches the callback however it ends.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "processor/backup/backup_callback.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/errors_diskadm.h"
#include "processor/messenger.h"
#include "resizer/backup/errors_image.h"

namespace Tessarin {
namespace {

using Processor::AutoRef;
using Processor::DaTextRecord;
using Processor::String;

// A working CommitImpl in which the three calls the callback makes are replaced by ones that write
// down what they were given. The rest of the commit stays real, so the tests look at the
// callback's effects and need no window or disk.
class RecordingCommit : public DaProcessor::CommitImpl {
public:
    uint32_t Message(const DaTextRecord& m) override {
        shown.push_back(m);
        // Stands for the user's choice. The callback acts on it when the message was a question:
        // 0x20 lets the run go on, 0x20000 leads to a cancel.
        return answer;
    }
    // Keeps the code alone and does not call the base, so the list holds exactly what the callback
    // passed on, in order.
    void CommandError(void*, void*, uint32_t, Common::Error error, uint8_t) override {
        forwarded.push_back(error.Code());
    }
    using DaProcessor::CommitImpl::Cancel;
    // Counts first, then lets the base do the real cancel. Without the base call the commit would
    // not know that it is stopping, and the test that sends a second cancel relies on that state.
    // The using line keeps the base's other Cancel overloads visible, which this override would
    // hide.
    void Cancel() override {
        ++cancels;
        DaProcessor::CommitImpl::Cancel();
    }
    uint32_t answer = 0x20;
    int cancels = 0;
    std::vector<DaTextRecord> shown;
    std::vector<uint32_t> forwarded;
};

// One callback in front of one recording commit. Members are built in the order written, so
// asCommit can take its pointer from commit, and they go in reverse order, so the callback lets go
// before the commit does.
struct CallbackRun {
    AutoRef<RecordingCommit> commit{new RecordingCommit};
    // The same object as commit, typed as the interface the callback takes. Tests read the records
    // through commit, since the interface does not have them.
    AutoRef<DaProcessor::Commit> asCommit{static_cast<DaProcessor::Commit*>(commit.Get())};
    AutoRef<DaProcessor::Callback> callback;
    explicit CallbackRun(bool quiet) {
        // A cancel of an earlier case stays in the layer's flag.
        DaProcessor::CancelFlag().store(0);
        callback = AutoRef<DaProcessor::Callback>(static_cast<DaProcessor::Callback*>(
            new BackupCallback(asCommit, quiet, String(u"job"), nullptr)));
    }
    // Reports an error as the layer would. Without a text the record is made from the code alone;
    // with one, that text travels in the record. mayContinue becomes the last argument, which
    // decides between a plain message and a question.
    void Error(uint32_t code, bool mayContinue, const char* text = nullptr) {
        Common::Error e = text ? Common::MakeErrorRecordText(COMMON_HERE, code, text)
                               : Common::MakeErrorRecord(COMMON_HERE, code);
        callback->CommandError(nullptr, nullptr, 0, e, mayContinue ? 1 : 0);
    }
};

// Takes a copy on purpose: the stripping edits its argument in place, and the recorded message
// must keep its mark-up for other checks.
std::string Plain(String s) {
    Processor::StripMessageMarkup(s);
    return s.ToUtf8();
}

TEST(BackupCallback, ErrorsBecomeTheMessageOfTheirKind) {
    const struct Case {
        uint32_t code;
        const char* headline;
        const char* explanation;
    } cases[] = {
        {resizer::Err::ReadError, "Failed to read data from the disk.", "bad sectors on the disk"},
        {resizer::Err::WriteError, "Failed to write data to the archive file.",
         "poor media quality"},
        {0x70005, "Partition Error.", "Some of the selected partitions have the following error"},
        {0x7001e, "Partition Error.", "Some of the selected partitions have the following error"},
        // Any other error leads with its own text.
        {0x7001f, "The backup archive was created by newer version", ""},
        {resizer::Err::SnapshotFailed, "Unable to create volume snapshot", ""},  // no drive to name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A new run for each case, because the callback remembers an error it has shown and the
        // counts below start from nothing.
        CallbackRun run(false);
        run.Error(c.code, false);
        ASSERT_EQ(run.commit->shown.size(), 1u);
        const DaTextRecord& m = run.commit->shown[0];
        EXPECT_EQ(m.flags, 0x11u);
        // The module bits are or-ed in, so 0x70005 stays 0x70005, while a code without them gains
        // them. The commit is still forwarded the bare code, as checked below.
        EXPECT_EQ(m.code, 0x70000u | c.code);
        // Position 0, not merely found: the headline has to open the text.
        EXPECT_EQ(Plain(m.text).find(c.headline), 0u) << Plain(m.text);
        EXPECT_NE(Plain(m.details).find(c.explanation), std::string::npos) << Plain(m.details);
        EXPECT_EQ(run.commit->forwarded, std::vector<uint32_t>{c.code});
        EXPECT_EQ(run.commit->cancels, 0);
    }
}

TEST(BackupCallback, AnErrorThatMayBePassedAsksAndCancelUnlessOk) {
    for (const uint32_t answer : {0x20u, 0x20000u}) {
        CallbackRun run(false);
        run.commit->answer = answer;
        run.Error(0x70008, true);
        ASSERT_EQ(run.commit->shown.size(), 1u);
        // 0x20034 contains both bits that the loop gives as answers, 0x20 and 0x20000. The 0x11 of
        // a message that only informs contains neither.
        EXPECT_EQ(run.commit->shown[0].flags, 0x20034u);
        EXPECT_EQ(run.commit->shown[0].code, 0u);
        EXPECT_NE(run.commit->shown[0].details.ToUtf8().find("sector by sector mode"),
                  std::string::npos);
        EXPECT_EQ(run.commit->cancels, answer == 0x20 ? 0 : 1);
        // Forwarded once whichever answer was given; a cancel does not swallow the report.
        EXPECT_EQ(run.commit->forwarded.size(), 1u);
    }
}

TEST(BackupCallback, ACancelStopsTheCommitWithoutAMessageAndIsForwarded) {
    CallbackRun run(false);
    run.Error(resizer::Err::Cancelled, false);
    EXPECT_TRUE(run.commit->shown.empty());
    EXPECT_EQ(run.commit->cancels, 1);
    EXPECT_EQ(run.commit->forwarded, std::vector<uint32_t>{resizer::Err::Cancelled});
    // Already stopping: not stopped again.
    run.Error(resizer::Err::Cancelled, false);
    EXPECT_EQ(run.commit->cancels, 1);
    // The second report still arrives although the commit was not cancelled again.
    EXPECT_EQ(run.commit->forwarded.size(), 2u);
}

TEST(BackupCallback, QuietShowsNothingAndStopsWhereItWouldAsk) {
    CallbackRun run(true);
    // An error that leaves no choice is only traced and forwarded; quiet mode adds no cancel of
    // its own here.
    run.Error(resizer::Err::ReadError, false);
    EXPECT_EQ(run.commit->cancels, 0);
    // With a choice to make and nobody to ask, quiet mode takes the cancel branch instead of going
    // on by itself.
    run.Error(0x70008, true);
    EXPECT_TRUE(run.commit->shown.empty());
    EXPECT_EQ(run.commit->cancels, 1);
    EXPECT_EQ(run.commit->forwarded.size(), 2u);
}

TEST(BackupCallback, AnErrorsOwnTextIsAProtectedRun) {
    CallbackRun run(false);
    // The text looks like a link on purpose. It is compared below without Plain, which would
    // remove the very tags that have to survive.
    run.Error(0x40001, false, "<a href=\"verb:x\">go</a>");
    ASSERT_EQ(run.commit->shown.size(), 1u);
    // The headline is plain text: the messenger protects it.
    EXPECT_EQ(run.commit->shown[0].text.ToU16(), std::u16string(u"<a href=\"verb:x\">go</a>"));
    EXPECT_TRUE(run.commit->shown[0].details.isEmpty());
}

// A commit step that fails over an error already shown names that error,
// not the layer's bare step failure; without one it has its own text.
TEST(BackupCallback, AFailedStepNamesTheErrorItFailedOver) {
    // All four errors go through one callback, since the test is about what it remembers from one
    // error to the next.
    CallbackRun run(false);
    run.Error(DaProcessor::Err::CommitStepFailed, false);
    run.Error(0x70020, false);
    run.Error(DaProcessor::Err::CommitStepFailed, false);
    // The remembered error is used up by the first step failure after it: the third message names
    // the corrupted archive, the fourth is back to the step's own text.
    run.Error(DaProcessor::Err::CommitStepFailed, false);
    ASSERT_EQ(run.commit->shown.size(), 4u);
    const std::vector<std::string> want = {"Unknown resize error", "The archive is corrupted",
                                           "The archive is corrupted", "Unknown resize error"};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Plain(run.commit->shown[i].text), want[i]);
}

TEST(BackupCallback, ARunDetachesItsCallbackOnEveryWayOut) {
    DaProcessor::Callbacks::GetController(true);
    // The receiver list is shared by the process. It must start empty, or the later checks for
    // emptiness would say nothing about this run.
    ASSERT_TRUE(DaProcessor::Callbacks::ReceiversEmpty());
    AutoRef<RecordingCommit> commit(new RecordingCommit);
    AutoRef<DaProcessor::Commit> asCommit(static_cast<DaProcessor::Commit*>(commit.Get()));
    bool attached = false;
    EXPECT_EQ(RunWithCallback(asCommit, false, String(), nullptr,
                              [&] {
                                  // Sampled inside the step, the only time the callback is
                                  // attached; the 7 shows that the step's result is handed back
                                  // unchanged.
                                  attached = !DaProcessor::Callbacks::ReceiversEmpty();
                                  return 7u;
                              }),
              7u);
    EXPECT_TRUE(attached);
    EXPECT_TRUE(DaProcessor::Callbacks::ReceiversEmpty());
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // exception must come out with its own type, after the callback was detached.
    EXPECT_THROW(RunWithCallback(asCommit, false, String(), nullptr,
                                 []() -> uint32_t { throw std::runtime_error("step failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(DaProcessor::Callbacks::ReceiversEmpty()) << "left attached after a throw";
    // The same with the layer's own error type, so that detaching does not depend on what kind of
    // object is thrown.
    EXPECT_THROW(
        RunWithCallback(asCommit, false, String(), nullptr,
                        []() -> uint32_t { throw Common::MakeErrorRecord(COMMON_HERE, 0x40001); }),
        Common::Error);
    EXPECT_TRUE(DaProcessor::Callbacks::ReceiversEmpty());
    DaProcessor::Callbacks::Shutdown();
}

}  // namespace
}  // namespace Tessarin
