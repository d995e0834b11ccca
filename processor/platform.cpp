#include "processor/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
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

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    if (argv.empty()) return result;
    std::string program = argv[0];
    if (options.redirect_program && program[0] == '/') program = Path(program);

    int in_pipe[2] = {-1, -1}, out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    if (options.input && pipe2(in_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        return result;
    }

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args[0] = const_cast<char*>(program.c_str());
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.push_back(*e);
    for (const auto& e : options.env) env_store.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        if (in_pipe[0] >= 0) {
            dup2(in_pipe[0], 0);
        } else {
            int null_fd = open("/dev/null", O_RDONLY);
            if (null_fd >= 0) dup2(null_fd, 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (program.find('/') != std::string::npos)
            execve(program.c_str(), args.data(), envp.data());
        else
            execvpe(program.c_str(), args.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (in_pipe[1] >= 0) close(in_pipe[1]);
        return result;
    }

    // A child that exits before reading all its input must not kill us with
    // SIGPIPE: block it in this thread and drop what became pending.
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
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
                close(in_fd);
                in_fd = -1;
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
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t r = read(fds[map[k]], buf, sizeof buf);
            if (r > 0) {
                sinks[map[k]]->append(buf, size_t(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fds[map[k]]);
                fds[map[k]] = -1;
                --open_fds;
            }
        }
    }
    {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace Platform
