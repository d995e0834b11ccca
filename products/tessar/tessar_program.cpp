#include "products/tessar/tessar_program.h"

#include <cstdio>

#include "products/tessar/dod_aviza_app.h"
#include "products/tessar/kernel_command_line.h"
#include "toolkit/fx_root_window.h"

namespace Tessar {

int RunProgram(int argc, char** argv) {
    const StartRequest request = ReadKernelStartRequest();
    if (request.mode == StartRequest::Mode::Refused) {
        std::fprintf(stderr, "tessar: %s\n", request.why.c_str());
        return 1;
    }
    if (request.mode == StartRequest::Mode::Prepare) {
        std::fprintf(stderr,
                     "tessar: the kernel command line asks for the preparation step of a "
                     "restored system, which this build does not have; nothing was written\n");
        return 1;
    }
    // The screen's root window and window frames, before the application
    // makes its root.
    FXRootWindow::installDesktop();
    DodAvizaApp app;
    app.init(argc, argv);
    app.create();
    const int status = app.run();
    app.shutdown();
    return status;
}

}  // namespace Tessar
