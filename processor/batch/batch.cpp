#include "processor/batch/batch.h"

#include <map>
#include <string>
#include <vector>

#include "processor/batch/batch_operation.h"
#include "processor/batch/batch_progress.h"
#include "processor/batch/batch_text.h"
#include "processor/gc/member_ref.h"
#include "processor/mutex.h"

namespace Processor {

namespace {

using CommandRef = AutoRef<BatchCommand>;

// An iterator over a copy of the command list as it was when asked; the
// copy keeps the commands alive, so a changed list cannot leave it dangling.
class CommandIterator final : public InterfaceIterator {
public:
    CommandIterator(std::vector<CommandRef> commands, size_t position)
        : commands_(std::move(commands)), position_(position) {}
    void StepBack() override {
        if (position_ > 0) --position_;
    }
    void StepForward() override {
        if (position_ < commands_.size()) ++position_;
    }
    bool HasCurrent() const override { return position_ < commands_.size(); }
    AutoRef<Interface> Current() override {
        if (!HasCurrent()) return EmptyRef();
        return AutoRef<Interface>(commands_[position_]);
    }
    CommandRef CurrentCommand() const { return HasCurrent() ? commands_[position_] : CommandRef(); }

private:
    std::vector<CommandRef> commands_;
    size_t position_;
};

class BatchStatementImpl : public ProtectedObject, public virtual BatchStatement {
    PROCESSOR_IMPLEMENTS(BatchStatement)
public:
    explicit BatchStatementImpl(const AutoRef<Interface>& context) : context_(this, context) {}
    ~BatchStatementImpl() override {
        Clear();
        current_.Reset();
        context_.Reset();
    }

    void AppendCommand(const AutoRef<BatchCommand>& command) override {
        if (!command) return;
        ScopedLock lock(GetMutex());
        commands_.push_back(std::make_unique<MemberRefPtr<BatchCommand>>(this, command));
    }
    void PrependCommand(const AutoRef<BatchCommand>& command) override {
        if (!command) return;
        ScopedLock lock(GetMutex());
        commands_.insert(commands_.begin(),
                         std::make_unique<MemberRefPtr<BatchCommand>>(this, command));
    }
    void AppendOperation(const AutoRef<Operation>& operation) override {
        AppendCommand(Wrap(operation));
    }
    void PrependOperation(const AutoRef<Operation>& operation) override {
        PrependCommand(Wrap(operation));
    }

    void Clear() override {
        std::vector<std::unique_ptr<MemberRefPtr<BatchCommand>>> gone;
        {
            ScopedLock lock(GetMutex());
            gone.swap(commands_);
            marks_.clear();
        }
    }

    uint32_t Execute(const AutoRef<Progress>& progress) override {
        return Run(progress.Query<ProgressCommit>());
    }

    uint32_t Run(const AutoRef<ProgressCommit>& progress) override {
        cancelled_ = false;
        const uint32_t n = CountEnabledCommands();
        uint32_t k = 1;
        for (uint32_t pass = 0;; pass = 1) {
            // A cancelled run says so, whatever its last command answered.
            if (cancelled_) return BatchResult::Cancelled;
            if (!NeedsPass(pass)) return BatchResult::Success;
            for (const CommandRef& command : Snapshot()) {
                if (!command->IsEnabled()) continue;
                if (progress && command.Query<BatchDummyInterface>()) {
                    ProgressInfo info;
                    String text;
                    if (command->Describe(text) != 0)
                        info.SetTitle(OperationTitleText(k++, n, text));
                    info.SetStepTotal(command->GetWeight()).SetStepDone(0).SetMode(2);
                    progress->Report(info);
                }
                uint32_t result = RunCommand(command, progress);
                if (result != BatchResult::Success) return result;
            }
            if (cancelled_) return BatchResult::Cancelled;
        }
    }

    virtual uint32_t RunCommand(const CommandRef& command,
                                const AutoRef<ProgressCommit>& progress) {
        current_ = command;
        uint32_t result;
        AutoRef<BatchStatement> statement = command.Query<BatchStatement>();
        if (statement)
            result = statement->Run(progress);
        else
            result = command->Execute(progress.Query<Progress>());
        // Left set when the command throws, so that the remaining commands
        // can be found.
        current_.Reset();
        return result;
    }

    void Cancel() override {
        cancelled_ = true;
        CommandRef current;
        {
            ScopedLock lock(GetMutex());
            current = current_.Get();
        }
        if (current) current->Cancel();
    }

    bool IsCancelled() override {
        if (cancelled_) return true;
        ScopedLock lock(GetMutex());
        for (auto& ref : commands_) {
            CommandRef c = ref->Get();
            if (c && c->IsCancelled()) return true;
        }
        return false;
    }

    virtual uint32_t CountEnabledCommands() {
        uint32_t n = 0;
        for (const CommandRef& c : Snapshot())
            if (c->IsEnabled()) ++n;
        return n;
    }

