#include "network/dhcp_net.h"

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network/loader_events.h"
#include "network/local_socket.h"
#include "network/net_text.h"
#include "network/samba_helper.h"
#include "processor/error.h"
#include "processor/errors_runtime.h"
#include "processor/platform.h"
#include "processor/thread.h"

extern char** environ;

namespace network {
namespace {

DHCPNet* process_net = nullptr;

bool ValidInterfaceName(const std::string& name) {
    return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string::npos &&
           name != "." && name != "..";
}

void ReadLinesOf(const std::string& host_path, HelperLineCallback callback, void* data) {
    const int fd = ::open(Platform::Path(host_path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) readHelperLines(fd, callback, data);
}

void Pause(int ms) {
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

// Ends when pid is gone: waited for when it is our child, else polled
// (a client that went to the background is no child of ours).
void AwaitExit(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return;
        if (::kill(pid, 0) != 0) return;
        Pause(50);
    }
}

// This process's environment with the platform root it works under;
// empty when there is no root (the helper then inherits the environment).
std::vector<std::string> ClientEnvironment() {
    const std::string root = Platform::Root();
    if (root.empty()) return {};
    static const char kRootVariable[] = "PLATFORM_ROOT=";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kRootVariable, sizeof(kRootVariable) - 1) != 0) env.emplace_back(*e);
    env.push_back(kRootVariable + root);
    return env;
}

}  // namespace

DHCPNet::LeaseSemaphore::LeaseSemaphore() {
    Processor::Sem::InitCount(&sem, 0);
}
DHCPNet::LeaseSemaphore::~LeaseSemaphore() {
    Processor::Sem::Destroy(&sem);
}

DHCPNet::DHCPNet() {
    state_lock_.Init();
    data_lock_.Init();
    process_net = this;
}

DHCPNet::~DHCPNet() {
    for (auto& [name, client] : clients_) stopClient(client);
    stopHandlerThread();
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (process_net == this) process_net = nullptr;
    data_lock_.Destroy();
    state_lock_.Destroy();
}

std::unique_ptr<LinkQuery> DHCPNet::MakeLinkQuery(const std::string& name) {
    return std::make_unique<LinkQuery>(name);
}

void DHCPNet::setChangeCallback(ChangeCallback callback, void* data) {
    Processor::ScopedLock lock(data_lock_);
    callback_ = callback;
    callback_data_ = data;
}

void DHCPNet::parseProcNetDevLine(const std::string& line, void* self_ptr) {
    auto* self = static_cast<DHCPNet*>(self_ptr);
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos) return;
    size_t begin = 0;
    while (begin < colon && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    const std::string name = line.substr(begin, colon - begin);
    if (name.compare(0, 3, "eth") != 0 || !ValidInterfaceName(name)) return;
    InterfaceInfo& info = self->interfaces_[name];
    const char* p = line.c_str() + colon + 1;
    for (auto& counter : info.counters) counter = 0;
    for (auto& counter : info.counters) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 10);
        if (end == p) break;
        counter = v;
        p = end;
    }
    info.use_for_host_name = self->default_host_name_;
    if (!self->clients_.count(name)) self->clients_[name].name = name;
}

void DHCPNet::parseNetdevLine(const std::string& line, void* self_ptr) {
    auto* self = static_cast<DHCPNet*>(self_ptr);
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return;
    auto it = self->interfaces_.find(line.substr(0, blank));
    if (it == self->interfaces_.end()) return;
    const std::string rest = line.substr(blank + 1);
    const size_t next = rest.find(' ');
    it->second.netdev_first = rest.substr(0, next);
    it->second.netdev_second = next == std::string::npos ? std::string() : rest.substr(next + 1);
}

void DHCPNet::RefreshLink(const std::string& name, InterfaceInfo& info) {
    auto query = MakeLinkQuery(name);
    info.supported_modes = query->supportedModes();
    query->getSettings(info.link);
    info.link_mode = query->currentMode();
}

