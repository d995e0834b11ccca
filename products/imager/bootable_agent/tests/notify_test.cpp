// The notification channels and their settings file: the settings read and
// written as the file's keys say, the e-mail sent to a real SMTP server on
// loopback, the WinPopup pieces handed to the SMB helper.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "processor/network/tests/mail_server.h"
#include "processor/platform.h"
#include "processor/utf8.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/bootable_agent/notify.h"
#include "products/imager/bootable_agent/tests/remora_catalogue.h"
#include "products/imager/bootable_agent/tests/trace_catcher.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using Agent::NotifyBoth;
using Agent::NotifyEmail;
using Agent::NotifyEnvironment;
using Agent::NotifyWinPopup;

namespace {

// Starts from the system's environment and fixes what the tests compare. The host name shows up in
// subjects and sender names, and an empty one plays a machine without a name. The lambda copies
// host, as a reference to the parameter would dangle after the return.
NotifyEnvironment Env(const std::string& host = "agent-host") {
    NotifyEnvironment e = Agent::SystemEnvironment();
    e.host_name = [host] { return host; };
    e.smtp.connect_timeout = std::chrono::milliseconds(5000);
    e.smtp.reply_timeout = std::chrono::milliseconds(5000);
    e.smtp.host_name = "agent.test";
    return e;
}

// Replaces the whole file and closes it before returning, so a Load right after sees the complete
// text.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A failed parse is recorded with the text that caused it, but a document is still returned, so
// callers check Root() before using it.
Processor::XmlDocument Parse(const std::string& text) {
    Processor::MemoryByteSource source(text.data(), text.size());
    Processor::XmlDocument d;
    int32_t line = 0, column = 0;
    EXPECT_TRUE(Processor::ParseXmlStream(d, source, line, column)) << text;
    return d;
}

}  // namespace

TEST(NotifyConfig, KeysAreReadAsTheFileSaysAndWrittenBack) {
    TestSupport::TempDir dir;
    struct Case {
        const char* what;
        const char* email;
        bool enabled, long_format;
        // A notify_mode element replaces the whole mask: from 0x07 the second case goes to 0x11,
        // losing 0x02 and 0x04. The value "True" does not count as true. Without the element the
        // 0x07 stays.
        uint32_t mask;
    };
    // The mask before each read is 0x07 (set below).
    const Case cases[] = {
        {"only 0 switches off; only 1 is long", R"(<email enabled="no" long_format="true"/>)", true,
         false, 0x07},
        {"case-sensitive true",
         R"(<email enabled="1" long_format="1"><notify_mode operation_complete="true" operation_fail="True" full_log="true" operation_message="false"/></email>)",
         true, true, 0x11},
        {"off keeps the mask it had", R"(<email enabled="0" long_format="0"/>)", false, false,
         0x07},
    };
    for (const Case& c : cases) {
        auto pair =
            NotifyBoth::Create(NotifyBoth::kEmail | NotifyBoth::kWinPopup, dir.Path(), Env());
        // A mask other than zero is needed here, or a kept mask could not be told from a cleared
        // one.
        pair->Email()->SetEventMask(0x07);
        // The element "other" comes first to show that the load passes over names it doesn't know
        // and still finds the e-mail settings.
        Write(dir.Path() + "/notify.config",
              std::string("<notify><other x=\"1\"/>") + c.email + "</notify>");
        ASSERT_TRUE(pair->Load()) << c.what;
        EXPECT_EQ(pair->Email()->IsEnabled(), c.enabled) << c.what;
        EXPECT_EQ(pair->Email()->IsLongFormat(), c.long_format) << c.what;
        EXPECT_EQ(pair->Email()->EventMask(), c.mask) << c.what;
        // Written back and read by another pair: the same settings.
        ASSERT_TRUE(pair->Save()) << c.what;
        const std::string saved = Read(dir.Path() + "/notify.config");
        Processor::XmlDocument d = Parse(saved);
        ASSERT_TRUE(d.Root() && d.Root()->FindChild("email")) << c.what;
        // A channel that is switched off is saved without its notify_mode element, so its mask is
        // not in the file.
        EXPECT_EQ(d.Root()->FindChild("email")->FindChild("notify_mode") != nullptr, c.enabled)
            << c.what << ": " << saved;
        auto again = NotifyBoth::Create(NotifyBoth::kEmail, dir.Path(), Env());
        // For the case that is off, the saved file has no mask to offer. The second pair gets the
        // same 0x07 beforehand and must come out of the load with it unchanged.
        again->Email()->SetEventMask(0x07);
        ASSERT_TRUE(again->Load()) << c.what;
        EXPECT_EQ(again->Email()->IsEnabled(), c.enabled) << c.what;
        EXPECT_EQ(again->Email()->EventMask(), c.mask) << c.what;
    }
}

