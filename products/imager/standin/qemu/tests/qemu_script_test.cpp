// qemu-script itself, as built, against a QMP peer of the test's own on a
// UNIX socket: a scripted click must reach QEMU as a left press and then a
// left release after the moves to the spot (the guest's program takes no
// click from a release alone); a disc change names the CD drive and the
// file, which stays one JSON string whatever characters its name has.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "processor/platform.h"
#include "testkit/temp_dir.h"

namespace {

// Answers every command with an empty return and keeps the commands, one a
// line, until the player hangs up.
class FakeQmp {
public:
    explicit FakeQmp(const std::string& path) {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (listen_ < 0 || path.size() >= sizeof a.sun_path) return;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 1) != 0)
            return;
        ok_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeQmp() {
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) ::close(listen_);
    }
    bool ok() const { return ok_; }
    // After the player ended.
    std::vector<std::string> commands() {
        if (thread_.joinable()) thread_.join();
        return commands_;
    }

private:
    void serve() {
        pollfd p{listen_, POLLIN, 0};
        // The player connects at once; no answer within a minute is a failed run.
        if (::poll(&p, 1, 60000) <= 0) return;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        auto say = [fd](const std::string& s) {
            return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
        };
        say("{\"QMP\": {\"version\": {}, \"capabilities\": []}}\n");
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) break;
            buffer.append(chunk, size_t(got));
            size_t nl;
            while ((nl = buffer.find('\n')) != std::string::npos) {
                commands_.push_back(buffer.substr(0, nl));
                buffer.erase(0, nl + 1);
                if (!say("{\"return\": {}}\n")) break;
            }
        }
        ::close(fd);
    }

    int listen_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::vector<std::string> commands_;
};

TEST(QemuScriptPlayer, AClickReachesQemuAsPressThenRelease) {
    TestSupport::TempDir dir;
    const std::string socket = dir.File("qmp");
    FakeQmp qmp(socket);
    ASSERT_TRUE(qmp.ok()) << "no socket at " << socket;
    const std::string script = dir.Write("script.txt", "click 12 7\nclick 3 3 right\n");
    Platform::RunOptions options;
    options.redirect_program = false;
    const Platform::RunResult r = Platform::Run({QEMU_SCRIPT, "--qmp", socket, "--script", script,
                                                 "--pictures", dir.File(""), "--screen", "40x30"},
                                                options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> commands = qmp.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_NE(commands[0].find("qmp_capabilities"), std::string::npos) << commands[0];
    // The button events in order.
    std::vector<std::string> buttons;
    for (const std::string& c : commands) {
        for (const char* b : {"left", "right", "middle"})
            for (const char* down : {"true", "false"})
                if (c.find(std::string("\"down\":") + down + ",\"button\":\"" + b + "\"") !=
                    std::string::npos)
                    buttons.push_back(std::string(b) + (down[0] == 't' ? " down" : " up"));
    }
    const std::vector<std::string> want = {"left down", "left up", "right down", "right up"};
    EXPECT_EQ(buttons, want);
}

TEST(QemuScriptPlayer, ADiscChangeReachesQemuAsTheDrivesNewMedium) {
    TestSupport::TempDir dir;
    const std::string socket = dir.File("qmp");
    FakeQmp qmp(socket);
    ASSERT_TRUE(qmp.ok()) << "no socket at " << socket;
    const std::string script =
        dir.Write("script.txt", "disc /discs/B.iso\ndisc /discs/a\"b\\c.iso\n");
    Platform::RunOptions options;
    options.redirect_program = false;
    const Platform::RunResult r = Platform::Run({QEMU_SCRIPT, "--qmp", socket, "--script", script,
                                                 "--pictures", dir.File(""), "--screen", "40x30"},
                                                options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> changes;
    for (const std::string& c : qmp.commands())
        if (c.find("blockdev-change-medium") != std::string::npos) changes.push_back(c);
    ASSERT_EQ(changes.size(), 2u);
    for (const std::string& c : changes) {
        EXPECT_NE(c.find("\"id\":\"cd0\""), std::string::npos) << c;
        EXPECT_NE(c.find("\"read-only-mode\":\"read-only\""), std::string::npos) << c;
    }
    EXPECT_NE(changes[0].find("\"filename\":\"/discs/B.iso\""), std::string::npos) << changes[0];
    EXPECT_NE(changes[1].find("\"filename\":\"/discs/a\\\"b\\\\c.iso\""), std::string::npos)
        << changes[1];
}

}  // namespace
