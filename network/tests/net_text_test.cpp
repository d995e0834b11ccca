/*
 * Checks the text helpers that normalise addresses, split words, read key=value lines and build a
 * pid file path.
 */
#include "network/net_text.h"

#include <gtest/gtest.h>

namespace network {
namespace {

TEST(NetText, AddressesAreNormalised) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"010.1.1.1", "8.1.1.1"},  // inet_aton reads octal
        {"0.0.0.0", ""},
        {"300.1.1.1", ""},
        {"10.0.0.1", "10.0.0.1"},
        {"0x0a.0.0.2", "10.0.0.2"},
        {"", ""},
        {"host", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeAddress(c.in), c.out) << c.in;

    std::vector<std::string> list = {"10.0.0.1", "bad", "010.0.0.1", "10.0.0.1", "8.0.0.1", ""};
    normalizeAddressList(list);
    EXPECT_EQ(list, (std::vector<std::string>{"10.0.0.1", "8.0.0.1"}));
}

TEST(NetText, WordsAndKeyValueLines) {
    std::vector<std::string> words = {"old"};
    splitWords(words, "  10.0.0.1 10.0.0.1\t10.0.0.3 \n");
    EXPECT_EQ(words, (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
    splitWords(words, "");
    EXPECT_TRUE(words.empty());

    std::map<std::string, std::string> values;
    for (const char* line : {"request=bound", "ip=1.2.3.4", "no equals", "dns=a=b", "ip=5.6.7.8"})
        parseKeyValueLine(line, values);
    // The line without an equals sign adds nothing and the second ip replaces the first, which
    // leaves request, ip and dns. Only the first equals sign splits a line.
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values["ip"], "5.6.7.8");
    EXPECT_EQ(values["dns"], "a=b");
    EXPECT_EQ(pidFilePath("eth0"), "/var/run/dhcp_eth0.pid");
}

}  // namespace
}  // namespace network
