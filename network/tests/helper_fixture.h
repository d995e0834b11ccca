// A platform root with a helper program of the test's own: a shell script
// installed as /bin/qsamba (only shell built-ins and absolute paths, as the
// unit tests run with the outside tools hidden).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processor/platform.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace network::test {

// Ends a server started in a process group of its own: asked first, then
// made to, so that a stuck server never keeps the test waiting.
inline void StopServer(pid_t pid, bool group) {
    if (pid <= 0) return;
    ::kill(group ? -pid : pid, SIGTERM);
    for (int i = 0; i < 250; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(20000);
    }
    ::kill(group ? -pid : pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Moves the calling thread into a network namespace of its own holding a
// veth pair: the server side "srvnb" at 10.88.0.1 and the client side
// "eth0" at 10.88.0.2, both up, with loopback. A namespace belongs to a
// thread: threads made afterwards inherit it, threads already running keep
// theirs, so a test whose worker threads must reach the servers enters it
// before they are made. Called again on a thread already in the namespace
// it made, it keeps that one. Empty on success, else what failed.
inline std::string EnterServerNamespace() {
    static ino_t made = 0;
    struct stat own {};
    if (made != 0 && ::stat("/proc/thread-self/ns/net", &own) == 0 && own.st_ino == made) return "";
    if (::unshare(CLONE_NEWNET) != 0) return "unshare of the network namespace failed";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "link", "add", "srvnb", "type", "veth", "peer", "name", "eth0"},
             {"ip", "addr", "add", "10.88.0.1/24", "brd", "10.88.0.255", "dev", "srvnb"},
             {"ip", "addr", "add", "10.88.0.2/24", "brd", "10.88.0.255", "dev", "eth0"},
             {"ip", "link", "set", "srvnb", "up"},
             {"ip", "link", "set", "eth0", "up"}}) {
        const auto r = TestSupport::RunTool(args);
        if (r.status != 0) return args[1] + " " + args[2] + ": " + r.err;
    }
    if (::stat("/proc/thread-self/ns/net", &own) == 0) made = own.st_ino;
    return "";
}

// Waits until the WINS server at 10.88.0.1 answers for its own name SRV1.
// nmbd registers its names a while after it starts, and far later on a
// machine running many tests at once. Empty once it answers, else what
// failed with the end of the server's log (log_file).
inline std::string AwaitWinsName(const std::string& log_file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto r =
            TestSupport::RunTool({"nmblookup", "-U", "10.88.0.1", "--recursion", "SRV1"});
        if (r.out.find("10.88.0.1 SRV1<00>") != std::string::npos) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream in(log_file);
    std::stringstream s;
    s << in.rdbuf();
    const std::string log = s.str();
    return "nmbd did not answer; the end of its log:\n" +
           log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

class HelperRoot : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d :
             {"/bin", "/tmp", "/etc", "/var", "/var/run", "/mnt", "/proc", "/proc/net"})
            ::mkdir((dir_.Path() + d).c_str(), 0755);
        Platform::SetRoot(dir_.Path());
        ::setenv("PLATFORM_ROOT", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        Platform::SetRoot("");
        ::unsetenv("PLATFORM_ROOT");
    }
    void InstallHelper(const std::string& body) {
        const std::string path = dir_.Path() + "/bin/qsamba";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    std::string Read(const std::string& host_path) {
        std::ifstream in(dir_.Path() + host_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& host_path) {
        struct stat st;
        return ::stat((dir_.Path() + host_path).c_str(), &st) == 0;
    }
    std::string Root() const { return dir_.Path(); }

    TestSupport::TempDir dir_;
};

}  // namespace network::test
