// The one place through which device nodes, /proc and /sys files, the kernel
// command line and outside programs are reached. A root folder (the
// environment variable PLATFORM_ROOT, or SetRoot) redirects every absolute
// host path under it, so that tests and the stand-ins of missing platform
// parts can run without touching the host.
#pragma once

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
    int status = -1;       // exit status, or 128 + signal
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
// PATH.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace Platform
