/*
 * Drives a SambaBrowser with shell scripts in place of its helper program. Record lines are either
 * passed straight to the parsing functions or printed by the script, and the results are read back
 * from the host, workgroup and share records. Each script run adds its arguments to a log, which
 * shows what was asked, in which order, and when a remembered answer made a run needless. The text
 * conversions at the end need no browser.
 */
#include "network/samba_browser.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/net_config.h"
#include "network/tests/helper_fixture.h"
#include "processor/errors_runtime.h"

namespace network {
namespace {

// The browser asks only this of the network configuration.
class RunningNet : public NetConfig {
public:
    void start() override { ++starts; }
    int state() override { return kRunning; }
    void setChangeCallback(ChangeCallback, void*) override {}
    void SetWins(std::vector<std::string> w) { SetWinsServers(std::move(w)); }
    int starts = 0;
};

// Counts the calls the browser makes to its virtual functions. With answer left false, a request
// for credentials is turned down.
class TestBrowser : public SambaBrowser {
public:
    int announcements = 0;
    int asked = 0;
    bool answer = false;

protected:
    void workgroupsChanged() override { ++announcements; }
    bool askCredentials(HostInfo*, const std::u16string&) override {
        ++asked;
        return answer;
    }
};

class SambaBrowserTest : public test::HelperRoot {
protected:
    void SetUp() override {
        HelperRoot::SetUp();
        // Every run is logged with its arguments.
        log_ = Root() + "/runs";
    }
    void Helper(const std::string& body) {
        InstallHelper("echo \"$*\" >> \"" + log_ + "\"\n" + body);
    }
    std::vector<std::string> Runs() {
        std::vector<std::string> lines;
        std::istringstream in(Read("/runs"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Counts the mount directories the browser makes itself, told by their prefix: rfind from
    // position 0 can match only at the start of the name.
    int NetDirectories() {
        int n = 0;
        DIR* d = ::opendir((Root() + "/mnt").c_str());
        // If the directory cannot be opened, the loop ends at once and the count stays 0.
        while (dirent* e = d ? ::readdir(d) : nullptr)
            if (std::string(e->d_name).rfind("net_", 0) == 0) ++n;
        if (d) ::closedir(d);
        return n;
    }
    RunningNet net_;
    std::string log_;
};

// The first line makes WG1 and PC1. The others bring no second announcement, and PC2 is not made
// because two blanks stand before its flag.
TEST_F(SambaBrowserTest, HostRecordsMakeWorkgroupsAndHosts) {
    TestBrowser browser;
    SambaBrowser::HostInfo* result = nullptr;
    SambaBrowser::HostRecordContext context{&result, &browser};
    for (const char* line : {"10.0.0.9 PC1 WG1 M", "10.0.0.9 PC1 WG1 MM", "10.0.0.9 PC1 WG1",
                             "10.0.0.8 PC2 WG1  M", "junk"})
        SambaBrowser::ParseHostRecord(line, &context);
    EXPECT_EQ(browser.announcements, 1);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(browser.WorkgroupKeys(), (std::set<std::u16string>{u"WG1"}));
    SambaBrowser::HostInfo* pc1 = browser.FindHost(u"pc1", nullptr);
    ASSERT_EQ(pc1, result);
    EXPECT_EQ(pc1->address, "10.0.0.9");
    EXPECT_EQ(pc1->browse_state, SambaBrowser::HostInfo::kMasterNotAsked);
    EXPECT_EQ(browser.FindHost(u"PC2", nullptr), nullptr);

    // A new record for a known host changes that host in place, so the pointer held in pc1 stays
    // good and nothing is announced.
    SambaBrowser::ParseHostRecord("10.0.0.10 PC1 WG1 M", &context);
    EXPECT_EQ(browser.announcements, 1);
    EXPECT_EQ(pc1->address, "10.0.0.10");

    // Escapes in names; a backslash without two hex digits stays.
    SambaBrowser::ParseHostRecord("10.0.0.7 \\x41B\\xzz WG\\x20TWO -", &context);
    // \x41B becomes AB and \x20 a blank inside the workgroup name. Lookups ignore case, while the
    // stored name keeps its own spelling.
    SambaBrowser::WorkgroupInfo* two = browser.FindWorkgroup(u"wg two");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(browser.FindHost(u"AB\\XZZ", two)->name, u"AB\\xzz");
    EXPECT_EQ(browser.announcements, 2);

    // The context names the host that gave the list, and hosts made from it keep that host as
    // their master. PC4's line ends after the workgroup and makes no host.
    SambaBrowser::HostListContext list{pc1, &browser};
    SambaBrowser::ParseHostListLine("PC3 WG1 the third one", &list);
    SambaBrowser::ParseHostListLine("PC4 WG1", &list);
    SambaBrowser::HostInfo* pc3 = browser.FindHost(u"PC3", nullptr);
    ASSERT_NE(pc3, nullptr);
    EXPECT_EQ(pc3->comment, u"the third one");
    EXPECT_EQ(pc3->master, pc1);
    EXPECT_EQ(browser.FindHost(u"PC4", nullptr), nullptr);
}

// The script succeeds but prints nothing, so no master is ever found and the asking has to end by
// its own limit.
TEST_F(SambaBrowserTest, EmptyMastersEndAfterEightRuns) {
    Helper("exit 0");
    TestBrowser browser;
    EXPECT_FALSE(browser.EnsureBrowsed());
    // The thread may still be on its way out: the destructor waits for it.
    for (int i = 0; i < 100 && Runs().size() < 8; ++i) ::usleep(20000);
    EXPECT_EQ(Runs().size(), 8u);
    EXPECT_TRUE(browser.WorkgroupKeys().empty());
}

// An unknown name costs three runs: resolve with the WINS server, resolve without it, then status.
// The failure is remembered regardless of case, so NOBODY adds none. The network change clears
// that memory, and the next lookup brings the count to 6.
TEST_F(SambaBrowserTest, UnresolvedNamesAreTriedAgainOnlyAfterANetworkChange) {
    Helper("exit 1");
    net_.SetWins({"10.0.0.1"});
    TestBrowser browser;
    EXPECT_EQ(browser.FindOrResolveHost(u"nobody", nullptr), nullptr);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"resolve 10.0.0.1 nobody", "resolve nobody",
                                                "status nobody"}));
    EXPECT_EQ(browser.FindOrResolveHost(u"NOBODY", nullptr), nullptr);
    EXPECT_EQ(Runs().size(), 3u);
    SambaBrowser::OnNetworkChanged(&browser);
    EXPECT_EQ(browser.FindOrResolveHost(u"nobody", nullptr), nullptr);
    EXPECT_EQ(Runs().size(), 6u);

