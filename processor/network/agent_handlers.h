// The agent's packet handlers on its server:
//  - LoginHandler admits a connection by the credential block of a login
//    packet; one attempt per connection, a refusal closes it after the
//    server's refused delay, a further login on an admitted one is ignored;
//  - IdentityHandler sends the identity packet on connect and cancels the
//    agent's commit on a cancel request with a non-zero word;
//  - ProgressRequests keeps each connection's standing progress request
//    and answers it from the progress state; ProgressSink receives the
//    running operation's progress, records it and broadcasts.
// Only the login handler sees packets of connections not yet admitted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "processor/diskadm/da_commit.h"
#include "processor/gc/member_ref.h"
#include "processor/network/login.h"
#include "processor/network/server.h"
#include "processor/progress.h"

namespace Network {

class LoginHandler : public ServerHandler {
public:
    LoginHandler(const std::u16string& user, const std::u16string& password)
        : check_(user, password) {}
    void OnConnectionState(Connection&, int) override {}
    void OnPacket(Connection& connection, const PacketView& packet) override;
    bool SeesUnadmitted() const override { return true; }

private:
    LoginCheck check_;
};

class IdentityHandler : public ServerHandler {
public:
    // The commit is held weakly: a cancel after the agent released it does
    // nothing.
    IdentityHandler(const std::string& session,
                    const Processor::AutoRef<DaProcessor::Commit>& commit);
    void OnConnectionState(Connection& connection, int state) override;
    void OnPacket(Connection& connection, const PacketView& packet) override;

    // The 44-byte identity packet of a session text.
    static std::vector<uint8_t> IdentityPacket(const std::string& session);

private:
    std::string session_;
    Processor::MemberRef<DaProcessor::Commit, Processor::GC::kKindWeak> commit_;
};

// Builds the progress report of a state keeper's answer; empty when it
// could not be encoded.
std::vector<uint8_t> ProgressReport(const Processor::ProgressInfo& answer);

class ProgressRequests : public ServerHandler {
public:
    using Seconds = uint64_t (*)();

    ProgressRequests(const std::weak_ptr<Server>& server,
                     const Processor::AutoRef<Processor::ProgressCommit>& state,
                     Seconds now = nullptr);
    void OnConnectionState(Connection& connection, int state) override;
    void OnPacket(Connection& connection, const PacketView& packet) override;
    // Answers every standing request from the current state.
    void Broadcast();
    size_t RequestCount();

private:
    struct Request {
        uint32_t known_version = 0;
        uint32_t mask = 0;
        uint64_t key = 0;
        uint64_t last_notice = 0;  // seconds of the clock; 0 before the first
    };
    void Answer(Connection& connection, const Request& request);

    std::weak_ptr<Server> server_;
    Processor::AutoRef<Processor::ProgressCommit> state_;
    Seconds now_;
    std::mutex lock_;
    std::map<uint64_t, Request> requests_;
};

// The progress handler the agent adds to its commit.
class ProgressSink : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
public:
    // Creates the state keeper and adds its request handler to the server.
    explicit ProgressSink(const std::shared_ptr<Server>& server,
                          ProgressRequests::Seconds now = nullptr);
    ~ProgressSink() override;
    void OnProgress(const Processor::ProgressInfo& info) override;

    const std::shared_ptr<ProgressRequests>& Requests() const noexcept { return requests_; }

private:
    std::weak_ptr<Server> server_;
    Processor::AutoRef<Processor::ProgressCommit> state_;
    std::shared_ptr<ProgressRequests> requests_;
};

}  // namespace Network
