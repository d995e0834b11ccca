// The mail client against a real SMTP server on loopback (aiosmtpd), and
// against listeners of the tests' own that misbehave as no server should.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "processor/network/smtp_client.h"
#include "processor/network/smtp_reply.h"
#include "processor/network/tests/mail_server.h"

using Network::SmtpClient;
using Network::SmtpSettings;
namespace Smtp = Network::Smtp;

namespace {

// Drives the mail client step by step and checks its result codes together with what reached the
// other end. Short supplies the settings, Mail the content and Send the usual sequence: sender,
// recipients and part first, then connection, optional login, envelope, headers, data and
// farewell. One group of tests talks to a real mail server and reads stored messages back by index
// and field name. Another uses RawListener, where a function plays the server for a single
// connection. Reply scanning, refused call orders and subject encoding are tested without a
// connection.
SmtpSettings Short() {
    SmtpSettings s;
    s.connect_timeout = std::chrono::milliseconds(5000);
    s.reply_timeout = std::chrono::milliseconds(5000);
    s.host_name = "agent.test";
    return s;
}

// The defaults already make a complete mail, so a case sets only what it is about. With an empty
// user, Send skips the login.
struct Mail {
    std::string sender = "agent@example.test";
    std::string subject = "Backup done";
    std::vector<std::string> to = {"admin@example.test"};
    std::vector<std::string> bcc;
    std::string subtype = "plain";
    std::string body = "All went well.\r\n";
    std::string user, password;
    int encoding = Smtp::k7bit;
    std::string charset = "utf-8";
};

// The order the e-mail notifier calls the client in; the first result that
// is not success, or success.
int Send(SmtpClient& c, uint16_t port, const Mail& m) {
    // Success is zero throughout, so a plain truth test on the result catches each failure.
    int r = c.SetSenderAndSubject(m.sender, m.subject);
    if (r) return r;
    for (const auto& a : m.to)
        if ((r = c.AddRecipient(Smtp::kTo, a))) return r;
    for (const auto& a : m.bcc)
        if ((r = c.AddRecipient(Smtp::kBcc, a))) return r;
    // AddPart answers with a pointer, so the reason for a failure has to be fetched from
    // LastError. The null parent makes this part the root of the message.
    if (!c.AddPart(nullptr, "text", m.subtype, m.encoding, m.charset, "")) return c.LastError();
    // A refused sender, subject, recipient or part has returned by now, so no connection is opened
    // for it.
    if ((r = c.Connect("127.0.0.1", port))) return r;
    if (!m.user.empty() && (r = c.Login(m.user, m.password))) return r;
    if ((r = c.SendEnvelope())) return r;
    if ((r = c.SendMessageHeaders())) return r;
    if ((r = c.SendMimeHeaders())) return r;
    if ((r = c.SendPartData(reinterpret_cast<const uint8_t*>(m.body.data()), m.body.size())))
        return r;
    // SMTP answers the message as a whole once its data has ended, so a refusal of the content can
    // only show from here on.
    if ((r = c.EndData())) return r;
    return c.Quit();
}

}  // namespace

