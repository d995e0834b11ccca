// The program's life: the kernel command line's mode, then the application
// through init, create, run and shutdown. Shared by tessar and its
// stand-in.
#pragma once

namespace Tessar {

// The process status: 0 after the window closed, 1 with a message on
// standard error when the mode cannot run.
int RunProgram(int argc, char** argv);

}  // namespace Tessar
