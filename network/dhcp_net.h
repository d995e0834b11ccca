// The boot environment's network: finds the Ethernet interfaces, brings them
// up, runs one DHCP client per interface through the SMB helper program
// ("dhcp"), listens on "/tmp/dhcp_handler" for the lease events the helper
// reports, writes /etc/resolv.conf, sets the host name when the system has
// none, and applies the settings a person edits (DHCP or fixed addresses,
// name and WINS servers, link mode).
//
// The event socket is mode 0600 and takes events only from peers of uid 0:
// one event rewrites resolv.conf and may set the host name.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "network/link_query.h"
#include "network/net_config.h"
#include "processor/mutex.h"
#include "processor/plain_thread.h"

namespace network {

struct InterfaceInfo {
    enum Flags : uint32_t {
        kDhcp = 1,
        kDnsFromDhcp = 2,
        kWinsFromDhcp = 4,
        kRoutersFromDhcp = 8,
    };
    std::string mac;
    uint32_t flags = 0;
    std::string address;
    std::string mask;
    std::vector<std::string> routers;
    std::vector<std::string> name_servers;
    std::vector<std::string> wins_servers;
    bool lease_posted = false;
    std::string domain;
    std::string netdev_first;
    std::string netdev_second;
    uint64_t counters[16] = {};
    bool use_for_host_name = true;
    LinkInfo link;
    int link_mode = 0;
    int supported_modes = -1;
};

class DHCPNet : public NetConfig {
public:
    static constexpr const char* kSocketPath = "/tmp/dhcp_handler";
    static constexpr uint32_t kLeaseWaitMs = 3000;

    DHCPNet();
    ~DHCPNet() override;

    void start() override;
    int state() override { return state_; }
    void setChangeCallback(ChangeCallback callback, void* data) override;

    void startListener();
    bool hasInterfaces();
    void getInterfaces(std::map<std::string, InterfaceInfo>& out, bool start_clients,
                       bool default_host_name);
    // Throws a Common::Error naming the interfaces whose link mode could not
    // be set, after the other interfaces were applied; such an interface
    // keeps all of its old settings.
    void applySettings(const std::map<std::string, InterfaceInfo>& settings);
    void renewLease(const std::string& name);

    // Line parsers (also used by the tests).
    static void parseProcNetDevLine(const std::string& line, void* self);
    static void parseNetdevLine(const std::string& line, void* self);

protected:
    // Link queries go through here so that tests can answer for a card.
    virtual std::unique_ptr<LinkQuery> MakeLinkQuery(const std::string& name);

private:
    struct LeaseSemaphore {
        LeaseSemaphore();
        ~LeaseSemaphore();
        sem_t sem;
    };
    struct ClientRecord {
        std::string name;
        pid_t pid = -1;
        std::unique_ptr<LeaseSemaphore> lease = std::make_unique<LeaseSemaphore>();
    };

    void refreshInterfaces();
    void RefreshLink(const std::string& name, InterfaceInfo& info);
    bool OpenEventSocket();
    bool startHandlerThread();
    void stopHandlerThread();
    static uint32_t HandlerThread(void* self);
    // False when the listener is to end.
    bool HandleEvent(int connection);
    void WriteResolvConf(const std::vector<std::string>& servers,
                         const std::vector<std::string>& domains);
    void SetHostNameFromLeases();

    void startClient(ClientRecord& client);
    void stopClient(ClientRecord& client);
    bool isClientRunning(ClientRecord& client);
    pid_t readClientPid(ClientRecord& client);
    void waitClient(ClientRecord& client);

    std::atomic<int> state_{kNotStarted};
    Processor::Plain::ThreadHandle thread_ = nullptr;
    int socket_ = -1;
    ChangeCallback callback_ = nullptr;
    void* callback_data_ = nullptr;
    std::map<std::string, ClientRecord> clients_;
    std::map<std::string, InterfaceInfo> interfaces_;
    Processor::Mutex state_lock_;
    Processor::Mutex data_lock_;
    bool default_host_name_ = true;
};

// The host name of the machine; unchanged out name when nothing is known.
void getLocalHostName(std::string& name);
// The addresses of the local interfaces of the process's configuration.
void collectLocalAddresses(std::set<std::string>& addresses);

// True when pid is a running DHCP client of that interface and pid file
// (its command line names both), so that a stale pid file never makes us
// signal an unrelated process.
bool IsClientProcess(pid_t pid, const std::string& interface_name, const std::string& pid_file);

}  // namespace network
