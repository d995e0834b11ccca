/*
 * Asks a device node for its INQUIRY data and decides from it whether a device is connected.
 * ScsiInquiry tries SG_IO first and falls back to the older send-command request; both leave the
 * answer at offset 8 of the same buffer.
 */
#include "storage/scsi_inquiry.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "processor/platform.h"
#include "storage/linux_kernel.h"

namespace Scsi {

namespace {
constexpr unsigned long kScsiIoctlSendCommand = 1;
// The fifth byte is the allocation length, 36, which must agree with the transfer lengths given
// below.
const uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};
}  // namespace

bool sgInquiry(int fd, uint8_t* buffer) {
    if (!LinuxKernel::isKernel26()) return false;
    std::memset(buffer, 0, kInquiryBuffer);
    uint8_t sense[32] = {};
    uint8_t cmd[6];
    std::memcpy(cmd, kInquiry, sizeof cmd);
    sg_io_hdr_t h;
    std::memset(&h, 0, sizeof h);
    h.interface_id = 'S';
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.cmd_len = sizeof cmd;
    h.mx_sb_len = sizeof sense;
    h.dxfer_len = 36;
    h.dxferp = buffer + kInquiryData;
    h.cmdp = cmd;
    h.sbp = sense;
    h.timeout = 0;
    return ioctl(fd, SG_IO, &h) == 0;
}

bool ScsiInquiry(const std::string& path, uint8_t* buffer) {
    int fd = open(Platform::Path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = sgInquiry(fd, buffer);
    if (!ok) {
        // The older request takes two lengths, input (left 0) and output, then the command at
        // offset 8, where the answer overwrites it.
        std::memset(buffer, 0, kInquiryBuffer);
        uint32_t out_len = 36;
        std::memcpy(buffer + 4, &out_len, 4);
        std::memcpy(buffer + 8, kInquiry, sizeof kInquiry);
        ok = ioctl(fd, kScsiIoctlSendCommand, buffer) == 0;
    }
    close(fd);
    return ok;
}

// All three signs are needed for a no. Bytes 0x20, 0x80, any, 0x02 give false; with 0x00 as the
// first byte the answer is true.
bool AnswerShowsConnected(const uint8_t* q) {
    bool removable = (q[1] & 0x80) != 0;
    bool format_above_1 = (q[3] & 0x0f) > 1;
    bool qualifier_1 = (q[0] >> 5) == 1;
    return !(removable && format_above_1 && qualifier_1);
}

bool ScsiDeviceConnected(const std::string& path) {
    uint8_t buffer[kInquiryBuffer];
    // A device that cannot be asked counts as connected.
    if (!ScsiInquiry(path, buffer)) return true;
    return AnswerShowsConnected(buffer + kInquiryData);
}

}  // namespace Scsi
