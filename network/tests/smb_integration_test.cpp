// The SMB browser against a real server: smbd on the loopback interface of
// a network namespace of this test, reached through the stand-in helper
// program and smbclient. Anonymous listing is refused, so the browser's
// default credentials are needed, and the password must show up in no
// process's command line and in no log.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "network/net_config.h"
#include "network/samba_browser.h"
#include "network/tests/helper_fixture.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "testkit/tools.h"

namespace network {
namespace {

// The credential tests hand this same text to smbpasswd, search the process list for it and search
// the server's logs for it, so all of them must use one value.
constexpr const char* kPassword = "Zq7-unusual-secret";

// The fixture brings the interface up itself, so start has nothing to do, and the state reads
// kRunning from the first call.
class RunningNet : public NetConfig {
public:
    void start() override {}
    int state() override { return kRunning; }
    void setChangeCallback(ChangeCallback, void*) override {}
};

// Counts each request for credentials and declines it. A test can tell from `asked` whether the
// default credentials were enough (0) or the browser had to turn to the user (1).
class RefusingBrowser : public SambaBrowser {
public:
    int asked = 0;

protected:
    bool askCredentials(HostInfo*, const std::u16string&) override {
        ++asked;
        return false;
    }
};

// Probes by completing a TCP connection and dropping it at once. It runs after SetUp has entered
// the new namespace, so only a server started there can answer.
bool PortOpen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The same port as "smb ports" in the configuration that SetUp writes.
    a.sin_port = htons(445);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// Reads every process's command line while a credential command runs.
class CmdlineWatch {
public:
    CmdlineWatch() : thread_([this] { Run(); }) {}
    ~CmdlineWatch() { Stop(); }
    // Joins before reading seen_, so the answer covers the last pass as well. A second call, such
    // as the destructor's after a test has stopped the watch itself, finds nothing to join and
    // returns the same result.
    bool Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }
    int Samples() const { return samples_; }

private:
    void Run() {
        // The flag is looked at between passes, so a pass that has begun goes through the whole
        // list before the thread ends.
        while (!stop_) {
            DIR* d = ::opendir("/proc");
            while (dirent* e = d ? ::readdir(d) : nullptr) {
                // Process folders are named by their number; other entries such as "self" or "net"
                // are passed over.
                if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
                // A process may end between the listing and this open. The text is then empty and
                // simply does not match.
                std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
                std::stringstream s;
                s << in.rdbuf();
                // The kernel separates the arguments by zero bytes. A std::string keeps them, so
                // the search reaches every argument and not just the program name.
                if (s.str().find(kPassword) != std::string::npos) seen_ = true;
            }
            if (d) ::closedir(d);
            // Counts finished passes, so a test can prove that the watch looked at least once
            // before it trusts a negative answer.
            ++samples_;
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    std::atomic<int> samples_{0};
    // Declared last on purpose: members are built in order, and Run uses the flags and the counter
    // as soon as the thread starts.
    std::thread thread_;
};

class SmbIntegration : public test::HelperRoot {
protected:
    void SetUp() override {
        if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
        if (!TestSupport::RequireTools({"ip", "smbd", "smbclient", "smbpasswd", "pkill"})) return;
        HelperRoot::SetUp();
        // Moves the calling thread into a fresh network namespace; the processes it starts from
        // here on inherit it. The loopback interface of a new namespace is down, so the next step
        // has to bring it up before anything can connect.
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(TestSupport::RunTool({"ip", "link", "set", "lo", "up"}).status, 0);
        ASSERT_EQ(::symlink(STANDIN_QSAMBA, (Root() + "/bin/qsamba").c_str()), 0);
        const std::string d = Root() + "/smb";
        // smbd serves the shares as the user it maps to: let it reach them.
        ::chmod(Root().c_str(), 0755);
        // The empty first entry makes the server's folder itself, since mkdir does not create
        // missing parents.
        for (const char* sub :
             {"", "/private", "/lock", "/state", "/cache", "/pid", "/public", "/secret"})
            ::mkdir((d + sub).c_str(), 0755);
        // The mount test reads this text back through the mounted share.
        dir_.Write("smb/public/hello.txt", "hello");
        // The path lies in this test's own folder, so TearDown can use it as the pattern that
        // picks out this server's processes. The stream that writes the file is a temporary,
        // closed at the end of its statement, so smbpasswd finds the file complete.
        conf_ = d + "/smb.conf";
        // Every folder of the server lies in the test's own, the RPC sockets
        // too: another server's RPC daemon would otherwise answer the share
        // listing of this one.
        std::ofstream(conf_) << "[global]\n"
                             << "workgroup = TESTWG\nnetbios name = SRV1\n"
                             << "interfaces = lo\nbind interfaces only = yes\nsmb ports = 445\n"
                             << "disable netbios = yes\nserver role = standalone server\n"
                             << "restrict anonymous = 2\n"
                             << "private dir = " << d << "/private\nlock directory = " << d
                             << "/lock\nstate directory = " << d
                             << "/state\ncache directory = " << d << "/cache\npid directory = " << d
                             << "/pid\nncalrpc dir = " << d << "/ncalrpc\nlog file = " << d
                             << "/log.%m\nlog level = 3\n"
                             << "passdb backend = tdbsam:" << d << "/private/passdb.tdb\n"
                             << "[public]\npath = " << d << "/public\nread only = yes\n"
                             << "[secret]\npath = " << d << "/secret\nvalid users = nobody\n";
        // With -s, smbpasswd reads the new password and its repetition from standard input, hence
        // the two lines; the password is then no argument of the command.
        const std::string input = std::string(kPassword) + "\n" + kPassword + "\n";
        Platform::RunOptions options;
        options.input = &input;
        options.redirect_program = false;
        const auto added =
            Platform::Run({"smbpasswd", "-c", conf_, "-L", "-s", "-a", "nobody"}, options);
        ASSERT_EQ(added.status, 0) << added.out << added.err;
        // If the program cannot be executed, the child leaves with status 127 and the parent
        // notices it below, when the port stays closed.
        server_ = ::fork();
        if (server_ == 0) {
            // A group of its own: smbd signals its whole group when it ends.
            ::setpgid(0, 0);
            ::execlp("smbd", "smbd", "-F", "--no-process-group", "-s", conf_.c_str(), nullptr);
            ::_exit(127);
        }
        // Up to 100 probes with 50 ms between them give the server about five seconds; one more
        // probe then decides.
        for (int i = 0; i < 100 && !PortOpen(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(PortOpen()) << "smbd did not come up";
    }
    // Also runs when SetUp skipped or failed. server_ is still -1 if no server was forked, and
    // then there is nothing to end.
    void TearDown() override {
        if (server_ > 0) {
            test::StopServer(server_, true);
            // The RPC helpers smbd started leave its group: end whatever
            // still runs with this test's configuration.
            TestSupport::RunTool({"pkill", "-f", conf_});
        }
        HelperRoot::TearDown();
    }
    // Makes the host from a written record instead of searching the network. The parser hands its
    // result back through the context's pointer to `host`; if it takes no record the result stays
    // null, which the tests check first.
    SambaBrowser::HostInfo* Host(SambaBrowser& browser) {
        SambaBrowser::HostInfo* host = nullptr;
        SambaBrowser::HostRecordContext context{&host, &browser};
        SambaBrowser::ParseHostRecord("127.0.0.1 SRV1 TESTWG -", &context);
        return host;
    }
    // Joins the text of the server's log files. The configured name ends in %m, which smbd
    // replaces by the client's name, so there can be several.
    std::string Logs() {
        std::string all;
        DIR* d = ::opendir((Root() + "/smb").c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr) {
            // rfind with position 0 tests only the beginning of the name, which leaves out the
            // configuration file and the folders, "lock" among them.
            if (std::string(e->d_name).rfind("log.", 0) != 0) continue;
            all += Read("/smb/" + std::string(e->d_name));
        }
        if (d) ::closedir(d);
        return all;
    }

    RunningNet net_;
    std::string conf_;
    pid_t server_ = -1;
};

TEST_F(SmbIntegration, SharesNeedTheDefaultCredentials) {
    RefusingBrowser browser;
    browser.SetDefaultCredentials(u"nobody", u"Zq7-unusual-secret");
    SambaBrowser::HostInfo* host = Host(browser);
    ASSERT_NE(host, nullptr);
    // Started before the listing and stopped right after it, so the watch spans the commands that
    // use the password.
    CmdlineWatch watch;
    const Common::Error listed = browser.BrowseShares(host);
    EXPECT_FALSE(watch.Stop());
    EXPECT_GT(watch.Samples(), 0);
    ASSERT_FALSE(listed) << listed.Code();
    // The default credentials were enough: nobody was asked.
    EXPECT_EQ(browser.asked, 0);
    // The share is configured in small letters, so this also checks that the lookup ignores case.
    EXPECT_NE(browser.FindShare(host, u"PUBLIC"), nullptr);
    EXPECT_NE(browser.FindShare(host, u"secret"), nullptr);
    EXPECT_EQ(host->user_utf8, "nobody");
    EXPECT_EQ(Logs().find(kPassword), std::string::npos);
}

// A wrong default password makes the browser ask once; the refusal ends the listing as Cancelled,
// and no share is recorded.
TEST_F(SmbIntegration, WrongCredentialsAreRefusedAfterAsking) {
    RefusingBrowser browser;
    browser.SetDefaultCredentials(u"nobody", u"not-the-password");
    SambaBrowser::HostInfo* host = Host(browser);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(browser.BrowseShares(host).Code(), Processor::Err::Cancelled);
    EXPECT_EQ(browser.asked, 1);
    EXPECT_EQ(browser.FindShare(host, u"public"), nullptr);
}

// The mount point is the second field of a line, so the blanks around the path make it match
// whole: ".../net_1" is not found in ".../net_10". The path itself must hold no blank, which the
// kernel writes as \040.
bool Mounted(const std::string& path) {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(" " + path + " ") != std::string::npos) return true;
    return false;
}

TEST_F(SmbIntegration, MountedShareReadsBackAndIsUnmountedAtTheEnd) {
    if (!STANDIN_QSAMBA_MOUNTS) GTEST_SKIP() << "the stand-in helper was built without FUSE";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
    // Kept outside the block, because the checks after the browser's end still need the path.
    std::string point;
    {
        // The end of this block destroys the browser, and that is what must unmount the share. The
        // file stream is declared later and so closes first, leaving no open file on the mount.
        RefusingBrowser browser;
        browser.SetDefaultCredentials(u"nobody", u"Zq7-unusual-secret");
        SambaBrowser::HostInfo* host = Host(browser);
        ASSERT_NE(host, nullptr);
        // A share the server does not have must fail and leave the path empty.
        std::u16string missing;
        EXPECT_EQ(browser.MountShare(host, u"NoSuchShare", missing).Code(),
                  Processor::Err::NotReady);
        EXPECT_TRUE(missing.empty());

        CmdlineWatch watch;
        std::u16string path;
        const Common::Error mounted = browser.MountShare(host, u"public", path);
        ASSERT_FALSE(mounted) << mounted.Code();
        // Narrows each 16-bit character to one byte, which is enough for the plain ASCII path of
        // the test folder.
        point.assign(path.begin(), path.end());
        EXPECT_EQ(point.rfind(Root() + "/mnt/net_", 0), 0u) << point;
        EXPECT_TRUE(Mounted(point));
        std::ifstream in(point + "/hello.txt");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "hello");
        EXPECT_FALSE(watch.Stop());
    }
    EXPECT_FALSE(Mounted(point));
    // Unmounting is not enough: the folder made for the mount has to be gone too.
    EXPECT_NE(::access(point.c_str(), F_OK), 0);
    // Only the folder of the mount is left in /mnt.
    DIR* d = ::opendir((Root() + "/mnt").c_str());
    // Counts the mount folders that remain, which would also show one left behind by the failed
    // attempt at NoSuchShare.
    int left = 0;
    while (dirent* e = d ? ::readdir(d) : nullptr)
        if (std::string(e->d_name).rfind("net_", 0) == 0) ++left;
    if (d) ::closedir(d);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(Logs().find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace network
