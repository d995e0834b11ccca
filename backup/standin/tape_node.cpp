/*
 * Makes the device node that stands for a tape drive and builds the INQUIRY bytes for its path, so
 * a lookup needs no real device; the two functions share only kTapeNode.
 */
#include "backup/standin/tape_node.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/scsi_inquiry.h"

namespace backupmedia::standin {

std::string MakeTapeNode(const std::string& root) {
    // Tested first so that the caller gets this reason, not a bare errno text.
    if (::geteuid() != 0) return "making a device node (mknod) needs root";
    ::mkdir((root + "/dev").c_str(), 0755);
    // Also reports a dev folder that could not be made, since the mkdir result is ignored.
    if (::mknod((root + kTapeNode).c_str(), S_IFCHR | 0600, makedev(9, 128)) != 0)
        return std::string("the kernel refuses device nodes here (mknod): ") + std::strerror(errno);
    return "";
}

bool TapeInquiry(const std::string& path, uint8_t* buffer) {
    if (path != kTapeNode) return false;
    const std::string text = "QUANTUM ULTRIUM-HH7     Q7A ";
    uint8_t* data = buffer + Scsi::kInquiryData;
    data[0] = 0x01;  // sequential-access device
    // Counts the bytes after byte 4: 28 of text + 8 before it - 5 = 31.
    data[4] = uint8_t(text.size() + 8 - 5);
    std::memcpy(data + 8, text.data(), text.size());
    return true;
}

}  // namespace backupmedia::standin
