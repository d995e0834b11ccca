// The one place through which device nodes, /proc and /sys files, the kernel
// command line and outside programs are reached. A root folder (the
// environment variable PLATFORM_ROOT, or SetRoot) redirects every absolute
// host path under it, so that tests and the stand-ins of missing platform
// parts can run without touching the host.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

void SetRoot(std::string root);
std::string Root();
// The path to use for an absolute host path ("/proc/partitions").
std::string Path(std::string_view host_path);

struct RunResult {
    bool started = false;  // false: the program could not be started
    int status = -1;       // exit status, or 128 + signal; 127 when not started
    std::string out;
    std::string err;
};

struct RunOptions {
    const std::string* input = nullptr;  // fed to standard input
    std::vector<std::string> env;        // extra NAME=value entries
    bool redirect_program = true;        // look the program up under the root
};

// Starts a program with an argument vector (never a shell line), waits for it
// and collects its output. argv[0] is an absolute path or a name found on
// PATH. A program that cannot be executed is not started (the launcher's
// report, not an exit status, tells).
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The launcher of every outside program: fork and exec with an argument
// vector, never a shell line. In the child the signal mask is emptied,
// SIGPIPE gets its default action back, the descriptors asked for are
// placed and every other descriptor is closed before exec (so nothing the
// process holds leaks into the program, close-on-exec or not).
struct LaunchSpec {
    // The file executed: a path (taken as it is: the caller redirects it
    // under the root), or a name without '/' looked up on PATH.
    std::string program;
    // The program's argument vector, passed as it is (argv[0] included).
    std::vector<std::string> argv;
    // NAME=value entries: added to this process's environment, or the
    // whole environment when inherit_environment is false.
    std::vector<std::string> env;
    bool inherit_environment = true;
    // The child's standard input, output and error output: -1 gives
    // /dev/null; the same descriptor may serve several.
    int stdio[3] = {-1, -1, -1};
    // One further descriptor handed over at the number extra_target (above
    // 2), or none (-1).
    int extra_fd = -1;
    int extra_target = -1;
    // True: an exec failure comes back from Launch as -1 with the exec's
    // error in errno, told apart from a program that exits with 127 itself.
    // False: the child exits with status 127, as a shell would.
    bool report_exec_failure = true;
    // Entered before exec; when it cannot be, the start fails as an exec
    // failure does (errno from chdir).
    std::string working_directory;
    // The program leads a process group of its own, so that a stop can
    // signal it with everything it started (kill(-pid, ...)).
    bool new_process_group = false;
    // The program leads a session of its own, with its standard input (a
    // pseudo-terminal's slave) as its controlling terminal; implies a group
    // of its own.
    bool terminal_session = false;
};

// Starts the program; its process id, or -1 with errno set. The caller's
// descriptors named in the launch description stay open (close them after
// the start).
pid_t Launch(const LaunchSpec& spec);
// Waits for a launched child, retrying on interruption: its wait status, or
// -1 when it cannot be waited for.
int WaitChild(pid_t child);
// The file to execute for a program: a name holding '/' is taken under the
// platform root; a bare name is looked up in the folders of PATH (or the
// usual system folders when PATH is not set), each under the platform root.
// Empty when there is no such executable file. No shell is involved.
std::string FindProgram(const std::string& name);
// A field of the kernel's mount tables (/proc/self/mountinfo, /proc/mounts)
// with its octal escapes undone ("\040" is a blank).
std::string UnescapeMountField(const std::string& field);
// Closes every descriptor from first on. Async-signal-safe.
void CloseDescriptorsFrom(int first);

// For its lifetime SIGPIPE is blocked in the calling thread: a write to a
// pipe whose reading program has ended fails with EPIPE instead of ending
// this process. A SIGPIPE that became pending meanwhile is dropped at the
// end. The one way this system deals with SIGPIPE: no library changes the
// process-wide disposition.
class PipeSignalBlock {
public:
    PipeSignalBlock();
    ~PipeSignalBlock();
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t old_;
};

}  // namespace Platform
