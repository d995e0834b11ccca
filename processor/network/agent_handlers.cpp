/*
 * Turns incoming agent packets into logins, cancels and progress answers, and running progress
 * into reports. A figure enters through ProgressSink::OnProgress, which corrects it, stores it in
 * the shared state and calls Broadcast. AnswerEach then walks the standing requests, and Answer
 * reads the state for one peer and sends what ProgressReport encodes. Tick takes the same path for
 * peers that missed a change or have heard nothing for a while. The requests and the notification
 * counter are guarded by lock_, which Answer takes itself, so it must be called with that lock
 * free.
 */
#include "processor/network/agent_handlers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Network {

using Processor::ProgressInfo;

void LoginHandler::OnPacket(Connection& connection, const PacketView& packet) {
    if (packet.type != Packet::kLogin || connection.Admitted() || connection.Refused()) return;
    // The server gives the verdict when the source's back-off allows.
    connection.Verdict(check_.Accepts(packet.Payload(), packet.PayloadSize()));
}

IdentityHandler::IdentityHandler(const std::u16string& session,
                                 const Processor::AutoRef<DaProcessor::Commit>& commit)
    : commit_(nullptr, commit) {
    session_.reserve(session.size());
    for (char16_t u : session) session_.push_back(char(uint8_t(u)));
}

std::vector<uint8_t> IdentityHandler::IdentityPacket(const std::string& session) {
    // The zero fill pads a session text shorter than the field, and the min below cuts a longer
    // one: the 44 bytes are an 8-byte header and 36 bytes of text.
    std::vector<uint8_t> p(Packet::kIdentitySize, 0);
    WriteLe32(p.data(), Packet::kIdentity);
    WriteLe32(p.data() + 4, Packet::kIdentitySize);
    std::memcpy(p.data() + 8, session.data(),
                std::min<size_t>(session.size(), Packet::kSessionTextSize));
    return p;
}

void IdentityHandler::OnConnectionState(Connection& connection, int state) {
    if (state != kRunning || session_.empty()) return;
    const std::vector<uint8_t> p = IdentityPacket(session_);
    connection.Send(p.data(), p.size());
}

void IdentityHandler::OnPacket(Connection& connection, const PacketView& packet) {
    if (!connection.Admitted() || packet.type != Packet::kCancelRequest) return;
    uint32_t word = 0;
    if (!packet.Word(8, word) || word == 0) return;
    // The local reference holds the commit until Cancel returns, even if the agent lets go of it
    // meanwhile.
    if (Processor::AutoRef<DaProcessor::Commit> commit = commit_.Get()) commit->Cancel();
}

