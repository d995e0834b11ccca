#include "testkit/guest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

#ifndef TESTKIT_GUEST_BUILDER
#error "TESTKIT_GUEST_BUILDER names testkit/guest/build_guest.py"
#endif

namespace TestSupport {
namespace {

constexpr const char* kEmulator = "qemu-system-x86_64";
constexpr const char* kExitMark = "@@guest-exit ";
// Every disk of the guest, the script's too, is a virtio disk whose queue
// notifies on every request and completion (no event index): with the
// index, a kernel's bursts of small read-ahead reads (a reiserfs mount's
// journal scan) lost their wake-up now and then under emulation, some
// thirty reads stayed in flight for good and the mount waited for ever
// (most boots of the reiserfs case, beside a loaded machine).
void AddDisk(std::vector<std::string>& argv, const std::string& file, bool writable) {
    const std::string id = "disk" + std::to_string(argv.size());
    argv.push_back("-drive");
    argv.push_back("file=" + file + ",format=raw,if=none,id=" + id + ",cache=writeback" +
                   (writable ? "" : ",readonly=on"));
    argv.push_back("-device");
    argv.push_back("virtio-blk-pci,drive=" + id + ",event_idx=off");
}

std::string CacheDir() {
    const char* set = getenv("TESTKIT_GUEST_CACHE");
    return set && *set ? set : "/var/cache/tessar-guest";
}

// The boot files' folder, or what is missing (skip) or wrong (failure).
struct BootFiles {
    std::string dir;
    std::string missing;
    std::string broken;
};

const BootFiles& Boot() {
    static BootFiles files;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!HaveTool(kEmulator)) {
            files.missing = MissingTool(kEmulator);
            return;
        }
        if (!HaveTool("python3")) {
            files.missing = MissingTool("python3");
            return;
        }
        const Platform::RunResult r = RunTool({"python3", TESTKIT_GUEST_BUILDER, CacheDir()});
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        if (r.started && r.status == 0) {
            files.dir = out;
        } else if (r.started && r.status == 3) {
            files.missing = out;
        } else {
            files.broken = "the guest's boot files could not be made: " + out + r.err;
        }
    });
    return files;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program with its standard error in the file given, killing it
// at the deadline; answers its wait status, or -1 when it could not be
// started.
int RunUntil(const std::vector<std::string>& argv, std::chrono::steady_clock::time_point deadline,
             const std::string& err_path, bool& timed_out) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) return status;
        if (w < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::string MissingGuest() {
    return Boot().missing;
}

bool RequireGuest() {
    const BootFiles& b = Boot();
    if (!b.broken.empty()) {
        ADD_FAILURE() << b.broken;
        return false;
    }
    if (!b.missing.empty()) {
        Skip("no test guest: " + b.missing);
        return false;
    }
    return true;
}

GuestRun RunInGuest(const std::string& script, const std::vector<GuestDisk>& disks,
                    std::chrono::seconds limit) {
    GuestRun run;
    const BootFiles& b = Boot();
    if (b.dir.empty()) {
        run.error = b.missing.empty() ? b.broken : b.missing;
        return run;
    }
    if (disks.size() >= 25) {
        run.error = "too many disks for the guest";
        return run;
    }
    TempDir dir;
    // The script travels on a read-only disk of its own after the others,
    // padded with zeros to whole sectors (the guest drops them).
    std::string padded = script + "\n";
    padded.resize((padded.size() + 511) / 512 * 512, '\0');
    const std::string script_disk = dir.Write("script", padded);
    const std::string script_dev = std::string("vd") + static_cast<char>('a' + disks.size());

    std::vector<std::string> argv = {
        kEmulator, "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot", "-m", "384",
        "-accel", "tcg", "-kernel", b.dir + "/vmlinuz", "-initrd", b.dir + "/initramfs.gz",
        "-append",
        // no_timer_check: on a loaded host the emulated timer can miss the
        // kernel's IO-APIC test, which then panics before the script runs.
        "console=ttyS0 quiet panic=-1 mitigations=off no_timer_check guest.script=" + script_dev,
        "-serial", "file:" + dir.File("console.log"), "-serial", "file:" + dir.File("output.log")};
    for (const GuestDisk& d : disks) {
        // The path goes into an option list whose separator is a comma,
        // written twice to stand for itself.
        std::string file;
        for (char c : d.image) {
            file += c;
            if (c == ',') file += ',';
        }
        AddDisk(argv, file, d.writable);
    }
    AddDisk(argv, script_disk, false);

    const int status = RunUntil(argv, std::chrono::steady_clock::now() + limit,
                                dir.File("emulator.err"), run.timed_out);
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
        run.error = "the emulator could not be started";
        return run;
    }
    run.started = true;
    run.console = ReadAll(dir.File("console.log"));
    std::string out = ReadAll(dir.File("output.log"));
    const size_t mark = out.rfind(kExitMark);
    if (mark != std::string::npos && (mark == 0 || out[mark - 1] == '\n')) {
        run.exited = true;
        run.status = atoi(out.c_str() + mark + strlen(kExitMark));
        out.resize(mark);
    }
    run.output = std::move(out);
    if (!run.timed_out && !WIFEXITED(status)) run.error = "the emulator was stopped by a signal";
    // The emulator's own complaint (a drive option this host refuses, say)
    // when it ended on its own before the script did.
    if (!run.exited && !run.timed_out && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        const std::string said = ReadAll(dir.File("emulator.err"));
        if (!said.empty()) run.error += (run.error.empty() ? "" : "; ") + said;
    }
    return run;
}

std::string Describe(const GuestRun& run) {
    std::string s;
    if (!run.error.empty()) s += "error: " + run.error + "\n";
    if (run.timed_out) s += "the guest was stopped at its time limit\n";
    s += "output:\n" + run.output;
    if (!run.exited) {
        std::string tail = run.console;
        if (tail.size() > 4000) tail = tail.substr(tail.size() - 4000);
        s += "\nconsole (last lines):\n" + tail;
    }
    return s;
}

}  // namespace TestSupport
