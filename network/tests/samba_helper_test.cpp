/*
 * Installs small shell scripts as the helper program and checks the functions that start it. A
 * test fills in an argument template, runs the script and looks at its exit code and at what it
 * printed or wrote to a file. Address lookup and the making of the hosts file are checked under
 * the same temporary root. The text functions at the end run no helper.
 */
#include "network/samba_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "network/tests/helper_fixture.h"

namespace network {
namespace {

using test::HelperRoot;

// The cast is unchecked: whoever passes this callback must pass the address of a vector of strings
// with it.
void Collect(const std::string& line, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(line);
}

class SambaHelper : public HelperRoot {};

// Text after the last line feed is never delivered, so "a\nlast" gives only a. Empty lines do
// count, and a line of 10000 characters arrives in one piece.
TEST_F(SambaHelper, LinesReachTheCallbackOnlyWhenEnded) {
    dir_.Write("long", std::string(10000, 'x') + "\n");
    struct Case {
        const char* script;
        std::vector<std::string> lines;
    } cases[] = {
        {"printf abc", {}},
        {"printf 'a\\nb\\n'", {"a", "b"}},
        {"printf 'a\\nlast'", {"a"}},
        {"printf '\\n\\n'", {"", ""}},
        {"/bin/cat \"$PLATFORM_ROOT/long\"", {std::string(10000, 'x')}},
    };
    for (const auto& c : cases) {
        InstallHelper(c.script);
        std::vector<std::string> lines;
        HelperArgs args = MastersTemplate();
        EXPECT_EQ(runSambaHelperAndWait(args, &Collect, &lines), 0) << c.script;
        EXPECT_EQ(lines, c.lines) << c.script;
    }
}

// Unlike the callback, the capture accepts a first line without a line feed. It fills the output
// even when the exit code makes it return false, and it cuts a line of 600 characters to 511.
TEST_F(SambaHelper, CaptureReadsTheFirstLineEvenInPieces) {
    dir_.Write("wide", std::string(600, 'y') + "\n");
    struct Case {
        const char* script;
        bool ok;
        std::string out;
    } cases[] = {
        {"printf abc", true, "abc"},
        {"printf '10.0.'; /bin/sleep 0.2; printf '0.5\\nmore\\n'", true, "10.0.0.5"},
        {"printf 'name\\n'; exit 3", false, "name"},
        {"/bin/cat \"$PLATFORM_ROOT/wide\"", true, std::string(511, 'y')},
        {"echo $#", true, "30"},
    };
    std::vector<std::string> many;
    // One argument more than is passed on: the script counts 30, and the run still succeeds.
    for (int i = 0; i < 31; ++i) many.push_back("a" + std::to_string(i));
    for (const auto& c : cases) {
        InstallHelper(c.script);
        std::string out = "before";
        const bool ok = runSambaHelperCapture(out, many);
        EXPECT_EQ(ok, c.ok) << c.script;
        EXPECT_EQ(out, c.out) << c.script;
    }
}

TEST_F(SambaHelper, ExitCodesAndTheArgumentVector) {
    HelperArgs args = HostsTemplate();
    // Written over to show that the run sets the program path itself. The template already holds
    // the command word, so only places 2 and 3 are filled in.
    args[0] = "junk";
    args[2] = "10.0.0.1";
    args[3] = "MASTER";
    // No helper installed: the child cannot exec it.
    EXPECT_EQ(runSambaHelperAndWait(args, nullptr, nullptr), 127);

    InstallHelper("echo \"$0|$1|$2|$3|$#\"; exit 5");
    std::vector<std::string> lines;
    EXPECT_EQ(runSambaHelperAndWait(args, &Collect, &lines), 5);
    // The caller's vector holds the path without the root, while the script sees itself started
    // from under the root.
    EXPECT_STREQ(args[0], kHelperPath);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], Root() + "/bin/qsamba|hosts|10.0.0.1|MASTER|3");

    // A script killed by a signal has no exit code, so the result is -1. Waiting for process -1
    // gives the same.
    InstallHelper("kill -9 $$");
    EXPECT_EQ(runSambaHelperAndWait(args, nullptr, nullptr), -1);
    EXPECT_EQ(waitChildExitCode(-1), -1);
}

TEST_F(SambaHelper, EnvironmentReplacesOursWhenGiven) {
    InstallHelper("echo \"[$interface][$noauto][$HOME]\" > \"$OUT\"");
    HelperArgs args = BoundTemplate();
    const std::string out = Root() + "/env.txt";
    // This is the script's whole environment. HOME is set in the test process and still comes out
    // empty, and OUT has to be listed or the script would not know where to write.
    std::vector<std::string> env = {"OUT=" + out, "interface=eth0", "noauto=1"};
    ::setenv("HOME", "/home/nobody", 1);
    EXPECT_EQ(runSambaHelperWithEnv(args, &env), 0);
    EXPECT_EQ(Read("/env.txt"), "[eth0][1][]\n");
}