    uint32_t GetWeight() override {
        uint32_t sum = 0;
        for (const CommandRef& c : Snapshot())
            if (c->IsEnabled()) sum += c->GetWeight();
        return sum;
    }

    int32_t Describe(String& text) override {
        text.remove();
        for (const CommandRef& c : Snapshot()) {
            if (!c->IsEnabled()) continue;
            String line;
            if (c->Describe(line) != 0) {
                text += line;
                text += u'\n';
            }
        }
        return text.length();
    }

    void SetMark(const char* key) override {
        if (!key) return;
        ScopedLock lock(GetMutex());
        marks_[key] = uint32_t(commands_.size());
    }

    void RollbackToMark(const char* key) override {
        if (!key) return;
        std::vector<std::unique_ptr<MemberRefPtr<BatchCommand>>> gone;
        ScopedLock lock(GetMutex());
        auto it = marks_.find(key);
        if (it == marks_.end()) return;
        while (!commands_.empty() && commands_.size() > it->second) {
            gone.push_back(std::move(commands_.back()));
            commands_.pop_back();
        }
    }

    virtual CommandRef GetCurrentCommand() { return current_.Get(); }

    std::unique_ptr<InterfaceIterator> GetCommands() override {
        return std::make_unique<CommandIterator>(Snapshot(), 0);
    }

    std::unique_ptr<InterfaceIterator> GetRemainingCommands() override {
        CommandRef current = current_.Get();
        if (!current) return nullptr;
        std::vector<CommandRef> all = Snapshot();
        size_t at = 0;
        while (at < all.size() && all[at].Raw() != current.Raw()) ++at;
        return std::make_unique<CommandIterator>(std::move(all), at);
    }

protected:
    std::vector<CommandRef> Snapshot() {
        ScopedLock lock(GetMutex());
        std::vector<CommandRef> out;
        out.reserve(commands_.size());
        for (auto& ref : commands_) {
            CommandRef c = ref->Get();
            if (c) out.push_back(std::move(c));
        }
        return out;
    }

    AutoRef<Interface> Context() { return context_.Get(); }
    bool CancelledFlag() const { return cancelled_; }

private:
    CommandRef Wrap(const AutoRef<Operation>& operation) {
        if (!operation) return CommandRef();
        return CommandRef(
            static_cast<BatchCommand*>(new BatchOperation(operation, context_.Get())));
    }

    MemberRef<Interface> context_;
    std::atomic<bool> cancelled_{false};
    MemberRef<BatchCommand> current_{this};
    std::vector<std::unique_ptr<MemberRefPtr<BatchCommand>>> commands_;
    std::map<std::string, uint32_t> marks_;
};

class BatchStageImpl : public BatchStatementImpl, public virtual BatchStage {
    PROCESSOR_IMPLEMENTS(BatchStage)
public:
    using BatchStatementImpl::BatchStatementImpl;

    void SetName(const String& name) override { name_ = name; }
    String GetName() override { return name_; }

    uint32_t Run(const AutoRef<ProgressCommit>& progress) override {
        const uint32_t n = CountEnabledCommands();
        if (progress) {
            ProgressInfo start;
            start.SetTitle(String()).SetDone(0).SetStepDone(0);
            progress->Report(start);
        }
        uint32_t k = 1, finished = 0;
        for (const CommandRef& element : Snapshot()) {
            if (IsCancelled()) return BatchResult::Cancelled;
            if (element.Query<BatchStage>()) {
                uint32_t result = RunCommand(element, progress);
                if (result != BatchResult::Success) return result;
                continue;
            }
            if (!element->IsEnabled()) continue;
            const uint32_t w = element->GetWeight();
            String text;
            if (element->Describe(text) != 0 && !element.Query<BatchDummyInterface>()) {
                String title = OperationTitleText(k++, n, text);
                if (progress) {
                    ProgressInfo info;
                    info.SetTitle(title).SetStepTotal(w).SetStepDone(0);
                    progress->Report(info);
                }
            }
            // The command counts in its own units; the stage's commit gets
            // its share of the stage in weight units.
            uint32_t result = RunCommand(
                element, progress ? CreateCommandProgress(progress, finished, w) : progress);
            if (result != BatchResult::Success) return result;
            if (progress) {
                finished += w;
                ProgressInfo step;
                step.SetCaption(MessageStringOf(Msg::BatchStepCaption))
                    .SetTitle(String())
                    .SetStepDone(w);
                progress->Report(step);
                ProgressInfo done;
                done.SetDone(finished).SetMode(1);
                progress->Report(done);
                ProgressInfo mode;
                mode.SetMode(2);
                progress->Report(mode);
            }
        }
        return BatchResult::Success;
    }