void DHCPNet::refreshInterfaces() {
    waitLoaderEvent(3);
    ReadLinesOf("/proc/net/dev", &DHCPNet::parseProcNetDevLine, this);
    ReadLinesOf("/etc/netdev", &DHCPNet::parseNetdevLine, this);
    if (interfaces_.empty()) return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (auto& [name, info] : interfaces_) {
        if (fd >= 0) {
            ifreq request{};
            std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
            if (::ioctl(fd, SIOCGIFHWADDR, &request) == 0 && request.ifr_hwaddr.sa_family == 1) {
                const auto* b = reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data);
                char mac[18];
                std::snprintf(mac, sizeof(mac), "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2],
                              b[3], b[4], b[5]);
                info.mac = mac;
            }
            // Up and running added to the flags the interface has, so that
            // its other settings (multicast) survive.
            ifreq flags{};
            std::strncpy(flags.ifr_name, name.c_str(), IFNAMSIZ - 1);
            if (::ioctl(fd, SIOCGIFFLAGS, &flags) == 0) {
                flags.ifr_flags = short(flags.ifr_flags | IFF_UP | IFF_RUNNING);
                ::ioctl(fd, SIOCSIFFLAGS, &flags);
            }
        }
        RefreshLink(name, info);
    }
    if (fd >= 0) ::close(fd);
}

bool DHCPNet::hasInterfaces() {
    if (state_ == kNotStarted) {
        Processor::ScopedLock state(state_lock_);
        if (state_ == kNotStarted) {
            Processor::ScopedLock data(data_lock_);
            refreshInterfaces();
        }
    }
    Processor::ScopedLock data(data_lock_);
    return !interfaces_.empty();
}

bool DHCPNet::OpenEventSocket() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = ListenLocal(Platform::Path(kSocketPath), 16, 0600);
    if (socket_ < 0 || !startHandlerThread()) {
        state_ = kFailed;
        return false;
    }
    return true;
}

void DHCPNet::start() {
    if (state_ > kNotStarted) return;
    if (!hasInterfaces()) return;
    Processor::ScopedLock state(state_lock_);
    if (state_ > kNotStarted) return;
    if (!OpenEventSocket()) return;
    {
        Processor::ScopedLock data(data_lock_);
        for (auto& [name, client] : clients_) startClient(client);
    }
    for (auto& [name, client] : clients_) waitClient(client);
    state_ = startHandlerThread() ? kRunning : kFailed;
}

void DHCPNet::startListener() {
    if (state_ > kNotStarted) return;
    if (!hasInterfaces()) return;
    Processor::ScopedLock state(state_lock_);
    if (state_ > kNotStarted) return;
    if (!OpenEventSocket()) return;
    state_ = kRunning;
}

void DHCPNet::getInterfaces(std::map<std::string, InterfaceInfo>& out, bool start_clients,
                            bool default_host_name) {
    default_host_name_ = default_host_name;
    if (start_clients)
        start();
    else
        startListener();
    Processor::ScopedLock state(state_lock_);
    Processor::ScopedLock data(data_lock_);
    refreshInterfaces();
    out = interfaces_;
}

bool DHCPNet::startHandlerThread() {
    stopHandlerThread();
    return Processor::Plain::Thread::Start(&thread_, &DHCPNet::HandlerThread, this);
}

void DHCPNet::stopHandlerThread() {
    if (!thread_) return;
    const int fd = ConnectLocal(Platform::Path(kSocketPath));
    if (fd < 0) return;
    static const char kTerminate[] = "request=terminate\n";
    const bool sent =
        ::write(fd, kTerminate, sizeof(kTerminate) - 1) == ssize_t(sizeof(kTerminate) - 1);
    ::close(fd);
    if (!sent) return;
    Processor::Plain::Thread::Join(thread_);
    Processor::Plain::Thread::Release(thread_);
    thread_ = nullptr;
}

uint32_t DHCPNet::HandlerThread(void* self_ptr) {
    auto* self = static_cast<DHCPNet*>(self_ptr);
    for (;;) {
        const int connection = AcceptLocal(self->socket_, [] { return false; });
        if (connection < 0) return 0;
        if (!self->HandleEvent(connection)) return 0;
    }
}

