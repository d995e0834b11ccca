// A platform root with a helper program of the test's own: a shell script
// installed as /bin/qsamba (only shell built-ins and absolute paths, as the
// unit tests run with the outside tools hidden).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "processor/platform.h"
#include "testkit/temp_dir.h"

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