namespace {

// A steady clock never steps back when the system time is set, which the comparisons with
// last_notice depend on.
uint64_t MonotonicSeconds() {
    return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Appends one record: type, byte length including these 8 header bytes, then the text as
// little-endian UTF-16 units. A text of 3 units gives a length of 14. The resize may move the
// buffer, so pointers into out taken earlier are invalid afterwards. The record count in the fixed
// part goes up by one with each call.
void AppendText(std::vector<uint8_t>& out, uint32_t type, const Processor::String& text) {
    const int32_t units = text.length();
    const size_t at = out.size();
    out.resize(at + 8 + 2 * size_t(units));
    WriteLe32(out.data() + at, type);
    WriteLe32(out.data() + at + 4, uint32_t(8 + 2 * size_t(units)));
    for (int32_t i = 0; i < units; ++i) {
        const char16_t u = text.charAt(i);
        out[at + 8 + 2 * size_t(i)] = uint8_t(u);
        out[at + 9 + 2 * size_t(i)] = uint8_t(u >> 8);
    }
    WriteLe32(out.data() + Report::kCount, ReadLe32(out.data() + Report::kCount) + 1);
}

}  // namespace

std::vector<uint8_t> ProgressReport(const ProgressInfo& a) {
    std::vector<uint8_t> out(Report::kFixedSize, 0);
    uint8_t* p = out.data();
    // The mask sent is the list of fields the reader may use. A field whose bit is clear keeps the
    // zeros of the initial fill.
    uint32_t mask = a.flags;
    // The start time's wire field holds 32 bits; a time beyond it is left
    // out rather than wrapped.
    if (a.Has(ProgressInfo::StartTime) && (a.startTime < 0 || a.startTime > int64_t(UINT32_MAX)))
        mask &= ~uint32_t(ProgressInfo::StartTime);
    WriteLe32(p, Packet::kProgressReport);
    WriteLe32(p + Report::kFirstRecord, Report::kFixedSize);
    WriteLe32(p + Report::kVersion, a.version);
    WriteLe32(p + Report::kMask, mask);
    auto put = [&](uint32_t bit, size_t at, uint32_t v) {
        if (mask & bit) WriteLe32(p + at, v);
    };
    put(ProgressInfo::Status, Report::kStatus, uint32_t(a.status));
    put(ProgressInfo::Mode, Report::kMode, uint32_t(a.mode));
    put(ProgressInfo::Total, Report::kTotal, a.total);
    put(ProgressInfo::Done, Report::kDone, a.done);
    put(ProgressInfo::StepTotal, Report::kStepTotal, a.stepTotal);
    put(ProgressInfo::StepDone, Report::kStepDone, a.stepDone);
    if (mask & ProgressInfo::Running) p[Report::kRunning] = a.running ? 1 : 0;
    put(ProgressInfo::Elapsed, Report::kElapsed, a.elapsed);
    put(ProgressInfo::StartTime, Report::kStartTime, uint32_t(a.startTime));
    if (mask & ProgressInfo::ProcessId) {
        const int32_t n = std::min<int32_t>(a.processId.length(), int32_t(Report::kProcessIdSize));
        for (int32_t i = 0; i < n; ++i)
            p[Report::kProcessId + size_t(i)] = uint8_t(a.processId.charAt(i));
    }
    if (mask & ProgressInfo::Priority) p[Report::kPriority] = uint8_t(a.priority);
    // From here on the buffer can move, so p is no longer used. An empty text keeps its bit in the
    // mask but gets no record.
    if ((mask & ProgressInfo::Title) && a.title.length() > 0)
        AppendText(out, Report::kTitleRecord, a.title);
    if ((mask & ProgressInfo::Caption) && a.caption.length() > 0)
        AppendText(out, Report::kCaptionRecord, a.caption);
    if ((mask & ProgressInfo::Detail) && a.detail.length() > 0)
        AppendText(out, Report::kDetailRecord, a.detail);
    // The packet length is written last, because only now are all text records in place.
    WriteLe32(out.data() + 4, uint32_t(out.size()));
    return out;
}

ProgressRequests::ProgressRequests(const std::weak_ptr<Server>& server,
                                   const Processor::AutoRef<Processor::ProgressCommit>& state,
                                   Seconds now)
    : server_(server), state_(state), now_(now ? now : &MonotonicSeconds) {}

void ProgressRequests::OnConnectionState(Connection& connection, int state) {
    if (state != kClosed) return;
    std::lock_guard<std::mutex> g(lock_);
    requests_.erase(connection.Key());
}

void ProgressRequests::OnPacket(Connection& connection, const PacketView& packet) {
    if (!connection.Admitted() || packet.type != Packet::kProgressRequest) return;
    uint32_t version = 0, mask = 0;
    if (!packet.Word(8, version) || !packet.Word(12, mask)) return;
    Request copy;
    {
        std::lock_guard<std::mutex> g(lock_);
        // A closed connection's late packet must not leave a record behind.
        if (connection.State() == kClosed) return;
        // A repeated request updates the existing entry and keeps its last_notice and heard, so
        // asking again does not reset the rate limit.
        Request& r = requests_[connection.Key()];
        r.known_version = version;
        r.mask = mask;
        r.key = connection.Key();
        copy = r;
    }
    // Version 0 is answered at once; a peer that names another version waits for the next
    // broadcast or tick. The call works on a copy outside the lock, since Answer locks the same
    // non-recursive mutex.
    if (version == 0) Answer(connection, copy);
}

size_t ProgressRequests::RequestCount() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_.size();
}

// The state must already hold the change when this is called. Counting it before answering lets
// Tick recognise requests whose heard value lags behind.
void ProgressRequests::Broadcast() {
    {
        std::lock_guard<std::mutex> g(lock_);
        ++notifications_;
    }
    AnswerEach(false);
}

void ProgressRequests::Tick() {
    AnswerEach(true);
}

void ProgressRequests::AnswerEach(bool tick) {
    // Only the keys are collected under the lock, so that no send happens while it is held. Each
    // entry is looked up again below, as its connection may have closed since.
    std::vector<uint64_t> keys;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [key, r] : requests_) keys.push_back(key);
    }
    std::shared_ptr<Server> server = server_.lock();
    if (!server) return;
    const uint64_t now = now_();
    for (uint64_t key : keys) {
        Request copy;
        bool whole = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = requests_.find(key);
            if (it == requests_.end()) continue;
            copy = it->second;
            if (tick) {
                // Equal counts mean the peer has had an answer for the latest change. With a last
                // notice at second 100, ticks up to 109 are skipped and the one at 110 sends the
                // whole state. An unequal count falls through to an ordinary answer.
                if (copy.heard == notifications_) {
                    // Nothing new: the whole state once the peer has heard
                    // nothing for a while.
                    if (copy.last_notice != 0 && now < copy.last_notice + kQuietSeconds) continue;
                    whole = true;
                }
            }
        }
        std::shared_ptr<Connection> c = server->Find(key);
        if (c) Answer(*c, copy, whole);
    }
}