TEST(NotifyConfig, MailSettingsRoundTripWithThePasswordScrambled) {
    TestSupport::TempDir dir;
    auto pair = NotifyBoth::Create(NotifyBoth::kEmail | NotifyBoth::kWinPopup, dir.Path(), Env());
    NotifyEmail* e = pair->Email();
    // The setter answers the length it took, 16 for this address. An empty address answers 0 and
    // leaves the one before in place.
    EXPECT_EQ(e->SetAddress(u"ops@example.test"), 16u);
    EXPECT_EQ(e->SetAddress(u""), 0u);
    EXPECT_EQ(e->Address(), u"ops@example.test");
    e->SetServer(u"mail.example.test");
    e->SetUser(u"mailer");
    // The password has a non-ASCII letter to test its encoding. The search below uses the plain
    // ASCII part "ss-word", which would read the same in the file however that letter was written.
    e->SetPassword(u"p\u00E4ss-word-1");
    e->SetPort(2525);
    pair->WinPopup()->SetTarget(u"O'Brien-PC");
    ASSERT_TRUE(pair->Save());
    const std::string saved = Read(dir.Path() + "/notify.config");
    EXPECT_EQ(saved.find("ss-word"), std::string::npos) << "the password in clear: " << saved;
    auto again = NotifyBoth::Create(NotifyBoth::kEmail | NotifyBoth::kWinPopup, dir.Path(), Env());
    ASSERT_TRUE(again->Load());
    EXPECT_EQ(again->Email()->Server(), u"mail.example.test");
    EXPECT_EQ(again->Email()->User(), u"mailer");
    EXPECT_EQ(again->Email()->Port(), 2525);
    EXPECT_EQ(again->WinPopup()->Target(), u"O'Brien-PC");
    // The password is only seen by what sends it; a save gives the same file.
    ASSERT_TRUE(again->Save());
    // Equal files show that the password and the address came back whole, although neither is
    // compared directly. This relies on scrambling that gives the same output for the same
    // password.
    EXPECT_EQ(Read(dir.Path() + "/notify.config"), saved);
}

TEST(NotifyConfig, EdgeCasesOfTheFile) {
    TestSupport::TempDir dir;
    // An empty password does not parse.
    auto pair = NotifyBoth::Create(NotifyBoth::kEmail, dir.Path(), Env());
    Write(dir.Path() + "/notify.config", R"(<notify><email password=""/></notify>)");
    // The empty password fails the load as a whole; it is not passed over as an unset value.
    EXPECT_FALSE(pair->Load());
    // No file: nothing read.
    TestSupport::TempDir empty;
    EXPECT_FALSE(NotifyBoth::Create(NotifyBoth::kEmail, empty.Path(), Env())->Load());
    // No channels: a bare root, and long format.
    auto none = NotifyBoth::Create(0, empty.Path(), Env());
    EXPECT_TRUE(none->IsLongFormat());
    // With no channel there is nothing to send through, and that counts as a failed send. Saving
    // still works and creates the file read below.
    EXPECT_FALSE(none->Send());
    ASSERT_TRUE(none->Save());
    Processor::XmlDocument d = Parse(Read(empty.Path() + "/notify.config"));
    ASSERT_TRUE(d.Root());
    EXPECT_EQ(d.Root()->name, "notify");
    EXPECT_TRUE(d.Root()->children.empty());
}

