/*
 * Attaches an image file as a loop device and checks what came back before handing out its path.
 * The constructor fills either error_ or path_; ok() looks at path_ alone, so a device counts as
 * good from that assignment on, even if the wait for the kernel runs out. Output runs the helper
 * program for that wait and serves other callers too.
 */
#include "loop_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "processor/platform.h"
#include "test_support.h"
#include "testkit/tools.h"

namespace T {

std::string LoopUnavailable() {
    if (getuid() != 0) return "loop devices need root";
    if (std::string why = TestSupport::MissingTool("losetup"); !why.empty()) return why;
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control";
    return "";
}

std::string Output(const std::vector<std::string>& argv) {
    Platform::RunOptions o;
    o.redirect_program = false;
    Platform::RunResult r = Platform::Run(argv, o);
    // A program that failed and one that printed nothing both give an empty string.
    if (!r.started || r.status != 0) return "";
    return r.out;
}

namespace {

TestSupport::LoopOptions Options(uint32_t sector_size, bool partscan) {
    TestSupport::LoopOptions o;
    o.sector_size = sector_size;
    o.partscan = partscan;
    return o;
}

}  // namespace

loop_device::loop_device(const std::string& image, uint32_t sector_size, bool partscan)
    : loop_(image, Options(sector_size, partscan)) {
    if (!loop_.Ok()) {
        error_ = loop_.Why();
        return;
    }
    const std::string& p = loop_.Device();
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        error_ = "losetup gave no block device: " + p;
        return;
    }
    path_ = p;
    major_ = int32_t(::major(st.st_rdev));
    minor_ = int32_t(::minor(st.st_rdev));
    // Let udev settle so that the partition nodes exist, and wait until the
    // kernel shows the device with its size.
    Output({"udevadm", "settle", "--timeout=5"});
    const std::string name = p.substr(5);
    // At most 500 rounds of 10 ms, about five seconds.
    for (int i = 0; i < 500; ++i) {
        std::ifstream size("/sys/class/block/" + name + "/size");
        uint64_t sectors = 0;
        std::ifstream parts("/proc/partitions");
        std::string text((std::istreambuf_iterator<char>(parts)), std::istreambuf_iterator<char>());
        // The space and the newline pin the whole name: loop1 must not match loop10 or loop1p1.
        if ((size >> sectors) && sectors > 0 && text.find(" " + name + "\n") != std::string::npos)
            break;
        usleep(10000);
    }
}

}  // namespace T
