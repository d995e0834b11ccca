// The application's logon prompt (the password dialog in its slot) in
// front of a real smbd: a share of an account, opened from the browser
// with prompts, asks; what is typed reaches the server and the share's
// file is listed; a wrong password or Cancel lists nothing. Afterwards no
// file the run wrote (the trace log, the platform root with the helper's
// and the server's folders) holds the password, in UTF-8 or UTF-16LE.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "file/mount/volume/mount_root.h"
#include "file/mount/volume/share_access.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_password_dialog.h"
#include "fox_supp/tests/prompt_typist.h"
#include "fox_supp/tests/q_stage.h"
#include "network/tests/smb_tree_server.h"
#include "processor/platform.h"
#include "processor/resources/file_trace.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"

namespace {

using network::test::TreeServer;

constexpr int32_t kEscape = 0xFF1B;

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

// Logs on as the share's account with a password, through the input queue.
void LogOn(QKit::PromptTypist& a, FXQPasswordDialog* d, const std::string& password) {
    a.retype(d->userField(), "daemon");
    a.retype(d->passwordField(), password);
    a.click(d->acceptButton());
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The regular files under folder on its own file system (a share still
// mounted below it is not read) that hold needle.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& needle) {
    namespace fs = std::filesystem;
    struct stat top {};
    if (::lstat(folder.c_str(), &top) != 0) return {"cannot read " + folder};
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         it != end; it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (st.st_dev != top.st_dev) {
            if (S_ISDIR(st.st_mode)) it.disable_recursion_pending();
            continue;
        }
        if (S_ISREG(st.st_mode) && ReadAll(it->path()).find(needle) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

class PasswordLogonIntegration : public QKit::Stage {
protected:
    void SetUp() override {
        if (!TreeServer::Usable(STANDIN_QSAMBA_MOUNTS)) return;
        QKit::Stage::SetUp();
        for (const char* d :
             {"/bin", "/tmp", "/etc", "/var", "/var/run", "/mnt", "/proc", "/proc/net", "/logs"})
            ::mkdir((root_dir_.Path() + d).c_str(), 0755);
        Platform::SetRoot(root_dir_.Path());
        ::setenv("PLATFORM_ROOT", root_dir_.Path().c_str(), 1);
        rooted_ = true;
        // Everything traced from here on, at the lowest level, into a log
        // file of the searched folder.
        logs_ = std::make_unique<posix_dir>(root_dir_.Path() + "/logs");
        trace_.reset(
            Processor::FileTrace::create(logs_.get(), Processor::String(u"run.log"), false));
        ASSERT_TRUE(trace_);
        trace_->attach();
        level_ = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
        levelSet_ = true;
        ASSERT_EQ(server_.Start(root_dir_, STANDIN_QSAMBA), "");
        FXQInstallPasswordDialog();
        FXQorvaneApp::setProgramTexts(FXString(u"Tessar"), FXString(u"Logon"),
                                      FXString(u"Log on to {0}"));
        net_ = std::make_unique<network::test::TreeNet>();
        mounts_ = std::make_unique<LinuxMountManager>();
        browser_ = new FXQFileBrowser(mounts_->RootDirectory(), qapp_);
        browser_->AddRef();
    }
    void TearDown() override {
        if (browser_) browser_->Release();
        mounts_.reset();
        net_.reset();
        server_.Stop();
        if (trace_) trace_->detach();
        trace_.reset();
        if (levelSet_) Processor::Trace::setLevel(level_);
        if (rooted_) {
            FXQJoins().makeLogonPrompt = nullptr;
            Platform::SetRoot("");
            ::unsetenv("PLATFORM_ROOT");
            QKit::Stage::TearDown();
        }
    }

    // The names of the children of the share "secret" of SRV1, listed with
    // logon prompts, each prompt answered by the script.
    std::vector<std::string> SecretListed(QKit::PromptTypist::Script script, int* prompts) {
        std::unique_ptr<FXQBrowserItem> host(
            browser_->findItemByPathString(browser_->getRoot(), FXString(u"\\\\SRV1")));
        if (!host) return {"<no host>"};
        std::unique_ptr<FXQBrowserItem> secret;
        {
            std::unique_ptr<FXQBrowser::iterator> it(browser_->createChildIterator(
                host.get(), 1 | FXQFileBrowserIterator::kNoLogonPrompt));
            for (; it && it->hasMore(); it->next())
                if (const auto* f = AsFileItem(it->current()))
                    if (Narrow(f->storedName()) == "secret") secret.reset(f->clone());
        }
        if (!secret) return {"<no share>"};
        std::vector<std::string> names;
        {
            QKit::PromptTypist answerer(app_.get(), feed_.get(), &eventTime_, std::move(script));
            std::unique_ptr<FXQBrowser::iterator> it(
                browser_->createChildIterator(secret.get(), 1));
            for (; it && it->hasMore(); it->next())
                if (const auto* f = AsFileItem(it->current()))
                    names.push_back(Narrow(f->storedName()));
            *prompts = answerer.prompts();
        }
        return names;
    }

    TestSupport::TempDir root_dir_;
    TreeServer server_;
    bool rooted_ = false;
    std::unique_ptr<posix_dir> logs_;
    std::unique_ptr<Processor::FileTrace> trace_;
    int32_t level_ = 0;
    bool levelSet_ = false;
    std::unique_ptr<network::test::TreeNet> net_;
    std::unique_ptr<LinuxMountManager> mounts_;
    FXQFileBrowser* browser_ = nullptr;
};

TEST_F(PasswordLogonIntegration, TypedCredentialsOpenTheShareAndTheTextIsNowhereAfterwards) {
    const std::string right = network::test::kTreePassword;
    // Cancel at the first prompt: nothing is handed over, nothing listed.
    {
        int prompts = 0;
        const auto names = SecretListed(
            [](QKit::PromptTypist& a, int, FXQPasswordDialog*) { a.key(kEscape); }, &prompts);
        EXPECT_TRUE(names.empty()) << testing::PrintToString(names);
        EXPECT_EQ(prompts, 1);
    }
    // A wrong password is refused by the server: asked again (cancelled
    // then) or given up, and nothing is listed.
    {
        int prompts = 0;
        const auto names = SecretListed(
            [](QKit::PromptTypist& a, int n, FXQPasswordDialog* d) {
                if (n == 0)
                    LogOn(a, d, "Wr0ng-pw-guess");
                else
                    a.key(kEscape);
            },
            &prompts);
        EXPECT_TRUE(names.empty()) << testing::PrintToString(names);
        EXPECT_GE(prompts, 1);
    }
    // The account's user and password, typed: the server lets them in.
    {
        int prompts = 0;
        const auto names = SecretListed(
            [&right](QKit::PromptTypist& a, int n, FXQPasswordDialog* d) {
                if (n == 0)
                    LogOn(a, d, right);
                else
                    a.key(kEscape);
            },
            &prompts);
        EXPECT_EQ(names, (std::vector<std::string>{"plans.txt"}));
        EXPECT_EQ(prompts, 1);
    }
    browser_->Release();
    browser_ = nullptr;
    mounts_.reset();
    trace_->detach();
    trace_.reset();
    ASSERT_FALSE(ReadAll(root_dir_.Path() + "/logs/run.log").empty());

    std::string utf16;
    for (char ch : right) {
        utf16.push_back(ch);
        utf16.push_back('\0');
    }
    for (const std::string& needle : {right, utf16}) {
        SCOPED_TRACE(needle.size() == right.size() ? "UTF-8" : "UTF-16LE");
        EXPECT_EQ(FilesHolding(root_dir_.Path(), needle), std::vector<std::string>{});
    }
}

}  // namespace
