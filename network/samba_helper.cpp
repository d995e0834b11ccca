#include "network/samba_helper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "processor/mutex.h"
#include "processor/platform.h"

extern char** environ;

namespace network {
namespace {

HelperArgs Template(std::initializer_list<const char*> words, size_t slots) {
    HelperArgs args(slots, nullptr);
    args[0] = "";
    size_t i = 1;
    for (const char* w : words) args[i++] = w;
    return args;
}

Processor::Mutex& ResolverLock() {
    static Processor::Mutex* lock = [] {
        auto* m = new Processor::Mutex;
        m->Init();
        return m;
    }();
    return *lock;
}

// The hosts file known to exist (a path, as the platform root may move).
std::string hosts_file_known;

// Hands the secret over through a pipe that already holds it, so the child
// can read it whenever it likes and nothing of it is in argv or environ.
int SecretPipe(const std::string& secret) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // A password is far below the pipe's atomic size: this never blocks.
    if (secret.size() >= PIPE_BUF ||
        ::write(fds[1], secret.data(), secret.size()) != ssize_t(secret.size())) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    ::close(fds[1]);
    return fds[0];
}

// The helper's launch: its path under the platform root, standard input
// and error output on /dev/null, this process's environment (or env) less
// any inherited secret variable, plus the variable naming the secret's
// descriptor. A helper that cannot be executed exits with 127, as the
// callers expect of a shell.
Platform::LaunchSpec HelperLaunch(const std::vector<std::string>* env, bool secret) {
    Platform::LaunchSpec spec;
    spec.program = Platform::Path(kHelperPath);
    spec.report_exec_failure = false;
    std::vector<std::string> texts;
    if (env) {
        texts = *env;
    } else {
        for (char** e = environ; e && *e; ++e) {
            if (secret && std::strncmp(*e, kSecretVariable, std::strlen(kSecretVariable)) == 0)
                continue;
            texts.emplace_back(*e);
        }
    }
    if (secret)
        texts.push_back(std::string(kSecretVariable) + "=" + std::to_string(kSecretDescriptor));
    spec.env = std::move(texts);
    spec.inherit_environment = false;
    return spec;
}

void CloseIf(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

HelperArgs DhcpTemplate() {
    return Template({"dhcp", "-b", "-i", nullptr, "-p"}, 8);
}
HelperArgs MastersTemplate() {
    return Template({"masters"}, 3);
}
HelperArgs BoundTemplate() {
    return Template({"bound"}, 3);
}
HelperArgs DeconfigTemplate() {
    return Template({"deconfig"}, 3);
}
HelperArgs ResolveTemplate() {
    return Template({"resolve"}, 5);
}
HelperArgs MasterTemplate() {
    return Template({"master"}, 4);
}
HelperArgs HostsTemplate() {
    return Template({"hosts"}, 5);
}
HelperArgs SharesTemplate() {
    return Template({"shares"}, 5);
}
HelperArgs SharesWithUserTemplate() {
    return Template({"shares"}, 7);
}
HelperArgs StatusTemplate() {
    return Template({"status"}, 4);
}
HelperArgs MountTemplate() {
    return Template({"mount"}, 7);
}
HelperArgs MountWithUserTemplate() {
    return Template({"mount"}, 9);
}

pid_t runSambaHelper(HelperArgs& argv, HelperLineCallback callback, void* data,
                     const std::vector<std::string>* env, const std::string* secret) {
    if (argv.empty() || argv.back() != nullptr) return -1;
    Platform::LaunchSpec spec = HelperLaunch(env, secret != nullptr);
    argv[0] = kHelperPath;
    // The vector ends at its first null slot, as exec would read it.
    for (size_t i = 0; i < argv.size() && argv[i]; ++i) spec.argv.emplace_back(argv[i]);
    spec.argv[0] = spec.program;

    int pipe_fds[2] = {-1, -1};
    if (callback) {
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
        spec.stdio[1] = pipe_fds[1];
    }
    int secret_fd = -1;
    if (secret) {
        secret_fd = SecretPipe(*secret);
        if (secret_fd < 0) {
            CloseIf(pipe_fds[0]);
            CloseIf(pipe_fds[1]);
            return -1;
        }
        spec.extra_fd = secret_fd;
        spec.extra_target = kSecretDescriptor;
    }
    const pid_t child = Platform::Launch(spec);
    CloseIf(secret_fd);
    CloseIf(pipe_fds[1]);
    if (child < 0) {
        CloseIf(pipe_fds[0]);
        return -1;
    }
    if (callback) readHelperLines(pipe_fds[0], callback, data);
    return child;
}

int waitChildExitCode(pid_t child) {
    if (child == -1) return -1;
    const int status = Platform::WaitChild(child);
    if (status < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

int runSambaHelperAndWait(HelperArgs& argv, HelperLineCallback callback, void* data,
                          const std::string* secret) {
    return waitChildExitCode(runSambaHelper(argv, callback, data, nullptr, secret));
}

int runSambaHelperWithEnv(HelperArgs& argv, const std::vector<std::string>* env,
                          const std::string* secret) {
    return waitChildExitCode(runSambaHelper(argv, nullptr, nullptr, env, secret));
}

bool runSambaHelperCapture(std::string& out, const std::vector<std::string>& args) {
    constexpr size_t kMaxArguments = 30;
    constexpr size_t kMaxCapture = 511;
    Platform::LaunchSpec spec = HelperLaunch(nullptr, false);
    spec.argv.push_back(spec.program);
    for (size_t i = 0; i < args.size() && i < kMaxArguments; ++i) spec.argv.push_back(args[i]);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    spec.stdio[1] = fds[1];
    const pid_t child = Platform::Launch(spec);
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return false;
    }
    // The helper may write its line in several pieces: read on until the
    // line ends, the output ends or the buffer is full.
    char buffer[kMaxCapture + 1] = {};
    size_t used = 0;
    while (used < kMaxCapture) {
        const ssize_t n = ::read(fds[0], buffer + used, kMaxCapture - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const bool newline = std::memchr(buffer + used, '\n', size_t(n)) != nullptr;
        used += size_t(n);
        if (newline) break;
    }
    ::close(fds[0]);
    std::string text(buffer, used);
    const size_t nl = text.find('\n');
    if (nl != std::string::npos) text.resize(nl);
    out = text;
    return waitChildExitCode(child) == 0;
}

void readHelperLines(int fd, HelperLineCallback callback, void* data) {
    constexpr size_t kChunk = 4096;
    std::string line;
    char chunk[kChunk];
    size_t used = 0;
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) break;
        if (c == '\n') {
            line.append(chunk, used);
            used = 0;
            if (callback) callback(line, data);
            line.clear();
            continue;
        }
        chunk[used++] = c;
        if (used == kChunk) {
            line.append(chunk, used);
            used = 0;
        }
    }
    ::close(fd);
}

void ensureEtcHosts() {
    const std::string path = Platform::Path("/etc/hosts");
    if (hosts_file_known == path) return;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        hosts_file_known = path;
        return;
    }
    FILE* f = std::fopen(path.c_str(), "we");
    if (!f) return;
    const bool ok = std::fputs("127.0.0.1 localhost.localdomain localhost\n", f) >= 0;
    if (std::fclose(f) == 0 && ok) hosts_file_known = path;
}

void resolveNameByIp(const std::string& address, std::string& name) {
    Processor::ScopedLock lock(ResolverLock());
    ensureEtcHosts();
    if (runSambaHelperCapture(name, {"namebyip", address})) return;
    name = address;
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(*v4);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(*v6);
    } else {
        return;
    }
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof(host), nullptr, 0,
                      NI_NAMEREQD) == 0)
        name = host;
}