bool DHCPNet::HandleEvent(int connection) {
    // Only the system itself may tell us about leases: root's helper, or
    // this process stopping its own listener.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != 0 && peer.pid != ::getpid())) {
        ::close(connection);
        return true;
    }
    std::map<std::string, std::string> values;
    readHelperLines(
        connection,
        [](const std::string& line, void* data) {
            parseKeyValueLine(line, *static_cast<std::map<std::string, std::string>*>(data));
        },
        &values);
    const auto value = [&](const char* key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    const std::string request = value("request");
    if (request == "terminate") return false;
    if (request != "bound" && request != "renew" && request != "deconfig") return true;

    Processor::ScopedLock data(data_lock_);
    auto it = interfaces_.find(value("interface"));
    if (it == interfaces_.end()) return true;
    InterfaceInfo& info = it->second;
    RefreshLink(it->first, info);
    info.address = value("ip");
    info.mask = value("subnet");
    info.domain = value("domain");
    splitWords(info.routers, value("router"));
    splitWords(info.name_servers, value("dns"));
    splitWords(info.wins_servers, value("wins"));
    if (callback_) callback_(callback_data_);
    info.lease_posted = info.flags != 0 && request != "deconfig";

    std::vector<std::string> domains, servers, wins;
    for (const auto& [name, each] : interfaces_) {
        if (!each.domain.empty()) addUnique(domains, each.domain);
        for (const auto& s : each.name_servers) addUnique(servers, s);
        for (const auto& s : each.wins_servers) addUnique(wins, s);
    }
    SetWinsServers(wins);
    WriteResolvConf(servers, domains);
    SetHostNameFromLeases();
    if (info.lease_posted) {
        ClientRecord& client = clients_[it->first];
        if (client.name.empty()) client.name = it->first;
        Processor::Sem::Post(&client.lease->sem);
    }
    return true;
}

void DHCPNet::WriteResolvConf(const std::vector<std::string>& servers,
                              const std::vector<std::string>& domains) {
    // Written beside and renamed over, so that a failure midway never
    // leaves the system without its name servers.
    const std::string path = Platform::Path("/etc/resolv.conf");
    const std::string temp = path + ".new";
    FILE* f = std::fopen(temp.c_str(), "we");
    if (!f) return;
    bool ok = true;
    for (const auto& s : servers) ok = ok && std::fprintf(f, "nameserver %s\n", s.c_str()) > 0;
    if (!domains.empty()) {
        ok = ok && std::fputs("search", f) >= 0;
        for (const auto& d : domains) ok = ok && std::fprintf(f, " %s", d.c_str()) > 0;
        ok = ok && std::fputc('\n', f) != EOF;
    }
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) std::remove(temp.c_str());
}

void DHCPNet::SetHostNameFromLeases() {
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) == 0 && std::strcmp(host, "(none)") != 0) return;
    for (const auto& [name, info] : interfaces_) {
        if (info.address.empty() || !info.use_for_host_name) continue;
        std::string resolved;
        resolveNameByIp(info.address, resolved);
        if (resolved != info.address) {
            ::sethostname(resolved.c_str(), resolved.size());
            return;
        }
    }
}

pid_t DHCPNet::readClientPid(ClientRecord& client) {
    FILE* f = std::fopen(Platform::Path(pidFilePath(client.name)).c_str(), "re");
    if (!f) return -1;
    unsigned pid = 0;
    const int got = std::fscanf(f, "%u", &pid);
    std::fclose(f);
    if (got == 1 && pid > 0 && pid < 0x400000u) return pid_t(pid);
    return client.pid > 0 ? client.pid : -1;
}

bool DHCPNet::isClientRunning(ClientRecord& client) {
    const pid_t pid = readClientPid(client);
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    return IsClientProcess(pid, client.name, Platform::Path(pidFilePath(client.name)));
}

