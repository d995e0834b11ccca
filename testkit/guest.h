// A real kernel as judge and fixture maker: a shell script run in a small
// virtual machine that boots Debian's own kernel (QEMU, software emulation;
// no hardware acceleration is needed) with an initramfs of busybox and the
// file-system drivers this machine's kernel lacks (vfat, jfs, reiserfs,
// isofs, udf; ext4 and loop too). The boot files are made once from the
// packages that scripts/setup.sh fetches into a cache folder
// (TESTKIT_GUEST_CACHE, by default /var/cache/tessar-guest) by
// testkit/guest/build_guest.py.
//
// The disks are the image files given, as virtio disks in their order:
// /dev/vda, /dev/vdb, ... (whose queues notify on every request: the
// event index lost wake-ups under emulation). The script runs
// as root under busybox sh in /tmp of the guest's memory; what it prints
// (standard output and error) and its exit status come back. A boot takes
// seconds under emulation, so a test suite batches its checks into one
// run. A suite that boots the guest is named "...Guest": it gets the CTest
// labels "integration" and "kernel" (cmake/Subsystem.cmake), which only the
// x86_64 stage runs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace TestSupport {

struct GuestDisk {
    std::string image;      // a raw image file
    bool writable = false;  // else the guest sees a read-only disk
};

struct GuestRun {
    bool started = false;    // the emulator ran
    bool exited = false;     // the script ran to its end: status is its exit status
    bool timed_out = false;  // stopped at the time limit
    int status = -1;
    std::string output;   // what the script printed
    std::string console;  // the kernel's console, for a failure message
    std::string error;    // why the emulator could not be started
};

// Empty when the emulator and the guest's packages can be had, else what is
// missing. Makes the boot files on first use.
std::string MissingGuest();
// Marks the running test skipped, naming what is missing, and answers
// false; a guest whose packages are there but whose boot files cannot be
// made fails the test instead.
bool RequireGuest();

// Boots the guest, runs the script and stops the guest. The machine is
// stopped at the time limit (timed_out). A script that stops the machine
// itself (echo b > /proc/sysrq-trigger) leaves exited false. The emulated
// machine runs without hardware help: the longest scripts take about 180 s
// on a quiet machine and more beside a full test run, so the limit stands
// well under the test run's 600-s default but far above that.
GuestRun RunInGuest(const std::string& script, const std::vector<GuestDisk>& disks,
                    std::chrono::seconds limit = std::chrono::seconds(480));

// For a failure message: the output and, when the script did not end, the
// kernel's last console lines.
std::string Describe(const GuestRun& run);

}  // namespace TestSupport

// In a test body: skips and leaves the body when the guest cannot be had.
#define REQUIRE_GUEST()                             \
    do {                                            \
        if (!::TestSupport::RequireGuest()) return; \
    } while (0)
