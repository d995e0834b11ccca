// The browsable tree against the real servers of smb_tree_server.h: nmbd
// (master browser and WINS server of its workgroup) and smbd on one end of
// a veth pair in a network namespace of this test, reached from the other
// end through the stand-in helper program, Debian's nmblookup and
// smbclient, and a share mounted through FUSE. What the tree shows is
// judged by smbclient and by the server's own folders.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/mount/volume/mount_root.h"
#include "file/mount/volume/share_access.h"
#include "migrend/impl/driver_storage.h"
#include "network/tests/helper_fixture.h"
#include "network/tests/smb_tree_server.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "processor/trace.h"
#include "testkit/tools.h"

namespace {

namespace Err = Processor::Err;
using Dir = LinuxMountManager::Directory;

constexpr const char* kPassword = network::test::kTreePassword;
using network::test::TreeNet;
using network::test::TreeServer;

class FakeDrive : public MountManager::DriveHandler {
public:
    rio_dir* OpenPath(const char16_t*) override { return nullptr; }
    uint32_t DriveKind() override { return 131; }
};

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// Every entry as "name/kind", in listing order.
std::vector<std::string> List(rio_dir* d) {
    std::unique_ptr<i_dir::iterator> it(d->Iterate());
    if (!it) return {"error " + std::to_string(d->ErrorCode())};
    std::vector<std::string> out;
    for (; it->Succeeded(); it->Next())
        out.push_back(Narrow(it->GetName()) + "/" + std::to_string(it->GetType()));
    EXPECT_EQ(it->ErrorCode(), Err::EndOfFile);
    return out;
}

std::unique_ptr<Dir> Open(rio_dir* from, const char16_t* name) {
    return std::unique_ptr<Dir>(dynamic_cast<Dir*>(from->OpenDirectory(name)));
}

std::string ReadAll(rio_dir* d, const char16_t* name) {
    std::unique_ptr<ri_file> f(d->OpenFile(name, false));
    if (!f) return "(not opened)";
    std::string text;
    char buffer[4096];
    uint32_t got = 0;
    do {
        f->Read(buffer, sizeof(buffer), got);
        text.append(buffer, got);
    } while (got);
    return text;
}

class NetworkTreeIntegration : public network::test::HelperRoot {
protected:
    void SetUp() override {
        if (!TreeServer::Usable(STANDIN_QSAMBA_MOUNTS)) return;
        HelperRoot::SetUp();
        ASSERT_EQ(server_.Start(dir_, STANDIN_QSAMBA), "");
    }
    void TearDown() override {
        server_.Stop();
        HelperRoot::TearDown();
    }
    void AwaitMasterBrowser() { ASSERT_EQ(TreeServer::AwaitMasterBrowser(), ""); }
    std::vector<std::string> SmbclientNames(const std::string& share, const std::string& folder) {
        return TreeServer::SmbclientNames(share, folder);
    }
    static std::vector<std::string> Names(const std::vector<std::string>& entries) {
        std::vector<std::string> names;
        for (const auto& e : entries) names.push_back(e.substr(0, e.rfind('/')));
        std::sort(names.begin(), names.end());
        return names;
    }

