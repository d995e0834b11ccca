// The registrations of the file-system processors that a program handles:
// a program enters only the types it calls these for, and treats every
// other volume sector by sector.
#pragma once

namespace resizer {

// The processors of the interactive imaging program and of the
// preparation program, with the whole-volume processor (type 0) that
// images and restores a volume without a file system; may run any number
// of times.
void RegisterProcessors();

// The processors only the preparation program and the image tool handle
// (JFS, XFS, Reiser4), with the whole-volume processor; may run any
// number of times.
void RegisterLinuxProcessors();

// Whether RegisterProcessors has run in this process.
bool ProcessorsRegistered();

}  // namespace resizer
