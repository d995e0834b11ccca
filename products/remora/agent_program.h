// What the agent program does around its run, with or without a screen:
// the command line's own options, the configuration ("/script:" or
// "/etc/config"), the time zone, what the operations call (the file-level
// archive, the backup and restore processes, the image engine's
// processors, the mount root), the disk-administration layer, and the
// run. The exit status is the run's result: 0 success, 2 cancelled, 1 any
// failure (a configuration or task that does not read included).
#pragma once

#include <string>
#include <vector>

#include "products/imager/bootable_agent/agent_run.h"
#include "products/imager/bootable_agent/remora_config.h"

namespace Remora {

struct ProgramOptions {
    std::string root;                // the platform root ("--root DIR"); empty: "/"
    std::vector<std::string> disks;  // image files as the disks ("--disk IMG")
    uint16_t port = 7654;            // "--port N" (0: any free port), for tests
    // Without images: the machine's own disks (the program on its screen)
    // or none (the stand-in, which must not reach this machine's disks).
    bool local_disks = false;
    std::vector<std::string> agent;  // everything else: the agent's own arguments
};

// Takes the program's options out of the command line; false (with a
// message) for a malformed one.
bool ParseOptions(int argc, char** argv, ProgramOptions& options);

// Reads the configuration and writes the time zone; false when a script
// named on the command line could not be read.
bool ReadConfiguration(const ProgramOptions& options, Tessarin::RemoraConfig& config);

// Installs what the operations call, opens the layer (over the images when
// given), runs the task and closes everything. The run's result.
// window: the program's progress window (none without a screen).
int RunTask(const ProgramOptions& options, Tessarin::RemoraConfig& config,
            Processor::AutoRef<Processor::Messenger> messenger = {},
            Tessarin::AgentRun::ProgressWindow window = {});

}  // namespace Remora