    TreeNet net_;
    TreeServer server_;
};

// From the root through "net", the workgroup, the host and a share into a
// folder of the share, each as its kind, each listing what the server has.
TEST_F(NetworkTreeIntegration, BrowsesFromTheRootIntoAShareFolder) {
    AwaitMasterBrowser();
    if (HasFatalFailure()) return;
    LinuxMountManager m;
    auto* c = new FakeDrive;
    ASSERT_TRUE(m.SetSlot(2, c));
    c->ReleaseDriveRef();
    rio_dir* root = m.RootDirectory();
    ASSERT_EQ(List(root), (std::vector<std::string>{"C:/131", "net/139"}));

    auto net = Open(root, u"net");
    ASSERT_TRUE(net);
    EXPECT_EQ(net->Kind(), NetKind::NetworkRoot);
    EXPECT_EQ(List(net.get()), (std::vector<std::string>{"TESTWG/140"}));
    auto wg = Open(net.get(), u"testwg");
    ASSERT_TRUE(wg);
    EXPECT_EQ(wg->Kind(), NetKind::Workgroup);
    EXPECT_EQ(List(wg.get()), (std::vector<std::string>{"SRV1/141"}));
    auto host = Open(wg.get(), u"SRV1");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->Kind(), NetKind::Host);
    EXPECT_EQ(host->Path(), u"\\\\SRV1\\");
    EXPECT_EQ(List(host.get()), (std::vector<std::string>{"public/142", "secret/142"}));
    auto back = Open(host.get(), u"..");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Kind(), NetKind::Workgroup);
    EXPECT_EQ(back->WorkgroupRecord(), wg->WorkgroupRecord());

    auto share = Open(host.get(), u"public");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->Kind(), NetKind::Share);
    // The comment of the server's share list, cut to the capacity.
    char16_t label[64];
    share->GetVolumeLabel(label, 64);
    EXPECT_EQ(std::u16string(label), u"Public files");
    share->GetVolumeLabel(label, 7);
    EXPECT_EQ(std::u16string(label), u"Public");
    const auto listed = List(share.get());
    EXPECT_EQ(Names(listed), SmbclientNames("public", "/"));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "sub/128"), listed.end());
    EXPECT_EQ(ReadAll(share.get(), u"hello.txt"), "hello from the share\n");
    auto folder = Open(share.get(), u"sub");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Kind(), NetKind::ShareFolder);
    EXPECT_EQ(folder->GetDirectoryType(), NetKind::ShareFolder);
    EXPECT_EQ(Names(List(folder.get())), SmbclientNames("public", "/sub"));
    EXPECT_EQ(ReadAll(folder.get(), u"inner.txt"), "inside\n");
    // The share is mounted once, under /mnt of the platform root.
    network::SambaBrowser::ShareInfo* info = m.FindShare(m.FindHost(u"SRV1", nullptr), u"public");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Narrow(info->mount_point).rfind(Root() + "/mnt/net_", 0), 0u);
}

// The share access handler of this test: the user and password of the
// server's account through the directory it is given.
struct Asked {
    int calls = 0;
    uint32_t kind = 0;
    std::u16string path;
    std::u16string user;
};
Asked* g_asked = nullptr;

bool GiveAccount(rio_dir* directory, const char16_t* user) {
    ++g_asked->calls;
    auto* d = dynamic_cast<Dir*>(directory);
    g_asked->kind = d ? d->Kind() : 0;
    g_asked->path = d ? d->Path() : u"";
    g_asked->user = user ? user : u"";
    ShareCredentialsMessage m;
    m.user = u"daemon";
    const std::u16string password(kPassword, kPassword + std::char_traits<char>::length(kPassword));
    m.password = password.c_str();
    directory->Control(&m);
    return true;
}

