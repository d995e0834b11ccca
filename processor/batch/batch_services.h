// What scripts, progress and batches need of the operation contexts and of
// the process identity: the message sink of operations and the process's
// identifier text.
#pragma once

#include "processor/messenger.h"
#include "processor/process_identity.h"
