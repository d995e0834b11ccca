// The browsable tree of the Linux manager: the root with the letters and
// "net", the network levels served from the browser's maps, the relation
// table, credentials, labels, the network root's listener and share paths.
// The browser learns its neighbourhood from a helper script of the test
// (only shell built-ins, as the unit run hides every outside tool); the
// tree against a real server is mount_root_smb_test.cpp.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/mount/mount_root_slot.h"
#include "file/mount/volume/mount_root.h"
#include "file/mount/volume/optical_drives.h"
#include "file/mount/volume/share_access.h"
#include "file/native_name.h"
#include "file/posix_dir.h"
#include "file/the_identifier.h"
#include "network/dhcp_net.h"
#include "network/link_query.h"
#include "network/tests/helper_fixture.h"
#include "processor/errors_runtime.h"

namespace {

namespace Err = Processor::Err;
using Dir = LinuxMountManager::Directory;

// A link query whose requests fail without touching hardware, so the tests need no real card
// behind an interface name such as eth7.
class FakeCard : public network::LinkQuery {
public:
    FakeCard() : LinkQuery("none") {}

protected:
    bool Issue(uint8_t*) override { return false; }
};

// The interfaces are those of the faked /proc/net/dev; the configuration
// counts as running without starting DHCP clients.
class TestNet : public network::DHCPNet {
public:
    // Does nothing, so that no DHCP client is started; state() reports a running configuration
    // regardless of whether start() was called.
    void start() override {}
    int state() override { return kRunning; }

protected:
    // The interface name is ignored: whatever /proc/net/dev lists gets the same failing query.
    std::unique_ptr<network::LinkQuery> MakeLinkQuery(const std::string&) override {
        return std::make_unique<FakeCard>();
    }
};

// A drive that is only a kind: the number given here comes back as the entry type in the root's
// listing, so Letter(m, 'C', 131) is listed as "C:/131". OpenPath gives null, so nothing is
// reached through the handler itself.
class FakeDrive : public MountManager::DriveHandler {
public:
    explicit FakeDrive(uint32_t kind) : kind_(kind) {}
    rio_dir* OpenPath(const char16_t*) override { return nullptr; }
    uint32_t DriveKind() override { return kind_; }

private:
    uint32_t kind_;
};

// Called from the browse thread: the listing that waited for the first
// workgroup can return before the browse tells the listener of it.
class CountingListener : public i_dir::notification {
public:
    void DirectoryChanged(i_dir* directory) override {
        auto* d = dynamic_cast<Dir*>(directory);
        // The kind is stored before the count is raised. A test that has seen the count reach n
        // can therefore read the kind of that call; the other way round it could still read 0.
        kind = d ? d->Kind() : 0;
        ++calls;
    }
    // The count once it reached at least n (or after 10 s).
    int CallsReaching(int n) const {
        // Polls up to 1000 times, 10 ms apart. The real count is returned and not n, so a caller
        // comparing for equality also notices a timeout (too few) or an extra call that has
        // already come (too many).
        for (int i = 0; i < 1000 && calls.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return calls.load();
    }
    std::atomic<int> calls{0};
    std::atomic<uint32_t> kind{0};
};

// A neighbourhood of two workgroups: PC1 (master of WG1, comment Server)
// with the shares docs and pub, PC2 in WG1, PC3 in WG2. The share "secret"
// mounts only with a user, and never with the password "wrong"; PC9 lists
// its shares only with a user.
constexpr const char* kHelper = R"(echo "$*" >> "$PLATFORM_ROOT/runs"
record() {
    case "$1" in
    PC1|pc1) echo "10.0.0.1 PC1 WG1 M" ;;
    PC2|pc2) echo "10.0.0.2 PC2 WG1 -" ;;
    PC3|pc3) echo "10.0.0.3 PC3 WG2 -" ;;
    PC9|pc9) echo "10.0.0.9 PC9 WG1 -" ;;
    *) exit 1 ;;
    esac
}
case "$1" in
masters) record PC1 ;;
master|status) ;;
resolve) if [ $# -eq 3 ]; then record "$3"; else record "$2"; fi ;;
hosts) echo "PC1 WG1 Server"; echo "PC2 WG1 Second one"; echo "PC3 WG2 Other" ;;
shares)
    if [ "$3" = PC9 ] && [ $# -ne 5 ]; then exit 5; fi
    echo "docs Documents"; echo "pub Public\x20files" ;;
mount)
    if [ "$4" = secret ] && [ $# -ne 7 ]; then exit 5; fi
    if [ "$4" = secret ]; then
        read -r pw <&3 || true
        if [ "$pw" = wrong ]; then exit 5; fi
    fi ;;
*) exit 2 ;;
esac
exit 0)";

