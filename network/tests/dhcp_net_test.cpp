/*
 * Tests DHCPNet against a faked platform root, a shell script in place of the helper and a card
 * that answers nothing. Lease events go in as text over the listener's local socket; the change
 * callback posts a semaphore on which the test waits before it looks at interfaces, resolv.conf or
 * the host name. Settings go in through applySettings, and the files the script leaves behind show
 * how it was called. Events need startListener first, since Send connects to the socket it serves.
 * The last test checks IsClientProcess alone, against real child processes.
 */
#include "network/dhcp_net.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "network/local_socket.h"
#include "network/tests/helper_fixture.h"
#include "processor/error.h"
#include "processor/thread.h"
#include "testkit/tools.h"

namespace network {
namespace {

// Interfaces that exist only in the faked /proc/net/dev: the kernel's
// requests on them fail, the link answers come from a card of the test.
class FakeCard : public LinkQuery {
public:
    FakeCard() : LinkQuery("none") {}

protected:
    // Refusing every request makes supported_modes read -1 and any change of link mode fail, which
    // the tests below count on.
    bool Issue(uint8_t*) override { return false; }
};

// Replaces only the making of the link query, so the listener, the settings and the helper calls
// under test are DHCPNet's own.
class TestNet : public DHCPNet {
protected:
    std::unique_ptr<LinkQuery> MakeLinkQuery(const std::string&) override {
        return std::make_unique<FakeCard>();
    }
};

class DhcpNetTest : public test::HelperRoot {
protected:
    void SetUp() override {
        HelperRoot::SetUp();
        // The sixteen counters of eth8 are all different, so a shifted column would show. lo and
        // wlan0 are there to be left out.
        dir_.Write("proc/net/dev",
                   "Inter-|   Receive                            |  Transmit\n"
                   " face |bytes    packets errs drop fifo frame compressed multicast|bytes\n"
                   "    lo: 100 2 0 0 0 0 0 0 100 2 0 0 0 0 0 0\n"
                   "  eth8: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
                   "  eth9: 5 0 0 0 0 0 0 0 7 0 0 0 0 0 0 0\n"
                   " wlan0: 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
        // The first word after the interface name becomes netdev_first and the whole rest
        // netdev_second, blanks included. wlan0 has an entry here too and still must not be
        // listed.
        dir_.Write("etc/netdev", "eth9 pcnet32 fast ethernet\nwlan0 x\n");
        // Each run leaves its environment in a file named after its first argument, such as
        // env.bound, and adds one line to "runs", so a test can check both what was passed and how
        // often the helper ran.
        InstallHelper(
            "/usr/bin/env > \"$PLATFORM_ROOT/env.$1\"; echo x >> \"$PLATFORM_ROOT/runs\"");
        Processor::Sem::InitCount(&changed_, 0);
    }
    void TearDown() override {
        // Each DHCPNet is a local of its test body and so is gone before the semaphore its
        // callback posts is destroyed.
        Processor::Sem::Destroy(&changed_);
        HelperRoot::TearDown();
    }
    // The callback takes a plain pointer, so the fixture passes itself as self. One call adds one
    // post.
    static void Changed(void* self) {
        Processor::Sem::Post(&static_cast<DhcpNetTest*>(self)->changed_);
    }
    // Hands the listener one event in a single write; a short write counts as failure. True says
    // only that the text was sent, not that it was acted on, so callers go on to WaitChanged.
    bool Send(const std::string& lines) {
        const int fd = ConnectLocal(Root() + DHCPNet::kSocketPath);
        if (fd < 0) return false;
        const bool ok = ::write(fd, lines.data(), lines.size()) == ssize_t(lines.size());
        ::close(fd);
        return ok;
    }
    // Takes one post if it succeeds. Tests pair each accepted event with one wait, otherwise a
    // left-over post would satisfy a later check that nothing happened.
    bool WaitChanged(uint32_t ms = 3000) { return Processor::Semaphore::TimedWait(&changed_, ms); }
    // The change callback runs before resolv.conf is rewritten: read it
    // once the listener is through with the event.
    std::string Settled(const std::string& host_path, const std::string& expected) {
        std::string text;
        // Polls for about two seconds at most and returns the last text read, so a mismatch shows
        // up in the caller's EXPECT_EQ with the real content.
        for (int i = 0; i < 100; ++i) {
            text = Read(host_path);
            if (text == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }

    sem_t changed_;
};

TEST_F(DhcpNetTest, OnlyEthernetInterfacesAreListed) {
    TestNet net;
    std::map<std::string, InterfaceInfo> interfaces;
    net.getInterfaces(interfaces, false, true);
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces["eth8"].counters[0], 1u);
    EXPECT_EQ(interfaces["eth8"].counters[15], 16u);
    EXPECT_EQ(interfaces["eth9"].netdev_first, "pcnet32");
    EXPECT_EQ(interfaces["eth9"].netdev_second, "fast ethernet");
    EXPECT_EQ(interfaces["eth9"].supported_modes, -1);
    EXPECT_EQ(net.state(), NetConfig::kRunning);
    EXPECT_EQ(NetConfig::Current(), &net);
}

TEST_F(DhcpNetTest, LeaseEventsKeepNameServersOnceAndOneSearchLine) {
    TestNet net;
    net.setChangeCallback(&DhcpNetTest::Changed, this);
    net.startListener();
    ASSERT_EQ(net.state(), NetConfig::kRunning);
    ASSERT_TRUE(
        Send("request=bound\ninterface=eth9\nip=10.0.0.2\ndns=10.0.0.1 10.0.0.1 10.0.0.3\n"));
    ASSERT_TRUE(WaitChanged());
    std::map<std::string, InterfaceInfo> interfaces;
    net.getInterfaces(interfaces, false, true);
    EXPECT_EQ(interfaces["eth9"].address, "10.0.0.2");
    EXPECT_EQ(interfaces["eth9"].name_servers, (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
    EXPECT_FALSE(interfaces["eth9"].lease_posted);  // not under DHCP
    const std::string first = "nameserver 10.0.0.1\nnameserver 10.0.0.3\n";
    EXPECT_EQ(Settled("/etc/resolv.conf", first), first);

    ASSERT_TRUE(
        Send("request=renew\ninterface=eth8\nip=10.0.1.2\ndomain=lan\ndns=10.0.0.3 10.0.0.4\n"
             "wins=10.0.0.7\n"));
    ASSERT_TRUE(WaitChanged());
    ASSERT_TRUE(Send("request=bound\ninterface=eth9\nip=10.0.0.2\ndomain=corp\ndns=10.0.0.1\n"));
    ASSERT_TRUE(WaitChanged());
    // eth8's servers and domain come first although eth9's event arrived last, so the order does
    // not follow the arrival of events.
    const std::string both =
        "nameserver 10.0.0.3\nnameserver 10.0.0.4\nnameserver 10.0.0.1\nsearch lan corp\n";
    EXPECT_EQ(Settled("/etc/resolv.conf", both), both);
    EXPECT_EQ(net.WinsServers(), (std::vector<std::string>{"10.0.0.7"}));
    EXPECT_FALSE(Exists("/etc/resolv.conf.new"));

    // Unknown interfaces and requests change nothing.
    ASSERT_TRUE(Send("request=bound\ninterface=eth5\nip=10.9.9.9\n"));
    ASSERT_TRUE(Send("request=other\ninterface=eth9\nip=10.9.9.9\n"));
    // One wait covers both events above, as a post from either would end it early.
    EXPECT_FALSE(WaitChanged(300));
}

// One event rewrites resolv.conf: an event from another user is dropped.
TEST_F(DhcpNetTest, EventsFromOtherUsersAreRefused) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root to send as another user";
    TestNet net;
    net.setChangeCallback(&DhcpNetTest::Changed, this);
    net.startListener();
    ASSERT_EQ(net.state(), NetConfig::kRunning);
    const std::string path = Root() + DHCPNet::kSocketPath;
    const pid_t child = ::fork();
    // The child leaves by _exit on every path, so neither the destructor of its copy of net nor
    // the rest of the test run happens twice.
    if (child == 0) {
        // Exit codes tell the cases apart: 0 no connection, 1 connected and sent, 2 the user could
        // not be changed, 3 the write failed. The parent accepts only 0.
        if (::setuid(65534) != 0) ::_exit(2);
        const int fd = ConnectLocal(path);
        // The socket is 0600: another user cannot even connect.
        if (fd >= 0) {
            const char event[] = "request=bound\ninterface=eth9\nip=10.6.6.6\ndns=10.6.6.6\n";
            if (::write(fd, event, sizeof(event) - 1) < 0) ::_exit(3);
            ::close(fd);
        }
        ::_exit(fd >= 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(WaitChanged(300));
    EXPECT_FALSE(Exists("/etc/resolv.conf"));
}

TEST_F(DhcpNetTest, FixedSettingsRunBoundOrDeconfig) {
    TestNet net;
    net.startListener();
    std::map<std::string, InterfaceInfo> settings;
    // References into a std::map stay valid when other keys are inserted, so eth9 can still be
    // used after eth8 is added.
    InterfaceInfo& eth9 = settings["eth9"];
    // The leading zero makes the first part octal: 010 is 8, and the helper is given ip=8.0.0.9.
    eth9.address = "010.0.0.9";
    eth9.mask = "255.255.255.0";
    // Only the first word, "lan", reaches the helper.
    eth9.domain = "lan extra";
    // The entry that is no address and the repeated one are dropped, which leaves dns=10.0.0.1.
    eth9.name_servers = {"10.0.0.1", "bad", "10.0.0.1"};
    InterfaceInfo& eth8 = settings["eth8"];
    // An all-zero address means the interface has none, so the helper is run with "deconfig"
    // instead of "bound".
    eth8.address = "0.0.0.0";
    eth8.mask = "255.0.0.0";  // a change, so that the entry is applied
    net.applySettings(settings);
    // Read without polling, because applySettings returns only after the "bound" run has ended.
    const std::string bound = Read("/env.bound");
    // Empty settings are still passed, as "router=" and "wins=" with nothing behind them. HOME and
    // PATH are checked by name only, since their values are not fixed here.
    for (const char* entry :
         {"interface=eth9\n", "ip=8.0.0.9\n", "subnet=255.255.255.0\n", "domain=lan\n",
          "dns=10.0.0.1\n", "router=\n", "wins=\n", "noauto=1\n", "HOME=", "PATH="})
        EXPECT_NE(bound.find(entry), std::string::npos) << entry << " in\n" << bound;
    // "deconfig" is not waited for.
    for (int i = 0; i < 50 && !Exists("/env.deconfig"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string deconfig = Read("/env.deconfig");
    EXPECT_NE(deconfig.find("interface=eth8\n"), std::string::npos);
    EXPECT_NE(deconfig.find("noauto=1\n"), std::string::npos);
    EXPECT_EQ(deconfig.find("ip="), std::string::npos);
    EXPECT_EQ(deconfig.find("dns="), std::string::npos);
}

// A card that refuses the new media type keeps every old setting, the other
// cards are applied, and the caller learns which card failed.
TEST_F(DhcpNetTest, AMediaTypeTheCardRefusesIsAnErrorAndAppliesNothingOfIt) {
    TestNet net;
    net.startListener();
    std::map<std::string, InterfaceInfo> settings;
    InterfaceInfo& eth9 = settings["eth9"];
    eth9.address = "10.0.0.9";
    eth9.mask = "255.255.255.0";
    eth9.link_mode = 4;  // 100 Mb/s full duplex: the card answers no request
    InterfaceInfo& eth8 = settings["eth8"];
    eth8.address = "10.0.0.8";
    eth8.mask = "255.255.255.0";
    std::string said;
    try {
        // If nothing is thrown, said stays empty and the search for eth9 below fails.
        net.applySettings(settings);
    } catch (const Common::Error& error) {
        error.Describe().toUTF8String(said);
    }
    EXPECT_NE(said.find("eth9"), std::string::npos) << said;
    EXPECT_EQ(said.find("eth8"), std::string::npos) << said;
    // The helper ran once, for eth8.
    EXPECT_EQ(Read("/runs"), "x\n");
    EXPECT_NE(Read("/env.bound").find("interface=eth8\n"), std::string::npos);
    std::map<std::string, InterfaceInfo> now;
    net.getInterfaces(now, false, true);
    // Neither the refused mode nor the address that came with it is stored.
    EXPECT_EQ(now["eth9"].link_mode, 0);
    EXPECT_EQ(now["eth9"].address, "");
    EXPECT_EQ(net.state(), NetConfig::kRunning);
}

// A host name of "(none)" is replaced by the name of the first leased
// address whose name is not the address itself.
TEST_F(DhcpNetTest, HostNameFromTheLeases) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for a host-name namespace";
    // Keeps the machine's own host name untouched. It applies to the calling thread and to threads
    // started later, so it must come before startListener.
    ASSERT_EQ(::unshare(CLONE_NEWUTS), 0);
    ASSERT_EQ(::sethostname("(none)", 6), 0);
    InstallHelper(
        "case \"$1 $2\" in\n"
        "  'namebyip 10.0.0.2') echo 10.0.0.2; exit 0;;\n"
        "  'namebyip 10.0.0.3') echo pc-three; exit 0;;\n"
        "esac\nexit 1");
    TestNet net;
    net.setChangeCallback(&DhcpNetTest::Changed, this);
    net.startListener();
    ASSERT_TRUE(Send("request=bound\ninterface=eth8\nip=10.0.0.2\n"));
    ASSERT_TRUE(WaitChanged());
    char host[256] = {};
    ::gethostname(host, sizeof(host) - 1);
    EXPECT_STREQ(host, "(none)");
    ASSERT_TRUE(Send("request=bound\ninterface=eth9\nip=10.0.0.3\n"));
    ASSERT_TRUE(WaitChanged());
    // The callback runs before the host name is set; the listener is
    // stopped (and so done) before the name is looked at.
    net.setChangeCallback(nullptr, nullptr);
    for (int i = 0; i < 50; ++i) {
        ::gethostname(host, sizeof(host) - 1);
        if (std::string(host) == "pc-three") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_STREQ(host, "pc-three");
}

// A stale pid file never makes us signal a process that is no DHCP client
// of that interface.
TEST(DhcpClientCheck, OnlyTheInterfacesClientCounts) {
    const pid_t client = ::fork();
    // The words after "x" are unused parameters of the shell, there only to give its command line
    // the options of a client. The closing ":" keeps the shell from turning itself into sleep,
    // which would lose them.
    if (client == 0) {
        ::execl("/bin/sh", "sh", "-c", "/bin/sleep 5; :", "x", "-i", "eth9", "-p", "/run/x.pid",
                nullptr);
        ::_exit(127);
    }
    const pid_t other = ::fork();
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "5", nullptr);
        ::_exit(127);
    }
    // Until exec has run, both children still show the command line of this test program.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Interface and pid file must both match: changing either one, as in the next two checks, is
    // enough for a refusal.
    EXPECT_TRUE(IsClientProcess(client, "eth9", "/run/x.pid"));
    EXPECT_FALSE(IsClientProcess(client, "eth8", "/run/x.pid"));
    EXPECT_FALSE(IsClientProcess(client, "eth9", "/run/y.pid"));
    EXPECT_FALSE(IsClientProcess(other, "eth9", "/run/x.pid"));
    EXPECT_FALSE(IsClientProcess(::getpid(), "eth9", "/run/x.pid"));
    EXPECT_FALSE(IsClientProcess(999999, "eth9", "/run/x.pid"));
    ::kill(client, SIGKILL);
    ::kill(other, SIGKILL);
    ::waitpid(client, nullptr, 0);
    ::waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace network
