// The registration of the file-system processors that the imaging
// programs handle (a program handles only the types it registered; the
// whole-volume processor is registered by the disk administration).
#pragma once

namespace resizer {

// Enters the processors of the imaging programs in ResizerFactoryTable.
void RegisterProcessors();
// Whether RegisterProcessors has run in this process.
bool ProcessorsRegistered();

}  // namespace resizer
