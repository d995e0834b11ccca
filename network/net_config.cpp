#include "network/net_config.h"

#include <atomic>

namespace network {
namespace {
std::atomic<NetConfig*> current{nullptr};
}

NetConfig::NetConfig() {
    wins_lock_.Init();
    current.store(this);
}

NetConfig::~NetConfig() {
    NetConfig* self = this;
    current.compare_exchange_strong(self, nullptr);
    wins_lock_.Destroy();
}

NetConfig* NetConfig::Current() {
    return current.load();
}

std::vector<std::string> NetConfig::WinsServers() {
    Processor::ScopedLock lock(wins_lock_);
    return wins_;
}

void NetConfig::SetWinsServers(std::vector<std::string> servers) {
    Processor::ScopedLock lock(wins_lock_);
    wins_ = std::move(servers);
}

}  // namespace network
