/*
 * Builds a message that names the mount point and throws it as a read-only error, so control never
 * returns.
 */
#include "file/filesys/kernel_mount_guard.h"

#include "file/filesys/errors.h"

namespace FileSys {

void RefuseKernelMounted(const std::string& mount_point) {
    const std::string what = "volume mounted by the kernel at " + mount_point +
                             "; it is changed only through the kernel";
    throw Common::Error(COMMON_HERE, Processor::Err::ReadOnly, what.c_str());
}

}  // namespace FileSys