    // The run with the WINS server has its address as $2, so it prints nothing and still exits 0.
    // The lookup must go on to the second run, where $2 is pc5.
    Helper("[ \"$1\" = resolve ] && [ \"$2\" = pc5 ] && echo '10.0.0.5 PC5 WG1 -'; exit 0");
    SambaBrowser::HostInfo* pc5 = browser.FindOrResolveHost(u"pc5", nullptr);
    ASSERT_NE(pc5, nullptr);
    EXPECT_EQ(pc5->address, "10.0.0.5");
}

// A host that refuses anonymous listing, with default credentials: one
// anonymous run, then one with the defaults, the password on the pipe.
TEST_F(SambaBrowserTest, SharesWithDefaultCredentials) {
    // Three arguments mean the anonymous run, which is refused with exit code 5. Otherwise the
    // user is $4, a dash stands in $5 for the password, and the password itself is read from
    // descriptor 3.
    Helper(
        "/bin/cat /proc/$$/cmdline >> \"$PLATFORM_ROOT/cmdlines\"\n"
        "[ $# -eq 3 ] && exit 5\n"
        "read -r pw <&3; [ \"$4\" = bob ] && [ \"$5\" = - ] && [ \"$pw\" = 'pa ss' ] || exit 5\n"
        "echo 'Public the public share'; echo 'My\\x20Docs'; echo 'Docs x'; exit 0");
    TestBrowser browser;
    browser.SetDefaultCredentials(u"bob", u"pa ss");
    SambaBrowser::HostInfo* host = nullptr;
    SambaBrowser::HostRecordContext context{&host, &browser};
    SambaBrowser::ParseHostRecord("10.0.0.9 PC1 WG1 M", &context);
    // An error converts to true when something failed, so ASSERT_FALSE asks for success.
    ASSERT_FALSE(browser.BrowseShares(host));
    EXPECT_EQ(Runs(),
              (std::vector<std::string>{"shares 10.0.0.9 PC1", "shares 10.0.0.9 PC1 bob -"}));
    // The credentials that worked are kept with the host, in UTF-8.
    EXPECT_EQ(host->user_utf8, "bob");
    EXPECT_EQ(host->password_utf8, "pa ss");
    ASSERT_NE(browser.FindShare(host, u"public"), nullptr);
    EXPECT_EQ(browser.FindShare(host, u"public")->comment, u"the public share");
    EXPECT_NE(browser.FindShare(host, u"docs"), nullptr);
    EXPECT_EQ(browser.FindShare(host, u"My Docs"), nullptr);  // no blank: no share line
    EXPECT_EQ(Read("/cmdlines").find("pa ss"), std::string::npos);
    // Listed once: no further run.
    ASSERT_FALSE(browser.BrowseShares(host));
    EXPECT_EQ(Runs().size(), 2u);
}

// Exit code 5 with no default credentials makes the browser ask once. The refused question ends as
// Cancelled, and a mount that ends that way leaves no directory behind.
TEST_F(SambaBrowserTest, RefusedWithoutCredentialsIsCancelled) {
    Helper("exit 5");
    TestBrowser browser;
    SambaBrowser::HostInfo* host = nullptr;
    SambaBrowser::HostRecordContext context{&host, &browser};
    SambaBrowser::ParseHostRecord("10.0.0.9 PC1 WG1 -", &context);
    const Common::Error e = browser.BrowseShares(host);
    EXPECT_EQ(e.Code(), Processor::Err::Cancelled);
    EXPECT_EQ(browser.asked, 1);
    std::u16string path;
    EXPECT_EQ(browser.MountShare(host, u"Public", path).Code(), Processor::Err::Cancelled);
    EXPECT_EQ(NetDirectories(), 0);
    EXPECT_EQ(browser.BrowseShares(nullptr).Code(), Processor::Err::OpenError);
    EXPECT_EQ(browser.BrowseWorkgroup(nullptr).Code(), Processor::Err::OpenError);
}

TEST_F(SambaBrowserTest, MountDirectoriesAreMadeAndRemovedByTheBrowser) {
    // The script gets the share's name as its fourth argument. Exit code 3 comes back as NotReady,
    // and the directory made for that mount is removed again.
    Helper("[ \"$4\" = Broken ] && exit 3; exit 0");
    std::string given = Root() + "/mnt/given";
    ::mkdir(given.c_str(), 0755);
    {
        TestBrowser browser;
        SambaBrowser::HostInfo* host = nullptr;
        SambaBrowser::HostRecordContext context{&host, &browser};
        SambaBrowser::ParseHostRecord("10.0.0.9 PC1 WG1 -", &context);

        std::u16string path;
        EXPECT_EQ(browser.MountShare(host, u"Broken", path).Code(), Processor::Err::NotReady);
        EXPECT_EQ(NetDirectories(), 0);

        // An empty path makes the browser create a directory and return its name. A path that is
        // already filled in, like mine further down, is used as it stands.
        ASSERT_FALSE(browser.MountShare(host, u"Public", path));
        EXPECT_EQ(NetDirectories(), 1);
        const std::string prefix = Root() + "/mnt/net_";
        EXPECT_EQ(path.substr(0, prefix.size()), std::u16string(prefix.begin(), prefix.end()));
        // The share is already mounted and its name is compared without case, so the second call
        // returns the same path without a run.
        const size_t runs = Runs().size();
        std::u16string again;
        ASSERT_FALSE(browser.MountShare(host, u"public", again));
        EXPECT_EQ(again, path);
        EXPECT_EQ(Runs().size(), runs);

        std::u16string mine(given.begin(), given.end());
        ASSERT_FALSE(browser.MountShare(host, u"Other", mine));
        // A path that is no UTF-16 text is refused, not narrowed.
        std::u16string bad = u"/mnt/\xD800x";
        EXPECT_EQ(browser.MountShare(host, u"Other", bad).Code(), Processor::Err::OpenError);
    }
    // Gone with the browser: what it made, never what it was given.
    EXPECT_EQ(NetDirectories(), 0);
    EXPECT_TRUE(Exists("/mnt/given"));
}

TEST(SambaText, Utf8Conversions) {
    char buffer[8];
    // The ä takes two bytes and the b one. Text that does not fit the buffer, or a lone surrogate,
    // gives 0 instead of a shortened result.
    EXPECT_EQ(toUtf8(u"äb", buffer, 8), 3u);
    EXPECT_EQ(toUtf8(u"abcdefghij", buffer, 8), 0u);
    EXPECT_EQ(toUtf8(u"\xD800", buffer, 8), 0u);
    std::u16string out = u"keep";
    // The byte 0xff never occurs in UTF-8. A failed conversion leaves the output as it was.
    EXPECT_FALSE(fromUtf8("\xff", 1, out));
    EXPECT_EQ(out, u"keep");
    EXPECT_TRUE(fromUtf8("\xc3\xa4", 2, out));
    EXPECT_EQ(out, u"ä");
    // Only \x41 has two hex digits after it and becomes A. The other two sequences stay as
    // written.
    EXPECT_EQ(decodeHexEscapes("\\x41\\x4g\\x4"), "A\\x4g\\x4");
    EXPECT_EQ(upperCaseKey(u"pc1-ä"), u"PC1-Ä");
}

}  // namespace
}  // namespace network
