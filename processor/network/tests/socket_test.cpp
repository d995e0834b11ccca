// Socket addresses and the listening socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "processor/network/socket.h"

using Network::SocketAddress;

namespace {
SocketAddress V6(const char* text, uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &a.sin6_addr);
    return SocketAddress(reinterpret_cast<sockaddr*>(&a), sizeof a);
}

class Listener : public Network::ListeningSocket {
public:
    void OnAccept(int fd) override { ::close(fd); }
};
}  // namespace

TEST(SocketAddress, ClassifiesAndConvertsAddresses) {
    const SocketAddress v4 = SocketAddress::FromIPv4Text("10.1.2.3", 7654);
    EXPECT_EQ(v4.Port(), 7654);
    EXPECT_EQ(v4.Length(), 16u);
    EXPECT_EQ(v4.NumericText(), "10.1.2.3");
    struct Case {
        SocketAddress a;
        bool multicast, broadcast, loopback;
    };
    const Case cases[] = {
        {SocketAddress::FromIPv4Text("224.0.0.1", 0), true, false, false},
        {SocketAddress::FromIPv4Text("239.255.255.255", 0), true, false, false},
        {SocketAddress::FromIPv4Text("255.255.255.255", 0), false, true, false},
        {SocketAddress::FromIPv4Text("127.0.0.1", 0), false, false, true},
        {SocketAddress::FromIPv4Text("10.0.0.1", 0), false, false, false},
        {V6("ff02::1", 0), true, false, false},
        {V6("::1", 0), false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.IsMulticast(), c.multicast) << c.a.NumericText();
        EXPECT_EQ(c.a.IsBroadcast(), c.broadcast) << c.a.NumericText();
        EXPECT_EQ(c.a.IsLoopback(), c.loopback) << c.a.NumericText();
    }
    // A mapped address is unequal until converted.
    SocketAddress mapped = V6("::ffff:10.1.2.3", 7654);
    EXPECT_FALSE(mapped == v4);
    EXPECT_TRUE(mapped.ToIPv4());
    EXPECT_TRUE(mapped == v4);
    SocketAddress back = v4;
    EXPECT_TRUE(back.ToIPv6());
    EXPECT_TRUE(back == V6("::ffff:10.1.2.3", 7654));
    SocketAddress plain6 = V6("2001:db8::1", 1);
    EXPECT_FALSE(plain6.ToIPv4());
    EXPECT_EQ(plain6.IPv4(), 0xFFFFFFFFu);
    EXPECT_TRUE(SocketAddress() == SocketAddress());
    EXPECT_FALSE(SocketAddress() == v4);
    EXPECT_TRUE(SocketAddress::FromIPv4Text("no address", 1).Empty());
}

TEST(ListeningSocket, OpeningTwiceFailsWithoutTouchingTheFirst) {
    Listener l;
    ASSERT_TRUE(l.Listen(SocketAddress::AnyIPv4(0), true));
    const int fd = l.Descriptor();
    const uint16_t port = l.LocalPort();
    EXPECT_NE(port, 0);
    EXPECT_FALSE(l.Listen(SocketAddress::AnyIPv4(0), true));
    EXPECT_EQ(l.Descriptor(), fd);
    EXPECT_EQ(l.LocalPort(), port);
    Listener empty;
    EXPECT_FALSE(empty.Listen(SocketAddress(), true));
    EXPECT_FALSE(empty.Open());
}

#include "network/tests/helper_fixture.h"

namespace {
class ResolveFallback : public network::test::HelperRoot {};
}  // namespace

TEST_F(ResolveFallback, ANameOnlyTheHelperKnowsGivesIPv4WithPort0) {
    // The helper answers "resolve" as the SMB helper does: the address, a
    // blank, further text.
    InstallHelper(
        "[ \"$1\" = resolve ] && [ \"$2\" = no-such-host.invalid ] && "
        "echo '10.9.8.7 NOSUCHHOST<00>' && exit 0\nexit 1");
    SocketAddress a = SocketAddress::FromIPv4Text("1.2.3.4", 99);
    ASSERT_TRUE(a.Resolve("no-such-host.invalid"));
    EXPECT_EQ(a.Family(), AF_INET);
    EXPECT_EQ(a.Length(), 16u);
    EXPECT_EQ(a.Port(), 0);
    EXPECT_EQ(a.NumericText(), "10.9.8.7");
    // Neither knows it: the record is emptied.
    EXPECT_FALSE(a.Resolve("other-host.invalid"));
    EXPECT_TRUE(a.Empty());
}

TEST_F(ResolveFallback, AHostOnlyTheHelperKnowsIsConnectedToOnThePortGiven) {
    InstallHelper(
        "[ \"$1\" = resolve ] && [ \"$2\" = mailhub.invalid ] && "
        "echo '127.0.0.1 MAILHUB<00>' && exit 0\nexit 1");
    Listener l;
    ASSERT_TRUE(l.Listen(SocketAddress::FromIPv4Text("127.0.0.1", 0), true));
    Network::TCPSocket s;
    ASSERT_TRUE(s.Connect("mailhub.invalid", l.LocalPort()));
    EXPECT_TRUE(s.Open());
    // Connected once, the socket refuses a second connect.
    EXPECT_FALSE(s.Connect("mailhub.invalid", l.LocalPort()));
    Network::TCPSocket unknown;
    EXPECT_FALSE(unknown.Connect("other-host.invalid", l.LocalPort()));
    EXPECT_FALSE(unknown.Open());
}

TEST(TCPSocket, AClosedSocketRefusesEveryOperation) {
    Listener l;
    ASSERT_TRUE(l.Listen(SocketAddress::FromIPv4Text("127.0.0.1", 0), true));
    Network::TCPSocket s;
    ASSERT_TRUE(s.Connect(SocketAddress::FromIPv4Text("127.0.0.1", l.LocalPort())));
    EXPECT_TRUE(s.SetNonBlocking(true));
    EXPECT_TRUE(s.SetNonBlocking(true));
    EXPECT_TRUE(s.SetNoDelay(true));
    s.Close();
    EXPECT_EQ(s.Descriptor(), -1);
    char byte = 'x';
    SocketAddress local = SocketAddress::FromIPv4Text("1.2.3.4", 5);
    EXPECT_FALSE(s.SetNonBlocking(false));
    EXPECT_FALSE(s.SetNoDelay(true));
    EXPECT_FALSE(s.SendAll(&byte, 1));
    EXPECT_LT(s.Receive(&byte, 1), 0);
    EXPECT_FALSE(s.LocalAddress(local));
    EXPECT_TRUE(local.Empty());
    EXPECT_EQ(s.LocalPort(), 0);
}
