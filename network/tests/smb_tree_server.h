// Real SMB servers for the tests of the browsable network tree: nmbd
// (master browser and WINS server of the workgroup TESTWG) and smbd (the
// host SRV1 with the guest share "public" and the share "secret" of the
// account "daemon") on the server end of the veth pair of
// EnterServerNamespace, with their folders under "srv" of a test folder.
// The client side reaches them through the stand-in helper program
// installed as /bin/qsamba of that folder.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/dhcp_net.h"
#include "network/link_query.h"
#include "network/tests/helper_fixture.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace network::test {

constexpr const char* kTreeServer = "10.88.0.1";
// The password of the account "daemon" on the server.
constexpr const char* kTreePassword = "Tr33-s3cret-pw";

inline bool TreeServerPortOpen(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, kTreeServer, &a.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

class NoTreeCard : public network::LinkQuery {
public:
    NoTreeCard() : LinkQuery("none") {}

protected:
    bool Issue(uint8_t*) override { return false; }
};

// The namespace's own interfaces (the copy of its /proc/net/dev that Start
// puts under the platform root); configured, with the server as WINS
// server, without starting DHCP clients.
class TreeNet : public network::DHCPNet {
public:
    TreeNet() { SetWinsServers({kTreeServer}); }
    void start() override {}
    int state() override { return kRunning; }

protected:
    std::unique_ptr<network::LinkQuery> MakeLinkQuery(const std::string&) override {
        return std::make_unique<NoTreeCard>();
    }
};

class TreeServer {
public:
    TreeServer() = default;
    TreeServer(const TreeServer&) = delete;
    TreeServer& operator=(const TreeServer&) = delete;
    ~TreeServer() { Stop(); }

    // Marks the running test skipped, naming what this machine lacks, and
    // answers false; called in a fixture's SetUp. `helper_mounts`: the
    // stand-in helper was built with its FUSE mount.
    static bool Usable(bool helper_mounts) {
        if (!TestSupport::IsRoot()) {
            TestSupport::Skip("needs root for a network namespace");
            return false;
        }
        if (!TestSupport::RequireTools(
                {"ip", "nmbd", "smbd", "nmblookup", "smbclient", "smbpasswd", "pgrep"}))
            return false;
        if (!helper_mounts) {
            TestSupport::Skip("the stand-in helper was built without FUSE");
            return false;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            TestSupport::Skip("needs /dev/fuse");
            return false;
        }
        return true;
    }

    // Moves the test process into the server's namespace, installs the
    // helper program `helper` as /bin/qsamba of `root` (a platform root
    // with /bin and /proc/net), makes the shares' folders with their files
    // (public: hello.txt, sub/inner.txt; secret: plans.txt), starts the
    // servers and waits until they answer. Empty on success, else what
    // failed.
    std::string Start(const TestSupport::TempDir& root, const std::string& helper) {
        root_ = root.Path();
        const std::string entered = EnterServerNamespace();
        if (!entered.empty()) return entered;
        {
            std::ifstream in("/proc/net/dev");
            std::stringstream s;
            s << in.rdbuf();
            root.Write("proc/net/dev", s.str());
        }
        if (::symlink(helper.c_str(), (root_ + "/bin/qsamba").c_str()) != 0)
            return "the helper program could not be installed";

        const std::string d = root_ + "/srv";
        ::chmod(root_.c_str(), 0755);
        for (const char* sub : {"", "/private", "/lock", "/state", "/cache", "/pid", "/public",
                                "/public/sub", "/secret"})
            ::mkdir((d + sub).c_str(), 0777);
        root.Write("srv/public/hello.txt", "hello from the share\n");
        root.Write("srv/public/sub/inner.txt", "inside\n");
        root.Write("srv/secret/plans.txt", "secret plans\n");
        for (const char* sub : {"/public", "/public/sub", "/secret"})
            ::chmod((d + sub).c_str(), 0777);
        for (const char* f : {"/public/hello.txt", "/public/sub/inner.txt", "/secret/plans.txt"})
            ::chmod((d + f).c_str(), 0666);
        // A standalone server names itself, not its workgroup, as the domain
        // of its sessions: the server list of the master's "hosts" run stays
        // empty, and the workgroup lists the master from its host record.
        conf_ = d + "/smb.conf";
        std::ofstream(conf_) << "[global]\nworkgroup = TESTWG\nnetbios name = SRV1\n"
                             << "server string = Test server\n"
                             << "interfaces = srvnb\nbind interfaces only = yes\n"
                             << "wins support = yes\nlocal master = yes\npreferred master = yes\n"
                             << "domain master = yes\nos level = 65\n"
                             << "server role = standalone server\nserver min protocol = NT1\n"
                             << "map to guest = bad user\n"
                             << "private dir = " << d << "/private\nlock directory = " << d
                             << "/lock\nstate directory = " << d
                             << "/state\ncache directory = " << d << "/cache\npid directory = " << d
                             << "/pid\nlog file = " << d
                             << "/log.%m\n"
                             // Its RPC servers' sockets are its own, not
                             // those of every server on this machine.
                             << "ncalrpc dir = " << d << "/ncalrpc\n"
                             << "passdb backend = tdbsam:" << d << "/private/passdb.tdb\n"
                             << "[public]\npath = " << d
                             << "/public\ncomment = Public files\nread only = no\n"
                             << "guest ok = yes\nforce user = root\n"
                             << "[secret]\npath = " << d << "/secret\nread only = no\n"
                             << "valid users = daemon\nforce user = root\n";
        const std::string input = std::string(kTreePassword) + "\n" + kTreePassword + "\n";
        Platform::RunOptions options;
        options.input = &input;
        options.redirect_program = false;
        const auto added =
            Platform::Run({"smbpasswd", "-c", conf_, "-L", "-s", "-a", "daemon"}, options);
        if (added.status != 0) return "smbpasswd failed: " + added.out + added.err;
        for (const char* server : {"nmbd", "smbd"}) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::setpgid(0, 0);
                ::execlp(server, server, "-F", "--no-process-group", "-s", conf_.c_str(), nullptr);
                ::_exit(127);
            }
            servers_.push_back(pid);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!TreeServerPortOpen(445) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!TreeServerPortOpen(445)) return "smbd did not come up";
        // Resolvable once the WINS server answers for its own name.
        return AwaitWinsName(d + "/log.nmbd");
    }

    void Stop() {
        for (pid_t pid : servers_) StopServer(pid, true);
        // The RPC servers smbd started leave its group: every process still
        // running with this server's configuration, by its id.
        if (!servers_.empty()) {
            std::istringstream pids(TestSupport::RunTool({"pgrep", "-f", conf_}).out);
            for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
        }
        servers_.clear();
    }

    // The workgroup's master browser is elected a while after nmbd starts
    // (half a minute or more on a loaded machine). Empty once it is, else
    // what failed.
    static std::string AwaitMasterBrowser() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (TestSupport::RunTool({"nmblookup", "-A", kTreeServer}).out.find("<1d>") !=
                std::string::npos)
                return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return "no master browser was elected";
    }

    // The names smbclient lists in a folder of a share (without . and ..),
    // sorted; as a guest, or with the logon of an authentication file
    // (smbclient's -A: the password stays off the command line).
    static std::vector<std::string> SmbclientNames(const std::string& share,
                                                   const std::string& folder,
                                                   const std::string& auth_file = "") {
        const auto r = Smbclient(share, auth_file, {"-D", folder, "-c", "ls"});
        std::vector<std::string> names;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            // "  name    A   size  date": the name ends before the attribute
            // column of at least two blanks.
            if (line.size() < 3 || line.compare(0, 2, "  ") != 0) continue;
            const size_t end = line.find("  ", 2);
            if (end == std::string::npos) continue;
            const std::string name = line.substr(2, end - 2);
            if (name != "." && name != "..") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // smbclient at a share of the server with the arguments, as a guest or
    // with the logon of an authentication file.
    static Platform::RunResult Smbclient(const std::string& share, const std::string& auth_file,
                                         const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"smbclient", "//SRV1/" + share, "-I", kTreeServer};
        if (auth_file.empty()) {
            argv.push_back("-N");
        } else {
            argv.insert(argv.end(), {"-A", auth_file});
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return TestSupport::RunTool(argv);
    }
    // An authentication file of the account "daemon" in the folder, made
    // for its owner only.
    static std::string DaemonAuthFile(const TestSupport::TempDir& folder) {
        const std::string path = folder.File("daemon.auth");
        const std::string text =
            std::string("username = daemon\npassword = ") + kTreePassword + "\n";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return "";
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return written ? path : "";
    }

private:
    std::string root_;
    std::string conf_;
    std::vector<pid_t> servers_;
};

}  // namespace network::test
