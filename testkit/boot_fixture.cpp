/*
 * Makes loader files that carry a chosen name and boots images through a Python runner, whose
 * key=value output lines become the result's fields. Call RequireFirmware before FirmwareBoot: it
 * skips the case when a tool is absent, whereas a runner ending with nonzero status counts as a
 * failure.
 */
#include "testkit/boot_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "testkit/tools.h"

namespace TestSupport {

namespace {

constexpr uint8_t kLoader[] = {
#include "testkit/boot/boot_test_loader.inc"
};
// Where the loader keeps the name it reports.
constexpr size_t kLoaderNameField = 0x100;
constexpr size_t kLoaderNameRoom = 16;

}  // namespace

std::vector<uint8_t> TestLoader(const std::string& name) {
    std::vector<uint8_t> bytes(kLoader, kLoader + sizeof kLoader);
    EXPECT_LT(name.size(), kLoaderNameRoom) << name;
    // EXPECT_LT records a failure but does not return, so the copy itself stops at 15 bytes. No
    // terminator is written; the bytes after the name stay the loader's own.
    std::memcpy(bytes.data() + kLoaderNameField, name.data(),
                std::min(name.size(), kLoaderNameRoom - 1));
    return bytes;
}

bool RequireFirmware() {
    if (!RequireTools({"qemu-system-i386", "python3"})) return false;
    if (access("/usr/share/seabios/bios-256k.bin", R_OK) != 0 &&
        access("/usr/share/seabios/bios.bin", R_OK) != 0) {
        Skip("the emulator's firmware (SeaBIOS, package seabios) is not installed");
        return false;
    }
    return true;
}

FirmwareBootResult FirmwareBoot(const std::string& image, bool floppy,
                                const std::string& screen_text) {
    std::vector<std::string> argv = {
        "python3", std::string(PROJECT_SOURCE_DIR) + "/testkit/guest/firmware_boot.py", image,
        "--timeout", "60"};
    if (floppy) argv.push_back("--floppy");
    if (!screen_text.empty()) {
        argv.push_back("--screen-text");
        argv.push_back(screen_text);
    }
    const Platform::RunResult r = RunTool(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    FirmwareBootResult b;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // rfind from position 0 matches only a prefix: "status=33" yields "33". An absent key
        // leaves its field empty.
        if (line.rfind("status=", 0) == 0) b.status = line.substr(7);
        if (line.rfind("debugcon=", 0) == 0) b.debugcon = line.substr(9);
        if (line.rfind("screen=", 0) == 0) b.screen = line.substr(7);
    }
    return b;
}

}  // namespace TestSupport