TEST(SmtpServer, AMailArrivesAsSentWithTheHeadersItNames) {
    MailKit::MailServer server;
    if (!server.Running()) return;
    struct Case {
        const char* what;
        std::string subtype, subject, body;
    };
    // The literal is split because a hex escape takes every hex digit after it: the "e" would
    // become part of "\x9F". The lone "." would end the data early if it were sent without
    // dot-stuffing, and "..two" shows whether exactly one added dot is taken off again.
    const std::string utf8_body =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC\r\n.\r\n..two\r\nend\r\n";
    const Case cases[] = {
        {"plain, printable subject", "plain", "Backup done from agent", utf8_body},
        {"html, non-ASCII subject", "html", "Sicherung f\xC3\xBCr Disk 1 ? _ = done",
         "<p>fine</p>\r\n.\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        Mail m;
        m.subtype = c.subtype;
        // The client is given the subject already encoded. The check below compares the decoded
        // field with the plain text, so it holds for both cases, whether or not encoding was
        // needed.
        m.subject = Network::EncodedWords(c.subject);
        m.body = c.body;
        m.bcc = {"hidden@example.test"};
        SmtpClient client(Short());
        ASSERT_EQ(Send(client, server.Port(), m), Smtp::kOk)
            << c.what << ": " << client.LastReply();
        ASSERT_TRUE(server.HasMessage(n)) << c.what;
        EXPECT_EQ(server.Field(n, "subject"), c.subject) << c.what;
        EXPECT_EQ(server.Field(n, "body"), c.body) << c.what << ": dot-stuffing undone";
        EXPECT_EQ(server.Field(n, "type"), "text/" + c.subtype) << c.what;
        EXPECT_EQ(server.Field(n, "charset"), "utf-8") << c.what;
        EXPECT_EQ(server.Field(n, "from"), m.sender) << c.what;
        EXPECT_EQ(server.Field(n, "to"), m.to[0]) << c.what;
        EXPECT_EQ(server.Field(n, "mail_from"), m.sender) << c.what;
        // The hidden recipient has to be in the envelope, or it gets no mail, and must appear
        // neither as a header nor anywhere else in the raw message.
        EXPECT_EQ(server.Field(n, "rcpt"), m.to[0] + "\n" + m.bcc[0]) << c.what;
        EXPECT_EQ(server.Field(n, "bcc"), "no") << c.what;
        EXPECT_EQ(server.Field(n, "raw").find("hidden@"), std::string::npos) << c.what;
        // Both cases use one server, which counts its messages from 0 across sessions.
        ++n;
    }
}

TEST(SmtpServer, Base64PartDataArrivesByteForByte) {
    MailKit::MailServer server;
    if (!server.Running()) return;
    // Every byte value, a length that is no multiple of 3 and spans many
    // encoded lines and sends.
    std::string bytes;
    // Since 7 and 255 share no factor, the values run through 1 to 255 before repeating; zero does
    // not occur. 4000 is 3 * 1333 + 1, so the encoding ends in padding.
    for (int i = 0; i < 4000; ++i) bytes.push_back(char(1 + (i * 7) % 255));
    Mail m;
    m.subtype = "plain";
    m.encoding = Smtp::kBase64;
    m.charset = "iso-8859-1";
    m.body = bytes;
    SmtpClient client(Short());
    ASSERT_EQ(Send(client, server.Port(), m), Smtp::kOk) << client.LastReply();
    ASSERT_TRUE(server.HasMessage(0));
    EXPECT_EQ(server.Field(0, "body"), bytes);
    // Encoded in lines of 72 characters, the last one shorter.
    const std::string raw = server.Field(0, "raw");
    EXPECT_NE(raw.find("Content-Transfer-Encoding: base64"), std::string::npos);
    // The first blank line ends the headers; the 4 added below steps over its two line ends.
    size_t at = raw.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos);
    std::vector<size_t> lengths;
    for (at += 4; at < raw.size();) {
        const size_t end = raw.find("\r\n", at);
        if (end == std::string::npos) break;
        lengths.push_back(end - at);
        at = end + 2;
    }
    ASSERT_GE(lengths.size(), 2u);
    // A line of 72 characters carries 54 bytes. 4000 bytes fill 74 lines and leave 4 bytes, which
    // become a last line of 8 characters. Comparing i + 1 with the size leaves out that last line.
    for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 72u) << i;
    EXPECT_LT(lengths.back(), 72u);
}

