// The agent's packet handlers on its server:
//  - LoginHandler admits a connection by the credential block of a login
//    packet; one attempt per connection, a refusal closes it after the
//    server's refused delay, a further login on an admitted one is ignored;
//  - IdentityHandler sends the identity packet on connect and cancels the
//    agent's commit on a cancel request with a non-zero word;
//  - ProgressRequests keeps each connection's standing progress request
//    and answers it from the progress state; ProgressSink receives the
//    running operation's progress, records it and broadcasts.
// What a peer sees follows the run: a change that the once-a-second limit
// held back goes out with the next second's tick, and a peer hears the
// whole state again after ten seconds without a change, so that silence
// never means a stalled agent. The figures are kept bounded and monotone:
// a position never above its total, the run's position never going back
// until a final status ends the run.
// Only the login handler sees packets of connections not yet admitted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    // nothing. The session text travels one byte per character (its low 8
    // bits; a GUID text is ASCII), so that 36 characters always fit.
    IdentityHandler(const std::u16string& session,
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
    // Once a second: answers a request that has not heard the latest
    // change yet, and one that has heard nothing for kQuietSeconds with
    // the whole state.
    void Tick();
    size_t RequestCount();

    static constexpr uint64_t kQuietSeconds = 10;

private:
    struct Request {
        uint32_t known_version = 0;
        uint32_t mask = 0;
        uint64_t key = 0;
        uint64_t last_notice = 0;  // seconds of the clock; 0 before the first
        uint64_t heard = 0;        // the notifications counted when last answered
    };
    // Sends the report of the request's changes (everything when whole);
    // nothing when the rate limit holds it back.
    void Answer(Connection& connection, const Request& request, bool whole = false);
    void AnswerEach(bool tick);

    std::weak_ptr<Server> server_;
    Processor::AutoRef<Processor::ProgressCommit> state_;
    Seconds now_;
    std::mutex lock_;
    std::map<uint64_t, Request> requests_;
    uint64_t notifications_ = 0;  // guarded by lock_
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
    void Ticker();

    std::weak_ptr<Server> server_;
    Processor::AutoRef<Processor::ProgressCommit> state_;
    std::shared_ptr<ProgressRequests> requests_;
    // The run's figures as last reported, to keep them bounded and
    // monotone (on the operation's thread only).
    uint32_t total_ = 0, done_ = 0, step_total_ = 0;
    bool have_total_ = false, have_done_ = false, have_step_total_ = false;
    // Ticks the requests once a second while the sink lives; a sink on a
    // test's clock (now given) is ticked by the test.
    std::mutex tick_lock_;
    std::condition_variable tick_cv_;
    bool ticking_ = false;
    std::thread ticker_;
};

}  // namespace Network
