// Name resolution against a real NetBIOS name server: nmbd as WINS server
// on one end of a veth pair in a network namespace of this test, asked
// through the stand-in helper (nmblookup) from the other end.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "network/net_config.h"
#include "network/samba_browser.h"
#include "network/tests/helper_fixture.h"
#include "testkit/tools.h"

namespace network {
namespace {

class WinsNet : public NetConfig {
public:
    WinsNet() { SetWinsServers({"10.88.0.1"}); }
    void start() override {}
    int state() override { return kRunning; }
    void setChangeCallback(ChangeCallback, void*) override {}
};

class NmbIntegration : public test::HelperRoot {
protected:
    void SetUp() override {
        if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
        if (!TestSupport::RequireTools({"ip", "nmbd", "nmblookup", "pkill"})) return;
        HelperRoot::SetUp();
        ASSERT_EQ(test::EnterServerNamespace(), "");
        ASSERT_EQ(::symlink(STANDIN_QSAMBA, (Root() + "/bin/qsamba").c_str()), 0);
        const std::string d = Root() + "/nmb";
        for (const char* sub : {"", "/private", "/lock", "/state", "/cache", "/pid"})
            ::mkdir((d + sub).c_str(), 0755);
        conf_ = d + "/smb.conf";
        // Every folder of the server lies in the test's own, the RPC sockets
        // too: another server's RPC daemon would otherwise answer the share
        // listing of this one.
        std::ofstream(conf_) << "[global]\nworkgroup = TESTWG\nnetbios name = SRV1\n"
                             << "interfaces = srvnb\nbind interfaces only = yes\n"
                             << "wins support = yes\n"
                             << "private dir = " << d << "/private\nlock directory = " << d
                             << "/lock\nstate directory = " << d
                             << "/state\ncache directory = " << d << "/cache\npid directory = " << d
                             << "/pid\nncalrpc dir = " << d << "/ncalrpc\nlog file = " << d
                             << "/log.%m\n";
        server_ = ::fork();
        if (server_ == 0) {
            ::setpgid(0, 0);
            ::execlp("nmbd", "nmbd", "-F", "--no-process-group", "-s", conf_.c_str(), nullptr);
            ::_exit(127);
        }
        // Registered once the server answers for its own name.
        const std::string waited = test::AwaitWinsName(d + "/log.nmbd");
        ASSERT_EQ(waited, "");
    }
    void TearDown() override {
        if (server_ > 0) {
            test::StopServer(server_, true);
            TestSupport::RunTool({"pkill", "-f", conf_});
        }
        HelperRoot::TearDown();
    }

    WinsNet net_;
    std::string conf_;
    pid_t server_ = -1;
};

TEST_F(NmbIntegration, NamesResolveThroughTheWinsServer) {
    SambaBrowser browser;
    SambaBrowser::HostInfo* host = browser.FindOrResolveHost(u"srv1", nullptr);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->address, "10.88.0.1");
    EXPECT_EQ(host->name, u"SRV1");
    ASSERT_NE(host->workgroup, nullptr);
    EXPECT_EQ(host->workgroup->name, u"TESTWG");
    EXPECT_EQ(browser.FindWorkgroup(u"testwg"), host->workgroup);
    EXPECT_EQ(browser.FindOrResolveHost(u"NOSUCHHOST", nullptr), nullptr);
}

}  // namespace
}  // namespace network
