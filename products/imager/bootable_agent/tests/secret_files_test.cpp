// The agent's files that hold a scrambled password (its notification
// settings, its stored tasks with their install-drivers steps): owner-only
// after every save whatever the umask, never wider than the old file, the
// password still read back; and a run that uses the password leaves no
// trace of it, clear or scrambled, in its log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "processor/binary.h"
#include "processor/network/tests/mail_server.h"
#include "processor/resources/file_trace.h"
#include "processor/trace.h"
#include "processor/utf8.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/bootable_agent/notify.h"
#include "products/imager/bootable_agent/task_browser.h"
#include "products/imager/bootable_agent/tests/secret_log.h"
#include "testkit/temp_dir.h"

namespace {

using Processor::AutoRef;
using Processor::String;
using Processor::TaskBrowserItem;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(-1);
}

class Umask {
public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

// The decoded form of a scrambled attribute (empty: it does not decode).
std::string Unscrambled(const std::u16string& value) {
    String out;
    if (!Processor::DecodeScrambledText(out, String(value.c_str()))) return {};
    return out.ToUtf8();
}

std::string Scrambled(const std::string& clear) {
    String out;
    EXPECT_TRUE(Processor::EncodeScrambledText(out, String::FromUtf8(clear)));
    return out.ToUtf8();
}

// The first element of that name anywhere in the file (null: none).
const Processor::XmlElement* Find(const Processor::XmlElement& e, const std::string& name) {
    if (e.name == name) return &e;
    for (const auto& c : e.children)
        if (const Processor::XmlElement* f = c ? Find(*c, name) : nullptr) return f;
    return nullptr;
}

std::unique_ptr<Processor::XmlDocument> Parsed(const std::string& text) {
    auto d = std::make_unique<Processor::XmlDocument>();
    Processor::MemoryByteSource source(text.data(), text.size());
    int32_t line = 0, column = 0;
    if (!Processor::ParseXmlStream(*d, source, line, column) || !d->Root()) return nullptr;
    return d;
}

Agent::NotifyEnvironment Env() {
    Agent::NotifyEnvironment e = Agent::SystemEnvironment();
    e.host_name = [] { return std::string("agent-host"); };
    e.smtp.connect_timeout = std::chrono::milliseconds(5000);
    e.smtp.reply_timeout = std::chrono::milliseconds(5000);
    e.smtp.host_name = "agent.test";
    return e;
}

// How the file was before a save.
struct Before {
    const char* what;
    mode_t umask;
    bool exists;
    mode_t mode;
    mode_t expected;
};
const Before kBefore[] = {
    {"no file, umask 0", 0, false, 0, 0600},
    {"no file, umask 022", 022, false, 0, 0600},
    {"an old 0644 file, umask 0", 0, true, 0644, 0600},
    {"an old 0666 file, umask 0", 0, true, 0666, 0600},
    {"an old 0400 file stays 0400", 0, true, 0400, 0400},
};

constexpr const char kMailPassword[] = "m4il-p\xC3\xA4ss";

}  // namespace

// The agent's notify configuration as the agent saves it: the e-mail
// channel's settings with its password.
TEST(NotifySecretFile, SavedOwnerOnlyAndReadBackWithThePassword) {
    for (const Before& b : kBefore) {
        TestSupport::TempDir dir;
        const std::string path = dir.File("notify.config");
        if (b.exists) {
            Write(path, "<notify><email address=\"old@example.test\"/></notify>");
            ASSERT_EQ(::chmod(path.c_str(), b.mode), 0) << b.what;
        }
        auto pair = Agent::NotifyBoth::Create(Agent::NotifyBoth::kEmail, dir.Path(), Env());
        pair->Email()->SetAddress(u"ops@example.test");
        pair->Email()->SetServer(u"127.0.0.1");
        pair->Email()->SetUser(u"mailer");
        pair->Email()->SetPassword(Processor::Utf8ToUtf16(kMailPassword));
        {
            Umask scope(b.umask);
            ASSERT_TRUE(pair->Save()) << b.what;
        }
        EXPECT_EQ(ModeOf(path), b.expected) << b.what;
        const std::string saved = Read(path);
        EXPECT_EQ(saved.find("p\xC3\xA4ss"), std::string::npos) << b.what << ": " << saved;
        auto d = Parsed(saved);
        ASSERT_TRUE(d) << b.what << ": " << saved;
        const Processor::XmlElement* email = Find(*d->Root(), "email");
        ASSERT_TRUE(email) << b.what << ": " << saved;
        EXPECT_EQ(Unscrambled(email->GetAttribute("password")), kMailPassword) << b.what;
        // Read by the agent and saved again: the mode stays as narrow.
        auto again = Agent::NotifyBoth::Create(Agent::NotifyBoth::kEmail, dir.Path(), Env());
        ASSERT_TRUE(again->Load()) << b.what;
        EXPECT_EQ(again->Email()->User(), u"mailer") << b.what;
        ASSERT_TRUE(again->Save()) << b.what;
        EXPECT_EQ(ModeOf(path), b.expected) << b.what;
        EXPECT_EQ(Read(path), saved) << b.what;
        EXPECT_EQ(SecretLog::FolderEntries(dir.Path()), std::vector<std::string>{"notify.config"})
            << b.what << ": no temporary file is left";
    }
}