// Each test gets a fresh root with the script above as its helper. What the browser can learn is
// thus exactly what the script prints, and every run of it leaves its arguments in the file
// "runs".
class MountRootTest : public network::test::HelperRoot {
protected:
    void SetUp() override {
        HelperRoot::SetUp();
        InstallHelper(kHelper);
    }
    // The faked interfaces: an Ethernet card, or only the loopback.
    void Interfaces(bool ethernet) {
        std::string text =
            "Inter-|   Receive |  Transmit\n face |bytes packets|bytes\n"
            "    lo: 100 2 0 0 0 0 0 0 100 2 0 0 0 0 0 0\n";
        // The loopback line is there in both cases; only eth7 makes the difference between a
        // machine with a network and one without.
        if (ethernet) text += "  eth7: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
        dir_.Write("proc/net/dev", text);
    }
    // One line for each run of the helper, oldest first, holding its arguments separated by
    // blanks. Tests use back() for the latest run and size() to show that nothing was run in
    // between.
    std::vector<std::string> Runs() {
        std::vector<std::string> lines;
        std::istringstream in(Read("/runs"));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Puts a drive into the slot of its letter, counted from A: 'C' is slot 2. The reference from
    // new is dropped only after the slot has taken the handler. A failed ASSERT leaves this helper
    // only, not the test that called it.
    void Letter(LinuxMountManager& m, char letter, uint32_t kind) {
        auto* h = new FakeDrive(kind);
        ASSERT_TRUE(m.SetSlot(uint32_t(letter - 'A'), h));
        h->ReleaseDriveRef();
    }
    // Every entry as "name/kind".
    static std::vector<std::string> List(rio_dir* d) {
        // A directory that can't be listed gives the single text "error N", one that is empty
        // gives an empty vector, so a test can tell the two apart. A listing must end with
        // EndOfFile; another code at the end means it broke off. Names are narrowed unit by unit,
        // which is right only for the ASCII names used here.
        std::vector<std::string> out;
        std::unique_ptr<i_dir::iterator> it(d->Iterate());
        if (!it) return {"error " + std::to_string(d->ErrorCode())};
        for (; it->Succeeded(); it->Next()) {
            const std::u16string name = it->GetName();
            out.push_back(std::string(name.begin(), name.end()) + "/" +
                          std::to_string(it->GetType()));
        }
        EXPECT_EQ(it->ErrorCode(), Err::EndOfFile);
        return out;
    }
    // Gives null both when nothing was opened and when the result is not a directory of the
    // manager's own class. The caller owns the result.
    static std::unique_ptr<Dir> Open(rio_dir* from, const char16_t* name) {
        rio_dir* d = from->OpenDirectory(name);
        return std::unique_ptr<Dir>(dynamic_cast<Dir*>(d));
    }
    // The neighbourhood learned as the tree lists it: the workgroups, then
    // WG1's hosts (which names WG2 too).
    void Browse(LinuxMountManager& m) {
        std::unique_ptr<rio_dir> net(m.OpenDirectory(139));
        // Only WG1 is known at first: the script answers "masters" with PC1's record alone, which
        // names WG1. WG2 first appears in the output of "hosts", as the workgroup of PC3.
        ASSERT_EQ(List(net.get()), (std::vector<std::string>{"WG1/140"}));
        auto wg = Open(net.get(), u"wg1");
        ASSERT_TRUE(wg);
        // The script prints three hosts, but PC3 carries WG2 and so is missing here. Tests that
        // open WG2 or PC3 rely on this listing having been made.
        EXPECT_EQ(List(wg.get()), (std::vector<std::string>{"PC1/141", "PC2/141"}));
    }
};

TEST_F(MountRootTest, RootListsTheLettersThenNetOnlyWithAnInterface) {
    struct Case {
        bool ethernet;
        bool letters;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {true, true, {"C:/131", "D:/133", "net/139"}},
        {false, true, {"C:/131", "D:/133"}},
        {true, false, {"net/139"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ethernet) + std::to_string(c.letters));
        // Written before the network and the manager of this pass are made, so whenever they read
        // the file they find this case's interfaces. Both are made anew for each case, so no
        // letter or browse result carries over.
        Interfaces(c.ethernet);
        TestNet net;
        LinuxMountManager m;
        if (c.letters) {
            Letter(m, 'C', 131);
            Letter(m, 'D', 133);
        }
        rio_dir* root = m.RootDirectory();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetDirectoryType(), FileType::UnspecifiedDirectory);
        // Compared as a vector, so the order counts as well: letters first, "net" last.
        EXPECT_EQ(List(root), c.listed);

        std::unique_ptr<i_dir::iterator> found(root->FindEntry(u"net"));
        if (c.ethernet) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->GetType(), NetKind::NetworkRoot);
            // The identifier is spelled in capitals on purpose: the match ignores case, and the
            // entry found still carries the root's own spelling "net".
            the_identifier id(u"NET", nullptr, 0);
            std::unique_ptr<i_dir::iterator> by_id(root->FindEntryById(&id));
            ASSERT_TRUE(by_id);
            EXPECT_EQ(std::u16string(by_id->GetName()), u"net");
        } else {
            // Without an Ethernet card the entry is missing from a lookup as it is from the
            // listing, and the root reports OpenError.
            EXPECT_FALSE(found);
            EXPECT_EQ(root->ErrorCode(), Err::OpenError);
        }
        // "net" opens a network root either way.
        auto net_dir = Open(root, u"net");
        ASSERT_TRUE(net_dir);
        EXPECT_EQ(net_dir->Kind(), NetKind::NetworkRoot);
        // Opening "net" by name succeeds without an interface, but the directory then has no entry
        // of its own, in line with the root not listing it.
        std::unique_ptr<i_dir::iterator> self(net_dir->GetOwnEntry());
        EXPECT_EQ(bool(self), c.ethernet);
    }
}

