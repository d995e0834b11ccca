// What the boot cases share: the test loader that a boot sector of ours
// starts (it reports on the emulator's debug console under which name it was
// started, with which drive, and whether its last sector came along, then
// ends the emulator through the exit port), and a boot of a disk or floppy
// image by SeaBIOS in qemu-system-i386 through guest/firmware_boot.py.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// The loader's bytes with the name it reports (NTLDR, BOOTMGR, IO.SYS, ...),
// as a file goes into a root folder under that name.
std::vector<uint8_t> TestLoader(const std::string& name);

// Skips the case naming what is missing unless qemu-system-i386, python3
// and the emulator's firmware are there; true when all are.
bool RequireFirmware();

struct FirmwareBootResult {
    std::string status;    // the exit port's status, or "timeout"
    std::string debugcon;  // what went to port 0xE9, line ends as "\n"
    std::string screen;    // the text screen, when screen_text was asked for
};

// The exit status of the emulator when the test loader ended it.
inline constexpr const char* kLoaderExit = "33";
// What the loader reports when a boot sector started it as NTLDR from the
// first hard disk with the whole file loaded.
inline constexpr const char* kNtldrReached = "NTLDR reached, DL=80, whole file\\n";

// Boots the image (a hard disk, or with floppy the first floppy drive) and
// waits for the exit port or, with screen_text, for that text on the
// screen; a failure of the runner itself is a test failure.
FirmwareBootResult FirmwareBoot(const std::string& image, bool floppy = false,
                                const std::string& screen_text = std::string());

}  // namespace TestSupport
