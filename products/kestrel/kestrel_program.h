// The restore program's life: the screen is looked for first (the toolkit
// stops the process when it cannot set a video mode), then the
// application through init, create, run and shutdown. Shared by kestrel
// and its stand-in.
#pragma once

#include "products/imager/rescuecd/restore/restore_app.h"

namespace Kestrel {

// The file-system processors of the image engine and the layer's
// partition processor: the restore copies each partition through them
// (sector by sector for a file system none of them knows).
void InstallProcessors();

// True when the framebuffer device opens.
bool HasFramebuffer();

// The process status of the application's run (0 restored, 1 failed,
// 2 cancelled).
int RunRestore(RestoreApp& app, int argc, char** argv);

// kestrel itself: 1 with the video-mode message when there is no screen.
int RunProgram(int argc, char** argv);

}  // namespace Kestrel
