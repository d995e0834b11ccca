#include "processor/batch/spawn_operation.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "processor/catalogue.h"
#include "processor/plain_thread.h"
#include "processor/platform.h"
#include "processor/trace_message.h"
#include "processor/variant.h"

namespace Processor {
namespace {

constexpr int32_t kLevelInformation = 2;
constexpr int32_t kLevelError = 4;
constexpr uint32_t kModule = 1;
constexpr size_t kReadSize = 1024;
// From SIGTERM to SIGKILL of a stopped child's process group.
constexpr auto kKillGrace = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(20);

std::atomic<LinkOpener> link_opener{nullptr};

String Message(uint32_t n, const char16_t* fallback) {
    const char16_t* own = MessageText(n);
    return String(own && *own ? own : fallback);
}

void Trace(int32_t level, uint32_t code, const String& pattern, const Variant* args = nullptr,
           uint32_t count = 0) {
    TraceMessage(level, kModule, code, pattern, args, count);
}

// The failure events of a system call: the step's own event, then the
// system error with the error number.
void TraceSystemFailure(uint32_t code, int error) {
    Variant number[] = {Variant::FromLong(error)};
    Trace(kLevelError, SpawnCode::kStart,
          Message(SpawnMsg::kStartFailed, u"Failed to run a child process.") + String(u" ({0})"),
          number, 1);
    Variant text[] = {Variant::FromString(String::FromUtf8(std::strerror(error)))};
    Trace(kLevelError, code, Message(SpawnMsg::kSystemError, u"System error: {0}"), text, 1);
}

// Bytes as characters 0 to 255.
String BytesText(const char* bytes, size_t n) {
    std::u16string units(n, u'\0');
    for (size_t i = 0; i < n; ++i) units[i] = char16_t(static_cast<unsigned char>(bytes[i]));
    return String(units.data(), int32_t(units.size()));
}

void CloseIf(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whether a process other than except still belongs to the process group.
// Process groups are kernel state, not a file the platform root could
// stand in for: the host's /proc is read.
bool GroupHasOthers(pid_t group, pid_t except) {
    const std::string self = std::to_string(except);
    bool found = false;
    if (DIR* d = ::opendir("/proc")) {
        while (struct dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9' || self == e->d_name) continue;
            const std::string path = std::string("/proc/") + e->d_name + "/stat";
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            if (n <= 0) continue;
            buf[n] = '\0';
            // pid (comm) state ppid pgrp ...: the name may hold blanks and
            // parentheses, so the fields are counted from its last ')'.
            const char* p = std::strrchr(buf, ')');
            if (!p) continue;
            char state = 0;
            long ppid = 0, pgrp = 0;
            if (std::sscanf(p + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == group &&
                state != 'Z') {
                found = true;
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

std::string Narrow(const String& s) {
    return s.ToUtf8();
}

class SpawnOperationImpl : public virtual SpawnOperation {
    PROCESSOR_IMPLEMENTS(SpawnOperation, Operation)
public:
    explicit SpawnOperationImpl(SpawnOperationCallback* callback) : callback_(callback) {}
    ~SpawnOperationImpl() override {
        Stop(true);
        ForgetCallback();
    }

    void SetCommand(const String& command) override { command_ = command; }
    void SetWorkingDirectory(const String& folder) override { folder_ = folder; }
    void AddArgument(const String& argument) override { arguments_.push_back(argument); }
    void ClearArguments() override { arguments_.clear(); }
    void SetWaitForEnd(bool wait) override { wait_ = wait; }
    bool GetWaitForEnd() override { return wait_; }
    void SetFirstFlag(bool value) override { first_flag_ = value; }
    bool GetFirstFlag() override { return first_flag_; }
    void SetSecondFlag(bool value) override { second_flag_ = value; }
    bool GetSecondFlag() override { return second_flag_; }
    void SetSkipResult(bool skip) override { skip_result_ = skip; }
    bool GetSkipResult() override { return skip_result_; }
    void SetTerminalMode(bool terminal) override { terminal_ = terminal; }

    bool WriteInput(const String& text) override;
    void CloseInput() override {
        std::lock_guard<std::mutex> lock(input_mutex_);
        CloseIf(input_fd_);
    }
    bool ReadOutput(String& text, uint32_t max_bytes) override;
    void Stop(bool kill) override;
    int32_t GetExitStatus() override { return exit_status_; }
    pid_t GetProcessId() override { return child_; }
    void ForgetCallback() override {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        callback_ = nullptr;
    }

    bool Prepare(const AutoRef<Progress>&) override { return true; }
    uint32_t Perform(const AutoRef<Progress>& progress) override;
    void Complete() override {}
    void Cancel() override { Stop(true); }
    bool IsEnabled() override { return true; }
    uint32_t GetWeight() override { return kDefaultWeight; }
    int32_t Describe(String& text) override { return text.length(); }

private:
    struct Reader {
        SpawnOperationImpl* owner = nullptr;
        int fd = -1;
        bool from_error = false;
        Plain::ThreadHandle thread = nullptr;
    };

    static uint32_t ReadLoop(void* arg);
    void Deliver(const String& text, bool from_error);
    bool Start();
    bool StartReader(Reader& reader, int fd, bool from_error);
    // Waits for the child; with kill (or a kill asked for meanwhile) its
    // group is ended first. Reaps it and keeps its exit status.
    void WaitForChild(bool kill);
    // To the child's group; to the child alone should it have left its
    // group (it may make a session of its own), so that a stop always ends.
    void Signal(int signal) {
        if (child_ > 0 && ::kill(-child_, signal) != 0) ::kill(child_, signal);
    }
    bool Judge();

    String command_;
    String folder_;
    std::vector<String> arguments_;
    bool wait_ = true;
    bool first_flag_ = false;
    bool second_flag_ = true;
    bool skip_result_ = false;
    bool terminal_ = false;

    std::mutex callback_mutex_;
    SpawnOperationCallback* callback_;
    AutoRef<Progress> progress_;

    // One stop at a time; a kill asked for while a stop waits is handed to
    // that stop instead of waiting a second time.
    std::mutex stop_mutex_;
    std::atomic<bool> kill_requested_{false};
    std::mutex input_mutex_;
    int input_fd_ = -1;
    // Written once the readers must end after reading what is left.
    int wake_[2] = {-1, -1};
    Reader out_, err_;
    std::atomic<pid_t> child_{0};
    bool reaped_ = true;
    std::atomic<int32_t> exit_status_{-1};
};

bool SpawnOperationImpl::WriteInput(const String& text) {
    std::string bytes(size_t(text.length()), '\0');
    for (int32_t i = 0; i < text.length(); ++i) bytes[size_t(i)] = char(text.charAt(i) & 0xFF);
    std::lock_guard<std::mutex> lock(input_mutex_);
    if (input_fd_ < 0) return false;
    // A child that no longer reads must not end this process.
    Platform::PipeSignalBlock no_pipe_signal;
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(input_fd_, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

bool SpawnOperationImpl::ReadOutput(String& text, uint32_t max_bytes) {
    text = String();
    const int fd = out_.fd;
    if (fd < 0 || out_.thread || max_bytes == 0) return false;
    for (;;) {
        // A stop with kill ends a read that would wait for a child that
        // left its output open to a process of its own.
        struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (p[1].revents && !p[0].revents) return false;
        break;
    }
    std::vector<char> buffer(std::min<uint32_t>(max_bytes, 1u << 20));
    ssize_t n;
    do {
        n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    // A pseudo-terminal's master answers EIO once the slave is closed: the
    // end of the output, as for a pipe.
    if (n < 0 && errno != EIO) return false;
    if (n > 0) text = BytesText(buffer.data(), size_t(n));
    return true;
}

void SpawnOperationImpl::Deliver(const String& text, bool from_error) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    if (callback_) callback_->Output(text, from_error);
}

uint32_t SpawnOperationImpl::ReadLoop(void* arg) {
    Reader& r = *static_cast<Reader*>(arg);
    SpawnOperationImpl& self = *r.owner;
    bool draining = false;
    char buffer[kReadSize];
    for (;;) {
        if (!draining) {
            struct pollfd p[2] = {{r.fd, POLLIN, 0}, {self.wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents && !p[0].revents) {
                // Stopped with kill: what is left is read without waiting.
                draining = true;
                ::fcntl(r.fd, F_SETFL, ::fcntl(r.fd, F_GETFL) | O_NONBLOCK);
            }
        }
        const ssize_t n = ::read(r.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of output; a pseudo-terminal's master answers EIO once the
        // slave is closed.
        if (n <= 0) break;
        self.Deliver(BytesText(buffer, size_t(n)), r.from_error);
    }
    return 0;
}

bool SpawnOperationImpl::StartReader(Reader& reader, int fd, bool from_error) {
    reader.owner = this;
    reader.fd = fd;
    reader.from_error = from_error;
    return Plain::Thread::Start(&reader.thread, &ReadLoop, &reader);
}

bool SpawnOperationImpl::Start() {
    std::vector<std::string> argv;
    argv.push_back(Narrow(command_));
    for (const String& a : arguments_) argv.push_back(Narrow(a));
    const std::string program = Platform::FindProgram(argv[0]);
    if (program.empty()) {
        TraceSystemFailure(SpawnCode::kFork, ENOENT);
        return false;
    }

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int master = -1, slave = -1;
    auto close_all = [&] {
        for (int* p : {in, out, err}) {
            CloseIf(p[0]);
            CloseIf(p[1]);
        }
        CloseIf(master);
        CloseIf(slave);
        CloseIf(wake_[0]);
        CloseIf(wake_[1]);
    };
    if (!terminal_ && ::pipe2(in, O_CLOEXEC) != 0) {
        TraceSystemFailure(SpawnCode::kInputPipe, errno);
        close_all();
        return false;
    }
    bool made = true;
    if (terminal_) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        made = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
               ::ptsname_r(master, name, sizeof name) == 0 &&
               (slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) >= 0;
    } else {
        made = ::pipe2(out, O_CLOEXEC) == 0;
    }
    if (!made || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        TraceSystemFailure(SpawnCode::kOutputPipe, errno);
        close_all();
        return false;
    }

    Platform::LaunchSpec spec;
    spec.program = program;
    spec.argv = std::move(argv);
    spec.working_directory = folder_.isEmpty() ? std::string() : Narrow(folder_);
    spec.new_process_group = true;
    spec.terminal_session = terminal_;
    spec.stdio[0] = terminal_ ? slave : in[0];
    spec.stdio[1] = terminal_ ? slave : out[1];
    spec.stdio[2] = err[1];
    const pid_t pid = Platform::Launch(spec);
    const int launch_error = errno;
    CloseIf(in[0]);
    CloseIf(out[1]);
    CloseIf(err[1]);
    CloseIf(slave);
    if (pid < 0) {
        TraceSystemFailure(SpawnCode::kFork, launch_error);
        close_all();
        return false;
    }
    child_ = pid;
    reaped_ = false;
    exit_status_ = -1;
    kill_requested_ = false;
    {
        std::lock_guard<std::mutex> lock(input_mutex_);
        input_fd_ = terminal_ ? ::fcntl(master, F_DUPFD_CLOEXEC, 0) : in[1];
        in[1] = -1;
    }
    const int output_fd = terminal_ ? master : out[0];
    bool has_callback;
    {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        has_callback = callback_ != nullptr;
    }
    if (!has_callback && !wait_) {
        // Nobody would receive it: the output is left to ReadOutput.
        out_.owner = this;
        out_.fd = output_fd;
        out_.from_error = false;
        out_.thread = nullptr;
    } else if (!StartReader(out_, output_fd, false)) {
        out_.fd = output_fd;
        out_.thread = nullptr;
    }
    if (!StartReader(err_, err[0], true)) {
        err_.fd = err[0];
        err_.thread = nullptr;
    }
    return true;
}

void SpawnOperationImpl::WaitForChild(bool kill) {
    const pid_t pid = child_;
    if (pid <= 0 || reaped_) return;
    auto deadline = std::chrono::steady_clock::now();
    bool killing = false, killed = false;
    auto begin_kill = [&] {
        CloseInput();
        Signal(SIGTERM);
        killing = true;
        deadline = std::chrono::steady_clock::now() + kKillGrace;
    };
    if (kill) begin_kill();
    for (;;) {
        if (!killing && kill_requested_) begin_kill();
        // Looked at without reaping: the leader's process id (and so the
        // group's) stays taken until it is reaped, so no signal can reach
        // an unrelated group that got the number meanwhile.
        siginfo_t info{};
        const int got = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (got != 0 && errno != EINTR) break;  // not our child any more
        const bool exited = got == 0 && info.si_pid == pid;
        if (exited && (!killing || killed || !GroupHasOthers(pid, pid))) break;
        if (killing && !killed && std::chrono::steady_clock::now() >= deadline) {
            Signal(SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    if (killing && !killed) {
        // Anything of the group left behind (it may have ignored SIGTERM)
        // goes with the leader.
        Signal(SIGKILL);
    }
    const int status = Platform::WaitChild(pid);
    exit_status_ = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    reaped_ = true;
}

void SpawnOperationImpl::Stop(bool kill) {
    if (kill) kill_requested_ = true;
    std::unique_lock<std::mutex> lock(stop_mutex_, std::defer_lock);
    if (!lock.try_lock()) {
        // Another thread is stopping (a run waits for its child): it sees
        // the kill request; this call need not wait.
        if (kill) return;
        lock.lock();
    }
    WaitForChild(kill || kill_requested_);
    if (kill || kill_requested_) {
        // The readers read what is left and end, even when a process that
        // left the group still holds the output.
        if (wake_[1] >= 0) (void)!::write(wake_[1], "k", 1);
    }
    for (Reader* r : {&out_, &err_}) {
        if (r->thread) {
            Plain::Thread::Join(r->thread);
            Plain::Thread::Release(r->thread);
            r->thread = nullptr;
        }
        CloseIf(r->fd);
    }
    CloseInput();
    CloseIf(wake_[0]);
    CloseIf(wake_[1]);
    child_ = 0;
}

bool SpawnOperationImpl::Judge() {
    if (skip_result_) return true;
    const int32_t status = exit_status_;
    if (status < 0) {
        Trace(kLevelError, SpawnCode::kInvalid,
              Message(SpawnMsg::kInvalidArgument,
                      u"At least one of execution arguments of the child process is invalid."));
        return false;
    }
    Variant args[] = {Variant::FromLong(status)};
    Trace(status == 0 ? kLevelInformation : kLevelError, SpawnCode::kExited,
          Message(SpawnMsg::kExited, u"Child process has exited with code {0}"), args, 1);
    return status == 0;
}

uint32_t SpawnOperationImpl::Perform(const AutoRef<Progress>& progress) {
    progress_ = progress;
    if (IsLinkCommand(command_)) {
        const LinkOpener opener = link_opener.load();
        if (opener) return opener(command_, arguments_) ? BatchResult::Success : 1;
        Variant args[] = {Variant::FromString(command_)};
        Trace(kLevelError, SpawnCode::kLink,
              String(u"No link opener is installed: {0} is not opened."), args, 1);
        return 1;
    }
    if (command_.isEmpty()) {
        TraceSystemFailure(SpawnCode::kFork, EINVAL);
        return 1;
    }
    // An earlier child of this operation is ended first.
    Stop(true);
    kill_requested_ = false;
    exit_status_ = -1;
    if (!Start()) return 1;
    if (!wait_) return BatchResult::Success;
    // Nobody can write input while the run waits: the child's input ends.
    CloseInput();
    Stop(false);
    return Judge() ? BatchResult::Success : 1;
}

}  // namespace

AutoRef<SpawnOperation> CreateSpawnOperation(SpawnOperationCallback* callback) {
    return AutoRef<SpawnOperation>(static_cast<SpawnOperation*>(new SpawnOperationImpl(callback)));
}

void SetLinkOpener(LinkOpener opener) {
    link_opener = opener;
}

bool IsLinkCommand(const String& command) {
    return command.startsWith(String(u"http://")) || command.startsWith(String(u"mailto:")) ||
           command.startsWith(String(u"file:")) || command.startsWith(String(u"execute://")) ||
           command.endsWith(String(u"pdf"));
}

pid_t RunDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    Platform::LaunchSpec spec;
    spec.program = Platform::FindProgram(argv[0]);
    if (spec.program.empty()) return -1;
    spec.argv = argv;
    spec.new_process_group = true;
    return Platform::Launch(spec);
}

int WaitForExit(pid_t child) {
    const int status = Platform::WaitChild(child);
    if (status < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int RunAndWait(const std::vector<std::string>& argv) {
    const pid_t pid = RunDetached(argv);
    return pid < 0 ? -1 : WaitForExit(pid);
}

}  // namespace Processor
