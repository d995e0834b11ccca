// A whole file copied from one directory into another, in steps of 1 MiB.
#pragma once

#include "processor/error.h"

class i_dir;
class o_dir;

namespace Flitback {

// The target is opened for writing (created when missing), written from
// its start and cut to the copied length, so a longer earlier content
// leaves no tail behind. A read error of the source is the result as well
// as a write error of the target: a copy that ended short never passes for
// a whole one. Results: 0x40007 without a directory; a directory's last
// error when a file cannot be opened or created; 0x40006 without a buffer.
Common::Error CopyFileBetweenDirectories(i_dir* source, const char16_t* source_name, o_dir* target,
                                         const char16_t* target_name);

}  // namespace Flitback