TEST_F(MountRootTest, NetworkLevelsOpenAsTheirKinds) {
    Interfaces(true);
    TestNet net;
    LinuxMountManager m;
    Letter(m, 'C', 131);
    rio_dir* root = m.RootDirectory();
    auto netroot = Open(root, u"net");
    ASSERT_TRUE(netroot);
    // The levels are listed from the top down because each listing fills the maps the next one is
    // served from: the workgroup's hosts, then the host's shares.
    EXPECT_EQ(List(netroot.get()), (std::vector<std::string>{"WG1/140"}));
    auto wg = Open(netroot.get(), u"WG1");
    ASSERT_TRUE(wg);
    EXPECT_EQ(wg->Kind(), NetKind::Workgroup);
    EXPECT_EQ(List(wg.get()), (std::vector<std::string>{"PC1/141", "PC2/141"}));
    auto host = Open(wg.get(), u"PC1");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->Kind(), NetKind::Host);
    EXPECT_EQ(host->Path(), u"\\\\PC1\\");
    EXPECT_EQ(List(host.get()), (std::vector<std::string>{"docs/142", "pub/142"}));
    auto back = Open(host.get(), u"..");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Kind(), NetKind::Workgroup);
    // The records are compared as pointers: ".." must lead to the very workgroup record the host
    // was reached through, not to an equal copy.
    EXPECT_EQ(back->WorkgroupRecord(), wg->WorkgroupRecord());
    auto share = Open(host.get(), u"docs");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->Kind(), NetKind::Share);
    // No folder "sub" is created in this test, yet the path opens: a share folder is opened
    // without the folder having to exist.
    auto folder = Open(root, u"\\\\PC1\\docs\\sub");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Kind(), NetKind::ShareFolder);
    EXPECT_EQ(folder->GetDirectoryType(), NetKind::ShareFolder);
    // Kind() tells a share from a folder in it, GetDirectoryType() does not: both are ShareFolder
    // there. The levels above the share report an unspecified directory.
    EXPECT_EQ(share->GetDirectoryType(), NetKind::ShareFolder);
    for (Dir* d : {netroot.get(), wg.get(), host.get()})
        EXPECT_EQ(d->GetDirectoryType(), FileType::UnspecifiedDirectory);
    auto up = Open(netroot.get(), u"..");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->Kind(), kDriveLettersRoot);
    auto drive = Open(root, u"C:");
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->Kind(), FileType::Directory);
    // The path gets its closing backslash even though "C:" was opened without one.
    EXPECT_EQ(drive->Path(), u"C:\\");

    // Entries found by name carry the map's spelling; a share the host did
    // not list is still answered.
    std::unique_ptr<i_dir::iterator> e(wg->FindEntry(u"pc2"));
    ASSERT_TRUE(e);
    EXPECT_EQ(std::u16string(e->GetName()), u"PC2");
    EXPECT_EQ(e->GetType(), NetKind::Host);
    // PC3 is already known from the host list, so a null here shows that the lookup is confined to
    // the directory's own workgroup.
    e.reset(wg->FindEntry(u"PC3"));  // in WG2
    EXPECT_FALSE(e);
    e.reset(host->FindEntry(u"DOCS"));
    ASSERT_TRUE(e);
    EXPECT_EQ(std::u16string(e->GetName()), u"docs");
    e.reset(host->FindEntry(u"unlisted"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetType(), NetKind::Share);
    e.reset(netroot->FindEntry(u"nowhere"));
    EXPECT_FALSE(e);
    EXPECT_EQ(netroot->ErrorCode(), Err::OpenError);
    e.reset(share->GetOwnEntry());
    ASSERT_TRUE(e);
    EXPECT_EQ(std::u16string(e->GetName()), u"docs");
    // An own entry stands alone: stepping on from it gives NotSupported, not the EndOfFile that
    // ends a listing.
    e->Next();
    EXPECT_EQ(e->ErrorCode(), Err::NotSupported);
    // An unknown workgroup still opens as a directory; the error appears only when it is listed.
    EXPECT_EQ(List(Open(netroot.get(), u"NOSUCHWG").get()),
              (std::vector<std::string>{"error " + std::to_string(Err::OpenError)}));

    the_identifier a(u"pc1", nullptr, 0), b(u"PC1", nullptr, 0), c(u"PC2", nullptr, 0);
    // Identifiers compare without regard to case, so "pc1" equals "PC1". For different names only
    // the sign is promised, and swapping the two turns it round.
    EXPECT_EQ(wg->CompareIdentifiers(&a, &b), 0);
    EXPECT_LT(wg->CompareIdentifiers(&a, &c), 0);
    EXPECT_GT(wg->CompareIdentifiers(&c, &a), 0);
}