TEST(SmtpServer, QuotedPrintableArrivesWholeWithNoLineEndingInABlank) {
    MailKit::MailServer server;
    if (!server.Running()) return;
    // "=", bytes above 0x7F, a line far longer than a line may be, a
    // blank and a tab before a line break, and a blank as the last byte.
    const std::string body = "a=b \xC3\xA4\xE2\x82\xAC\r\n" + std::string(200, 'x') +
                             "\r\nends in a blank \r\nends in a tab\t\r\nlast ";
    Mail m;
    m.encoding = Smtp::kQuotedPrintable;
    m.body = body;
    SmtpClient client(Short());
    ASSERT_EQ(Send(client, server.Port(), m), Smtp::kOk) << client.LastReply();
    ASSERT_TRUE(server.HasMessage(0));
    // The decoder of Python's mail parser gives the bytes back; the end of
    // the data is a line end.
    EXPECT_EQ(server.Field(0, "body"), body + "\r\n");
    const std::string raw = server.Field(0, "raw");
    size_t at = raw.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos);
    int lines = 0;
    for (at += 4; at < raw.size(); ++lines) {
        const size_t end = raw.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = raw.substr(at, end - at);
        // Quoted-printable allows 76 characters in a line, counting the "=" of a soft break.
        EXPECT_LE(line.size(), 76u) << line;
        // An empty line has no last character to look at. Blanks and tabs at a line's end may be
        // lost on the way, so the encoder must not leave any there.
        if (!line.empty()) {
            EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << "[" << line << "]";
        }
        at = end + 2;
    }
    // The body has five lines of its own. The 200 x need at least three encoded lines, 75 + 75 +
    // 50 with a soft break after the first two, which makes seven or more.
    EXPECT_GT(lines, 6);
}

TEST(SmtpServer, AMultipartMessageCarriesEachPartInTurn) {
    MailKit::MailServer server;
    if (!server.Running()) return;
    const std::string text = "The log is attached.\r\n";
    std::string log;
    // 13 is odd, so the first 256 values cover every byte, zero and line ends included. That makes
    // the part a real test of the binary path.
    for (int i = 0; i < 301; ++i) log.push_back(char(i * 13));
    SmtpClient c(Short());
    ASSERT_EQ(c.SetSenderAndSubject("agent@example.test", "Log"), Smtp::kOk);
    ASSERT_EQ(c.AddRecipient(Smtp::kTo, "admin@example.test"), Smtp::kOk);
    // The container is the root, and the two parts under it are sent in the order they were added.
    SmtpClient::Part* root = c.AddPart(nullptr, "multipart", "mixed", Smtp::k7bit, "", "");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(c.AddPart(root, "text", "plain", Smtp::k7bit, "utf-8", ""), nullptr);
    ASSERT_NE(c.AddPart(root, "application", "octet-stream", Smtp::kBase64, "", "log.bin"),
              nullptr);
    ASSERT_EQ(c.Connect("127.0.0.1", server.Port()), Smtp::kOk) << c.LastReply();
    ASSERT_EQ(c.SendEnvelope(), Smtp::kOk);
    ASSERT_EQ(c.SendMessageHeaders(), Smtp::kOk);
    ASSERT_EQ(c.SendMimeHeaders(), Smtp::kOk);
    const auto bytes = [](const std::string& s) {
        return reinterpret_cast<const uint8_t*>(s.data());
    };
    // No NextPart is needed before this: after the MIME headers the first part that holds data is
    // current, not the container.
    ASSERT_EQ(c.SendPartData(bytes(text), text.size()), Smtp::kOk);
    ASSERT_EQ(c.NextPart(), Smtp::kOk);
    ASSERT_EQ(c.CurrentPart()->name, "log.bin");
    ASSERT_EQ(c.SendPartData(bytes(log), log.size()), Smtp::kOk);
    // 301 bytes end in padding: nothing may follow it in that part.
    for (size_t more : {3u, 2u})
        EXPECT_EQ(c.SendPartData(bytes(log), more), Smtp::kBase64Misaligned) << more;
    // Asking for a part after the last one is answered with its own code and does not spoil the
    // session: the message can still be ended and accepted.
    EXPECT_EQ(c.NextPart(), Smtp::kNoFurtherPart);
    ASSERT_EQ(c.EndData(), Smtp::kOk) << c.LastReply();
    ASSERT_EQ(c.Quit(), Smtp::kOk);
    ASSERT_TRUE(server.HasMessage(0));
    EXPECT_EQ(server.Field(0, "type"), "multipart/mixed");
    EXPECT_EQ(server.Field(0, "part0.type"), "text/plain");
    const std::string first = server.Field(0, "part0.body");
    EXPECT_EQ(first.substr(0, text.size()), text);
    // Line ends may stand between the text and the boundary, so the text is compared as a prefix
    // and only CR and LF are allowed after it.
    EXPECT_EQ(first.find_first_not_of("\r\n", text.size()), std::string::npos) << first;
    EXPECT_EQ(server.Field(0, "part1.type"), "application/octet-stream");
    EXPECT_EQ(server.Field(0, "part1.name"), "log.bin");
    EXPECT_EQ(server.Field(0, "part1.body"), log);
    EXPECT_NE(server.Field(0, "raw").find("This is a MIME multipart message."), std::string::npos);
}