void ProgressRequests::Answer(Connection& connection, const Request& request, bool whole) {
    ProgressInfo answer;
    answer.flags = request.mask | (whole ? uint32_t(ProgressInfo::AllFields) : 0u);
    // This is the version the peer last named; sending a report does not advance it.
    answer.version = request.known_version;
    uint64_t heard;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The counter is read before the state. If a change arrives between the two, say raising
        // it from 5 to 6, the entry is stored with 5 and the next tick answers again; read
        // afterwards, the count could claim a change the report lacks.
        heard = notifications_;
    }
    if (!state_->GetChanges(answer)) return;
    // The wire carries the request's own mode bits.
    if (whole && !(request.mask & ProgressInfo::AllFields))
        answer.flags &= ~uint32_t(ProgressInfo::AllFields);
    const uint64_t now = now_();
    // A whole report, or one with any immediate field, passes regardless of the time since the
    // last one.
    const bool limited =
        !whole && (answer.flags & (ProgressInfo::AllFields | Report::kImmediateFields)) == 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = requests_.find(request.key);
        // The connection closed while the state was being read; its entry must not come back.
        if (it == requests_.end()) return;
        // A report of positions only goes out at most once a second; the
        // next second's tick sends what it held back.
        if (limited && it->second.last_notice != 0 && now <= it->second.last_notice) return;
        // Both values change only when a report really goes out. One held back leaves heard at its
        // old count, and that is what makes the next tick retry it.
        it->second.last_notice = now;
        it->second.heard = heard;
    }
    const std::vector<uint8_t> report = ProgressReport(answer);
    connection.Send(report.data(), report.size());
}

ProgressSink::ProgressSink(const std::shared_ptr<Server>& server, ProgressRequests::Seconds now)
    : server_(server), state_(new Processor::ProgressCommitImpl) {
    requests_ = std::make_shared<ProgressRequests>(server, state_, now);
    server->AddHandler(requests_);
    if (!now) {
        // Set before the thread starts, since Ticker leaves as soon as it finds this false.
        ticking_ = true;
        ticker_ = std::thread(&ProgressSink::Ticker, this);
    }
}

ProgressSink::~ProgressSink() {
    {
        // The flag changes under the lock so that Ticker cannot miss the wake-up between its check
        // and its wait. The join must follow after the lock is released, because Ticker needs it
        // to finish.
        std::lock_guard<std::mutex> g(tick_lock_);
        ticking_ = false;
        tick_cv_.notify_all();
    }
    if (ticker_.joinable()) ticker_.join();
    if (std::shared_ptr<Server> server = server_.lock()) server->RemoveHandler(requests_);
}

void ProgressSink::Ticker() {
    std::unique_lock<std::mutex> g(tick_lock_);
    auto next = std::chrono::steady_clock::now();
    while (ticking_) {
        // Deadlines advance from the previous deadline, not from the end of the last tick, so the
        // time a tick takes does not add up as drift.
        next += std::chrono::seconds(1);
        if (tick_cv_.wait_until(g, next, [this] { return !ticking_; })) break;
        // The lock is free during the tick, so the destructor can clear ticking_ without waiting
        // for the sends.
        g.unlock();
        requests_->Tick();
        g.lock();
    }
}

void ProgressSink::OnProgress(const ProgressInfo& info) {
    ProgressInfo r = info;
    // Bounded: a position never above its total. Monotone: the run's
    // position never goes back while the run lasts.
    if (r.Has(ProgressInfo::Total)) {
        total_ = r.total;
        have_total_ = true;
    }
    if (r.Has(ProgressInfo::StepTotal)) {
        step_total_ = r.stepTotal;
        have_step_total_ = true;
    }
    if (r.Has(ProgressInfo::Done)) {
        // Totals were taken in above, so the position is bounded by the newest one. With total 100
        // and position 60, a report of 120 becomes 100 and one of 40 becomes 60; if it brings a
        // total as well, 40 stands.
        if (have_total_ && r.done > total_) r.done = total_;
        if (have_done_ && r.done < done_ && !r.Has(ProgressInfo::Total)) r.done = done_;
        done_ = r.done;
        have_done_ = true;
    } else if (r.Has(ProgressInfo::Total) && have_done_ && done_ > total_) {
        // A new total below the last position pulls it down: position 60 with a new total of 50
        // adds a position of 50 to this report.
        done_ = total_;
        r.SetDone(done_);
    }
    // A step's position is only bounded, not held monotone, so it may fall from one report to the
    // next.
    if (r.Has(ProgressInfo::StepDone) && have_step_total_ && r.stepDone > step_total_)
        r.stepDone = step_total_;
    const bool final = r.Has(ProgressInfo::Status) &&
                       (r.status == ProgressInfo::kSucceeded || r.status == ProgressInfo::kFailed ||
                        r.status == ProgressInfo::kCancelled);
    // Stored before the broadcast, because the answers are read from this state.
    state_->Report(r);
    requests_->Broadcast();
    // Clearing the flags is enough to start the next run afresh, as the old figures are not
    // consulted without them.
    if (final) have_done_ = have_total_ = have_step_total_ = false;
}

}  // namespace Network
