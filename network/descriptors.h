// Descriptor chores of starting outside programs.
#pragma once

namespace network {

// Closes every descriptor from first on. Async-signal-safe: for the child
// between fork and exec.
void CloseDescriptorsFrom(int first);

}  // namespace network
