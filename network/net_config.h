// The process's network configuration, as the SMB browser sees it: started
// on first use, asked for its state, told whom to notify of changes, and
// asked for the WINS servers of the current leases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processor/mutex.h"

namespace network {

class NetConfig {
public:
    using ChangeCallback = void (*)(void* data);
    enum State : int { kNotStarted = 0, kRunning = 1, kFailed = 2 };

    // The newest object becomes the process's configuration.
    NetConfig();
    virtual ~NetConfig();
    NetConfig(const NetConfig&) = delete;
    NetConfig& operator=(const NetConfig&) = delete;

    virtual void start() = 0;
    virtual int state() = 0;
    virtual void setChangeCallback(ChangeCallback callback, void* data) = 0;

    // A copy, taken under the list's lock: the listener rebuilds the list
    // while browsers read it.
    std::vector<std::string> WinsServers();

    static NetConfig* Current();

protected:
    void SetWinsServers(std::vector<std::string> servers);

private:
    Processor::Mutex wins_lock_;
    std::vector<std::string> wins_;
};

}  // namespace network