// Channels handed to a pair join it when it applies, unless an owner keeps
// their loading to itself; then the file's settings never reach them.
TEST(NotifyConfig, GivenChannelsJoinOnApplyUnlessThePairHasAnOwner) {
    TestSupport::TempDir dir;
    Write(dir.Path() + "/notify.config",
          R"(<notify><email enabled="0" server="mail.example.test"/></notify>)");
    struct Case {
        const char* what;
        // An owner of 0 means that nobody claims the channels; the other case uses a value that
        // isn't zero.
        uint32_t owner;
        bool joins;
    };
    const Case cases[] = {{"no owner", 0, true}, {"with an owner", 7, false}};
    for (const Case& c : cases) {
        // The channel is shared with the pair, so the test can look at it directly and see whether
        // the file's settings reached it.
        auto email = std::make_shared<NotifyEmail>(Env());
        email->SetEventMask(Agent::Event::kFailed);
        NotifyBoth pair(dir.Path(), {{"email", email}}, c.owner);
        EXPECT_EQ(pair.Owner(), c.owner) << c.what;
        // Before it applies, the pair answers for the given channel.
        EXPECT_TRUE(pair.IsEnabled()) << c.what;
        EXPECT_EQ(pair.Email(), nullptr) << c.what;
        // Load succeeds in both cases, so its result does not tell whether the given channel was
        // touched.
        EXPECT_TRUE(pair.Load()) << c.what;
        EXPECT_EQ(pair.Email() == email.get(), c.joins) << c.what;
        EXPECT_EQ(email->Server() == u"mail.example.test", c.joins) << c.what;
        // The file says enabled="0", so the channel is switched off exactly when the settings
        // reached it. With an owner it stays on, as it was before the load.
        EXPECT_EQ(email->IsEnabled(), !c.joins) << c.what;
        EXPECT_EQ(pair.IsEnabled(), !c.joins) << c.what;
        // A joined channel lends the pair its mask even while switched off. With an owner the pair
        // has no channel of its own after the load, so the mask is 0 and no channel answers the
        // question below.
        EXPECT_EQ(pair.EventMask(), c.joins ? Agent::Event::kFailed : 0u) << c.what;
        EXPECT_EQ(pair.AnyChannelAnswers([](const Agent::NotifyWay& w) {
            return (w.EventMask() & Agent::Event::kFailed) != 0;
        }),
                  c.joins)
            << c.what;
        // Only channels of its own are written.
        ASSERT_TRUE(pair.Save()) << c.what;
        Processor::XmlDocument d = Parse(Read(dir.Path() + "/notify.config"));
        ASSERT_TRUE(d.Root()) << c.what;
        EXPECT_EQ(d.Root()->FindChild("email") != nullptr, c.joins) << c.what;
        // Save has just replaced the file, in the owner's case without the e-mail element. The
        // next case needs the first text again.
        Write(dir.Path() + "/notify.config",
              R"(<notify><email enabled="0" server="mail.example.test"/></notify>)");
    }
}