// A refused share asks the handler with the share's directory, and is
// mounted with what it set; a thread's null override refuses without
// asking; credentials on the root are every host's defaults.
TEST_F(NetworkTreeIntegration, ARefusedShareIsMountedWithTheHandlersAccount) {
    Asked asked;
    g_asked = &asked;
    const ShareAccessHandler old = SetShareAccessHandler(&GiveAccount, true);
    {
        LinuxMountManager m;
        std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
        {
            const ShareAccessHandler mine = SetShareAccessHandler(nullptr, false);
            auto refused = Open(root.get(), u"\\\\SRV1\\secret");
            ASSERT_TRUE(refused);
            EXPECT_EQ(List(refused.get()),
                      (std::vector<std::string>{"error " + std::to_string(Err::Cancelled)}));
            SetShareAccessHandler(mine, false);
        }
        EXPECT_EQ(asked.calls, 0);
        auto secret = Open(root.get(), u"\\\\srv1\\secret\\");
        ASSERT_TRUE(secret);
        EXPECT_EQ(secret->Kind(), NetKind::Share);
        EXPECT_EQ(List(secret.get()), (std::vector<std::string>{"plans.txt/0"}));
        EXPECT_EQ(asked.calls, 1);
        EXPECT_EQ(asked.kind, NetKind::Share);
        EXPECT_EQ(asked.path, u"\\\\SRV1\\secret\\");
        EXPECT_TRUE(asked.user.empty());
        EXPECT_EQ(ReadAll(secret.get(), u"plans.txt"), "secret plans\n");
        EXPECT_EQ(Narrow(m.FindHost(u"SRV1", nullptr)->user), "daemon");
    }
    {
        // The root's record sets the defaults: nobody is asked.
        LinuxMountManager m;
        std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
        ShareCredentialsMessage defaults;
        defaults.user = u"daemon";
        const std::u16string password(kPassword,
                                      kPassword + std::char_traits<char>::length(kPassword));
        defaults.password = password.c_str();
        root->Control(&defaults);
        EXPECT_TRUE(root->Succeeded());
        auto secret = Open(root.get(), u"\\\\SRV1\\secret");
        ASSERT_TRUE(secret);
        EXPECT_EQ(List(secret.get()), (std::vector<std::string>{"plans.txt/0"}));
        EXPECT_EQ(asked.calls, 1);
    }
    SetShareAccessHandler(old, true);
    g_asked = nullptr;
    // Neither the server's log nor any file of the test shows the password.
    EXPECT_EQ(Read("/srv/log.smbd").find(kPassword), std::string::npos);
}

// A rename inside one share reaches the server; one across shares is
// refused and changes nothing.
TEST_F(NetworkTreeIntegration, RenamesStayInsideOneShare) {
    LinuxMountManager m;
    std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
    auto host = Open(root.get(), u"\\\\SRV1");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->Kind(), NetKind::Host);
    host->Rename(u"\\\\SRV1\\public\\hello.txt", u"\\\\srv1\\PUBLIC\\renamed.txt");
    EXPECT_TRUE(host->Succeeded()) << host->ErrorCode();
    EXPECT_EQ(SmbclientNames("public", "/"), (std::vector<std::string>{"renamed.txt", "sub"}));
    EXPECT_TRUE(Exists("/srv/public/renamed.txt"));
    host->Rename(u"\\\\SRV1\\public\\renamed.txt", u"\\\\SRV1\\secret\\renamed.txt");
    EXPECT_EQ(host->ErrorCode(), Err::RenameError);
    EXPECT_TRUE(Exists("/srv/public/renamed.txt"));
    EXPECT_FALSE(Exists("/srv/secret/renamed.txt"));
    // Relative names from a folder of the share.
    auto sub = Open(root.get(), u"\\\\SRV1\\public\\sub");
    ASSERT_TRUE(sub);
    sub->Rename(u"inner.txt", u"moved.txt");
    EXPECT_TRUE(sub->Succeeded()) << sub->ErrorCode();
    EXPECT_EQ(SmbclientNames("public", "/sub"), (std::vector<std::string>{"moved.txt"}));
}

// Reads every process's command line while it runs: whether the password
// was ever seen in one.
class CmdlineWatch {
public:
    CmdlineWatch() : thread_([this] { Run(); }) {}
    ~CmdlineWatch() { Stop(); }
    bool Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }
    int Samples() const { return samples_; }

private:
    void Run() {
        while (!stop_) {
            DIR* d = ::opendir("/proc");
            while (dirent* e = d ? ::readdir(d) : nullptr) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
                std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
                std::stringstream s;
                s << in.rdbuf();
                if (s.str().find(kPassword) != std::string::npos) seen_ = true;
            }
            if (d) ::closedir(d);
            ++samples_;
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    std::atomic<int> samples_{0};
    std::thread thread_;
};

