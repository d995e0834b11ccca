/*
 * Starts a child process with its output on a pipe, gathers that output in a transcript and
 * reports how the child ended. Run does this in the calling thread, through Spawn, CollectOutput
 * and WaitChild. StartAsync has a reader thread take the same steps and returns once the start is
 * known; the caller then uses WriteInput and must call FinishAsync before another run can begin.
 * Runs share the descriptors, the child id and the transcript, so Busy admits one at a time.
 */
#include "backup/cdrecord/cdrecord.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "processor/platform.h"

namespace backupmedia {
namespace {

void CloseIf(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

CDRecord::~CDRecord() {
    if (reader_.joinable()) FinishAsync();
    CloseIf(input_fd_);
    if (child_ > 0) WaitChild();
    CloseIf(output_fd_);
}

void CDRecord::Append(const char* data, size_t length) {
    // Only the current run's output counts, so earlier runs do not use up its 16 MiB. Excess text
    // is dropped here while CollectOutput keeps reading, so the child does not block on a full
    // pipe.
    const size_t used = transcript_.size() - std::min(output_start_, transcript_.size());
    if (used >= kMaxRunOutput) return;
    transcript_.append(data, std::min(length, kMaxRunOutput - used));
}

bool CDRecord::Spawn(const std::vector<std::string>& argv, uint32_t flags) {
    if (argv.empty()) return false;
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    int err = -1;
    auto fail = [&] {
        CloseIf(out[0]);
        CloseIf(out[1]);
        CloseIf(in[0]);
        CloseIf(in[1]);
        CloseIf(err);
        return false;
    };
    if (::pipe2(out, O_CLOEXEC) != 0) return fail();
    err = (flags & kDiscardErrors) ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                   : ::fcntl(out[1], F_DUPFD_CLOEXEC, 0);
    if (err < 0) return fail();
    // Without an input pipe the child reads /dev/null (the launcher's).
    if ((flags & kInputPipe) && ::pipe2(in, O_CLOEXEC) != 0) return fail();

    std::string line = "$";
    for (const std::string& a : argv) line += " " + a;
    line += "\n";
    // Set twice: here so that the command line is measured against a fresh limit, and after it so
    // that LastOutput begins behind that line.
    output_start_ = transcript_.size();
    Append(line.data(), line.size());
    output_start_ = transcript_.size();
    // Error output discarded: what the program writes is data, taken whole.
    output_complete_ = (flags & kDiscardErrors) != 0;

    Platform::LaunchSpec spec;
    spec.program = Platform::Path(argv[0]);
    spec.argv = argv;
    spec.stdio[0] = in[0];
    spec.stdio[1] = out[1];
    spec.stdio[2] = err;
    const pid_t pid = Platform::Launch(spec);
    // Saved at once, since the close calls below can change errno.
    const int launch_error = errno;
    // The parent's copies of the write ends must go, or reading the output would never reach end
    // of file. Closing in[0] lets WriteInput fail once the child is gone.
    CloseIf(out[1]);
    CloseIf(in[0]);
    CloseIf(err);
    if (pid < 0) {
        // The exec failed (or the child could not be made): not started.
        char text[512];
        std::snprintf(text, sizeof text, "cannot execute %s: %s\n", argv[0].c_str(),
                      std::strerror(launch_error));
        Append(text, std::strlen(text));
        return fail();
    }
    child_ = pid;
    output_fd_ = out[0];
    input_fd_ = in[1];
    return true;
}

void CDRecord::CollectOutput() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        Append(buffer, size_t(got));
    }
}

bool CDRecord::WaitChild() {
    // The end of the output ends its last line, so that a last line
    // written without a line feed is still scanned.
    if (!output_complete_) Append("\n", 1);
    output_complete_ = true;
    const int status = Platform::WaitChild(child_);
    const pid_t got = status < 0 ? -1 : child_;
    bool ok = got == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    char text[64];
    if (got != child_) {
        std::snprintf(text, sizeof text, "waitpid failed with error code %d\n", errno);
        Append(text, std::strlen(text));
    } else if (!ok) {
        // This is the raw wait status: on Linux, exit code 1 is logged as 0x100.
        std::snprintf(text, sizeof text, "Process terminated with status 0x%X\n", unsigned(status));
        Append(text, std::strlen(text));
    }
    child_ = -1;
    CloseIf(output_fd_);
    return ok;
}

bool CDRecord::Run(const std::vector<std::string>& argv, bool& exit_ok, uint32_t flags) {
    exit_ok = false;
    if (Busy()) return false;
    if (!Spawn(argv, flags)) return false;
    // Nobody feeds a synchronous run: its input ends at once.
    CloseIf(input_fd_);
    // The output is drained before the wait, because a child blocked on a full pipe would never
    // exit.
    CollectOutput();
    exit_ok = WaitChild();
    return true;
}

void CDRecord::ReaderThread() {
    const bool started = Spawn(*async_argv_, kInputPipe);
    {
        // The lock also makes the descriptors set by Spawn visible to the thread that goes on to
        // call WriteInput.
        std::lock_guard<std::mutex> lock(start_mutex_);
        start_result_ = started;
        start_known_ = true;
    }
    start_done_.notify_one();
    if (!started) return;
    CollectOutput();
    async_ok_ = WaitChild();
}

bool CDRecord::StartAsync(const std::vector<std::string>& argv) {
    if (Busy()) return false;
    // Only a pointer is handed over. The vector may be the caller's temporary, because this method
    // does not return before Spawn is done with it.
    async_argv_ = &argv;
    async_ok_ = false;
    start_known_ = false;
    try {
        reader_ = std::thread(&CDRecord::ReaderThread, this);
    } catch (const std::system_error&) {
        async_argv_ = nullptr;
        return false;
    }
    bool started;
    {
        std::unique_lock<std::mutex> lock(start_mutex_);
        start_done_.wait(lock, [this] { return start_known_; });
        started = start_result_;
    }
    async_argv_ = nullptr;
    // A failed start leaves nothing running.
    if (!started) reader_.join();
    return started;
}

bool CDRecord::WriteInput(const void* buffer, size_t n) {
    if (input_fd_ < 0) return false;
    // A recorder that ends early makes the write fail instead of ending us.
    Platform::PipeSignalBlock no_pipe_signal;
    const char* p = static_cast<const char*>(buffer);
    while (n > 0) {
        const ssize_t put = ::write(input_fd_, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

bool CDRecord::FinishAsync() {
    if (!reader_.joinable()) return false;
    // End of input lets the program finish; joining first could wait forever for a program that is
    // itself waiting for data. async_ok_ is read after the join and so needs no lock.
    CloseIf(input_fd_);
    reader_.join();
    return async_ok_;
}

}  // namespace backupmedia
