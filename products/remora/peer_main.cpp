// remora_peer: watches a running agent over its protocol on this machine:
// connects, prints the identity's session text, logs in, asks for
// progress and prints every report until the run's end: its last report
// (a final status: succeeded, failed or cancelled) or the agent's orderly
// close of the connection. It waits as long as the agent keeps the
// connection (a run may report nothing for minutes); a reset or a read
// error is not the end. A connection closed before the identity (the agent
// busy with other peers) is made again, a bounded number of times.
//
//   remora_peer [--port N] --user NAME --password-file FILE
//
// The password is read from the file (never the command line). Exit
// status: 0 when the peer was admitted and saw the run to its end, 1
// otherwise.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "processor/network/protocol.h"
#include "processor/network/tests/peer.h"
#include "processor/progress.h"
#include "processor/string.h"

namespace {

using PeerKit::Bytes;
using PeerKit::Get32;

std::string TitleOf(const Bytes& report) {
    size_t at = Network::Report::kFixedSize;
    std::u16string text;
    while (at + 8 <= report.size()) {
        const uint32_t type = Get32(report, at), length = Get32(report, at + 4);
        if (length < 8 || at + length > report.size()) break;
        if (type == Network::Report::kTitleRecord)
            for (size_t i = at + 8; i + 1 < at + length; i += 2) {
                const char16_t u = char16_t(report[i] | report[i + 1] << 8);
                if (u) text.push_back(u);
            }
        at += length;
    }
    return Processor::String(text.c_str()).ToUtf8();
}

// How many times a connection closed before the identity is made again.
constexpr int kIdentityTries = 10;

enum class Got { kPacket, kClosed, kBroken };

// One whole packet, waiting as long as the connection lives.
Got ReadPacket(int fd, Bytes& out) {
    out.clear();
    size_t want = 8;
    while (out.size() < want) {
        uint8_t buffer[4096];
        const size_t room = std::min(sizeof buffer, want - out.size());
        const ssize_t n = ::recv(fd, buffer, room, 0);
        if (n == 0) return out.empty() ? Got::kClosed : Got::kBroken;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Got::kBroken;
        }
        out.insert(out.end(), buffer, buffer + n);
        if (out.size() == 8) {
            want = Get32(out, 4);
            // The agent's reports are small; a length outside reason is a
            // stream this peer cannot follow.
            if (want < 8 || want > 16u * 1024 * 1024) return Got::kBroken;
        }
    }
    return Got::kPacket;
}

bool FinalStatus(uint32_t status) {
    return status == uint32_t(Processor::ProgressInfo::kSucceeded) ||
           status == uint32_t(Processor::ProgressInfo::kFailed) ||
           status == uint32_t(Processor::ProgressInfo::kCancelled);
}

const char* StatusText(uint32_t status) {
    return status == uint32_t(Processor::ProgressInfo::kSucceeded)   ? "succeeded"
           : status == uint32_t(Processor::ProgressInfo::kCancelled) ? "cancelled"
                                                                     : "failed";
}

int Usage() {
    std::fprintf(stderr, "usage: remora_peer [--port N] --user NAME --password-file FILE\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 7654;
    std::string user, password_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        if (a == "--port") {
            const long n = std::strtol(argv[++i], nullptr, 10);
            if (n <= 0 || n > 65535) return Usage();
            port = uint16_t(n);
        } else if (a == "--user") {
            user = argv[++i];
        } else if (a == "--password-file") {
            password_file = argv[++i];
        } else {
            return Usage();
        }
    }
    if (user.empty() || password_file.empty()) return Usage();
    std::ifstream in(password_file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "remora_peer: cannot read the password file\n");
        return 1;
    }
    std::stringstream read;
    read << in.rdbuf();
    std::string password = read.str();
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();

    // The agent opens its port once it has opened its disks and read its
    // task, which on a busy machine takes a while: a peer started with it
    // waits up to two minutes for the port, and makes a connection closed
    // before the identity again.
    std::unique_ptr<PeerKit::Peer> connection;
    Bytes identity;
    bool any = false;
    for (int tries = 0, closed = 0; tries < 1200 && closed < kIdentityTries; ++tries) {
        connection = std::make_unique<PeerKit::Peer>(port);
        if (!connection->Connected()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        any = true;
        // No timeout: the agent alone ends the connection.
        const timeval none{0, 0};
        ::setsockopt(connection->Descriptor(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        const int on = 1;
        ::setsockopt(connection->Descriptor(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        if (ReadPacket(connection->Descriptor(), identity) == Got::kPacket &&
            identity.size() >= Network::Packet::kIdentitySize &&
            Get32(identity, 0) == Network::Packet::kIdentity)
            break;
        identity.clear();
        ++closed;
        std::fprintf(stderr, "remora_peer: the agent closed the connection before its identity\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!any) {
        password.assign(password.size(), '\0');
        std::fprintf(stderr, "remora_peer: no agent on port %u\n", unsigned(port));
        return 1;
    }
    if (identity.empty()) {
        password.assign(password.size(), '\0');
        std::fprintf(stderr, "remora_peer: no identity from the agent\n");
        return 1;
    }
    PeerKit::Peer& peer = *connection;
    std::string session(identity.begin() + 8,
                        identity.begin() + 8 + Network::Packet::kSessionTextSize);
    std::printf("identity: %s\n", session.substr(0, session.find('\0')).c_str());
    peer.Login(Processor::String::FromUtf8(user).ToU16(),
               Processor::String::FromUtf8(password).ToU16());
    password.assign(password.size(), '\0');
    peer.Send(PeerKit::MakePacket(PeerKit::kProgressRequest, PeerKit::Words({0, 0xFFFFFFFFu})));
    size_t reports = 0;
    std::string last;
    Bytes p;
    Got got;
    while ((got = ReadPacket(peer.Descriptor(), p)) == Got::kPacket) {
        if (Get32(p, 0) != PeerKit::kReport || p.size() < Network::Report::kFixedSize) continue;
        ++reports;
        const uint32_t mask = Get32(p, Network::Report::kMask);
        const uint32_t status = Get32(p, Network::Report::kStatus);
        char line[512];
        std::snprintf(line, sizeof line, "progress: status %u phase %u done %u of %u %s", status,
                      Get32(p, Network::Report::kMode), Get32(p, Network::Report::kDone),
                      Get32(p, Network::Report::kTotal), TitleOf(p).c_str());
        // A report that says nothing new is not printed again.
        if (last != line) {
            last = line;
            std::printf("%s\n", line);
            std::fflush(stdout);
        }
        if ((mask & Processor::ProgressInfo::Status) && FinalStatus(status)) {
            std::printf("the run ended: %s\n", StatusText(status));
            return 0;
        }
    }
    if (reports == 0) {
        std::fprintf(stderr, "remora_peer: no progress came (login refused?)\n");
        return 1;
    }
    if (got == Got::kBroken) {
        std::fprintf(stderr, "remora_peer: the connection broke before the end of the run\n");
        return 1;
    }
    std::printf("the agent closed the connection\n");
    return 0;
}