// The password reaches the helper on its pipe and is in neither its
// arguments nor its environment; the helper holds no descriptor of ours.
TEST_F(SambaHelper, SecretTravelsOnThePipeOnly) {
    InstallHelper(
        "read -r secret <&3; echo \"secret=$secret fd=$QSAMBA_SECRET_FD\"\n"
        "/bin/cat /proc/$$/cmdline > \"$PLATFORM_ROOT/cmdline\"\n"
        "/bin/cat /proc/$$/environ > \"$PLATFORM_ROOT/environ\"\n"
        "/bin/ls /proc/$$/fd > \"$PLATFORM_ROOT/fds\"");
    HelperArgs args = SharesWithUserTemplate();
    args[2] = "10.0.0.9";
    args[3] = "PC1";
    args[4] = "alice";
    // The placeholder takes the password's place among the arguments. The password itself is
    // handed over as the last parameter of the run.
    args[5] = kSecretPlaceholder;
    const std::string password = "s3cr3t-Pa55";
    std::vector<std::string> lines;
    EXPECT_EQ(runSambaHelperAndWait(args, &Collect, &lines, &password), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "secret=s3cr3t-Pa55 fd=3");
    EXPECT_EQ(Read("/cmdline").find(password), std::string::npos);
    // The user name must be found, which proves that the file holds the argument list and that the
    // missing password means something.
    EXPECT_NE(Read("/cmdline").find("alice"), std::string::npos);
    EXPECT_EQ(Read("/environ").find(password), std::string::npos);
    // 0, 1, 2 and the secret; the shell keeps its script at 10 and up.
    std::vector<int> low;
    std::istringstream list(Read("/fds"));
    for (int fd; list >> fd;)
        if (fd < 10) low.push_back(fd);
    std::sort(low.begin(), low.end());
    EXPECT_EQ(low, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(SambaHelper, ResolutionFallsBackStepByStep) {
    const std::string marker = Root() + "/started";
    InstallHelper("echo \"$1\" >> \"" + marker +
                  "\"\n"
                  "case \"$1\" in resolve) echo '192.168.1.7 HOST WG M'; exit 0;; esac\n"
                  "exit 1");
    std::string address;
    // A literal address of either family is returned unchanged, without starting the helper.
    for (const char* literal : {"10.0.0.5", "fe80::1"}) {
        ASSERT_TRUE(resolveIpByName(literal, address));
        EXPECT_EQ(address, literal);
    }
    EXPECT_FALSE(Exists("/started"));

    // The script fails the ipbyname request, so resolve follows, and the first word of its answer
    // is the address. The hosts file is made along the way.
    ASSERT_TRUE(resolveIpByName("no-such-host.invalid", address));
    EXPECT_EQ(address, "192.168.1.7");
    EXPECT_EQ(Read("/started"), "ipbyname\nresolve\n");
    EXPECT_EQ(Read("/etc/hosts"), "127.0.0.1 localhost.localdomain localhost\n");

    std::string name;
    resolveNameByIp("not an address", name);
    EXPECT_EQ(name, "not an address");
}

// A hosts file that cannot be made now is tried again on the next call, and
// one that exists is left as it is.
TEST_F(SambaHelper, HostsFileIsMadeOnceItCanBe) {
    const std::string etc = Root() + "/etc";
    ASSERT_EQ(::rmdir(etc.c_str()), 0);
    // A plain file in the folder's place makes creation fail for root as well, whom missing
    // permissions would not stop.
    dir_.Write("etc", "no folder");  // /etc/hosts cannot be created under it
    ensureEtcHosts();
    ASSERT_EQ(::unlink(etc.c_str()), 0);
    ASSERT_EQ(::mkdir(etc.c_str(), 0755), 0);
    ensureEtcHosts();
    EXPECT_EQ(Read("/etc/hosts"), "127.0.0.1 localhost.localdomain localhost\n");
    dir_.Write("etc/hosts", "10.0.0.1 mine\n");
    ensureEtcHosts();
    EXPECT_EQ(Read("/etc/hosts"), "10.0.0.1 mine\n");
}

// Without an opening bracket the default is returned, and a bracket with no digits gives 0. At
// most seven digits are read, so (12345678901) gives 1234567.
TEST(SambaHelperText, BracketedNumbersAndTimeOffset) {
    EXPECT_EQ(parseBracketedNumber("(42)", -1), 42);
    EXPECT_EQ(parseBracketedNumber("42", -1), -1);
    EXPECT_EQ(parseBracketedNumber("(12345678901)", -1), 1234567);
    EXPECT_EQ(parseBracketedNumber("(x)", -1), 0);

    const char* old = std::getenv("TZ");
    // Copied now, because setenv may change the memory that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC-1", 1);
    ::tzset();
    // In TZ notation UTC-1 is one hour ahead of UTC. The offset is UTC minus local time, hence
    // minus 3600 seconds in milliseconds.
    EXPECT_EQ(localTimeOffsetMs(), -3600000);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(localTimeOffsetMs(), 0);
    // Later tests share this process, so the zone is put back, and a variable that was unset is
    // unset again.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace network
