// The program's life: the kernel command line's mode, then the application
// through init, create, run and shutdown. Shared by tessar and its
// stand-in.
#pragma once

#include <cstdint>

namespace Tessar {

struct StartRequest;

// The process status: 0 after the window closed, 1 with a message on
// standard error when the mode cannot run.
int RunProgram(int argc, char** argv);

// The Flitback mode that the kernel command line asked for, once the screen
// is up: the job's number (0 success), after one message box. computer: the
// layer's computer that stands for the machine (0: the local one).
int RunFlitback(const StartRequest& request, int argc, char** argv, uintptr_t computer = 0);

}  // namespace Tessar
