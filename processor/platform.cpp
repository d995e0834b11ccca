#include "processor/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

extern char** environ;

namespace Platform {
namespace {

struct RootState {
    std::mutex mutex;
    bool read = false;
    std::string root;
};

// Made on first use and never destroyed: the root is asked for during static
// initialisation (the program's catalogue is found through the program's
// path) and may be asked for at exit.
RootState& State() {
    static RootState* state = new RootState();
    return *state;
}

}  // namespace

void SetRoot(std::string root) {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") root.clear();
    s.root = std::move(root);
    s.read = true;
}

std::string Root() {
    RootState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.read) {
        const char* env = getenv("PLATFORM_ROOT");
        s.root = env ? env : "";
        while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
        if (s.root == "/") s.root.clear();
        s.read = true;
    }
    return s.root;
}

std::string Path(std::string_view host_path) {
    std::string root = Root();
    if (root.empty() || host_path.empty() || host_path[0] != '/') return std::string(host_path);
    return root + std::string(host_path);
}

namespace {

void CloseIf(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

void CloseDescriptorsFrom(int first) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, unsigned(first), ~0u, 0) == 0) return;
#endif
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 65536); ++fd) close(int(fd));
}

pid_t Launch(const LaunchSpec& spec) {
    if (spec.argv.empty() || spec.program.empty() ||
        (spec.extra_fd >= 0 && spec.extra_target < 3)) {
        errno = EINVAL;
        return -1;
    }
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed (another thread may hold the heap
    // lock).
    std::vector<char*> args;
    for (const auto& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    if (spec.inherit_environment)
        for (char** e = environ; e && *e; ++e) env_store.emplace_back(*e);
    for (const auto& e : spec.env) env_store.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const bool search = spec.program.find('/') == std::string::npos;

    int null_fd = -1;
    if (spec.stdio[0] < 0 || spec.stdio[1] < 0 || spec.stdio[2] < 0) {
        null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) return -1;
    }
    // The child's report of a failed exec; closed by a successful one.
    int report[2] = {-1, -1};
    if (spec.report_exec_failure && pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        CloseIf(null_fd);
        errno = e;
        return -1;
    }
    const int last_target = spec.extra_fd >= 0 ? spec.extra_target : 2;

    const pid_t pid = fork();
    if (pid == 0) {
        int report_fd = report[1];
        auto give_up = [&report_fd] {
            const int code = errno;
            if (report_fd >= 0) (void)!write(report_fd, &code, sizeof code);
            _exit(127);
        };
        if (spec.terminal_session) {
            if (setsid() < 0) give_up();
        } else if (spec.new_process_group && setpgid(0, 0) != 0) {
            give_up();
        }
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        // Every source at or below the highest target (and the slot above
        // it, kept for the report) moves up first, so that placing one
        // cannot overwrite another (and none keeps its close-on-exec flag).
        int source[5] = {spec.stdio[0] >= 0 ? spec.stdio[0] : null_fd,
                         spec.stdio[1] >= 0 ? spec.stdio[1] : null_fd,
                         spec.stdio[2] >= 0 ? spec.stdio[2] : null_fd, spec.extra_fd, report_fd};
        for (int& fd : source) {
            if (fd < 0 || fd > last_target + 1) continue;
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, last_target + 2);
            if (moved < 0) give_up();
            fd = moved;
        }
        report_fd = source[4];
        for (int target = 0; target < 3; ++target)
            if (dup2(source[target], target) < 0) give_up();
        if (source[3] >= 0 && dup2(source[3], spec.extra_target) < 0) give_up();
        if (report_fd >= 0) {
            if (dup3(report_fd, last_target + 1, O_CLOEXEC) < 0) give_up();
            report_fd = last_target + 1;
        }
        if (spec.terminal_session && isatty(0) && ioctl(0, TIOCSCTTY, 0) != 0) give_up();
        if (!spec.working_directory.empty() && chdir(spec.working_directory.c_str()) != 0)
            give_up();
        // Descriptors between 3 and the extra one are closed too.
        for (int fd = 3; fd < last_target; ++fd) close(fd);
        CloseDescriptorsFrom(last_target + (report_fd >= 0 ? 2 : 1));
        if (search)
            execvpe(spec.program.c_str(), args.data(), envp.data());
        else
            execve(spec.program.c_str(), args.data(), envp.data());
        give_up();
    }
    const int fork_error = errno;
    CloseIf(null_fd);
    CloseIf(report[1]);
    if (pid < 0) {
        CloseIf(report[0]);
        errno = fork_error;
        return -1;
    }
    if (report[0] < 0) return pid;
    int code = 0;
    ssize_t got;
    do {
        got = read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    CloseIf(report[0]);
    if (got == 0) return pid;
    // The exec failed (or its report could not be read): not started.
    WaitChild(pid);
    errno = got == ssize_t(sizeof code) ? code : ECHILD;
    return -1;
}

std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::string FindProgram(const std::string& name) {
    if (name.empty()) return std::string();
    auto executable = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) {
        const std::string path = name[0] == '/' ? Path(name) : name;
        return executable(path) ? path : std::string();
    }
    const char* env = getenv("PATH");
    const std::string folders =
        env && *env ? env : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    size_t at = 0;
    while (at <= folders.size()) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(at, end - at);
        at = end + 1;
        // Only absolute folders: an empty or relative entry would make the
        // lookup depend on the current folder.
        if (folder.empty() || folder[0] != '/') continue;
        const std::string path = Path(folder + "/" + name);
        if (executable(path)) return path;
    }
    return std::string();
}