    int32_t Describe(String& text) override {
        text.remove();
        const uint32_t n = CountEnabledCommands();
        uint32_t k = 1;
        for (const CommandRef& c : Snapshot()) {
            if (c.Query<BatchStage>() || !c->IsEnabled()) continue;
            String d;
            if (c->Describe(d) == 0) continue;
            if (c.Query<BatchDummyInterface>())
                text += d;
            else
                text += OperationTitleText(k++, n, d);
        }
        return text.length();
    }

private:
    static String MessageStringOf(uint32_t entry) { return FormatCatalogue(entry, {}); }

    String name_;
};

uint32_t CountStages(BatchStatement* statement) {
    uint32_t count = 0;
    std::unique_ptr<InterfaceIterator> it = statement->GetCommands();
    for (; it->HasCurrent(); it->StepForward()) {
        AutoRef<Interface> element = it->Current();
        if (element.Query<BatchStage>()) ++count;
        AutoRef<BatchStatement> nested = element.Query<BatchStatement>();
        if (nested) count += CountStages(nested.Get());
    }
    return count;
}

// The stage list of a batch description; nested stages come before the
// stage that holds them.
String StageList(BatchStatement* statement, uint32_t count, uint32_t& k) {
    String text;
    std::unique_ptr<InterfaceIterator> it = statement->GetCommands();
    for (; it->HasCurrent(); it->StepForward()) {
        AutoRef<Interface> element = it->Current();
        AutoRef<BatchStatement> nested = element.Query<BatchStatement>();
        if (nested) text += StageList(nested.Get(), count, k);
        AutoRef<BatchStage> stage = element.Query<BatchStage>();
        if (!stage) continue;
        if (!text.isEmpty()) text += String(u"\n\n");
        text += StageTitleText(k++, count, stage->GetName());
        String own;
        stage->Describe(own);
        text += own;
    }
    return text;
}

class BatchImpl : public BatchStatementImpl, public virtual Batch {
    PROCESSOR_IMPLEMENTS(Batch)
public:
    using BatchStatementImpl::BatchStatementImpl;
    using BatchStatementImpl::Run;

    void SetPriority(int32_t priority) override { priority_ = priority; }
    int32_t GetPriority() override { return priority_; }
    uint32_t GetStageCount() override { return CountStages(this); }
    void SetMessenger(const AutoRef<Messenger>& messenger) override { messenger_ = messenger; }
    AutoRef<Messenger> GetMessenger() override { return messenger_.Get(); }
    void SetProgressHandler(const AutoRef<ProgressHandler>& handler) override {
        handler_ = handler;
    }
    AutoRef<ProgressHandler> GetProgressHandler() override { return handler_.Get(); }

    uint32_t Run() override {
        RefPtr<BatchProgress> progress;
        AutoRef<ProgressHandler> handler = handler_.Get();
        if (handler)
            progress =
                RefPtr<BatchProgress>(new BatchProgress(AutoRef<Batch>(this), handler, Context()));
        // The progress leaves the context's commit however the run ends.
        struct Unregister {
            RefPtr<BatchProgress>& p;
            ~Unregister() {
                if (p) p->Unregister();
            }
        } unregister{progress};
        if (progress) progress->Start();
        uint32_t result = BatchResult::NothingRun;
        for (const CommandRef& element : Snapshot()) {
            if (IsCancelled()) {
                result = BatchResult::Cancelled;
                break;
            }
            if (!element->IsEnabled()) continue;
            AutoRef<BatchStage> stage = element.Query<BatchStage>();
            if (stage && progress) progress->BeginStage(stage);
            AutoRef<ProgressCommit> commit;
            const uint32_t weight = stage ? 0 : element->GetWeight();
            if (progress) {
                commit = progress->CreateStageProgress();
                // A command outside any stage has its share of the run.
                if (!stage) commit = CreateCommandProgress(commit, 0, weight);
            }
            result = RunCommand(element, commit);
            if (result != BatchResult::Success) break;
            if (progress) {
                if (stage)
                    progress->EndStage(stage);
                else
                    progress->EndCommand(weight);
            }
        }
        if (progress) progress->Finish(result);
        return result;
    }

    int32_t Describe(String& text) override {
        text.remove();
        if (Snapshot().empty()) return 0;
        uint32_t k = 1;
        text = StageList(this, GetStageCount(), k);
        return text.length();
    }

private:
    int32_t priority_ = 3;
    MemberRef<Messenger> messenger_{this};
    MemberRef<ProgressHandler> handler_{this};
};

}  // namespace

AutoRef<BatchStatement> CreateBatchStatement(const AutoRef<Interface>& context) {
    return AutoRef<BatchStatement>(static_cast<BatchStatement*>(new BatchStatementImpl(context)));
}

AutoRef<BatchStage> CreateBatchStage(const AutoRef<Interface>& context) {
    return AutoRef<BatchStage>(static_cast<BatchStage*>(new BatchStageImpl(context)));
}

AutoRef<Batch> CreateBatch(const AutoRef<Interface>& context) {
    return AutoRef<Batch>(static_cast<Batch*>(new BatchImpl(context)));
}

}  // namespace Processor