std::vector<std::string>* g_traces = nullptr;
void CollectTrace(int32_t, uint32_t, uint32_t, const char16_t* text) {
    if (g_traces && text) g_traces->push_back(Narrow(text));
}

rio_dir* g_storage_root = nullptr;
rio_dir* StorageRoot() {
    return g_storage_root;
}

// A driver storage on a share of the server: a wrong password opens
// nothing and is traced at most as "*"; after SetPassword the next
// GetDriverDir logs on again and opens the share's folder. The password
// shows in no process's command line, no trace and no server log.
TEST_F(NetworkTreeIntegration, ADriverStorageOnAShareOpensWithItsLogonOnly) {
    ASSERT_EQ(::mkdir((Root() + "/srv/secret/drivers").c_str(), 0777), 0);
    ::chmod((Root() + "/srv/secret/drivers").c_str(), 0777);
    dir_.Write("srv/secret/drivers/a.inf", "[Version]\r\n");
    ::chmod((Root() + "/srv/secret/drivers/a.inf").c_str(), 0666);
    std::vector<std::string> traces;
    g_traces = &traces;
    Processor::Trace::addSink(CollectTrace, nullptr, nullptr);
    const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    // Nobody to ask: only the storage's own logon counts.
    const ShareAccessHandler old = SetShareAccessHandler(nullptr, true);
    const std::u16string password(kPassword, kPassword + std::char_traits<char>::length(kPassword));
    bool seen = true;
    {
        CmdlineWatch watch;
        LinuxMountManager m;
        std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
        g_storage_root = root.get();
        auto storage = Migrend::CreateDriverStorage(u"\\\\SRV1\\secret\\drivers", u"daemon",
                                                    u"wrong-pw", &StorageRoot);
        EXPECT_FALSE(storage->GetDriverDir());
        EXPECT_TRUE(storage->SetPassword(password));
        ri_dir* folder = storage->GetDriverDir();
        ASSERT_TRUE(folder);
        std::unique_ptr<si_file> inf(folder->OpenFile(u"a.inf", false));
        EXPECT_TRUE(inf);
        g_storage_root = nullptr;
        seen = watch.Stop();
        EXPECT_GT(watch.Samples(), 0);
    }
    SetShareAccessHandler(old, true);
    Processor::Trace::setLevel(level);
    Processor::Trace::removeSink(CollectTrace);
    g_traces = nullptr;
    EXPECT_FALSE(seen) << "the password was on a command line";
    ASSERT_FALSE(traces.empty());
    bool starred = false;
    for (const auto& t : traces) {
        EXPECT_EQ(t.find(kPassword), std::string::npos) << t;
        EXPECT_EQ(t.find("wrong-pw"), std::string::npos) << t;
        if (t.find("Unable to open directory") != std::string::npos ||
            t.find("password('*')") != std::string::npos)
            starred = true;
    }
    EXPECT_TRUE(starred);
    EXPECT_EQ(Read("/srv/log.smbd").find(kPassword), std::string::npos);
}