void DHCPNet::startClient(ClientRecord& client) {
    interfaces_[client.name].flags |= InterfaceInfo::kDhcp;
    if (isClientRunning(client)) return;
    const std::string pid_file = Platform::Path(pidFilePath(client.name));
    HelperArgs args = DhcpTemplate();
    args[4] = client.name.c_str();
    args[6] = pid_file.c_str();
    // The client reports its lease from the helper's event script, which
    // must find the event socket where this process listens: under a
    // platform root set in-process, the environment alone does not say so.
    const std::vector<std::string> env = ClientEnvironment();
    client.pid = runSambaHelper(args, nullptr, nullptr, env.empty() ? nullptr : &env);
}

void DHCPNet::stopClient(ClientRecord& client) {
    if (isClientRunning(client)) {
        const pid_t pid = readClientPid(client);
        if (pid > 0 && ::kill(pid, SIGTERM) == 0) AwaitExit(pid);
    }
    auto it = interfaces_.find(client.name);
    if (it != interfaces_.end()) it->second.flags = 0;
}

void DHCPNet::waitClient(ClientRecord& client) {
    if (client.pid != -1) {
        waitChildExitCode(client.pid);
        client.pid = -1;
    }
    Processor::Semaphore::TimedWait(&client.lease->sem, kLeaseWaitMs);
}

void DHCPNet::applySettings(const std::map<std::string, InterfaceInfo>& settings) {
    startListener();
    Processor::ScopedLock state(state_lock_);
    if (state_ != kRunning) return;
    bool fixed_applied = false;
    std::vector<std::string> failed_links;
    for (const auto& [name, given] : settings) {
        InterfaceInfo s = given;
        s.address = normalizeAddress(s.address);
        if (s.flags & InterfaceInfo::kDhcp) {
            s.mask.clear();
            s.domain.clear();
            if (s.flags & InterfaceInfo::kRoutersFromDhcp) s.routers.clear();
            if (s.flags & InterfaceInfo::kDnsFromDhcp) s.name_servers.clear();
            if (s.flags & InterfaceInfo::kWinsFromDhcp) s.wins_servers.clear();
        } else {
            s.mask = normalizeAddress(s.mask);
            const size_t ws = s.domain.find_first_of(" \t\r\n\f\v");
            if (ws != std::string::npos) s.domain.resize(ws);
            normalizeAddressList(s.routers);
            normalizeAddressList(s.name_servers);
            normalizeAddressList(s.wins_servers);
        }
        std::vector<std::string> env;
        bool run_bound = false, run_deconfig = false;
        ClientRecord* wait_for = nullptr;
        {
            Processor::ScopedLock data(data_lock_);
            auto it = interfaces_.find(name);
            if (it == interfaces_.end()) continue;
            InterfaceInfo& info = it->second;
            const bool unchanged =
                s.flags == info.flags &&
                (((s.flags & InterfaceInfo::kDhcp) && s.link_mode == info.link_mode) ||
                 (s.address == info.address && s.mask == info.mask && s.domain == info.domain &&
                  s.routers == info.routers && s.name_servers == info.name_servers &&
                  s.wins_servers == info.wins_servers && s.link_mode == info.link_mode));
            if (unchanged) continue;
            if (s.link_mode != info.link_mode) {
                auto query = MakeLinkQuery(name);
                const bool set = query->setMode(s.link_mode);
                info.supported_modes = query->supportedModes();
                query->getSettings(info.link);
                info.link_mode = query->currentMode();
                // The card keeps its old mode: the rest of its settings is
                // not applied either, so that nothing of a change that is
                // reported as failed takes effect.
                if (!set) {
                    failed_links.push_back(name);
                    continue;
                }
            }
            ClientRecord& client = clients_[name];
            if (client.name.empty()) client.name = name;
            if (s.flags & InterfaceInfo::kDhcp) {
                stopClient(client);
                if (!(s.flags & InterfaceInfo::kRoutersFromDhcp)) info.routers = s.routers;
                if (!(s.flags & InterfaceInfo::kDnsFromDhcp)) info.name_servers = s.name_servers;
                if (!(s.flags & InterfaceInfo::kWinsFromDhcp)) info.wins_servers = s.wins_servers;
                info.use_for_host_name = s.use_for_host_name;
                startClient(client);
                info.flags = s.flags;
                wait_for = &client;
            } else {
                stopClient(client);
                const char* home = std::getenv("HOME");
                const char* path = std::getenv("PATH");
                env.push_back(std::string("HOME=") + (home && *home ? home : "/"));
                env.push_back(std::string("PATH=") +
                              (path && *path ? path : "/bin:/usr/bin:/sbin:/usr/sbin"));
                env.push_back("interface=" + name);
                if (!s.address.empty()) {
                    env.push_back("ip=" + s.address);
                    env.push_back("subnet=" + s.mask);
                    env.push_back("domain=" + s.domain);
                    env.push_back("router=" + joinWords(s.routers));
                    env.push_back("dns=" + joinWords(s.name_servers));
                    env.push_back("wins=" + joinWords(s.wins_servers));
                    run_bound = true;
                } else {
                    run_deconfig = true;
                }
                env.push_back("noauto=1");
                // Handed on to the helper so that it finds the event socket
                // (and everything else) where this process does.
                if (!Platform::Root().empty()) env.push_back("PLATFORM_ROOT=" + Platform::Root());
                fixed_applied = true;
            }
        }
        // The lease event needs the data lock: never wait holding it.
        if (wait_for) waitClient(*wait_for);
        if (run_bound) {
            HelperArgs args = BoundTemplate();
            runSambaHelperWithEnv(args, &env);
        } else if (run_deconfig) {
            HelperArgs args = DeconfigTemplate();
            runSambaHelper(args, nullptr, nullptr, &env);
        }
    }
    for (auto& [name, client] : clients_) waitClient(client);
    if (fixed_applied && !startHandlerThread()) state_ = kFailed;
    if (!failed_links.empty()) {
        const std::string text = "The media type of " + joinWords(failed_links) +
                                 " could not be set; its settings were not applied.";
        throw Common::MakeErrorRecordText(COMMON_HERE, Processor::Err::NotSupported, text.c_str());
    }
}

