// The DHCP configuration against a real server: dnsmasq in a network
// namespace of its own, joined to this test's namespace by a veth pair whose
// end here is eth0; the stand-in helper runs busybox's udhcpc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "network/dhcp_net.h"
#include "network/tests/helper_fixture.h"
#include "processor/thread.h"
#include "testkit/tools.h"

namespace network {
namespace {

using TestSupport::RunTool;

class DhcpIntegration : public test::HelperRoot {
protected:
    void SetUp() override {
        if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for network namespaces";
        if (!TestSupport::RequireTools({"ip", "dnsmasq", "busybox"})) return;
        HelperRoot::SetUp();
        // This thread (and what it starts: the listener, the helper, the
        // tools) gets a network and a host-name namespace of its own.
        ASSERT_EQ(::unshare(CLONE_NEWNET | CLONE_NEWUTS), 0);
        ASSERT_EQ(::sethostname("tessar-test", 11), 0);
        ns_ = "qsamba-dhcp-" + std::to_string(::getpid());
        Ip({"link", "set", "lo", "up"});
        Ip({"netns", "add", ns_});
        Ip({"link", "add", "eth0", "type", "veth", "peer", "name", "srv0"});
        Ip({"link", "set", "srv0", "netns", ns_});
        Ip({"-n", ns_, "addr", "add", "10.77.0.1/24", "dev", "srv0"});
        Ip({"-n", ns_, "link", "set", "srv0", "up"});
        Ip({"link", "set", "eth0", "up"});
        dir_.Write("proc/net/dev",
                   "Inter-| header\n face | header\n  eth0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
        ASSERT_EQ(::symlink(STANDIN_QSAMBA, (Root() + "/bin/qsamba").c_str()), 0);
        server_ = ::fork();
        if (server_ == 0) {
            const std::string leases = "--dhcp-leasefile=" + Root() + "/leases";
            const std::string log = "--log-facility=" + Root() + "/dnsmasq.log";
            // Into the server's network namespace only. "ip netns exec"
            // would also make a mount namespace with a copy of every mount
            // of the moment: a loop mount another test unmounts meanwhile
            // would stay mounted in it, and its kernel would write its old
            // metadata over that test's image until dnsmasq ends.
            const int net = ::open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
            if (net < 0 || ::setns(net, CLONE_NEWNET) != 0) ::_exit(126);
            ::execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                     "--port=0", "--interface=srv0", "--bind-interfaces",
                     "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,1h",
                     "--dhcp-option=option:dns-server,10.77.0.1,10.77.0.1",
                     "--dhcp-option=option:domain-name,test.lan", "--dhcp-option=44,10.77.0.1",
                     "--dhcp-authoritative",
                     // Unicast answers to a client without an address do
                     // not cross the veth pair.
                     "--dhcp-broadcast", "--user=root", leases.c_str(), log.c_str(), nullptr);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void TearDown() override {
        if (server_ > 0) {
            test::StopServer(server_, false);
        }
        if (!ns_.empty()) RunTool({"ip", "netns", "del", ns_});
        HelperRoot::TearDown();
    }
    void Ip(std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        const auto r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void Changed(void* self) {
        Processor::Sem::Post(&static_cast<DhcpIntegration*>(self)->changed_);
    }

    std::string ns_;
    pid_t server_ = -1;
    sem_t changed_;
};

TEST_F(DhcpIntegration, LeaseRenewAndStop) {
    Processor::Sem::InitCount(&changed_, 0);
    pid_t client = -1;
    {
        DHCPNet net;
        net.setChangeCallback(&DhcpIntegration::Changed, this);
        net.start();
        ASSERT_EQ(net.state(), NetConfig::kRunning);
        std::map<std::string, InterfaceInfo> interfaces;
        net.getInterfaces(interfaces, false, true);
        const InterfaceInfo& eth0 = interfaces["eth0"];
        EXPECT_EQ(eth0.address.rfind("10.77.0.", 0), 0u) << eth0.address << "\n"
                                                         << Read("/dnsmasq.log");
        EXPECT_EQ(eth0.mask, "255.255.255.0");
        EXPECT_EQ(eth0.domain, "test.lan");
        EXPECT_EQ(eth0.name_servers, (std::vector<std::string>{"10.77.0.1"}));
        EXPECT_EQ(eth0.wins_servers, (std::vector<std::string>{"10.77.0.1"}));
        EXPECT_TRUE(eth0.lease_posted);
        EXPECT_EQ(eth0.flags & InterfaceInfo::kDhcp, uint32_t(InterfaceInfo::kDhcp));
        EXPECT_EQ(Read("/etc/resolv.conf"), "nameserver 10.77.0.1\nsearch test.lan\n");
        EXPECT_EQ(net.WinsServers(), (std::vector<std::string>{"10.77.0.1"}));
        const auto shown = RunTool({"ip", "-4", "addr", "show", "dev", "eth0"});
        EXPECT_NE(shown.out.find(eth0.address + "/24"), std::string::npos) << shown.out;
        ASSERT_TRUE(Processor::Semaphore::TimedWait(&changed_, 100));

        client = pid_t(std::atoi(Read("/var/run/dhcp_eth0.pid").c_str()));
        ASSERT_GT(client, 0);
        EXPECT_TRUE(IsClientProcess(client, "eth0", Root() + "/var/run/dhcp_eth0.pid"));
        net.renewLease("eth0");
        EXPECT_TRUE(Processor::Semaphore::TimedWait(&changed_, 5000));

        // The same DHCP settings with the same link mode again: nothing to
        // apply, so the running client is neither stopped nor replaced.
        std::map<std::string, InterfaceInfo> same;
        same["eth0"].flags = InterfaceInfo::kDhcp;
        same["eth0"].link_mode = eth0.link_mode;
        net.applySettings(same);
        EXPECT_EQ(std::atoi(Read("/var/run/dhcp_eth0.pid").c_str()), int(client));
        EXPECT_EQ(::kill(client, 0), 0) << "the client still runs";
        std::map<std::string, InterfaceInfo> after;
        net.getInterfaces(after, false, true);
        EXPECT_EQ(after["eth0"].address, eth0.address);
        EXPECT_EQ(after["eth0"].flags, uint32_t(InterfaceInfo::kDhcp));
    }
    // Gone with the configuration.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(client, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
    Processor::Sem::Destroy(&changed_);
}

}  // namespace
}  // namespace network
