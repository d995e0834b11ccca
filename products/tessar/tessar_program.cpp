#include "products/tessar/tessar_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "processor/platform.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/tessar/dod_aviza_app.h"
#include "products/tessar/kernel_command_line.h"
#include "recovery/flitback/app/flitback_app.h"
#include "toolkit/fx_root_window.h"

namespace Tessar {

namespace {

// The toolkit stops the process when it cannot set a video mode, so the
// device is looked for first.
bool HasFramebuffer() {
    for (const char* name : {"/dev/fb0", "/dev/fb/0"}) {
        const int fd = ::open(Platform::Path(name).c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

}  // namespace

int RunFlitback(const StartRequest& request, int argc, char** argv, uintptr_t computer) {
    FlitbackApp app;
    app.init(argc, argv);
    // The kernel command line, read before, wins over the arguments.
    app.setRequest(request.index, request.file,
                   request.hasVolumes ? std::optional<std::string>(request.volumes) : std::nullopt);
    app.create();
    if (computer) app.useEmulatedComputer(computer);
    const int status = app.run();
    app.shutdown();
    return status;
}

int RunProgram(int argc, char** argv) {
    const StartRequest request = ReadKernelStartRequest();
    if (request.mode == StartRequest::Mode::Refused) {
        std::fprintf(stderr, "tessar: %s\n", request.why.c_str());
        return 1;
    }
    if (!HasFramebuffer()) {
        std::fprintf(stderr,
                     "tessar: no framebuffer (/dev/fb0): the screen cannot be opened; "
                     "tessar-standin runs the program on a stand-in screen\n");
        return 1;
    }
    // The screen's root window and window frames, before the application
    // makes its root.
    // What the archive operations need (the image engine among them),
    // taken back after the application is gone.
    RunSetup::OperationsInstalled installed;
    FXRootWindow::installDesktop();
    if (request.mode == StartRequest::Mode::Prepare) return RunFlitback(request, argc, argv);
    DodAvizaApp app;
    app.init(argc, argv);
    app.create();
    const int status = app.run();
    app.shutdown();
    return status;
}

}  // namespace Tessar