// A file that does not parse is reported with its name and where it broke,
// and reads as no settings; a file that cannot be written is reported too.
TEST(NotifyConfig, AFileThatCannotBeReadOrWrittenIsTraced) {
    // The texts are the agent's own catalogue entries.
    AgentTest::RemoraCatalogue catalogue;
    ASSERT_TRUE(catalogue.loaded);
    // Both texts must be present before the traces are compared, so that a gap in the catalogue is
    // reported as such and not as a wrong trace.
    for (uint32_t n : {956u, 1051u}) ASSERT_NE(Processor::MessageText(n)[0], u'\0') << n;
    TestSupport::TempDir dir;
    Write(dir.Path() + "/notify.config", "<notify>\n<email enabled=\"1\">\n</notify>");
    auto pair = NotifyBoth::Create(NotifyBoth::kEmail, dir.Path(), Env());
    {
        AgentTest::TraceCatcher traces;
        EXPECT_FALSE(pair->Load());
        const std::string text = Processor::Utf16ToUtf8(traces.Text(118));
        EXPECT_NE(text.find("Failed to parse the configuration file " + dir.Path() +
                            "/notify.config, column: "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(" line: 3"), std::string::npos) << text;
    }
    // A folder that is gone cannot take the file.
    auto lost = NotifyBoth::Create(NotifyBoth::kEmail, dir.Path() + "/gone", Env());
    AgentTest::TraceCatcher traces;
    EXPECT_FALSE(lost->Save());
    EXPECT_EQ(Processor::Utf16ToUtf8(traces.Text(119)),
              "Failed to write the configuration file: " + dir.Path() + "/gone/notify.config");
}

TEST(NotifyConfigImage, AWriteThatFailsOnAFullFilesystemKeepsTheOldFile) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    TestSupport::TempDir dir;
    const std::string mnt = dir.Path() + "/small";
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    {
        auto pair = NotifyBoth::Create(NotifyBoth::kEmail, mnt, Env());
        pair->Email()->SetAddress(u"old@example.test");
        ASSERT_TRUE(pair->Save());
        const std::string old = Read(mnt + "/notify.config");
        // Fill what is left.
        {
            // The stream has a scope of its own so that it is closed again: a file still open on
            // the mount would make the umount at the end fail.
            std::ofstream fill(mnt + "/fill", std::ios::binary);
            const std::string block(4096, 'x');
            // The flush after each block brings a full file system to light at once. Without it
            // the failure could stay hidden in the stream's buffer for a while.
            while (fill.write(block.data(), block.size()) && fill.flush()) {
            }
        }
        // The address alone needs at least 20000 bytes, so the new file cannot fit into what the
        // filler left.
        pair->Email()->SetAddress(std::u16string(20000, u'n') + u"@example.test");
        EXPECT_FALSE(pair->Save());
        EXPECT_EQ(Read(mnt + "/notify.config"), old);
        // Hidden names too: the temporary file's name begins with a dot.
        const auto cmp = TestSupport::RunTool({"ls", "-A", mnt});
        EXPECT_EQ(cmp.out, "fill\nnotify.config\n") << "no temporary file is left";
        // The file is still its owner's alone.
        struct stat st {};
        ASSERT_EQ(::stat((mnt + "/notify.config").c_str(), &st), 0);
        // The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and
        // sticky, so an extra bit would fail the comparison too.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    ASSERT_EQ(::umount(mnt.c_str()), 0);
}

TEST(NotifyEmailUnit, SubjectAndFailuresBeforeTheServer) {
    NotifyEmail with_host(Env("agent-host"));
    with_host.SetSubject(u"Backup done");
    EXPECT_EQ(with_host.Subject(), u"Backup done from agent-host");
    NotifyEmail without(Env(""));
    without.SetSubject(u"Backup done");
    EXPECT_EQ(without.Subject(), u"Backup done");
    // An empty subject without a host name fails at the first step.
    NotifyEmail empty(Env(""));
    // An address is given so that the empty subject is what the send finds missing. No server is
    // set, and none is needed to get this result.
    empty.SetAddress(u"a@example.test");
    empty.SetSubject(u"");
    EXPECT_FALSE(empty.Send());
    EXPECT_EQ(empty.LastResult(), Network::Smtp::kMissing);
    // Format codes.
    empty.SetBody(3, u"x");
    // Code 3 selects HTML and 1 plain text; the cases of the mail test below use the same two
    // codes.
    EXPECT_EQ(empty.Format(), "html");
    empty.SetBody(1, u"x");
    EXPECT_EQ(empty.Format(), "plain");
}

TEST(NotifyMail, TheMailArrivesWithItsSubjectBodyAndAddresses) {
    MailKit::MailServer server;
    if (!server.Running()) return;
    struct Case {
        const char* what;
        int format;
        std::u16string subject;
        // In UTF-8, as the server hands it back. It stays empty for the refused login, where no
        // message is looked at.
        std::string expected_subject;
        std::u16string user, password;
        bool sent;
    };
    const std::u16string pw = Processor::Utf8ToUtf16(MailKit::kPassword);
    const Case cases[] = {
        {"plain", 1, u"Backup done", "Backup done from agent-host", u"", u"", true},
        {"html, non-ASCII, logged in", 3, u"Sicherung f\u00FCr Disk 1",
         "Sicherung f\xC3\xBCr Disk 1 from agent-host", u"mailer", pw, true},
        {"wrong password", 1, u"x", "", u"mailer", u"wrong", false},
    };
    // Counts delivered messages, not cases. A refused login leaves no message on the server, so n
    // moves on after a success alone and stays the server's index of the next mail.
    int n = 0;
    for (const Case& c : cases) {
        NotifyEmail e(Env());
        e.SetAddress(u"ops@example.test");
        e.SetServer(u"127.0.0.1");
        e.SetPort(server.Port());
        e.SetUser(c.user);
        e.SetPassword(c.password);
        e.SetSubject(c.subject);
        // A line with a single dot ends the message in SMTP, so the sender has to escape it.
        // Otherwise the server would take the mail as finished after the first line and "end"
        // would be lost.
        e.SetBody(c.format, u"Gr\u00FC\u00DFe\r\n.\r\nend\r\n");
        EXPECT_EQ(e.Send(), c.sent) << c.what << ": " << e.LastResult();
        if (!c.sent) {
            EXPECT_EQ(e.LastResult(), Network::Smtp::kAuthRefused) << c.what;
            continue;
        }
        ASSERT_TRUE(server.HasMessage(n)) << c.what;
        EXPECT_EQ(server.Field(n, "subject"), c.expected_subject) << c.what;
        // The literal is split after \x9F because a hex escape takes in all hex digits that
        // follow, and the "e" of the word is one.
        EXPECT_EQ(server.Field(n, "body"),
                  "Gr\xC3\xBC\xC3\x9F"
                  "e\r\n.\r\nend\r\n")
            << c.what;
        EXPECT_EQ(server.Field(n, "type"), c.format == 3 ? "text/html" : "text/plain") << c.what;
        EXPECT_EQ(server.Field(n, "from"), "ops@example.test") << c.what;
        EXPECT_EQ(server.Field(n, "to"), "ops@example.test") << c.what;
        // The mail must show no Bcc field to its reader.
        EXPECT_EQ(server.Field(n, "bcc"), "no") << c.what;
        ++n;
    }
}

namespace {

// A helper program of the test's own that records each call: its
// arguments, one per line, and its standard input, in numbered files; a
// call marked to fail exits with 1.
class RecordingHelper {
public:
    // The script takes the first number without an .args file, so calls are numbered from 0. Its
    // read loop keeps the end of the input exact: for "a\nb" it prints "a" with a newline, then
    // read fails at the end with "b" in hand, and that is printed without one.
    RecordingHelper() {
        path_ = dir_.Path() + "/qsamba";
        // Shell built-ins only: the unit tests run with the outside tools
        // hidden.
        std::ofstream(path_) << "#!/bin/sh\n"
                             << "d=" << dir_.Path() << "\n"
                             << "n=0\n"
                             << "while [ -f $d/call$n.args ]; do n=$((n+1)); done\n"
                             << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > $d/call$n.args\n"
                             << "{ while IFS= read -r line; do printf '%s\\n' \"$line\"; done\n"
                             << "  printf '%s' \"$line\"; } > $d/call$n.in\n"
                             << "[ -f $d/fail$n ] && exit 1\n"
                             << "exit 0\n";
        ::chmod(path_.c_str(), 0755);
    }
    const std::string& Path() const { return path_; }
    // Must be called before the call it names, counted from 0. The script looks for the mark last,
    // so a failing call still records its arguments and input.
    void FailCall(int n) { std::ofstream(dir_.Path() + "/fail" + std::to_string(n)) << ""; }
    // Numbers are given without gaps, so the first missing .args file ends the count.
    int Calls() const {
        int n = 0;
        while (::access((dir_.Path() + "/call" + std::to_string(n) + ".args").c_str(), F_OK) == 0)
            ++n;
        return n;
    }
    std::string Args(int n) const {
        return Read(dir_.Path() + "/call" + std::to_string(n) + ".args");
    }
    std::string Input(int n) const {
        return Read(dir_.Path() + "/call" + std::to_string(n) + ".in");
    }

private:
    // Holds the script and its records, so the object has to live until the sends have been made
    // and checked.
    TestSupport::TempDir dir_;
    std::string path_;
};

}  // namespace

TEST(NotifyWinPopupUnit, PiecesArgumentsAndFailures) {
    // Added to each piece except the last, and not counted in the 850 units of message text that a
    // piece may hold.
    const std::u16string more = u"\nMore in the next message...";
    struct Case {
        const char* what;
        std::u16string message, target;
        std::string host;
        // Index of the helper call that fails, or -1 for none. The message of 1800 units makes
        // pieces of 850, 850 and 100; when call 1 fails, the third is never sent, so two calls are
        // expected.
        int fail_at;
        bool resolves, sent;
        std::vector<std::u16string> pieces;
        // The sender's name given to the helper, "NoName" when the machine has none. It is empty
        // where no call is expected.
        std::string sender;
    };
    const std::u16string m850(850, u'a');
    std::u16string m851 = m850 + u"b";
    // A pair across the cut moves whole into the next piece.
    std::u16string pair = std::u16string(849, u'c') + u"\U0001F600" + u"d";
    // In the surrogate case 849 letters and the two units of the emoji make 851, so a cut at 850
    // would split the pair. The first piece stops at 849 and the second starts with the emoji. An
    // empty message makes no piece and still counts as sent.
    const Case cases[] = {
        {"850 units in one", m850, u"PC1", "agent", -1, true, true, {m850}, "agent"},
        {"851 in two", m851, u"PC1", "agent", -1, true, true, {m850 + more, u"b"}, "agent"},
        {"a surrogate pair never split",
         pair,
         u"PC1",
         "agent",
         -1,
         true,
         true,
         {std::u16string(849, u'c') + more, u"\U0001F600d"},
         "agent"},
        {"the second of three fails",
         std::u16string(1800, u'x'),
         u"PC1",
         "agent",
         1,
         true,
         false,
         {std::u16string(850, u'x') + more, std::u16string(850, u'x') + more},
         "agent"},
        {"unresolvable", u"hi", u"nowhere", "agent", -1, false, false, {}, ""},
        {"no host name", u"hi", u"PC1", "", -1, true, true, {u"hi"}, "NoName"},
        {"a quote in the name",
         u"hi",
         u"O'Brien \"PC\"",
         "agent",
         -1,
         true,
         true,
         {u"hi"},
         "agent"},
        {"empty message", u"", u"PC1", "agent", -1, true, true, {}, ""},
    };
    for (const Case& c : cases) {
        // A new helper for each case, so the call numbers start at 0 again.
        RecordingHelper helper;
        if (c.fail_at >= 0) helper.FailCall(c.fail_at);
        NotifyEnvironment env = Env(c.host);
        env.helper = helper.Path();
        const bool resolves = c.resolves;
        // The address is filled in even when the answer is false. The sender has to go by the
        // result, and in the unresolvable case no helper call may happen.
        env.resolve = [resolves](const std::string&, std::string& address) {
            address = "10.1.2.3";
            return resolves;
        };
        NotifyWinPopup w(env);
        w.SetTarget(c.target);
        w.SetBody(0, c.message);
        EXPECT_EQ(w.Send(), c.sent) << c.what;
        // An assertion, since the loop reads the records by index and a missing one would just
        // look empty.
        ASSERT_EQ(helper.Calls(), int(c.pieces.size())) << c.what;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(helper.Input(int(i)), Processor::Utf16ToUtf8(c.pieces[i])) << c.what << i;
            // Five arguments: the command, the address, the target, the sender and an empty one,
            // which gives the second newline at the end. The target with quotes and a space must
            // arrive as one argument, unchanged.
            EXPECT_EQ(helper.Args(int(i)), "send\n10.1.2.3\n" + Processor::Utf16ToUtf8(c.target) +
                                               "\n" + c.sender + "\n\n")
                << c.what;
        }
    }
}