TEST(SmtpServer, ADataTextAndRawBodyMakeAMessageOfTheCallersOwn) {
    MailKit::MailServer server;
    if (!server.Running()) return;
    SmtpClient c(Short());
    ASSERT_EQ(c.SetSenderAndSubject("agent@example.test", "Unused"), Smtp::kOk);
    ASSERT_EQ(c.AddRecipient(Smtp::kTo, "admin@example.test"), Smtp::kOk);
    // Starts with a dot, so the raw path has to do dot-stuffing as well.
    const std::string body = ".hidden\r\nsecond line\r\n";
    const auto* raw = reinterpret_cast<const uint8_t*>(body.data());
    ASSERT_EQ(c.Connect("127.0.0.1", server.Port()), Smtp::kOk) << c.LastReply();
    // Neither belongs before the recipients are given.
    EXPECT_EQ(c.SendDataText("X: 1\r\n"), Smtp::kWrongState);
    EXPECT_EQ(c.SendRawBody(raw, body.size()), Smtp::kWrongState);
    ASSERT_EQ(c.SendEnvelope(), Smtp::kOk);
    // Giving the recipients is not enough: a raw body is refused until some header text has been
    // sent.
    EXPECT_EQ(c.SendRawBody(raw, body.size()), Smtp::kWrongState);
    ASSERT_EQ(c.SendDataText("From: agent@example.test\r\nTo: admin@example.test\r\n"), Smtp::kOk);
    // Header text may come in several calls, which add up to one header block.
    ASSERT_EQ(c.SendDataText("Subject: Own words\r\n"), Smtp::kOk);
    // The client's own headers are no longer in order once the caller's are.
    EXPECT_EQ(c.SendMessageHeaders(), Smtp::kWrongState);
    ASSERT_EQ(c.SendRawBody(raw, body.size()), Smtp::kOk);
    // Once the body has begun, further header text is refused, as it would end up inside the body.
    EXPECT_EQ(c.SendDataText("Late: header\r\n"), Smtp::kWrongState);
    ASSERT_EQ(c.EndData(), Smtp::kOk) << c.LastReply();
    ASSERT_EQ(c.Quit(), Smtp::kOk);
    ASSERT_TRUE(server.HasMessage(0));
    // The subject given to the client at the start does not appear; the one in the caller's own
    // text counts.
    EXPECT_EQ(server.Field(0, "subject"), "Own words");
    EXPECT_EQ(server.Field(0, "body"), body);
}

TEST(SmtpServer, AuthLoginPassesWithTheRightPasswordOnly) {
    MailKit::MailServer server;
    if (!server.Running()) return;
    Mail m;
    m.user = MailKit::kUser;
    m.password = MailKit::kPassword;
    {
        SmtpClient client(Short());
        EXPECT_EQ(Send(client, server.Port(), m), Smtp::kOk) << client.LastReply();
        EXPECT_TRUE(server.HasMessage(0));
    }
    m.password = "not it";
    SmtpClient client(Short());
    // Send returns at the refused login, before the envelope. The first mail has index 0, so index
    // 1 must stay empty.
    EXPECT_EQ(Send(client, server.Port(), m), Smtp::kAuthRefused);
    EXPECT_EQ(client.LastError(), Smtp::kAuthRefused);
    EXPECT_FALSE(server.HasMessage(1));
    // The first position of "AUTH ok" is also that of "AUTH ok" followed by MAIL: the envelope
    // came straight after the accepted login.
    EXPECT_EQ(server.Commands().find("AUTH ok\nMAIL"), server.Commands().find("AUTH ok"));
}