TEST_F(MountRootTest, RelationTable) {
    Interfaces(true);
    TestNet net;
    LinuxMountManager m;
    Letter(m, 'C', 131);
    // Needed before the directories are opened: it makes WG2 known and ties PC1 and PC2 to WG1,
    // which the rows about workgroups depend on.
    Browse(m);
    std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
    auto netroot = Open(root.get(), u"net");
    auto wg1 = Open(netroot.get(), u"WG1");
    auto wg2 = Open(netroot.get(), u"WG2");
    auto pc1 = Open(root.get(), u"\\\\PC1");
    auto pc2 = Open(root.get(), u"\\\\PC2");
    auto docs = Open(root.get(), u"\\\\PC1\\docs");
    auto sub = Open(root.get(), u"\\\\PC1\\docs\\sub");
    auto other = Open(root.get(), u"\\\\PC3\\x\\y");
    auto c = Open(root.get(), u"C:\\");
    auto c_sub = Open(root.get(), u"C:\\a");
    struct Case {
        Dir* from;
        Dir* to;
        // 0 is the same directory, 1 means "to" lies somewhere below "from", at any depth, and 2
        // is everything else. Going up is 2 as well: docs to sub gives 1, sub to docs gives 2.
        int32_t expected;
        const char* what;
    };
    // The cast needs no check at run time, as number 138 opens the manager's own directory class.
    Dir* r = static_cast<Dir*>(root.get());
    const Case cases[] = {
        {r, c.get(), 1, "root-drive"},
        {r, docs.get(), 1, "root-share"},
        {r, r, 0, "root-root"},
        {netroot.get(), docs.get(), 1, "net-share"},
        {netroot.get(), r, 2, "net-root"},
        {netroot.get(), c.get(), 2, "net-drive"},
        {wg1.get(), pc1.get(), 1, "wg-host"},
        {wg1.get(), sub.get(), 1, "wg-folder"},
        {wg2.get(), pc1.get(), 2, "wg-other"},
        {wg1.get(), wg2.get(), 2, "wg-wg"},
        {pc1.get(), docs.get(), 1, "host-share"},
        {pc1.get(), pc1.get(), 0, "host-self"},
        {pc2.get(), docs.get(), 2, "host-other"},
        {docs.get(), sub.get(), 1, "share-folder"},
        {docs.get(), other.get(), 2, "share-otherhost"},
        {sub.get(), docs.get(), 2, "folder-up"},
        {c.get(), c_sub.get(), 1, "drive-sub"},
        {c.get(), docs.get(), 2, "drive-share"},
    };
    for (const Case& t : cases) {
        ASSERT_TRUE(t.from && t.to) << t.what;
        EXPECT_EQ(t.from->CompareDirectory(t.to), t.expected) << t.what;
    }
    posix_dir local("/");
    // A directory of another class and a null pointer both count as unrelated; neither is an
    // error.
    EXPECT_EQ(r->CompareDirectory(&local), 2);
    EXPECT_EQ(r->CompareDirectory(nullptr), 2);
}

