#include "products/imager/bootable_agent/user_command_operation.h"

#include <atomic>
#include <vector>

#include "processor/catalogue.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"
#include "processor/variant.h"
#include "products/imager/bootable_agent/agent_arguments.h"

namespace Tessarin {

using Processor::AutoRef;
using Processor::String;
using Processor::Variant;
namespace PR = Processor::PairResult;

namespace {

void ReportProgress(const AutoRef<Processor::Progress>& progress, uint32_t percentage) {
    if (!progress) return;
    Processor::SimpleProgress p;
    p.flags = Processor::SimpleProgress::kPercentage;
    p.percentage = percentage;
    progress->SetProgress(p);
}

class UserCommandOperationImpl : public virtual UserCommandOperation,
                                 public virtual Processor::SpawnOperationCallback {
    PROCESSOR_IMPLEMENTS(UserCommandOperation, Operation, Processor::SpawnOperationCallback)
public:
    UserCommandOperationImpl() : child_(Processor::CreateSpawnOperation(this)) {}
    ~UserCommandOperationImpl() override {
        if (child_) {
            child_->Stop(true);
            child_->ForgetCallback();
        }
    }

    String GetCommand() override { return command_; }
    void SetCommand(const String& command) override { command_ = command; }
    String GetParameters() override { return parameters_; }
    void SetParameters(const String& parameters) override { parameters_ = parameters; }
    String GetWorkingDirectory() override { return folder_; }
    void SetWorkingDirectory(const String& folder) override { folder_ = folder; }
    String GetName() override { return name_; }
    void SetName(const String& name) override { name_ = name; }
    void SetWaitForEnd(bool wait) override { wait_ = wait; }
    bool GetWaitForEnd() override { return wait_; }
    void SetSkipResult(bool skip) override { skip_result_ = skip; }
    bool GetSkipResult() override { return skip_result_; }
    int32_t GetMode() override { return mode_; }
    void SetMode(int32_t mode) override { mode_ = mode; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    void CopySettings(UserCommandOperation& other) override {
        mode_ = other.GetMode();
        command_ = other.GetCommand();
        parameters_ = other.GetParameters();
        wait_ = other.GetWaitForEnd();
        folder_ = other.GetWorkingDirectory();
        skip_result_ = other.GetSkipResult();
    }

    // The command's output is not kept.
    void Output(const String&, bool) override {}

    bool Prepare(const AutoRef<Processor::Progress>&) override { return true; }
    uint32_t Perform(const AutoRef<Processor::Progress>& progress) override;
    void Complete() override {}
    void Cancel() override {
        cancelled_ = true;
        if (child_) child_->Stop(true);
    }
    bool IsCancelled() override { return cancelled_; }
    bool IsEnabled() override { return enabled_; }
    uint32_t GetWeight() override { return 100; }
    int32_t Describe(String& text) override;

private:
    String command_, parameters_, folder_, name_;
    std::atomic<bool> cancelled_{false};
    bool enabled_ = false;
    bool wait_ = true;
    bool skip_result_ = false;
    int32_t mode_ = UserCommandMode::kBackup;
    AutoRef<Processor::SpawnOperation> child_;
};

uint32_t UserCommandOperationImpl::Perform(const AutoRef<Processor::Progress>& progress) {
    ReportProgress(progress, 0);
    if (!enabled_ || command_.isEmpty()) {
        ReportProgress(progress, 100);
        return Processor::BatchResult::Success;
    }
    cancelled_ = false;
    if (!child_) return Processor::BatchResult::Success;
    child_->ClearArguments();
    child_->SetCommand(command_);
    std::vector<std::string> words;
    splitArguments(parameters_.ToUtf8(), words);
    for (const std::string& w : words) child_->AddArgument(String::FromUtf8(w));
    child_->SetWorkingDirectory(folder_);
    child_->SetWaitForEnd(wait_);
    child_->SetSkipResult(skip_result_);
    const uint32_t answer = child_->Perform(progress);
    if (answer == 1) {
        if (!cancelled_ && mode_ != UserCommandMode::kDatabase) {
            Variant args[] = {Variant::FromString(command_), Variant::FromULong(answer)};
            Processor::TraceMessage(
                4, AgentEvent::kModule, AgentEvent::kUserCommandFailed,
                AgentMessage(AgentMsg::kUserCommandFailed,
                             u"Execution of user command {0} failed. Error code: {1}"),
                args, 2);
        }
        return 1;
    }
    if (mode_ != UserCommandMode::kDatabase) {
        Variant args[] = {Variant::FromString(command_)};
        Processor::TraceMessage(
            2, AgentEvent::kModule, AgentEvent::kUserCommandDone,
            AgentMessage(AgentMsg::kUserCommandDone, u"Execution of user command succeeded: {0}"),
            args, 1);
    }
    ReportProgress(progress, 100);
    return Processor::BatchResult::Success;
}

int32_t UserCommandOperationImpl::Describe(String& text) {
    // What the user typed is shown as plain text, never as mark-up.
    const Variant args[] = {
        Variant::FromBool(command_.startsWith(String(u"*"))),
        Variant::FromString(Processor::ProtectMarkup(command_)),
        Variant::FromString(Processor::ProtectMarkup(parameters_)),
        Variant::FromString(Processor::ProtectMarkup(folder_)),
        Variant::FromBool(wait_),
    };
    text += Processor::FormatMessageText(
        AgentMessage(
            AgentMsg::kUserCommandDescription,
            u"<bold>Carrying out user command</bold><endl/><indent value=4>"
            u"{0,choice,0#|1#(Execute user command that is set as default)<endl/>}"
            u"Command: {1}<endl/>Parameters: {2}<endl/>Working directory: {3}<endl/>"
            u"{4,choice,0#Does not wait for the command to end|1#Waits for the command to end}"
            u"<endl/></indent>"),
        args, 5);
    return text.length();
}

}  // namespace

String AgentMessage(uint32_t n, const char16_t* fallback) {
    const char16_t* own = Processor::MessageText(n);
    return String(own && *own ? own : fallback);
}

bool ScriptBoolean(const String& value) {
    String lower(value);
    lower.toLower();
    return lower == String(u"1") || lower == String(u"on") || lower == String(u"true");
}

AutoRef<UserCommandOperation> CreateUserCommandOperation() {
    return AutoRef<UserCommandOperation>(
        static_cast<UserCommandOperation*>(new UserCommandOperationImpl));
}

int UserCommandScript::ProcessPair(const Processor::XmlElement& element, const std::string& key,
                                   const String& value) {
    UserCommandOperation& op = operation_;
    if (element.name == "command") {
        if (key == "enabled") {
            op.SetEnabled(ScriptBoolean(value));
        } else if (key == "mode") {
            if (value == String(u"backup"))
                op.SetMode(UserCommandMode::kBackup);
            else if (value == String(u"restore"))
                op.SetMode(UserCommandMode::kRestore);
            else if (value == String(u"dbase"))
                op.SetMode(UserCommandMode::kDatabase);
        } else if (key == "wait_for_end") {
            op.SetWaitForEnd(ScriptBoolean(value));
        } else if (key == "skip_result") {
            op.SetSkipResult(ScriptBoolean(value));
        } else if (key.empty()) {
            String command(value);
            command.trim();
            op.SetCommand(command);
            op.SetEnabled(!command.isEmpty());
        } else {
            return PR::NotMine;
        }
        return PR::Used;
    }
    if (element.name == "parameters" && key.empty()) {
        if (!value.isEmpty()) op.SetParameters(value);
        return PR::Used;
    }
    if (element.name == "work_directory" && key.empty()) {
        if (!value.isEmpty()) op.SetWorkingDirectory(value);
        return PR::Used;
    }
    return PR::NotMine;
}

bool UserCommandScript::Unparse(Processor::BaseScript& w) {
    UserCommandOperation& op = operation_;
    auto flag = [](bool b) { return String(b ? u"true" : u"false"); };
    Processor::XmlElement* e = w.OpenElement("command");
    if (!e) return false;
    if (!op.IsEnabled()) w.SetValue(e, "enabled", flag(false));
    const String command = op.GetCommand();
    if (!command.isEmpty()) {
        const int32_t mode = op.GetMode();
        w.SetValue(e, "mode",
                   String(mode == UserCommandMode::kRestore    ? u"restore"
                          : mode == UserCommandMode::kDatabase ? u"dbase"
                                                               : u"backup"));
        w.SetValue(e, "wait_for_end", flag(op.GetWaitForEnd()));
        w.SetValue(e, "skip_result", flag(op.GetSkipResult()));
        w.SetValue(e, "", command);
    }
    w.CloseElement(e, false);
    const String parameters = op.GetParameters();
    if (!parameters.isEmpty()) {
        e = w.OpenElement("parameters");
        w.SetValue(e, "", parameters);
        w.CloseElement(e, false);
    }
    const String folder = op.GetWorkingDirectory();
    if (!folder.isEmpty()) {
        e = w.OpenElement("work_directory");
        w.SetValue(e, "", folder);
        w.CloseElement(e, false);
    }
    return true;
}

}  // namespace Tessarin
