// A real SMTP server on loopback for the tests: Python's aiosmtpd, started
// with a handler script written here that keeps each message as Python's
// e-mail parser reads it (one folder per message, one file per field), logs
// the MAIL and RCPT commands, and accepts one user for AUTH LOGIN (without
// TLS). The password reaches the script through a file, never its command
// line. Modes, comma-separated: "no-ehlo" refuses EHLO, "busy" greets with
// 421, "refuse-data" answers 554 after the data; an address holding
// "refuse" is refused at RCPT. Of a multipart message each leaf part is
// kept as "part<n>.type", "part<n>.name" and "part<n>.body".
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace MailKit {

// The script's authenticate compares against the same name written out as a literal, so both must
// change together.
constexpr const char* kUser = "mailer";
// Spelled as UTF-8 bytes with one character beyond ASCII: the script compares raw bytes, so a
// client that encodes the password in another charset is refused.
constexpr const char* kPassword = "s3cr\xC3\xA9t-of-the-mailer";

// The script takes three arguments: the output folder, the modes and the port. It answers on
// stdout with one line, the port it listens on, which the MailServer constructor waits for.
inline const char* Script() {
    // A message is written to "<n>.part" and renamed to "<n>" only when all its fields are there,
    // before the 250 reply goes out. A client that has seen the reply therefore finds the message
    // complete. Commands are logged before they are judged, so a refused RCPT is in the log too,
    // while data refused by "refuse-data" uses up no number.
    return R"PY(
import asyncio, os, sys, email, email.policy, warnings
warnings.simplefilter('ignore')
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

out, modes = sys.argv[1], set(sys.argv[2].split(','))
port = int(sys.argv[3])
with open(os.path.join(out, 'password'), 'rb') as f:
    password = f.read()
count = [0]

def log(line):
    with open(os.path.join(out, 'commands'), 'ab') as f:
        f.write(line.encode('utf-8', 'surrogateescape') + b'\n')

def put(folder, name, value):
    if isinstance(value, str):
        value = value.encode('utf-8', 'surrogateescape')
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(value)

class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        log('EHLO ' + hostname)
        if 'no-ehlo' in modes:
            return ['500 EHLO is not spoken here']
        session.host_name = hostname
        return responses
    async def handle_HELO(self, server, session, envelope, hostname):
        log('HELO ' + hostname)
        session.host_name = hostname
        return '250 {}'.format(server.hostname)
    async def handle_MAIL(self, server, session, envelope, address, options):
        log('MAIL ' + address)
        envelope.mail_from = address
        return '250 OK'
    async def handle_RCPT(self, server, session, envelope, address, options):
        log('RCPT ' + address)
        if 'refuse' in address:
            return '550 no such user here'
        envelope.rcpt_tos.append(address)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        if 'refuse-data' in modes:
            return '554 not taken'
        folder = os.path.join(out, str(count[0]))
        count[0] += 1
        os.mkdir(folder + '.part')
        raw = envelope.original_content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        put(folder + '.part', 'raw', raw)
        put(folder + '.part', 'mail_from', envelope.mail_from)
        put(folder + '.part', 'rcpt', '\n'.join(envelope.rcpt_tos))
        put(folder + '.part', 'from', str(msg['From']))
        put(folder + '.part', 'to', str(msg['To']))
        put(folder + '.part', 'subject', str(msg['Subject']))
        put(folder + '.part', 'bcc', 'yes' if msg['Bcc'] is not None else 'no')
        put(folder + '.part', 'type', msg.get_content_type())
        put(folder + '.part', 'charset', str(msg.get_content_charset()))
        if msg.is_multipart():
            put(folder + '.part', 'body', b'')
            leaves = [p for p in msg.walk() if not p.is_multipart()]
            for i, p in enumerate(leaves):
                put(folder + '.part', 'part%d.type' % i, p.get_content_type())
                put(folder + '.part', 'part%d.name' % i, str(p.get_param('name')))
                put(folder + '.part', 'part%d.body' % i, p.get_payload(decode=True))
        else:
            put(folder + '.part', 'body', msg.get_payload(decode=True))
        os.rename(folder + '.part', folder)
        return '250 kept'

def authenticate(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == b'mailer' and data.password == password
    log('AUTH ' + ('ok' if ok else 'refused'))
    return AuthResult(success=ok, handled=False)

class Server(SMTP):
    async def push(self, status):
        if 'busy' in modes and status.startswith('220 ') and not getattr(self, 'greeted', False):
            self.greeted = True
            status = '421 too busy'
        await super().push(status)

async def main():
    loop = asyncio.get_running_loop()
    srv = await loop.create_server(
        lambda: Server(Handler(), hostname='mail.test', auth_require_tls=False,
                       authenticator=authenticate),
        '127.0.0.1', port)
    print(srv.sockets[0].getsockname()[1], flush=True)
    await srv.serve_forever()

asyncio.run(main())
)PY";
}

// The Python that has aiosmtpd; empty when none has.
inline std::string PythonWithAiosmtpd() {
    // The system's Python comes first because a distribution package installs its modules for that
    // one; the python3 found by the tool search may be another without them. Importing the module
    // in a child process is the actual check.
    for (std::string python : {std::string("/usr/bin/python3"), TestSupport::FindTool("python3")}) {
        if (python.empty() || ::access(python.c_str(), X_OK) != 0) continue;
        if (TestSupport::ToolStatus({python, "-c", "import aiosmtpd"}) == 0) return python;
    }
    return {};
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened gives an empty string, so a missing field and an empty one look
    // the same to the caller.
    s << in.rdbuf();
    return s.str();
}

class MailServer {
public:
    // Skips the running test, naming the package, when there is no aiosmtpd.
    explicit MailServer(const std::string& modes = "-", uint16_t port = 0) {
        const std::string python = PythonWithAiosmtpd();
        if (python.empty()) {
            // The return leaves only this constructor, with port_ at 0 and no child to stop. A
            // test has to look at Running() before it uses the port.
            TestSupport::Skip("python3 with aiosmtpd (Debian's python3-aiosmtpd) is not installed");
            return;
        }
        const std::string script = dir_.Path() + "/server.py";
        // The unnamed stream is closed at the end of the statement, so the script is fully on disk
        // before the child is started. The same holds for the password below.
        std::ofstream(script) << Script();
        // No newline is added: the script reads the whole file as the password, and an extra byte
        // would make every login fail.
        std::ofstream(dir_.Path() + "/password", std::ios::binary) << kPassword;
        int out[2];
        if (::pipe(out) != 0) return;
        // Built before the fork, so the child only has to point at these strings. The default
        // modes "-" name no mode, and port 0 lets the system pick a free one.
        std::vector<std::string> argv = {python, script, dir_.Path(), modes, std::to_string(port)};
        pid_ = ::fork();
        // The child's stdout becomes the pipe. If execv fails, _exit ends the child without
        // running the test program's exit handlers or flushing its buffers a second time.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its write end by now, so a child that dies early ends this read
        // instead of blocking it forever. The port is printed once the socket listens, so after
        // the newline a client can connect without any waiting.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        // An empty line means the child ended before it listened, for instance because the
        // requested port was taken, or that the fork failed. Port 0 then marks the server as not
        // running.
        port_ = uint16_t(line.empty() ? 0 : std::stoi(line));
        EXPECT_NE(port_, 0) << "the mail server did not start";
    }
    ~MailServer() {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal. Waiting for the child keeps it from writing into dir_ while that is destroyed
        // after this body.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Tells whether the server came up, not whether its process is still alive.
    bool Running() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    // A field of the n-th message kept; empty when there is none.
    std::string Field(int n, const std::string& name) const {
        // Messages count from 0 in the order kept. A header the message lacks reads as "None",
        // because the script stores Python's str() of it.
        return ReadAll(dir_.Path() + "/" + std::to_string(n) + "/" + name);
    }
    // The name without ".part" appears only through the final rename, so true means that all
    // fields can be read.
    bool HasMessage(int n) const {
        return ::access((dir_.Path() + "/" + std::to_string(n)).c_str(), F_OK) == 0;
    }
    // One command per line, such as "RCPT a@b" or "AUTH ok", with EHLO and HELO among them. The
    // script reopens the file for each line, so it can be read while the server runs.
    std::string Commands() const { return ReadAll(dir_.Path() + "/commands"); }

private:
    // Holds the script, the password file, the command log and the kept messages, so it has to
    // outlive the child.
    TestSupport::TempDir dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace MailKit