namespace {

// Starts smbd on loopback port 139 of the calling process's network
// namespace, saving every WinPopup message it receives as a file of its
// own in folder/msgs: the sender's name on the first line, then the text.
// Answers the server's process id, or -1.
pid_t StartMessageServer(const std::string& folder) {
    // smbd gets its working folders below the test's own, so it does not touch the state of a
    // server installed on the machine.
    for (const char* sub : {"/private", "/lock", "/state", "/cache", "/pid", "/ncalrpc", "/msgs"})
        ::mkdir((folder + sub).c_str(), 0755);
    // The message command runs as the guest account.
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder + "/msgs").c_str(), 01777);
    const std::string conf = folder + "/smb.conf";
    // NT1 is allowed because WinPopup messages exist in that old protocol alone. In the message
    // command %f is the sender and %s the file with the text; mktemp gives each message its own
    // file, and the command removes smbd's copy itself.
    std::ofstream(conf) << "[global]\nworkgroup = TESTWG\nnetbios name = SRV1\n"
                        << "interfaces = lo\nbind interfaces only = yes\nsmb ports = 139\n"
                        << "server min protocol = NT1\nserver role = standalone server\n"
                        << "private dir = " << folder << "/private\nlock directory = " << folder
                        << "/lock\nstate directory = " << folder
                        << "/state\ncache directory = " << folder
                        << "/cache\npid directory = " << folder << "/pid\nncalrpc dir = " << folder
                        << "/ncalrpc\nlog file = " << folder << "/log.%m\n"
                        << "message command = /bin/sh -c 'f=$(mktemp " << folder
                        << "/msgs/m.XXXXXX) && { echo \"%f\"; cat %s; } > $f; rm %s'\n";
    // The child leads a process group of its own, and smbd is told not to make another, so a
    // signal to -pid reaches the server with the processes it starts. If smbd cannot be run the
    // child exits, and the wait below ends without a connection.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execlp("smbd", "smbd", "-F", "--no-process-group", "-s", conf.c_str(), nullptr);
        ::_exit(127);
    }
    // Up once port 139 takes a connection.
    for (int i = 0; i < 200; ++i) {
        // A new socket for each try. With 200 tries and 50 ms between them, the server has about
        // ten seconds to come up.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(139);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (up) return pid;
        ::usleep(50000);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Sorted because readdir gives names in no fixed order and mktemp's names are random. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> Messages(const std::string& folder) {
    std::vector<std::string> all;
    DIR* d = ::opendir((folder + "/msgs").c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr)
        if (e->d_name[0] != '.') all.push_back(Read(folder + "/msgs/" + e->d_name));
    if (d) ::closedir(d);
    std::sort(all.begin(), all.end());
    return all;
}