TEST_F(MountRootTest, CredentialsOnAWorkgroupAreTheDefaultsOnAHostOnlyItsOwn) {
    Interfaces(true);
    TestNet net;
    LinuxMountManager m;
    Browse(m);
    std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
    auto pc1 = Open(root.get(), u"\\\\PC1");
    ShareCredentialsMessage on_host;
    on_host.user = u"alice";
    on_host.password = u"pw1";
    pc1->Control(&on_host);
    EXPECT_TRUE(pc1->Succeeded());
    // The host's record holds the logon: the name as UTF-16, the password as UTF-8. PC2 in the
    // same workgroup stays without a user, so a host's logon does not spread.
    EXPECT_EQ(m.FindHost(u"PC1", nullptr)->user, u"alice");
    EXPECT_EQ(m.FindHost(u"PC1", nullptr)->password_utf8, "pw1");
    EXPECT_TRUE(m.FindHost(u"PC2", nullptr)->user.empty());

    ShareLogonMessage logon;
    pc1->Control(&logon);
    // The message comes back with a block that the caller owns and frees with delete[]; the texts
    // are compared before that.
    ASSERT_NE(logon.info.block, nullptr);
    EXPECT_STREQ(logon.info.user, "alice");
    EXPECT_STREQ(logon.info.host, "PC1");
    delete[] logon.info.block;

    // The workgroup's record sets the defaults: PC9, which lists its shares
    // only with a user, is then asked with bob's.
    std::unique_ptr<rio_dir> netroot(m.OpenDirectory(139));
    auto wg = Open(netroot.get(), u"WG1");
    ShareCredentialsMessage defaults;
    defaults.user = u"bob";
    defaults.password = u"pw2";
    wg->Control(&defaults);
    EXPECT_TRUE(wg->Succeeded());
    ShareCredentialsMessage keep;  // null texts change nothing
    wg->Control(&keep);
    ShareLogonMessage none;
    wg->Control(&none);
    // A logon can be asked of a host but not of a workgroup, which only holds defaults.
    EXPECT_EQ(wg->ErrorCode(), Err::NotSupported);
    // PC9 is not in the script's host list, so it is first met here, after the defaults were set.
    // Its record says WG1, and so it starts with bob's logon.
    auto pc9 = Open(root.get(), u"\\\\PC9");
    EXPECT_EQ(List(pc9.get()), (std::vector<std::string>{"docs/142", "pub/142"}));
    EXPECT_EQ(m.FindHost(u"PC9", nullptr)->user, u"bob");
    EXPECT_EQ(m.FindHost(u"PC9", nullptr)->password_utf8, "pw2");
    // PC1 had a logon of its own before the defaults came, and keeps it.
    EXPECT_EQ(m.FindHost(u"PC1", nullptr)->user, u"alice");
    const auto runs = Runs();
    // These are five arguments, just what the script demands for PC9; with fewer it exits with 5
    // and the listing above would have failed.
    EXPECT_NE(std::find(runs.begin(), runs.end(), "shares 10.0.0.9 PC9 bob -"), runs.end());
    // The password never shows in an argument.
    for (const auto& r : runs) EXPECT_EQ(r.find("pw2"), std::string::npos) << r;
}

TEST_F(MountRootTest, LabelsAreCutToTheCapacity) {
    Interfaces(true);
    TestNet net;
    LinuxMountManager m;
    Browse(m);
    std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
    auto pc1 = Open(root.get(), u"\\\\PC1");
    // Browse() lists no shares, so the label of "pub" has to be found without an earlier listing
    // of PC1. The script prints its blank as \x20, and the label must show a real one.
    auto pub = Open(root.get(), u"\\\\PC1\\pub");
    struct Case {
        Dir* d;
        uint32_t capacity;
        std::u16string expected;
        uint32_t error;
    };
    // The capacity counts the closing zero: 4 leaves room for "Ser", 2 for "P". The root has no
    // label and reports NotSupported, but still leaves an empty, terminated text.
    const Case cases[] = {
        {pc1.get(), 4, u"Ser", 0},
        {pc1.get(), 64, u"Server", 0},
        {pub.get(), 64, u"Public files", 0},
        {pub.get(), 2, u"P", 0},
        {static_cast<Dir*>(root.get()), 64, u"", Err::NotSupported},
    };
    for (const Case& c : cases) {
        char16_t buffer[64];
        // Filled with a mark so that a missing terminator or a write past the capacity shows up in
        // the checks below.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        c.d->GetVolumeLabel(buffer, c.capacity);
        EXPECT_EQ(std::u16string(buffer), c.expected);
        EXPECT_EQ(c.d->ErrorCode(), c.error);
        if (c.capacity < 64) {
            // The first unit beyond the capacity must be untouched. With capacity 64 there is no
            // such unit in the buffer, hence the condition.
            EXPECT_EQ(buffer[c.capacity], u'#');
        }
    }
    // Capacity 0 writes nothing.
    char16_t untouched = u'#';
    pc1->GetVolumeLabel(&untouched, 0);
    EXPECT_EQ(untouched, u'#');
}

