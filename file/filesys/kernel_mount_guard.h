// A volume the kernel holds mounted is changed only through the kernel: a
// second writer beside it (our drivers writing the same sectors) corrupts
// it. The drivers ask (storage's kernel_mount_over) before their first
// change and refuse with this.
#pragma once

#include <string>

namespace FileSys {

// The refusal (0x4000c, read-only) of a change to a volume the kernel holds
// mounted at mount_point.
[[noreturn]] void RefuseKernelMounted(const std::string& mount_point);

}  // namespace FileSys