// Each case in the server's namespace; the exit code names the first
// difference (0 when none).
int SendThroughSmbd(const std::string& folder) {
    // This moves the calling process itself, so the function belongs in a child made for it. The
    // new namespace has its own port 139, free whatever the machine is running.
    if (::unshare(CLONE_NEWNET) != 0) return 10;
    if (TestSupport::RunTool({"ip", "link", "set", "lo", "up"}).status != 0) return 11;
    const pid_t server = StartMessageServer(folder);
    if (server < 0) return 12;
    struct Case {
        std::u16string message;
        std::string host;
        // Must be in the order Messages gives. For the two pieces "agent\na..." comes before
        // "agent\nb".
        std::vector<std::string> expected;  // sorted
    };
    const std::string more = "\nMore in the next message...";
    const std::vector<Case> cases = {
        {std::u16string(850, u'a'), "agent", {"agent\n" + std::string(850, 'a')}},
        {std::u16string(850, u'a') + u"b",
         "agent",
         {"agent\n" + std::string(850, 'a') + more, "agent\nb"}},
        {u"hello", "", {"NoName\nhello"}},
    };
    int code = 0;
    // Stops at the first case that differs, so its code is not overwritten: 31 means that the
    // texts of the second case were wrong.
    for (size_t i = 0; i < cases.size() && code == 0; ++i) {
        const Case& c = cases[i];
        NotifyEnvironment env = Env(c.host);
        env.helper = STANDIN_QSAMBA;
        // Any name leads to loopback, so the target O'Brien reaches the test's server and tries a
        // quote in the name on the way.
        env.resolve = [](const std::string&, std::string& address) {
            address = "127.0.0.1";
            return true;
        };
        NotifyWinPopup w(env);
        w.SetTarget(u"O'Brien");
        w.SetBody(0, c.message);
        if (!w.Send()) code = 20 + int(i);
        // The message command has run once smbclient returned.
        else if (Messages(folder) != c.expected)
            code = 30 + int(i);
        // Removes the saved messages so that the next case finds its own alone. The folder stays,
        // with the open permissions the guest account needs.
        TestSupport::RunTool({"find", folder + "/msgs", "-type", "f", "-delete"});
    }
    ::kill(-server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    // Ends smbd processes that outlived the group's signal. The match is on the path of this
    // test's smb.conf, which spares other servers on the machine.
    TestSupport::RunTool({"pkill", "-f", folder + "/smb.conf"});
    return code;
}

}  // namespace

TEST(NotifyWinPopupSmb, MessagesReachARealServerInPieces) {
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
    if (!TestSupport::RequireTools({"ip", "smbd", "smbclient", "pkill", "find"})) return;
    TestSupport::TempDir dir;
    // A child is needed because entering a network namespace cannot simply be undone in the test
    // process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the destructors, so the child does not remove the folder whose log the parent
    // may still have to read.
    if (child == 0) ::_exit(SendThroughSmbd(dir.Path()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    // 20 + case: the send failed; 30 + case: the saved texts differ.
    EXPECT_EQ(WEXITSTATUS(status), 0) << Read(dir.Path() + "/log.127.0.0.1");
}