TEST_F(MountRootTest, TheListenerIsCalledOncePerArming) {
    Interfaces(true);
    TestNet net;
    LinuxMountManager m;
    // Counted by reference: the test holds the one from new until the Release() at the end, while
    // the manager holds its own for as long as the listener is subscribed.
    auto* listener = new CountingListener;
    std::unique_ptr<rio_dir> netroot(m.OpenDirectory(139));
    netroot->Subscribe(listener);
    EXPECT_TRUE(netroot->Succeeded());
    // Only the network root takes a listener.
    std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
    root->Subscribe(listener);
    EXPECT_EQ(root->ErrorCode(), Err::NotSupported);
    netroot.reset();  // the listener stays with the manager

    std::unique_ptr<rio_dir> net2(m.OpenDirectory(139));
    EXPECT_EQ(List(net2.get()), (std::vector<std::string>{"WG1/140"}));
    // Waits, because the listing may return before the browse thread has called the listener.
    EXPECT_EQ(listener->CallsReaching(1), 1);
    EXPECT_EQ(listener->kind.load(), NetKind::NetworkRoot);
    // WG2 comes with WG1's host list: not armed, not called.
    auto wg = Open(net2.get(), u"WG1");
    List(wg.get());
    EXPECT_EQ(listener->calls.load(), 1);
    EXPECT_EQ(List(net2.get()), (std::vector<std::string>{"WG1/140", "WG2/140"}));
    // Arms the listener again; without this the new workgroup below would pass unnoticed, as WG2
    // did.
    net2->ResumeWatching();
    network::SambaBrowser::HostInfo* found = nullptr;
    network::SambaBrowser::HostRecordContext context{&found, &m};
    // Feeds a record in the helper's format straight to the parser. WG3 is new, so the listener is
    // called, and on this thread, which is why the count is checked without waiting.
    network::SambaBrowser::ParseHostRecord("10.0.0.5 PC5 WG3 -", &context);
    EXPECT_EQ(listener->calls.load(), 2);
    net2->Subscribe(nullptr);
    // Taking the listener away must give back the manager's reference, leaving the test's own.
    EXPECT_EQ(listener->RefCount(), 1);
    listener->Release();
}

// The share access handler of these tests: it sets the credentials through
// the directory it is given when that is the refusing share.
struct Asked {
    int calls = 0;
    uint32_t kind = 0;
    std::u16string path;
    std::u16string user;
    bool answer = true;
};
// The handler is a plain function and can't carry state, so its notes go through this pointer. It
// must be set before the handler is installed and stay valid until the handler is replaced.
Asked* g_asked = nullptr;

// Notes what it was asked, then puts carol's logon on the refusing directory itself. Returning
// true without having set a logon would leave the retry with nothing new to offer.
bool GiveCredentials(rio_dir* directory, const char16_t* user) {
    ++g_asked->calls;
    auto* d = dynamic_cast<Dir*>(directory);
    g_asked->kind = d ? d->Kind() : 0;
    g_asked->path = d ? d->Path() : u"";
    g_asked->user = user ? user : u"";
    if (!g_asked->answer) return false;
    ShareCredentialsMessage m;
    m.user = u"carol";
    m.password = u"pw3";
    directory->Control(&m);
    return true;
}

TEST_F(MountRootTest, ARefusedShareAsksTheHandlerAndIsMountedAgain) {
    Interfaces(true);
    TestNet net;
    LinuxMountManager m;
    Browse(m);
    Asked asked;
    g_asked = &asked;
    const ShareAccessHandler old = SetShareAccessHandler(&GiveCredentials, true);
    std::unique_ptr<rio_dir> root(m.OpenDirectory(138));

    // A thread's null override hides the handler: refused, nobody asked.
    {
        const ShareAccessHandler mine = SetShareAccessHandler(nullptr, false);
        auto refused = Open(root.get(), u"\\\\PC1\\secret");
        // With nobody to ask, the refusal comes out as Cancelled.
        EXPECT_EQ(List(refused.get()),
                  (std::vector<std::string>{"error " + std::to_string(Err::Cancelled)}));
        EXPECT_EQ(asked.calls, 0);
        // Puts the thread's former handler back; with the null override still in place the next
        // listing would be refused too.
        SetShareAccessHandler(mine, false);
    }
    auto secret = Open(root.get(), u"\\\\PC1\\secret");
    // The first mount names no user, so the script exits with 5 and the handler is asked. The
    // second has carol and seven arguments, and "pw3" is not refused. The listing is empty and not
    // an error, because the mount directory is a plain empty one.
    EXPECT_EQ(List(secret.get()), std::vector<std::string>{});
    EXPECT_EQ(asked.calls, 1);
    EXPECT_EQ(asked.kind, NetKind::Share);
    EXPECT_EQ(asked.path, u"\\\\PC1\\secret\\");
    EXPECT_TRUE(asked.user.empty());
    const auto runs = Runs();
    ASSERT_FALSE(runs.empty());
    // A find at position 0 that yields 0 means "starts with". The last run must be the mount that
    // succeeded, with the user named.
    EXPECT_EQ(runs.back().rfind("mount 10.0.0.1 PC1 secret ", 0), 0u) << runs.back();
    EXPECT_NE(runs.back().find(" carol -"), std::string::npos) << runs.back();

    SetShareAccessHandler(old, true);
    // Cleared only after the former handler is back, so that no call can meet a null pointer here.
    g_asked = nullptr;
}

