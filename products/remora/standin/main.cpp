// remora-standin: the agent without a screen, over a platform root of its
// own (its "/etc/config" and storage folder) and image files as its disks:
//
//   remora-standin [--root DIR] [--disk IMG]... [--port N] [/script:TASK]
//
// The time zone a configuration sets is printed, not written: writing it
// would change this machine's kernel. The exit status is the run's result
// (0 success, 2 cancelled, 1 failure).
#include <cstdio>

#include "processor/resources/program_resources.h"
#include "products/remora/agent_program.h"
#include "resources/remora_catalogue.h"

// The agent's own catalogue and settings ("remora.msg", "remora.xml"), from
// the archive "remora-standin.dat" beside the program.
PROCESSOR_PROGRAM_RESOURCES("remora", Resources::kRemoraMessageCount);

int main(int argc, char** argv) {
    Remora::ProgramOptions options;
    if (!Remora::ParseOptions(argc, argv, options)) return 1;
    Tessarin::SetTimeZoneWriter([](int32_t west, int32_t daylight) {
        std::printf("remora: time zone %d minutes west, daylight %d (not written here)\n",
                    int(west), int(daylight));
        return true;
    });
    Tessarin::RemoraConfig config;
    if (!Remora::ReadConfiguration(options, config)) return 1;
    return Remora::RunTask(options, config);
}
