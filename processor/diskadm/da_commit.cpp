/*
 * Carries one run of the pending operations: RunCommit takes the described list, makes this object
 * the receiver of the layer's hooks when there is none and asks for confirmation, and EndCommit
 * undoes that. In between, CommandStarted moves cursor_ through pending_, and StepProgress places
 * the overall bar at the weight of the entries before the cursor plus a share of the current one.
 * A disk error becomes a question, a command error a trace line and an error code. The list is
 * replaced and cleared under commit_lock_, while the flags are atomic, so that Cancel can mark the
 * run from another thread without the lock.
 */
#include "processor/diskadm/da_commit.h"

#include <memory>
#include <utility>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_describe.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/messenger.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"
#include "storage/part_types.h"

namespace DaProcessor {

using Processor::ProgressInfo;
using Processor::String;
using Processor::Variant;

namespace {

// The answer bits of a message (DaProcessor::Answer are the hooks' answers).
namespace Reply = Processor::Answer;
namespace MessageFlags = Processor::MessageFlags;

// An error the GUI logs before it shows it.
constexpr uint32_t kLoggedError = MessageFlags::Log | MessageFlags::KindError;
constexpr uint32_t kQuestionFlags =
    Reply::Retry | Reply::Ignore | Reply::IgnoreAll | Reply::Cancel | kLoggedError;

// The caption while no lock or analysis is under way; LockProgress and AnalyzeProgress put it back
// when their step ends.
const char16_t* const kCurrentProgress = u"Current operation progress:";

String Format(const String& pattern, const Variant* args, uint32_t count) {
    std::unique_ptr<Processor::MessageFormat> mf(Processor::MessageFormat::create());
    String out;
    mf->Format(out, pattern, args, count);
    return out;
}

// The hooks pass the holder's identifier in the object word.
String HolderName(const void* holder) {
    // The identifier is the low 32 bits of the word. Identifier 0, or a layer that is not
    // initialized, gives an empty name without a lookup.
    String out;
    uint32_t id = uint32_t(uintptr_t(holder));
    if (id && Initialized()) HolderDisplayName(out, id);
    return out;
}

}  // namespace

CommitImpl::CommitImpl() {
    commit_lock_.Init();
}
CommitImpl::~CommitImpl() {
    commit_lock_.Destroy();
}

// The cursor goes back to -1 so that the first CommandStarted lands on entry 0. RunCommit replaces
// this list when the layer describes operations of its own.
void CommitImpl::SetPending(std::vector<PendingEntry> entries) {
    Processor::ScopedLock g(commit_lock_);
    pending_ = std::move(entries);
    cursor_ = -1;
}

// An operation the layer gave no estimate (a whole-disk copy has none)
// still takes its share of the overall bar: the mean of the estimated
// ones, or an equal share when none was estimated. Without it the bar and
// the time left stayed blank for the whole run.
uint32_t CommitImpl::WeightOf(size_t index) const {
    // With weights 200, 0 and 400, entry 1 gets (200 + 400) / 2 = 300 and the total is 900; with
    // no estimate at all, each entry gets 1000. An index past the end weighs nothing.
    if (index >= pending_.size()) return 0;
    if (pending_[index].weight != 0) return pending_[index].weight;
    uint64_t sum = 0, estimated = 0;
    for (const PendingEntry& e : pending_)
        if (e.weight != 0) {
            sum += e.weight;
            ++estimated;
        }
    constexpr uint32_t kEqualShare = 1000;
    const uint64_t mean = estimated ? sum / estimated : kEqualShare;
    return mean == 0 ? 1 : mean > UINT32_MAX ? UINT32_MAX : uint32_t(mean);
}

uint32_t CommitImpl::TotalWeight() const {
    // Summed in 64 bits and capped, since a 32-bit sum of large weights could wrap to a small
    // total and put the done count above it.
    uint64_t sum = 0;
    for (size_t i = 0; i < pending_.size(); ++i) sum += WeightOf(i);
    return sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
}

uint32_t CommitImpl::WeightBefore() const {
    // The running entry is left out, because StepProgress adds its part separately. With weights
    // 200, 300 and 400 and the cursor at 2 this gives 500; at -1 or 0 it gives 0.
    uint64_t sum = 0;
    for (int32_t i = 0; i < cursor_ && size_t(i) < pending_.size(); ++i) sum += WeightOf(size_t(i));
    return sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
}

int32_t CommitImpl::DiskIoError(uint32_t disk_number, int kind, uint64_t sector, uint32_t) {
    String caption, pattern;
    switch (kind) {
        case IoKind::kRead:
            caption = String(u"Failed to read data from the disk.");
            pattern = String(u"Failed to read from the sector {0} of the hard disk {1}");
            break;
        case IoKind::kWrite:
            caption = String(u"Failed to write data on the disk.");
            pattern = String(u"Failed to write to the sector {0} of the hard disk {1}");
            break;
        case IoKind::kVerify:
            caption = String(u"Failed to verify data on the disk.");
            pattern = String(u"Failed to verify data on the hard disk {1} in the sector {0}");
            break;
        case IoKind::kSync:
            caption = String(u"Failed to synchronize the hard disk with operating system.");
            pattern = String(u"Failed to synchronize the hard disk {1} with the operating system");
            break;
        default:
            break;
    }
    Processor::DaTextRecord m;
    m.code = kCommitMessageCode;
    m.title = caption;
    if (!pattern.isEmpty()) {
        // The whole 64-bit sector: disks past 2 TiB name the right one.
        Variant args[] = {Variant::FromULong64(sector),
                          Variant::FromULong(da_disk_number_of(disk_number))};
        // The same two arguments serve all kinds: the verify text names the disk before the
        // sector, and the synchronization text has no {0} at all.
        m.text = Format(pattern, args, 2);
    }
    m.flags = kQuestionFlags;
    uint32_t reply = Ask(m);
    // Maps the messenger's answer bits to the hook's answer codes, which are different numbers.
    // What matches none of the three, such as the 0 that comes without a messenger, counts as
    // cancel, so a missing answer is not taken as leave to ignore or retry.
    if (reply & Reply::IgnoreAll) return Answer::kIgnoreAll;
    if (reply & Reply::Ignore) return Answer::kIgnore;
    if (reply & Reply::Retry) return Answer::kRetry;
    return Answer::kCancel;
}

void CommitImpl::LockProgress(uintptr_t context, uint32_t current, uint32_t total, uint32_t) {
    if (IsCancelled()) return;
    ProgressInfo info;
    // Equal counts mean that the step is over. With a total of 5, the reports 0 to 4 show the
    // holder's name and 5 restores the general caption and empties the step bar.
    if (current != total) {
        info.SetStepTotal(total).SetStepDone(current);
        Variant arg = Variant::FromString(HolderName(reinterpret_cast<void*>(context)));
        String text = Format(u"Locking partition {0}...", &arg, 1);
        info.SetCaption(text).SetMode(1);
        void* const holder = reinterpret_cast<void*>(context);
        if (tracedLock_ != holder) Processor::TraceMessageText(2, 1, 506, text);
        tracedLock_ = holder;
    } else {
        info.SetCaption(kCurrentProgress).SetStepDone(0);
        // Forgetting the holder lets a later lock of the same one be traced again.
        tracedLock_ = nullptr;
    }
    ReportProgress(info);
}

void CommitImpl::AnalyzeProgress(void* holder, uint8_t, uint32_t current, uint32_t total) {
    if (IsCancelled()) return;
    ProgressInfo info;
    info.flags |= ProgressInfo::AllFields;
    if (current != total) {
        info.SetStepTotal(total).SetStepDone(current).SetMode(1);
        Variant arg = Variant::FromString(HolderName(holder));
        String text = Format(u"Analyzing partition {0}...", &arg, 1);
        info.SetCaption(text);
        // Compared with a pointer of its own, so a holder that is locked and then analyzed gets
        // one line for each step.
        if (tracedAnalysis_ != holder) Processor::TraceMessageText(2, 1, 503, text);
        tracedAnalysis_ = holder;
    } else {
        info.SetCaption(kCurrentProgress).SetStepDone(0).SetMode(2);
        tracedAnalysis_ = nullptr;
    }
    ReportProgress(info);
}

void CommitImpl::CommandStarted(uint32_t param_id) {
    ProgressInfo info;
    uint32_t total = TotalWeight();
    // The closing synchronization is no entry of the list: the cursor stays where it is and the
    // overall bar is shown full.
    if (param_id == DaParam::kCommit) {
        info.SetTitle(u"Synchronizing with the operating system...")
            .SetCaption(kCurrentProgress)
            .SetTotal(total)
            .SetDone(total)
            .SetStepTotal(1)
            .SetStepDone(0)
            .SetStatus(ProgressInfo::kRunning)
            .SetMode(2);
        ReportProgress(info);
        return;
    }
    // Moved before WeightBefore is read, so the previous entry counts in full even if its last
    // step report fell short. The cursor stops at the last entry: with three entries, a fourth
    // command still reports the third. With an empty list it stays at -1, the title is empty and
    // nothing is traced.
    if (cursor_ + 1 < int32_t(pending_.size())) ++cursor_;
    const PendingEntry* e =
        cursor_ >= 0 && size_t(cursor_) < pending_.size() ? &pending_[cursor_] : nullptr;
    // The command's description is the window's text; the step's line
    // says that its bar is the current operation's.
    info.SetTitle(e ? e->text : String())
        .SetCaption(kCurrentProgress)
        .SetTotal(total)
        .SetDone(WeightBefore())
        .SetStepDone(0)
        .SetStatus(ProgressInfo::kRunning)
        .SetMode(1);
    ReportProgress(info);
    if (e) {
        Variant args[] = {Variant::FromULong(e->code), Variant::FromString(e->title)};
        Processor::TraceMessage(2, 1, 504, u"Pending operation {0} started: \"{1}\"", args, 2);
    }
}

void CommitImpl::CommandError(void* context, void* holder, uint32_t param_id, Common::Error error,
                              uint8_t detail) {
    String message;
    ErrorText(message, error);
    Variant args[] = {
        Variant::FromULong(uint32_t(uintptr_t(context))),
        Variant::FromString(HolderName(holder)),
        Variant::FromULong(error.Code()),
        Variant::FromString(message),
        Variant::FromBool(detail != 0),
        Variant::FromBool(param_id == DaParam::kCheck),
    };
    // Argument 4 picks the sentence: a zero detail gives the "was terminated" form with the bare
    // code, any other the form with the code and its text. Argument 5 picks the check wording
    // inside either one.
    Processor::TraceMessage(
        4, 1, 502,
        u"{4, choice, 0#{5, choice, 0#Operation with|0<Check} partition \"{1}\" was "
        u"terminated.\nDetails:\n<indent>{2}|0<{5, choice, 0#Error|0<Check error} code {2} "
        u"\"{3}\" on partition \"{1}\"}</indent>",
        args, 6);
    // A later error replaces an earlier one. Any code but 0 makes GetStatus answer failed, unless
    // the run was cancelled.
    SetErrorCode(error.Code());
}

void CommitImpl::StepProgress(uint32_t done, uint32_t total) {
    const uint32_t weight = cursor_ >= 0 ? WeightOf(size_t(cursor_)) : 0;
    // With weights 200, 300 and 400, the cursor at 1 and 50 of 200 steps done, the part is 300 *
    // 50 / 200 = 75 and the position 275. The product is taken in 64 bits before the division, and
    // a total of 0 adds nothing.
    uint64_t part = total ? uint64_t(weight) * done / total : 0;
    uint64_t position = uint64_t(WeightBefore()) + part;
    ProgressInfo info;
    info.SetStepDone(done)
        .SetStepTotal(total)
        .SetDone(position > UINT32_MAX ? UINT32_MAX : uint32_t(position))
        .SetMode(2);
    // The reporter's bytes, when it knew them (the counts above may be
    // scaled sectors).
    const DaHooks::StepBytes bytes = DaHooks::CurrentStepBytes();
    if (bytes.total != 0) info.SetStepBytes(bytes.done, bytes.total);
    ReportProgress(info);
}

uint32_t CommitImpl::RunCommit(uint8_t detail) {
    // A handler that is itself a commit takes over the whole call, and nothing below is touched
    // here.
    if (auto h = GetHandler()) {
        if (auto c = h.template Query<Commit>()) return c->RunCommit(detail);
    }
    // Held until the user has answered, which is why Cancel only tries this lock.
    Processor::ScopedLock g(commit_lock_);
    cursor_ = -1;
    if (Initialized()) {
        // The list the user confirmed, numbered and described.
        da_describe_operations(0, detail);
        std::vector<PendingEntry> described;
        for (const DescriptionEntry* e = da_describe_first(); e; e = e->next)
            described.push_back({e->operation_code, e->title, e->text, e->weight});
        // An empty description does not wipe out a list given through SetPending.
        if (!described.empty() || pending_.empty()) pending_ = std::move(described);
    }
    Callbacks::GetController(true);
    // An existing receiver keeps its place. kActivated records that the activation was made here,
    // so that only then is it taken back.
    if (Callbacks::ReceiversEmpty()) {
        Activate();
        flags_.fetch_or(kActivated);
    }
    // A refusal leaves the list and the activation in place until EndCommit.
    bool ok = Confirm();
    if (ok) {
        flags_.fetch_and(~kCancelled);
        error_code_.store(0);
    }
    return ok ? 0 : 2;
}

void CommitImpl::EndCommit() {
    // The cancel bit and the error code are not reset here, so GetStatus still tells the outcome
    // afterwards.
    Processor::ScopedLock g(commit_lock_);
    pending_.clear();
    da_describe_clear();
    da_describe_seek(0);
    cursor_ = -1;
    if (flags_.fetch_and(~kActivated) & kActivated) Deactivate();
    // The user's "ignore all" answers hold only for this commit.
    Callbacks::EndIgnoredAnswers();
}

void CommitImpl::Cancel() {
    // The cancel arrives from another thread while the commit runs: the
    // layer's atomic flag, never a parameter write into its state.
    CancelFlag().store(1);
    flags_.fetch_or(kCancelled);
    // The qualified name is needed: this class's RequestCancel calls Cancel, so a plain call would
    // recurse without end.
    Processor::CommitImpl::RequestCancel();
    // A commit being confirmed holds the lock, and its confirmation may be
    // waiting for the very thread that cancels (the GUI thread asked to
    // confirm while its user presses Cancel): waiting here would hang both.
    // The activation then ends in EndCommit, which the operation calls on
    // its own thread, as do the ignored answers.
    if (!commit_lock_.TryLock()) return;
    // Clearing the bit claims the deactivation, so EndCommit later finds it gone and does not
    // repeat it. The false keeps the ignored answers for the operation's own thread.
    if (flags_.fetch_and(~kActivated) & kActivated) Callbacks::Deactivate(this, false);
    commit_lock_.Unlock();
}

bool CommitImpl::IsCancelled() {
    return (flags_.load() & kCancelled) || CancelFlag().load() != 0;
}

int32_t CommitImpl::GetStatus() {
    // A cancel outranks an error: a cancelled run whose code is 8 still answers cancelled. Without
    // either the answer is succeeded, even before the run has ended, so it tells the outcome only
    // afterwards.
    if (IsCancelled()) return ProgressInfo::kCancelled;
    return GetErrorCode() == 0 ? ProgressInfo::kSucceeded : ProgressInfo::kFailed;
}

uint8_t CommitImpl::GetInitErrorText(String& title, String& text, uint32_t code) {
    // The product name's words are joined by no-break spaces.
    struct Row {
        const char16_t* title;
        const char16_t* text;
    };
    static const Row rows[] = {
        {u"", u""},
        {u"Application module error",
         u"Cannot find the necessary Qorvane\u00A0Tessarin modules. Please reinstall "
         u"Qorvane\u00A0Tessarin."},
        {u"Application module error",
         u"Cannot initialize the necessary Qorvane\u00A0Tessarin modules. Please reinstall "
         u"Qorvane\u00A0Tessarin."},
        {u"Cannot get exclusive access to the hard disk drives.",
         u"Please make sure that Windows Computer Management Console or other software that "
         u"locks the hard disk drives is not running."},
        {u"Not enough privileges",
         u"You do not have enough privileges to start Qorvane\u00A0Tessarin."},
        {u"Disk access error",
         u"Cannot access hard disk drives. Please reinstall Qorvane\u00A0Tessarin."},
        {u"Unknown Network Error",
         u"An unknown network error has occurred. A possible reason might be your network cord "
         u"disconnection."},
        {u"Agent Busy", u"The agent is busy. Please wait until another client disconnects."},
        {u"Reboot required", u"Reboot computer before starting the application."},
    };
    // The code is the row's index, so the limit 8 must change together with the table. Code 0
    // gives two empty texts, and a code such as 12 falls back to the disk access row and answers
    // 0.
    uint32_t row = code <= 8 ? code : 5;
    title = String(rows[row].title);
    text = String(rows[row].text);
    return row == 5 ? 0 : 1;
}

uint8_t CommitImpl::CheckComputer(uint32_t code, uint8_t close) {
    if (da_get_param(DaParam::kComputer) == 0) return 0;
    // A code passed by the caller goes first; 0 asks the layer for its own.
    if (code == 0) code = uint32_t(da_get_param(DaParam::kComputerError));
    String caption, text;
    if (code != 0) {
        GetInitErrorText(caption, text, code);
    } else if (da_get_param(DaParam::kDisks) == 0) {
        caption = String(u"Qorvane\u00A0Tessarin has not found any hard disk drives.");
    } else {
        bool relaxed = (da_get_flags() & DaInit::kAcceptDynamic) != 0;
        // Starts the walk before the first disk; a current disk of 0 after a step means that the
        // list has ended. One usable disk is enough: the function returns at once, leaves that
        // disk current and ignores close.
        da_set_param(DaParam::kCurDisk, 0);
        for (;;) {
            da_set_param(DaParam::kDiskNext, 0);
            if (da_get_param(DaParam::kCurDisk) == 0) break;
            da_value unsup = da_get_param(DaParam::kDiskUnsup);
            // The layer plans on a GPT disk as on an MBR one.
            if (unsup == 0 || unsup == PartTypes::kGptProtective ||
                (unsup == PartTypes::kDynamic && relaxed))
                return 1;
        }
        caption = String(
            u"Qorvane\u00A0Tessarin has detected unsupported hard disk drives. "
            u"Qorvane\u00A0Tessarin does not support Windows Dynamic Disks, EZ-Drives, etc.");
    }
    // Reached only when the check failed. The computer is closed before the message is shown, not
    // after the user has answered it.
    if (close) da_set_param(DaParam::kCloseComputer, 0);
    Processor::DaTextRecord m;
    m.code = kCommitMessageCode;
    m.title = caption;
    m.text = text;
    m.flags = Reply::Ok | kLoggedError;
    Ask(m);
    return 0;
}

Processor::AutoRef<Commit> MakeCommit() {
    return Processor::AutoRef<Commit>(new CommitImpl);
}

}  // namespace DaProcessor