TEST_F(MountRootTest, RenamesStayInsideOneShare) {
    Interfaces(true);
    TestNet net;
    LinuxMountManager m;
    Browse(m);
    std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
    auto docs = Open(root.get(), u"\\\\PC1\\docs");
    // The helper script mounts nothing: the mount directory is a plain one.
    std::unique_ptr<rio_file> f(docs->CreateFile(u"a.txt", false, nullptr));
    ASSERT_TRUE(f) << docs->ErrorCode();
    f.reset();
    network::SambaBrowser::ShareInfo* share = m.FindShare(m.FindHost(u"PC1", nullptr), u"docs");
    ASSERT_NE(share, nullptr);
    const std::string point(share->mount_point.begin(), share->mount_point.end());
    EXPECT_EQ(point.rfind(Root() + "/mnt/net_", 0), 0u) << point;

    std::unique_ptr<rio_dir> host(Open(root.get(), u"\\\\PC1").release());
    // The two paths spell the share differently, "docs" and "DOCS", and still count as one share,
    // so the file is renamed inside the one mount directory.
    host->Rename(u"\\\\PC1\\docs\\a.txt", u"\\\\PC1\\DOCS\\b.txt");
    EXPECT_TRUE(host->Succeeded()) << host->ErrorCode();
    EXPECT_EQ(::access((point + "/b.txt").c_str(), F_OK), 0);
    EXPECT_NE(::access((point + "/a.txt").c_str(), F_OK), 0);
    for (const char16_t* to :
         {u"\\\\PC2\\docs\\b.txt", u"\\\\PC1\\pub\\b.txt", u"\\\\PC1\\docs\\"}) {
        // The targets are another host, another share of the same host, and the right share
        // without a file name. Each is refused, and b.txt must still be in place afterwards.
        host->Rename(u"\\\\PC1\\docs\\b.txt", to);
        EXPECT_EQ(host->ErrorCode(), Err::RenameError);
    }
    EXPECT_EQ(::access((point + "/b.txt").c_str(), F_OK), 0);
    // Relative names inside the share.
    docs->Rename(u"b.txt", u"c.txt");
    EXPECT_TRUE(docs->Succeeded());
    EXPECT_EQ(::access((point + "/c.txt").c_str(), F_OK), 0);
    // ".." stays inside the share.
    auto up = Open(docs.get(), u"..\\..\\..");
    ASSERT_TRUE(up);
    // Climbing above the top of the share still opens a directory, but not one that passes for a
    // folder of the share.
    EXPECT_NE(up->Kind(), NetKind::ShareFolder);
    std::unique_ptr<Dir> self(dynamic_cast<Dir*>(docs->OpenSharePath(u"\\\\PC1\\docs\\..\\")));
    // A share path with ".." in it is not opened at all.
    EXPECT_FALSE(self);
}

TEST_F(MountRootTest, ManagerDirectoriesAndNativeNames) {
    Interfaces(false);
    TestNet net;
    // Set before the manager is made, to show that the manager puts UTF-8 in its place: U+00E9
    // then becomes the two bytes C3 A9, where ISO-8859-1 would give the single byte E9.
    SetFileNameCharset("ISO-8859-1");
    LinuxMountManager m;
    bool ok = false;
    EXPECT_EQ(NativeFromText(u"\u00e9", &ok), "\xc3\xa9");
    std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
    std::unique_ptr<rio_dir> netroot(m.OpenDirectory(139));
    std::unique_ptr<rio_dir> etc(m.OpenDirectory(143));
    EXPECT_EQ(dynamic_cast<Dir*>(root.get())->Kind(), kDriveLettersRoot);
    EXPECT_EQ(dynamic_cast<Dir*>(netroot.get())->Kind(), NetKind::NetworkRoot);
    ASSERT_TRUE(etc);
    EXPECT_EQ(std::u16string(etc->GetNativePath()), u"/etc/");
    // 140 is the kind of a workgroup. The number alone does not say which one, so nothing is
    // opened.
    EXPECT_EQ(m.OpenDirectory(140), nullptr);
    std::unique_ptr<rio_dir> known(root->OpenKnownFolder(139));
    ASSERT_TRUE(known);
    EXPECT_EQ(dynamic_cast<Dir*>(known.get())->Kind(), NetKind::NetworkRoot);
}