bool resolveIpByName(const std::string& name, std::string& address) {
    Processor::ScopedLock lock(ResolverLock());
    unsigned char literal[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, name.c_str(), literal) == 1 ||
        ::inet_pton(AF_INET6, name.c_str(), literal) == 1) {
        address = name;
        return true;
    }
    ensureEtcHosts();
    if (runSambaHelperCapture(address, {"ipbyname", name})) return true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found) {
        char text[128] = {};
        const void* raw = nullptr;
        if (found->ai_family == AF_INET)
            raw = &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        else if (found->ai_family == AF_INET6)
            raw = &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr;
        const bool ok = raw && ::inet_ntop(found->ai_family, raw, text, sizeof(text));
        ::freeaddrinfo(found);
        if (ok) {
            address = text;
            return true;
        }
    }
    if (!runSambaHelperCapture(address, {"resolve", name})) return false;
    const size_t blank = address.find(' ');
    if (blank != std::string::npos) address.resize(blank);
    return true;
}

long parseBracketedNumber(const char* text, long fallback) {
    if (!text) return fallback;
    const char* close = std::strchr(text, ')');
    if (!close) return fallback;
    std::string digits;
    for (const char* p = text + 1; p < close && digits.size() < 7; ++p) digits.push_back(*p);
    return std::strtol(digits.c_str(), nullptr, 10);
}

int64_t localTimeOffsetMs() {
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (!::localtime_r(&now, &local)) return 0;
    return -int64_t(local.tm_gmtoff) * 1000;
}

}  // namespace network
