// The process-wide time-zone flag: set once a program has written the
// system's time zone itself (the agent does, from its configuration). The
// times that images store are then taken as they stand: the zone they were
// stamped in is the one the program set, so the zone of the process's own
// C library (most often none on a boot medium) must not shift them again.
#pragma once

#include <cstdint>

// Any value but 0 sets the flag; 0 clears it.
void SetTimeZoneFlag(uint8_t on);
bool TimeZoneFlag();
