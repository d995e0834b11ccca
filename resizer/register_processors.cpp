/*
 * Passes the call on to RegisterFATProcessors, the one registration made here.
 */
#include "resizer/register_processors.h"

#include "resizer/fat/fs_fat.h"

namespace resizer {

void RegisterProcessors() {
    RegisterFATProcessors();
}

}  // namespace resizer
