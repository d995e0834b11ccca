// A command the user configured to run before or after a backup, as a step
// of a batch, with its key/value script.
//
// Rules:
// - The command names one program, started without a shell (the
//   child-process operation); the parameters text is cut into words by
//   splitArguments and each word is one argument. A configured command is
//   outside input run as root: nothing of it is ever expanded or run by a
//   shell.
// - A failed start or (unless skip result is set) a failed exit status
//   fails the step with message 818; a run that did not fail writes 822.
//   In database mode (2) neither is written.
// - Reading the script: the attributes of "command" come before its text,
//   so the text decides whether the command is enabled (a non-empty command
//   is); boolean values are "1", "on" or "true" in any case.
#pragma once

#include <cstdint>
#include <string>

#include "processor/batch/batch.h"
#include "processor/batch/script.h"
#include "processor/batch/spawn_operation.h"
#include "processor/interface_ids.h"

namespace Tessarin {

namespace UserCommandMode {
constexpr int32_t kBackup = 0;
constexpr int32_t kRestore = 1;
constexpr int32_t kDatabase = 2;
}  // namespace UserCommandMode

class UserCommandOperation : public virtual Processor::Operation {
    PROCESSOR_INTERFACE(UserCommandOperation, Processor::IID::TessarinUserCommandOperation,
                        Operation)
public:
    virtual Processor::String GetCommand() = 0;
    virtual void SetCommand(const Processor::String& command) = 0;
    virtual Processor::String GetParameters() = 0;
    virtual void SetParameters(const Processor::String& parameters) = 0;
    virtual Processor::String GetWorkingDirectory() = 0;
    virtual void SetWorkingDirectory(const Processor::String& folder) = 0;
    virtual Processor::String GetName() = 0;
    virtual void SetName(const Processor::String& name) = 0;
    virtual void SetWaitForEnd(bool wait) = 0;
    virtual bool GetWaitForEnd() = 0;
    virtual void SetSkipResult(bool skip) = 0;
    virtual bool GetSkipResult() = 0;
    virtual int32_t GetMode() = 0;
    virtual void SetMode(int32_t mode) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    // Mode, command, parameters, wait for end, working folder and skip
    // result of the other (not its name or whether it is enabled).
    virtual void CopySettings(UserCommandOperation& other) = 0;
};

Processor::AutoRef<UserCommandOperation> CreateUserCommandOperation();

class UserCommandScript : public Processor::PairProcessor {
public:
    explicit UserCommandScript(UserCommandOperation& operation) : operation_(operation) {}
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;
    bool Unparse(Processor::BaseScript& writer) override;

private:
    UserCommandOperation& operation_;
};

// "1", "on" or "true" in any case.
bool ScriptBoolean(const Processor::String& value);

// Trace events of the agent's operations (module 100).
namespace AgentEvent {
constexpr uint32_t kModule = 100;
constexpr uint32_t kUserCommandFailed = 133;
constexpr uint32_t kUserCommandDone = 134;
constexpr uint32_t kCheckCorrected = 135;
constexpr uint32_t kCheckFailed = 136;
constexpr uint32_t kCheckNotRun = 137;
}  // namespace AgentEvent

namespace AgentMsg {
constexpr uint32_t kOperationStarted = 888;   // "Pending operation {0} started: ..."
constexpr uint32_t kUserCommandFailed = 818;  // "Execution of user command {0} failed. ..."
constexpr uint32_t kUserCommandDone = 822;    // "Execution of user command succeeded: {0}"
constexpr uint32_t kUserCommandDescription = 1059;
constexpr uint32_t kCheckTitle = 2979;        // "Check partition"
constexpr uint32_t kCheckDescription = 2981;  // "Checking of the restored partition ..."
}  // namespace AgentMsg

// Catalogue entry n, or the fallback when the catalogue has none.
Processor::String AgentMessage(uint32_t n, const char16_t* fallback);

}  // namespace Tessarin