// The program's manager lives until the process ends: looked at in a child
// of its own, so that it is no other test's current manager.
TEST_F(MountRootTest, TheProgramHasOneManager) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rio_dir* root = GetMountRootDirectory();
        auto* d = dynamic_cast<Dir*>(root);
        // The null check comes first, since the later terms use d. Asking for the root twice must
        // give the same object.
        const bool ok =
            d && d->Kind() == kDriveLettersRoot && GetMountRootDirectory() == root &&
            VolumeMountManager::Current() == &ProgramMountManager() &&
            // and the disc writer's drives come from it
            dynamic_cast<LinuxOpticalDrives*>(backupmedia::CurrentOpticalDriveMounts()) &&
            // and the layers below reach the same root
            ProgramMountRoot() == root;
        ::_exit(ok ? 0 : 1);
    }
    // The child leaves through _exit, so it runs none of the exit handlers inherited from the test
    // program, and its exit code is the only result. A child that crashes fails too, as WIFEXITED
    // is then false.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A logon handed to a share is mounted with before it is kept: the
// server's refusal keeps the logon in force as it was and leaves the share
// unmounted, the accepted one serves the share from then on, and the same
// logon again mounts nothing more. The password goes over the secret pipe
// only, and the mounts' directories go with the manager.
TEST_F(MountRootTest, ALogonHandedToAShareIsMountedWithBeforeItIsKept) {
    Interfaces(true);
    TestNet net;
    {
        // The manager has a scope of its own, so that it is gone before the leftover directories
        // are looked for below.
        LinuxMountManager m;
        Browse(m);
        std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
        auto secret = Open(root.get(), u"\\\\PC1\\secret");
        ASSERT_TRUE(secret);
        network::SambaBrowser::HostInfo* host = m.FindHost(u"PC1", nullptr);
        ASSERT_NE(host, nullptr);
        // Looks the share up anew at each call, since its mount point changes with the logon. An
        // unknown share and an unmounted one both give an empty text.
        const auto point = [&] {
            network::SambaBrowser::ShareInfo* share = m.FindShare(host, u"secret");
            return share ? std::string(share->mount_point.begin(), share->mount_point.end())
                         : std::string();
        };
        struct Case {
            const char16_t* password;
            uint32_t error;
            const char* user_after;
        };
        // The refused logon comes first, while none is in force, so "kept as it was" means an
        // empty user. The accepted one then shows that the refusal did not block the share.
        const Case cases[] = {
            {u"wrong", Err::AccessDenied, ""},
            {u"pw1", 0, "alice"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.user_after));
            ShareCredentialsMessage m_logon;
            m_logon.user = u"alice";
            m_logon.password = c.password;
            // Clears what the case before left behind, so that the code read below belongs to this
            // logon alone.
            secret->ResetError();
            secret->Control(&m_logon);
            EXPECT_EQ(secret->ErrorCode(), c.error);
            secret->ResetError();
            EXPECT_EQ(std::string(host->user.begin(), host->user.end()), c.user_after);
            const auto runs = Runs();
            ASSERT_FALSE(runs.empty());
            EXPECT_EQ(runs.back().rfind("mount 10.0.0.1 PC1 secret " + Root() + "/mnt/net_", 0), 0u)
                << runs.back();
            // " alice -" is eight characters long. Both cases end with such a run: the wrong
            // password was tried by a mount too, and refused by the script after reading it from
            // descriptor 3.
            EXPECT_EQ(runs.back().substr(runs.back().size() - 8), " alice -") << runs.back();
            // A mount point exists exactly when the logon was accepted.
            EXPECT_EQ(point().empty(), c.error != 0) << point();
        }
        const std::string mounted = point();
        EXPECT_EQ(mounted.rfind(Root() + "/mnt/net_", 0), 0u) << mounted;
        const size_t runs = Runs().size();
        ShareCredentialsMessage same;
        same.user = u"alice";
        same.password = u"pw1";
        secret->Control(&same);
        EXPECT_TRUE(secret->Succeeded());
        // An unchanged number of runs shows that the helper was not called at all for the logon
        // already in force.
        EXPECT_EQ(Runs().size(), runs) << "the logon in force was mounted again";
        // The share now lists from that mount, nobody asked.
        const ShareAccessHandler mine = SetShareAccessHandler(nullptr, false);
        // With the handler hidden, a share that still needed a logon would give an error text here
        // instead of an empty listing.
        EXPECT_EQ(List(secret.get()), std::vector<std::string>{});
        SetShareAccessHandler(mine, false);
        EXPECT_EQ(point(), mounted);
        EXPECT_EQ(Runs().size(), runs);
    }
    // Read after the manager is gone, so the arguments of helper runs made during its end are
    // covered as well.
    for (const auto& line : Runs()) EXPECT_EQ(line.find("pw1"), std::string::npos) << line;
    std::vector<std::string> left;
    if (DIR* d = ::opendir((Root() + "/mnt").c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("net_", 0) == 0) left.push_back(e->d_name);
        ::closedir(d);
    }
    // The names are printed on failure, to show which mount directories stayed behind.
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

}  // namespace