void DHCPNet::renewLease(const std::string& name) {
    Processor::ScopedLock state(state_lock_);
    ClientRecord* client = nullptr;
    {
        Processor::ScopedLock data(data_lock_);
        auto it = interfaces_.find(name);
        if (it == interfaces_.end() || !(it->second.flags & InterfaceInfo::kDhcp) ||
            !it->second.lease_posted)
            return;
        client = &clients_[name];
        if (client->name.empty()) client->name = name;
        if (!isClientRunning(*client)) {
            startClient(*client);
        } else {
            const pid_t pid = readClientPid(*client);
            if (pid > 0) ::kill(pid, SIGUSR1);
        }
    }
    waitClient(*client);
    if (!startHandlerThread()) state_ = kFailed;
}

bool IsClientProcess(pid_t pid, const std::string& interface_name, const std::string& pid_file) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/cmdline", int(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    std::vector<std::string> args(1);
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == 0)
            args.emplace_back();
        else
            args.back().push_back(char(c));
    }
    std::fclose(f);
    bool has_interface = false, has_pid_file = false;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-i" && args[i + 1] == interface_name) has_interface = true;
        if (args[i] == "-p" && args[i + 1] == pid_file) has_pid_file = true;
    }
    return has_interface && has_pid_file;
}

void getLocalHostName(std::string& name) {
    char host[256] = {};
    if (::gethostname(host, 255) == 0) {
        host[255] = 0;
        name = host;
        return;
    }
    std::set<std::string> addresses;
    collectLocalAddresses(addresses);
    if (!addresses.empty()) resolveNameByIp(*addresses.begin(), name);
}

void collectLocalAddresses(std::set<std::string>& addresses) {
    addresses.clear();
    if (!process_net || !process_net->hasInterfaces()) return;
    std::map<std::string, InterfaceInfo> interfaces;
    process_net->getInterfaces(interfaces, true, true);
    for (const auto& [name, info] : interfaces)
        if (!info.address.empty()) addresses.insert(info.address);
}

}  // namespace network
