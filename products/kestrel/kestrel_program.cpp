/*
 * Starts the restore program on a framebuffer: the desktop is installed before the application
 * object is made, and the processors are registered before its init. Without a framebuffer it
 * prints a message to stderr and returns a failure status instead.
 */
#include "products/kestrel/kestrel_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "processor/diskadm/da_engine_processor.h"
#include "processor/platform.h"
#include "products/imager/rescuecd/restore/kestrel_texts.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"
#include "toolkit/fx_root_window.h"

namespace Kestrel {

void InstallProcessors() {
    resizer::RegisterNoFSProcessor();
    resizer::RegisterProcessors();
    resizer::RegisterLinuxProcessors();
    DaProcessor::InstallEnginePartitionProcessor();
}

bool HasFramebuffer() {
    for (const char* name : {"/dev/fb0", "/dev/fb/0"}) {
        // Opening for reading and writing tests access as well as existence, so a device that
        // denies either counts as absent.
        const int fd = ::open(Platform::Path(name).c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

int RunRestore(RestoreApp& app, int argc, char** argv) {
    InstallProcessors();
    app.init(argc, argv);
    app.create();
    // The run's status is held over the shutdown and becomes the result.
    const int status = app.run();
    app.shutdown();
    return status;
}

int RunProgram(int argc, char** argv) {
    if (!HasFramebuffer()) {
        std::string text;
        Text(Msg::NoScreen).str().toUTF8String(text);
        std::fprintf(stderr, "kestrel: %s\n", text.c_str());
        return Status::Failed;
    }
    FXRootWindow::installDesktop();
    RestoreApp app;
    return RunRestore(app, argc, argv);
}

}  // namespace Kestrel