// A logon handed to the tree is asked of the server before it is kept: a
// wrong password is refused and leaves the logon in force as it was, a
// right one is kept; on a share it then serves the share through a mount
// of its own, while the mount the tree made with the earlier logon stays
// readable. Whatever was mounted is gone with the manager.
TEST_F(NetworkTreeIntegration, AHandedLogonIsCheckedByTheServerBeforeItIsKept) {
    Asked asked;
    g_asked = &asked;
    const ShareAccessHandler old = SetShareAccessHandler(&GiveAccount, true);
    const std::u16string right(kPassword, kPassword + std::char_traits<char>::length(kPassword));
    bool seen = true;
    {
        CmdlineWatch watch;
        LinuxMountManager m;
        std::unique_ptr<rio_dir> root(m.OpenDirectory(138));
        // The tree's prompt mounts the share with the account.
        auto secret = Open(root.get(), u"\\\\SRV1\\secret\\");
        ASSERT_TRUE(secret);
        ASSERT_EQ(List(secret.get()), (std::vector<std::string>{"plans.txt/0"}));
        ASSERT_EQ(asked.calls, 1);
        auto host = Open(root.get(), u"\\\\SRV1");
        ASSERT_TRUE(host);
        network::SambaBrowser::HostInfo* record = m.FindHost(u"SRV1", nullptr);
        ASSERT_NE(record, nullptr);
        const auto point = [&] { return Narrow(m.FindShare(record, u"secret")->mount_point); };
        const std::string tree_mount = point();

        // The host's share list is the check of a host's logon; this
        // server maps a failed logon to its guest there, so only a logon
        // for a share can be seen refused.
        struct Case {
            const char* where;
            rio_dir* directory;
            const char16_t* path;
            bool names_share;
        };
        const Case cases[] = {
            {"the share", secret.get(), nullptr, true},
            {"the host", host.get(), nullptr, false},
            {"the root, for a file on the share", root.get(), u"\\\\SRV1\\secret\\plans.txt", true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.where);
            ShareCredentialsMessage wrong;
            wrong.user = u"daemon";
            wrong.password = u"wrong-pw";
            wrong.path = c.path;
            if (!c.names_share) {
                ShareCredentialsMessage good = wrong;
                good.password = right.c_str();
                c.directory->ResetError();
                c.directory->Control(&good);
                EXPECT_TRUE(c.directory->Succeeded()) << c.directory->ErrorCode();
                c.directory->ResetError();
                continue;
            }
            c.directory->ResetError();
            c.directory->Control(&wrong);
            EXPECT_EQ(c.directory->ErrorCode(), Err::AccessDenied);
            {
                Processor::ScopedLock lock(m.DataLock());
                EXPECT_EQ(record->password_utf8, kPassword) << "the refused logon was kept";
            }
            ShareCredentialsMessage unknown = wrong;
            unknown.user = u"nobody-here";
            unknown.password = right.c_str();
            c.directory->ResetError();
            c.directory->Control(&unknown);
            EXPECT_EQ(c.directory->ErrorCode(), Err::AccessDenied);
            EXPECT_EQ(Narrow(record->user), "daemon");

            ShareCredentialsMessage good = wrong;
            good.password = right.c_str();
            c.directory->ResetError();
            c.directory->Control(&good);
            EXPECT_TRUE(c.directory->Succeeded()) << c.directory->ErrorCode();
            c.directory->ResetError();
        }
        EXPECT_EQ(asked.calls, 1) << "a handed logon asks nobody";
        // The checked logon serves the share from its own mount; the
        // tree's mount still reads for whoever holds a folder in it.
        const std::string checked = point();
        EXPECT_NE(checked, tree_mount);
        EXPECT_EQ(Read(checked.substr(Root().size()) + "/plans.txt"), "secret plans\n");
        EXPECT_EQ(Read(tree_mount.substr(Root().size()) + "/plans.txt"), "secret plans\n");
        auto again = Open(root.get(), u"\\\\SRV1\\secret\\");
        ASSERT_TRUE(again);
        EXPECT_EQ(ReadAll(again.get(), u"plans.txt"), "secret plans\n");
        // The same logon once more is not mounted again.
        ShareCredentialsMessage same;
        same.user = u"daemon";
        same.password = right.c_str();
        secret->Control(&same);
        EXPECT_TRUE(secret->Succeeded());
        EXPECT_EQ(point(), checked);
        seen = watch.Stop();
        EXPECT_GT(watch.Samples(), 0);
    }
    SetShareAccessHandler(old, true);
    g_asked = nullptr;
    EXPECT_FALSE(seen) << "a password was on a command line";
    std::vector<std::string> left;
    if (DIR* d = ::opendir((Root() + "/mnt").c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("net_", 0) == 0) left.push_back(e->d_name);
        ::closedir(d);
    }
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    const std::string log = Read("/srv/log.smbd");
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find("wrong-pw"), std::string::npos);
}

}  // namespace