// A stored task with an archive password and an install-drivers step whose
// storage logs on to a share, saved by the agent when its priority changes.
TEST(TaskSecretFile, SavedOwnerOnlyAndReadBackWithThePasswords) {
    const std::string archive_password = "arch-pw-\xCE\xA9";
    const std::string share_password = "share-pw-7";
    const std::string task =
        "<batch><uuid>t</uuid><display>Nightly</display><stage><backup>"
        "<password>" +
        Scrambled(archive_password) +
        "</password></backup></stage><stage><install_drivers>"
        "<storage_list><storage_list_entry drv_dir_path=\"//srv/drv\" "
        "username=\"" +
        Scrambled("admin") + "\" passwd=\"" + Scrambled(share_password) +
        "\"/></storage_list></install_drivers></stage></batch>";
    for (const Before& b : kBefore) {
        if (!b.exists) continue;  // The agent saves only tasks it was given.
        TestSupport::TempDir dir;
        const std::string path = dir.File("t.xml");
        Write(path, task);
        ASSERT_EQ(::chmod(path.c_str(), b.mode), 0) << b.what;
        AutoRef<TaskBrowserItem> item = Processor::MakeTaskBrowserItem(
            std::make_shared<posix_dir>(dir.Path()), String(u"t.xml"));
        {
            Umask scope(b.umask);
            ASSERT_TRUE(item->SetPriority(TaskBrowserItem::kHigh)) << b.what;
        }
        EXPECT_EQ(ModeOf(path), b.expected) << b.what;
        auto d = Parsed(Read(path));
        ASSERT_TRUE(d) << b.what;
        const Processor::XmlElement* entry = Find(*d->Root(), "storage_list_entry");
        const Processor::XmlElement* password = Find(*d->Root(), "password");
        ASSERT_TRUE(entry && password) << b.what;
        EXPECT_EQ(Unscrambled(entry->GetAttribute("passwd")), share_password) << b.what;
        EXPECT_EQ(Unscrambled(entry->GetAttribute("username")), "admin") << b.what;
        ASSERT_FALSE(password->texts.empty()) << b.what;
        EXPECT_EQ(Unscrambled(password->texts[0]), archive_password) << b.what;
        EXPECT_EQ(Processor::MakeTaskBrowserItem(std::make_shared<posix_dir>(dir.Path()),
                                                 String(u"t.xml"))
                      ->GetPriority(),
                  TaskBrowserItem::kHigh)
            << b.what;
        // A rename through the task list keeps the narrow mode too.
        ASSERT_TRUE(item->SetDisplayName(String(u"Weekly"))) << b.what;
        EXPECT_EQ(ModeOf(path), b.expected) << b.what;
        EXPECT_EQ(SecretLog::FolderEntries(dir.Path()), std::vector<std::string>{"t.xml"})
            << b.what << ": no temporary file is left";
    }
}

// The notification read from its file and sent to a real SMTP server that
// asks for the login: the password reaches the server (the mail arrives)
// and nowhere in the log of the run, at the most detailed trace level.
TEST(NotifySecretIntegration, AMailSentWithTheStoredPasswordLeavesItOutOfTheLog) {
    MailKit::MailServer server;
    // Not running: skipped naming the package, or failed by the server kit.
    if (!server.Running()) return;
    TestSupport::TempDir dir;
    {
        auto pair = Agent::NotifyBoth::Create(Agent::NotifyBoth::kEmail, dir.Path(), Env());
        pair->Email()->SetEnabled(true);
        pair->Email()->SetAddress(u"ops@example.test");
        pair->Email()->SetServer(u"127.0.0.1");
        pair->Email()->SetPort(server.Port());
        pair->Email()->SetUser(Processor::Utf8ToUtf16(MailKit::kUser));
        pair->Email()->SetPassword(Processor::Utf8ToUtf16(MailKit::kPassword));
        ASSERT_TRUE(pair->Save());
    }
    SecretLog::Recorder log;
    ASSERT_TRUE(log.Open());
    auto pair = Agent::NotifyBoth::Create(Agent::NotifyBoth::kEmail, dir.Path(), Env());
    ASSERT_TRUE(pair->Load());
    pair->SetSubject(u"Backup done");
    pair->SetBody(1, u"done\r\n");
    ASSERT_TRUE(pair->Send()) << pair->Email()->LastResult();
    ASSERT_TRUE(server.HasMessage(0));
    EXPECT_EQ(server.Field(0, "subject"), "Backup done from agent-host");
    // A refused login is traced too: its log holds no password either.
    pair->Email()->SetPassword(u"wr0ng-guess-pw");
    EXPECT_FALSE(pair->Send());
    log.Close();
    EXPECT_TRUE(log.Logged()) << "the run left no log to search";
    for (const std::string& secret : {std::string(MailKit::kPassword),
                                      Scrambled(MailKit::kPassword), std::string("wr0ng-guess-pw")})
        EXPECT_EQ(SecretLog::FilesHolding(log.Folder(), secret), std::vector<std::string>{})
            << secret;
}