TEST(SmtpServer, ServerAnswersAreTold) {
    struct Case {
        const char* what;
        const char* modes;
        std::vector<std::string> to;
        int result;
        int to_refused;
        int last_error;
    };
    // The result and the last error can differ. One refused recipient of two does not fail the
    // mail, yet its error is still there after the later steps succeed. An EHLO refusal that HELO
    // makes good leaves no error behind.
    const Case cases[] = {
        {"EHLO refused, HELO accepted", "no-ehlo", {"a@example.test"}, Smtp::kOk, 0, Smtp::kOk},
        {"one of two recipients refused",
         "-",
         {"a@example.test", "refuse@example.test"},
         Smtp::kOk,
         1,
         Smtp::kRecipientRefused},
        {"554 after the data",
         "refuse-data",
         {"a@example.test"},
         Smtp::kMessageRefused,
         0,
         Smtp::kMessageRefused},
        {"greeting 421", "busy", {"a@example.test"}, Smtp::kGreeting, 0, Smtp::kGreeting},
    };
    for (const Case& c : cases) {
        // The mode is fixed when a server is made, so each case gets one of its own, and index 0
        // is its only mail.
        MailKit::MailServer server(c.modes);
        if (!server.Running()) return;
        Mail m;
        m.to = c.to;
        SmtpClient client(Short());
        EXPECT_EQ(Send(client, server.Port(), m), c.result) << c.what;
        EXPECT_EQ(client.Refused(Smtp::kTo), c.to_refused) << c.what;
        EXPECT_EQ(client.LastError(), c.last_error) << c.what;
        EXPECT_EQ(server.HasMessage(0), c.result == Smtp::kOk) << c.what;
    }
    MailKit::MailServer server("no-ehlo");
    if (!server.Running()) return;
    Mail m;
    SmtpClient client(Short());
    ASSERT_EQ(Send(client, server.Port(), m), Smtp::kOk);
    // The fallback has to introduce itself with the host name from the settings, just as EHLO
    // would.
    EXPECT_NE(server.Commands().find("HELO agent.test"), std::string::npos);
}

