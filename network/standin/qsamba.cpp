// Stand-in for the boot environment's SMB helper program. It honours the
// helper's command vectors, output formats and exit codes over Debian's
// tools: busybox's udhcpc for "dhcp" (this program is its event script, so
// "bound", "renew" and "deconfig" both configure the interface with ip and
// report the lease on the event socket), nmblookup for names and masters,
// smbclient for host and share lists and for "send" (a WinPopup message). A password never comes on
// the command line: its slot holds "-" and it is read from the descriptor named by
// QSAMBA_SECRET_FD, then handed to smbclient the same way (PASSWD_FD). "mount" serves the share
// through a FUSE file system of our own.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef QSAMBA_HAVE_MOUNT
#include "network/standin/smb_mount.h"
#endif

namespace {

std::string Rooted(const std::string& path) {
    const char* root = std::getenv("PLATFORM_ROOT");
    return root && *root ? std::string(root) + path : path;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Result {
    int status = -1;
    std::string out;
};

// Runs argv (PATH lookup), output captured; secret_fd is passed on as fd 3.
Result Run(const std::vector<std::string>& argv, int secret_fd = -1,
           const std::vector<std::string>& extra_env = {}, bool keep_input = false) {
    int fds[2];
    Result r;
    if (::pipe(fds) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        const int null_fd = ::open("/dev/null", 2);
        if (!keep_input) ::dup2(null_fd, 0);
        ::dup2(fds[1], 2);
        if (secret_fd >= 0 && secret_fd != 3) ::dup2(secret_fd, 3);
        // No tool may keep the caller waiting for ever: the alarm survives
        // exec and ends it.
        ::alarm(20);
        for (const auto& e : extra_env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;)
        r.out.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// Blanks and backslashes would break the line formats: written as \xHH.
std::string Escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c <= ' ' || c == '\\' || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

int PostEvent(const std::string& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = Rooted("/tmp/dhcp_handler");
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) return 1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return 1;
    }
    std::string text = "request=" + request + "\n";
    for (const char* key : {"interface", "ip", "subnet", "domain", "router", "dns", "wins"})
        if (std::getenv(key)) text += std::string(key) + "=" + Env(key) + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok ? 0 : 1;
}

int MaskBits(const std::string& mask) {
    unsigned a, b, c, d;
    if (std::sscanf(mask.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 24;
    const unsigned v = (a << 24) | (b << 16) | (c << 8) | d;
    int bits = 0;
    for (unsigned m = 0x80000000u; m && (v & m); m >>= 1) ++bits;
    return bits;
}

int Lease(const std::string& event) {
    const std::string ifname = Env("interface");
    if (ifname.empty()) return 1;
    if (event == "deconfig") {
        Run({"ip", "-4", "addr", "flush", "dev", ifname});
        Run({"ip", "link", "set", ifname, "up"});
    } else if (event == "bound" || event == "renew") {
        const std::string ip = Env("ip");
        if (!ip.empty()) {
            Run({"ip", "-4", "addr", "flush", "dev", ifname});
            Run({"ip", "addr", "add", ip + "/" + std::to_string(MaskBits(Env("subnet"))), "dev",
                 ifname});
            Run({"ip", "link", "set", ifname, "up"});
            for (const auto& r : Lines(Env("router"))) {
                if (!Trim(r).empty()) {
                    Run({"ip", "route", "replace", "default", "via",
                         Trim(r).substr(0, Trim(r).find(' ')), "dev", ifname});
                    break;
                }
            }
        }
    } else {
        return 0;  // leasefail, nak: nothing to report
    }
    return PostEvent(event);
}

int Dhcp(int argc, char** argv) {
    // dhcp -b -i IF -p FILE
    if (argc != 7) return 2;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    std::vector<std::string> args = {"busybox", "udhcpc", "-b",    "-t", "4",  "-T", "1",   "-i",
                                     argv[4],   "-p",     argv[6], "-s", self, "-O", "wins"};
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t client = ::fork();
    if (client == 0) {
        ::execvp("busybox", raw.data());
        ::_exit(127);
    }
    int status = 0;
    if (client < 0 || ::waitpid(client, &status, 0) != client || !WIFEXITED(status)) return 1;
    if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
    // The client writes its pid file once it is in the background: this
    // command returns when that is done, so the caller finds it running.
    for (int i = 0; i < 200; ++i) {
        FILE* f = std::fopen(argv[6], "r");
        int pid = 0;
        const bool got = f && std::fscanf(f, "%d", &pid) == 1;
        if (f) std::fclose(f);
        if (got && pid > 0 && pid != client && ::kill(pid, 0) == 0) break;
        ::usleep(10000);
    }
    return 0;
}

// Node status of an address: its name, its workgroup and whether it is the
// workgroup's master browser.
bool NodeStatus(const std::string& address, std::string& name, std::string& workgroup,
                bool& master) {
    master = false;
    const Result r = Run({"nmblookup", "-A", address});
    if (r.status != 0) return false;
    for (const auto& raw : Lines(r.out)) {
        const std::string line = Trim(raw);
        const size_t lt = line.find('<');
        if (lt == std::string::npos || lt + 3 >= line.size()) continue;
        const std::string n = Trim(line.substr(0, lt));
        const std::string type = line.substr(lt + 1, 2);
        const bool group = line.find("<GROUP>") != std::string::npos;
        if (type == "00" && !group && name.empty()) name = n;
        if (type == "00" && group && workgroup.empty()) workgroup = n;
        if (type == "1d") master = true;
    }
    return !name.empty() && !workgroup.empty();
}

void PrintHostRecord(const std::string& address) {
    std::string name, workgroup;
    bool master = false;
    if (NodeStatus(address, name, workgroup, master))
        std::printf("%s %s %s %c\n", address.c_str(), Escape(name).c_str(),
                    Escape(workgroup).c_str(), master ? 'M' : '-');
}

// Addresses of a name query's answers ("10.0.0.1 NAME<00>").
std::vector<std::string> QueryAddresses(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    for (const auto& raw : Lines(Run(argv).out)) {
        const std::string line = Trim(raw);
        const size_t blank = line.find(' ');
        if (blank == std::string::npos || line.find('<') == std::string::npos) continue;
        const std::string address = line.substr(0, blank);
        if (address.find_first_not_of("0123456789.") == std::string::npos) out.push_back(address);
    }
    return out;
}

std::string ReadSecret() {
    const std::string fd_text = Env("QSAMBA_SECRET_FD");
    if (fd_text.empty()) return {};
    const int fd = std::atoi(fd_text.c_str());
    std::string secret;
    char c;
    while (secret.size() < 256 && ::read(fd, &c, 1) == 1) secret.push_back(c);
    ::close(fd);
    return secret;
}

// smbclient with the credentials on a pipe (PASSWD_FD), never argv.
Result Smbclient(std::vector<std::string> args, const std::string& user, bool with_user) {
    std::vector<std::string> env;
    int secret_fd = -1;
    if (with_user) {
        const std::string secret = ReadSecret();
        int fds[2];
        if (::pipe(fds) != 0) return {};
        if (::write(fds[1], secret.data(), secret.size()) != ssize_t(secret.size())) return {};
        ::close(fds[1]);
        secret_fd = fds[0];
        env.push_back("USER=" + user);
        env.push_back("PASSWD_FD=3");
    } else {
        args.push_back("-N");
    }
    Result r = Run(args, secret_fd, env);
    if (secret_fd >= 0) ::close(secret_fd);
    return r;
}

bool Refused(const Result& r) {
    return r.out.find("NT_STATUS_ACCESS_DENIED") != std::string::npos ||
           r.out.find("NT_STATUS_LOGON_FAILURE") != std::string::npos ||
           r.out.find("NT_STATUS_WRONG_PASSWORD") != std::string::npos;
}

int Shares(int argc, char** argv) {
    // shares ADDR HOST [USER -]
    if (argc != 4 && argc != 6) return 2;
    const bool with_user = argc == 6;
    const Result r = Smbclient({"smbclient", "-g", "-L", argv[3], "-I", argv[2], "-m", "SMB3"},
                               with_user ? argv[4] : "", with_user);
    if (Refused(r)) return 5;
    if (r.status != 0) return 1;
    for (const auto& line : Lines(r.out)) {
        if (line.compare(0, 5, "Disk|") != 0) continue;
        const size_t bar = line.find('|', 5);
        if (bar == std::string::npos) continue;
        std::printf("%s %s\n", Escape(line.substr(5, bar - 5)).c_str(),
                    line.substr(bar + 1).c_str());
    }
    return 0;
}

int Hosts(int argc, char** argv) {
    // hosts MASTER-ADDR MASTER-NAME
    if (argc != 4) return 2;
    std::string name, workgroup;
    bool master = false;
    if (!NodeStatus(argv[2], name, workgroup, master)) return 1;
    // Server lists exist only in SMB1, which the client refuses by default.
    const Result r = Smbclient({"smbclient", "-g", "-L", argv[3], "-I", argv[2], "-m", "NT1",
                                "--option=clientminprotocol=NT1"},
                               "", false);
    for (const auto& line : Lines(r.out)) {
        if (line.compare(0, 7, "Server|") != 0) continue;
        const size_t bar = line.find('|', 7);
        if (bar == std::string::npos) continue;
        std::printf("%s %s %s\n", Escape(line.substr(7, bar - 7)).c_str(),
                    Escape(workgroup).c_str(), line.substr(bar + 1).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "dhcp") return Dhcp(argc, argv);
    if (command == "bound" || command == "renew" || command == "deconfig" ||
        command == "leasefail" || command == "nak")
        return Lease(command);
    if (command == "namebyip" && argc == 3) {
        std::string name, workgroup;
        bool master = false;
        if (!NodeStatus(argv[2], name, workgroup, master)) return 1;
        std::printf("%s\n", name.c_str());
        return 0;
    }
    if (command == "ipbyname" && argc == 3) {
        const auto found = QueryAddresses({"nmblookup", argv[2]});
        if (found.empty()) return 1;
        std::printf("%s\n", found[0].c_str());
        return 0;
    }
    if (command == "resolve" && (argc == 3 || argc == 4)) {
        const auto found =
            argc == 4 ? QueryAddresses({"nmblookup", "-U", argv[2], "--recursion", argv[3]})
                      : QueryAddresses({"nmblookup", argv[2]});
        for (const auto& a : found) PrintHostRecord(a);
        return found.empty() ? 1 : 0;
    }
    if (command == "masters" && argc == 2) {
        for (const auto& a : QueryAddresses({"nmblookup", "-M", "--", "-"})) PrintHostRecord(a);
        return 0;
    }
    if (command == "master" && argc == 3) {
        for (const auto& a : QueryAddresses({"nmblookup", "-M", argv[2]})) PrintHostRecord(a);
        return 0;
    }
    if (command == "status" && argc == 3) {
        for (const auto& a : QueryAddresses({"nmblookup", argv[2]})) PrintHostRecord(a);
        return 0;
    }
    if (command == "send" && argc == 6) {
        // send ADDRESS TARGET SENDER "": a WinPopup message, its text on our
        // standard input, which smbclient reads. Messages exist only in
        // SMB1.
        const Result r = Run({"smbclient", "-M", argv[3], "-I", argv[2], "-U", argv[4], "-N", "-m",
                              "NT1", "--option=clientminprotocol=NT1"},
                             -1, {}, true);
        return r.status == 0 ? 0 : 1;
    }
    if (command == "hosts") return Hosts(argc, argv);
    if (command == "shares") return Shares(argc, argv);
    if (command == "mount" && (argc == 6 || argc == 8)) {
#ifdef QSAMBA_HAVE_MOUNT
        const bool with_user = argc == 8;
        return MountSmbShare(argv[2], argv[4], argv[5], with_user ? argv[6] : "",
                             with_user ? ReadSecret() : "");
#else
        return 1;  // built without FUSE and libsmbclient: nothing can mount here
#endif
    }
    return 2;
}
