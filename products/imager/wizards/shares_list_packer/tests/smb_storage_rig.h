// A driver storage on a share of a real smbd, for the tests that choose
// one through the storage dialog: the servers of the network tests in
// their namespace (network/tests/smb_tree_server.h) with a driver folder on
// the share only the account "daemon" may read, the platform root that
// holds the stand-in SMB helper, the mount manager that reaches the share,
// and nobody asked for a logon (only the one typed beside the browser
// counts). With it the places a password must never reach: every
// process's command line while the test runs, the trace, the server's log.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/mount/volume/linux_mount_manager.h"
#include "file/mount/volume/share_access.h"
#include "network/tests/smb_tree_server.h"
#include "processor/platform.h"
#include "processor/trace.h"
#include "testkit/temp_dir.h"

namespace SmbStorageTest {

constexpr const char* kPassword = network::test::kTreePassword;
constexpr const char* kUser = "daemon";
// The driver folder on the account's share, as a person types it.
constexpr const char* kDriverFolder = "\\\\SRV1\\secret\\drivers";

// Reads every process's command line while it runs: whether one of the
// texts was ever seen in one.
class CmdlineWatch {
public:
    explicit CmdlineWatch(std::vector<std::string> secrets)
        : secrets_(std::move(secrets)), thread_([this] { run(); }) {}
    ~CmdlineWatch() { stop(); }
    bool stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }
    int samples() const { return samples_; }

private:
    void run() {
        while (!stop_) {
            DIR* d = ::opendir("/proc");
            while (dirent* e = d ? ::readdir(d) : nullptr) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
                std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
                std::stringstream s;
                s << in.rdbuf();
                for (const std::string& secret : secrets_)
                    if (s.str().find(secret) != std::string::npos) seen_ = true;
            }
            if (d) ::closedir(d);
            ++samples_;
            // A short breath between the sweeps: a sweep without end keeps a
            // core busy, which on a loaded machine slows the very run it
            // watches.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const std::vector<std::string> secrets_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    std::atomic<int> samples_{0};
    std::thread thread_;
};

// Everything traced while it lives, at the debug level.
class TraceCapture {
public:
    TraceCapture() {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Text().clear();
        }
        oldLevel_ = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
        Processor::Trace::addSink(&OnText, &OnFields, &OnError);
    }
    ~TraceCapture() {
        Processor::Trace::removeSink(&OnText);
        Processor::Trace::setLevel(oldLevel_);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    std::string text() const {
        std::lock_guard<std::mutex> lock(Mutex());
        return Text();
    }

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::string& Text() {
        static std::string t;
        return t;
    }
    static void OnText(int32_t, uint32_t, uint32_t, const char16_t* text) {
        std::string s;
        Processor::String(text).toUTF8String(s);
        std::lock_guard<std::mutex> lock(Mutex());
        Text() += s + "\n";
    }
    static void OnFields(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                         const Processor::TraceField* fields, uint32_t count) {
        OnText(level, module, code,
               Processor::Trace::fieldsToText(text, fields, count).getTerminatedBuffer());
    }
    static void OnError(int32_t, const Common::Error&) {}

    int32_t oldLevel_ = 0;
};

class ShareRig {
public:
    ShareRig() = default;
    ShareRig(const ShareRig&) = delete;
    ShareRig& operator=(const ShareRig&) = delete;
    ~ShareRig() { Stop(); }

    // Marks the running test skipped, naming what this machine lacks, and
    // answers false. `helper_mounts`: the stand-in helper has its FUSE
    // mount.
    static bool Usable(bool helper_mounts) {
        return network::test::TreeServer::Usable(helper_mounts);
    }
    // Makes the platform root, starts the servers with the helper program
    // `helper`, puts the files (name, bytes) into the share's driver folder
    // and opens the mount manager. Empty on success, else what failed.
    std::string Start(const std::string& helper,
                      const std::map<std::string, std::string>& driverFiles) {
        for (const char* d :
             {"/bin", "/tmp", "/etc", "/var", "/var/run", "/mnt", "/proc", "/proc/net"})
            ::mkdir((root_.Path() + d).c_str(), 0755);
        savedRoot_ = Platform::Root();
        Platform::SetRoot(root_.Path());
        ::setenv("PLATFORM_ROOT", root_.Path().c_str(), 1);
        rooted_ = true;
        const std::string started = server_.Start(root_, helper);
        if (!started.empty()) return started;
        const std::string drivers = root_.Path() + "/srv/secret/drivers";
        if (::mkdir(drivers.c_str(), 0777) != 0) return "the driver folder could not be made";
        ::chmod(drivers.c_str(), 0777);
        for (const auto& [name, bytes] : driverFiles) {
            root_.Write("srv/secret/drivers/" + name, bytes);
            ::chmod((drivers + "/" + name).c_str(), 0666);
        }
        previous_ = SetShareAccessHandler(nullptr, true);
        handlerSet_ = true;
        net_ = std::make_unique<network::test::TreeNet>();
        mounts_ = std::make_unique<LinuxMountManager>();
        return "";
    }
    void Stop() {
        mounts_.reset();
        net_.reset();
        if (handlerSet_) SetShareAccessHandler(previous_, true);
        handlerSet_ = false;
        server_.Stop();
        if (rooted_) {
            Platform::SetRoot(savedRoot_);
            ::unsetenv("PLATFORM_ROOT");
        }
        rooted_ = false;
    }

    LinuxMountManager* mounts() const { return mounts_.get(); }
    const TestSupport::TempDir& root() const { return root_; }
    // Writes a file at a host path ("/proc/bus/pci/devices") below the
    // platform root, making its folders.
    void writeHostFile(const std::string& hostPath, const std::string& bytes) const {
        const std::filesystem::path p = root_.Path() + hostPath;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string serverLog() const {
        std::ifstream in(root_.Path() + "/srv/log.smbd");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    TestSupport::TempDir root_;
    network::test::TreeServer server_;
    std::string savedRoot_;
    bool rooted_ = false;
    bool handlerSet_ = false;
    ShareAccessHandler previous_ = nullptr;
    std::unique_ptr<network::test::TreeNet> net_;
    std::unique_ptr<LinuxMountManager> mounts_;
};

}  // namespace SmbStorageTest