TEST(SmtpServer, Port0MeansPort25) {
    // Port 25 is taken for the test inside a network namespace of its own.
    if (!TestSupport::IsRoot()) GTEST_SKIP() << "needs root for a network namespace";
    if (!TestSupport::RequireTool("ip")) return;
    if (MailKit::PythonWithAiosmtpd().empty()) {
        TestSupport::Skip("python3 with aiosmtpd (Debian's python3-aiosmtpd) is not installed");
        return;
    }
    // Leaving a network namespace affects the whole process that asks for it here, so a child does
    // it and the other tests keep their network. The child ends by _exit and so never returns into
    // the test runner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(10);
        // A new network namespace starts with its loopback interface down, and nothing could
        // connect to 127.0.0.1.
        if (TestSupport::RunTool({"ip", "link", "set", "lo", "up"}).status != 0) ::_exit(11);
        int code = 0;
        {
            MailKit::MailServer server("-", 25);
            if (!server.Running() || server.Port() != 25) ::_exit(12);
            SmtpClient client(Short());
            const int r = Send(client, 0, Mail());
            // Tells apart a failed send, a mail that was sent but did not arrive (13) and success
            // (0). A result r becomes 20 + r, which keeps it clear of the codes 10 to 13.
            code = r ? 20 + r : server.HasMessage(0) ? 0 : 13;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 20 and above: the client's result plus 20.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SmtpServer, TextsThatWouldAddCommandsOrHeadersAreRefusedBeforeAnythingIsSent) {
    MailKit::MailServer server;
    if (!server.Running()) return;
    struct Case {
        const char* what;
        Mail mail;
        // Only the case about the host name sets this; the others keep a valid name, so that their
        // own text is what gets refused.
        std::string host_name = "agent.test";
    };
    std::vector<Case> cases(6);
    cases[0] = {"recipient with a command", {}};
    cases[0].mail.to = {"a@example.test\r\nRCPT TO:<x@example.test>"};
    cases[1] = {"recipient with a header", {}};
    cases[1].mail.to = {"a@example.test\r\nBcc: x@example.test"};
    cases[2] = {"sender with a header", {}};
    cases[2].mail.sender = "agent@example.test\r\nBcc: x@example.test";
    cases[3] = {"subject with a header", {}};
    cases[3].mail.subject = "Done\r\nBcc: x@example.test";
    cases[4] = {"host name with a line feed", {}, "agent\nMAIL FROM:<x@y>"};
    // A line feed alone here and a carriage return alone in the next case: either one is enough
    // for a refusal, not just the pair.
    cases[5] = {"user with a carriage return", {}};
    cases[5].mail.user = "mailer\rRSET";
    for (const Case& c : cases) {
        SmtpSettings s = Short();
        s.host_name = c.host_name;
        SmtpClient client(s);
        // A text with a line break gets the same code as a missing one.
        EXPECT_EQ(Send(client, server.Port(), c.mail), Smtp::kMissing) << c.what;
    }
    // The user name is only looked at after connecting, so the log may hold a greeting. The test
    // therefore looks for MAIL instead of expecting an empty log.
    EXPECT_EQ(server.Commands().find("MAIL"), std::string::npos) << server.Commands();
    EXPECT_EQ(server.Commands().find("x@"), std::string::npos) << server.Commands();
}

namespace {

// A listener of the test's own on loopback; each accepted peer is handed to
// the behaviour on a thread.
class RawListener {
public:
    // The thread starts last, when the behaviour, the descriptor and the port are set, since it
    // uses the members at once. It accepts one peer and no more.
    explicit RawListener(std::function<void(int)> behaviour) : behaviour_(std::move(behaviour)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        // The address left the port at 0, so the system chose one; it is read back here.
        socklen_t l = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0) {
                behaviour_(peer);
                ::close(peer);
            }
        });
    }
    // The shutdown wakes a thread still waiting in accept. The descriptor is closed only after the
    // join, so the thread cannot meet a number that has been given to something else. The join
    // also waits for the behaviour, which therefore has to end by itself.
    ~RawListener() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    uint16_t Port() const { return port_; }

private:
    std::function<void(int)> behaviour_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST(SmtpHostile, ASilentOrEndlessServerCannotHoldTheClient) {
    // Ends the behaviours that would otherwise wait for ever. They hold it by reference, so it is
    // declared ahead of them.
    std::atomic<bool> done{false};
    struct Case {
        const char* what;
        std::function<void(int)> behaviour;
    };
    const Case cases[] = {
        {"never answers",
         [&](int) {
             while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }},
        {"endless continuation lines",
         [&](int peer) {
             const std::string line = "220-" + std::string(200, 'x') + "\r\n";
             // Each line is a valid continuation and data never stops coming, so a time limit that
             // restarts with every read would not end this. The whole reply needs a bound. Once
             // the client has gone, send fails and the loop ends.
             while (!done.load() && ::send(peer, line.data(), line.size(), MSG_NOSIGNAL) > 0) {
             }
         }},
        {"a greeting without line end, then silence",
         [&](int peer) {
             [[maybe_unused]] ssize_t n = ::send(peer, "220 almost", 10, MSG_NOSIGNAL);
             while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }},
    };
    for (const Case& c : cases) {
        done.store(false);
        RawListener listener(c.behaviour);
        SmtpSettings s = Short();
        s.reply_timeout = std::chrono::milliseconds(300);
        SmtpClient client(s);
        const auto start = std::chrono::steady_clock::now();
        // None of the three ever completes a reply, so the code is "no reply" and not the one for
        // a refused greeting.
        EXPECT_EQ(client.Connect("127.0.0.1", listener.Port()), Smtp::kNoReply) << c.what;
        const auto took = std::chrono::steady_clock::now() - start;
        // Has to come before the end of the loop body, where the listener's destructor joins the
        // behaviour thread.
        done.store(true);
        // Bounded by the shortened limit, not by the server.
        EXPECT_LT(took, std::chrono::seconds(5)) << c.what;
        // The endless lines must not make the stored reply grow past the limit in the settings.
        EXPECT_LE(client.LastReply().size(), s.max_reply) << c.what;
        EXPECT_EQ(client.LastError(), Smtp::kNoReply) << c.what;
    }
}

