// remora: the agent on the machine's own screen. It reads its task from
// "/script:" or "/etc/config", runs it while serving the remote peer on
// port 7654, and ends with the run's result as its status (0 success, 2
// cancelled, 1 failure). Without a framebuffer it stops at once (status 1):
// the screen-less agent is remora-standin.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "processor/platform.h"
#include "processor/resources/program_resources.h"
#include "products/remora/ts_demon_app.h"
#include "resources/remora_catalogue.h"

// "remora.msg" (loaded before main) and "remora.xml", from the archive
// "remora.dat" beside the program.
PROCESSOR_PROGRAM_RESOURCES("remora", Resources::kRemoraMessageCount);

namespace {

bool HasFramebuffer() {
    for (const char* name : {"/dev/fb0", "/dev/fb/0", "/devfs/fb/0"}) {
        const int fd = ::open(Platform::Path(name).c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Remora::ProgramOptions options;
    if (!Remora::ParseOptions(argc, argv, options)) return 1;
    options.local_disks = true;
    if (!options.root.empty()) Platform::SetRoot(options.root);
    if (!HasFramebuffer()) {
        std::fprintf(stderr,
                     "remora: no framebuffer (/dev/fb0): the video mode cannot be set; "
                     "remora-standin runs the agent without a screen\n");
        return 1;
    }
    int32_t result = Tessarin::RunResult::kFailed;
    {
        TsDemonApp app;
        if (app.initAgent(argc, argv, options)) result = app.runAgent();
        app.exit(result);
    }
    return result;
}
