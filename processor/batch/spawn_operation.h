// A child process as a step of a batch: an outside program started with an
// argument vector, its standard input fed, its output and error output
// handed to a callback as they arrive, waited for or left running, stopped
// on cancel, and judged by its exit status.
//
// Rules:
// - No shell is ever involved. The command names the program (a path, taken
//   under the platform root, or a bare name looked up in PATH the same way);
//   each argument reaches it as one word, exactly as given: blanks, quotes,
//   ";", "|", "$(...)" and the like are plain characters.
// - Everything the child needs is prepared before the fork; every
//   descriptor of this process is close-on-exec and the child closes all but
//   0, 1 and 2 before exec, so no disk, socket or peer connection leaks in.
// - The child leads its own process group. A stop with kill sends the group
//   SIGTERM and, when anything of it is still there after 5 seconds,
//   SIGKILL: a program's own children end with it.
// - The reader threads end at the end of their output (or, after a kill, as
//   soon as what is left has been read) and are joined, never cancelled. A
//   run that waits therefore ends when the program has ended and its output
//   has: a process it left running with the output open keeps the run
//   waiting until a cancel.
// - A run that waits gives the program an input that ends at once (nobody
//   can write while the run waits); input is for a program started without
//   waiting, ended by CloseInput.
// - A program that cannot be started (not found, not executable, its
//   working directory missing) fails the run, also with skip result: skip
//   result leaves the exit status unjudged, it never turns a program that
//   did not run into a success.
// - A link ("http://", "mailto:", "file:", "execute://", or a name ending in
//   "pdf") is never run as a program: it goes to the link opener hook; with
//   none installed the run fails with a trace.
// - Without a callback, a run that waits still drains the output (a child
//   must never block on a full pipe while the run waits for it); one that
//   does not wait leaves the output to ReadOutput.
// - Bytes of the child's output become characters 0 to 255, one each; input
//   text is written as the low 8 bits of each unit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "processor/batch/batch.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/string.h"

namespace Processor {

class SpawnOperationCallback : public virtual Interface {
    PROCESSOR_INTERFACE(SpawnOperationCallback, IID::SpawnOperationCallback)
public:
    // The text of one read (at most 1024 characters); from_error tells the
    // error output. Called on the reader threads, the two possibly at the
    // same time; it must not stop the operation itself.
    virtual void Output(const String& text, bool from_error) = 0;
};

class SpawnOperation : public virtual Operation {
    PROCESSOR_INTERFACE(SpawnOperation, IID::SpawnOperation, Operation)
public:
    virtual void SetCommand(const String& command) = 0;
    virtual void SetWorkingDirectory(const String& folder) = 0;
    virtual void AddArgument(const String& argument) = 0;
    virtual void ClearArguments() = 0;
    virtual void SetWaitForEnd(bool wait) = 0;
    virtual bool GetWaitForEnd() = 0;
    // Two flags kept for callers that set them; the run does not read them.
    virtual void SetFirstFlag(bool value) = 0;
    virtual bool GetFirstFlag() = 0;
    virtual void SetSecondFlag(bool value) = 0;
    virtual bool GetSecondFlag() = 0;
    virtual void SetSkipResult(bool skip) = 0;
    virtual bool GetSkipResult() = 0;
    // Standard input and output on a pseudo-terminal instead of two pipes.
    virtual void SetTerminalMode(bool terminal) = 0;
    // Writes to the child's standard input while it is open; false when it
    // is closed or the child no longer reads.
    virtual bool WriteInput(const String& text) = 0;
    // Ends the child's standard input.
    virtual void CloseInput() = 0;
    // One read of at most max_bytes of the child's standard output, each
    // byte one character; empty at the end of the output. Only an operation
    // made without a callback and run without waiting leaves its output to
    // this read (otherwise a reader thread takes it, and this answers
    // false). False too when the output is closed or a stop with kill came.
    // One reading thread at a time; a stop closes the output after it.
    virtual bool ReadOutput(String& text, uint32_t max_bytes) = 0;
    // Waits for the child (after killing its group when kill is set), joins
    // the readers and closes the descriptors.
    virtual void Stop(bool kill) = 0;
    // The exit status of the child that ended: 0 to 255, or -1 when it
    // ended by a signal, could not be waited for or was never started.
    virtual int32_t GetExitStatus() = 0;
    // The child's process id while started, else 0.
    virtual pid_t GetProcessId() = 0;
    // The callback is not called any more (waits for a call under way).
    virtual void ForgetCallback() = 0;
};

// A new operation whose output goes to callback (none: discarded). The
// callback is not owned: its owner calls ForgetCallback (or stops the
// operation) before it goes.
AutoRef<SpawnOperation> CreateSpawnOperation(SpawnOperationCallback* callback);

// The opener of links; true when it opened the link.
using LinkOpener = bool (*)(const String& link, const std::vector<String>& arguments);
void SetLinkOpener(LinkOpener opener);
bool IsLinkCommand(const String& command);

// Starts the program (argv[0], found as SpawnOperation finds its command)
// detached from this process's descriptors: standard input, output and
// error on /dev/null, nothing else open. The child's process id, or -1 when
// it could not be started.
pid_t RunDetached(const std::vector<std::string>& argv);
// Waits for a child, retrying when interrupted: its exit status (0 to 255),
// or -1 when the wait failed or the child ended by a signal.
int WaitForExit(pid_t child);
// Both: -1 when the start failed, else the exit status.
int RunAndWait(const std::vector<std::string>& argv);

// Catalogue entries and trace codes of the child-process operation (module 1).
namespace SpawnMsg {
constexpr uint32_t kStartFailed = 1028;      // "Failed to run a child process."
constexpr uint32_t kInvalidArgument = 1029;  // "At least one of execution arguments ..."
constexpr uint32_t kExited = 1442;           // "Child process has exited with code {0}"
constexpr uint32_t kSystemError = 2154;      // "System error: {0}"
}  // namespace SpawnMsg
namespace SpawnCode {
constexpr uint32_t kStart = 1015;
constexpr uint32_t kInputPipe = 1017;
constexpr uint32_t kOutputPipe = 1019;
constexpr uint32_t kInvalid = 1022;
constexpr uint32_t kExited = 1024;
constexpr uint32_t kFork = 1025;
constexpr uint32_t kLink = 1026;
}  // namespace SpawnCode

}  // namespace Processor
