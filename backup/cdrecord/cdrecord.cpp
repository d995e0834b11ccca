#include "backup/cdrecord/cdrecord.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "processor/platform.h"

namespace backupmedia {
namespace {

void CloseIf(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// In the child, between fork and exec: only async-signal-safe calls.
void CloseFrom(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0u, 0) == 0) return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 65536); ++fd) ::close(int(fd));
}

}  // namespace

CDRecord::~CDRecord() {
    CloseIf(input_fd_);
    if (child_ > 0) WaitChild();
    CloseIf(output_fd_);
}

void CDRecord::Append(const char* data, size_t length) {
    if (transcript_.size() >= kMaxTranscript) return;
    transcript_.append(data, std::min(length, kMaxTranscript - transcript_.size()));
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
    if (flags & kInputPipe) {
        // A recorder that ends early makes writes fail instead of ending us.
        ::signal(SIGPIPE, SIG_IGN);
        if (::pipe2(in, O_CLOEXEC) != 0) return fail();
    } else {
        in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in[0] < 0) return fail();
    }

    std::string line = "$";
    for (const std::string& a : argv) line += " " + a;
    line += "\n";
    Append(line.data(), line.size());
    output_start_ = transcript_.size();

    const std::string program = Platform::Path(argv[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        CloseFrom(3);
        ::execv(program.c_str(), args.data());
        const char* reason = std::strerror(errno);
        (void)!::write(2, reason, std::strlen(reason));
        (void)!::write(2, "\n", 1);
        ::_exit(127);
    }
    CloseIf(out[1]);
    CloseIf(in[0]);
    CloseIf(err);
    if (pid < 0) return fail();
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
    CloseIf(input_fd_);
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(child_, &status, 0);
    } while (got < 0 && errno == EINTR);
    bool ok = got == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    char text[64];
    if (got != child_) {
        std::snprintf(text, sizeof text, "waitpid failed with error code %d\n", errno);
        Append(text, std::strlen(text));
    } else if (!ok) {
        std::snprintf(text, sizeof text, "Process terminated with status 0x%X\n", unsigned(status));
        Append(text, std::strlen(text));
    }
    child_ = -1;
    CloseIf(output_fd_);
    return ok;
}

bool CDRecord::Run(const std::vector<std::string>& argv, bool& exit_ok, uint32_t flags) {
    exit_ok = false;
    if (child_ > 0) return false;
    if (!Spawn(argv, flags)) return false;
    CollectOutput();
    exit_ok = WaitChild();
    return true;
}

}  // namespace backupmedia