int WaitChild(pid_t child) {
    if (child <= 0) return -1;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(child, &status, 0);
    } while (got < 0 && errno == EINTR);
    return got == child ? status : -1;
}

PipeSignalBlock::PipeSignalBlock() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
}

PipeSignalBlock::~PipeSignalBlock() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    struct timespec zero = {0, 0};
    // Only a SIGPIPE that this block held back is dropped: one that was
    // blocked before stays for whoever blocked it.
    if (!sigismember(&old_, SIGPIPE)) {
        while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    if (argv.empty()) return result;
    LaunchSpec spec;
    spec.program = argv[0];
    if (options.redirect_program && spec.program[0] == '/') spec.program = Path(spec.program);
    spec.argv = argv;
    spec.argv[0] = spec.program;
    spec.env = options.env;

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe}) {
            CloseIf(p[0]);
            CloseIf(p[1]);
        }
    };
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        (options.input && pipe2(in_pipe, O_CLOEXEC) != 0)) {
        close_all();
        return result;
    }
    spec.stdio[0] = in_pipe[0];
    spec.stdio[1] = out_pipe[1];
    spec.stdio[2] = err_pipe[1];
    const pid_t pid = Launch(spec);
    CloseIf(out_pipe[1]);
    CloseIf(err_pipe[1]);
    CloseIf(in_pipe[0]);
    if (pid < 0) {
        // Not started: the status a shell gives a program it cannot run.
        close_all();
        result.status = 127;
        return result;
    }
    result.started = true;

    // A child that exits before reading all its input must not end us.
    PipeSignalBlock no_pipe_signal;
    size_t in_pos = 0;
    int in_fd = in_pipe[1];
    if (in_fd >= 0) fcntl(in_fd, F_SETFL, O_NONBLOCK);
    int open_fds = 2;
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    while (open_fds > 0 || in_fd >= 0) {
        struct pollfd p[3];
        int n = 0;
        int map[3];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                p[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        if (in_fd >= 0) {
            if (in_pos >= options.input->size()) {
                CloseIf(in_fd);
                continue;
            }
            p[n] = {in_fd, POLLOUT, 0};
            map[n++] = 2;
        }
        if (poll(p, nfds_t(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < n; ++k) {
            if (!p[k].revents) continue;
            if (map[k] == 2) {
                ssize_t w =
                    write(in_fd, options.input->data() + in_pos, options.input->size() - in_pos);
                if (w > 0) {
                    in_pos += size_t(w);
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    CloseIf(in_fd);
                }
                continue;
            }
            char buf[4096];
            ssize_t r = read(fds[map[k]], buf, sizeof buf);
            if (r > 0) {
                sinks[map[k]]->append(buf, size_t(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                CloseIf(fds[map[k]]);
                --open_fds;
            }
        }
    }
    CloseIf(in_fd);
    CloseIf(fds[0]);
    CloseIf(fds[1]);
    const int status = WaitChild(pid);
    if (status < 0) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace Platform
