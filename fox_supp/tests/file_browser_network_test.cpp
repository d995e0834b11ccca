// The network levels of the drive-letter root through the file browser:
// workgroups, computers and shares with their kinds and title-case texts,
// and listing without logon prompts. The neighbourhood comes from a helper
// script of the test in the place of the SMB helper program (only shell
// built-ins).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "file/mount/volume/mount_root.h"
#include "file/mount/volume/share_access.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/tests/q_stage.h"
#include "network/dhcp_net.h"
#include "network/link_query.h"
#include "processor/platform.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

std::string Shown(const FXString& s) {
    FXString plain;
    for (int32_t i = 0; i < s.length(); ++i)
        if (s[i] != u'\xF800') plain += FXString::fromChar(s[i]);
    return Narrow(plain);
}

class NoCard : public network::LinkQuery {
public:
    NoCard() : LinkQuery("none") {}

protected:
    bool Issue(uint8_t*) override { return false; }
};

class QuietNet : public network::DHCPNet {
public:
    void start() override {}
    int state() override { return kRunning; }

protected:
    std::unique_ptr<network::LinkQuery> MakeLinkQuery(const std::string&) override {
        return std::make_unique<NoCard>();
    }
};

// WG1 holds PC1 (comment "server one") with the shares docs and pub, and
// PC2; PC9 lists its shares only with a user.
constexpr const char* kHelper = R"(record() {
    case "$1" in
    PC1|pc1) echo "10.0.0.1 PC1 WG1 M" ;;
    PC2|pc2) echo "10.0.0.2 PC2 WG1 -" ;;
    PC9|pc9) echo "10.0.0.9 PC9 WG1 -" ;;
    *) exit 1 ;;
    esac
}
case "$1" in
masters) record PC1 ;;
master|status) ;;
resolve) if [ $# -eq 3 ]; then record "$3"; else record "$2"; fi ;;
hosts) echo "PC1 WG1 server one"; echo "PC2 WG1 -" ;;
shares)
    if [ "$3" = PC9 ] && [ $# -ne 5 ]; then exit 5; fi
    echo "docs Documents"; echo "pub Public" ;;
*) exit 2 ;;
esac
exit 0)";

std::atomic<int> gAsked{0};
bool CountingHandler(rio_dir*, const char16_t*) {
    ++gAsked;
    return false;
}

class FileBrowserNetwork : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        for (const char* d :
             {"/bin", "/tmp", "/etc", "/var", "/var/run", "/mnt", "/proc", "/proc/net"})
            ::mkdir((root.Path() + d).c_str(), 0755);
        const std::string helper = root.Path() + "/bin/qsamba";
        std::ofstream(helper) << "#!/bin/sh\n" << kHelper << "\n";
        ::chmod(helper.c_str(), 0755);
        root.Write("proc/net/dev",
                   "Inter-|   Receive |  Transmit\n face |bytes packets|bytes\n"
                   "    lo: 100 2 0 0 0 0 0 0 100 2 0 0 0 0 0 0\n"
                   "  eth7: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
        Platform::SetRoot(root.Path());
        ::setenv("PLATFORM_ROOT", root.Path().c_str(), 1);
    }
    void TearDown() override {
        Platform::SetRoot("");
        ::unsetenv("PLATFORM_ROOT");
        QKit::Stage::TearDown();
    }
    using Items = std::map<std::string, std::unique_ptr<FXQBrowserItem>>;
    static void List(FXQFileBrowser& b, const FXQBrowserItem* parent, Items& out,
                     uint32_t flags = 1) {
        std::unique_ptr<FXQBrowser::iterator> it(b.createChildIterator(parent, flags));
        for (; it && it->hasMore(); it->next())
            if (const auto* f = AsFileItem(it->current()))
                out[Narrow(f->storedName())].reset(f->clone());
    }
    TestSupport::TempDir root;
};

TEST_F(FileBrowserNetwork, WorkgroupsComputersAndSharesWithTheirTexts) {
    QuietNet net;
    LinuxMountManager m;
    auto* browser = new FXQFileBrowser(m.RootDirectory(), qapp_);
    browser->AddRef();
    Items top, groups, hosts, shares;
    List(*browser, browser->getRoot(), top);
    ASSERT_EQ(top.count("net"), 1u);
    EXPECT_EQ(AsFileItem(top["net"].get())->getKind(), FXQFileKind::Network);
    EXPECT_EQ(Shown(browser->getTypeText(top["net"].get())), "");
    List(*browser, top["net"].get(), groups);
    ASSERT_EQ(groups.count("WG1"), 1u);
    const FXQBrowserItem* wg = groups["WG1"].get();
    EXPECT_EQ(AsFileItem(wg)->getKind(), FXQFileKind::Workgroup);
    EXPECT_EQ(Shown(browser->getDisplayText(wg)), "Wg1");
    EXPECT_EQ(Shown(browser->getTypeText(wg)), "Domain/Workgroup");
    List(*browser, wg, hosts);
    ASSERT_EQ(hosts.count("PC1"), 1u);
    const FXQBrowserItem* pc1 = hosts["PC1"].get();
    EXPECT_EQ(AsFileItem(pc1)->getKind(), FXQFileKind::NetComputer);
    EXPECT_EQ(Shown(browser->getTypeText(pc1)), "Network Computer");
    const std::string shown = Shown(browser->getDisplayText(pc1));
    EXPECT_NE(shown.find("(Pc1)"), std::string::npos) << shown;
    List(*browser, pc1, shares);
    ASSERT_EQ(shares.count("docs"), 1u);
    EXPECT_EQ(AsFileItem(shares["docs"].get())->getKind(), FXQFileKind::Share);
    EXPECT_EQ(Shown(browser->getTypeText(shares["docs"].get())), "Shared Network Folder");

    // A computer that refuses a listing without a user: with the iterator's
    // flag the handler is never asked, and comes back afterwards.
    const ShareAccessHandler before = SetShareAccessHandler(&CountingHandler, false);
    std::unique_ptr<FXQBrowserItem> pc9(browser->findItemByPath(wg, u"PC9"));
    ASSERT_NE(pc9, nullptr);
    gAsked = 0;
    Items none;
    List(*browser, pc9.get(), none, 1 | FXQFileBrowserIterator::kNoLogonPrompt);
    EXPECT_EQ(gAsked.load(), 0);
    EXPECT_EQ(GetShareAccessHandler(), &CountingHandler);
    // Without it the handler is asked.
    std::unique_ptr<FXQBrowserItem> again(browser->findItemByPath(wg, u"PC9"));
    List(*browser, again.get(), none, 1);
    EXPECT_GT(gAsked.load(), 0);
    again.reset();
    SetShareAccessHandler(before, false);
    top.clear();
    groups.clear();
    hosts.clear();
    shares.clear();
    pc9.reset();
    browser->Release();
}

}  // namespace