TEST(SmtpHostile, RepliesAreReadWholeAcrossSegmentsAndLines) {
    // The greeting in pieces, then a multi-line EHLO answer: one reply each.
    RawListener listener([](int peer) {
        // The pause after each send gives the pieces a chance to arrive as separate reads.
        auto say = [peer](const char* text) {
            [[maybe_unused]] ssize_t n = ::send(peer, text, strlen(text), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        // The cuts fall inside the code and between CR and LF, the two places where a reader that
        // judges each piece by itself would go wrong.
        say("22");
        say("0 ready\r");
        say("\n");
        char b[512];
        [[maybe_unused]] ssize_t n = ::recv(peer, b, sizeof b, 0);
        say("250-mail.test\r\n250-SIZE 1000\r\n");
        say("250 HELP\r\n");
        // Waits for the client's next bytes or its close, so that the connection is not ended from
        // this side while the client still reads.
        n = ::recv(peer, b, sizeof b, 0);
    });
    SmtpClient client(Short());
    EXPECT_EQ(client.Connect("127.0.0.1", listener.Port()), Smtp::kOk);
    // The last reply is now the one to EHLO, which has replaced the greeting's 220. Its text holds
    // all three lines, though they came in two sends.
    EXPECT_EQ(client.LastReplyCode(), 250);
    EXPECT_EQ(client.LastReply(), "250-mail.test\r\n250-SIZE 1000\r\n250 HELP\r\n");
    EXPECT_EQ(client.State(), 3);
}

// A line that is no SMTP reply line is no acceptance: an EHLO answered
// "25 ok" or "0250 ok" ends the session at once instead of going on as if
// the server had accepted the greeting.
TEST(SmtpHostile, LinesThatAreNoReplyLinesEndTheSession) {
    // In turn: two digits, four digits, one digit, a code followed by neither blank nor hyphen, no
    // code, a code below 200, and a bad line between good ones.
    const char* const answers[] = {"25 ok\r\n",
                                   "0250 ok\r\n",
                                   "2 ok\r\n",
                                   "250x ok\r\n",
                                   "hello\r\n",
                                   "150 ok\r\n",
                                   "250-a\r\nb\r\n250 c\r\n"};
    for (const char* answer : answers) {
        RawListener listener([answer](int peer) {
            auto say = [peer](const char* text) {
                [[maybe_unused]] ssize_t n = ::send(peer, text, strlen(text), MSG_NOSIGNAL);
            };
            say("220 ready\r\n");
            char b[512];
            [[maybe_unused]] ssize_t n = ::recv(peer, b, sizeof b, 0);
            say(answer);
            // Keeps the connection open after the answer, so that the client has to fail on the
            // line itself and not on a closed stream.
            n = ::recv(peer, b, sizeof b, 0);
        });
        SmtpSettings s = Short();
        // Longer than the 1500 ms allowed below: a client that waited out its limit would take
        // 2000 ms and fail the check.
        s.reply_timeout = std::chrono::milliseconds(2000);
        SmtpClient client(s);
        const auto start = std::chrono::steady_clock::now();
        // Connect answers a failed EHLO exchange as a failed send.
        EXPECT_EQ(client.Connect("127.0.0.1", listener.Port()), Smtp::kSendFailed) << answer;
        // Refused when the line arrived, not when the time was up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
            << answer;
    }
}

TEST(SmtpReply, ScanTable) {
    struct Case {
        const char* text;
        Smtp::ReplyScan scan;
        int code;
        size_t scanned;
    };
    // The count covers whole valid lines only. "250-a" with its line end is 7 characters, so a bad
    // second line leaves it at 7, and text after a complete reply ("rest") is not counted. The
    // code stays 0 unless the reply is complete.
    const Case cases[] = {
        {"220 ready\r\n", Smtp::ReplyScan::Complete, 220, 11},
        {"250\r\n", Smtp::ReplyScan::Complete, 250, 5},
        {"250-a\r\n250-b\r\n", Smtp::ReplyScan::More, 0, 14},
        {"250-a\r\n250 b\r\nrest", Smtp::ReplyScan::Complete, 250, 14},
        {"250 no line end", Smtp::ReplyScan::More, 0, 0},
        {"599 x\r\n", Smtp::ReplyScan::Complete, 599, 7},
        {"600 x\r\n", Smtp::ReplyScan::Malformed, 0, 0},
        {"250-a\r\n25 b\r\n", Smtp::ReplyScan::Malformed, 0, 7},
        {"\r\n", Smtp::ReplyScan::Malformed, 0, 0},
        {"250\tx\r\n", Smtp::ReplyScan::Malformed, 0, 0},
    };
    for (const Case& c : cases) {
        // Both start at 0 for each case, so an expected 0 means that the scan did not move them.
        size_t scanned = 0;
        int code = 0;
        EXPECT_EQ(Smtp::ScanReply(c.text, scanned, code), c.scan) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(scanned, c.scanned) << c.text;
    }
}

TEST(SmtpClientState, OperationsOutOfOrderAreRefused) {
    SmtpClient c(Short());
    EXPECT_EQ(c.EndData(), Smtp::kWrongState);
    EXPECT_EQ(c.SendEnvelope(), Smtp::kWrongState);
    EXPECT_EQ(c.Login("u", "p"), Smtp::kWrongState);
    EXPECT_EQ(c.SetSenderAndSubject("", "s"), Smtp::kMissing);
    // Neither 3 as a kind of recipient nor, in the next line, 5 as an encoding is accepted; the
    // bad value is refused on entry.
    EXPECT_EQ(c.AddRecipient(3, "a@b"), Smtp::kMissing);
    EXPECT_EQ(c.AddPart(nullptr, "text", "plain", 5, "", ""), nullptr);
    SmtpClient::Part* root = c.AddPart(nullptr, "multipart", "mixed", Smtp::k7bit, "", "");
    ASSERT_NE(root, nullptr);
    // A message has one root, so a second part without a parent is refused.
    EXPECT_EQ(c.AddPart(nullptr, "text", "plain", Smtp::k7bit, "", ""), nullptr);
    EXPECT_EQ(c.LastError(), Smtp::kNoParent);
    SmtpClient::Part* text = c.AddPart(root, "text", "plain", Smtp::k7bit, "", "");
    ASSERT_NE(text, nullptr);
    // Only a multipart part can hold others; a text part as parent gives an error different from
    // that of a missing parent.
    EXPECT_EQ(c.AddPart(text, "text", "plain", Smtp::k7bit, "", ""), nullptr);
    EXPECT_EQ(c.LastError(), Smtp::kBadParent);
}

TEST(EncodedWords, SubjectsBecomeQEncodedWordsOnlyWhenNeeded) {
    struct Case {
        const char* in;
        const char* out;
    };
    // "?", "_" and "=" do not call for encoding by themselves, but inside an encoded word they
    // must be escaped, since they have a meaning there: "?" becomes =3F, "_" becomes =5F, "="
    // becomes =3D, and a blank becomes "_". The long subject is split into two encoded words on
    // folded lines; a decoder drops the space between such words, so the text joins up again.
    const Case cases[] = {
        {"", ""},
        {"Backup done? _=", "Backup done? _="},
        {"F\xC3\xBCr ?_=", "=?UTF-8?Q?F=C3=BCr_=3F=5F=3D?="},
        {"\xC3\xA9 "
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "=?UTF-8?Q?=C3=A9_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa?=\r\n"
         " =?UTF-8?Q?aaaaaaaaaaaaaaaaaaaaaaaaa?="},
    };
    for (const Case& c : cases) EXPECT_EQ(Network::EncodedWords(c.in), c.out) << c.in;
}
